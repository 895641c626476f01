#include "filesystem/local_folder_scan.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/error_manager.h"
#include "core/system_helpers.h"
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
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

namespace {

using genericfilesystem::detail::log_line;
using genericfilesystem::detail::tr;

const char* const missing_entry_reason = "Impossible de récuperer les informations du path car il n'existe pas";

using identity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

bool ends_with_marker_suffix(const std::string& path) {
    static const std::string suffix = ".kvd_cache";
    return path.size() > suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

FileInfo* add_file(FolderInfo& folder, const std::string& path) {
    auto* file = new FileInfo;
    file->name = genericfilesystem::file_name_utf8(path);
    file->parent = &folder;
    folder.files.push_back(file);
    return file;
}

std::atomic<unsigned> thread_limit{0};

unsigned scan_threads() {
    const unsigned asked = thread_limit.load();
    if (asked > 0) return asked;
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// A tree read by several threads, each taking one folder at a time: the listing and the status
// of each entry are system calls that wait on the disk or the kernel, and folders are many. Each
// folder's node is linked to its parent, in the parent's listing order, before it is read, so
// the tree comes out as one thread reading depth first would make it; a folder whose listing
// fails is taken out at the end.
class tree_scan {
public:
    tree_scan(std::vector<std::string>* unsyncable_names, std::vector<std::string>* marker_files, unsigned threads)
        : unsyncable_names_(unsyncable_names),
          marker_files_(marker_files),
          threads_(threads > 0 ? threads : scan_threads()) {}

    // The folder's node, or none when the folder itself cannot be read as one.
    std::unique_ptr<FolderInfo> run(const std::string& path, const plat::entry_status& status, FolderInfo* parent) {
        std::unique_ptr<FolderInfo> root(accepted_folder(path, status, parent, {}));
        if (!root) return nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back({root.get(), path, {{status.device, status.inode}}});
            unfinished_ = 1;
        }
        // The top folder is read first: whether others are worth starting depends on its subfolders.
        take_one();
        std::vector<std::thread> helpers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const unsigned wanted = std::min<std::size_t>(threads_ - 1, queue_.size());
            for (unsigned i = 0; i < wanted; ++i) helpers.emplace_back([this] { work(); });
        }
        work();
        for (std::thread& helper : helpers) helper.join();
        if (failed_.count(root.get())) return nullptr;
        prune(*root);
        return root;
    }

private:
    struct job {
        FolderInfo* node;
        std::string path;
        std::vector<identity> inside;  // the folders above it and itself
    };

    // The checks a folder passes before it is read; its node, or none (each refusal logged).
    static FolderInfo* accepted_folder(const std::string& path, const plat::entry_status& status, FolderInfo* parent,
                                       const std::vector<identity>& inside) {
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
        if (std::find(inside.begin(), inside.end(), identity{status.device, status.inode}) != inside.end()) {
            // The same folder again below itself (a bind mount): reading it would never end.
            log_line("[API] fina=\"" + path + "\" Lien vers un dossier deja parcouru, ignore", loglevel::warn);
            return nullptr;
        }
        auto* node = new FolderInfo;
        node->name = genericfilesystem::file_name_utf8(path);
        node->local_path = QString::fromStdString(path);
        if (parent) {
            node->parent = parent;
            node->parent_id = parent->id;
        }
        return node;
    }

    void work() {
        while (take_one()) {
        }
    }

    // Reads one folder; false once every folder is read.
    bool take_one() {
        job next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return !queue_.empty() || unfinished_ == 0; });
            if (queue_.empty()) return false;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        read_folder(next);
        std::lock_guard<std::mutex> lock(mutex_);
        if (--unfinished_ == 0) ready_.notify_all();
        return true;
    }

    void read_folder(const job& folder) {
        try {
            std::vector<plat::folder_entry> entries;
            std::string error;
            if (!plat::read_folder_entries(folder.path, entries, error)) {
                log_line(tr("TL2_LOCAL_LISTING_ERROR", "API", folder.path, error), loglevel::error);
                fail(folder.node);
                return;
            }
            for (const auto& entry : entries) read_entry(folder, entry);
        } catch (const std::exception& e) {
            log_line(tr("TL2_LOCAL_LISTING_ERROR", "API", folder.path, e.what()), loglevel::error);
            fail(folder.node);
        }
    }

    // The entry's own status came with the listing: for an entry that is no link, it is the one
    // a followed read would give.
    void read_entry(const job& folder, const plat::folder_entry& listed) {
        const std::string& entry = listed.path;
        if (unsyncable_names_ && genericfilesystem::file_name_utf8(entry).find('\\') != std::string::npos) {
            std::lock_guard<std::mutex> lock(names_mutex_);
            unsyncable_names_->push_back(entry);
        }
        if (listed.symbolic_link) {
            report_skipped_link(entry);
            return;
        }
        const plat::entry_status& status = listed.status;
        switch (status.kind) {
        case plat::entry_kind::missing:
            // Gone since the listing: an entry renamed or removed meanwhile, as downloads do.
            log_line(tr("TL2_PATH_ACCESS_ERROR", entry, missing_entry_reason), loglevel::debug);
            return;
        case plat::entry_kind::unreadable:
            // Listed, yet deeper than any path the system calls take: the user is told.
            if (exceeds_file_system_limits(entry)) {
                error_manager::instance()->add_local_path_too_long_error(entry, 0);
                return;
            }
            log_line(tr("TL2_PATH_ACCESS_ERROR", entry, missing_entry_reason), loglevel::error);
            return;
        case plat::entry_kind::regular:
            if (marker_files_ && ends_with_marker_suffix(entry)) {
                std::lock_guard<std::mutex> lock(names_mutex_);
                marker_files_->push_back(entry);
            }
            // is_ignored_path_local_self, with the mark read once for an entry known to exist.
            if (is_ignored_path_given_hidden(entry, plat::hidden_mark(entry), false, true, false)) return;
            {
                FileInfo* file = add_file(*folder.node, entry);
                file->local_path = QString::fromStdString(entry);
                file->modification.set_time(genericfilesystem::time_from_epoch_ns(status.modified_ns));
                file->size = status.size;
            }
            return;
        case plat::entry_kind::directory:
            add_folder(folder, entry, status);
            return;
        case plat::entry_kind::other:
            break;
        }
        // Neither a file nor a folder to the system: a second look through Qt.
        const QFileInfo info(QString::fromStdString(entry));
        if (info.isFile()) {
            if (is_ignored_path_local_self(entry, false)) return;
            FileInfo* file = add_file(*folder.node, entry);
            file->modification.set_time(genericfilesystem::precise_write_time_utf8(entry));
            file->size = genericfilesystem::file_size_utf8(entry);
        } else if (info.isDir()) {
            add_folder(folder, entry, plat::read_entry_status(entry));
        }
    }

    void add_folder(const job& parent, const std::string& path, const plat::entry_status& status) {
        FolderInfo* node = accepted_folder(path, status, parent.node, parent.inside);
        if (!node) return;
        parent.node->folders.push_back(node);
        job sub{node, path, parent.inside};
        sub.inside.emplace_back(status.device, status.inode);
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(sub));
        ++unfinished_;
        ready_.notify_one();
    }

    void fail(FolderInfo* node) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_.insert(node);
    }

    // Once every thread is done.
    void prune(FolderInfo& folder) {
        auto& folders = folder.folders;
        for (auto it = folders.begin(); it != folders.end();) {
            if (failed_.count(*it)) {
                delete *it;
                it = folders.erase(it);
                continue;
            }
            prune(**it);
            ++it;
        }
    }

    std::vector<std::string>* unsyncable_names_;
    std::vector<std::string>* marker_files_;
    unsigned threads_;
    std::mutex names_mutex_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<job> queue_;
    std::size_t unfinished_ = 0;  // folders queued or being read
    std::unordered_set<const FolderInfo*> failed_;
};

std::string joined(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

std::unique_ptr<FolderInfo> scan_local_folder(const QString& path, FolderInfo* parent) {
    const std::string utf8 = path.toStdString();
    return tree_scan(nullptr, nullptr, 0).run(utf8, plat::read_entry_status(utf8), parent);
}

std::unique_ptr<FolderInfo> scan_local_folder_utf8(const std::string& path,
                                                   std::vector<std::string>* unsyncable_names,
                                                   std::vector<std::string>* marker_files, unsigned threads) {
    return tree_scan(unsyncable_names, marker_files, threads).run(path, plat::read_entry_status(path), nullptr);
}

void set_local_scan_threads(unsigned count) { thread_limit = count; }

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
