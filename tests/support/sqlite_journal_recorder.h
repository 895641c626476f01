#pragma once

// Records the rollback journals SQLite opens, by standing in front of its default file layer.
// A journal on disk is opened for each write transaction, so the count tells how many commits a
// piece of work cost. Connections opened before the recorder keep the file layer they had.

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace kestro_test {

class journal_recorder {
public:
    journal_recorder() {
        base_ = sqlite3_vfs_find(nullptr);
        shim_ = *base_;
        shim_.zName = "kestro-journal-recorder";
        shim_.pNext = nullptr;
        shim_.xOpen = &journal_recorder::open;
        active() = this;
        sqlite3_vfs_register(&shim_, 1);
    }
    ~journal_recorder() {
        sqlite3_vfs_unregister(&shim_);
        active() = nullptr;
    }
    journal_recorder(const journal_recorder&) = delete;
    journal_recorder& operator=(const journal_recorder&) = delete;

    // How many times the journal of that database was opened on disk, then forgets them.
    int take(const std::string& database) {
        std::lock_guard<std::mutex> lock(mutex_);
        const int count =
            static_cast<int>(std::count(journals_.begin(), journals_.end(), database + "-journal"));
        journals_.clear();
        return count;
    }

private:
    static journal_recorder*& active() {
        static journal_recorder* current = nullptr;
        return current;
    }
    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out) {
        journal_recorder* me = active();
        if (name && (flags & SQLITE_OPEN_MAIN_JOURNAL)) {
            std::lock_guard<std::mutex> lock(me->mutex_);
            me->journals_.push_back(name);
        }
        return me->base_->xOpen(me->base_, name, file, flags, out);
    }

    sqlite3_vfs* base_ = nullptr;
    sqlite3_vfs shim_{};
    std::mutex mutex_;
    std::vector<std::string> journals_;
};

}  // namespace kestro_test
