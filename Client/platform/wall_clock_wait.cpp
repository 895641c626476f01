/*
 * Blocks the calling thread in poll on three descriptors: an eventfd that other threads write to,
 * a timerfd armed for the due time, and an inotify watch on /etc. wait_for arms the timer afresh
 * on each call and turns the descriptor that fired into an outcome. The eventfd exists from
 * construction, the other two from the first wait. The state of each live object also sits in a
 * set guarded by open_mutex, through which wall_clock_was_set flags and wakes them all.
 */
#include "platform/wall_clock_wait.h"

#include <QDateTime>
#include <QTimeZone>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace plat {

namespace {

// Without a timerfd a moved clock is still seen this often.
constexpr std::chrono::milliseconds fallback_look{1000};
// Far enough never to come, near enough for every time_t: an armed timer is what the kernel
// cancels when the clock is set.
constexpr std::int64_t no_limit_seconds = 10LL * 365 * 24 * 3600;

// Until the local offset next changes (summer time); empty when the zone has no later change.
std::optional<std::chrono::milliseconds> until_next_offset_change() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QTimeZone::OffsetData next = QTimeZone::systemTimeZone().nextTransition(now);
    if (!next.atUtc.isValid()) return std::nullopt;
    // Clamped so that a transition already reached gives 0 and not a negative wait.
    return std::chrono::milliseconds(std::max<qint64>(0, now.msecsTo(next.atUtc)));
}

}  // namespace

struct wall_clock_wait::state {
    int timer_fd = -1;
    int wake_fd = -1;
    int zone_fd = -1;
    bool opened = false;  // the timer and the zone watch, made by the first wait
    std::atomic<bool> clock_set{false};

    void open() {
        opened = true;
        timer_fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        // The directory is watched, not the zone file: a watch on the file would stay with the old
        // inode once another file takes its name.
        zone_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (zone_fd >= 0 && ::inotify_add_watch(zone_fd, "/etc",
                                                IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                                    IN_CLOSE_WRITE | IN_ONLYDIR) < 0) {
            ::close(zone_fd);
            // poll skips a negative descriptor, so without the watch the other two still work.
            zone_fd = -1;
        }
    }

    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
    }

    bool arm(std::chrono::milliseconds left) const {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The milliseconds are added to the clock's nanoseconds first, so the sum may carry one
        // second. At 100.7 s with 1500 ms left, total_ns is 1200000000 and the timer is due at 102
        // s and 200000000 ns.
        const std::int64_t total_ns =
            static_cast<std::int64_t>(now.tv_nsec) + (left.count() % 1000) * 1000000;
        itimerspec due{};
        due.it_value.tv_sec = now.tv_sec + static_cast<time_t>(left.count() / 1000 + total_ns / 1000000000);
        due.it_value.tv_nsec = static_cast<long>(total_ns % 1000000000);
        return ::timerfd_settime(timer_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &due, nullptr) == 0;
    }

    // True when an event names the zone file; the others are only read away.
    bool zone_file_changed() const {
        alignas(inotify_event) char buffer[4096];
        bool changed = false;
        for (;;) {
            // Reads until the non-blocking descriptor is empty; events left behind would make the
            // next poll return at once.
            const ssize_t got = ::read(zone_fd, buffer, sizeof buffer);
            if (got <= 0) return changed;
            for (ssize_t at = 0; at < got;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                if (event.len > 0) {
                    // The name is padded with NULs up to event.len, so the string ends at the
                    // first NUL while the step to the next record uses the full len.
                    const std::string name(buffer + at + sizeof event);
                    changed |= name == "localtime" || name == "timezone";
                }
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }
};

namespace {

std::mutex open_mutex;
// Call with open_mutex held.
std::set<wall_clock_wait::state*>& open_waits() {
    static std::set<wall_clock_wait::state*> waits;
    return waits;
}

}  // namespace

wall_clock_wait::wall_clock_wait() : state_(std::make_unique<state>()) {
    state_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::lock_guard<std::mutex> lock(open_mutex);
    open_waits().insert(state_.get());
}

wall_clock_wait::~wall_clock_wait() {
    {
        // Leaves the set before the descriptors are closed, so wall_clock_was_set cannot signal a
        // closed one.
        std::lock_guard<std::mutex> lock(open_mutex);
        open_waits().erase(state_.get());
    }
    for (const int fd : {state_->timer_fd, state_->wake_fd, state_->zone_fd})
        if (fd >= 0) ::close(fd);
}

void wall_clock_wait::wake() { state_->signal(); }

wall_clock_wait::outcome wall_clock_wait::wait_for(std::optional<std::chrono::milliseconds> left) {
    state& s = *state_;
    if (!s.opened) s.open();
    // A summer-time change moves the local clock without setting the system's.
    if (const auto offset_change = until_next_offset_change())
        left = left ? std::min(*left, *offset_change) : offset_change;
    const bool timed = s.timer_fd >= 0 && s.arm(left.value_or(std::chrono::seconds(no_limit_seconds)));
    int poll_ms = -1;
    // Without the timer each wait is cut to at most one second: 300 ms left polls 300 ms, 5 s left
    // polls 1000 ms and returns `reached` early.
    if (!timed) poll_ms = static_cast<int>(std::min(left.value_or(fallback_look), fallback_look).count());
    for (;;) {
        pollfd fds[3] = {
            {s.wake_fd, POLLIN, 0}, {timed ? s.timer_fd : -1, POLLIN, 0}, {s.zone_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 3, poll_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return outcome::reached;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            // The read sets the counter back to zero, so several wakes before it end one wait
            // only.
            [[maybe_unused]] const auto got = ::read(s.wake_fd, &count, sizeof count);
            return s.clock_set.exchange(false) ? outcome::clock_changed : outcome::woken;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t expirations = 0;
            const ssize_t got = ::read(s.timer_fd, &expirations, sizeof expirations);
            if (got < 0 && errno == ECANCELED) return outcome::clock_changed;
            // The readiness was gone by the time of the read; the timer is still armed, so poll
            // again.
            if (got < 0 && errno == EAGAIN) continue;
            return outcome::reached;
        }
        if ((fds[2].revents & POLLIN) && s.zone_file_changed()) return outcome::clock_changed;
    }
}

void wall_clock_was_set() {
    std::lock_guard<std::mutex> lock(open_mutex);
    for (wall_clock_wait::state* wait : open_waits()) {
        // The flag is stored before the write, so the waiter that this write wakes finds it and
        // reports clock_changed.
        wait->clock_set.store(true);
        wait->signal();
    }
}

}  // namespace plat
