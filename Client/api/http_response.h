#pragma once

// What every HTTP exchange of the client hands back: the method codes, the outcome codes with
// the names under which callers log them, and the reply record.

#include <list>
#include <string>

namespace http_method {
enum : int { head = 0, get = 1, post = 2, put = 3, del = 4 };
}

namespace request_outcome {
enum : int {
    ok = 0,          // a reply with an HTTP status was received
    timeout = 1,     // the transfer ended with the library's time-out error
    aborted = 2,     // the progress callback stopped the transfer
    no_request = 3,  // not queued, or the reply's headers were refused
    error = 4,       // any other transport failure
};
}

// "ok", "timeout", "aborted", "no_request", "error", or "???".
const char* outcome_name(int outcome);

// Allocated by the client, owned (and deleted) by the caller.
struct http_response {
    int outcome = request_outcome::no_request;
    int status = 0;                  // 0 when no reply was received
    std::list<std::string> headers;  // every header line in arrival order, status line included
    std::string body;                // empty when the body went to a file
    std::string error;               // text of a JSON error body
    // The reply passed the expected-header check (version header present, not an HTML page):
    // only such a reply is read as platform data.
    bool platform_reply = false;
    // Why no reply came: libcurl's result code and, for a failed connection, the system's
    // error number (0 when none was recorded).
    int transport_code = 0;
    int system_error = 0;
    // The reply was longer than the request's limit for bodies read into memory: it was cut off
    // and dropped (outcome error).
    bool too_large = false;
};
