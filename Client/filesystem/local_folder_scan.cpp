#include "filesystem/local_folder_scan.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/system_helpers.h"
#include "filesystem/folder_listing.h"
#include "filesystem/fs_log.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/name_filters.h"
#include "filesystem/symbolic_links.h"
#include "filesystem/write_times.h"
#include "platform/entry_status.h"
#include "platform/hidden_attribute.h"

#include <QFileInfo>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

using genericfilesystem::detail::log_line;
using genericfilesystem::detail::tr;

const char* const missing_entry_reason = "Impossible de récuperer les informations du path car il n'existe pas";

struct scan_context {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> inside;  // folders being scanned
    std::vector<std::string>* unsyncable_names = nullptr;
};

FileInfo* add_file(FolderInfo& folder, const std::string& path) {
    auto* file = new FileInfo;
    file->name = genericfilesystem::file_name_utf8(path);
    file->parent = &folder;
    folder.files.push_back(file);
    return file;
}

std::unique_ptr<FolderInfo> scan_folder(const std::string& path, const plat::entry_status& status,
                                        FolderInfo* parent, scan_context& context);

// One entry of a folder being scanned.
void scan_entry(FolderInfo& folder, const std::string& entry, scan_context& context) {
    if (context.unsyncable_names && genericfilesystem::file_name_utf8(entry).find('\\') != std::string::npos) {
        context.unsyncable_names->push_back(entry);
    }
    // One status call: for an entry that is no link, its own status is the one a followed read
    // would give.
    bool symbolic_link = false;
    const plat::entry_status status = plat::read_entry_status_unfollowed(entry, symbolic_link);
    if (symbolic_link) {
        report_skipped_link(entry);
        return;
    }
    switch (status.kind) {
    case plat::entry_kind::missing:
    case plat::entry_kind::unreadable:
        log_line(tr("TL2_PATH_ACCESS_ERROR", entry, missing_entry_reason), loglevel::error);
        return;
    case plat::entry_kind::regular:
        // is_ignored_path_local_self, with the mark read once for an entry known to exist.
        if (is_ignored_path_given_hidden(entry, plat::hidden_mark(entry), false, true, false)) return;
        {
            FileInfo* file = add_file(folder, entry);
            file->local_path = QString::fromStdString(entry);
            file->modification.set_time(genericfilesystem::time_from_epoch_ns(status.modified_ns));
            file->size = status.size;
        }
        return;
    case plat::entry_kind::directory:
        if (auto sub = scan_folder(entry, status, &folder, context)) folder.folders.push_back(sub.release());
        return;
    case plat::entry_kind::other:
        break;
    }
    // Neither a file nor a folder to the system: a second look through Qt.
    const QFileInfo info(QString::fromStdString(entry));
    if (info.isFile()) {
        if (is_ignored_path_local_self(entry, false)) return;
        FileInfo* file = add_file(folder, entry);
        file->modification.set_time(genericfilesystem::precise_write_time_utf8(entry));
        file->size = genericfilesystem::file_size_utf8(entry);
    } else if (info.isDir()) {
        if (auto sub = scan_folder(entry, plat::read_entry_status(entry), &folder, context)) {
            folder.folders.push_back(sub.release());
        }
    }
}

std::unique_ptr<FolderInfo> scan_folder(const std::string& path, const plat::entry_status& status,
                                        FolderInfo* parent, scan_context& context) {
    if (status.kind == plat::entry_kind::missing || status.kind == plat::entry_kind::unreadable) {
        log_line(tr("TL2_FOLDER_NOT_FOUND", path), loglevel::error);
        return nullptr;
    }
    if (status.kind != plat::entry_kind::directory) {
        log_line(tr("TL2_INVALID_FOLDER", path), loglevel::error);
        return nullptr;
    }
    // is_ignored_path_remote, with the mark read once: the folder is known to exist.
    const bool hidden = !genericfilesystem::is_rozur_root(path) && plat::hidden_mark(path);
    if (is_ignored_path_given_hidden(path, hidden, true, false, true)) {
        log_line("[API] fona=" + genericfilesystem::native_path_utf8(path) + " Folder is ignored for upload",
                 loglevel::error);
        return nullptr;
    }
    const std::pair<std::uint64_t, std::uint64_t> identity{status.device, status.inode};
    if (std::find(context.inside.begin(), context.inside.end(), identity) != context.inside.end()) {
        // The same folder again below itself (a bind mount): reading it would never end.
        log_line("[API] fina=\"" + path + "\" Lien vers un dossier deja parcouru, ignore", loglevel::warn);
        return nullptr;
    }

    auto node = std::make_unique<FolderInfo>();
    node->name = genericfilesystem::file_name_utf8(path);
    node->local_path = QString::fromStdString(path);
    if (parent) {
        node->parent = parent;
        node->parent_id = parent->id;
    }
    context.inside.push_back(identity);
    try {
        std::vector<std::string> entries;
        std::string error;
        if (!genericfilesystem::list_folder(path, entries, error)) {
            log_line(tr("TL2_LOCAL_LISTING_ERROR", "API", path, error), loglevel::error);
            node.reset();
        } else {
            for (const auto& entry : entries) scan_entry(*node, entry, context);
        }
    } catch (const std::exception& e) {
        log_line(tr("TL2_LOCAL_LISTING_ERROR", "API", path, e.what()), loglevel::error);
        node.reset();
    }
    context.inside.pop_back();
    return node;
}

std::string joined(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

std::unique_ptr<FolderInfo> scan_local_folder(const QString& path, FolderInfo* parent) {
    const std::string utf8 = path.toStdString();
    scan_context context;
    return scan_folder(utf8, plat::read_entry_status(utf8), parent, context);
}

std::unique_ptr<FolderInfo> scan_local_folder_utf8(const std::string& path,
                                                   std::vector<std::string>* unsyncable_names) {
    scan_context context;
    context.unsyncable_names = unsyncable_names;
    return scan_folder(path, plat::read_entry_status(path), nullptr, context);
}

bool collect_too_long_paths(const FolderInfo& node, const std::string& path, std::vector<std::string>* paths) {
    if (long_path_support_enabled()) return false;
    bool found = false;
    // True when the search can stop: something was found and nobody wants the list.
    const auto test = [&](const std::string& candidate) {
        if (!is_path_too_long(candidate)) return false;
        found = true;
        if (!paths) return true;
        paths->push_back(genericfilesystem::native_path_utf8(candidate));
        return false;
    };
    if (test(path)) return true;
    for (const FileInfo* file : node.files) {
        if (test(joined(path, file->name))) return true;
    }
    for (const FolderInfo* folder : node.folders) {
        if (collect_too_long_paths(*folder, joined(path, folder->name), paths)) {
            found = true;
            if (!paths) return true;
        }
    }
    return found;
}
