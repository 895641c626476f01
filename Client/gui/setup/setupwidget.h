#pragma once

// The setup window's content: a stack of pages linked forwards and backwards. Moving to a
// page that was never recorded, or from a page without a widget, changes nothing.

#include "gui/foundation/customwidget.h"

#include <QHash>
#include <QVector>

class QHBoxLayout;
class QStackedWidget;

struct SetupPage {
    QWidget* widget = nullptr;
    int next = 0;
    int previous = 0;
    int parent = 0;
    int child = 0;
};

class SetupWidget : public CustomWidget {
    Q_OBJECT

public:
    explicit SetupWidget(QWidget* parent);

    void addPage(int id, QWidget* page);
    void setPageSequence(const QVector<int>& ids);
    void setCurrentPage(int id);
    int currentPage() const { return current_; }
    QStackedWidget* stack() const { return stack_; }

public slots:
    void goToNextPage();
    void goToPreviousPage();
    void goToChildPage();
    void goToParentPage();

private:
    enum class Link { Next, Previous, Parent, Child };
    void follow(Link link);

    QHash<int, SetupPage> pages_;
    int current_ = -1;
    QHBoxLayout* layout_;
    QStackedWidget* stack_;
};
