#pragma once

// Bringing one platform file to its local path by blocks: nothing is fetched when the local file
// already has the content, a local file of the task with the same content is copied (its copy
// checked), and otherwise only the sub-blocks that neither the local file nor an earlier
// temporary file holds are fetched. The new content is rebuilt and checked in the temporary file
// "<downloads folder>/<file id>", which a later call resumes from, and moved into place only when
// the local file holds nothing the platform has never seen (the conflict check, before and
// after the transfer).
//
// Runs on the calling transfer thread. Local changes are announced to the engine before they
// happen and withdrawn when they do not; busy marks, announcements and released holds never
// outlive the call, exceptions included.

#include "api/call_family.h"
#include "api/conflict_verdict.h"

#include <cstdint>
#include <string>

class FileInfo;
struct file_digests;

enum download_result : int {
    download_done = 0,
    download_failed = 1,
    download_not_needed = 2,      // the local file already had the content
    download_temporary_busy = 3,  // another transfer works on this file id's temporary file
    download_conflict_at_start = 4,
    download_checksum_mismatch = 5,
    download_not_replaceable = 6,  // the local file could not be replaced (refused or held open)
};

class block_download_calls : public api_call_family<block_download_calls> {
public:
    // The file's id, size and hash are read. A tessalyexception of the platform (6 refused, 19
    // busy), of a cancellation (5) or of a conflict copy (8) passes through with this operation
    // in its call stack. `downloads_folder`, when the caller made it already (with its final
    // "/"), is not looked at again.
    int download_file_by_blocks(const std::string& local_path, const FileInfo& file, int task_id,
                                bool check_versions, bool skip_timer_start,
                                const std::string& downloads_folder = std::string());

    // The end step: the conflict check, then the temporary file replaces the local one; true when
    // it did. `content`, the digests of the temporary file's checked content, is remembered for
    // the local file (file_digests.h). `refused` tells that the disk refused the replacement
    // (access denied, held open).
    bool finish_download(int task_id, std::int64_t file_id, const std::string& temporary_path,
                         const std::string& local_path, const std::string& remote_md5, bool check_versions,
                         const file_digests* content = nullptr, bool* refused = nullptr);

    // Whether a download may overwrite what is at the local path (proceed). Content that the
    // platform never had (neither its current hash for a file the task's tree does not know, nor
    // any of its versions) is a conflict: the local file is renamed to a conflict copy beside it
    // and the download refused for this attempt. An empty local_md5 is computed here. Only the
    // conflict copy's exception (a name too long) passes through.
    conflict_verdict handle_download_conflict(std::int64_t file_id, const std::string& local_path, int task_id,
                                              const std::string& remote_hash, std::string local_md5,
                                              bool check_versions);
};
