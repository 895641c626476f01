#pragma once

// The extension's emblems without a wait on Nautilus's main loop: answers come from a cache;
// a path not in it is asked of the client on a worker thread, and a second thread keeps a
// "watch" connection to the client's command server, whose lines name the items whose state
// changed. Both report through events that the main loop reads when the event descriptor
// becomes readable: "done<TAB>path" (the path's emblem is in the cache now) and
// "changed<TAB>path" ("*" for every item: the items shown are to be asked again).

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
    // Asks the client for a path's emblem ("" for none), blocking; and tells whether the client
    // runs for this user.
    using query = std::function<std::string(const std::string& path)>;
    using running_check = std::function<bool()>;
    // Opens the watch connection, calls `connected` once it is open, and reads its lines until
    // it ends; `line` gets each one. Returns when the connection is gone (or never opened) or
    // `keep_going` answers false.
    using watch = std::function<void(const std::function<void()>& connected,
                                     const std::function<void(const std::string& line)>& line,
                                     const std::function<bool()>& keep_going)>;

    emblem_service(query ask, running_check running, watch watch_lines);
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
    // the client still runs.
    static constexpr int retry_ms = 200;

private:
    void work();
    void keep_watching();
    void on_line(const std::string& line);
    void forget_all();
    void push_event(const std::string& event);

    query ask_;
    running_check running_;
    watch watch_lines_;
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
};

}  // namespace nautilus_ext
