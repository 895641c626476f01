/*
 * Carries a dialog request from the calling thread to the GUI thread: the constructor moves the
 * object there, show() emits a signal, and the slot behind it builds the dialog or raises the one
 * still open. The texts are read when the slot runs, so they must be set before show().
 */
#include "gui/messages/messagecontroller.h"

#include "gui/messages/messagedialog.h"

#include <QCoreApplication>
#include <QThread>

MessageController::MessageController(char type, const int& buttons, const QString& text, const QString& details)
    : type_(type), buttons_(buttons), text_(text), details_(details) {
    moveToThread(QCoreApplication::instance()->thread());
    // The automatic connection chooses at emit time: queued when show() runs on another thread,
    // direct on the GUI thread.
    connect(this, &MessageController::display, this, &MessageController::displayDialog);
}

void MessageController::setAnswerTexts(const QString& accept, const QString& reject) {
    accept_text_ = accept;
    reject_text_ = reject;
}

void MessageController::show() { emit display(); }

MessageDialog* MessageController::dialog() const { return dialog_.data(); }

void MessageController::displayDialog() {
    // The dialog deletes itself when closed; the guarded pointer is then null and a new dialog
    // is made instead of touching the old one.
    if (!dialog_) {
        auto* dialog = new MessageDialog(type_, buttons_, text_, nullptr);
        dialog->setDetails(details_);
        if (!accept_text_.isEmpty()) dialog->setAnswerTexts(accept_text_, reject_text_);
        dialog_ = dialog;
        // The dialog has no parent, so this link is what removes it together with the controller.
        connect(this, &QObject::destroyed, dialog, &QObject::deleteLater);
        connect(dialog, &QDialog::finished, this, &MessageController::finished);
    }
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}
