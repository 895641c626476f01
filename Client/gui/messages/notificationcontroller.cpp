/*
 * Stands between the notification entry point and the toast window, turning each request's strings
 * into a widget and handing it to the window. Each operation looks the window up again, so it
 * notices when the window no longer exists.
 */
#include "gui/messages/notificationcontroller.h"

#include "core/logger.h"
#include "database/configurationmanager.h"
#include "gui/messages/notificationdialog.h"
#include "gui/messages/simplenotificationwidget.h"

// The window is created at once with no parent, before any toast is queued.
NotificationController::NotificationController() : WidgetController(new NotificationDialog(nullptr), nullptr) {}

NotificationDialog* NotificationController::notificationDialog() const {
    // The cast gives null for a missing widget or one of another type, which the callers test.
    return qobject_cast<NotificationDialog*>(widget());
}

void NotificationController::addPendingNotification(const QString& title, const QString& msg, const QString& icon,
                                                    int priority) {
    // The "Desktop notifications" setting, as it stands when the toast arrives.
    serverconfig settings;
    configurationmanager::instance()->get_config(&settings);
    // A toast refused here is not kept: turning the setting on later does not bring it back.
    if (!settings.transfersNotifications) return;
    NotificationDialog* dialog = notificationDialog();
    if (!dialog) {
        logger::instance()->log("[NTF] impossible d'ajouter des notifications : widget manquant", loglevel::error);
        return;
    }
    // Built after both checks, so no widget is left without an owner; the dialog takes this one
    // over.
    dialog->addNotification(priority, new SimpleNotificationWidget(title, msg, icon));
}

void NotificationController::enableDisplay() {
    if (NotificationDialog* dialog = notificationDialog())
        dialog->enableDisplay();
    else
        logger::instance()->log("[NTF] impossible d'afficher les notifications : widget manquant", loglevel::error);
}

void NotificationController::disableDisplay() {
    if (NotificationDialog* dialog = notificationDialog())
        dialog->disableDisplay();
    else
        logger::instance()->log("[NTF] impossible de cacher les notifications : widget manquant", loglevel::error);
}
