#pragma once

// Marks a transfer holds for the length of a scope and drops on every way out.

#include <string>

// A busy-path mark (busy_paths_registry): released at the end only when this scope took it.
class scoped_busy_mark {
public:
    scoped_busy_mark(std::string path, int flag);
    ~scoped_busy_mark() { release(); }
    scoped_busy_mark(const scoped_busy_mark&) = delete;
    scoped_busy_mark& operator=(const scoped_busy_mark&) = delete;

    bool taken() const { return taken_; }
    void release();

private:
    std::string path_;
    bool taken_;
};

// One transfer of the calling thread: a cancellation asked for an earlier transfer of the
// thread is forgotten when it starts, and one that came too late is forgotten when it ends, so
// that neither stops another transfer (threadcanceller::clear_current).
class transfer_cancel_scope {
public:
    transfer_cancel_scope();
    ~transfer_cancel_scope();
    transfer_cancel_scope(const transfer_cancel_scope&) = delete;
    transfer_cancel_scope& operator=(const transfer_cancel_scope&) = delete;
};
