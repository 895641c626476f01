#pragma once

// Reading the platform's numbered event stream: one page (blocking or not), and the paging
// loop of the real-time listener and of the start-up event generation.

#include "api/call_family.h"
#include "api/model/remoteevententity.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using remote_event_list = std::vector<std::unique_ptr<RemoteEventEntity>>;

// The failure a poll of the event stream logged last: a failure that repeats itself is logged
// once, and again only after an answer or a failure of another status.
struct event_failure_log {
    int status = -1;  // -1: none since the last answer
};

class event_calls : public api_call_family<event_calls> {
public:
    // One page from event number `from`. `status` gets the HTTP status (0 when no platform
    // answered: a reply that is not the platform's counts as none). 200 and 202 give the page
    // and set `resume` (0 when no more follow, or when the page cannot be read); 401 gives
    // resume -1. Without a reply, and on 401, the session is dropped. With `failures`, a
    // failure of the status logged last is not logged again.
    remote_event_list getEventSince(std::int64_t from, bool blocking, std::int64_t& resume,
                                    int& status, std::string& error,
                                    event_failure_log* failures = nullptr);

    // True (after logging the line, unless `log_line` is false, and setting `message` from the
    // body's error text) for any status but 200 and 202; 0 and 401 also drop the session.
    bool log_status_code(unsigned status, const std::string& function_name,
                         const std::string& body, std::string& message, bool log_line = true);

    // The pages from `first` concatenated (nothing without a request when first is 0).
    // Blocking: one page. Otherwise page after page while "resume" goes forward; without a
    // reply the same number is asked again every 5 s, until a reply comes, the thread is
    // cancelled, the engine stops, or the platform stayed silent too long (status 0).
    // `latest` (0 for none) drives the progress line. `last` gets the last page's resume.
    remote_event_list get_events_since(std::int64_t first, bool blocking, std::int64_t& last,
                                       int& status, std::string& error, std::uint64_t latest);
};

// How long non-blocking paging waits between two requests without a reply, and after how long
// without any reply it gives up. Process-wide; tests shorten them.
struct event_retry_timing {
    std::chrono::milliseconds pause{5000};
    std::chrono::milliseconds give_up_after{std::chrono::minutes(5)};
};
void set_event_retry_timing(const event_retry_timing& timing);
