#pragma once

// One platform event, or an internal command of the sync engine, as it travels through the
// engine. Shared between threads by QSharedPointer to a heap copy; lists handed out by the
// databases are owned by the caller.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class BaseFileInfo;
class FileInfo;

class RemoteEventEntity : public QObject {
    Q_OBJECT

public:
    static constexpr int default_max_attempts = 10;

    RemoteEventEntity();
    RemoteEventEntity(const RemoteEventEntity& other);
    RemoteEventEntity& operator=(const RemoteEventEntity& other);
    ~RemoteEventEntity() override = default;

    // Stores the type; the type flags follow it and the attempts limit goes back to 10.
    void setType(int code);
    int getType() const { return type; }

    // true also exhausts the attempts, so nothing retries a finished event.
    void setDone(bool value);
    bool attemptsExhausted() const { return attempts >= maxAttempts; }
    void resetAttempts();
    // Only a platform event (eventId not 0) can wait for the proxy.
    void setProxyDelayed(bool value);

    // "dd/MM/yyyy" (midnight of that day); any other text gives an invalid date.
    void setLastTryDate(const QString& text);
    void setLastTryDate(const std::string& text) { setLastTryDate(QString::fromStdString(text)); }
    // "dd/MM/yyyy"; empty for an invalid date.
    QString lastTryDateText() const;

    // Attaches a node of the remote tree, owned from then on (with the event's copies); null
    // drops it.
    void setFileNode(BaseFileInfo* node);
    // The attached node as a file; null when none is attached or it is a folder.
    FileInfo* fileInfo() const;
    std::shared_ptr<FileInfo> sharedFileInfo() const;

    void setTargetId(std::int64_t id) { targetId = id; }
    void setParentId(std::int64_t id) { parentId = id; }
    void setTaskId(int id) { taskId = id; }
    void setPriority(bool value) { priority = value; }
    void setReportTransfer(bool value) { reportTransfer = value; }

    // The engine's names for the fields this layer only carries.
    bool raisedByPartialSync() const { return engineFlag1; }  // the downloads check versions
    bool isStartupEvent() const { return engineFlag2; }
    void setStartupEvent(bool value) { engineFlag2 = value; }
    // The verification download queued after an own upload.
    bool isUploadCheck() const { return engineFlag3; }
    void setUploadCheck(bool value) { engineFlag3 = engineFlag6 = value; }
    bool inTransfer() const { return engineFlag4; }
    void setInTransfer(bool value) { engineFlag4 = value; }
    const std::string& name() const { return engineText1; }
    void setName(const std::string& value) { engineText1 = value; }
    // The local file a download writes; also the GUI's transfer line.
    const std::string& localPath() const { return transferText; }
    void setLocalPath(const std::string& value) { transferText = value; }
    const std::string& parentLocalPath() const { return engineText2; }
    void setParentLocalPath(const std::string& value) { engineText2 = value; }

    std::int64_t eventId = 0;
    std::int64_t targetId = 0;
    std::int64_t parentId = 0;
    bool done = false;
    std::string author;
    int type = 34;
    int option = 0;
    int transferOutcome = 0;
    int taskId = 0;
    bool priority = false;
    bool engineFlag1 = false;
    std::int64_t originEventId = 0;
    bool engineFlag2 = false;
    bool engineFlag3 = false;
    std::string engineText1;
    std::string transferText;
    std::string engineText2;
    bool typeFlagA = true;
    bool typeFlagB = false;
    bool engineFlag4 = false;
    bool engineFlag5 = false;
    int attempts = 0;
    int maxAttempts = default_max_attempts;
    int transferNumber = 0;
    bool reportTransfer = true;
    bool engineFlag6 = false;
    bool proxyDelayed = false;
    // A download found the local file changed, set it aside as a conflict copy and was sent
    // straight back to the download queue (once per event).
    bool downloadRetriedAfterSetAside = false;
    // An event the engine raised itself whose parent folder the disk lacked: how often it waited
    // for the folder's pending changes, and since when the folder was found missing.
    int parentFolderWaits = 0;
    std::chrono::steady_clock::time_point parentMissingSince{};
    // The local place the handler could not change yet (a path a transfer held, a place another
    // folder still took): the event goes again once it is free.
    std::string awaitedPath;
    int retries = 0;
    QDateTime lastTryDate;
    int raisedByChange = 0;
    std::shared_ptr<BaseFileInfo> fileNode;
    // The engine's event mark of the file when the attached node was read.
    std::uint32_t fileNodeMark = 0;
    std::int64_t syncChangeId = 0;

private:
    void copy_fields(const RemoteEventEntity& other);
};
