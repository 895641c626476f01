// A folder whose rights changed on the platform: the local rights follow, or the content the
// user may no longer download or read leaves the disk (what is not the synced content goes to
// the recycle bin rather than away for good).

#include "engine/folder_tree_registry.h"

#include "api/apifunctions.h"
#include "core/logger.h"
#include "core/translations.h"
#include "engine/own_change_record.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/ntfs_rights.h"

#include <QFileInfo>

namespace {
using lock_type = std::lock_guard<registry_mutex>;

const char* text_of(bool value) { return value ? "true" : "false"; }

bool field(const genericcontainer<std::string>& fields, const char* name) {
    return fields.contains(name) && fields.get<bool>(name);
}

bool is_folder(const std::string& path) { return QFileInfo(QString::fromStdString(path)).isDir(); }
bool is_regular_file(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    return info.isFile() && !info.isSymLink();
}
bool still_there(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    return info.exists() || info.isSymLink();
}

void set_local_rights(const std::string& path, bool can_write, bool can_delete) {
    try {
        kestro::ntfs::set_rights(path, can_write, can_write, can_delete);
        logger::instance()->log(translations::instance()->tr("TL2_FSR_RIGHTS_CHANGED", path, text_of(can_write),
                                                             text_of(can_delete)),
                                loglevel::info);
    } catch (const std::exception&) {
        logger::instance()->log(translations::instance()->tr("TL2_FSR_SYNC_EXCEPTION", path), loglevel::error);
    }
}

// The own deletions announced for these paths; the announcement of a path that is still there
// afterwards is withdrawn, as no deletion of it will come.
class own_deletions {
public:
    explicit own_deletions(int task_id) : task_id_(task_id) {}
    void announce(const std::string& path) {
        records_.emplace_back(task_id_, LocalElementDeleted, path);
        paths_.push_back(path);
    }
    ~own_deletions() {
        for (std::size_t i = 0; i < records_.size(); ++i)
            if (!still_there(paths_[i])) records_[i].keep();
    }

private:
    int task_id_;
    std::vector<own_change_record> records_;
    std::vector<std::string> paths_;
};
}  // namespace

bool folder_tree_registry::apply_folder_rights(int task_id, std::int64_t folder_id, apifunctions* api) {
    lock_type lock(mutex_);
    folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry || !api) return false;
    const FolderInfo* folder = tree_walk::folder_in(entry, folder_id, true);
    if (!folder) return true;
    const std::string path = tree_walk::local_path_of(*entry, folder);

    const genericcontainer<std::string> fields =
        api->get_folder_fields(folder_id, 1, {"can_download", "can_write", "can_delete"});
    const ApiResponse code =
        fields.contains("return_value") ? fields.get<ApiResponse>("return_value") : API_OTHER_ERROR;
    if (code == API_OTHER_ERROR) return false;

    if (code == API_OK && field(fields, "can_download")) {
        if (is_folder(path) && kestro::ntfs::rights_management_on())
            set_local_rights(path, field(fields, "can_write"), field(fields, "can_delete"));
        return true;
    }
    if (code == API_OK) {
        // The files may no longer be downloaded: the synced ones go, the subfolders stay.
        if (!is_folder(path)) return true;
        kestro::ntfs::rights_guard guard(path, true, true, true);
        std::vector<std::string> entries;
        genericfilesystem::list_directory(path, entries, false);
        for (const std::string& file : entries) {
            if (!is_regular_file(file)) continue;
            own_deletions announced(task_id);
            announced.announce(file);
            delete_local_file_unlocked(task_id, id_by_path_unlocked(task_id, file, true, false, local_tree_index),
                                       delete_for_good);
        }
        return true;
    }
    if (code == API_PERMISSION_DENIED) {
        // The folder may no longer be read.
        if (is_folder(path)) {
            kestro::ntfs::rights_guard guard(path, true, true, true);
            own_deletions announced(task_id);
            std::vector<std::string> entries;
            genericfilesystem::list_directory(path, entries, true);
            for (const std::string& inside : entries) announced.announce(inside);
            announced.announce(path);
            delete_local_folder_unlocked(task_id, id_by_path_unlocked(task_id, path, false, true, local_tree_index),
                                         delete_for_good, nullptr);
        }
        return find_entry_unlocked(task_id) != nullptr;
    }
    return true;
}
