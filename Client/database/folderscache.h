#pragma once

// folderscache.db: the client's record of the local and remote trees of every sync task, as it
// last saw them. Free functions on an open connection (sqldb::open); none opens, closes or locks
// anything. The flag `local` selects LocalFolders/LocalFiles (true) or RemoteFolders/RemoteFiles.
// A relative path is a path below the task's top folder, "/" separators, no leading "/", UTF-8.
// Nodes returned belong to the caller.

#include <sqlite3.h>

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FileInfo;
class FolderInfo;

// Bits of the options of folderscache::insert_folder_tree.
namespace FolderInsertOptions {
constexpr int use_own_bits = 4;     // the folder's own sync-state bits choose what is written
constexpr int one_transaction = 8;  // the whole tree in one transaction
constexpr int replace = 16;         // every row written with "OR REPLACE"
}  // namespace FolderInsertOptions

namespace folderscache {

using file_list = std::vector<std::unique_ptr<FileInfo>>;
using folder_list = std::vector<std::unique_ptr<FolderInfo>>;

// --- The file and its rows ---

// The fourteen creation statements, in order.
const std::vector<std::string>& schema_statements();
// Creates the tables and indexes of a new file; false when it cannot be opened (logged with
// TL2_OPEN_CACHE_ERROR) or at the first failing statement.
bool create_schema(const std::string& file_name);
// The indexes of folder rows by parent and name, added to the file when the program opens it
// (new or made before): a look-up by path steps from each folder to the child of the path's
// next name, and without them each step reads every child. The rights rows are indexed by folder
// too, so that the sync bits of a folder found by path read its rows only. The creation texts
// stay as they are.
bool add_name_lookup_indexes(sqlite3* db);

bool insert_file(FileInfo* file, int task_id, bool local, sqlite3* db, bool replace);
// Writes the folder's row (with its FolderRights row when it has or inherits bits), then its
// sub-folder trees, then its files, depth first. Options: FolderInsertOptions bits.
bool insert_folder_tree(FolderInfo* folder, int task_id, bool local, sqlite3* db, int options);
bool update_file(FileInfo* file, int task_id, bool local, sqlite3* db);
// Renames or moves the folder's row of this task, in a transaction of its own.
bool update_folder(FolderInfo* folder, int task_id, bool local, sqlite3* db);
bool rename_folder(int task_id, std::int64_t folder_id, const std::string& name, bool local,
                   sqlite3* db);
// Sets both dates of the folder's row to "not-a-date".
bool reset_folder_dates(FolderInfo* folder, int task_id, bool local, sqlite3* db);
// Sets the guid of every RemoteFiles row with that id, in every task.
bool set_file_guid(std::int64_t file_id, const QString& guid, sqlite3* db);

bool delete_file(std::int64_t file_id, int task_id, bool local, sqlite3* db);
// Deletes the rows with these ids in every task; count receives the number deleted.
bool delete_files(const QList<qint64>& file_ids, bool local, unsigned* count, sqlite3* db);
// Deletes the folder, its descendant folders and their files, on one side, for one task.
bool delete_folder_tree(std::int64_t folder_id, int task_id, bool local, sqlite3* db);
// Both sides; wait while the database is locked.
bool delete_task_rows(int task_id, sqlite3* db);
bool delete_all_rows(sqlite3* db);

// The first RemoteFiles row of the task whose guid is still empty, at or after the row position
// `from_row` (its rowid, into `row`).
bool file_without_guid_from(sqlite3* db, int task_id, std::int64_t from_row, std::int64_t& file_id,
                            std::int64_t& row);

// The FolderRights row (task, folder, bits); true when SQLite counts a changed row.
bool write_sync_type(int task_id, std::int64_t folder_id, int bits, sqlite3* db);

// --- Look-ups ---

// By relative path below the task's top folder; names compared exactly.
bool file_exists_at(const std::string& relative_path, int task_id, bool local, sqlite3* db);
bool folder_exists_at(const std::string& relative_path, int task_id, bool local, sqlite3* db);
std::unique_ptr<FileInfo> file_at(const std::string& relative_path, int task_id, bool local,
                                  sqlite3* db);
// The row alone: no children, no sync bits.
std::unique_ptr<FolderInfo> folder_at(const std::string& relative_path, int task_id, bool local,
                                      sqlite3* db);
// On the local tree; 0 when there is none.
std::int64_t folder_id_at(int task_id, const std::string& relative_path, sqlite3* db);
std::uint8_t folder_sync_type_at(int task_id, const std::string& relative_path, sqlite3* db);
// Its statement's text, by which the test knobs of sqldb count its runs.
const std::string& folder_sync_type_at_text();

// Child folder ids of the task, or with recursive all descendants (in every task).
bool subfolder_ids(int task_id, std::int64_t parent_id, QSet<qint64>& ids, sqlite3* db,
                   bool recursive, bool local);
// The guid of the file's platform-side row, or of its local row when that one has none; empty
// when neither has one.
std::string file_reference(std::int64_t file_id, int task_id, sqlite3* db);
bool file_ids_of_folder(int task_id, std::int64_t parent_id, QList<qint64>& ids, sqlite3* db,
                        bool local);
std::int64_t file_parent_id(std::int64_t file_id, int task_id, bool local, sqlite3* db);
std::int64_t folder_parent_id(std::int64_t folder_id, int task_id, bool local, sqlite3* db);
// Task of the first LocalFiles row with that id; 0 when none.
int task_of_file(std::int64_t file_id, sqlite3* db);
// Task of the first folder row with that id; the local side falls back to RemoteFolders.
int task_of_folder(std::int64_t folder_id, sqlite3* db, bool local);
bool local_folder_exists(std::int64_t folder_id, sqlite3* db);

// --- Subtrees ---

// The files of a folder; none on failure.
std::optional<file_list> files_of_folder(std::int64_t parent_id, int task_id, bool local,
                                         sqlite3* db);
// The folder's own row with its sync bits, without its contents; null when missing or on failure.
std::unique_ptr<FolderInfo> load_folder_row(std::int64_t folder_id, int task_id, bool local,
                                            sqlite3* db);
// The folder with its sync bits and its whole cached subtree; null on failure.
std::unique_ptr<FolderInfo> load_folder(std::int64_t folder_id, int task_id, bool local,
                                        sqlite3* db);
// The sub-folders of a folder, each with its files and sub-folders; none on failure.
std::optional<folder_list> load_subfolders(std::int64_t parent_id, int task_id, bool local,
                                           sqlite3* db);

// A node from the current row, columns matched by name (the leftmost of a repeated name wins).
std::unique_ptr<FileInfo> read_file_row(sqlite3_stmt* stmt);
std::unique_ptr<FolderInfo> read_folder_row(sqlite3_stmt* stmt);

}  // namespace folderscache
