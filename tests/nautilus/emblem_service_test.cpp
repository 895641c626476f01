// The extension's emblem cache, with the client's answers and the watch connection's lines played
// by the test: an answer that a change overtook while it was on its way is asked again, never
// kept, whether the change named the item or every item.

#include "NautilusExtension/emblem_service.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace {

using namespace std::chrono_literals;

// The client as the service reaches it: answers that the test holds back and changes, and the
// lines of the watch connection.
class scripted_client {
public:
    // The answer is the state at the time of the question; it may arrive later.
    std::string ask(const std::string&) {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::string reply = answer_;
        ++asks_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_; });
        return reply;
    }
    void watch(const std::function<void()>& connected, const std::function<void(const std::string&)>& line,
               const std::function<bool()>& keep_going) {
        connected();
        while (keep_going()) {
            std::string next;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (!changed_.wait_for(lock, 50ms, [this] { return !lines_.empty(); })) continue;
                next = lines_.front();
                lines_.pop_front();
            }
            line(next);
        }
    }

    void hold(bool held) {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = held;
        changed_.notify_all();
    }
    void answer(const std::string& emblem) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = emblem;
    }
    void send_line(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    bool wait_for_asks(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return asks_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    int asks_ = 0;
    std::string answer_;
    std::deque<std::string> lines_;
};

// Reads the service's events, as Nautilus's main loop does when the descriptor is readable,
// until one holds the text (false after 5 s).
bool wait_for_event(nautilus_ext::emblem_service& service, const std::string& event) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    std::string seen;
    while (seen.find(event + "\n") == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        pollfd readable{service.event_descriptor(), POLLIN, 0};
        if (::poll(&readable, 1, 50) > 0) seen += service.take_events();
    }
    return true;
}

TEST(EmblemService, AnAnswerOvertakenByAChangeIsAskedAgain) {
    const struct {
        const char* what;
        const char* line;
    } cases[] = {
        {"the item changed", "/sync/report.odt"},
        {"every item changed", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Neither is freed: the service's threads go on to the end of the process.
        auto* client = new scripted_client();
        auto* service = new nautilus_ext::emblem_service(
            [client](const std::string& path) { return client->ask(path); }, [] { return true; },
            [client](const std::function<void()>& connected, const std::function<void(const std::string&)>& line,
                     const std::function<bool()>& keep_going) { client->watch(connected, line, keep_going); });
        service->start();
        ASSERT_TRUE(wait_for_event(*service, "changed\t*")) << "the watch connection opened";

        client->answer("emblem-kestrova-syncing");
        client->hold(true);
        service->request("/sync/report.odt");
        ASSERT_TRUE(client->wait_for_asks(1));
        // The upload ends while the client's answer is on its way.
        client->send_line(c.line);
        ASSERT_TRUE(wait_for_event(*service, std::string("changed\t") + c.line));
        client->answer("emblem-kestrova-synced");
        client->hold(false);

        ASSERT_TRUE(wait_for_event(*service, "done\t/sync/report.odt"));
        EXPECT_EQ(service->cached("/sync/report.odt").value_or("(not known)"), "emblem-kestrova-synced");
    }
}

}  // namespace
