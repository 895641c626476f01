/*
 * Registers a password dialog whose run opens the change-password window and waits for it to
 * close.
 */
#include "gui/messages/password_dialog_service.h"

#include "core/seam.h"
#include "database/configurationmanager.h"
#include "gui/foundation/gui_windows.h"
#include "gui/messages/changepasswordmodal.h"

namespace {

class modal_password_dialog : public password_dialog {
public:
    // Builds a new dialog for each call and destroys it on return; closing it any way other than
    // accepting gives false.
    bool run() override {
        ChangePasswordModal dialog(configurationmanager::instance());
        return dialog.exec() == QDialog::Accepted;
    }
};

}  // namespace

void install_password_dialog_service() { seam<password_dialog>::install(std::make_shared<modal_password_dialog>()); }
