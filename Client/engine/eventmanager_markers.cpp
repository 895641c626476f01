// The marker files of older versions: one that comes into a synchronised folder (a folder copied
// in from a place an older version synchronised) is removed, and nothing puts one back.

#include "engine/eventmanager.h"

void EventManager::handleMarkerEvent(const LocalEventEntity& event) {
    if (event.type != LocalElementCreated) return;
    deleteLocalFile(QString::fromStdString(event.path));
}
