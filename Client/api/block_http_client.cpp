/*
 * Streams the body of a block upload through one libcurl PUT and turns the reply into a file
 * description. Both public calls start a timer for the progress, build an upload_stream and pass
 * the two to send, which lends the stream to the transfer settings for a single request and then
 * puts the earlier settings back. send leaves the judged status in last_status_, which the two
 * calls read right after it and their callers may read after an exception. A new session turns a
 * failing status into an exception, whereas a resumed one answers null and leaves the status to
 * its caller.
 */
#include "api/block_http_client.h"

#include "api/header_values.h"
#include "api/node_readers.h"
#include "api/model/fileinfo.h"
#include "api/reply_status.h"
#include "api/upload_stream.h"
#include "core/logger.h"
#include "core/translations.h"
#include "transfers/blockshandler.h"
#include "transfers/connectionspeedmanager.h"
#include "transfers/transferbroadcast.h"
#include "transfers/transfertimer.h"

#include <QString>

namespace {

// The libcurl read callback; data is the stream that send installed. A returned count of 0 would
// end the body, so a failed fill answers with the abort code and not with the bytes it had so far.
// The room in buffer is size * count, for instance 1 * 16384 bytes.
std::size_t read_stream(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto* stream = static_cast<upload_stream*>(data);
    if (!stream || !buffer) return CURL_READFUNC_ABORT;
    std::size_t written = 0;
    return stream->fill(buffer, size * count, written) ? written : CURL_READFUNC_ABORT;
}

// The body is produced once: it can never be rewound.
int cannot_seek(void*, curl_off_t, int) { return CURL_SEEKFUNC_CANTSEEK; }

}  // namespace

std::unique_ptr<http_response> block_http_client::send(upload_stream& stream, transfer_progress& timer,
                                                       const std::string& url_path,
                                                       const std::list<std::string>* extra_headers,
                                                       std::uint64_t size, const std::string& operation) {
    // A refusal leaves last_status_ at the 0 that both callers set, and nothing has been read from
    // the stream.
    if (plain_http_refused()) return nullptr;
    std::list<std::string> lines;
    if (extra_headers) lines = *extra_headers;
    // A line break inside the value would end the header line early, hence single_line.
    if (!get_token().empty()) lines.push_back("Token: " + single_line(get_token()));
    lines.push_back("Accept: application/json");
    lines.push_back("Content-Type: application/octet-stream");
    lines.push_back(account_line());

    // mine is copied after install_progress, so what that call set stays in force beside the read
    // and seek callbacks, while saved is what goes back afterwards.
    const transfer_settings saved = install_progress(&timer, false);
    transfer_settings mine = get_transfer_settings();
    mine.read_function = &read_stream;
    mine.read_data = &stream;
    mine.seek_function = &cannot_seek;
    mine.seek_data = nullptr;
    set_transfer_settings(mine);
    int id = 0;
    const bool queued = perform_with_callbacks(&id, get_base_url() + url_path, http_method::put, &lines, size);
    // Done before queued is tested, so that a request that was not queued leaves no pointer to the
    // caller's stream in the settings either.
    set_transfer_settings(saved);
    if (!queued) return nullptr;
    std::unique_ptr<http_response> response = run_and_take(id, operation);
    if (response->outcome == request_outcome::ok)
        response->platform_reply = check_response_headers(response->headers, nullptr);
    last_status_ = platform_status(*response);
    return response;
}

// Whatever the body fails to give is logged as one error text with the address, the status, the
// header lines and the body, so that the null result can be traced.
std::unique_ptr<FileInfo> block_http_client::read_file(const http_response& response, const std::string& url_path,
                                                       const std::string& operation) {
    std::unique_ptr<FileInfo> file = jsonparsing::get_file_infos_from_file_check(response.body);
    // A reply that names no file (no id) describes no upload.
    if (file && file->id != 0) return file;
    translations* catalogue = translations::instance();
    std::string text = "\n" + catalogue->tr("TL2_LONG_LOG_MSG_HEADER") + "\n" + get_base_url() + url_path + "\n\n" +
                       catalogue->tr("TL2_HTTP_STATUS_CODE", std::to_string(response.status)) + " " + operation +
                       "\n";
    for (const std::string& line : response.headers) text += loggable_header_line(line) + "\n";
    text += response.body + "\n" + catalogue->tr("TL2_LONG_LOG_MSG_HEADER");
    logger::instance()->log(text, loglevel::error);
    return nullptr;
}

std::unique_ptr<FileInfo> block_http_client::upload_file_by_blocks(int task_id, const std::string& local_path,
                                                                   const std::string& url_path,
                                                                   const std::list<std::string>* extra_headers,
                                                                   const byte_buffer& header,
                                                                   const byte_buffer* copy_actions,
                                                                   const block_plan& plan,
                                                                   const std::optional<file_identity>& read_as) {
    // Cleared first, because a caller that catches an exception reads the status and must not find
    // that of the previous call.
    last_status_ = 0;
    std::vector<byte_range> ranges = blockshandler::get_add_ranges(plan);
    // The broadcast, the timer and the announced length share this number. It has to be computed
    // before ranges is moved into the stream.
    const std::uint64_t size = upload_stream::length(header.size(), copy_actions ? copy_actions->size() : 0, ranges);
    TransferBroadcast::instance()->set_size(QString::fromStdString(local_path), size);
    transfertimer timer(task_id, local_path, size, transfer_upload);
    timer.start();
    upload_stream stream(local_path, header, copy_actions, std::move(ranges));
    if (read_as) stream.expect_unchanged(*read_as);
    const std::string operation = "block_http_client::upload_file_by_blocks()";
    const std::unique_ptr<http_response> response =
        send(stream, timer, url_path, extra_headers, size, operation);
    // Tested before the response: a stream that stops on a changed file also breaks the request,
    // which would otherwise pass for an ordinary failure.
    if (stream.content_changed()) throw tessalyexception(upload_content_changed, "", operation);
    if (!response) return nullptr;
    // last_status_ decides, not response->status: a 200 that does not come from the platform is
    // held as -1 and ends in the exception of code 0 with the text "200".
    if (last_status_ == 200) return read_file(*response, url_path, "upload_file_by_blocks()");
    if (last_status_ == 403) throw tessalyexception(6, "", operation);
    throw tessalyexception(0, std::to_string(response->status), operation);
}

std::unique_ptr<FileInfo> block_http_client::resume_task(int task_id, const std::string& local_path,
                                                         const std::string& url_path,
                                                         const std::list<std::string>* extra_headers,
                                                         std::uint64_t skip, const std::vector<byte_range>& ranges,
                                                         std::uint64_t remaining,
                                                         const std::optional<file_identity>& read_as) {
    last_status_ = 0;
    transfertimer timer(task_id, local_path, remaining, transfer_upload);
    timer.start();
    // skip counts from the first add record, not from the start of the session: the header and
    // copy records are already with the platform and are not part of this stream.
    upload_stream stream(local_path, ranges, skip);
    if (read_as) stream.expect_unchanged(*read_as);
    const std::unique_ptr<http_response> response =
        send(stream, timer, url_path, extra_headers, remaining, "block_http_client::resume_task()");
    if (stream.content_changed())
        throw tessalyexception(upload_content_changed, "", "block_http_client::resume_task()");
    // Only a 200 means that the platform built the file; any other reply is read as nothing.
    if (!response || last_status_ != 200) return nullptr;
    return read_file(*response, url_path, "resume_task()");
}
