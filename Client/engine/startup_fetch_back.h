#pragma once

// At a start: what a stop left half fetched back. A deletion made here is not sent when another
// device wrote into the folder meanwhile (or the platform refuses it); the local cache lets go of
// the element and its content comes down again, queued in memory only. Stopped before then,
// neither the disk nor the local cache holds what is still to come, while the platform and the
// remote cache do: nothing else would bring back the files this device knew.

#include <string>

class FolderInfo;

// Queues the platform's creation of each entry of a fully synchronised folder of the remote cache
// that the local cache lacks (by id anywhere, by name there) and whose place is empty on disk: a
// folder with what the remote cache holds below it, a file alone. A local deletion never leaves
// that mark: the local cache lets go of an element only once the platform and the remote cache
// did.
void fetch_back_left_halfway(int task_id, const std::string& root_path, const FolderInfo& local_cache,
                             const FolderInfo& remote_cache);
