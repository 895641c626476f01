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
#include "transfers/filetransfermanager.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <map>
#include <string>

class FolderInfo;
class apifunctions;

using SharedRemoteEvent = QSharedPointer<RemoteEventEntity>;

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

    // The remote dispatcher: the selective-sync pre-check, then the handler of the event's type.
    bool processRemoteEvent(SharedRemoteEvent event);
    // True, with the event done, for a change to files or folders of a task that only sends.
    static bool keptFromFolder(const SharedRemoteEvent& event);
    // Gives the event the task of its parent folder (stored with its number); false for none.
    static bool ensureEventTask(const SharedRemoteEvent& event);
    // A platform command concerns this client when its author, or the decimal text of its
    // target, is the account id: the signed-in account's, or the settings' one.
    static bool concernsThisClient(const RemoteEventEntity& event, bool author_only, bool from_settings);

    // Remote handlers.
    bool remoteFileCreated(SharedRemoteEvent event);
    bool remoteFileDeleted(SharedRemoteEvent event);
    bool remoteFileModified(SharedRemoteEvent event);
    bool remoteFolderCreated(SharedRemoteEvent event);
    bool processRemoteFolderDeleted(SharedRemoteEvent event);
    bool processRemoteFolderChanged(SharedRemoteEvent event);
    bool processRemoteLockChanged(SharedRemoteEvent event);
    bool processRemoteRightsChanged(SharedRemoteEvent event);
    // Queues what is missing locally below the folder; true when a file download was queued.
    bool folderPartialSync(std::int64_t event_id, std::int64_t folder_id, int task_id, bool recursive);
    bool raiseFolderSyncEvents(int task_id, std::int64_t event_id, const FolderInfo& folder);
    bool remotePartialSyncRequested(SharedRemoteEvent event);
    bool remotePartialSync(std::int64_t folder_id, int task_id, bool recursive);
    bool localPartialSyncRequested(SharedRemoteEvent event);
    bool localPartialSync(const FolderInfo* folder, int task_id, bool recursive);
    bool reportRequested(SharedRemoteEvent event);
    bool cacheCheck(SharedRemoteEvent event);
    bool rightsCleanRequested(SharedRemoteEvent event);
    bool tempFilesCleanRequested(SharedRemoteEvent event);
    bool userContentDeleted(SharedRemoteEvent event);
    bool fileUploadRequested(SharedRemoteEvent event);
    bool reinitRequested(SharedRemoteEvent event);
    bool fullReinitRequested(SharedRemoteEvent event);
    bool restartRequested(SharedRemoteEvent event);
    bool pauseRequested(SharedRemoteEvent event);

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
    // Entries below the event's folder that the trees do not know and no queued change names are
    // queued as local creations, each folder before what it holds: their own reports were refused
    // while the folder was unknown or not at that place yet. Ahead of the waiting changes when
    // some of those may lie below a folder queued here.
    static void queue_entries_made_meanwhile(const SharedLocalEvent& event, bool ahead_of_waiting);
    static void set_aside_what_blocks_the_move(const SharedRemoteEvent& event, const FolderInfo& platform,
                                               const std::string& old_path);
    // A platform rename of a file onto the name of a local entry that was made here and not sent:
    // that entry is renamed to a conflict name and queued for sending. True when it was.
    static bool set_aside_unsent_file(const SharedRemoteEvent& event, const std::string& destination);

    // The next file row of the task without a GUID, from where the last search of this worker
    // found one.
    bool nextFileWithoutGuid(int task_id, qint64& file_id);

    int id_;
    FileTransferManager manager;
    // Per task, the row position of the last file row found without a GUID. Each search takes
    // the first such row and its repair gives it one, so the rows before it already had theirs:
    // a repair chain reads the table once instead of from its top at each step.
    std::map<int, qint64> guidSearchFrom_;
};

// A Qt text at DEBUG, without GUI posting.
void log_error_qstring(const QString& text);
