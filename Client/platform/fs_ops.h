#pragma once

// Changing file-system operations shaped after the Windows calls the file operations use
// (MoveFileExW with copy allowed and replace existing, CopyFile, CreateDirectory, the shell's
// delete with and without the recycle bin). Each returns a Windows error number, 0 on
// success, and leaves the number and its text as the thread's last error (system_info.h).
//
// Differences from Windows:
// - Paths are UTF-8 with "/" separators, passed to the system unchanged.
// - A move across file systems copies to a temporary name beside the destination, renames it
//   into place and only then deletes the source: a failure before that last step removes the
//   copy and leaves the source where it was.
// - rename(2) would replace an empty destination folder; a move onto any existing folder is
//   refused with error 5 (183 "already exists" would not be what the callers test).
// - The move that never replaces (MoveFileExW without MOVEFILE_REPLACE_EXISTING) is
//   renameat2(RENAME_NOREPLACE). Where the file system refuses that flag, a file is hard-linked
//   at the destination and then unlinked at its source; a folder, or a file where hard links
//   are refused too, first claims the name with an exclusive create and is renamed over it.
// - The recycle bin is the freedesktop trash (QFile::moveToTrash); where no trash can take the
//   entry the call fails (1117) and nothing is removed.
// - The root of the file system is never moved, deleted or put in the trash (5), as Windows
//   refuses it for a drive root.
// - Linux has no mandatory sharing and root ignores permissions: "access denied" (5) and
//   "sharing violation" (32) come from the injectors below, and from held folders: a folder
//   held by open_folder_handle, or a folder containing one, cannot be moved, renamed or
//   deleted through this layer (other processes are not stopped).

#include <cstdint>
#include <functional>
#include <string>

namespace plat {

std::uint32_t move_entry(const std::string& from, const std::string& to);
// Like move_entry, but never replaces anything: when an entry is at `to`, or appears there
// while the move runs, the move fails with 183 (already exists) and the source stays.
std::uint32_t move_entry_no_replace(const std::string& from, const std::string& to);
// Copies a regular file, replacing the destination.
std::uint32_t copy_file(const std::string& from, const std::string& to);
// Creates the folder and every missing parent; an existing folder is no error.
std::uint32_t create_directories(const std::string& path);
// Deletes the entry and everything below it for good; a missing entry is no error. What can
// be deleted is deleted; the first failure is returned.
std::uint32_t remove_all(const std::string& path);
// Moves the entry into the trash; 2 when it does not exist.
std::uint32_t move_to_trash(const std::string& path);

// Holding a folder: an open descriptor on it (O_DIRECTORY); -1 when it cannot be opened.
int open_folder_handle(const std::string& path);
bool close_folder_handle(int handle);

// --- Test knobs. ---------------------------------------------------------------------------

enum fs_op : unsigned {
    op_move = 1,
    op_copy = 2,
    op_remove = 4,
    op_trash = 8,
    op_create = 16,
};

// Operations of the kinds in `ops` on `path`, or on anything below it, fail with `error`
// (5 access denied or 32 sharing violation). A move is hit through its source or destination.
void inject_failure(const std::string& path, unsigned ops, std::uint32_t error);
void clear_injected_failures();

// Makes every move behave as a move across file systems (rename answers EXDEV).
void force_cross_device_moves(bool on);
// Called by a move right before each attempt to put the entry in place at `to`: before the
// rename, or, across file systems, once the copy is complete and before it is renamed into
// place and the source deleted. A non-zero result fails the move there (a copy is removed,
// the source stays). An empty function removes the hook.
void set_move_hook(std::function<std::uint32_t(const std::string& from, const std::string& to)> hook);

// Makes the never-replacing move behave as on a file system that refuses RENAME_NOREPLACE
// (no_flag), or that flag and hard links (no_flag_no_links: the link is refused with EPERM, as
// such a file system answers), whatever the real one takes.
enum class no_replace_support { full, no_flag, no_flag_no_links };
void limit_no_replace_support(no_replace_support support);

}  // namespace plat
