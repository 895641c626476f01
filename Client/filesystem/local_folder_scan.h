#pragma once

// The local side of sync tasks as a whole: a folder read from disk into the tree model that
// also holds remote folders, the search for paths too long in such a tree, and the check that
// every task folder still exists (task_directories.h).

#include <QString>

#include <memory>
#include <string>
#include <vector>

class FolderInfo;

// Reads the folder and everything below it, leaving out the names that are never synchronised;
// none when the folder itself is missing, not a folder, never synchronised or unlistable (each
// logged). Below it, an entry that cannot be read is logged and left out, its siblings still
// read. A symbolic link below it is never followed: it is left out and reported
// (symbolic_links.h). The folder itself may be reached through a link. Folders are read by up
// to eight threads at once; the tree is the one a single thread would make.
std::unique_ptr<FolderInfo> scan_local_folder(const QString& path, FolderInfo* parent);
// The callers' entry point. `unsyncable_names`, when given, receives the path of every entry
// left out because the platform cannot hold its name; `marker_files` the path of every file
// whose name ends with ".kvd_cache" (left out as never synchronised: the folder markers of
// older versions among them). `threads` 0: as many as the scan would take; a read that nobody
// waits for takes 1, which spends the least processor time.
std::unique_ptr<FolderInfo> scan_local_folder_utf8(const std::string& path,
                                                   std::vector<std::string>* unsyncable_names = nullptr,
                                                   std::vector<std::string>* marker_files = nullptr,
                                                   unsigned threads = 0);

// Test knob: how many threads read a tree; 0: one a processor, at most eight.
void set_local_scan_threads(unsigned count);

// True when a path of the tree (node at `path`) is too long for the system; with a list, every
// such path is appended, parents before their contents. Never true while long paths are on.
bool collect_too_long_paths(const FolderInfo& node, const std::string& path, std::vector<std::string>* paths);
