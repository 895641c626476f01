/*
 * Carries a signal number from the handler through a pipe to a detached thread, which runs the
 * current callback in ordinary thread context.
 */
#include "platform/termination_signals.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace plat {
namespace {

int pipe_fds[2] = {-1, -1};
std::mutex callback_mutex;
std::function<void(int)> current_callback;

void handler(int signal_number) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = ::write(pipe_fds[1], &byte, 1);
    errno = saved;
}

void watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(pipe_fds[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        std::function<void(int)> callback;
        {
            std::lock_guard<std::mutex> lock(callback_mutex);
            // Copied so that the callback runs without the mutex and may itself call
            // on_termination_signal.
            callback = current_callback;
        }
        if (callback) callback(byte);
    }
}

}  // namespace

void on_termination_signal(std::function<void(int)> callback) {
    {
        std::lock_guard<std::mutex> lock(callback_mutex);
        current_callback = std::move(callback);
    }
    static std::once_flag installed;
    std::call_once(installed, [] {
        // The pipe must exist before the thread and the handlers use it; if it cannot be made, the
        // signals keep their previous actions.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        std::thread(watch).detach();
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // Restartable system calls interrupted by the signal resume instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
    });
}

}  // namespace plat
