#pragma once

// The engine's small family of polymorphic event items: the background items of the event
// queue (a bug-report upload, a partial synchronisation of folders) and the raw events of the
// cache comparison and of the file moves carried to the disk.

#include <QDateTime>
#include <QList>

#include <cstdint>
#include <string>

class eventcommonbase {
public:
    virtual ~eventcommonbase() = default;
    virtual std::int32_t task_id() const = 0;
};

// --- Background items. ---------------------------------------------------------------------

enum BackgroundEventKind : std::int32_t {
    UploadFileKind = 0,
    DownloadFileKind = 1,
    UploadBugReportKind = 3,
    RightsChangeKind = 4,
    PartialSyncKind = 5,
};

class eventbase : public eventcommonbase {
public:
    virtual std::int32_t kind() const = 0;
};

// Folders of one task that need a partial synchronisation.
class evpartialsync : public eventbase {
public:
    explicit evpartialsync(std::int32_t task) : task(task) {}
    std::int32_t task_id() const override { return task; }
    std::int32_t kind() const override { return PartialSyncKind; }

    QList<std::int64_t> first_list;
    std::int32_t task;
    QList<std::int64_t> folder_ids;
    QDateTime time_stamp;  // set by the queue
};

// An error report to upload; it belongs to no task.
class evuploadbugreport : public eventbase {
public:
    evuploadbugreport(std::string details, std::string report_kind)
        : details(std::move(details)), report_kind(std::move(report_kind)) {}
    std::int32_t task_id() const override { return 0; }
    std::int32_t kind() const override { return UploadBugReportKind; }

    std::string details;
    std::string report_kind;
};

// --- Raw events. ---------------------------------------------------------------------------

class raweventbase : public eventcommonbase {
public:
    virtual std::int32_t kind() const = 0;
};

// A local change found without a watcher: kind is a LocalEventType (0 created, 2 deleted), or
// 14 and 13 for the old and the new path of a file the client moves itself.
class rawlocalevent : public raweventbase {
public:
    rawlocalevent(std::string path, std::int32_t kind, std::int32_t task)
        : event_kind(kind), path(std::move(path)), task(task) {}
    std::int32_t task_id() const override { return task; }
    std::int32_t kind() const override { return event_kind; }

    std::int32_t event_kind;
    std::int64_t remote_id = 0;
    std::string path;
    std::int32_t task;
};
