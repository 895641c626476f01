/*
 * Wraps the message classes in three calls: the confirmation blocks in its own event loop until
 * answered, while the alert and the notification return at once.
 */
#include "gui/settings/settings_messages.h"

#include "gui/messages/messagecontroller.h"
#include "gui/messages/messagedialog.h"
#include "gui/messages/notification.h"

bool settings_confirm(const QString& text) {
    MessageDialog dialog(MessageDialog::information, MessageDialog::ok | MessageDialog::cancel, text, nullptr);
    // The dialog lives on the stack, so closing it must not delete it.
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog.exec() == QDialog::Accepted;
}

void settings_alert(const QString& text) {
    auto* controller = new MessageController(MessageDialog::alert, MessageDialog::ok, text, QString());
    // Nothing keeps the controller after this function returns, so it deletes itself once
    // finished.
    QObject::connect(controller, &MessageController::finished, controller, &QObject::deleteLater);
    controller->show();
}

void settings_notify(const QString& title, const QString& text) { Notification::notify(title, text, QString()); }
