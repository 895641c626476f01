#pragma once

// Sending one local file into a remote folder by blocks. The conflict check decides first
// whether the upload may overwrite what the platform holds; an empty file is created directly;
// otherwise the pre-check tells what the platform already has, the block planner picks the
// bytes that travel (blocks the platform holds are copied there), and the upload session
// streams them. Two cache files per upload key ("<key>_h": the stream's first bytes, "<key>_o":
// its adds) let a later attempt resume after the bytes the platform received.
//
// An upload session and its caches survive transport failures, time-outs, cancellation and a
// failing local read; they are dropped when the platform refuses the upload (4xx), when it says
// the session is gone or empty, when the caches do not fit the session, or when the local file
// changed while it was read. Only a 200 reply yields an uploaded file.
//
// The content travels only as one consistent read: the file as it was before its digests were
// taken (or as the caller saw it settle) must still be so after them and once the stream's last
// byte of it was read; otherwise nothing is built from that read (code upload_content_changed).
//
// Runs on the calling transfer thread; the cache paths are marked busy for the call.

#include "api/block_http_client.h"
#include "api/call_family.h"
#include "api/conflict_verdict.h"
#include "transfers/file_digests.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FileInfo;

// What the pre-check found.
enum file_check_state : int {
    check_same_content = 0,      // the platform holds this content: nothing to send
    check_partial_session = 1,   // a session of this key holds `length` bytes: resume
    check_other_version = 2,     // the platform holds another version (file and block digests)
    check_new_file = 3,
    check_permission_denied = 4,
    check_locked = 5,            // locked by someone else
    check_insufficient_storage = 6,
    check_invalid_name = 7,
    check_empty_session = 8,     // a session of this key holds no byte: start it again
};

struct file_check_result {
    int state = check_new_file;
    std::unique_ptr<FileInfo> file;                         // states 0 and 2
    std::optional<std::vector<std::string>> remote_md5s;   // state 2
    std::uint64_t length = 0;                               // state 1
};

// A pre-check of a file new to the last synchronisation, made before its upload began: the
// digests and the key it was made for, and the platform's answer.
struct early_precheck {
    file_digests digests;
    std::string key;
    std::unique_ptr<file_check_result> answer;
};

class block_upload_calls : public api_call_family<block_upload_calls> {
public:
    // The remote file when the platform holds the content afterwards (already, created empty,
    // uploaded or resumed); null when nothing was sent (the cause is logged). Pseudo-folder
    // parents are sent as 0. Throws tessalyexception: the settled conflicts (16 remote file
    // deleted, 17 remote file modified, 5 remote file created), refusals (6, 7, 9, 10 with the
    // size under "ex_file_size", 11), the local file changed while it was read
    // (upload_content_changed), and what the conflict copy, the planner, a cancellation or the
    // session throws, with this operation in the call stack. `settled` is the file as the
    // caller saw it stand still; without it, the file as it is when the call begins.
    // `before_sending` gets the content's digest once it is known and before any byte of it goes.
    // `early` is taken in place of the call's own pre-check only when it said the platform has
    // no such file and was made for the content, name, destination and trees as they are now.
    std::unique_ptr<FileInfo> upload_file_by_blocks(const std::string& local_path, std::int64_t parent_id,
                                                    int task_id, bool check_versions,
                                                    const std::optional<file_identity>& settled = std::nullopt,
                                                    const std::function<void(const std::string&)>& before_sending = {},
                                                    std::optional<early_precheck> early = std::nullopt);

    // Whether the upload would overwrite a remote content the last synchronisation did not see.
    // `digests` receive the local file's digests (block digests included, taken in the same pass)
    // whenever the check reads the file, for the upload to use rather than read it again. A local
    // file that is an older version queues a download (proceed); one that differs from every
    // version is renamed to a conflict copy (proceed), or stays when that fails (not proceed).
    // Only the conflict copy's exception passes through.
    conflict_verdict handle_upload_conflict(const std::string& local_path, int task_id, file_digests& digests,
                                            bool check_versions);

    // The pre-check of a non-empty file the last synchronisation did not know: its answer (null
    // when it failed), with `digests` and `key` it was made for; nothing when it was not made
    // (any other file, or the platform's rights feature off).
    std::optional<std::unique_ptr<file_check_result>> precheck_new_file(const std::string& local_path,
                                                                        std::int64_t parent_id, int task_id,
                                                                        file_digests& digests, std::string& key);

    // POST /api/sync/check. Null when no reply came or the reply cannot be read.
    std::unique_ptr<file_check_result> check_file_state(const std::string& name, const std::string& md5,
                                                        std::uint64_t size, std::int64_t parent_id,
                                                        const std::string& upload_key);

    // DELETE of the platform's session; true on 204.
    bool abort_upload_session(const std::string& upload_key);
};

// md5_hex of "<name>_<size>_<md5>_<parent id>".
std::string upload_key(const std::string& name, std::uint64_t size, const std::string& md5, std::int64_t parent_id);
