/*
 * Shows one entry of a tab menu and passes the user's choice to the menu that owns it. A left
 * press, or the release of Space, Return or Enter, calls selectTab with the entry's index and
 * changes nothing here; the look changes when setActive or setItemEnabled is called. Both go
 * through setLook, which gives the item, its label and both separators the same state word.
 */
#include "gui/foundation/tessalytabmenuitem.h"

#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/style_state.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

TessalyTabMenuItem::TessalyTabMenuItem(const QString& text, int index, tab_selector* menu)
    : TessalyTabMenuItem(AppFonts::instance()->semilight10(), text, index, menu) {}

TessalyTabMenuItem::TessalyTabMenuItem(const QFont& font, const QString& text, int index, tab_selector* menu)
    : menu_(menu), index_(index) {
    setObjectName(QStringLiteral("TessalyTabMenuItem"));
    resize(120, 30);
    // Tab focus lets the key releases reach the item; a click selects it without taking the focus.
    setFocusPolicy(Qt::TabFocus);
    pink_ = new QWidget(this);
    pink_->setObjectName(QStringLiteral("TessalyTabMenuItemPinkSeparator"));
    pink_->setGeometry(5, 0, 5, 30);
    red_ = new QWidget(this);
    red_->setObjectName(QStringLiteral("TessalyTabMenuItemRedSeparator"));
    red_->setGeometry(0, 0, 5, 30);
    red_->raise();
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("lTessalyTabMenuItemText"));
    text_->setGeometry(15, 0, 105, 31);
    text_->setFont(font);
    text_->setFocusPolicy(Qt::NoFocus);
    text_->setTextFormat(Qt::PlainText);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    text_->setWordWrap(true);
    QtMiscMethods::fitFontToWidth(text, text_, 5);
    text_->setText(text);
    // Has to follow the creation of the label and both separators, as setLook walks through all
    // three.
    setActive(false);
}

void TessalyTabMenuItem::setLook(const QString& look) {
    for (QWidget* widget : {static_cast<QWidget*>(text_), pink_, red_, static_cast<QWidget*>(this)})
        set_style_state(widget, "TessalyTabMenuItem", look);
}

void TessalyTabMenuItem::setActive(bool active) {
    if (active) {
        setLook(QStringLiteral("active"));
        // Qt deletes the shadow set before. Raising the item keeps the shadows of its neighbours
        // from being drawn over it.
        setGraphicsEffect(nullptr);
        raise();
    } else {
        setLook(QStringLiteral("normal"));
        setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 4, 0, 0, 0, 150));
    }
}

void TessalyTabMenuItem::setItemEnabled(bool enabled) {
    // Without this return, enabling an item that is already enabled would turn an active one back
    // to "normal".
    if (enabled == isEnabled()) return;
    setEnabled(enabled);
    if (enabled) {
        setActive(false);
    } else {
        setLook(QStringLiteral("disabled"));
        setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 4, 0, 0, 0, 150));
    }
}

void TessalyTabMenuItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && menu_) menu_->selectTab(index_, false);
}

void TessalyTabMenuItem::keyReleaseEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && menu_) menu_->selectTab(index_, false);
}

void TessalyTabMenuItem::paintEvent(QPaintEvent*) { paintStyledWidget(this); }
