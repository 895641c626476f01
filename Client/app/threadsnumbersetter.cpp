/*
 * Sets the event manager's presync and sync thread counts to the number in argv[2], changing
 * nothing unless argc is 3 and a number is found.
 */
#include "app/local_maintenance.h"

#include "app/maintenance_frame.h"
#include "engine/eventmanager.h"

#include <limits>

void threadsnumbersetter::run(int argc, char** argv) {
    if (argc != 3) return;
    const auto count = maintenance::leading_number(argv[2], std::numeric_limits<int>::max());
    if (!count) return;
    EventManager* manager = EventManager::instance();
    manager->presyncThreadCount = static_cast<int>(*count);
    manager->syncThreadCount = static_cast<int>(*count);
}
