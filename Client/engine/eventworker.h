#pragma once

// Applies events. The local side: the dispatcher of local events, which the local event
// process thread calls once per attempt of an event the filter let through, and the local
// handlers. The log-line builders serve the local and the remote handlers alike.
//
// Handler result: true when the event needs no further attempt (a created file whose event is
// not done then goes to the upload queue), false when it is tried again later, unless the
// handler marked it done.

#include "api/model/remoteevententity.h"
#include "core/logger.h"
#include "engine/local_event_entity.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <string>

class apifunctions;

class EventWorker : public QObject {
    Q_OBJECT

public:
    // id 0: the event manager's worker; 1: the local event process thread's.
    explicit EventWorker(int id, QObject* parent = nullptr);
    int id() const { return id_; }

    bool processLocalEvent(SharedLocalEvent event);

    // "[KVEvt] objsrc=\"<path>\" taid=<task> evid=<remote id> <text>"
    static void logLocalEvent(const SharedLocalEvent& event, const std::string& text, int level,
                              guilogging::guilogging gui = guilogging::none);
    // "[KVEvt] objid=<target> taid=<task> evid=<id> <text> (parentid=<parent>[, relatedevid=<id>])."
    static void logRemoteEvent(const QSharedPointer<RemoteEventEntity>& event, const std::string& text, int level,
                               guilogging::guilogging gui = guilogging::none);

    // Whether the file's last change is more than that many hours old.
    static bool isOlderThanHours(const std::string& path, int hours);

    // Local handlers.
    bool localFileOrFolderCreated(SharedLocalEvent event);
    bool localFileOrFolderDeleted(SharedLocalEvent event);
    bool localFolderMoved(SharedLocalEvent event);
    bool localFileLocked(SharedLocalEvent event);
    bool localFileUnlocked(SharedLocalEvent event);

private:
    bool createdFolder(const SharedLocalEvent& event, apifunctions& api);
    bool createdFile(const SharedLocalEvent& event, apifunctions& api);
    bool officeLockFileCreated(const SharedLocalEvent& event, const std::string& document);
    bool createdOther(const SharedLocalEvent& event);

    int id_;
};

// A Qt text at DEBUG, without GUI posting.
void log_error_qstring(const QString& text);
