#pragma once

// Pieces of the sign-in tests: a message-dialog service that answers from a script, the
// "browser" that takes the authorize URL from the launcher's recording double and asks the
// emulator for it, and a way to run blocking calls off the application's thread while it keeps
// processing events.

#include "api/message_dialogs.h"
#include "platform/launcher.h"
#include "support/emulator_fixture.h"

#include <QCoreApplication>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace api_test {

class scripted_dialogs : public message_dialogs,
                         public std::enable_shared_from_this<scripted_dialogs> {
public:
    static constexpr int stay_open = -1;

    struct shown {
        int icon = 0;
        int buttons = 0;
        QString text;
        bool waited = false;  // exec
        bool hidden = false;
        bool closed = false;
    };

    // Answers of the next non-waiting dialogs, in order (stay_open: no answer); when the
    // script is empty a dialog stays open.
    void script(std::vector<int> answers);
    // Answers the latest dialog that is still open.
    void answer_latest(int code);
    std::vector<shown> dialogs() const;

    std::shared_ptr<dialog> show(int icon, int buttons, const QString& text,
                                 std::function<void(int)> answered) override;
    int exec(int icon, int buttons, const QString& text) override;

private:
    class handle;
    mutable std::mutex mutex_;
    std::deque<int> script_;
    std::vector<shown> shown_;
    std::vector<std::function<void(int)>> answers_;
};

// Keeps the application's thread processing events until the future is ready.
template <class T>
T pump_until(std::future<T>& future) {
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return future.get();
}

// Processes events until `done` holds, or at most `max_ms` (so that a failing test ends).
template <class Predicate>
bool pump_while_not(Predicate done, int max_ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The URLs the launcher was asked to open.
std::vector<std::string> opened_urls(const plat::recording_launcher& launcher);

// The Location a GET of the URL answers, as a browser asks it (the emulator's certificate
// trusted); empty when there is none. On the application's thread its events go on meanwhile.
std::string location_of(const kestro_test::Emulator& emulator, const std::string& url);

// Asks for the page a browser is sent to (the sign-in's one-time address, or the authorize URL
// behind it) as a browser would and gives back the redirect ("kv-drive://oauth?code=...&state=
// ..."); empty when there is none.
std::string follow_authorize(const kestro_test::Emulator& emulator, const std::string& url);

// A loopback port that was free a moment ago.
int free_port();

}  // namespace api_test
