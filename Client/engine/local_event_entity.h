#pragma once

// One change on the local side of a sync task: an element created, deleted, moved or renamed,
// a lock or unlock asked for a file, or a forced upload. A plain value: queues share it through
// QSharedPointer, the own-change list keeps copies.

#include <QSharedPointer>

#include <chrono>
#include <cstdint>
#include <string>

enum LocalEventType : std::int32_t {
    LocalElementCreated = 0,  // also a file whose content changed
    LocalElementModified = 1,
    LocalElementDeleted = 2,
    LocalElementMoved = 3,  // path: the source, secondPath: the destination
    LocalElementLocked = 4,
    LocalElementUnlocked = 5,
    LocalCreationIgnored = 6,
    LocalDeletionIgnored = 7,
    LocalElementForcedCreation = 8,
};

class LocalEventEntity {
public:
    static constexpr std::int32_t default_max_attempts = 10;

    void setTaskId(std::int32_t id) { taskId = id; }
    void setRemoteId(std::int64_t id) { remoteId = id; }
    void setPath(const std::string& value) { path = value; }
    void setSecondPath(const std::string& value) { secondPath = value; }
    void setParentId(std::int64_t id) { parentId = id; }
    void setFromShell(bool value) { fromShell = value; }
    void setDone(bool value) { done = value; }

    // Any new type gets a fresh allowance of attempts.
    void setType(std::int32_t value);
    // Only the plain kinds (created, modified, deleted) are taken; the allowance is reset anyway.
    void setBasicType(std::int32_t value);

    // Neither retried nor processed again.
    void markDone();
    bool canRetry() const { return attempts < maxAttempts; }
    // Queued again from the beginning.
    void resetAttempts();

    std::int32_t taskId = -1;
    std::int64_t remoteId = -1;
    bool done = false;
    std::string path;
    std::string secondPath;
    std::int64_t parentId = 0;  // a platform id: 64 bits like every other
    std::int32_t type = LocalElementCreated;
    std::int32_t maxAttempts = default_max_attempts;
    std::int32_t attempts = 0;
    bool fromShell = false;
    bool isFile = false;
    std::int64_t knownRemoteId = 0;
    bool inTransfer = false;
    bool fromStartupScan = false;
    std::int64_t timeStamp = 0;  // detection time, ms since the Unix epoch
    std::int32_t transferId = 0;
    // After a failed attempt, the next one waits until then.
    std::chrono::steady_clock::time_point notBefore{};
};

using SharedLocalEvent = QSharedPointer<LocalEventEntity>;
