#include "gui/messages/message_images.h"

#include <QtGlobal>

#include <mutex>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void register_embedded() { Q_INIT_RESOURCE(message_images); }

void register_message_images() {
    static std::once_flag once;
    std::call_once(once, register_embedded);
}
