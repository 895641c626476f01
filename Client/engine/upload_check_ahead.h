#pragma once

// Pre-checks of the uploads that go next, made on a small pool of threads while the transfer
// threads send the files before them: a transfer thread that takes one of these uploads finds
// the platform's answer there instead of asking and waiting for it.
//
// An answer is handed over only while it is the one the transfer thread would get by asking
// itself: it said the platform has no file of that name in the destination folder, it is recent,
// and no platform event about that folder or anything in it (nor one that may change folders
// it does not name) was taken in since it was asked for. The upload then checks that the file
// is still the content it was made for, with the same key and trees (block_upload.h). Anything
// else, and an answer still to be asked for, leaves the transfer thread to check as it always
// did; one being asked for is waited for, being the same request.
//
// The event manager's thread says which uploads go next (`look_at`); transfer threads `take`.

#include "api/block_upload.h"
#include "engine/local_event_entity.h"

#include <QList>
#include <QSharedPointer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class upload_check_ahead {
public:
    // Queued uploads checked ahead per transfer thread: enough that the next one's answer is
    // there when a thread frees, few enough that an answer is seldom old when it is taken.
    static constexpr int checks_per_thread = 2;
    // Threads that ask: a check costs far less than the upload it precedes.
    static constexpr int pool_threads = 2;
    // Past this age the platform may hold what no event has told of yet.
    static constexpr std::chrono::seconds answer_lifetime{2};
    // Larger files are read for their digests by their own transfer: the check's round trip is
    // a small share of their upload, and a read ahead would compete with the running one.
    static constexpr std::uint64_t largest_file = std::uint64_t{16} << 20;

    upload_check_ahead() = default;
    ~upload_check_ahead();
    upload_check_ahead(const upload_check_ahead&) = delete;
    upload_check_ahead& operator=(const upload_check_ahead&) = delete;

    // The uploads that go next, in order, at most checks_per_thread per transfer thread: those
    // not checked yet are. Answers nobody took within their lifetime are forgotten.
    void look_at(const QList<QSharedPointer<LocalEventEntity>>& next);
    // The answer made for that upload when it still holds; nothing otherwise. Either way the
    // upload's entry goes: a second take finds nothing.
    std::optional<early_precheck> take(const LocalEventEntity& event);
    // Ends the pool: checks not begun are dropped, running ones are cancelled and waited for.
    void stop();

    // Test knobs: how many answers were handed over, and how many checks were made ahead, since
    // the start.
    int handed_over() const;
    int asked() const;

private:
    enum class stage { waiting, asking, answered };
    struct entry {
        const LocalEventEntity* event = nullptr;  // compared, never read from the pool
        std::string path;
        std::int64_t parent_id = 0;
        int task_id = 0;
        stage at = stage::waiting;
        std::chrono::steady_clock::time_point listed;
        std::chrono::steady_clock::time_point asked;
        std::uint32_t folder_mark = 0;
        std::optional<early_precheck> answer;
    };

    void work();
    void ask(entry& job);
    std::vector<std::unique_ptr<entry>>::iterator find(const LocalEventEntity* event);

    mutable std::mutex mutex_;
    std::condition_variable wake_;      // a check to make, or the end
    std::condition_variable answered_;  // a check was answered
    std::vector<std::unique_ptr<entry>> entries_;
    std::deque<entry*> to_ask_;
    std::vector<std::thread> pool_;
    std::vector<int> asking_threads_;  // canceller ids of the pool threads asking now
    bool stopping_ = false;
    int handed_over_ = 0;
    int asked_ = 0;
};
