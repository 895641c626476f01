#pragma once

// Finds what changed in a task's local folder while nobody watched it: walks the tree the
// client last recorded (the local cache) beside a fresh scan of the disk and reports every
// difference as a local change. Two output forms: local event records for the start-up and
// the watcher's catch-up, raw events for a folder that the deletion handler found still there.
//
// Paths are UTF-8 with "/" separators; names are matched byte for byte. A deletion is reported
// whatever the length of its path: nothing has to be opened for it. The top folder's subfolders
// are walked on several threads; the events come in the order a single walk gives them.

#include "engine/engine_items.h"
#include "engine/local_event_entity.h"

#include <QList>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

class FileInfo;
class FolderInfo;

using raw_event_list = std::list<std::unique_ptr<raweventbase>>;

class cache_comparator {
public:
    // What the current tree holds. A scan (scan_local_folder) has already left out every name
    // and hidden entry that the path filters refuse, reading each entry's marks once: the walk
    // then skips those filters instead of reading every entry's marks a second time. Any other
    // tree is filtered here.
    enum class current_tree { scanned, unfiltered };

    cache_comparator(int task_id, const std::string& root_path, int secure_compare,
                     current_tree current = current_tree::unfiltered);

    // Test knob: how many threads walk the top folder's subfolders; 0: eight.
    static void set_walk_threads(std::size_t count);
    // A comparison nobody waits for walks on the calling thread alone: the least processor time.
    void walk_on_one_thread() { one_thread_ = true; }

    // The event form. Empty when either tree is missing; an empty path stands for the root.
    // Created and changed files are also registered as start-up creations.
    QList<SharedLocalEvent> compare_to_events(FolderInfo* cached, FolderInfo* current, const std::string& path);
    // The raw form (both trees must be given): created and changed elements as kind 0,
    // deletions as kind 2, in the order of the event form.
    raw_event_list compare(FolderInfo* cached, FolderInfo* current, const std::string& path);

private:
    enum class form { events, raw };

    // The top folder's call walks its subfolders on several threads.
    void walk(FolderInfo* cached, FolderInfo* current, const std::string& path, form out, bool top = false);
    void walk_new_folder(FolderInfo* folder, const std::string& path, form out);
    bool file_changed(FileInfo& cached, FileInfo& current, const std::string& path, form out) const;
    bool refused_folder(const std::string& path) const;
    bool refused_file(const std::string& path) const;
    void add_event(const std::string& path, int type, bool is_file, std::int64_t known_remote_id, form out);

    int task_id_;
    std::string root_path_;
    int secure_compare_;
    current_tree current_;
    bool one_thread_ = false;
    QList<SharedLocalEvent> local_events_;
    raw_event_list raw_events_;
};
