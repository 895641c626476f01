#include "api/http_response.h"

const char* outcome_name(int outcome) {
    switch (outcome) {
    case request_outcome::ok: return "ok";
    case request_outcome::timeout: return "timeout";
    case request_outcome::aborted: return "aborted";
    case request_outcome::no_request: return "no_request";
    case request_outcome::error: return "error";
    default: return "???";
    }
}
