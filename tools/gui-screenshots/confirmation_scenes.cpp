// The move confirmations, the refused-move notice, the error list and its rows, and the
// change-password dialog.

#include "scenes.h"

#include "core/translations.h"
#include "database/configurationmanager.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/messages/changepasswordmodal.h"
#include "gui/messages/imovewindow.h"
#include "gui/messages/omovewindow.h"
#include "gui/messages/rmovewindow.h"
#include "gui/messages/tessalyerrorslist.h"

#include <QLabel>

#include <memory>

namespace {

// Renders message windows filled with fixed sample data into images. The table returned at the end
// pairs a window name and a state name with a callback, and no widget is built until that callback
// runs, so its texts follow the language loaded at that moment. Each callback creates its widget
// on the stack, fills it and passes it to grab, which copies the pixels before the widget is
// destroyed. The widgets are never shown, so grab polishes them first to have the style applied.
QImage grab(QWidget& widget) {
    widget.ensurePolished();
    return widget.grab().toImage();
}

QString tr_text(const char* key) { return QString::fromStdString(translations::instance()->tr(key)); }

// State 0 leaves the field empty, 1 types a password, and 2 types it and adds the error text. The
// login settings go into the shared configuration before the dialog is built on it.
QImage password_dialog(int state) {
    configurationmanager::instance()->set_login_settings("files.example.com", 443, true, "", "alice", "", "", true, "",
                                                        proxyconfig(), false, true);
    ChangePasswordModal dialog(configurationmanager::instance());
    if (state >= 1) dialog.passwordField()->setText("password");
    if (state == 2) dialog.statusLabel()->setText(tr_text("TL_GUI_CONNECTING_LOGINPASSWORD_ERROR").trimmed());
    return grab(dialog);
}

QImage error_list(bool empty) {
    TessalyErrorsView view;
    if (!empty) {
        TessalyErrorsList* list = view.list();
        list->add_insufficient_local_storage(1, {});
        // The amounts are 1.5 GiB (1610612736) and 2 GiB (2147483648). Only the folder quota row
        // passes an address and a folder name; the user and platform rows leave both empty.
        list->add_insufficient_remote_storage(2, remote_storage_error_type::folder_quota, "https://files.example.com",
                                              "Projects", 1610612736ULL, 2147483648ULL, {});
        list->add_insufficient_remote_storage(3, remote_storage_error_type::user_quota, "", "", 1610612736ULL,
                                              2147483648ULL, {});
        list->add_insufficient_remote_storage(4, remote_storage_error_type::platform_quota, "", "", 1610612736ULL,
                                              2147483648ULL, {});
        list->addInsufficientRemoteRight(5, "/home/alice/Kestrova/Shared/Budget 2027.xlsx", {});
        list->add_invalid_case_error(6, "/home/alice/Kestrova/Reports/readme.TXT", {});
        list->add_invalid_remote_name_error(7, "/home/alice/Kestrova/Reports/ draft .odt", {});
        // The 120 repeated letters bring this path to 151 characters, so the picture shows how a
        // row copes with a very long name.
        list->add_path2long_error(8, "/home/alice/Kestrova/" + std::string(120, 'n') + "/notes.txt",
                                  "https://files.example.com/#docs/42", {});
        list->add_secure_connection_error(9, "https://files.example.com:443",
                                          "SSL certificate problem: certificate has expired", {});
        list->add_local_safety_error(10, "/home/alice/Kestrova/Reports/latest", local_safety_reason::symbolic_link, 0,
                                     {});
        list->add_local_safety_error(11, "/home/alice/Kestrova/Archives", local_safety_reason::mass_deletion, 240, {});
        list->add_path2long_error(12, "/home/alice/Kestrova/" + std::string(120, 'd') + "/extracted/report.pdf", "",
                                  {}, true);
        // Twelve rows at 177 pixels each plus 40 give a height of 2164. Adding a row above means
        // raising the 12 as well.
        view.resize(420, 12 * 177 + 40);
    }
    return grab(view);
}

}  // namespace

// The two names become the folder and the file name of the picture, so a pair used twice would
// overwrite the earlier picture.
std::vector<scene> confirmation_scenes() {
    return {
        {"IMoveWindow", "question",
         [] {
             IMoveWindow window(1, {"/a", "/b"});
             return grab(window);
         }},
        {"OMoveWindow", "question",
         [] {
             OMoveWindow window(1, {"/a", "/b"});
             return grab(window);
         }},
        {"RMoveWindow", "notice",
         [] {
             RMoveWindow window(1, {});
             return grab(window);
         }},
        {"TessalyErrorsList", "empty", [] { return error_list(true); }},
        {"TessalyErrorsList", "every-kind", [] { return error_list(false); }},
        {"ChangePasswordModal", "empty", [] { return password_dialog(0); }},
        {"ChangePasswordModal", "typed", [] { return password_dialog(1); }},
        {"ChangePasswordModal", "refused", [] { return password_dialog(2); }},
    };
}
