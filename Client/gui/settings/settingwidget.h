#pragma once

// The settings dialog's content: a bar of seven tab buttons above a stack of pages. Each page
// is added with its index; its tab button then shows it. Closing the widget closes every page
// added, and so does destroying it.

#include "gui/foundation/customwidget.h"

#include <QMap>

class QHBoxLayout;
class QStackedWidget;
class QToolButton;

class SettingWidget : public CustomWidget {
    Q_OBJECT

public:
    explicit SettingWidget(QWidget* parent);
    ~SettingWidget() override;

    // Nothing for an index past the tab bar. An enabled page is shown at once (its button is
    // clicked); a disabled one keeps a disabled button.
    void addPage(int index, QWidget* page, bool enabled);

    // Test knobs: the parts of this widget its tests drive.
    QToolButton* tabButton(int index) const { return buttons_.value(index, nullptr); }

    QStackedWidget* pages() const { return stack_; }

public slots:
    // Clicks the button of that page; nothing when it has none.
    void selectTab(int tabId);

private:
    QHBoxLayout* tab_layout_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QMap<int, QToolButton*> buttons_;
};
