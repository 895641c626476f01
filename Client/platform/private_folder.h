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
// Such a folder is made with mode 0700 and a default access-control list that gives nothing to
// group and others, so that whatever any writer creates below it (the databases and their
// journals, the log, the registry file, downloads, dumps) is 0600, and its folders 0700,
// whatever the process's umask; Windows gets this from the per-user profile's rights. A file
// system without access-control lists keeps the 0700 folders, and the next start tightens what
// was created meanwhile.

#include <string>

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

// Gives the file the mode a new file of the user gets (0666 without the umask's bits), for a
// file made in a private folder that moves into the user's own folders.
bool give_usual_file_mode(const std::string& path);

}  // namespace plat
