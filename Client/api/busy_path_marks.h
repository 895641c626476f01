#pragma once

// The process-wide marks of local paths that a transfer or a lock operation is working on,
// kept by the file transfers. Until the transfers library provides them to this client, they
// are reached through this seam; nothing installed means no path can be marked.

#include <string>

class busy_path_marks {
public:
    virtual ~busy_path_marks() = default;
    // True when the path was free (neither it, a folder above it, nor anything below it is
    // marked) and is now marked.
    virtual bool add_path(const std::string& path, int flag) = 0;
    // True when exactly that path was marked and is now released.
    virtual bool remove_path(const std::string& path) = 0;
};

// A mark taken for one call and released when it ends, only when this call set it.
class scoped_busy_mark {
public:
    explicit scoped_busy_mark(const std::string& path);
    ~scoped_busy_mark();
    scoped_busy_mark(const scoped_busy_mark&) = delete;
    scoped_busy_mark& operator=(const scoped_busy_mark&) = delete;

    bool taken() const { return taken_; }

private:
    std::string path_;
    bool taken_ = false;
};
