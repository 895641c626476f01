#pragma once

// The engine's single holder of pending work: every local change and every remote event or
// engine command waits in one of its lists before a worker thread handles it. This part holds
// the lists and their mutexes, the local entry points with the removal of older versions' marker
// files, the client's own changes that the folder watcher must not report back, the plain remote
// list operations, the remote intake and the small queries of the event handlers.
//
// Every list access takes that list's mutex for its length; an operation touching several
// lists takes their mutexes one after the other, never two at once. Events cross threads as
// shared pointers: a change of an event's fields is seen by every holder.
//
// Paths use "/" as separator (a backslash is an ordinary character of a Linux name); the
// normal form of a path for the own-change list is its generic form (repeated "/" folded).

#include "api/model/remoteevententity.h"
#include "api/written_content.h"
#include "engine/local_event_entity.h"
#include "engine/local_event_list.h"
#include "engine/doubling_pause.h"
#include "engine/own_change_list.h"
#include "engine/pipeline_idle.h"
#include "engine/step_timer.h"
#include "engine/task_event_lists.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using SharedRemoteEvent = QSharedPointer<RemoteEventEntity>;

class FileTransferThread;
class upload_check_ahead;
class EventListenerThread;
class QTimer;
class LocalEventProcessThread;
class RemoteEventProcessThread;

class EventManager : public QObject {
    Q_OBJECT

public:
    // An own change that no watcher report has consumed after this long is forgotten, so that it
    // cannot swallow a later change of the user (a change the client announced may never come
    // back: a task without a watcher, a lost notification).
    static constexpr std::chrono::seconds own_change_lifetime{60};

    // Created on first use, in the calling thread, without locking (the instance exists before
    // any worker thread runs).
    static EventManager* instance();
    // End of the engine (and between tests): the worker threads are stopped while the instance
    // is still the current one (they reach it through instance() until they end), then the
    // lists are released.
    static void destroy_instance();
    // The instance when one was created, without creating it.
    static EventManager* existing();
    ~EventManager() override;
    // Stops both pipelines and waits for the transfer threads, which stop at their next
    // cancellation check; safe to call twice.
    void stopThreads();

    // --- Local entry points; each takes the record by value and queues a shared copy. ---
    // The watcher's entry point: an older version's marker file is removed, an echo of an own
    // change dropped, anything else queued.
    void addLocalEvent(LocalEventEntity event);
    // Re-queues a list: moves go to the front, done records are skipped, own changes are not
    // matched.
    void addLocalEvents(const QList<SharedLocalEvent>& events);
    void pushFrontLocalEvent(LocalEventEntity event);
    void addHeldLocalEvent(LocalEventEntity event);
    // The next local event to process, taken out of its list: while events are held, the first
    // held event whose task is ready, else the first event of the queue; null when there is none.
    // An event whose failed attempt's pause still runs waits (and a held one of a task not
    // ready), and so do the events after it at, above or below its paths. It is handed to
    // `receive` before it leaves its list and under that list's lock, so that a look for waiting
    // changes finds it in one place or the other.
    SharedLocalEvent takeNextLocalEvent(const std::function<void(const SharedLocalEvent&)>& receive = {});
    void holdLocalEvent(SharedLocalEvent event);
    // Deletes a file the client itself decided to remove, listed as the client's own deletion.
    void deleteLocalFile(const QString& path);
    // Turns a start-up creation of a folder carrying a known marker, plus the deletion of that
    // folder's old place, into one move.
    void fuseStartupMoves(QList<SharedLocalEvent>& events);
    // Every queued or held local path is shown as synchronising.
    void markQueuedPathsSyncing();

    // --- The client's own changes. ---
    // Announces a change the client is about to make on disk; the watcher's report of it is
    // dropped once. With the content the client writes to a file, the report is dropped only
    // while the file still holds that content. Announced again with the same path and type, the
    // change keeps its place and takes the content written last.
    void addIgnoredLocalChange(LocalEventEntity event, std::optional<written_content> written = std::nullopt);
    // Withdraws the announcement of a change that did not happen after all.
    void removeIgnoredLocalChange(LocalEventEntity event);
    // True when the event is the echo of an own change. An announcement of the same path and
    // type is consumed either way (a folder move's deletion only by the move's report); the event
    // is no echo when the file no longer holds what the client wrote (or, without the written
    // content, what the trees record).
    bool matchIgnoredLocalChange(const SharedLocalEvent& event);
    // True while the client's own creation of the path is announced and its report has not come.
    bool ownCreationAwaitsReport(const std::string& path);
    // The same for the client's own deletion of the path.
    bool ownDeletionAwaitsReport(const std::string& path);
    // True (and both announcements consumed) when a reported move is the client's own move,
    // announced as the deletion of its old path and the creation of its new one.
    bool matchOwnMove(const SharedLocalEvent& event);
    // A file the client moved aside (a conflict copy) after announcing only the deletion of its
    // old path: the watcher reports one move, which takes that announcement and stands for the
    // creation of the new path alone. True when the event was turned so.
    bool takeOwnDeletionOfMove(const SharedLocalEvent& event);
    // A folder the client itself moved on disk. A change the user made in it just before is
    // reported by the watcher under the folder's old place, possibly after the move: such a
    // report is carried to the folder's new place while the old one stays free.
    void recordOwnFolderMove(int task_id, const std::string& from, const std::string& to);
    // The same for a file the client moved on disk: a change of it queued just before, by the
    // watcher or the start-up comparison, would otherwise fail at the old path until given up.
    void recordOwnFileMove(int task_id, const std::string& from, const std::string& to);
    // Carries the paths of a report that lie below a folder the client moved away, or name a
    // file it moved away (and that is not back at its old place); true when a path changed.
    bool followOwnFolderMoves(LocalEventEntity& event);
    // Where the client's latest live move of a folder from `from` took it; empty when none.
    std::string ownFolderMoveDestination(int task_id, const std::string& from);
    // True when a file the client wrote no longer holds what the trees record for it: the user
    // changed it before the watcher's report of the client's write came, and that report
    // stands for the user's change too.
    static bool changedSinceOwnWrite(const LocalEventEntity& event);

    // --- Files the client's own uploads created on the platform. ---
    // The platform's event of such a creation reports what the upload recorded already: taken
    // once, it spares reading the file back. Records not taken within own_upload_lifetime go.
    static constexpr std::chrono::minutes own_upload_lifetime{10};
    // The local file as it was before its upload began.
    struct own_upload {
        int task_id = 0;
        std::int64_t file_id = 0;
        std::string path;
        std::uint64_t size = 0;
        // Nanoseconds since 1970 UTC; nothing when no regular file was there to send.
        std::optional<std::int64_t> modified_ns;
        std::chrono::steady_clock::time_point recorded;
    };
    void recordOwnUpload(own_upload upload);
    // The record, taken, when the client's upload created that file.
    std::optional<own_upload> takeOwnUpload(int task_id, std::int64_t file_id);
    // Whether such a record waits, leaving it in place.
    bool holdsOwnUpload(int task_id, std::int64_t file_id);

    // --- Remote lists, without checks and without database writes. ---
    void appendRemoteEvent(SharedRemoteEvent event);
    void pushFrontRemoteEvent(const RemoteEventEntity& event);
    void holdRemoteEvent(SharedRemoteEvent event);
    void addRemoteEventUnlessQueued(const RemoteEventEntity& event);

    // --- Remote intake: refuses events already queued, already handled or of no task, stores
    // every accepted platform event in the event-number table, then queues it. ---
    bool addRemoteEvent(const RemoteEventEntity& event, bool check);
    // Gives the event its task; false when it concerns none.
    bool resolveEventTask(const SharedRemoteEvent& event);
    // The priority event that applies the pending selective-sync changes of the task.
    static bool raiseSyncChangesEvent(int task_id);
    // The priority event that repairs the file cache one row at a time.
    static bool raiseCacheCheckEvent(int task_id);
    // Events the engine raises itself (id 0), with the duplicate check.
    static bool raiseRemoteFileDeleted(int task_id, std::int64_t target_id, std::int64_t parent_id,
                                       int raised_by_change, std::int64_t sync_change_id);
    static bool raiseRemoteFolderCreated(int task_id, std::int64_t target_id, std::int64_t parent_id,
                                         int raised_by_change, std::int64_t sync_change_id);
    static bool raiseRemoteFolderDeleted(int task_id, std::int64_t target_id, std::int64_t parent_id,
                                         int raised_by_change, std::int64_t sync_change_id);
    static bool raiseRemoteFolderChanged(int task_id, std::int64_t target_id, std::int64_t parent_id,
                                         int raised_by_change, std::int64_t sync_change_id);
    // `origin_event_id` is the event it follows from; `version_check` makes its download compare
    // versions.
    static bool raiseRemoteEvent(int type, int task_id, std::int64_t target_id, std::int64_t parent_id,
                                 std::int64_t origin_event_id = 0, bool version_check = false);
    // One page of the platform's event stream, or every page of it: the events the listener
    // thread or the start-up generation hands over.
    void addRemoteEvents(const QList<RemoteEventEntity*>& events, bool check);
    // Events given back (the delayed reload): stored with their attempts and queued unless an
    // event of the same number is queued. The count queued.
    int requeueRemoteEvents(const QList<SharedRemoteEvent>& events);
    void removeQueuedRemoteEvents(const QList<qint64>& event_ids);
    // Drops the not-done events of superseded selective-sync changes (and every pending
    // apply-changes event) from the remote thread's batch and the queues. Call it without
    // holding any lock of a caller: it waits for the remote thread's running batch.
    void cancelSyncChangeEvents(const QList<qint64>& change_ids);
    // Every page after the number, fetched at once; `complete` tells whether every page came
    // back readable (only then may the caller take a missing number as handled).
    QList<RemoteEventEntity*> fetchRemoteEvents(std::int64_t from, bool* complete = nullptr);

    // --- Remote events that failed: retried later, given up after three days of failures. ---
    void delayRemoteEvent(const SharedRemoteEvent& event);
    void delayRemoteEvents(const QList<SharedRemoteEvent>& events);
    void addDelayedRemoteEvent(const SharedRemoteEvent& event);

    // --- Changes given up after their attempts: their task's cached tree is compared with the
    // disk again (which queues what differs) and a platform element is read again by its id,
    // after a pause growing from 30 s to 30 min, or at once when the platform answers again.
    // Any thread; an event marked done was settled, not given up. ---
    void catchUpLocalChange(const LocalEventEntity& event);
    void catchUpRemoteChange(const RemoteEventEntity& event);
    // Test knob: the first and the longest pause before that comparison.
    void setCatchUpPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    // A platform element whose read answered "not found" although it may still be there: the
    // catch-up reads it again by its id.
    void readAgainLater(const RemoteEventEntity& event);

    // --- Failed remote events queued again after a pause that grows with their attempts (any
    // thread); the first and the longest pause are a test knob. ---
    void queueRetryLater(const SharedRemoteEvent& event);
    static void setRetryPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    static std::chrono::milliseconds retryPause(int attempts);
    // The pause before the next attempt of a failed local change or upload: the same growth,
    // shorter at its longest, since the local queue goes on around it meanwhile.
    static std::chrono::milliseconds localRetryPause(int attempts);
    QList<SharedRemoteEvent> retryWaitingEventsCopy();
    void dropRetryWaitingEvents(int task_id);

    // --- Phase, counters and housekeeping. ---
    int syncPhase();
    void setSyncPhase(int phase);
    void setServiceMode(bool on) { serviceMode = on; }
    void setSudoMode(bool on) { sudoMode = on; }
    bool isServiceMode() const { return serviceMode; }
    int pendingEventCount() const { return pendingCount.load(); }
    int runningEventCount() const { return runningCount.load(); }
    int heldEventCount() const { return heldCount.load(); }
    // Work came that the counts cannot know of yet (a watcher's first report of a change): they
    // are made again at once, in the owner thread. Any thread.
    void countSoon();
    // Blocks the calling thread until the connection is back (any state but disconnected) or the
    // threads are stopped, signing in again after pauses that grow up to the reconnection pause
    // (pollBackOff), or as soon as a platform that did not answer answers again. In the owner thread it
    // only starts the owner's own loop: its slots never block, they wait with a timer.
    void waitForConnection();
    // Folders left in the synchronising state get their final state once the engine is idle.
    void refreshIdleStates();
    // The count timer and the connection check, from now on; then, with the steady phase, the
    // delayed reloads and the daily restart.
    void startHousekeepingTimers();
    void startSteadyTimers();

    // --- The remote pipeline: the listener and the remote batch thread, fed by the owner
    // thread's slots. ---
    EventListenerThread* listenerThread();
    RemoteEventProcessThread* remoteProcessThread();
    LocalEventProcessThread* localProcessThread();
    // Connects the finished slots and starts both threads, fetching after that number.
    void startRemotePipeline(std::int64_t next_event_id);
    // A task's start-up could not read the event stream whole from that number: the steady
    // listener reads again from there (the events handled already are skipped by their rows).
    void readEventsAgainFrom(std::int64_t event_id);
    // Test knobs: the pause after a 503 of the event stream (10 s), the longest between two
    // reconnection attempts (60 s), and when an event queue is empty (200 ms; an event queued
    // meanwhile ends it at once).
    static void setUnavailablePause(std::chrono::milliseconds pause);
    static void setReconnectPause(std::chrono::milliseconds pause);
    static void setIdlePause(std::chrono::milliseconds pause);
    // Test knob: the sleeps around a restart the platform asked for (5 s).
    static void setRestartSettlePause(std::chrono::milliseconds pause);
    // The pauses in use.
    static std::chrono::milliseconds restartSettlePause();
    static std::chrono::milliseconds unavailablePause();
    static std::chrono::milliseconds reconnectPause();
    static std::chrono::milliseconds idlePause();
    // Test knob: the first pause of the event stream after a failed or empty answer (2 s); an
    // empty answer that came sooner was not held by the platform. The pauses double up to the
    // reconnection pause; so do those between attempts to sign in again.
    static void setPollPause(std::chrono::milliseconds pause);
    static std::chrono::milliseconds pollPause();
    // Test knob: how long the event stream waits after a page that did not fill up, so that the
    // events that follow come in one page (50 ms).
    static void setGatherPause(std::chrono::milliseconds pause);
    // The pause after `previous` (0: the first failed or empty answer).
    static std::chrono::milliseconds pollBackOff(std::chrono::milliseconds previous);
    // A look at a platform that stopped answering is one small request: made often, it notices
    // the platform's return within seconds.
    static constexpr std::chrono::milliseconds first_look_pause{1000};
    static constexpr std::chrono::milliseconds longest_look_pause{5000};
    // Test knob: the first and the longest pause between looks at a platform that stopped
    // answering (1 s and 5 s).
    void setOutagePauses(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    // The user asks for the connection now (the tray popup's "Try now"): a lost session is
    // signed in again, a platform out of reach looked at, at once instead of after the pause.
    // Callable from any thread; the attempt runs in the owner thread.
    void tryConnectionNow();
    // Whether the platform is taken as out of reach (no reply, or a page that is not its own).
    bool platformOutOfReach() const { return outage.active(); }

    // --- Queries and maintenance of the handlers. ---
    bool findPendingFileCreation(std::int64_t target_id, bool mark_done);
    bool findPendingFolderCreation(std::int64_t target_id, bool mark_done);
    bool hasPendingEventInFolder(std::int64_t folder_id);
    // Whether a change that may explain the folder's absence from disk still waits: a local
    // event at, above or below its path (queued, held or being handled), or a platform event of
    // the folder itself.
    bool folderChangePending(int task_id, std::int64_t folder_id, const std::string& folder_path);
    // Whether a local change that took the entry at the path away still waits: a deletion or a
    // move at or above it (queued, held or being handled). A creation there, or a move onto it,
    // explains nothing once the path is empty.
    // `in_watcher`, when given, is asked first, before the queues, of the watcher's reports not
    // handed on yet; true there answers true.
    bool localRemovalPending(int task_id, const std::string& path, const std::function<bool()>& in_watcher = {});
    // Whether a local move of the folder at the path, or of one above it, is still to be handled:
    // held by the watcher, queued, held or being handled.
    bool localFolderMoveAwaited(int task_id, const std::string& folder_path);
    // Whether a local change that puts content at the path (a file created or changed there, or
    // moved there) is still to be sent: queued, held, being handled, or waiting for its upload.
    bool localContentWaiting(int task_id, const std::string& path);
    // Of the paths given (normal form), those a local change still to be handled names (its path
    // or a move's second path): queued, held, being handled or among the batch's results, queued
    // for upload or being uploaded. A path costs a look per list however long the lists are;
    // only the local thread's batch, which holds a change or a few, is gone over.
    std::unordered_set<std::string> localPlacesWaiting(const std::vector<std::string>& normal_paths);
    // Test knob: the changes those looks went over one by one since the manager was made.
    std::uint64_t waitingChangesGoneOver() const { return waitingChangesGoneOver_.load(); }
    // The places a local change passes on its way to the platform, in that order, which is the
    // order the looks for a waiting local change take.
    enum class local_look { watcher, local_queues, local_batch, batch_results, upload_queue, uploads_started };
    // Test knob: called just before each of those looks with the place looked at next, so that a
    // test can hand a change on at that moment. Set while no download or batch runs.
    void setBeforeLocalLook(std::function<void(local_look)> hook) { beforeLocalLook_ = std::move(hook); }
    bool hasPendingDownloadForTask(int task_id, bool engine_events_only);
    bool hasQueuedUploadForTask(int task_id);
    bool localFolderExists(std::int64_t folder_id);
    bool storeEventWithParentTask(const SharedRemoteEvent& event);
    bool storeEventWithTargetTask(const SharedRemoteEvent& event);
    void dropHeldLocalEvents(int task_id);
    void dropHeldRemoteEvents(int task_id);

    // --- Transfer pool: the download and upload queues and the threads that run them. ---
    // The queued transfers of each direction announced ahead of their start, to the transfer
    // register and the GUI's list (which shows 60 rows): a record and an announcement for each
    // file queued held about a kilobyte, for every file of a large first synchronisation.
    static constexpr std::size_t transfers_announced_ahead = 64;
    // Creates `count` transfer threads when the pool is empty, and runs the pool with that many.
    void createTransferPool(int count);
    // The thread count of the running phase (threads are never added or removed here).
    void setTransferThreadCount(int count);
    // Queues a download (front for commands or when asked) unless its attempts are exhausted,
    // and starts it when a download slot is free.
    void queueDownload(SharedRemoteEvent event, bool front);
    // Queues an upload unless its attempts are exhausted. One pending upload per path: a save
    // while the path waits is the waiting upload; a save while the path is uploaded waits and
    // runs after it, with the new content.
    void queueUpload(SharedLocalEvent event);
    // Forgets the queued transfers and events of a task that is being removed, and what the
    // batch threads hold of it, and stops its running transfers.
    void dropTaskTransfers(int task_id);
    // Whether anything of the task is still queued, held by a batch thread or transferred.
    bool hasTaskWork(int task_id);
    // The transfer thread counts of the pre-synchronisation and of the steady phase; the
    // platform's configuration may raise them at start-up.
    int presyncThreadCount = 2;
    int syncThreadCount = 2;
    int runningDownloadCount() const { return runningDownloads; }
    int runningUploadCount() const { return runningUploads; }
    // The pre-checks made for the uploads that go next; null before the pool exists.
    upload_check_ahead* uploadChecksAhead() const { return uploadChecksAhead_.get(); }
    int downloadSlotCount() const { return downloadSlots; }
    int uploadSlotCount() const { return uploadSlots; }

    // --- Events the counters leave out (verification downloads of own uploads). ---
    void addUncountedEvents(int count);
    // Never below 0.
    void removeUncountedEvents(int count);
    int uncountedEvents() const { return uncountedCount.load(); }

    // --- Downloads the platform's proxy cache was still preparing. ---
    void addProxyDelayedRemoteEvent(SharedRemoteEvent event);

    // --- Copies of the lists, for the feeding code and the counters. ---
    QList<SharedRemoteEvent> downloadQueueCopy();
    QList<SharedLocalEvent> uploadQueueCopy();
    QList<SharedLocalEvent> localEventQueueCopy();
    QList<SharedLocalEvent> heldLocalEventsCopy();
    QList<SharedRemoteEvent> remoteEventQueueCopy();
    QList<SharedRemoteEvent> heldRemoteEventsCopy();
    QList<SharedRemoteEvent> delayedRemoteEventsCopy();
    QList<LocalEventEntity> ignoredLocalChangesCopy();
    QStringList clientDeletedFilesCopy();

public slots:
    // Starts at most one queued transfer on an idle thread, within its direction's slots.
    void startFileTransferThread();
    // A transfer thread ended: its outcome decides what becomes of its event.
    void fileTransferThreadFinished();
    // A transfer thread went on with the next upload: the ones that ended before are done.
    void fileTransferThreadContinued();
    // The same for downloads.
    void fileTransferThreadDownloadContinued();
    // Every proxy-delayed download is queued again with fresh attempts.
    void loadProxyDelayedEventList();
    void calculateNumberEventList();
    void awakeTimeoutSlot();
    void loadDelayedEventList();
    void checkConnectionStateSlot();
    void onPresyncEventDestroyed();
    void canStartNewSyncTask(bool can_start) { newSyncTaskAllowed = can_start; }
    void feedRemoteProcessThread();
    void eventListenerThreadFinished();
    void remoteEventProcessThreadFinished();
    // The phases: the pre-synchronisation catches up with what happened while the client was
    // off (folder moves made here, then remote queues, then the start-up events of first synchronisations); the
    // steady synchronisation then runs the listener and both event threads.
    void processPresyncThread();
    void processPresyncThreadFinished();
    void processSyncThread();
    void feedLocalProcessThread();
    void localEventProcessThreadFinished();

private:
    EventManager();
    // The finished slots' work, run again after a wait for the connection or for the end of a
    // pause, and the next batch handed over or, when there is none, an idle wait.
    void localStep();
    void remoteStep();
    void listenerStep();
    // The listener's next request, and when it may start after the last answer.
    void askForEvents();
    std::chrono::steady_clock::time_point nextAskAfter(int code, int events, bool more);
    void runLocalBatchOrIdle();
    void runRemoteBatchOrIdle();
    bool remoteSideLooksAgain();
    // The count timer runs again (it stops once nothing is left to count).
    void keepCounting();
    // What is queued, held and being handled now, counted as the count timer counts it.
    struct work_counts {
        int pending = 0;
        int running = 0;
        int held = 0;
        bool none() const { return pending == 0 && running == 0 && held == 0; }
    };
    work_counts countWork();
    void publishCounts(const work_counts& counts);
    // The states a burst left synchronising are settled when the timer's counts said idle and
    // nothing is queued, held or handled now: the counts are up to a second old, and during a
    // burst they read idle at each step until the timer counted again.
    void refreshIdleStatesWhenIdle();
    // An event queued for a pipeline that waits idle ends its wait (from any thread).
    void wakeLocalPipeline();
    void wakeRemotePipeline();
    // True while connected; otherwise a reconnection is tried (again every reconnect pause, or as
    // soon as a platform that did not answer answers) and the step, when given, runs once the
    // connection is back.
    bool connectedOrLater(void (EventManager::*step)());
    // True unless the platform is out of reach; then the step (one per name) runs once it
    // answers again. While it is out, one look (a request) is made after each pause of the
    // outage back-off.
    bool reachableOrLater(const char* name, std::function<void()> step);
    // Asks the platform at once whether it answers; false (and an outage begins) when it does
    // not. Called after failures, to tell an outage from a failure of the change itself.
    bool platformAnswersNow();
    // No platform reply: the steps that would ask it wait, with growing pauses.
    void platformLost();
    // A platform reply: the steps that waited run again.
    void platformBack();
    void lookAtPlatformLater();
    void markForCatchUp(int task_id, const std::string& where);
    void scheduleCatchUp();
    void runCatchUps();
    // The catch-up's reads by id: each element read again applies the platform's state of it as
    // a new platform event would; false when it must be read again at the next catch-up.
    bool readElementAgain(const RemoteEventEntity& event);
    // The failed events whose pause is over go back to their queue.
    void releaseRetries();
    // An attempt that failed while the platform was out of reach is not counted.
    template <class Event>
    static void refundAttempt(Event& event) {
        if (event.attempts > 0) --event.attempts;
    }
    bool reconnectOnce();
    void reconnectLater();
    // Waits before the next attempt: a platform that answered it waits the reconnection pause; one
    // that did not is looked at after each pause of `reconnectLooks`, and the attempt follows as
    // soon as it answers (or at the end of the reconnection pause).
    void lookThenReconnect(std::chrono::steady_clock::time_point attempt_at);
    void attemptReconnection();
    // The session is back: the outage is over and what waited for either runs again.
    void connectionIsBack();
    // True unless the user pauses the transfers; then the step runs again in 5 s.
    bool runningOrLater(step_timer& wait, std::function<void()> step);
    // Every transfer the slots allow, once a pause is over.
    void resumeTransfers();
    void presyncProbe();
    void presyncContinue();
    void stopRemotePipeline();
    void stopLocalPipeline();
    void stopTransferThreads();
    // The local thread's failed events queued again, its processed files queued for upload.
    void collectLocalResults();
    // Hands the folder moves found while the client was off to the local thread, which runs
    // them before the platform's events: those address the folders where the platform has them,
    // and the local tree must already know their new place. False when there are none.
    bool feedStartupFolderMoves();
    // The remote thread's failed events delayed and queued again within their attempts, its
    // downloads queued; true when one failed for a lost connection.
    bool collectRemoteResults();
    // Engine events that wait for their parent folder's pending changes go again once those
    // were handled (or the folder is back on disk).
    void releaseParentWaiters();
    // Delayed platform events that could not change their local place yet go again once it is
    // free (local_place_wait.h).
    void releasePlaceWaiters();
    // The four passes that thin the remote queue out before the pre-synchronisation.
    void simplifyRemoteQueue();

    // Under the queue's lock: the transfer announced, then those that go next until as many as
    // announced ahead are.
    void announceDownloadLocked(const SharedRemoteEvent& event);
    void announceUploadLocked(const SharedLocalEvent& event);
    void announceNextDownloadsLocked();
    void announceNextUploadsLocked();
    // The thread count split between the directions, the queued one first.
    void splitSlotsForDownload();
    void splitSlotsForUpload();
    bool start_next_transfer(bool uploads_first);
    // Takes the queued downloads and uploads of the tasks `of_task` names out of their queues and
    // ends their transfer reports.
    void dropQueuedTransfers(const std::function<bool(int task_id)>& of_task);
    bool start_download();
    bool start_upload();
    // Under download_queue_mutex_: the download that goes next on a thread (null when none may),
    // and its move out of the queue.
    SharedRemoteEvent nextDownload() const;
    void markDownloadStarted();
    // Runs on the transfer thread whose download just succeeded: hands it the download
    // start_download would give it next, unless the event manager's thread has to choose (an
    // upload waits, or what transferThreadsMayGoOn names).
    bool continueDownloads(FileTransferThread& thread);
    // Neither paused nor stopping, no task being removed, a session.
    bool transferThreadsMayGoOn() const;
    // Has the uploads that go next checked ahead, unless the user paused the transfers.
    void checkUploadsAhead();
    // Whether a pool thread other than `except` is uploading that path.
    bool uploading(const std::string& path, const FileTransferThread* except = nullptr) const;
    void download_finished(FileTransferThread* thread);
    // `running_next`: the download its thread runs already, if it went on.
    void download_succeeded(const SharedRemoteEvent& event, const SharedRemoteEvent& running_next);
    void finishContinuedDownloads(FileTransferThread* thread);
    void upload_finished(FileTransferThread* thread);
    // `thread_went_on`: its thread runs another upload already.
    void upload_succeeded(const SharedLocalEvent& event, bool thread_went_on);
    bool uploadingForTask(int task_id) const;
    // Runs on the transfer thread whose upload just succeeded: hands it the upload start_upload
    // would give it next, unless the event manager's thread has to choose (a download waits, or
    // what transferThreadsMayGoOn names).
    bool continueUploads(FileTransferThread& thread);
    // Runs on a transfer thread's bookkeeping helper once the steps left of an upload it went on
    // from have ended: the upload leaves the started ones and is reported as continued.
    void uploadBookkept(FileTransferThread& thread, SharedLocalEvent upload);
    // Under upload_queue_mutex_: the place in the queue of the upload that goes next on a thread
    // (-1 when none may), and its move from the queue to the started uploads.
    int nextUploadIndex(const FileTransferThread* except) const;
    void markUploadStarted(int index);
    void finishContinuedUploads(FileTransferThread* thread);
    // The task's first synchronisation ends when nothing of it waits any more.
    void completeTaskIfDone(int task_id, bool notify, bool with_proxy_list);

    // An older version's marker file created or deleted.
    void handleMarkerEvent(const LocalEventEntity& event);
    bool findPendingCreation(std::int64_t target_id, int type, bool mark_done);
    // Priority events go to the front.
    static void insert_by_priority(QList<SharedRemoteEvent>& list, SharedRemoteEvent event);
    template <class List>
    static void drop_task_events(std::mutex& mutex, List& list, int task_id) {
        std::lock_guard<std::mutex> lock(mutex);
        drop_task_events_of(list, task_id);
    }

    // What stood at a path when a change of it was announced.
    struct entry_identity {
        enum class seen { unknown, nothing, entry } state = seen::unknown;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    struct own_change {
        LocalEventEntity event;  // path in normal form; for a folder moved away, its destination
        std::chrono::steady_clock::time_point registered;
        std::optional<written_content> written;
        entry_identity identity;  // read for deletions only
    };
    static entry_identity identity_at(const std::string& path);
    // Whether the entry now at a reported move's destination can be the one that stood at the
    // announced path; only a difference seen on both sides says no.
    static bool may_be_announced_entry(const entry_identity& announced, const entry_identity& moved);
    struct own_folder_move {
        int task_id;
        std::string from;  // normal form, as is `to`
        std::string to;
        std::chrono::steady_clock::time_point registered;
        bool is_file = false;
        entry_identity moved;  // for a file: what stood at `to` once moved
    };
    // Under ignored_changes_mutex_: forgets what has outlived own_change_lifetime.
    void drop_expired_own_changes_locked();
    // A copy of the client's own moves still remembered, read without holding the lock after.
    QList<own_folder_move> liveOwnMoves();
    // Whether a local event that matches is still to be handled: with the watcher (asked with
    // `in_watcher`, when given), queued, held, in the running batch or among its failures; with
    // `to_upload`, also among the files the batch handled, queued for upload or being uploaded.
    bool localEventWaiting(const std::function<bool(const SharedLocalEvent&)>& matches,
                           const std::function<bool()>& in_watcher = {}, bool to_upload = false);
    // followOwnFolderMoves, logged or not.
    bool carryThroughOwnMoves(LocalEventEntity& event, bool logged);
    // For a creation report at the old name of a file the client renamed, where another file
    // stands now: the renamed file at its new place, when it differs from what the trees hold
    // (changed before the client's move, under the same report); null otherwise.
    SharedLocalEvent movedFileChangedBeforeItsMove(const LocalEventEntity& event);
    // Where the client's own moves took the entry a report names; empty when none did.
    std::string placeAfterOwnMoves(const LocalEventEntity& event);

    std::mutex remote_queue_mutex_;
    QList<SharedRemoteEvent> remoteEventQueue;
    std::mutex held_remote_mutex_;
    QList<SharedRemoteEvent> heldRemoteEvents;
    std::mutex held_local_mutex_;
    local_event_list heldLocalEvents;
    std::mutex local_queue_mutex_;
    local_event_list localEventQueue;
    std::mutex ignored_changes_mutex_;
    own_change_list<own_change> ignoredLocalChanges;  // oldest first
    QList<own_folder_move> ownFolderMoves;  // oldest first
    std::deque<own_upload> ownUploads;      // oldest first
    QStringList clientDeletedFiles;
    std::mutex download_queue_mutex_;
    QList<SharedRemoteEvent> downloadQueue;
    // The queued downloads announced ahead, under download_queue_mutex_.
    std::unordered_set<const RemoteEventEntity*> downloadsAnnounced_;
    std::mutex upload_queue_mutex_;
    local_event_list uploadQueue;
    // The waiting upload of each path (one at most), under upload_queue_mutex_.
    std::unordered_map<std::string, SharedLocalEvent> queuedUploadOfPath;
    // The queued uploads announced ahead, under upload_queue_mutex_.
    std::unordered_set<const LocalEventEntity*> uploadsAnnounced_;
    // The uploads handed to a transfer thread and not finished yet, under upload_queue_mutex_:
    // other threads read them here, not in the transfer threads' own slots.
    QList<SharedLocalEvent> uploadsStarted_;
    // Made with the pool, in this manager's thread, before any transfer thread reads it.
    std::shared_ptr<upload_check_ahead> uploadChecksAhead_;
    // Owner thread only.
    QList<SharedRemoteEvent> proxyDelayedRemoteEvents;

    QList<FileTransferThread*> transferThreads;
    // Set while the pool is being stopped: no transfer thread goes on by itself.
    std::atomic<bool> transfersStopping_{false};
    int runningDownloads = 0;
    int runningUploads = 0;
    int downloadSlots = 1;
    int uploadSlots = 1;
    int transferThreadCount_ = 2;
    std::atomic<int> uncountedCount{0};

    // Owner thread only (finished slots and reload timers).
    QList<SharedRemoteEvent> delayedRemoteEvents;
    QList<SharedLocalEvent> delayedLocalEvents;
    // Folders of a task's event generation, in or out of a task; under sync_phase_mutex_.
    struct generated_folder {
        int task_id;
        std::int64_t folder_id;
        bool in_task;
    };
    QList<generated_folder> generatedFolderTasks;
    std::mutex sync_phase_mutex_;
    int phase = 4;
    bool serviceMode = false;
    bool sudoMode = false;
    bool newSyncTaskAllowed = true;
    std::atomic<int> pendingCount{0};
    std::atomic<int> runningCount{0};
    std::atomic<int> heldCount{0};
    std::atomic<int> presyncEventCount{0};
    std::atomic<bool> workSinceIdle{true};
    std::atomic<bool> countSoonPosted{false};
    std::atomic<std::int64_t> readAgainFrom{0};  // 0: nothing to read again
    // The steady listener reads again below this number: those events have rows to honour.
    std::atomic<std::int64_t> readAgainBelow{0};
    int lastLoggedRemoteCount = -1;
    bool pipelineRunning = false;
    QTimer* restartTimer = nullptr;
    QTimer* delayedReloadTimer = nullptr;
    QTimer* countTimer = nullptr;
    // A count since the last return to idle saw work: the burst's freed heap is given back then.
    bool countedWorkSinceHeapRelease = false;
    QTimer* connectionCheckTimer = nullptr;
    QTimer* proxyReloadTimer = nullptr;
    EventListenerThread* listenerThread_ = nullptr;
    // Made with the manager: a cancellation on another thread may ask for it before the pipeline
    // ever ran, and a QThread made there would have no parent and be read unordered.
    RemoteEventProcessThread* remoteThread_ = nullptr;
    LocalEventProcessThread* localThread_ = nullptr;
    bool localPipelineRunning = false;
    int lastLoggedLocalCount = -1;
    // Counts the local events queued again (failed ones, uploads, a batch's copies put at the
    // head): bumped once they are back in the queue and before they leave the batch, its results
    // or the started uploads, so that a look for waiting changes that ran meanwhile, which looks
    // at the queue first, is made again.
    std::atomic<std::uint64_t> localRequeues_{0};
    std::atomic<std::uint64_t> waitingChangesGoneOver_{0};
    std::function<void(local_look)> beforeLocalLook_;

    // The owner thread's waits. An idle wait of a pipeline ends when an event is queued for it.
    pipeline_idle localSide{this};
    pipeline_idle remoteSide{this};
    step_timer listenerWait{this};
    // When the listener's last request started, and the pause its failed or empty answers reached
    // (0: none).
    std::chrono::steady_clock::time_point listenerAskedAt{};
    std::chrono::milliseconds listenerBackOff{0};
    step_timer transferWait{this};
    step_timer presyncWait{this};
    step_timer reconnectWait{this};
    // The pause before the next attempt to sign in again (0: none yet).
    std::chrono::milliseconds reconnectBackOff{0};
    // The steps waiting for the connection, in the order they found it lost.
    std::vector<void (EventManager::*)()> connectionWaiters;
    // Other threads waiting in waitForConnection: woken when the connection is back, and sent
    // away by each stop of the threads (counted).
    std::mutex connection_wait_mutex_;
    std::condition_variable connectionBack;
    int connectionWaitStops = 0;
    // Looks at a platform that did not answer the last attempt to sign in again.
    doubling_pause reconnectLooks{first_look_pause, longest_look_pause};
    // The platform out of reach: the steps that wait for it, and the next look at it.
    doubling_pause outage{first_look_pause, longest_look_pause};
    step_timer outageWait{this};
    std::vector<std::pair<const char*, std::function<void()>>> outageWaiters;
    // Tasks whose given-up changes wait for their catch-up, with the place of each (for the log).
    std::mutex catch_up_mutex_;
    std::map<int, std::set<std::string>> catchUpTasks;
    doubling_pause catchUpPause{std::chrono::seconds(30), std::chrono::minutes(30)};
    step_timer catchUpWait{this};
    std::chrono::steady_clock::time_point lastCatchUp{};
    // Elements to read again by id at the next catch-up, under catch_up_mutex_.
    QList<RemoteEventEntity> catchUpReads;
    // How often each element (task, id) was read again so; a few times at most.
    std::map<std::pair<int, std::int64_t>, int> catchUpReadCount;
    // Failed remote events waiting for their pause, with the time it ends.
    std::mutex retry_wait_mutex_;
    std::vector<std::pair<SharedRemoteEvent, std::chrono::steady_clock::time_point>> retryWaiting;
    step_timer retryWait{this};
};
