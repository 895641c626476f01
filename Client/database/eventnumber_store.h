#pragma once

// Event numbers waiting to be written to config.db, and the writer that stores them at most once
// a second on a thread of its own, and sleeps while none wait. The writer also stores the done
// marks of the database manager that no other use of config.db has written meanwhile.

#include "database/eventnumber_batch.h"

#include <boost/thread/condition_variable.hpp>

#include <atomic>
#include <memory>
#include <mutex>

class eventnumberstore {
public:
    static eventnumberstore* instance();
    static void destroy_instance();

    // Hands the pending batch to the caller and starts an empty one.
    std::unique_ptr<eventnumberbatch> take_pending();
    // Adds one entry to the pending batch.
    void add(int task_id, std::int64_t event_id, bool done);
    // Returns once the pending batch holds an entry or done marks wait (a Boost.Thread
    // interruption point).
    void wait_for_entries();
    // Done marks wait to be written: the writer, when there is one, wakes for them.
    static void wake_writer();
    // Whether done marks were announced since the last call.
    bool take_done_marks_wake();

private:
    eventnumberstore();

    std::mutex mutex_;
    boost::condition_variable_any added_;
    std::unique_ptr<eventnumberbatch> pending_;
    bool done_marks_waiting_ = false;
};

class eventnumbershandler {
public:
    // The thread body: never returns (its waits are Boost.Thread interruption points).
    void run();
    // One pass of the loop: the held batch first; a new batch only once the held one is written.
    // False when a write failed (the batch is then held for the next pass).
    bool run_once();
    // Test knob.
    bool holds_batch() const { return held_ != nullptr; }

private:
    std::unique_ptr<eventnumberbatch> held_;
};
