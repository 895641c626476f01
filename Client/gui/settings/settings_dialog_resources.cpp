/*
 * Registers the pictures compiled into the program with Qt's resource system under a once flag, so
 * concurrent or repeated callers initialise them a single time.
 */
#include "gui/settings/settings_dialog_resources.h"

#include "gui/foundation/foundation_resources.h"

#include <QtGlobal>

#include <mutex>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void register_embedded() { Q_INIT_RESOURCE(settings_dialog); }

void register_settings_dialog_resources() {
    register_foundation_resources();
    static std::once_flag once;
    std::call_once(once, register_embedded);
}
