#include "engine/cache_comparator.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/digests.h"
#include "core/logger.h"
#include "core/system_helpers.h"
#include "engine/eventmanager.h"
#include "engine/folder_markers.h"
#include "filesystem/name_filters.h"
#include "filesystem/symbolic_links.h"
#include "platform/entry_status.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

void log_ccl(const std::string& text) { logger::instance()->log(text, loglevel::debug); }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string child_path(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The extension as the content check reads it: the last dot and what follows, letter case kept.
std::string raw_extension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

// The scan leaves links out: a synced element whose place a link took is no deletion, and
// nothing of the link is sent.
bool replaced_by_link(const std::string& path) {
    if (!plat::is_symbolic_link(path)) return false;
    report_skipped_link(path);
    return true;
}

// Whole seconds first: a row written before the part of the second was kept, like a file
// system without it, holds none and stays decided by the second. Where the row holds one, a
// rewrite of the same length within that second shows in it.
bool differ(const boost::posix_time::ptime& current, const boost::posix_time::ptime& cached) {
    const auto fraction = [](const boost::posix_time::ptime& t) { return t.time_of_day().fractional_seconds(); };
    const auto second = [&](const boost::posix_time::ptime& t) {
        return t - boost::posix_time::time_duration(0, 0, 0, fraction(t));
    };
    if (second(current) != second(cached)) return true;
    return fraction(cached) != 0 && fraction(current) != fraction(cached);
}

// The top folder's subfolders are walked by this many threads at most.
constexpr std::size_t default_walk_threads = 8;
std::atomic<std::size_t> walk_threads{default_walk_threads};

// A cached folder's files or subfolders by name, each name giving the first node of that name in
// the folder's order, as a search through the list would: the walk looks up every entry of the
// disk in the cache, and every cached name in the disk's entries, which a search made quadratic
// in the size of a folder. A name looked up for an entry of the disk is marked as still there.
template <typename Node>
class cached_by_name {
public:
    explicit cached_by_name(const std::vector<Node*>& nodes) {
        index_.reserve(nodes.size());
        for (Node* node : nodes)
            if (node) index_.emplace(node->name, entry{node, false});
    }
    // The first cached node of the disk entry's name.
    Node* find_for_disk_entry(const std::string& name) {
        const auto found = index_.find(name);
        if (found == index_.end()) return nullptr;
        found->second.on_disk = true;
        return found->second.node;
    }
    // Once every disk entry was looked up: whether one of them has the cached node's name.
    bool on_disk(const Node& cached) const { return index_.at(cached.name).on_disk; }

private:
    struct entry {
        Node* node;
        bool on_disk;
    };
    std::unordered_map<std::string_view, entry> index_;
};

}  // namespace

void cache_comparator::set_walk_threads(std::size_t count) {
    walk_threads = count > 0 ? count : default_walk_threads;
}

cache_comparator::cache_comparator(int task_id, const std::string& root_path, int secure_compare,
                                   current_tree current)
    : task_id_(task_id), root_path_(root_path), secure_compare_(secure_compare), current_(current) {}

// The scan applied these same filters to every entry it kept, from the same marks.
bool cache_comparator::refused_folder(const std::string& path) const {
    return current_ == current_tree::unfiltered && is_ignored_path_remote(path);
}

bool cache_comparator::refused_file(const std::string& path) const {
    return current_ == current_tree::unfiltered && is_ignored_path_local_self(path, false);
}

QList<SharedLocalEvent> cache_comparator::compare_to_events(FolderInfo* cached, FolderInfo* current,
                                                            const std::string& path) {
    local_events_.clear();
    if (!cached || !current) return {};
    walk(cached, current, path.empty() ? root_path_ : path, form::events, true);
    QList<SharedLocalEvent> result;
    result.swap(local_events_);
    return result;
}

raw_event_list cache_comparator::compare(FolderInfo* cached, FolderInfo* current, const std::string& path) {
    raw_events_.clear();
    if (cached && current) walk(cached, current, path.empty() ? root_path_ : path, form::raw, true);
    raw_event_list result;
    result.swap(raw_events_);
    return result;
}

void cache_comparator::add_event(const std::string& path, int type, bool is_file, std::int64_t known_remote_id,
                                 form out) {
    if (out == form::raw) {
        raw_events_.push_back(std::make_unique<rawlocalevent>(path, type, task_id_));
        return;
    }
    auto event = SharedLocalEvent::create();
    event->setPath(path);
    event->setType(type);
    event->setTaskId(task_id_);
    event->isFile = is_file;
    event->knownRemoteId = known_remote_id;
    local_events_.append(event);
}

bool cache_comparator::file_changed(FileInfo& cached, FileInfo& current, const std::string& path, form out) const {
    const bool logs = out == form::events;
    if (current.size != cached.size) {
        if (logs)
            log_ccl("[CCL] Lors de la comparaison du cache local/distant, la taille du fichier local (" +
                    std::to_string(current.size) + ") est different de celle enregistree dans le cache (" +
                    std::to_string(cached.size) + ") : fina=" + quoted(current.name));
        return true;
    }
    const auto current_date = current.modification.to_ptime();
    const auto cached_date = cached.modification.to_ptime();
    if (current_date.is_not_a_date_time() || cached_date.is_not_a_date_time()) {
        if (logs)
            log_ccl("[CCL] Modif date == not a date time OU actual modif date == not a date time fina=" +
                    quoted(current.name));
        return true;
    }
    if (differ(current_date, cached_date)) {
        if (logs) log_ccl("[CCL] fina=" + quoted(current.name) + " Date locale de modification differente du cache.");
        return true;
    }
    const bool content_check = secure_compare_ == 1 || (logs && raw_extension(path) == ".mae");
    if (!content_check) return false;
    if (logs) log_ccl("[DBG] Verification du md5 pour le fichier .mae");
    if (cached.hash.empty()) {
        if (logs) log_ccl("[CCL] Pas md5 fichier dans le cache fina=" + quoted(current.name));
        return true;
    }
    if (current.hash.empty()) {
        if (md5_of_file(path) == cached.hash) return false;
        if (logs) log_ccl("[CCL] hash different cache fina=" + quoted(current.name));
        return true;
    }
    if (current.hash == cached.hash) return false;
    if (logs) log_ccl("[CCL] md5 fichier different entre local distant fina=" + quoted(current.name));
    return true;
}

void cache_comparator::walk(FolderInfo* cached, FolderInfo* current, const std::string& path, form out, bool top) {
    if (refused_folder(path)) return;
    cached_by_name<FileInfo> cached_files(cached->files);

    for (FileInfo* file : current->files) {
        if (!file) continue;
        // Looked up first: a refused entry still keeps its cached row from being a deletion.
        FileInfo* known = cached_files.find_for_disk_entry(file->name);
        const std::string q = child_path(path, file->name);
        if (refused_file(q)) continue;
        if (known) {
            if (!file_changed(*known, *file, q, out)) continue;
            if (out == form::events)
                log_ccl("[CCL] Si jamais les deux fichiers sont differents fina=" + quoted(file->name));
        } else if (out == form::events) {
            const bool lock_of_marker = q.find("~$") != std::string::npos && q.find(".kvd_cache") != std::string::npos;
            if (!lock_of_marker)
                log_ccl("[CCL] Un nouveau fichier a ete ajoute depuis que le cache a ete fait fina=" + quoted(q));
        }
        add_event(q, LocalElementCreated, true, 0, out);
    }

    for (FileInfo* file : cached->files) {
        if (!file || cached_files.on_disk(*file)) continue;
        const std::string q = child_path(path, file->name);
        if (replaced_by_link(q)) continue;
        if (out == form::events) {
            // Nothing at such a path can be reached while long paths are off: its absence from
            // the scan says nothing about the file.
            if (exceeds_classic_path_limit(q)) {
                log_ccl("[CCL] Un fichier n'est plus accessible car son chemin d'acces est trop long fina=" + quoted(q));
                continue;
            }
            log_ccl("[CCL] Un fichier a ete supprime depuis que le cache a ete fait fina=" + quoted(q));
        }
        add_event(q, LocalElementDeleted, true, 0, out);
    }

    cached_by_name<FolderInfo> cached_folders(cached->folders);
    struct subfolder {
        FolderInfo* known;  // null: new since the cache was made
        FolderInfo* folder;
        std::string path;
    };
    std::vector<subfolder> subfolders;
    for (FolderInfo* folder : current->folders) {
        if (!folder) continue;
        subfolders.push_back({cached_folders.find_for_disk_entry(folder->name), folder, child_path(path, folder->name)});
    }
    const auto walk_one = [out](cache_comparator& into, const subfolder& sub) {
        if (sub.known)
            into.walk(sub.known, sub.folder, sub.path, out);
        else
            into.walk_new_folder(sub.folder, sub.path, out);
    };
    if (!top || subfolders.size() < 2) {
        for (const subfolder& sub : subfolders) walk_one(*this, sub);
    } else {
        // The subfolders' walks read only their own nodes and the disk: each goes into a
        // comparator of its own, on a few threads, and their events are joined in folder order.
        std::vector<std::unique_ptr<cache_comparator>> parts;
        for (std::size_t i = 0; i < subfolders.size(); ++i)
            parts.push_back(std::make_unique<cache_comparator>(task_id_, root_path_, secure_compare_, current_));
        std::atomic<std::size_t> next{0};
        std::mutex error_mutex;
        std::exception_ptr error;  // the first one, thrown on as a single walk would
        const auto work = [&] {
            try {
                for (std::size_t i = next++; i < subfolders.size(); i = next++) walk_one(*parts[i], subfolders[i]);
            } catch (...) {
                next = subfolders.size();
                std::lock_guard<std::mutex> lock(error_mutex);
                if (!error) error = std::current_exception();
            }
        };
        std::vector<std::thread> helpers;
        const std::size_t threads = std::min<std::size_t>(subfolders.size(), one_thread_ ? 1 : walk_threads.load());
        for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
        work();
        for (std::thread& helper : helpers) helper.join();
        if (error) std::rethrow_exception(error);
        for (const auto& part : parts) {
            local_events_.append(part->local_events_);
            raw_events_.splice(raw_events_.end(), part->raw_events_);
        }
    }

    for (FolderInfo* folder : cached->folders) {
        if (!folder || cached_folders.on_disk(*folder)) continue;
        const std::string q = child_path(path, folder->name);
        if (replaced_by_link(q)) continue;
        if (out == form::events)
            log_ccl("[CCL] Le sous dossier a ete supprime depuis la derniere mise en cache fona=" + quoted(q));
        add_event(q, LocalElementDeleted, false, folder->id, out);
    }
}

void cache_comparator::walk_new_folder(FolderInfo* folder, const std::string& path, form out) {
    if (refused_folder(path)) return;
    log_ccl("[CCL] Un nouveau dossier a ete ajoute depuis que le cache a ete fait fina=" + quoted(path));
    const std::int64_t marker_id = out == form::events ? marker_id_in_folder(path) : 0;
    add_event(path, LocalElementCreated, false, marker_id, out);

    for (FileInfo* file : folder->files) {
        if (!file) continue;
        const std::string q = child_path(path, file->name);
        if (refused_file(q)) continue;
        log_ccl("[CCL] Un nouveau fichier a ete ajoute depuis que le cache a ete fait fina=" + quoted(q));
        add_event(q, LocalElementCreated, true, marker_id, out);
    }
    for (FolderInfo* sub : folder->folders) {
        if (sub) walk_new_folder(sub, child_path(path, sub->name), out);
    }
}
