/*
 * Asks the seam at every call and keeps no answer itself.
 */
#include "api/engine_stop.h"

#include "core/seam.h"

bool engine_stop_requested() {
    const auto stop = seam<engine_stop>::get();
    return stop && stop->stop_requested();
}
