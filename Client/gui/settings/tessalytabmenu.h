#pragma once

// The vertical tab menu of the older settings window: a column of items on the left (120 by
// 30 each, at most ten) and, on the right, the page of the selected item (280 by 325).

#include "gui/foundation/tessalytabmenuitem.h"

#include <QFont>
#include <QWidget>

#include <memory>
#include <vector>

// The base of every page of the menu. The menu calls `refresh` each time it shows the page.
class TessalyTabMenuContainer : public QWidget {
    Q_OBJECT

public:
    explicit TessalyTabMenuContainer(QWidget* parent);

public slots:
    // Reloads the page from the current state.
    virtual void refresh() = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TessalyTabMenu : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximum_items = 10;

    explicit TessalyTabMenu(QWidget* parent);

    // The items' common font: the smallest at which every name fits an item. Names that are
    // never added still count. Nothing for an empty list.
    void setItemNames(const std::vector<QString>& names);
    // False, nothing added, for a null page or when the menu is full. The first page added is
    // selected at once.
    bool addTab(const QString& name, TessalyTabMenuContainer* page);
    // -1 before the first selection.
    int currentIndex() const { return has_current_ ? current_ : -1; }
    int count() const { return static_cast<int>(items_.size()); }

    // Test knobs: the parts of this widget its tests drive.
    TessalyTabMenuItem* item(int index) const;
    TessalyTabMenuContainer* page(int index) const;

    // False for an index outside the menu. Selecting the current item refreshes its page only
    // when asked.
    bool selectTab(int index, bool refresh);
    // Disabling the current item moves the selection to the first other enabled item, when
    // there is one.
    bool setTabEnabled(int index, bool enabled);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What the items call when clicked or activated from the keyboard.
    class item_selector : public tab_selector {
    public:
        explicit item_selector(TessalyTabMenu* menu) : menu_(menu) {}
        void selectTab(int index, bool refresh) override { menu_->selectTab(index, refresh); }

    private:
        TessalyTabMenu* menu_;
    };

    item_selector selector_{this};

    int current_ = 0;
    bool has_current_ = false;
    std::vector<TessalyTabMenuItem*> items_;
    std::vector<TessalyTabMenuContainer*> tabs_;
    std::unique_ptr<QFont> item_font_;
};
