/*
 * Forwards to the installed session_reset with logout false, otherwise does nothing.
 */
#include "api/session_reset.h"

#include "core/seam.h"

void drop_session() {
    if (const auto session = seam<session_reset>::get()) session->reset(false);
}
