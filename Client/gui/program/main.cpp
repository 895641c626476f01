// The client program: the GUI fills its seams, then the process entry takes over.

#include "app/engine_services.h"
#include "app/process_main.h"
#include "gui/foundation/gui_services.h"
#include "gui/foundation/qtmiscmethods.h"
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
    // The program's Qt message handler, which the logging set-up of the start-up asks for: Qt's
    // own notices (such as an offscreen platform that cannot raise a window or hold a tray icon)
    // stay out of the terminal; a fatal one still ends the program.
    QtMiscMethods::installMessageHandler(false);
    return process_main(argc, argv);
}
