/*
 * Folds outcome, sender and status into one number, outcome first.
 */
#include "api/reply_status.h"

int platform_status(const http_response& response) {
    if (response.outcome != request_outcome::ok) return 0;
    return response.platform_reply ? response.status : -1;
}
