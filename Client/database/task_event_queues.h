#pragma once

// The engine's event queues, as far as the task manager and the selective-sync change queue
// reach them. Filled by the engine at start-up; before that no event is held or queued.

class task_event_queues {
public:
    virtual ~task_event_queues() = default;

    // Remove every remote or local event held back for that task.
    virtual void dropHeldRemoteEvents(int task_id) = 0;
    virtual void dropHeldLocalEvents(int task_id) = 0;

    // Queues the priority event that applies the pending selective-sync changes of the task;
    // true when it was queued.
    virtual bool raiseSyncChangesEvent(int task_id) = 0;
};
