#pragma once

// The extension's emblems without a wait on Nautilus's main loop: answers come from a cache;
// a path not in it is asked of the client on a worker thread, and a second thread keeps a
// "watch" connection to the client's command server, whose lines name the items whose state
// changed. Both report through events that the main loop reads when the event descriptor
// becomes readable: "done<TAB>path" (the path's emblem is in the cache now, or the running
// client gave no answer in time) and "changed<TAB>path" ("*" for every item: the items shown are
// to be asked again). A question the running client did not answer (a client still starting)
// is told changed again a moment later, so that Nautilus asks it again.
//
// While the extension's installed copy is gone (the user turned the file manager's icons off,
// which removes it; the loaded copy stays in Nautilus until it ends), every item shows no emblem
// and nothing is asked; once a copy is back, every item is asked again.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

namespace nautilus_ext {

class emblem_service {
public:
    // Asks the client for a path's emblem ("" for none, nothing when the running client gave
    // no answer), blocking; tells whether the client runs for this user; and whether the
    // extension's installed copy is there.
    using query = std::function<std::optional<std::string>(const std::string& path)>;
    using running_check = std::function<bool()>;
    using installed_check = std::function<bool()>;
    // Opens the watch connection, calls `connected` once it is open, and reads its lines until
    // it ends; `line` gets each one. Returns when the connection is gone (or never opened) or
    // `keep_going` answers false.
    using watch = std::function<void(const std::function<void()>& connected,
                                     const std::function<void(const std::string& line)>& line,
                                     const std::function<bool()>& keep_going)>;

    emblem_service(query ask, running_check running, watch watch_lines, installed_check installed = [] { return true; });
    // Ends the threads first: they use what the caller gave.
    ~emblem_service();
    emblem_service(const emblem_service&) = delete;
    emblem_service& operator=(const emblem_service&) = delete;

    // Starts the two threads once; they run until stop().
    void start();
    // Ends both threads and waits for them: a question on its way or a silent watch connection
    // holds it at most for the client's own time limits.
    void stop();
    // Readable while events wait (an eventfd).
    int event_descriptor() const { return event_fd_; }
    // The cached emblem, nothing when the path is to be asked.
    std::optional<std::string> cached(const std::string& path);
    // Queues the path for the worker (once while queued).
    void request(const std::string& path);
    // The events waiting, each ended by "\n", and the descriptor reset.
    std::string take_events();

    // Cached paths kept at most; beyond, the cache starts afresh.
    static constexpr std::size_t max_cached = 100000;
    // How soon a lost watch connection is tried again, and how often the watcher looks whether
    // the client still runs and the installed copy is there.
    static constexpr int retry_ms = 200;
    // How soon a question the running client left unanswered is asked again, and how often at
    // most before a change or a new connection asks it again.
    static constexpr int unanswered_retry_ms = 1000;
    static constexpr int unanswered_attempts = 10;

private:
    void work();
    void keep_watching();
    void on_line(const std::string& line);
    void forget_all();
    void push_event(const std::string& event);
    // The watcher's looks between two reads: the installed copy, the questions to ask again.
    void look_around();

    query ask_;
    running_check running_;
    watch watch_lines_;
    installed_check installed_;
    int event_fd_ = -1;
    std::once_flag started_;
    std::thread worker_;
    std::thread watcher_;

    std::mutex mutex_;
    // Rung for a queued path and for the end; the watcher's pause, for the end.
    std::condition_variable queued_;
    std::condition_variable stop_rung_;
    bool stopping_ = false;
    std::deque<std::string> queue_;
    std::set<std::string> queued_paths_;
    // Queued paths named by a change since they were taken to be asked, and how often every
    // item was forgotten: an answer asked before either is not kept.
    std::set<std::string> changed_while_asked_;
    std::uint64_t forgotten_ = 0;
    std::unordered_map<std::string, std::string> cache_;
    std::string events_;
    // The paths the running client left unanswered, with their attempts, and when they are
    // told changed next.
    std::unordered_map<std::string, int> unanswered_;
    std::chrono::steady_clock::time_point unanswered_due_{};
    // The installed copy is gone: no emblem, no question (watcher's view, read under the mutex).
    bool removed_ = false;
};

}  // namespace nautilus_ext
