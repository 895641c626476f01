#pragma once

// Change notifications of a whole folder tree (Windows ReadDirectoryChangesW on a folder handle
// opened with FILE_LIST_DIRECTORY, whole subtree, filter file name | folder name | last write |
// creation).
//
// Differences from Windows:
// - Built on inotify, which watches one folder at a time: every folder of the tree gets its own
//   watch, added when the folder appears (created or moved in). Entries created in a new folder
//   before its watch exists are not reported; the caller lists a new folder's contents.
// - A rename inside the tree gives the old-name and new-name pair; a move out of the tree gives
//   a removal, a move into it an addition.
// - Every write and the close after writing give a modification; the caller folds duplicates.
// - A lost kernel queue (overflow) gives a read with status `overflow` and no records (Windows
//   gives a read without entries). A watch that the kernel dropped without the folder going away
//   (or the root itself removed or moved) gives `watch_lost`; after either the notifier must be
//   opened again. A folder that cannot be watched because the system's limit of watches is
//   reached gives one read with status `watch_limit` (its records are valid); the rest of the
//   tree stays watched.
// - The folders above the root are watched too (Windows holds the root open, so neither it nor a
//   folder above it can be moved): a folder on the root's path renamed or moved away, the root's
//   name in its parent removed or replaced, or the root's or a folder above it unmounted gives a
//   read with status `root_moved` and no records. The notifier then watches the folders on the
//   root's path as they are now; whether the root is still at its path is the caller's to check.
//   Ways of taking the root away that give no notification (a file system mounted over the root
//   or a folder above it, a symbolic link on the path replaced) are not reported.
// - Names are relative to the root, with "/" separators, in the bytes the file system holds.
// - A read can wait for a limited time (no Windows counterpart); it is cancelled from another
//   thread by cancel() (CancelIoEx).
// - Attribute changes (mode, owner, times) are left out, except for the files named by
//   watch_attributes_of: theirs come as a modification of the file.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace plat {

enum change_action : int {
    change_added = 1,
    change_removed = 2,
    change_modified = 3,
    change_renamed_old_name = 4,
    change_renamed_new_name = 5,
};

struct change_record {
    int action = change_added;
    std::string name;  // relative to the root
};

enum class change_read_status {
    records,      // zero or more records (zero: the wait ran out)
    overflow,     // changes were lost; no records
    watch_lost,   // a folder of the tree is no longer watched; no records
    watch_limit,  // records as above, and a folder could not be watched (system limit)
    root_moved,   // the root, or a folder above it, moved, removed or unmounted; no records
    cancelled,    // cancel() was called
    failed,       // the notifier is not open or the read failed
};

struct change_read {
    change_read_status status = change_read_status::failed;
    std::vector<change_record> records;
};

class change_notifier {
public:
    change_notifier();
    ~change_notifier();
    change_notifier(const change_notifier&) = delete;
    change_notifier& operator=(const change_notifier&) = delete;

    // Watches the folder and every folder below it (symbolic links not followed). False when
    // the root cannot be watched. A limit reached while the tree is walked is not a failure: the
    // first read reports it.
    bool open(const std::string& root);
    // Waits until changes come, the wait runs out (a negative wait: no limit), or cancel().
    change_read read(std::chrono::milliseconds wait);
    // From any thread: the pending read and every later one return `cancelled`, also after the
    // notifier is opened again (a notifier is cancelled for good).
    void cancel();
    void close();
    bool is_open() const;

    struct state;  // the inotify descriptors and the watched folders (the knobs reach it too)

private:
    std::unique_ptr<state> state_;
    std::atomic<bool> cancelled_{false};
};

// Files that could not be read: a change of their mode may make them readable, so their
// attribute changes are reported (as a modification) by every notifier that watches them; other
// files' attribute changes give nothing. Full paths. A file is forgotten once a notifier reports
// it, or a folder above it, removed, renamed or replaced by a rename onto its name, and when the
// caller stops watching it. At most
// max_attribute_watches files are kept; further ones are not watched.
inline constexpr std::size_t max_attribute_watches = 4096;
void watch_attributes_of(const std::string& path);
void stop_watching_attributes_of(const std::string& path);
// Test knob.
bool attributes_watched(const std::string& path);

// Test knobs: the next read of every open notifier reports that status (overflow or
// watch_lost) instead of its records. The reset of the knobs clears them.
void inject_change_overflow();
void inject_lost_watch();
void clear_injected_change_faults();

}  // namespace plat
