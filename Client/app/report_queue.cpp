/*
 * Decides whether an automatic error report may join the event queue. A queued report sets the
 * pending flag, and error_report_done has to clear it before another can follow. One mutex guards
 * the flag and the time of the last report, so calls from different threads see both in step.
 */
#include "app/report_queue.h"

#include "database/configurationmanager.h"
#include "engine/engine_items.h"
#include "engine/event_queue.h"
#include "platform/clock.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace {

constexpr std::chrono::hours report_interval{24};

std::mutex queue_mutex;
bool report_pending = false;
std::optional<std::chrono::steady_clock::time_point> last_report_sent;

}  // namespace

void queue_error_report(const std::string& kind, const std::string& details) {
    std::lock_guard<std::mutex> lock(queue_mutex);
    if (report_pending) return;
    if (last_report_sent && plat::monotonic_now() - *last_report_sent < report_interval) return;
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    if (config.apiHost.empty() || !config.acceptReports) return;
    report_pending = true;
    event_queue::instance()->add(std::make_unique<evuploadbugreport>(details, kind));
}

void error_report_done(bool sent) {
    std::lock_guard<std::mutex> lock(queue_mutex);
    // Only an upload that succeeded starts the 24-hour wait; after a failed one the next error may
    // queue a report at once.
    if (sent) last_report_sent = plat::monotonic_now();
    report_pending = false;
}

void reset_error_report_queue() {
    std::lock_guard<std::mutex> lock(queue_mutex);
    report_pending = false;
    last_report_sent.reset();
}
