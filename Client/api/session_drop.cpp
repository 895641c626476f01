/*
 * Looks the session up on each call and resets it without logout.
 */
#include "api/session_drop.h"

#include "core/seam.h"
#include "core/session_control.h"

void drop_session() {
    if (const auto session = seam<session_control>::get()) session->reset(false);
}
