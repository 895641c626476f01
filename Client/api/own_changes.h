#pragma once

// Seam: the sync engine's list of the client's own local changes (its event manager). A
// transfer announces a change it is about to make to a local path, so that the file-system
// watcher's report of it is not taken for the user's; it withdraws the announcement when the
// change does not happen. Filled by the engine; while it is missing no watcher runs, so there is
// nobody to tell and the announcements are skipped.

#include "api/written_content.h"

#include <optional>
#include <string>

// The kinds of change a transfer announces (the engine's local event types).
enum own_change_kind : int { own_change_created = 0, own_change_deleted = 2 };

class own_changes {
public:
    virtual ~own_changes() = default;
    // Listed unless the same path and kind are listed already (that listing then takes the
    // content written last).
    virtual void add_ignored_local_change(int task_id, int kind, const std::string& path,
                                          const std::optional<written_content>& written) = 0;
    virtual void remove_ignored_local_change(int task_id, int kind, const std::string& path) = 0;
};

// One announcement for the length of a scope: withdrawn when the scope ends, on every way out
// (exceptions included), unless keep() says the change happened.
class scoped_own_change {
public:
    scoped_own_change(int task_id, int kind, std::string path, std::optional<written_content> written = {});
    ~scoped_own_change();
    scoped_own_change(const scoped_own_change&) = delete;
    scoped_own_change& operator=(const scoped_own_change&) = delete;

    void keep() { kept_ = true; }
    // Withdrawn now (the change will not happen).
    void withdraw();

private:
    int task_id_;
    int kind_;
    std::string path_;
    bool kept_ = false;
};
