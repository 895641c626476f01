/*
 * Keeps a column of items and a stack of pages in two parallel vectors, so one index addresses
 * both an item and its page. Clicks and keys on an item come back through selector_ to selectTab,
 * which swaps the visible page and reloads it. The common font is read only when an item is
 * created, so setItemNames has to run before the addTab calls it should affect.
 */
#include "gui/settings/tessalytabmenu.h"

#include "gui/foundation/customwidget.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/settings/legacy_settings_resources.h"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>

TessalyTabMenuContainer::TessalyTabMenuContainer(QWidget* parent) : QWidget(parent) {
    register_legacy_settings_resources();
    if (objectName().isEmpty()) setObjectName(QStringLiteral("TessalyTabMenuContainer"));
    resize(280, 325);
    setWindowTitle(QCoreApplication::translate("TessalyTabMenuContainer", "TessalyTabMenuContainer"));
    setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 15, 0, 0, 0, 150));
}

void TessalyTabMenuContainer::paintEvent(QPaintEvent*) { paintStyledWidget(this); }

TessalyTabMenu::TessalyTabMenu(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("TessalyTabMenu"));
    // The width is the 120 pixels of the item column plus the 280 of a page.
    resize(400, 325);
    setWindowTitle(QCoreApplication::translate("TessalyTabMenu", "TessalyTabMenu"));
}

void TessalyTabMenu::setItemNames(const std::vector<QString>& names) {
    if (names.empty()) return;
    QFont chosen;
    bool first = true;
    for (const QString& name : names) {
        // A throw-away item fits its own label; its font is all we keep.
        TessalyTabMenuItem probe(name, 0, nullptr);
        const QFont fitted = probe.textLabel()->font();
        // The smallest fitted size wins: names fitting at 11, 9 and 10 points give 9 for every
        // item.
        if (first || fitted.pointSizeF() < chosen.pointSizeF()) chosen = fitted;
        first = false;
    }
    item_font_ = std::make_unique<QFont>(chosen);
}

bool TessalyTabMenu::addTab(const QString& name, TessalyTabMenuContainer* page) {
    if (count() >= maximum_items || !page) return false;
    const int index = count();
    auto* item = item_font_ ? new TessalyTabMenuItem(*item_font_, name, index, &selector_)
                            : new TessalyTabMenuItem(name, index, &selector_);
    item->setParent(this);
    item->setGeometry(0, 30 * index, 120, 30);
    item->show();
    items_.push_back(item);
    tabs_.push_back(page);
    // The explicit hide keeps the page from appearing together with the menu; selectTab is what
    // shows it.
    page->hide();
    page->setParent(this);
    page->setGeometry(120, 0, 280, 325);
    // A new item is stacked above its siblings, so the current one is raised again after each
    // later addition.
    if (index == 0)
        selectTab(0, false);
    else if (has_current_)
        items_[current_]->raise();
    return true;
}

TessalyTabMenuItem* TessalyTabMenu::item(int index) const {
    return index >= 0 && index < count() ? items_[index] : nullptr;
}

TessalyTabMenuContainer* TessalyTabMenu::page(int index) const {
    return index >= 0 && index < count() ? tabs_[index] : nullptr;
}

bool TessalyTabMenu::selectTab(int index, bool refresh) {
    if (index < 0 || index >= count()) return false;
    // current_ starts at 0, so without has_current_ the very first selection of tab 0 would look
    // already done.
    if (index != current_ || !has_current_) {
        if (has_current_) {
            TessalyTabMenuItem* previous = items_[current_];
            previous->setActive(false);
            if (!previous->isEnabled()) {
                // The normal look would hide that the item is disabled: take the disabled one again.
                previous->setItemEnabled(true);
                previous->setItemEnabled(false);
            }
            tabs_[current_]->hide();
        }
        tabs_[index]->show();
        tabs_[index]->refresh();
        tabs_[index]->raise();
        items_[index]->setActive(true);
        // Updated after refresh(), so a page asking for currentIndex() while it reloads still gets
        // the previous index.
        current_ = index;
        has_current_ = true;
    } else if (refresh) {
        tabs_[index]->refresh();
    }
    return true;
}

bool TessalyTabMenu::setTabEnabled(int index, bool enabled) {
    if (index < 0 || index >= count()) return false;
    // The selection moves before the page is disabled. With tab 0 current and tab 1 disabled, tab
    // 2 is chosen; with no enabled page left, the selection stays where it is.
    if (!enabled && has_current_ && index == current_) {
        for (int other = 0; other < count(); ++other) {
            if (other != index && tabs_[other]->isEnabled()) {
                selectTab(other, false);
                break;
            }
        }
    }
    tabs_[index]->setEnabled(enabled);
    items_[index]->setItemEnabled(enabled);
    return true;
}

void TessalyTabMenu::paintEvent(QPaintEvent*) { paintStyledWidget(this); }
