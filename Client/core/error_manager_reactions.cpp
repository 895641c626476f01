// What the manager does about lost content and lost task folders, and the report of paths
// too long.

#include "core/error_manager.h"

#include "core/genericcontainer.h"
#include "core/local_folder_deletion.h"
#include "core/logger.h"
#include "core/message_keys.h"
#include "core/file_contents.h"
#include "core/launching.h"
#include "core/msgdispatch.h"
#include "core/seam.h"
#include "core/session_control.h"
#include "core/sync_configuration.h"
#include "core/sync_task_removal.h"
#include "core/translations.h"
#include "platform/private_folder.h"

#include <thread>

namespace {

const std::string report_file_name = "rapport.txt";
const std::string utf8_bom = "\xEF\xBB\xBF";

}  // namespace

void error_manager::on_user_content_deleted() {
    logger::instance()->log(translations::instance()->tr("TL2_DELETE_USER_CONTENT_ERROR"), loglevel::info);
    const auto configuration = seam<sync_configuration>::get();
    const auto removal = seam<sync_task_removal>::get();
    const auto deletion = seam<local_folder_deletion>::get();
    if (!configuration || !removal || !deletion) {
        // Deleting folders of tasks that could not be stopped first would race their sync.
        logger::instance()->log("[ERR] Suppression du contenu abandonnee : service indisponible",
                                loglevel::error);
        return;
    }
    const std::vector<sync_task_entry> tasks = configuration->sync_tasks();
    for (const auto& task : tasks) removal->remove_sync_task(task.id, task.local_folder);
    if (auto session = seam<session_control>::get()) session->reset(false);
    for (const auto& task : tasks) deletion->delete_folder_contents(task.local_folder, true);
    auto close = std::make_unique<genericcontainer<std::string>>();
    close->set(MSG_CLOSE_APP, std::int32_t{1});
    msgdispatch::instance()->send(std::move(close));
}

void error_manager::on_task_remote_folder_lost_async(std::int32_t task_id, const std::string& root_path,
                                                     bool deleted) {
    run_detached([self = shared_from_this(), task_id, root_path, deleted] {
        self->on_task_remote_folder_lost(task_id, root_path, deleted);
    });
}

void error_manager::on_task_remote_folder_lost(std::int32_t task_id, const std::string& root_path,
                                               bool deleted) {
    const auto removal = seam<sync_task_removal>::get();
    if (!removal) {
        logger::instance()->log("[ERR] fina=\"" + root_path +
                                    "\" Tache non retiree : service indisponible",
                                loglevel::error);
        return;
    }
    removal->remove_sync_task(task_id, root_path);
    const char* key = deleted ? "TL_GUI_TASK_REMOTE_FOLDER_DELETED" : "TL_GUI_TASK_REMOTE_FOLDER_PERMISSION_DENIED";
    // In the log too, as at start-up: without a window the user finds it there only.
    logger::instance()->log(translations::instance()->tr(key, root_path), loglevel::error, guilogging::error);
}

bool write_path_list_report(std::vector<std::string> paths) {
    std::string text = utf8_bom;
    for (const auto& path : paths) text += path + "\r\n";
    paths.clear();
    std::string refusal;
    const std::string area = plat::private_working_area(refusal);
    if (area.empty()) {
        logger::instance()->log("[ERR] Aucun dossier de travail pour " + report_file_name, loglevel::error);
        return true;
    }
    const std::string file = area + "/" + report_file_name;
    // A report that could not be written is not shown: an older one would be taken for it.
    if (write_string_to_file(file, text)) open_local_file(file);
    return true;
}

void run_detached(std::function<void()> action) { std::thread(std::move(action)).detach(); }
