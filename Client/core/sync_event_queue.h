#pragma once

// Seam: the sync engine's event queues, filled by its event manager. While it is missing
// nothing can be queued and every call answers false.

#include <cstdint>
#include <string>

// What a queued remote event carries when the error manager asks again for an element.
struct remote_event_request {
    std::uint64_t event_id = 0;
    std::uint64_t target_id = 0;
    std::uint64_t parent_id = 0;
    int type = 0;    // 3 file created, 27 partial synchronisation of a folder
    int option = 0;
    int task_id = 0;
};

class sync_event_queue {
public:
    virtual ~sync_event_queue() = default;

    // Queues a copy as a remote event; without check no duplicate test is made. True when queued.
    virtual bool addRemoteEvent(const remote_event_request& event, bool check) = 0;
    // Queues a local "created" change of the path in the task. False when the queue refused it.
    virtual bool addLocalCreatedEvent(const std::string& path, int task_id) = 0;
};
