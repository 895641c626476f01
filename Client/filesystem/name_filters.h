#pragma once

// Which local names are never synchronised, which files are the lock files and temporary files
// that office and drawing programs write beside a document, and which folders may not become
// sync folders because they are on the network. Pure functions of a path and of the disk's
// current state (hidden attribute, listing, file-system type), callable from any thread.
//
// "Name" is the last element of the path; "extension" is the last element's extension with its
// dot, lower-cased. Every other comparison is case-sensitive and byte-wise. A name holding "\"
// is never synchronised: the platform's names cannot hold that character.

#include <string>

// The never-synchronised names; with the remote side alone, nothing.
bool is_ignored_name(const std::string& path, bool local_side, bool remote_side);
// The path rule: a hidden element at or below `root` (a hidden Office lock file passes on the
// local side unless ignore_hidden_lock_files), then the never-synchronised names.
bool is_ignored_path(const std::string& path, const std::string& root, bool ignore_hidden_lock_files,
                     bool local_side, bool remote_side);
// The same rule for a caller that has already read whether the path (or a parent below its root)
// is hidden; the scan reads each entry's mark once.
bool is_ignored_path_given_hidden(const std::string& path, bool hidden, bool ignore_hidden_lock_files,
                                  bool local_side, bool remote_side);

bool is_ignored_name_local(const std::string& path);
bool is_ignored_name_remote(const std::string& path);
bool is_ignored_name_both(const std::string& path);
bool is_ignored_path_local(const std::string& path, const std::string& root, bool ignore_hidden_lock_files);
bool is_ignored_path_local_self(const std::string& path, bool ignore_hidden_lock_files);
bool is_ignored_path_remote(const std::string& path);
bool is_ignored_path_both(const std::string& path, const std::string& root, bool ignore_hidden_lock_files);

// An owner or lock file ("~$…", ".~lock.…#", ".laccdb", ".ldb", ".dwl", ".dwl2") of a
// document type that has them.
bool is_office_lock_file(const std::string& path);
// True when the path is such a lock file; `document` is then the document it belongs to in
// the same folder, or empty when there is not exactly one. With several candidates and none
// named exactly, use_open_test keeps those another program holds open, otherwise those the
// lock registry says this user locked.
bool find_document_of_lock_file(const std::string& path, std::string& document, bool use_open_test);
// "~….tmp", or eight upper-case hex digits with no extension; never a folder.
bool is_temporary_save_file(const std::string& path);

// A UNC-style path ("//server", "\\server") or a folder on a network or FUSE file system.
bool is_network_folder(const std::string& path);
