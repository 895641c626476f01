#include "gui/sharing/link_resources.h"

#include <QtGlobal>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void init_link_resources() { Q_INIT_RESOURCE(links); }

void register_link_resources() {
    static const bool registered = [] {
        init_link_resources();
        return true;
    }();
    (void)registered;
}
