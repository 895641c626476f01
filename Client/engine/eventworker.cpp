/*
 * Sends a local event to the handler for its type and shapes the log lines that tie a message to
 * its object, task and event. The dispatcher passes the chosen handler's result back unchanged. A
 * type without a handler is logged and answered with true, so it is not attempted again; a plain
 * local modification is one of these. The log builders and the age test are static and keep no
 * state, so they need no worker.
 */
#include "engine/eventworker.h"

#include <QDateTime>
#include <QFileInfo>

EventWorker::EventWorker(int id, QObject* parent) : QObject(parent), id_(id) {}

bool EventWorker::processLocalEvent(SharedLocalEvent event) {
    const char* unhandled = nullptr;
    switch (event->type) {
    case LocalElementCreated:
    case LocalElementForcedCreation: return localFileOrFolderCreated(event);
    case LocalElementDeleted: return localFileOrFolderDeleted(event);
    case LocalElementMoved: return localFolderMoved(event);
    case LocalElementLocked: return localFileLocked(event);
    case LocalElementUnlocked: return localFileUnlocked(event);
    case LocalElementModified: unhandled = "LocalElementModified"; break;
    case LocalCreationIgnored: unhandled = "LocalCreationIgnored"; break;
    case LocalDeletionIgnored: unhandled = "LocalDeletionIgnored"; break;
    default: unhandled = "Inconnu"; break;
    }
    log_debug_string(std::string("[DBG] Evenement non gere evttype=") + unhandled);
    return true;
}

void EventWorker::logLocalEvent(const SharedLocalEvent& event, const std::string& text, int level,
                                guilogging::guilogging gui) {
    logger::instance()->log("[KVEvt] objsrc=\"" + event->path + "\" taid=" + std::to_string(event->taskId) +
                                " evid=" + std::to_string(event->remoteId) + " " + text,
                            level, gui);
}

void EventWorker::logRemoteEvent(const QSharedPointer<RemoteEventEntity>& event, const std::string& text, int level,
                                 guilogging::guilogging gui) {
    std::string line = "[KVEvt] objid=" + std::to_string(event->targetId) + " taid=" + std::to_string(event->taskId) +
                       " evid=" + std::to_string(event->eventId) + " " + text +
                       " (parentid=" + std::to_string(event->parentId);
    if (event->originEventId != 0) line += ", relatedevid=" + std::to_string(event->originEventId);
    logger::instance()->log(line + ").", level, gui);
}

// A missing file is never old, and neither is one dated in the future, whose difference is
// negative. The limit itself does not count: for 2 hours, 7200 seconds gives false and 7201 gives
// true. Widening before the multiplication keeps large hour counts from overflowing an int.
bool EventWorker::isOlderThanHours(const std::string& path, int hours) {
    const QFileInfo info(QString::fromStdString(path));
    return info.exists() &&
           info.lastModified().secsTo(QDateTime::currentDateTime()) > static_cast<qint64>(hours) * 3600;
}

void log_error_qstring(const QString& text) { logger::instance()->log(text.toStdString(), loglevel::debug); }
