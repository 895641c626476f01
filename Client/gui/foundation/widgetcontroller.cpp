/*
 * Finds or builds the dialog around the held widget and shows it in one of three ways. The show
 * methods all go through dialog(), which returns null once the widget is gone, so a late call does
 * nothing. The dialog's accepted and rejected signals are passed on through the controller's own.
 */
#include "gui/foundation/widgetcontroller.h"

#include "gui/foundation/popup_placement.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/stylesheetdialog.h"

#include <QDialog>
#include <QIcon>
#include <QLayout>

WidgetController::WidgetController(QWidget* widget, QObject* parent) : QObject(parent) {
    setWidget(widget);
    if (widget) connect(widget, &QObject::destroyed, this, &WidgetController::widgetDestroyed);
}

void WidgetController::setWidget(QWidget* widget) {
    widget_ = widget;
    if (widget) connect(widget, &QObject::destroyed, this, &WidgetController::clearWidget);
}

void WidgetController::clearWidget() { widget_ = nullptr; }

QDialog* WidgetController::dialog() {
    QWidget* widget = widget_.data();
    if (!widget) return nullptr;
    auto* found = qobject_cast<QDialog*>(widget);
    if (!found) found = qobject_cast<QDialog*>(widget->window());
    if (!found) {
        // Once reparented, the widget is deleted together with this dialog on close; widget_ then
        // reads null.
        auto* built = new StyleSheetDialog(nullptr, {Qt::WA_DeleteOnClose}, Qt::WindowFlags());
        widget->setParent(built);
        if (built->layout())
            built->layout()->addWidget(widget);
        else
            built->resize(widget->size());
        built->setWindowIcon(QIcon(QStringLiteral(":/icons/logo")));
        built->setAttribute(Qt::WA_DeleteOnClose);
        built->setWindowFlags((built->windowFlags() & ~Qt::WindowContextHelpButtonHint) |
                              Qt::MSWindowsFixedSizeDialogHint);
        connect(built, &StyleSheetDialog::focusLost, this, &WidgetController::focusLost);
        found = built;
    }
    // dialog() runs on every show, so without UniqueConnection one accept would be reported
    // several times.
    connect(found, &QDialog::accepted, this, &WidgetController::accepted, Qt::UniqueConnection);
    connect(found, &QDialog::rejected, this, &WidgetController::rejected, Qt::UniqueConnection);
    return found;
}

void WidgetController::show() {
    QDialog* d = dialog();
    if (!d) return;
    d->show();
    d->activateWindow();
    d->raise();
}

void WidgetController::showModal() {
    QDialog* d = dialog();
    if (!d) return;
    d->setModal(true);
    d->show();
}

void WidgetController::showAt(QPoint point) {
    QDialog* d = dialog();
    if (!d) return;
    // Closing goes through the controller's focusLost, which a dialog built in dialog() feeds.
    connect(this, &WidgetController::focusLost, d, &QWidget::close, Qt::UniqueConnection);
    // setWindowFlags hides a visible window, so it has to come before show().
    d->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    d->activateWindow();
    d->show();
    d->raise();
    d->activateWindow();
    QtMiscMethods::showActive(d);
    QtMiscMethods::showActive(d->window());
    if (point.isNull()) return;
    // Placed after show(), because a layout may settle the dialog's size only when it is first
    // shown.
    const QRect area = work_area_for(point, application_screens());
    d->move(popup_position(point, d->size(), area));
}
