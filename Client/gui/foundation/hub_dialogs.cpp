// The hub's slots that talk to the user through modal dialogs.

#include "gui/foundation/tessalymainwindow.h"

#include "core/genericcontainer.h"
#include "core/launching.h"
#include "core/logger.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/seam.h"
#include "core/error_manager.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/link_dialogs.h"

namespace {

QString tr_text(const std::string& key) { return QString::fromStdString(translations::instance()->tr(key)); }

// A box when message boxes are available; otherwise the text goes to the log only.
bool run_box(const message_box_request& request) {
    if (const auto boxes = seam<message_boxes>::get()) return boxes->run(request);
    logger::instance()->log("[GUI] Boite de message non disponible: " + request.text.toStdString(), loglevel::warn);
    return false;
}

}  // namespace

void TessalyMainWindow::getErrorMessage(std::string message) {
    message_box_request box;
    box.title = tr_text("TL_GUI_ERROR_TITLE");
    box.text = QString::fromStdString(message);
    box.minimum_width = 500;
    run_box(box);
}

void TessalyMainWindow::pathTooLongAtInit(std::string task_directory, std::list<std::string> paths_exceeding_limit) {
    message_box_request box;
    box.title = tr_text("TL_GUI_ERROR_TITLE");
    box.text = QString::fromStdString(translations::instance()->tr("TL_GUI_INIT_TASK_PATHTOOLONG", task_directory));
    box.no_cancel = false;
    box.minimum_width = 500;
    box.accept_text = tr_text("TL_GUI_SHOW_REPORT");
    if (run_box(box))
        write_path_list_report(std::vector<std::string>(paths_exceeding_limit.begin(), paths_exceeding_limit.end()));
}

void TessalyMainWindow::askUsrPasswordReset() {
    bool accepted = false;
    if (const auto dialog = seam<password_dialog>::get())
        accepted = dialog->run();
    else
        logger::instance()->log("[GUI] Fenetre de changement de mot de passe non disponible", loglevel::warn);
    auto answer = std::make_unique<msgdispatch::message>();
    answer->set(MSG_RESET_PASSWD_RESP, accepted);
    msgdispatch::instance()->send(std::move(answer));
}

void TessalyMainWindow::helperInstallationNeeded(bool installation) {
    const std::string key = installation ? "TL_GUI_HELPER_INSTALLATION_NEEDED" : "TL_GUI_HELPER_UPDATE_NEEDED";
    logger::instance()->log(translations::instance()->tr(key), loglevel::info);
    message_box_request offer;
    offer.title = tr_text("TL_GUI_HELPER_TITLE");
    offer.text = tr_text(key);
    offer.no_cancel = false;
    offer.minimum_width = 600;
    configurationmanager* holder = configurationmanager::instance();
    if (!run_box(offer)) {
        if (installation) {
            holder->set_helper(false, false);
            holder->save();
        }
        return;
    }
    const auto setup = seam<helper_setup>::get();
    const bool installed = setup && setup->install_helpers(installation);
    const std::string result = installed ? "TL_GUI_HELPER_INSTALLATION_OK" : "TL_GUI_HELPER_INSTALLATION_ERROR";
    logger::instance()->log(translations::instance()->tr(result), installed ? loglevel::info : loglevel::error);
    if (installation) {
        holder->set_helper(true, false);
        holder->save();
    }
    message_box_request done;
    done.title = tr_text("TL_GUI_HELPER_TITLE");
    done.text = tr_text(result);
    done.minimum_width = 600;
    run_box(done);
}

void TessalyMainWindow::helperWrongOsUninstall() {
    message_box_request box;
    box.title = tr_text("TL_GUI_HELPER_TITLE");
    box.text = tr_text("TL_GUI_HELPER_OS_NOT_SUPPORTED2");
    box.minimum_width = 600;
    run_box(box);
    if (const auto setup = seam<helper_setup>::get()) setup->unregister_helpers();
}

void TessalyMainWindow::showDeletedFilesAfterReinit(std::string filepath) {
    message_box_request box;
    box.title = tr_text("TL_GUI_WARNING_TITLE");
    box.text = tr_text("TL_GUI_NEW_SYNC_ELEMENT_DELETED");
    box.maximum_width = 500;
    run_box(box);
    // The desktop's text viewer instead of a fixed program.
    open_local_file(filepath);
}

namespace {

std::shared_ptr<move_confirmations> confirmations() {
    auto windows = seam<move_confirmations>::get();
    if (!windows) logger::instance()->log("[GUI] Fenetres de confirmation de deplacement non disponibles", loglevel::warn);
    return windows;
}

}  // namespace

void TessalyMainWindow::IMoveAsked(std::list<std::string> local_paths, int task_id) {
    if (const auto windows = confirmations()) windows->confirm_large_move(task_id, local_paths);
}

void TessalyMainWindow::OMoveAsked(std::list<std::string> local_paths, int task_id) {
    if (const auto windows = confirmations()) windows->confirm_moved_elsewhere(task_id, local_paths);
}

void TessalyMainWindow::RMoveAsked(std::list<std::string> local_paths, int task_id) {
    if (const auto windows = confirmations()) windows->show_refused_move(task_id, local_paths);
}

void TessalyMainWindow::errorNotified(error_notification notification) {
    if (!notification) return;
    if (const auto errors = seam<error_list_window>::get()) errors->apply(*notification);
}

void TessalyMainWindow::dlinkCreationAsked(QStringList local_paths, int task_id) {
    if (const auto dialogs = seam<link_dialogs>::get())
        dialogs->run_legacy_download_link(local_paths, task_id);
    else
        logger::instance()->log("[GUI] Fenetre de lien de telechargement non disponible", loglevel::warn);
}

void TessalyMainWindow::ulinkCreationAsked(QString local_path, int task_id) {
    if (const auto dialogs = seam<link_dialogs>::get())
        dialogs->run_legacy_upload_link(local_path, task_id);
    else
        logger::instance()->log("[GUI] Fenetre de lien de depot non disponible", loglevel::warn);
}
