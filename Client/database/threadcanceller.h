#pragma once

// The process-wide registry through which one thread asks another to abandon the transfer it
// is running. The asking thread registers the other thread's id with a reason; the registered
// thread throws tessalyexception code 5 with that reason at its next check.
//
// Thread ids are the process's own (current_thread_id), handed out once per thread and never
// reused, unlike the operating system's ids: whoever registers a thread must have that id from
// the thread itself, never a system id.
//
// Transfers (the block upload, a download, the HTTP progress callback of a client whose
// cancellation check is on) call clear_current when they start and when they end; a request
// aimed at a transfer that already passed its last check is then forgotten instead of
// cancelling the thread's next, unrelated transfer.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class threadcanceller {
public:
    static threadcanceller* instance();

    // The calling thread's id, the one other threads register.
    static int current_thread_id();

    // Registers the thread unless it is registered already (the first reason stays).
    void cancel_thread(int thread_id, const std::string& reason);
    // Throws tessalyexception(5, reason) and forgets the registration when the calling thread
    // is registered; returns otherwise.
    void throw_if_cancelled();
    // Forgets the calling thread's registration. A transfer calls it when it starts and when it
    // ends, so a request aimed at a finished transfer never cancels a later one.
    void clear_current();

    bool is_registered(int thread_id);

private:
    threadcanceller() = default;

    struct registration {
        int thread_id;
        std::string reason;
    };

    std::mutex mutex_;
    std::vector<registration> registrations_;
};
