/*
 * Swaps the client's adaptive time-out settings for the listing ones during a scope.
 */
#include "api/listing_timeout.h"

#include "api/apifunctions.h"

namespace {
constexpr int listing_step = 120;
constexpr int listing_max = 600;
}  // namespace

listing_timeout_scope::listing_timeout_scope(apifunctions& api) : api_(api) {
    api_.get_timeouts(&timeout_, &step_, &max_);
    api_.set_adaptive_timeout(api_.listing_timeout(), listing_step, listing_max);
}

listing_timeout_scope::~listing_timeout_scope() {
    int reached = 0;
    api_.get_timeouts(&reached, nullptr, nullptr);
    // Must precede the restore below, which would overwrite the value the listings reached.
    api_.set_listing_timeout(reached);
    api_.set_adaptive_timeout(timeout_, step_, max_);
}
