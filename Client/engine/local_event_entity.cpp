/*
 * Keeps an event's type, attempts and done flag in step.
 */
#include "engine/local_event_entity.h"

void LocalEventEntity::setType(std::int32_t value) {
    type = value;
    maxAttempts = default_max_attempts;
}

void LocalEventEntity::setBasicType(std::int32_t value) {
    maxAttempts = default_max_attempts;
    if (value == LocalElementCreated || value == LocalElementModified || value == LocalElementDeleted)
        type = value;
}

void LocalEventEntity::markDone() {
    // With attempts at the maximum, canRetry is false as well.
    attempts = maxAttempts;
    done = true;
}

void LocalEventEntity::resetAttempts() {
    done = false;
    attempts = 0;
}
