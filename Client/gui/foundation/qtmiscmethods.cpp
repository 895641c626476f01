/*
 * Collects stateless helpers for widgets: font fitting, raising and focusing windows, a folder
 * dialog, a line edit's context menu, shadows, fixed sizes and Qt's message output. The four
 * fitting methods all end in fit_font and differ only in the bound and in which side of the text
 * they measure. The folder dialog also touches shared state, the window focus listener, and the
 * message handler applies to the whole process.
 */
#include "gui/foundation/qtmiscmethods.h"

#include "gui/foundation/appfonts.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/windowfocuslistener.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>

#include <cstdlib>
#include <functional>

namespace {

// Shrinks the widget's font until `measure` of the text is below the bound.
void fit_font(const QString& text, QWidget* widget, int bound, const std::function<int(const QRect&)>& measure) {
    // The bound is exclusive: a width of 120 with margin 10 gives 110, and text measuring exactly
    // 110 is still shrunk. The font is never enlarged, so a later call with shorter text keeps the
    // reduced size. If nothing fits, the loop ends at 1 point.
    if (!widget) return;
    QFont font = widget->font();
    int points = font.pointSize();
    // pointSize() is -1 for a font whose size was set in pixels; such a font is left alone.
    if (points < 0) return;
    if (measure(QFontMetrics(widget->font()).boundingRect(text)) < bound) return;
    while (points > 1) {
        --points;
        font.setPointSize(points);
        widget->setFont(font);
        if (measure(QFontMetrics(widget->font()).boundingRect(text)) < bound) return;
    }
}

int width_of(const QRect& rect) { return rect.width(); }
int height_of(const QRect& rect) { return rect.height(); }

QString menu_text(const char* key, QKeySequence::StandardKey shortcut) {
    // QMenu shows what follows the tab in its shortcut column. The action itself gets no shortcut,
    // so this is display only.
    return gui_text(key) + QLatin1Char('\t') +
           QKeySequence(shortcut).toString(QKeySequence::NativeText);
}

void drop_qt_messages(QtMsgType type, const QMessageLogContext&, const QString&) {
    // Debug, info, warning and critical messages are all discarded; only a fatal one still ends
    // the process.
    if (type == QtFatalMsg) std::abort();
}

}  // namespace

void QtMiscMethods::fitFontToWidth(const QString& text, QWidget* widget, int margin) {
    if (widget) fitFontToGivenWidth(text, widget->width(), widget, margin);
}

void QtMiscMethods::fitFontToHeight(const QString& text, QWidget* widget, int margin) {
    if (widget) fitFontToGivenHeight(text, widget->height(), widget, margin);
}

void QtMiscMethods::fitFontToGivenWidth(const QString& text, int width, QWidget* widget, int margin) {
    fit_font(text, widget, width - margin, width_of);
}

void QtMiscMethods::fitFontToGivenHeight(const QString& text, int height, QWidget* widget, int margin) {
    fit_font(text, widget, height - margin, height_of);
}

// The smallest font is chosen before any is set, and it is copied whole, family and weight
// included, not just its size. On a tie the earlier widget's font wins. The entries must not be
// null.
void QtMiscMethods::equaliseFonts(const std::vector<QWidget*>& widgets) {
    if (widgets.empty()) return;
    QFont font = widgets.front()->font();
    for (QWidget* widget : widgets)
        if (widget->font().pointSize() < font.pointSize()) font = widget->font();
    for (QWidget* widget : widgets) widget->setFont(font);
}

void QtMiscMethods::bringToFront(QWidget* window) {
    if (!window) return;
    // No window manager call lifts a window above other programs' windows without keeping it
    // on top, so the window is put on top for the moment it is raised.
    const bool on_top = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    // Changing a window flag hides a visible window, which is why showNormal follows both here and
    // after the flag is removed. A window that was already on top keeps its flag.
    if (!on_top) window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window->showNormal();
    if (!on_top) {
        window->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        window->showNormal();
    }
    window->activateWindow();
    window->raise();
}

void QtMiscMethods::showActive(QWidget* window) {
    if (!window) return;
    window->showNormal();
    window->activateWindow();
    window->raise();
}

void QtMiscMethods::giveFocus(QWidget* widget) {
    if (!widget) return;
    // The policy outlasts this call: from then on the widget also accepts focus by tab, click and
    // wheel.
    widget->setFocusPolicy(Qt::WheelFocus);
    widget->setFocus(Qt::OtherFocusReason);
}

QString QtMiscMethods::getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
    // The listener is paused while the modal dialog is open and started again afterwards, also
    // when the user cancels, which yields an empty string. The start is unconditional, so a
    // listener that was not running before runs after this call.
    windowfocuslistener::instance()->stop();
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, caption, dir, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    windowfocuslistener::instance()->start();
    return chosen;
}

// Returns a menu that is a child of the edit and is not shown here. The enabled states are read
// once, while it is built, so a new menu is needed for each opening. A read-only edit gets just
// copy and select all.
QMenu* QtMiscMethods::contextMenu(QLineEdit* edit) {
    if (!edit) return nullptr;
    auto* menu = new QMenu(edit);
    menu->setObjectName(QStringLiteral("TessalyPopupMenu"));
    menu->setFont(AppFonts::instance()->semilight9());
    const bool writable = !edit->isReadOnly();
    // Requiring the normal echo mode keeps the text of a password field from being cut or copied
    // through this menu.
    const bool can_copy = edit->hasSelectedText() && edit->echoMode() == QLineEdit::Normal;
    const auto add = [&](const char* key, QKeySequence::StandardKey shortcut, bool enabled, auto slot) {
        QAction* action = menu->addAction(menu_text(key, shortcut));
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, edit, slot);
    };
    if (writable) {
        add("TL_GUI_POPUP_MENU_UNDO", QKeySequence::Undo, edit->isUndoAvailable(), &QLineEdit::undo);
        add("TL_GUI_POPUP_MENU_REDO", QKeySequence::Redo, edit->isRedoAvailable(), &QLineEdit::redo);
        menu->addSeparator();
        add("TL_GUI_POPUP_MENU_CUT", QKeySequence::Cut, can_copy, &QLineEdit::cut);
    }
    add("TL_GUI_POPUP_MENU_COPY", QKeySequence::Copy, can_copy, &QLineEdit::copy);
    if (writable) {
        const QClipboard* clipboard = QApplication::clipboard();
        add("TL_GUI_POPUP_MENU_PASTE", QKeySequence::Paste, clipboard && !clipboard->text().isEmpty(),
            &QLineEdit::paste);
    }
    if (!menu->isEmpty()) menu->addSeparator();
    add("TL_GUI_POPUP_MENU_SELECT_ALL", QKeySequence::SelectAll, !edit->text().isEmpty(), &QLineEdit::selectAll);
    return menu;
}

QGraphicsDropShadowEffect* QtMiscMethods::dropShadow(int xOffset, int yOffset, int blurRadius, int red, int green,
                                                     int blue, int alpha) {
    // Created without a parent: the caller owns it until a widget takes it through
    // setGraphicsEffect.
    auto* effect = new QGraphicsDropShadowEffect();
    effect->setOffset(xOffset, yOffset);
    effect->setBlurRadius(blurRadius);
    effect->setColor(QColor(red, green, blue, alpha));
    return effect;
}

void QtMiscMethods::fixSize(QWidget* widget) {
    if (!widget) return;
    // Locks the size the widget has at this moment, so any resizing must come first.
    widget->setMinimumSize(widget->size());
    widget->setMaximumSize(widget->size());
}

void QtMiscMethods::installMessageHandler(bool restoreDefault) {
    // A null handler makes Qt go back to its default output.
    qInstallMessageHandler(restoreDefault ? nullptr : drop_qt_messages);
}
