#pragma once

// Runs one batch of local events per start: every record goes through the event filter, folder
// moves are prepared and file moves split into a deletion and a creation, then the record goes
// to the thread's own worker. Failed records and processed files (waiting for their upload) are
// sorted into two lists that the event manager reads once the thread has finished.

#include "engine/batch_thread.h"
#include "engine/local_event_entity.h"

#include <QList>

#include <functional>
#include <mutex>
#include <string>

class EventWorker;

class LocalEventProcessThread : public batch_thread {
public:
    explicit LocalEventProcessThread(QObject* parent = nullptr);
    ~LocalEventProcessThread() override;

    // Fed and read by the event manager while the thread is not running.
    void appendEvent(const SharedLocalEvent& event);
    void clearLists();
    int inputEventCount();
    int failedEventCount();
    int processedFileCount();
    QList<SharedLocalEvent> failedEvents();
    QList<SharedLocalEvent> processedFiles();
    // Whether an event of the batch still to run (the one being handled too), or of its failed
    // or processed results, matches; from any thread, each list read under its own lock.
    bool inputHolds(const std::function<bool(const SharedLocalEvent&)>& matches);
    bool resultsHold(const std::function<bool(const SharedLocalEvent&)>& matches);
    bool failuresHold(const std::function<bool(const SharedLocalEvent&)>& matches);
    // The batch skips a task being removed, so only its results are dropped here.
    void dropTaskResults(int task_id);

protected:
    void batch() override;

private:
    void queueNewEvent(int type, int task_id, bool is_file, const std::string& path, bool at_front);
    void queueContentsAsNew(const LocalEventEntity& move);
    // A file move becomes a deletion and a creation at the head of the batch (true); a folder
    // move is turned to its destination with its remote id (false), unless the folder that moved
    // is not the one the trees know at its old place (true).
    bool prepareMove(const SharedLocalEvent& event);
    void removeFromInput(const SharedLocalEvent& event);

    QList<SharedLocalEvent> inputEvents;
    QList<SharedLocalEvent> failedEvents_;
    QList<SharedLocalEvent> processedFiles_;
    EventWorker* worker;
    std::mutex inputMutex;
    std::mutex failedMutex;
    std::mutex processedMutex;
};
