/*
 * Guards changes to a locked configuration behind an administrator's sign-in. The check passes at
 * once when no lock is involved; otherwise a modal dialog collects user and password, a temporary
 * client signs in with them, and the account's rights decide. All the functions are static and
 * share no state, so each check asks afresh. Apart from a cancelled or incomplete dialog and
 * sign-in result 3, a refusal is logged with its own message.
 */
#include "gui/settings/configlock.h"

#include "api/apifunctions.h"
#include "core/logger.h"
#include "core/translations.h"
#include "gui/foundation/gui_text.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

const char* const ConfigLock::user_field_name = "configLockUser";
const char* const ConfigLock::password_field_name = "configLockPassword";

namespace {

void refuse(const std::string& text) { logger::instance()->log(text, loglevel::error, guilogging::error); }

}  // namespace

bool ConfigLock::checkConfigLock(const serverconfig& config, bool lock_requested) {
    if (!config.isConfigLocked && !lock_requested) return true;
    return verifyAdministratorCredentials(config);
}

bool ConfigLock::verifyAdministratorCredentials(const serverconfig& config) {
    std::string user;
    std::string password;
    if (!askConfigLockCredentials(user, password)) return false;

    // The configured host and port, always over HTTPS: an administrator's password never
    // travels in clear, whatever scheme the synchronisation uses.
    apifunctions client(true, config.apiHost, config.port);
    const int signed_in = client.authenticate(std::string(), user, password);
    // Overwritten as soon as the sign-in call returns and before the result is looked at, so every
    // path below leaves with the password already zeroed. The user name stays, as a message needs
    // it.
    password.assign(password.size(), '\0');
    translations* texts = translations::instance();
    switch (signed_in) {
    case 0: {
        const auto account = client.get_account_infos();
        // Both the status and the account itself are tested, since the rights check below
        // dereferences the account.
        if (account.second != account_ok || !account.first) {
            refuse(texts->tr("TL_GUI_CONFLOCK_ACCOUNT_ERROR"));
            return false;
        }
        // A correct password is not enough: an ordinary account is refused here, with its name in
        // the message.
        if (!account.first->can_admin) {
            refuse(texts->tr("TL_GUI_CONFLOCK_NOT_ADMIN", user));
            return false;
        }
        return true;
    }
    case 1: refuse(texts->tr("TL_GUI_CONFLOCK_BAD_PASSWORD")); return false;
    case 3: return false;
    default: refuse(texts->tr("TL_GUI_CONFLOCK_CONNECT_ERROR")); return false;
    }
}

// The caller owns the dialog, and the dialog owns its fields. Its one button accepts, so closing
// the window or pressing Escape is the way to cancel.
std::unique_ptr<QDialog> ConfigLock::credentialDialog() {
    auto dialog = std::make_unique<QDialog>(nullptr);
    dialog->setWindowIcon(QIcon(":/icons/logo"));
    auto* layout = new QFormLayout(dialog.get());
    layout->addRow(new QLabel(gui_text("TL_GUI_CONFLOCK_CONNECT_MSG"), dialog.get()));
    auto* user_input = new QLineEdit(dialog.get());
    user_input->setObjectName(user_field_name);
    layout->addRow(gui_text("TL_GUI_CONFLOCK_USR_MSG"), user_input);
    auto* password_input = new QLineEdit(dialog.get());
    password_input->setObjectName(password_field_name);
    password_input->setEchoMode(QLineEdit::Password);
    layout->addRow(gui_text("TL_GUI_CONFLOCK_PSW_MSG"), password_input);
    auto* buttons = new QDialogButtonBox(dialog.get());
    auto* connect_button = new QPushButton(gui_text("TL_GUI_CONFLOCK_CONNECT_BUTTON_MSG"), buttons);
    connect_button->setFlat(false);
    connect_button->setStyleSheet("border:1px solid #000000;");
    buttons->addButton(connect_button, QDialogButtonBox::AcceptRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    layout->addRow(buttons);
    dialog->adjustSize();
    return dialog;
}

bool ConfigLock::askConfigLockCredentials(std::string& user, std::string& password) {
    user.clear();
    const std::unique_ptr<QDialog> dialog = credentialDialog();
    if (dialog->exec() != QDialog::Accepted) return false;
    // The fields are found by the object names set when the dialog was built, so both places must
    // use the same constants. Their text is copied out before the dialog is destroyed on return.
    user = dialog->findChild<QLineEdit*>(user_field_name)->text().toStdString();
    password = dialog->findChild<QLineEdit*>(password_field_name)->text().toStdString();
    return !user.empty() && !password.empty();
}
