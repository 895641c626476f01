// The client program: the GUI fills its seams, then the process entry takes over.

#include "app/engine_services.h"
#include "app/process_main.h"
#include "gui/foundation/gui_services.h"
#include "gui/messages/messages_services.h"
#include "gui/messages/password_dialog_service.h"
#include "gui/settings/legacy_settings_services.h"
#include "gui/settings/settings_dialog_services.h"
#include "gui/setup/folder_selection_services.h"
#include "gui/setup/setup_services.h"
#include "gui/sharing/sharing_services.h"

int main(int argc, char** argv) {
    install_engine_services();
    install_gui_services();
    install_messages_services();
    install_password_dialog_service();
    install_settings_dialog_services();
    install_legacy_settings_window();
    install_setup_services();
    install_folder_selection_services();
    install_sharing_services();
    return process_main(argc, argv);
}
