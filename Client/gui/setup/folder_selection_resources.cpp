/*
 * Registers the pictures of the folder selection once per process, the foundation resources first,
 * however often it is called.
 */
#include "gui/setup/folder_selection_resources.h"

#include "gui/foundation/foundation_resources.h"

#include <QtGlobal>

#include <mutex>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void register_embedded() { Q_INIT_RESOURCE(folder_selection); }

void register_folder_selection_resources() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_foundation_resources();
        register_embedded();
    });
}
