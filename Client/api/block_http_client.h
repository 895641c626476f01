#pragma once

// The HTTP client of block-upload sessions: a basic_http_client with its own settings (fixed
// time-out, no compression, cancellation checks on) that streams one upload body per call: the
// whole stream of a new session, or the rest of a session the platform holds in part
// (upload_stream.h). Progress goes to a transfer timer of the call; the calling thread's
// cancellation, or a refusal of the timer (a pause that does not wait), stops the transfer and
// is thrown once libcurl has returned.
//
// A copy takes the HTTP settings; no stream outlives a call.

#include "api/basic_http_client.h"
#include "transfers/block_actions.h"
#include "transfers/block_exchange_types.h"
#include "transfers/file_digests.h"

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FileInfo;
class transfer_progress;
class upload_stream;

// The tessalyexception code of an upload stopped because the local file changed since it was
// read for sending: the platform built nothing from that read.
inline constexpr int upload_content_changed = 18;

class block_http_client : public basic_http_client {
public:
    block_http_client() = default;
    block_http_client(const block_http_client& other) = default;
    block_http_client& operator=(const block_http_client& other) = default;

    // PUT of the whole stream (header, copy records, the plan's adds, end byte) with its exact
    // length announced. The file of a 200 reply; null when that reply holds no readable file
    // (logged) or the request could not be queued. Throws tessalyexception: code 6 for a 403,
    // code 0 with the status in decimal ("0" without one) for any other failure, the stored
    // exception of a cancellation or a refused progress report. With `read_as`, the file the
    // plan was made from, the stream stops before its end when the file is no longer that one
    // (code upload_content_changed).
    std::unique_ptr<FileInfo> upload_file_by_blocks(int task_id, const std::string& local_path,
                                                    const std::string& url_path,
                                                    const std::list<std::string>* extra_headers,
                                                    const byte_buffer& header, const byte_buffer* copy_actions,
                                                    const block_plan& plan,
                                                    const std::optional<file_identity>& read_as = std::nullopt);

    // PUT of the rest of a stream: the records of the ranges (get_add_ranges of the plan) and
    // the end byte, without their first `skip` bytes; `remaining` is that length. The file of a
    // 200 reply, else null (a reply without a readable file is logged). Throws only the stored
    // exception of a cancellation or a refused progress report, and code upload_content_changed
    // as above.
    std::unique_ptr<FileInfo> resume_task(int task_id, const std::string& local_path, const std::string& url_path,
                                          const std::list<std::string>* extra_headers, std::uint64_t skip,
                                          const std::vector<byte_range>& ranges, std::uint64_t remaining,
                                          const std::optional<file_identity>& read_as = std::nullopt);

    // The platform's status of the last call's reply: 0 without a reply, -1 for a reply that
    // does not come from the platform.
    int last_status() const { return last_status_; }

private:
    // Null when the request could not be queued.
    std::unique_ptr<http_response> send(upload_stream& stream, transfer_progress& timer, const std::string& url_path,
                                        const std::list<std::string>* extra_headers, std::uint64_t size,
                                        const std::string& operation);
    std::unique_ptr<FileInfo> read_file(const http_response& response, const std::string& url_path,
                                        const std::string& operation);

    int last_status_ = 0;
};
