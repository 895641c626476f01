#pragma once

// Tells the GUI which files are being transferred and how far each has come. Threads record
// their changes under a lock; 10 ms after the first unsignalled change, `update` turns them into
// signals on the object's own thread, the application's main thread. Progress is signalled in
// steps of at least 1 % of the size.
//
// `update` emits while it holds the lock, so receivers must not call back into the object.
// A path announced twice is one entry per announcement; sizes, bytes and ends go to the first
// entry of that path that has not ended yet.

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>

class QTimer;

class TransferBroadcast : public QObject {
    Q_OBJECT

public:
    // Created on first use, never destroyed.
    static TransferBroadcast* instance();

    // An object of its own; it moves to the application's main thread.
    TransferBroadcast();

    void transfer_download(const QString& path) { add_transfer(path, true); }
    void transfer_upload(const QString& path) { add_transfer(path, false); }
    void add_transfer(const QString& path, bool is_download);
    void set_size(const QString& path, qulonglong size);
    void add_bytes(const QString& path, qulonglong bytes);
    // A transfer that did not succeed ends with `transferFailed` in place of `transferEnded`.
    void end_transfer(const QString& path, bool succeeded = true);
    // A transfer dropped before its end (its task removed, its folder no longer synchronised)
    // ends with `transferCancelled`.
    void cancel_transfer(const QString& path);

    // Signals every listed transfer again, as far as it has come, without changing anything
    // (for a list that connects late).
    void replay();

signals:
    void transferStarted(QString path, bool isDownload);
    void transferUpdated(QString path, qulonglong sentBytes);
    void transferSizeDefined(QString path, qulonglong size);
    void transferEnded(QString path);
    void transferFailed(QString path);
    void transferCancelled(QString path);

private slots:
    void update();

private:
    enum change : quint32 { started = 1, size_defined = 2, progressed = 4, finished = 8 };

    struct broadcast_entry {
        std::uint64_t order = 0;  // announcement order
        QString path;
        bool is_download = false;
        quint64 sent = 0;
        quint64 last_reported = 0;
        quint64 size = 0;
        quint32 flags = 0;
        bool failed = false;
        bool cancelled = false;
    };

    using entry_list = std::list<broadcast_entry>;

    // The first entry of that path still running, or the list's end; the caller holds the mutex.
    entry_list::iterator find_locked(const QString& path);
    // The entry has ended: later changes of its path go to the next running one.
    void mark_finished_locked(entry_list::iterator entry);
    // The entry has a change for the next update.
    void note_change_locked(entry_list::iterator entry);
    void schedule_update();
    void finish(const QString& path, bool failed, bool cancelled);

    std::mutex mutex_;
    std::atomic<bool> update_scheduled_{false};
    entry_list entries_;
    std::uint64_t next_order_ = 0;
    // With every waiting transfer listed, neither a change nor an update walks through all of
    // them: the running entries of each path, first announced first, and the entries changed
    // since the last update, in announcement order.
    QHash<QString, std::deque<entry_list::iterator>> running_;
    std::map<std::uint64_t, entry_list::iterator> changed_;
    QTimer* timer_;
};
