#pragma once

// Reads the platform's description of the files that queued creation events name while the
// events before them are handled, a few at a time, so that the handler of each finds its answer
// waiting instead of paying a round trip per file. The handlers still run one after the other in
// queue order; only the reads move earlier.
//
// An answer is handed out only when it can stand for the read the handler would make now: the
// same request (by the same GUID, or by id), a success with a file, and no event of the file
// taken in since just before the read was sent (file_event_marks). Anything else is left, and the
// handler reads itself, as it would have without the read ahead.
//
// Reads that nobody takes are dropped with forget() or cancel_all(); one already sent runs to
// its end on its pool thread and its answer is thrown away. The destructor waits for those.

#include "api/file_reads.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the file's description is read by: the GUID of its platform-side row, else that of its
// local row; empty when neither has one (then by id, latest version).
std::string file_description_reference(std::int64_t file_id, int task_id);

class file_read_ahead {
public:
    // Reads sent at once: enough to hide a round trip behind the handling of the events before,
    // few enough not to crowd the transfers' requests at the platform.
    static constexpr std::size_t reads_in_flight = 4;
    // Reads started and not yet taken (answers kept in memory included).
    static constexpr std::size_t reads_held = 8;

    file_read_ahead() = default;
    ~file_read_ahead();
    file_read_ahead(const file_read_ahead&) = delete;
    file_read_ahead& operator=(const file_read_ahead&) = delete;

    // False when reads_held are already held; true when the read is held (started now or before).
    bool start(std::int64_t file_id, const std::string& reference);
    bool holds(std::int64_t file_id);
    bool full();

    // The answer of the read held for the file when it stands for `reference` read now (waits
    // for a read on its way); `mark` receives the file's mark from just before the read. The read
    // is no longer held afterwards, whatever the answer.
    bool take(std::int64_t file_id, const std::string& reference, file_node_result& answer, std::uint32_t& mark);
    void forget(std::int64_t file_id);
    void cancel_all();

    // The read ahead of the event batch running on the calling thread, if any.
    static file_read_ahead* of_this_thread();
    class batch_scope {
    public:
        explicit batch_scope(file_read_ahead& reads);
        ~batch_scope();
        batch_scope(const batch_scope&) = delete;
        batch_scope& operator=(const batch_scope&) = delete;
    };

private:
    struct read {
        std::int64_t file_id = 0;
        std::string reference;
        enum { queued, sent, answered } state = queued;
        bool abandoned = false;
        std::uint32_t mark = 0;
        file_node_result answer;
    };

    void serve();
    void drop_locked(std::map<std::int64_t, std::shared_ptr<read>>::iterator found);

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable answered_;
    std::deque<std::shared_ptr<read>> queue_;
    std::map<std::int64_t, std::shared_ptr<read>> held_;
    std::vector<std::thread> pool_;
    bool stopping_ = false;
};
