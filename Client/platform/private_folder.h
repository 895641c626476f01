#pragma once

// The user's private working area: what Windows gives every user as the per-user temporary
// folder (…\AppData\Local\Temp).
//
// Differences from Windows: the system temporary folder is shared on Linux, so the working
// area is "$XDG_RUNTIME_DIR/Kestrova Derav" when XDG_RUNTIME_DIR is set, else
// "<system temp>/Kestrova Derav-<uid>". It is created with mode 0700; an existing one is
// refused when it is a symbolic link, not a folder or owned by another user (its mode is set
// back to 0700 otherwise). When refused, a fresh private folder made by mkdtemp in the system
// temporary folder is used for the rest of the process.

//
// The client's own folders (its data, its configuration and the working area) hold files that
// name the login, the account, the platform and every synced path: they are the user's alone.
// Such a folder is made with mode 0700, and the client's writers give what they create below it
// mode 0600 whatever the process's umask: files opened through plat::create_file, the databases
// (and so their journals, which take the database's mode), the registry file, keys and dumps;
// Windows gets this from the per-user profile's rights. A default access-control list that gives
// nothing to group and others is added where the file system keeps one, for writers outside the
// client's code (Qt's lock and save files, SQLite's own temporary files); where it does not, the
// 0700 folder still closes them, and the next start tightens what was created meanwhile.

#include <string>

#include <sys/types.h>

namespace plat {

// The folder to use, without a trailing "/". `refusal` receives why the usual place was
// refused (empty when it was used).
std::string private_working_area(std::string& refusal);

// The checks alone: true when `path` is (or has now been created as) a private folder of the
// current user; otherwise false with the reason.
bool ensure_private_folder(const std::string& path, std::string& reason);

// Creates the folder as a private one (missing parents get the usual modes); an existing folder
// is left as it is. True when the folder exists afterwards.
bool make_private_folder(const std::string& path);

// Makes an existing tree private: its folders 0700 with the default list above, its files
// without any group or others bits. Symbolic links below the root are neither followed nor
// changed. True when everything could be changed (a missing root is nothing to change).
bool tighten_private_tree(const std::string& root);

// Whether `path` lies below a folder that this process made private (or checked as such) with
// the calls above; the comparison is on the text of the path.
bool in_private_folder(const std::string& path);

// The mode to create a new file at `path` with: 0600 in a private folder, else 0666 (which the
// umask then narrows).
mode_t new_file_mode(const std::string& path);

// Creates `path` empty with mode 0600 unless something already has that name (true then too),
// for a writer that cannot be given a mode itself (SQLite creates its database with 0644).
bool create_private_file(const std::string& path);

// Takes group and others' bits off an existing regular file (symbolic links are left alone).
bool close_to_others(const std::string& path);

// Gives the file the mode a new file of the user gets (0666 without the umask's bits), for a
// file made in a private folder that moves into the user's own folders.
bool give_usual_file_mode(const std::string& path);

// While one lives on a thread, give_usual_file_mode there reuses the umask it read last, until
// that read is older than a second: a run of downloads reads it about once a second instead of
// once per file, and a change the process makes to it meanwhile still reaches the next files.
class umask_reuse {
public:
    umask_reuse();
    ~umask_reuse();
    umask_reuse(const umask_reuse&) = delete;
    umask_reuse& operator=(const umask_reuse&) = delete;
};

// Test knob: how many times the process's umask was read since the start.
int umask_reads();

// Test knob: how many times the calls above tried to create a private folder since the start.
int private_folder_creations();

}  // namespace plat
