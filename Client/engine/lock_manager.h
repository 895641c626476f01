#pragma once

// The platform's file locks as this client knows them: a lock of the signed-in user is only
// recorded (for the context menu and the overlays); a file locked by another user is also held
// open by the client until the lock is lifted, so that local programs do not change it.
//
// Linux has no mandatory sharing: the held descriptor keeps the file open but does not stop
// other programs from opening it (see platform/file.h).
//
// Paths are compared byte for byte in generic form; a path lies at or below a folder by
// genericfilesystem::is_sub_path, equality counting as inside. One mutex guards the entries;
// only the file opens and closes of the holds run under it.

#include "core/win32file.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FolderInfo;
class apifunctions;

enum LockState : int { NotLocked = 1, LockedByMe = 2, LockedByOther = 3 };

// lock kinds of add_lock
enum lock_kind : int { other_user_lock = 0, own_lock = 1 };

template <class T>
class lazy_instance;

class lock_manager {
public:
    static lock_manager* instance();
    // Releases every hold and forgets the instance (end of the engine).
    static void destroy_instance();

    // False when the path has an entry already. Another user's lock holds the file; when that
    // fails the entry is kept only without must_hold.
    bool add_lock(const std::string& path, int kind, const std::string& owner, bool must_hold);
    LockState lock_state(const std::string& path);
    // As lock_state; the owner's name is copied out for another user's lock.
    LockState lock_state_with_owner(const std::string& path, std::string& owner);
    // False when there is no entry, or its held file cannot be closed (the entry then stays).
    bool remove_lock(const std::string& path);
    // Another user's lock only: release closes the held file, otherwise it is held again.
    bool release_or_reacquire(const std::string& path, bool release);
    void release_or_hold_under(const std::string& folder, bool release);
    // Entries at or below the old path follow it to the new one; held files are held again at
    // their new place.
    void rename_locks(const std::string& old_path, const std::string& new_path);
    void remove_locks_under(const std::string& folder);
    // Closes every held file and forgets every entry (quit).
    void release_all();
    // true: held files are shared with nobody; false: reading stays allowed. Applies to the
    // holds made afterwards.
    void set_exclusive_share(bool exclusive);

    // Lock generation when a task is added: the locks recorded in the remote tree for files
    // that exist locally (same name after Unicode normalisation), recursively; the lock
    // records are dropped from the remote nodes. Only a two-way task (direction 2) takes locks.
    void generate_locks(int task_id, FolderInfo* local_folder, FolderInfo* remote_folder, int direction,
                        const std::string& root_path, const std::string& account_id, bool notify);

    // Lock generation at start-up from the platform's lock listing, which also holds the locks
    // set while the client was off. A folder with only S and D is walked through; below a fully
    // synchronised folder of a two-way task, the listed locks of files the remote tree knows are
    // taken, and a locked file still to be downloaded gets a lock event instead.
    void generate_lock2(apifunctions& api, int task_id, FolderInfo* folder, int direction,
                        const std::string& root_path, const std::string& account_id, bool notify);

    // Whether the path is held open for another user's lock (for the tests and the transfers).
    bool is_held(const std::string& path);

private:
    friend class lazy_instance<lock_manager>;
    lock_manager() = default;

    struct lock_entry {
        std::string path;
        int kind = own_lock;
        std::string owner;
        std::unique_ptr<win32file> handle;
    };

    lock_entry* find_locked(const std::string& generic);
    bool hold(lock_entry& entry);
    bool close_hold(lock_entry& entry);
    // An entry added under the lock, with its state shown when notify asks.
    bool add_generated(int task_id, const std::string& path, int kind, const std::string& owner, bool notify);

    std::mutex mutex_;
    std::vector<std::unique_ptr<lock_entry>> entries_;
    bool exclusive_share_ = true;
};
