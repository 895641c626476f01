#pragma once

// Runs one batch of remote events through its own event worker and sorts each by its outcome:
// finished (recorded done), handed over for download, to be retried, or waiting for the proxy.
// The event manager fills the batch, starts the thread and collects the lists once it ended.
//
// The run holds the input queue's and the download list's mutexes for the whole batch: adding,
// clearing, reading the download list and cancelling wait until the batch is over. Lock order:
// input queue, then download list; the other mutexes are taken alone.
//
// The descriptions of the files that the batch's creation events name are read ahead while the
// events before them are handled (file_read_ahead); the events themselves run in queue order.
// Their handlers' rows are written a few dozen to a commit (remote_file_rows).

#include "api/model/remoteevententity.h"
#include "engine/batch_thread.h"
#include "engine/file_read_ahead.h"
#include "engine/remote_file_rows.h"

#include <QList>
#include <QSharedPointer>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <unordered_set>

class EventWorker;

using SharedRemoteEvent = QSharedPointer<RemoteEventEntity>;
using ready_folders = std::set<std::pair<int, std::int64_t>>;

// Removes the not-done events of those selective-sync changes, and every not-done event that
// applies the pending changes (type 35), from the list.
void remove_sync_change_events(const QList<qint64>& change_ids, QList<SharedRemoteEvent>& list);

class RemoteEventProcessThread : public batch_thread {
    Q_OBJECT

public:
    explicit RemoteEventProcessThread(QObject* parent = nullptr);
    ~RemoteEventProcessThread() override;

    void addEvent(SharedRemoteEvent event);
    void clearAll();
    int receivedCount();
    QList<SharedRemoteEvent> retryEvents();
    QList<SharedRemoteEvent> downloadEvents();
    QList<SharedRemoteEvent> proxyDelayedEvents();
    void cancelSyncChangeEvents(const QList<qint64>& change_ids);
    // The events of a task in the batch or its results; from any thread, after the batch in hand.
    bool holdsTaskEvents(int task_id);
    void dropTaskEvents(int task_id);

protected:
    void batch() override;

private:
    void record(const RemoteEventEntity& event);
    // Starts the reads of the next creation events of the queue, as far as the read ahead holds;
    // `settled` holds the events read ahead or never to be in this batch.
    // `ready` holds the folders whose creations were found ready to read (task, folder).
    void read_ahead_of_queue(std::unordered_set<const RemoteEventEntity*>& settled, ready_folders& ready);

    std::mutex queue_mutex_;
    QList<SharedRemoteEvent> queue_;
    std::mutex retry_mutex_;
    QList<SharedRemoteEvent> retry_;
    std::mutex download_mutex_;
    QList<SharedRemoteEvent> downloads_;
    std::mutex proxy_mutex_;
    QList<SharedRemoteEvent> proxy_delayed_;
    EventWorker* worker_;
    file_read_ahead read_ahead_;
    remote_file_rows file_rows_;
    std::atomic<int> received_{0};
};
