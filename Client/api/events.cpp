/*
 * Reads the numbered event stream over HTTP. getEventSince asks for one page and turns the reply
 * into a status and, on 200 or 202, into events and the next number; log_status_code handles the
 * other statuses. get_events_since calls it in a loop, moving the number forward after each page
 * and repeating it while non-blocking requests stay unanswered. The waits between those repeats
 * end early on a cancellation or an engine stop.
 */
#include "api/events.h"

#include "api/apifunctions.h"
#include "api/engine_stop.h"
#include "api/event_readers.h"
#include "api/jsonparsing.h"
#include "api/reply_limits.h"
#include "api/reply_status.h"
#include "api/session_drop.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/threadcanceller.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

constexpr int event_request_timeout = 200;

std::mutex timing_mutex;
event_retry_timing retry_timing;

event_retry_timing current_timing() {
    std::lock_guard<std::mutex> lock(timing_mutex);
    return retry_timing;
}

// The paging of this thread must end: its cancellation (consumed here, as nothing else of the
// paging would) or the engine's stop.
bool paging_stopped() {
    threadcanceller* canceller = threadcanceller::instance();
    // Clearing means a cancellation is reported once: a second call can answer false, so the
    // caller must end the paging on the first true.
    if (canceller->is_registered(threadcanceller::current_thread_id())) {
        canceller->clear_current();
        return true;
    }
    return engine_stop_requested();
}

// Waits `pause` in short steps; false when the paging was stopped meanwhile.
bool wait_for_retry(std::chrono::milliseconds pause) {
    const auto end = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < end) {
        if (paging_stopped()) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), end - std::chrono::steady_clock::now()));
    }
    // Catches a stop that came during the last sleep, and is the only check when the pause is
    // zero.
    return !paging_stopped();
}

}  // namespace

void set_event_retry_timing(const event_retry_timing& timing) {
    std::lock_guard<std::mutex> lock(timing_mutex);
    retry_timing = timing;
}

bool event_calls::log_status_code(unsigned status, const std::string& function_name,
                                  const std::string& body, std::string& message, bool log_line) {
    if (status == 200 || status == 202) return false;
    message = jsonparsing::get_error(body);
    if (log_line)
        logger::instance()->log("[API] (" + function_name + ") Code " + std::to_string(status) +
                                    " recu. " + message,
                                status == 503 ? loglevel::fatal : loglevel::error);
    if (status == 0 || status == 401) drop_session();
    return true;
}

remote_event_list event_calls::getEventSince(std::int64_t from, bool blocking,
                                             std::int64_t& resume, int& status,
                                             std::string& error, event_failure_log* failures) {
    // Kept to be set back once the request is over. In between, a timeout from 1 to 199 becomes
    // 200, for non-blocking requests too: 30 turns into 200, while 0 or 300 stays.
    int timeout = 0, step = 0, max = 0;
    api().get_timeouts(&timeout, &step, &max);
    // The blocking request stays open while the platform waits for events.
    if (timeout >= 1 && timeout <= 199) api().set_timeout(event_request_timeout);
    const std::list<std::string> headers{"Accept-Language: " + api().language()};
    std::string path = "/api/sync/event/" + std::to_string(from);
    if (!blocking) path += "/non-blocking";
    log_debug_string((blocking ? "[DBG] Recuperation des evenements RT : "
                               : "[DBG] Generation des evenements : ") + path);
    struct held_reply_scope {
        apifunctions& client;
        held_reply_scope(apifunctions& c, bool held) : client(c) { client.set_held_reply(held); }
        ~held_reply_scope() { client.set_held_reply(false); }
    };
    std::unique_ptr<http_response> response;
    {
        const held_reply_scope held(api(), blocking);
        const reply_limit_scope limit(api(), reply_limits::events);
        response = api().request(path, http_method::get, &headers, "", nullptr, body_kind::json);
    }
    api().set_adaptive_timeout(timeout, step, max);

    // A negative value becomes status 0, and the body is then replaced by an empty text, so no
    // error message is drawn from a reply that is not the platform's.
    const int acted = platform_status(*response);
    status = acted < 0 ? 0 : acted;
    remote_event_list events;
    // Compared before the next line overwrites the stored status. With 503, 503, 200, 503 the
    // first and last 503 are logged: the 200 resets the store to -1.
    const bool repeated = failures && failures->status == status;
    if (failures) failures->status = status == 200 || status == 202 ? -1 : status;
    if (!log_status_code(static_cast<unsigned>(status), "getEventSince",
                         acted < 0 ? std::string() : response->body, error, !repeated)) {
        // Starts at 0 because get_events_list leaves it alone when the page cannot be read.
        std::uint64_t next = 0;
        events = jsonparsing::get_events_list(response->body, next);
        resume = static_cast<std::int64_t>(next);
    } else if (status == 401) {
        resume = -1;
    }
    return events;
}

remote_event_list event_calls::get_events_since(std::int64_t first, bool blocking,
                                                std::int64_t& last, int& status,
                                                std::string& error, std::uint64_t latest) {
    remote_event_list gathered;
    // last, status and error are not written in this case.
    if (first == 0) return gathered;
    const event_retry_timing timing = current_timing();
    std::int64_t current = first;
    std::int64_t resume = first;
    auto silent_since = std::chrono::steady_clock::time_point::max();
    for (;;) {
        // The guard keeps the span above zero for the division. With first 1000, latest 1500 and
        // current 1250 the line says 250 * 100 / 500 = 50%; the cap holds when paging passes
        // latest.
        if (latest > static_cast<std::uint64_t>(first)) {
            const std::uint64_t done = static_cast<std::uint64_t>(current - first);
            const std::uint64_t span = latest - static_cast<std::uint64_t>(first);
            const std::uint64_t percent = std::min<std::uint64_t>(100, done * 100 / span);
            logger::instance()->log(translations::instance()->tr("TL_GUI_GENERATING_EVENTS") + " " +
                                        std::to_string(percent) + "% (1/2)",
                                    loglevel::info, guilogging::state);
        }
        remote_event_list page = getEventSince(current, blocking, resume, status, error);
        if (resume == -1) break;
        if (status == 0) {
            if (blocking) break;
            const auto now = std::chrono::steady_clock::now();
            if (silent_since == std::chrono::steady_clock::time_point::max()) silent_since = now;
            // Silence is measured from the first unanswered request, not per attempt. After a full
            // wait the same number is asked again.
            if (now - silent_since >= timing.give_up_after || !wait_for_retry(timing.pause)) break;
            continue;
        }
        silent_since = std::chrono::steady_clock::time_point::max();
        if (status != 200 && status != 202) break;
        // Written for good pages only: when 100 leads to 150 and the request for 150 then fails
        // with 500, last stays 150 and the events of the first page are still returned.
        last = resume;
        for (auto& event : page) gathered.push_back(std::move(event));
        // A number that does not go forward would ask for the same page for ever.
        if (blocking || resume <= current) break;
        current = resume;
    }
    return gathered;
}
