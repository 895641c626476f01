#pragma once

// The engine's event queues, as far as the task manager and the selective-sync change queue use
// them. Declarations only: the manager is built with the sync engine.

class EventManager {
public:
    static EventManager* instance();

    // Remove every remote or local event held back for that task.
    void dropHeldRemoteEvents(int task_id);
    void dropHeldLocalEvents(int task_id);

    // Queues the priority event that applies the pending selective-sync changes of the task;
    // true when it was queued.
    bool raiseSyncChangesEvent(int task_id);
};
