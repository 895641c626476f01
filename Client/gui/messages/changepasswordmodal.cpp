/*
 * Lays out a small password dialog and runs one sign-in at a time without blocking the interface.
 * validate_clicked locks the controls through setBusy and hands the password to a pool thread; the
 * outcome is queued back to the GUI thread, where signInDone unlocks them and either accepts the
 * dialog or shows a reason and waits for another try. The handlers for typing, accepting and
 * changing the user all test running_ first. Changing the user asks for confirmation, stores the
 * offline choice and only then ends the application.
 */
#include "gui/messages/changepasswordmodal.h"

#include "app/password_renewal.h"
#include "core/logger.h"
#include "core/seam.h"
#include "database/configurationmanager.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/foundation/windowfocuslistener.h"
#include "gui/messages/message_images.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QThreadPool>

namespace {

// A function-local static is built at first use, so the action can be set before a dialog exists
// and serves every later one.
std::function<void()>& quit_action() {
    static std::function<void()> action;
    return action;
}

}  // namespace

void ChangePasswordModal::setQuitAction(std::function<void()> action) { quit_action() = std::move(action); }

ChangePasswordModal::ChangePasswordModal(configurationmanager* configuration, QWidget* parent)
    : QDialog(parent), configuration_(configuration) {
    register_message_images();
    if (objectName().isEmpty()) setObjectName("ChangePasswordModal");
    resize(441, 200);
    setWindowTitle(gui_text("TL_GUI_CHANGE_PASSWORD_MODAL_TITLE"));
    // This size replaces the one set above: the background of 365 by 185 at (10, 10) leaves a
    // border of 10 pixels on each side.
    resize(385, 205);
    QFont& regular = AppFonts::instance()->regular10();
    QFont& title_font = AppFonts::instance()->semilight11();

    auto* background = new QWidget(this);
    background->setObjectName("MessageBoxTransparentBlackBackground");
    background->setGeometry(10, 10, 365, 185);
    background->setAttribute(Qt::WA_StyledBackground, true);
    // The selector names this one widget; a bare rule would also turn the labels and buttons
    // inside it white.
    background->setStyleSheet("QWidget#MessageBoxTransparentBlackBackground { background-color: white; }");

    auto* title = new QLabel(background);
    title->setObjectName("MessageBoxTitle");
    title->setGeometry(10, 5, 251, 20);
    title->setFont(title_font);
    title->setTextFormat(Qt::PlainText);
    title->setText(gui_text("TL_GUI_CHANGE_PASSWORD_MODAL_TITLE"));
    QtMiscMethods::fitFontToHeight(title->text(), title, 0);

    auto* icon = new QLabel(background);
    icon->setObjectName("MessageBoxIcon");
    icon->setGeometry(10, 45, 75, 62);
    icon->setPixmap(QPixmap(":/information-icon.png"));

    serverconfig config;
    // With a null configuration the host is whatever a newly built serverconfig holds, and the
    // dialog still opens.
    if (configuration_) configuration_->get_config(&config);
    auto* text = new QLabel(background);
    text->setObjectName("MessageBoxText");
    text->setGeometry(90, 35, 265, 55);
    text->setFont(regular);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The host comes from the settings: shown as plain text, never as markup.
    text->setTextFormat(Qt::PlainText);
    text->setText(gui_text("TL_GUI_CHANGE_PASSWORD_MODAL_TEXT") + QString::fromStdString(config.apiHost) +
                  gui_text("TL_GUI_CHANGE_PASSWORD_MODAL_TEXT2"));

    // 35 + 55 + 30 puts the password row at y = 120. The status line, at y - 22 = 98 and 20 high,
    // fits between the text, which ends at 90, and that row.
    const int y = text->y() + text->height() + 30;
    auto* caption = new QLabel(background);
    caption->setObjectName("MessageBoxText");
    caption->setGeometry(90, y, 93, 20);
    caption->setFont(regular);
    caption->setText(gui_text("TL_GUI_PASSWORD_FORM"));
    QtMiscMethods::fitFontToWidth(caption->text(), caption, 5);

    password_ = new TessalyLineEdit(background);
    password_->setObjectName("MessageBoxPassword");
    password_->setGeometry(200, y, 113, 20);
    password_->setFont(regular);
    password_->setEchoMode(QLineEdit::Password);
    // The older line edits draw no frame of their own; on the white background the field
    // would not show.
    password_->setStyleSheet("QLineEdit#MessageBoxPassword { border: 1px solid #CFCFCF; }");
    QtMiscMethods::equaliseFonts({text, caption, password_});

    // Where the platform's refusal is told; empty until then.
    status_ = new QLabel(background);
    status_->setObjectName("MessageBoxStatus");
    status_->setGeometry(90, y - 22, 265, 20);
    // Copied after equaliseFonts has run, so the status line gets the font the text ended up with.
    status_->setFont(text->font());
    status_->setTextFormat(Qt::PlainText);
    status_->setStyleSheet("color: #D73F3F;");
    status_->setProperty("TextColor", "red");

    accept_button_ = new TessalyButton(background, "MessageBoxAcceptButton", ":/check-ico.png", QSize(97, 22),
                                       QSize(97, 22), true, 0);
    // The field starts empty; onTextChanged enables the button with the first character.
    accept_button_->setEnabled(false);
    accept_button_->setText(gui_text("TL_GUI_ACCEPT_BUTTON"), true);
    change_user_button_ = new TessalyButton(background, "MessageBoxCancelButton", ":/change-user-icon.png",
                                            QSize(185, 22), QSize(185, 22), true, 0);
    change_user_button_->setText(gui_text("TL_GUI_CHANGE_PASSWORD_MODAL_CHG_USER"), true);
    // With a button 22 high this gives 185 - 22 - 10 = 153, the same line for both buttons.
    const int button_y = background->height() - accept_button_->height() - 10;
    accept_button_->move(background->width() - accept_button_->width() - 10, button_y);
    change_user_button_->move(10, button_y);

    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    password_->setFocus();

    connect(password_, &QLineEdit::returnPressed, this, &ChangePasswordModal::validate_clicked);
    connect(accept_button_, &TessalyButton::clicked, this, &ChangePasswordModal::validate_clicked);
    connect(change_user_button_, &TessalyButton::clicked, this, &ChangePasswordModal::change_user_clicked);
    connect(password_, &QLineEdit::textChanged, this, &ChangePasswordModal::onTextChanged);
}

int ChangePasswordModal::exec() {
    // stop() comes before the blocking event loop and start() after it. start() connects again
    // without looking for an existing connection, so the two calls must stay paired.
    windowfocuslistener::instance()->stop();
    const int result = QDialog::exec();
    windowfocuslistener::instance()->start();
    return result;
}

void ChangePasswordModal::onTextChanged(const QString& new_text) {
    // During a sign-in the button stays disabled whatever the text; setBusy(false) works its state
    // out again from the field.
    if (running_) return;
    const bool empty = new_text.toUtf8().isEmpty();
    if (empty && accept_button_->isEnabled())
        accept_button_->setEnabled(false);
    else if (!empty && !accept_button_->isEnabled())
        accept_button_->setEnabled(true);
}

void ChangePasswordModal::setBusy(bool busy) {
    running_ = busy;
    password_->setEnabled(!busy);
    change_user_button_->setEnabled(!busy);
    // Being idle is not enough: the button comes back only when there is a password to send.
    accept_button_->setEnabled(!busy && !password_->text().isEmpty());
}

void ChangePasswordModal::validate_clicked() {
    // Return in an empty field, or a second press while the platform is asked, does nothing.
    if (running_ || password_->text().isEmpty()) return;
    status_->clear();
    setBusy(true);
    const std::string password = password_->text().toStdString();
    // The dialog may be destroyed while the request runs. The worker only carries the guarded
    // pointer; it is tested in the GUI thread, where widgets are destroyed, so the dialog cannot
    // vanish between the test and the call. An outcome for a dialog that is gone is dropped.
    QPointer<ChangePasswordModal> self(this);
    QThreadPool::globalInstance()->start([self, password] {
        const password_renewal outcome = renew_session_with_password(password);
        QMetaObject::invokeMethod(
            qApp,
            [self, outcome] {
                if (self) self->signInDone(static_cast<int>(outcome));
            },
            Qt::QueuedConnection);
    });
}

void ChangePasswordModal::signInDone(int outcome) {
    // Unlocks first, because a disabled field could not take the focus given back below. Every
    // path then emits signInFinished once: before accept() on success, after the reason is shown
    // otherwise.
    setBusy(false);
    switch (static_cast<password_renewal>(outcome)) {
    case password_renewal::signed_in:
        emit signInFinished();
        accept();
        return;
    case password_renewal::refused:
        status_->setText(gui_text("TL_GUI_CONNECTING_LOGINPASSWORD_ERROR").trimmed());
        break;
    case password_renewal::user_deleted:
        status_->setText(gui_text("TL_GUI_CHANGE_PASSWORD_USER_DELETED"));
        break;
    case password_renewal::payment_required:
        status_->setText(gui_text("TL_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED"));
        break;
    // Takes every outcome without a text of its own, including one added to the enum later.
    default:
        status_->setText(gui_text("TL_GUI_CHANGE_PASSWORD_FAILED"));
        break;
    }
    // With the text selected, the next key typed replaces the password that failed.
    password_->selectAll();
    password_->setFocus();
    emit signInFinished();
}

void ChangePasswordModal::change_user_clicked() {
    if (running_) return;
    message_box_request confirm;
    confirm.title = gui_text("TL_GUI_WARNING_TITLE");
    confirm.text = gui_text("TL_GUI_RESET_CONFIG_MSG");
    confirm.no_cancel = false;
    confirm.minimum_width = 500;
    const auto boxes = seam<message_boxes>::get();
    // Without a confirmation box nobody has agreed to the change, so it is dropped and the dialog
    // stays as it was.
    if (!boxes) {
        logger::instance()->log("[GUI] Boite de confirmation non disponible : changement d'utilisateur ignore",
                                loglevel::warn);
        return;
    }
    if (!boxes->run(confirm)) return;
    // The choice must be stored before quitting, since it is meant for the next start. When
    // storing fails, the application keeps running and the status line tells the user.
    if (!choose_offline_mode_at_next_start()) {
        logger::instance()->log("[GUI] Changement d'utilisateur : le mode deconnecte n'a pas pu etre enregistre",
                                loglevel::error);
        status_->setText(gui_text("TL_GUI_CHANGE_PASSWORD_FAILED"));
        return;
    }
    change_user_chosen_ = true;
    if (quit_action())
        quit_action()();
    else
        QCoreApplication::quit();
    // Ends exec() as rejected if the quit action returns; change_user_chosen_ tells this apart
    // from Escape.
    reject();
}
