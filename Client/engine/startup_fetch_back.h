#pragma once

// At a start: the folders a stop left half fetched back. A deletion made here is not sent when
// another device wrote into the folder meanwhile; the local cache lets go of the folder and its
// content comes down again. Stopped before then, neither the disk nor the local cache holds the
// folder any more, while the platform and the remote cache do: nothing else would bring back the
// files this device knew.

#include <string>

class FolderInfo;

// Queues the platform's creation of each fully synchronised folder of the remote cache whose id
// the local cache lacks and whose place is empty on disk, with what the remote cache holds below
// it.
void fetch_back_folders_left_halfway(int task_id, const std::string& root_path, const FolderInfo& local_cache,
                                     const FolderInfo& remote_cache);
