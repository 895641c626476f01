#pragma once

// One worker of the transfer pool: each start moves one file, an upload of a local change or a
// download of a remote one, and ends. The event manager hands an idle thread its job, starts it
// and, in the slot connected to `finished()`, reads which job ran and how it went, then clears
// the thread for the next job.
//
// The jobs are set while the thread is idle, and by the thread itself when it goes on with the
// next transfer; they are read by others under the thread's mutex. The registries the runs touch
// guard themselves.
//
// Once a transfer succeeded the thread asks its next-job source of that kind for the transfer
// that goes next and runs it at once, rather than end its batch and wait for the event manager's
// thread to hand it over; `upload_continued()` and `download_continued()` tell that thread about
// the transfers that ended meanwhile. When it goes on after an upload of a file new to this
// device, the steps left of that upload (its file row, its shown state, its path let go) run
// on the thread's bookkeeping helper while the next file travels; until they have ended the
// upload counts as this thread's for whoever asks about its path, and only then is it reported.

#include "api/model/remoteevententity.h"
#include "engine/batch_thread.h"
#include "engine/local_event_entity.h"
#include "engine/upload_bookkeeping.h"

#include <QSharedPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class FileInfo;
class apifunctions;
class tessalyexception;
struct synced_content_record;

class FileTransferThread : public batch_thread {
    Q_OBJECT

public:
    // The outcome of a download stopped by a local change that it set aside as a conflict copy:
    // the path is free now, the download can go again at once.
    static constexpr int set_aside_retry = 33;  // apart from the server-error retry mark (32)
    // The outcome of a download whose local file could not be replaced: it waits among the
    // delayed events (past the missing-parent mark, 34).
    static constexpr int not_replaceable = 35;

    explicit FileTransferThread(QObject* parent = nullptr);
    ~FileTransferThread() override;

    // False (and nothing kept) while the thread holds a job of either kind.
    bool set_local_event(QSharedPointer<LocalEventEntity> event);
    bool set_remote_event(QSharedPointer<RemoteEventEntity> event);
    QSharedPointer<LocalEventEntity> local_event();
    QSharedPointer<RemoteEventEntity> remote_event();

    // Called on this thread after each successful upload; true when it made the thread go on
    // with another upload (through continue_with). Set while the thread is idle.
    using next_upload_source = std::function<bool(FileTransferThread&)>;
    void set_next_upload_source(next_upload_source source) { next_upload_source_ = std::move(source); }
    // The source's hand-over: the upload that ended goes to the continued list, `next` runs now.
    void continue_with(QSharedPointer<LocalEventEntity> next);
    // The uploads that ended with success while the thread went on, oldest first.
    QList<QSharedPointer<LocalEventEntity>> take_continued_uploads();
    // Called on the bookkeeping helper once the steps left of `upload` have ended; the sink
    // hands the upload to add_bookkept_upload. Without a sink every upload ends on the thread.
    using upload_bookkept_sink = std::function<void(FileTransferThread&, QSharedPointer<LocalEventEntity>)>;
    void set_upload_bookkept_sink(upload_bookkept_sink sink) { upload_bookkept_sink_ = std::move(sink); }
    // The upload whose steps left have ended joins the continued list.
    void add_bookkept_upload(QSharedPointer<LocalEventEntity> upload);
    // The upload whose steps left have yet to end (empty when none), and whether it is one of
    // that path (or of a path the busy-path registry takes for it).
    QSharedPointer<LocalEventEntity> finishing_upload();
    bool finishing_upload_at(const std::string& path);

    // The same for downloads: called on this thread after each successful download.
    using next_download_source = std::function<bool(FileTransferThread&)>;
    void set_next_download_source(next_download_source source) { next_download_source_ = std::move(source); }
    void continue_with(QSharedPointer<RemoteEventEntity> next);
    QList<QSharedPointer<RemoteEventEntity>> take_continued_downloads();

    bool is_busy();
    // Drops both jobs and makes the thread idle again.
    void clear();
    // The held download is finished for good; the running transfer stops at its next
    // cancellation check (only while that download is the thread's job).
    void mark_remote_event_done();
    // The running transfer (of either kind) stops at its next cancellation check.
    void cancel_running_transfer();
    // The same, only while that upload is the thread's job (it may have gone on to the next one).
    void cancel_upload(const QSharedPointer<LocalEventEntity>& upload);

    // true: the last run was a download; false: an upload.
    bool job_kind() const { return job_kind_; }
    // The last run's result: true when the job is settled.
    bool outcome() const { return outcome_; }

    // The download run, called by run(); public for the engine's own checks.
    bool run_download();

signals:
    // An upload ended with success and the thread went on with the next one.
    void upload_continued();
    // The same for a download.
    void download_continued();

protected:
    void batch() override;

private:
    // The bodies of the runs once the job and the platform client are known.
    // One download job: the run and, once it settled, its row stored done.
    bool run_download_job();
    bool download_with(RemoteEventEntity& event, apifunctions& api, const FileInfo& remote);
    bool download_to(RemoteEventEntity& event, apifunctions& api, const FileInfo& remote,
                     const std::string& target);
    bool check_uploaded_file(RemoteEventEntity& event, const FileInfo& remote);
    void set_case_variant_aside(RemoteEventEntity& event, const FileInfo& remote);
    // The upload run, with the steps left of a sent file new to this device kept in
    // steps_left_ rather than run; finish_upload() runs them.
    bool send_upload();
    void finish_upload();
    // After a sent upload with steps left: hands them to bookkeeping_ and takes the next upload;
    // false (the steps still left) when there is none.
    bool go_on_while_bookkeeping();
    // `started` is what the local tree recorded as synced before the upload; a sent file is
    // left in `sent` for the caller to record.
    struct sent_file;
    bool upload_with(LocalEventEntity& event, apifunctions& api, const synced_content_record& started,
                     std::unique_ptr<sent_file>& sent);
    void upload_failed(LocalEventEntity& event, apifunctions& api, const tessalyexception& e);
    void queue_verification_download(const LocalEventEntity& event, apifunctions& api);

    std::mutex mutex_;
    QSharedPointer<LocalEventEntity> local_job_;
    QSharedPointer<RemoteEventEntity> remote_job_;
    QList<QSharedPointer<LocalEventEntity>> continued_;
    QList<QSharedPointer<RemoteEventEntity>> continued_downloads_;
    next_upload_source next_upload_source_;
    next_download_source next_download_source_;
    upload_bookkept_sink upload_bookkept_sink_;
    QSharedPointer<LocalEventEntity> finishing_;  // its steps left run on bookkeeping_
    std::string finishing_key_;                   // its path's key in the busy-path registry
    std::function<void()> steps_left_;
    bool job_kind_ = false;
    bool outcome_ = false;
    bool busy_ = false;
    std::atomic<int> thread_id_{0};
    // Last: it ends first, while the members its steps reach still exist.
    upload_bookkeeping bookkeeping_;
};

// The event log lines of the runs.
void log_download_event(const RemoteEventEntity& event, const std::string& message, int level);
void log_upload_event(const LocalEventEntity& event, const std::string& message, int level);
