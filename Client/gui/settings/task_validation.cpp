/*
 * Decides whether a changed task list may be saved, without altering the list or the
 * configuration. The configured tasks minus the removed ones form the staying set; each added task
 * is then compared with that set and with the added tasks after it. A pair fails when the local or
 * the platform folders are equal or lie one inside the other. The first failure logs its reason
 * and ends the validation, so the user gets one refusal at a time. Local comparisons come first,
 * and the platform is asked only about pairs that pass them.
 */
#include "gui/settings/task_validation.h"

#include "api/apifunctions.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/serverconfig.h"
#include "filesystem/genericfilesystem.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// The other side of a pair, either a staying task or a later added one, in one form so that
// pair_passes serves both.
struct listed_task {
    std::string local_folder;  // comparable form
    int task_id = 0;
    std::int64_t remote_folder_id = 0;
};

// Logs the key's text for the user; the level is the one each refusal has always had.
void refuse(int level, const std::string& key, const std::string& a1 = {}, const std::string& a2 = {}) {
    logger::instance()->log(translations::instance()->tr(key, a1, a2), level, guilogging::error);
}

// The suffix tells which query failed: "." and " 2." are the two directions against a staying
// task, " 3." and " 4." the same two between added tasks.
void log_nesting_error(const std::string& suffix, int task_id) {
    logger::instance()->log("[API] Une erreur s'est produite lors de la verification 'folder is not a child of "
                            "current task'" +
                                suffix + " taid=" + std::to_string(task_id),
                            loglevel::error);
}

enum class nesting { no, yes, unknown };

// Whether `object` lies inside `root` on the platform. Only "not found" means no: a refused token
// or right leaves the answer unknown, and an unknown answer never lets a task through.
nesting remote_nesting(apifunctions& api, std::int64_t root, std::int64_t object) {
    // Only the response code is used; the other half of the returned pair is dropped.
    const ApiResponse code = api.get_object_path(root, object, false).second;
    if (code == API_OK) return nesting::yes;
    if (code == API_NOT_FOUND) return nesting::no;
    return nesting::unknown;
}

// The pair checks of an added task against a task that stays or an earlier added one;
// `between_added` picks the log lines of that case.
bool pair_passes(const TaskListEntry& added, const std::string& added_folder, const listed_task& other,
                 const std::string& other_display_folder, apifunctions& api, bool between_added) {
    // Both sides are already in comparable form, so plain string equality is enough. Testing it
    // first gives equal folders their own message, not one about nesting.
    if (added_folder == other.local_folder) {
        refuse(loglevel::all, "TL_GUI_LOCALFOLDER_ALREADY_EXISTS", added.local_folder);
        return false;
    }
    // Nesting is tested both ways by swapping the arguments. With the other task on /home/a,
    // adding /home/a/b is refused here as a subfolder, and adding /home is refused by the next
    // test as a parent.
    if (genericfilesystem::is_sub_path(other.local_folder, added_folder, false)) {
        refuse(loglevel::error, "TL_GUI_LOCAL_TASK_IS_SUBFOLDER", added.local_folder, other_display_folder);
        return false;
    }
    if (genericfilesystem::is_sub_path(added_folder, other.local_folder, false)) {
        refuse(loglevel::error, "TL_GUI_LOCAL_TASK_IS_PARENT", added.local_folder, other_display_folder);
        return false;
    }
    // Equal platform folders are settled by id, before any request is sent.
    if (added.remote_folder_id == other.remote_folder_id) {
        refuse(loglevel::all, "TL_GUI_REMOTEFOLDER_ALREADY_EXISTS", added.remote_folder_name);
        return false;
    }
    // Asks whether the added folder lies inside the other task's; the second switch asks the
    // reverse. A pair that passes therefore costs two platform requests.
    switch (remote_nesting(api, other.remote_folder_id, added.remote_folder_id)) {
    case nesting::yes:
        refuse(loglevel::error, "TL_GUI_REMOTE_TASK_IS_SUBFOLDER", added.remote_folder_name, other_display_folder);
        return false;
    case nesting::unknown:
        log_nesting_error(between_added ? " 3." : ".", added.task_id);
        refuse(loglevel::error, "TL_GUI_SAVE_TASK_ERROR", added.local_folder);
        return false;
    case nesting::no: break;
    }
    switch (remote_nesting(api, added.remote_folder_id, other.remote_folder_id)) {
    case nesting::yes:
        refuse(loglevel::error, "TL_GUI_REMOTE_TASK_IS_PARENT", added.remote_folder_name, other_display_folder);
        return false;
    case nesting::unknown:
        log_nesting_error(between_added ? " 4." : " 2.", added.task_id);
        refuse(loglevel::error, "TL_GUI_SAVE_TASK_ERROR", added.local_folder);
        return false;
    case nesting::no: break;
    }
    return true;
}

}  // namespace

// Makes the path absolute, against the current directory if it is relative, then cleans it as
// text: "/data/x/../y/" becomes "/data/y". Symbolic links are not resolved. An empty folder stays
// empty.
std::string comparable_local_folder(const std::string& folder) {
    if (folder.empty()) return folder;
    const QString absolute = QFileInfo(QString::fromStdString(folder)).absoluteFilePath();
    return QDir::cleanPath(absolute).toStdString();
}

bool validate_added_tasks(const std::vector<synctask>& configured, const TaskChanges& changes, apifunctions& api) {
    // Without changes there is nothing to check, and the platform is not contacted.
    if (changes.removed.empty() && changes.added.empty()) return true;

    // Two parallel lists: the comparable form for the checks and the configured spelling for the
    // messages. An index must mean the same task in both.
    std::vector<listed_task> staying;
    std::vector<std::string> staying_display;
    for (const synctask& task : configured) {
        staying.push_back({comparable_local_folder(task.local_folder), task.id, task.remote_folder_Id});
        staying_display.push_back(task.local_folder);
    }
    // Removed tasks leave the set before any comparison, so a folder can be removed and added
    // again in the same save. They are matched by platform folder id, and an entry that matches
    // nothing is skipped.
    for (const TaskListEntry& removed : changes.removed) {
        const auto it = std::find_if(staying.begin(), staying.end(), [&](const listed_task& task) {
            return task.remote_folder_id == removed.remote_folder_id;
        });
        if (it == staying.end()) continue;
        // The display entry goes first, because its position is computed from the iterator that
        // the next erase invalidates.
        staying_display.erase(staying_display.begin() + (it - staying.begin()));
        staying.erase(it);
    }

    const auto& added = changes.added;
    // An incomplete entry is refused as such, before any pair with it is compared.
    const bool incomplete = std::any_of(added.begin(), added.end(), [](const TaskListEntry& entry) {
        return entry.local_folder.empty() || entry.remote_folder_id == 0;
    });
    if (incomplete) {
        refuse(loglevel::all, "TL_GUI_TASK_NOT_DEFINED");
        return false;
    }
    // With 2 staying and 3 added tasks this makes 3 × 2 + 3 = 9 pairs, so up to 18 platform
    // requests.
    for (std::size_t i = 0; i < added.size(); ++i) {
        const TaskListEntry& entry = added[i];
        const std::string folder = comparable_local_folder(entry.local_folder);
        for (std::size_t k = 0; k < staying.size(); ++k)
            if (!pair_passes(entry, folder, staying[k], staying_display[k], api, false)) return false;
        // Starting after i visits each pair of added tasks once, which is enough because
        // pair_passes checks both directions.
        for (std::size_t j = i + 1; j < added.size(); ++j) {
            const TaskListEntry& later = added[j];
            const listed_task other{comparable_local_folder(later.local_folder), later.task_id,
                                    later.remote_folder_id};
            if (!pair_passes(entry, folder, other, later.local_folder, api, true)) return false;
        }
    }
    return true;
}
