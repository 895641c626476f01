#pragma once

// The one gateway to the three local databases. One method per query; each takes its file's
// mutex for the whole call and uses the file's kept connection inside it, so work on one file is
// serialised while work on different files runs in parallel. A method never holds
// two file mutexes at once (only the start-up does, in the order folder caches, states,
// configuration).

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "database/configdb_settings.h"
#include "database/connection_slot.h"
#include "database/done_marks.h"
#include "database/folder_rights_memo.h"
#include "database/eventnumber_batch.h"
#include "database/serverconfig.h"
#include "database/sqldb.h"
#include "database/sync_change.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class RemoteEventEntity;

// The sync state and lock state codes of one path (statescache.db).
struct path_state {
    int state = 0;
    int lock_state = 0;
};
using path_state_map = std::map<std::string, path_state>;

struct tasksync_entry {
    std::int32_t task_id = 0;
    std::string priority;
    bool already_synced = false;
};

struct ordered_event {
    std::int64_t event_id = 0;
    bool done = false;
};

class databasemanager {
public:
    // Built on first use, which creates, checks, migrates or re-creates the files. No lock:
    // the first call happens during start-up, before other threads use it.
    static databasemanager* instance();
    static void destroy_instance();

    // The path relative to the task's local root; without a root, the path as given. "/" is the
    // only separator: a "\" belongs to the name it is in.
    static QString getRelativePath(int task_id, const QString& absolute_path);

    // --- config.db ---
    bool addEventNumber(const RemoteEventEntity& event, bool insert_only);
    // addEventNumber (not insert-only) of each event, in one transaction.
    bool addEventNumbers(const QList<RemoteEventEntity>& events);
    bool addEventNumbers(eventnumberbatch* batch);
    bool addProperty(const std::string& name, const std::string& value);
    bool addSyncFolders(int task_id, const QList<qint64>& folder_ids);
    int addTask(const synctask& task);
    bool addTaskSync(int task_id, const std::string& priority, bool already_synced);
    bool deleteAllEventNumbers();
    bool deleteEventNumber(qint64 event_id);
    bool deleteEventNumbers(int task_id);
    bool deleteEventNumbersAbove(int task_id, qint64 event_id);
    bool deleteEventNumbersBelow(int task_id, qint64 event_id);
    bool deleteProperty(const std::string& name);
    bool deleteTask(int task_id);
    bool deleteTaskSync(int task_id);
    QString getAccountId();
    // `outcome`, when given, tells why no record came back (configdb::read_outcome); a file
    // that cannot be opened counts as a failed read.
    std::unique_ptr<serverconfig> getConfig(configdb::read_outcome* outcome = nullptr);
    RemoteEventEntity getEventNumber(qint64 event_id);
    QList<RemoteEventEntity> getEventNumbers();
    QList<RemoteEventEntity> getEventNumbersOfTask(int task_id);
    std::unique_ptr<std::vector<ordered_event>> getEventNumbersOrdered(int task_id);
    qint64 getLastEventId();
    bool getProperty(const std::string& name, std::string& value, bool& found);
    QList<qint64> getSyncFolders(int task_id);
    int getTaskSync(int task_id, std::string& priority, bool& already_synced);
    QList<tasksync_entry> getTaskSyncs();
    bool saveConfig(const serverconfig& config);
    // A done row waits with the other done marks (done_marks.h); any other is written at once.
    bool saveEventNumber(qint64 event_id, bool done, int task_id, int attempts,
                         const QDateTime& last_try, bool force);
    // Writes the waiting done marks; false when they could not be written (they wait on).
    bool flushDoneMarks();
    bool setTaskAlreadySynced(int task_id, bool already_synced);
    bool updateEventNumber(const RemoteEventEntity& event);
    bool updateEventNumberWithTask(const RemoteEventEntity& event);
    bool updateTaskSync(int task_id, bool already_synced, const std::string& priority);

    // --- folderscache.db ---
    bool addFile(FileInfo* file, int task_id, bool local, bool replace);
    // One file row to write: a new row (written over one of the same id) or an update.
    struct file_row {
        FileInfo* file;
        bool local;
        bool insert;
    };
    // Writes the rows in order, as addFile(replace) and updateFile would one by one, in one
    // transaction: a row that fails does not stop the others, and the file waits for one commit
    // instead of one per row. False when any row failed.
    bool storeFiles(const std::vector<file_row>& rows, int task_id);
    bool addFolder(FolderInfo* folder, int task_id, bool local, bool replace, bool own_sync_state);
    qint64 addSyncChange(int task_id, qint64 target_id, qint64 parent_id, int type);
    bool addSyncChange(int task_id, const QList<SyncChange>& changes);
    bool decrementEventCount(qint64 change_id, int n, bool check);
    bool deleteFile(qint64 file_id, int task_id, bool local);
    bool deleteFolder(qint64 folder_id, int task_id, bool local);
    bool deleteSyncChange(qint64 change_id);
    bool deleteSyncChange(const QList<qint64>& change_ids);
    bool deleteTaskCache(int task_id);
    bool disableFolderSyncType(int task_id, qint64 folder_id, int bits);
    bool enableFolderSyncType(int task_id, qint64 folder_id, int bits);
    bool fileExists(const QString& path, int task_id, bool local);
    bool folderExists(const QString& path, int task_id, bool local);
    std::unique_ptr<FileInfo> getFileByPath(const QString& path, int task_id, bool local);
    // The platform-side row's guid, else the local row's (one look at the file).
    std::string getFileReference(qint64 file_id, int task_id);
    bool getFileIds(int task_id, qint64 folder_id, QList<qint64>& ids, bool local);
    qint64 getFileParentId(qint64 file_id, int task_id, bool local);
    // The first file row of the task without a GUID at or after the row position `from_row`; `row`
    // receives its position.
    bool getFileWithoutGuid(int task_id, qint64 from_row, qint64& file_id, qint64& row);
    std::unique_ptr<FolderInfo> getFolderByPath(const QString& path, int task_id, bool local);
    qint64 getFolderIdByPath(int task_id, const QString& path);
    qint64 getFolderParentId(qint64 folder_id, int task_id, bool local);
    int getFolderSyncType(int task_id, const QString& path);
    int getFolderSyncType(int task_id, qint64 folder_id);
    bool getNextSyncChange(qint64 after_id, SyncChange& change);
    bool getSubFolderIds(int task_id, qint64 folder_id, QSet<qint64>& ids, bool recursive,
                         bool local);
    bool getSyncChanges(int task_id, QList<SyncChange>& changes);
    int getTaskIdOfFile(qint64 file_id);
    int getTaskIdOfFolder(qint64 folder_id);
    std::unique_ptr<FolderInfo> get_folder(qint64 folder_id, int task_id, bool local);
    // The folder's own record and sync bits, without its contents.
    std::unique_ptr<FolderInfo> get_folder_row(qint64 folder_id, int task_id, bool local);
    bool hasUnfinishedSyncChanges();
    bool localFolderExists(qint64 folder_id);
    bool removeFiles(const QList<qint64>& file_ids, bool local, unsigned& deleted);
    bool renameFolder(int task_id, qint64 folder_id, const std::string& name, bool local);
    bool resetFolderDates(FolderInfo* folder, int task_id, bool local);
    bool resetSyncChanges();
    bool setEventCount(qint64 change_id, int count);
    bool setFilesGuid(qint64 file_id, const QString& guid);
    bool setFolderSyncType(int task_id, const QList<FolderInfo*>& folders, int bits);
    bool setSyncChanges(int task_id, const QList<SyncChange>& changes);
    bool updateFile(FileInfo* file, int task_id, bool local);
    bool updateFolder(FolderInfo* folder, int task_id, bool local);

    // --- statescache.db ---
    bool addState(const std::string& path, int state, int lock_state);
    bool addStates(const path_state_map& states);
    bool addSyncDir(const std::string& path);
    bool deleteStates(const path_state_map& states);
    bool deleteSyncDir(const std::string& path);
    std::vector<std::string> getPathsWithState(int state);

    // --- both caches, one after the other ---
    void clearCaches();

    const std::string& folderscache_path() const { return folderscache_path_; }
    const std::string& statescache_path() const { return statescache_path_; }
    const std::string& config_path() const { return config_path_; }

    databasemanager(const databasemanager&) = delete;
    databasemanager& operator=(const databasemanager&) = delete;

private:
    databasemanager() = default;
    void init();
    void create_all();
    // Start-up, all three file mutexes held.
    void set_aside_unusable_files();
    void set_aside_for_recreation();

    // The call frame: the file's mutex, the file's kept connection, the failure value when the
    // file cannot be opened (with the "[CCH]" line when a method name is given).
    template <typename Result, typename Work>
    Result on_file(std::mutex& mutex, connection_slot& slot, const std::string& path,
                   sqldb::file_kind kind, Result failure, const char* cch_name, Work&& work);
    // config.db cannot be rebuilt from the platform: its commits wait for the disk. The waiting
    // done marks are written before any other use of the file.
    template <typename Result, typename Work>
    Result on_config(Result failure, Work&& work) {
        return on_file(config_mutex_, config_connection_, config_path_, sqldb::file_kind::lasting,
                       std::move(failure),
                       nullptr, [&](sqlite3* db) {
                           write_done_marks(db);
                           return work(db);
                       });
    }
    bool write_done_marks(sqlite3* db);
    template <typename Result, typename Work>
    Result on_folders(Result failure, const char* cch_name, Work&& work) {
        return on_file(folders_mutex_, folders_connection_, folderscache_path_, sqldb::file_kind::cache,
                       std::move(failure), cch_name, std::forward<Work>(work));
    }
    template <typename Result, typename Work>
    Result on_states(Result failure, Work&& work) {
        return on_file(states_mutex_, states_connection_, statescache_path_, sqldb::file_kind::cache,
                       std::move(failure), nullptr, std::forward<Work>(work));
    }

    std::mutex folders_mutex_;
    std::string folderscache_path_;
    // Before the connection it watches, so that it outlives it.
    folder_rights_memo folder_rights_;
    connection_slot folders_connection_;
    std::mutex states_mutex_;
    std::string statescache_path_;
    connection_slot states_connection_;
    std::mutex config_mutex_;
    std::string config_path_;
    connection_slot config_connection_;
    done_marks done_marks_;
};
