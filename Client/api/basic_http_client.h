#pragma once

// The HTTP layer of the platform client: what every platform request shares on top of the
// libcurl transport. The bearer token, the base URL, the identification line of the account and
// computer, the headers every reply must carry, cancellation of a transfer through
// threadcanceller, and progress reports. Each request runs to its end on the calling thread.
//
// A reply whose headers fail the check keeps its outcome and status (the Part's transport
// contract) but is marked as not coming from the platform; readers never take data from it.

#include "api/curl_client.h"
#include "api/http_response.h"
#include "api/model/tessalyexception.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

class transfer_progress;

namespace body_kind {
enum : int { json = 0, form = 1, none = 2 };
}

class basic_http_client : public curl_client {
public:
    basic_http_client();
    basic_http_client(const basic_http_client& other);
    // Copies the transport settings, the token, the base URL, both flags and the expected
    // headers; neither the stored error nor the progress state.
    basic_http_client& operator=(const basic_http_client& other);
    ~basic_http_client() = default;

    void set_token(const std::string& token) { token_ = token; }
    std::string get_token() const { return token_; }
    // One trailing "/" is dropped.
    void set_base_url(const std::string& url);
    const std::string& get_base_url() const { return base_url_; }
    // An empty value only asks for presence.
    void add_expected_header(const std::string& name, const std::string& value);
    void set_cancellable(bool cancellable);
    // Test knob.
    bool is_cancellable() const { return cancellable_; }

    // Never null. body_kind: json (Accept and, with a body, Content-Type JSON), form, or none.
    // Received bytes go to the sink when one is given. Throws the tessalyexception that stopped
    // the transfer (a cancellation, or the sink's), with this operation in its call stack.
    std::unique_ptr<http_response> request(const std::string& path, int method,
                                           const std::list<std::string>* extra_headers,
                                           const std::string& body, transfer_progress* sink,
                                           int kind);
    // The local file is the body (no Content-Type). A reply that fails the header check comes
    // back as a fresh response: outcome no_request, or the failed outcome.
    std::unique_ptr<http_response> upload_file(const std::string& path, int method,
                                               const std::list<std::string>* extra_headers,
                                               const std::string& local_file);
    // GET into the local file; true on status 200 with accepted headers. The file keeps what
    // arrived either way.
    bool download_to_file(const std::string& path, const std::string& local_file);
    // GET whose reply body, when the status is 200, is handed to `receive` (libcurl's write
    // function, with `receiver` as its data) as it arrives instead of being kept in the
    // response; any other reply keeps its body (up to 64 KiB). Received bytes count as the
    // sink's progress. A receiver that takes fewer bytes than it is given stops the transfer
    // (outcome error). Throws as request() does.
    std::unique_ptr<http_response> request_streamed(const std::string& path,
                                                    const std::list<std::string>* extra_headers,
                                                    curl_write_callback receive, void* receiver,
                                                    transfer_progress* sink);

    // With `error`, every problem is named in it ("erreur, ..."), otherwise the first one
    // answers false.
    bool check_response_headers(const std::list<std::string>& headers, std::string* error) const;

    // The progress function installed for this client's transfers; its data is a
    // progress_context.
    static int progress_callback(void* data, curl_off_t download_total, curl_off_t downloaded,
                                 curl_off_t upload_total, curl_off_t uploaded);

protected:
    struct progress_context {
        basic_http_client* owner = nullptr;
        transfer_progress* sink = nullptr;  // not owned
        bool download = true;
        std::uint64_t last = 0;
    };

    // A header value on one line: a line break would start another header line of the request.
    static std::string single_line(std::string text);
    // The account line: "X-Tessaly-Account: <user name> (<computer name>)".
    static std::string account_line();
    // Installs the progress function for the next queued request and gives back the settings
    // to restore once it is queued.
    transfer_settings install_progress(transfer_progress* sink, bool download);
    // Runs the queued request and takes its response; throws the stored exception, with
    // `operation` added to its call stack, when it stopped the transfer.
    std::unique_ptr<http_response> run_and_take(int id, const std::string& operation);
    // True, with a log line, when the base URL is plain HTTP to another computer that the user
    // did not say yes to (plain_http.h): nothing is then sent to it.
    bool plain_http_refused();

    progress_context progress_;
    tessalyexception last_error_;
    bool error_pending_ = false;

private:
    std::string token_;
    std::string base_url_;
    // Whether the base URL was found permitted, asked once per base URL.
    bool base_url_permitted_ = false;
    bool cancellable_ = false;
    std::list<std::pair<std::string, std::string>> expected_headers_;
};
