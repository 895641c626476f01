/*
 * Looks the seam up on each call and tests it before asking.
 */
#include "api/run_mode.h"

#include "core/seam.h"

bool is_service_mode() {
    const auto mode = seam<run_mode>::get();
    return mode && mode->service_mode();
}

bool is_super_user_mode() {
    const auto mode = seam<run_mode>::get();
    return mode && mode->super_user_mode();
}
