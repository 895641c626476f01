/*
 * Registers the foundation resources and then the embedded sharing ones, a single time per process
 * even when several threads call at once.
 */
#include "gui/sharing/sharing_resources.h"

#include "gui/foundation/foundation_resources.h"

#include <QtGlobal>

#include <mutex>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void register_embedded() { Q_INIT_RESOURCE(sharing); }

void register_sharing_resources() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_foundation_resources();
        register_embedded();
    });
}
