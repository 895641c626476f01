/*
 * Keeps the state of an event consistent while it is copied and retried. Construction and
 * assignment both go through one field-by-field copy, since QObject itself cannot be copied.
 * Setting the type also adjusts flags and the attempts limit, and finishing an event uses up its
 * attempts. The attached node is shared by the event and its copies.
 */
#include "api/model/remoteevententity.h"

#include "api/model/fileinfo.h"

namespace {
const QString DATE_FORMAT = QStringLiteral("dd/MM/yyyy");
}

RemoteEventEntity::RemoteEventEntity() : QObject(nullptr) {}

// The base is built afresh, so a copy has no QObject parent and no signal connections of the
// original.
RemoteEventEntity::RemoteEventEntity(const RemoteEventEntity& other) : QObject(nullptr) {
    copy_fields(other);
}

RemoteEventEntity& RemoteEventEntity::operator=(const RemoteEventEntity& other) {
    if (this != &other)
        copy_fields(other);
    return *this;
}

// A new field must be added here too, or copies silently miss it. Copying fileNode shares the node
// instead of duplicating it.
void RemoteEventEntity::copy_fields(const RemoteEventEntity& o) {
    eventId = o.eventId;
    targetId = o.targetId;
    parentId = o.parentId;
    done = o.done;
    author = o.author;
    type = o.type;
    option = o.option;
    transferOutcome = o.transferOutcome;
    taskId = o.taskId;
    priority = o.priority;
    engineFlag1 = o.engineFlag1;
    originEventId = o.originEventId;
    engineFlag2 = o.engineFlag2;
    engineFlag3 = o.engineFlag3;
    engineText1 = o.engineText1;
    transferText = o.transferText;
    engineText2 = o.engineText2;
    typeFlagA = o.typeFlagA;
    typeFlagB = o.typeFlagB;
    engineFlag4 = o.engineFlag4;
    engineFlag5 = o.engineFlag5;
    attempts = o.attempts;
    maxAttempts = o.maxAttempts;
    transferNumber = o.transferNumber;
    reportTransfer = o.reportTransfer;
    engineFlag6 = o.engineFlag6;
    proxyDelayed = o.proxyDelayed;
    downloadRetriedAfterSetAside = o.downloadRetriedAfterSetAside;
    parentFolderWaits = o.parentFolderWaits;
    parentMissingSince = o.parentMissingSince;
    awaitedPath = o.awaitedPath;
    retries = o.retries;
    lastTryDate = o.lastTryDate;
    raisedByChange = o.raisedByChange;
    fileNode = o.fileNode;
    fileNodeMark = o.fileNodeMark;
    syncChangeId = o.syncChangeId;
}

// A flag that the matching case does not assign keeps its earlier value.
void RemoteEventEntity::setType(int code) {
    type = code;
    switch (code) {
    case 6: case 7: case 8: case 16: case 17: case 18: case 19: case 20:
        typeFlagA = false;
        break;
    case 11: case 12:
        typeFlagA = true;
        break;
    case 15: case 23: case 24:
        typeFlagA = false;
        typeFlagB = true;
        break;
    case 22:
        typeFlagA = true;
        typeFlagB = true;
        break;
    default:
        break;
    }
    maxAttempts = default_max_attempts;
}

void RemoteEventEntity::setDone(bool value) {
    done = value;
    if (value)
        attempts = maxAttempts;
}

// The limit in maxAttempts and the separate retries counter stay as they are.
void RemoteEventEntity::resetAttempts() {
    done = false;
    attempts = 0;
    proxyDelayed = false;
}

void RemoteEventEntity::setProxyDelayed(bool value) {
    if (eventId != 0)
        proxyDelayed = value;
}

void RemoteEventEntity::setLastTryDate(const QString& text) {
    // An impossible day such as 31/02/2024 is invalid too, and lastTryDateText then returns an
    // empty text.
    const QDate day = QDate::fromString(text, DATE_FORMAT);
    lastTryDate = day.isValid() ? QDateTime(day, QTime(0, 0)) : QDateTime();
}

QString RemoteEventEntity::lastTryDateText() const {
    return lastTryDate.isValid() ? lastTryDate.toString(DATE_FORMAT) : QString();
}

// The node must have no other owner, such as a folder's list, or it would be deleted twice. Copies
// made earlier keep the previous node.
void RemoteEventEntity::setFileNode(BaseFileInfo* node) { fileNode.reset(node); }

FileInfo* RemoteEventEntity::fileInfo() const { return dynamic_cast<FileInfo*>(fileNode.get()); }

std::shared_ptr<FileInfo> RemoteEventEntity::sharedFileInfo() const {
    return std::dynamic_pointer_cast<FileInfo>(fileNode);
}
