/*
 * Sends each request in the same order: refuse plain HTTP that was not permitted, build the header
 * lines, install the progress callback, queue, restore the transport settings, run, take the
 * response, then check its headers. The settings are swapped only around the queueing call, so
 * they count for that one request. While the transfer runs, progress_callback reports bytes to the
 * sink and asks threadcanceller whether to stop. Since no exception may pass through libcurl, it
 * stores the exception in the client, and run_and_take throws it afterwards. That shared state,
 * progress_ and last_error_, serves one transfer at a time.
 */
#include "api/basic_http_client.h"

#include "api/header_values.h"
#include "api/jsonparsing.h"
#include "api/plain_http.h"
#include "transfers/transfer_progress.h"
#include "core/logger.h"
#include "core/program_info.h"
#include "core/text_utils.h"
#include "database/configurationmanager.h"
#include "database/threadcanceller.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

// Serves the log text only: perform() receives the method as its number, so a name changed here
// changes nothing that is sent.
const char* method_name(int method) {
    switch (method) {
    case http_method::head: return "HEAD";
    case http_method::get: return "GET";
    case http_method::post: return "POST";
    case http_method::put: return "PUT";
    case http_method::del: return "DEL";
    default: return "???";
    }
}

const std::string accept_json = "Accept: application/json";
const std::string content_json = "Content-Type: application/json; charset=utf-8";
const std::string accept_form = "Accept: application/x-www-form-urlencoded";
const std::string content_form = "Content-Type: application/x-www-form-urlencoded";
// Compared byte for byte with the start of a body, so {"error":"x"} matches while a body with a
// space after the colon does not and is never parsed for an error.
const std::string error_body_start = R"({"error":")";

}  // namespace

basic_http_client::basic_http_client() { copy_settings(nullptr); }

// Removes both characters wherever they stand, not only at the end: "ab\r\nc" becomes "abc".
std::string basic_http_client::single_line(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
               text.end());
    return text;
}

// The transport base starts from its default and the assignment does the copying, so a member
// added to the class has to be handled in operator= alone.
basic_http_client::basic_http_client(const basic_http_client& other) : curl_client() {
    *this = other;
}

basic_http_client& basic_http_client::operator=(const basic_http_client& other) {
    if (this == &other) return *this;
    // The progress context is not copied below because it points to its owner: a copy would report
    // and store errors in the other client.
    copy_settings(&other);
    token_ = other.token_;
    base_url_ = other.base_url_;
    base_url_permitted_ = other.base_url_permitted_;
    cancellable_ = other.cancellable_;
    error_pending_ = other.error_pending_;
    expected_headers_ = other.expected_headers_;
    return *this;
}

void basic_http_client::set_base_url(const std::string& url) {
    base_url_ = url;
    if (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
    // The permission was given to the previous address, so the new one has to be asked about
    // before anything is sent to it.
    base_url_permitted_ = false;
}

// Remembers only a yes. After a refusal the question is asked again on the next request, and
// logged again, so a permission given in the meantime takes effect without setting the base URL
// again.
bool basic_http_client::plain_http_refused() {
    if (base_url_permitted_) return false;
    base_url_permitted_ = plain_http_permitted(base_url_);
    if (base_url_permitted_) return false;
    logger::instance()->log("[API] Requete non envoyee : " + base_url_ +
                                " n'est pas sur cet ordinateur et la connexion en clair n'y a pas ete acceptee",
                            loglevel::error);
    return true;
}

void basic_http_client::add_expected_header(const std::string& name, const std::string& value) {
    expected_headers_.emplace_back(name, value);
}

void basic_http_client::set_cancellable(bool cancellable) {
    cancellable_ = cancellable;
    // An exception left from an earlier transfer must not stop the next one.
    error_pending_ = false;
}

std::string basic_http_client::account_line() {
    serverconfig config;
    // Read at every request, so the line follows a change of the configured user name without a
    // new client.
    configurationmanager::instance()->get_config(&config);
    return "X-Tessaly-Account: " + single_line(config.username) + " (" + computer_name() + ")";
}

transfer_settings basic_http_client::install_progress(transfer_progress* sink, bool download) {
    const transfer_settings saved = get_transfer_settings();
    // A member and not a local, because the callback receives its address and uses it later,
    // during run(). The count of reported bytes starts again at 0 for each transfer.
    progress_ = progress_context{this, sink, download, 0};
    error_pending_ = false;
    // Starts from default settings, so no write or header callback of an earlier transfer is
    // carried over. A caller that needs its own callbacks has to add them after this call, as
    // request_streamed does.
    transfer_settings mine;
    mine.progress_function = &basic_http_client::progress_callback;
    mine.progress_data = &progress_;
    set_transfer_settings(mine);
    return saved;
}

std::unique_ptr<http_response> basic_http_client::run_and_take(int id,
                                                               const std::string& operation) {
    run();
    std::unique_ptr<http_response> response = take_response(id);
    // Callers read the response without testing the pointer, so a missing one becomes a default
    // response.
    if (!response) response = std::make_unique<http_response>();
    if (error_pending_) {
        error_pending_ = false;
        // The stored exception is thrown only when it really cut the transfer. If a cancellation
        // was noticed once all bytes had arrived, the transfer ended normally and its response is
        // returned instead.
        if (response->outcome == request_outcome::aborted) {
            tessalyexception stored = last_error_;
            // Cleared before the throw, so the client can be used again without carrying the old
            // exception.
            last_error_ = tessalyexception();
            throw stored.with_call_stack(operation);
        }
    }
    return response;
}

std::unique_ptr<http_response> basic_http_client::request(
    const std::string& path, int method, const std::list<std::string>* extra_headers,
    const std::string& body, transfer_progress* sink, int kind) {
    if (plain_http_refused()) return std::make_unique<http_response>();
    std::list<std::string> lines;
    lines.push_back(account_line());
    if (extra_headers) lines.insert(lines.end(), extra_headers->begin(), extra_headers->end());
    if (!token_.empty()) lines.push_back("Authorization: Bearer " + single_line(token_));
    if (kind == body_kind::json) {
        lines.push_back(accept_json);
        if (!body.empty()) lines.push_back(content_json);
    } else if (kind == body_kind::form) {
        lines.push_back(accept_form);
        if (!body.empty()) lines.push_back(content_form);
    }

    // Given a sink, the callback counts received bytes. Without one, only the test for an
    // incomplete transfer depends on the direction, and it then looks at the bytes sent.
    const transfer_settings saved = install_progress(sink, sink != nullptr);
    int id = 0;
    const bool queued = perform(&id, base_url_ + path, method, &lines, body);
    // Restored before the test of queued, so a request that could not be queued leaves no callback
    // in the client's settings either.
    set_transfer_settings(saved);
    if (!queued) {
        log_debug("[Mis] basic_http_client::request : Impossible de g\xc3\xa9n\xc3\xa9rer la requete");
        return std::make_unique<http_response>();
    }
    std::unique_ptr<http_response> response = run_and_take(id, "basic_http_client::request()");
    // The headers are judged only for a transfer that completed. Otherwise platform_reply keeps
    // its initial value.
    if (response->outcome == request_outcome::ok) {
        std::string error;
        response->platform_reply = check_response_headers(response->headers, &error);
        if (!response->platform_reply) {
            log_debug_string(std::string("[Mis] basic_http_client::request ") + method_name(method) +
                             " " + path + " : " + error);
        }
    }
    // Runs whatever the outcome or the header check said. A body shorter than the prefix simply
    // compares as different.
    if (response->body.compare(0, error_body_start.size(), error_body_start) == 0)
        response->error = jsonparsing::get_error(response->body);
    return response;
}

std::unique_ptr<http_response> basic_http_client::upload_file(
    const std::string& path, int method, const std::list<std::string>* extra_headers,
    const std::string& local_file) {
    if (plain_http_refused()) return std::make_unique<http_response>();
    std::list<std::string> lines;
    if (extra_headers) lines = *extra_headers;
    if (!token_.empty()) lines.push_back("Authorization: Bearer " + single_line(token_));
    lines.push_back(accept_json);
    lines.push_back(account_line());

    const transfer_settings saved = install_progress(nullptr, false);
    int id = 0;
    const bool queued = perform_from_file(&id, base_url_ + path, method, &lines, local_file);
    set_transfer_settings(saved);
    if (!queued) return std::make_unique<http_response>();
    std::unique_ptr<http_response> response = run_and_take(id, "basic_http_client::upload_file()");
    if (check_response_headers(response->headers, nullptr)) {
        response->platform_reply = true;
        return response;
    }
    // Nothing of a reply that fails the check is passed on, neither body nor status. An outcome of
    // ok is not copied either, since the caller would take it for a success.
    auto refused = std::make_unique<http_response>();
    if (response->outcome != request_outcome::ok) refused->outcome = response->outcome;
    return refused;
}

namespace {

// A streamed GET: the reply's header lines are kept here, and only the body of a 200 reply goes
// on to the receiver (a refusal's body is kept, up to a limit, for the response).
struct streamed_reply {
    curl_write_callback receive = nullptr;
    void* receiver = nullptr;
    std::list<std::string> headers;
    int status = 0;
    std::string other_body;
};

std::size_t streamed_header(char* data, std::size_t size, std::size_t count, void* reply) {
    auto* r = static_cast<streamed_reply*>(reply);
    const std::size_t length = size * count;
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Each status line (an interim 1xx reply comes first) names the status of what follows.
    if (line.compare(0, 5, "HTTP/") == 0) {
        // "HTTP/1.1 200 OK" gives 200: the number is read after the first space. A status line
        // without a space gives 0, which streamed_body treats as a refusal.
        const auto space = line.find(' ');
        r->status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    }
    if (!line.empty()) r->headers.push_back(std::move(line));
    // libcurl takes a count other than the one it gave as a failure, so the full length is
    // returned even though the line ending was cut.
    return length;
}

std::size_t streamed_body(char* data, std::size_t size, std::size_t count, void* reply) {
    auto* r = static_cast<streamed_reply*>(reply);
    // The receiver's own count goes back to libcurl, so a receiver that takes less than it was
    // given ends the transfer.
    if (r->status == 200) return r->receive(data, size, count, r->receiver);
    constexpr std::size_t kept = 65536;
    const std::size_t length = size * count;
    // Keeps only what still fits: with 65000 bytes kept and 1000 arriving, 536 are added. The
    // inner min keeps the unsigned subtraction from going below zero.
    r->other_body.append(data, std::min(length, kept - std::min(kept, r->other_body.size())));
    // The bytes beyond the limit are counted as taken, since a smaller number would make libcurl
    // abort the transfer.
    return length;
}

}  // namespace

std::unique_ptr<http_response> basic_http_client::request_streamed(const std::string& path,
                                                                  const std::list<std::string>* extra_headers,
                                                                  curl_write_callback receive, void* receiver,
                                                                  transfer_progress* sink) {
    if (plain_http_refused()) return std::make_unique<http_response>();
    // The lines of a download to a file: without them curl asks for "*/*".
    std::list<std::string> lines;
    if (!token_.empty()) lines.push_back("Authorization: Bearer " + single_line(token_));
    lines.push_back(content_json);
    lines.push_back(accept_json);
    lines.push_back(account_line());
    if (extra_headers) lines.insert(lines.end(), extra_headers->begin(), extra_headers->end());

    streamed_reply reply;
    reply.receive = receive;
    reply.receiver = receiver;
    // Compressed replies gain nothing on file content.
    const int compression = get_compression();
    set_compression(0);
    const transfer_settings saved = install_progress(sink, true);
    // Adds to the settings install_progress has just made. Calling it after these lines would wipe
    // the two callbacks.
    transfer_settings mine = get_transfer_settings();
    mine.write_function = &streamed_body;
    mine.write_data = &reply;
    mine.header_function = &streamed_header;
    mine.header_data = &reply;
    set_transfer_settings(mine);
    int id = 0;
    const bool queued = perform(&id, base_url_ + path, http_method::get, &lines, std::string());
    set_transfer_settings(saved);
    set_compression(compression);
    if (!queued) return std::make_unique<http_response>();
    std::unique_ptr<http_response> response = run_and_take(id, "basic_http_client::request_streamed()");
    // The callbacks took the header lines and any refusal body, so both are moved into the
    // response before the header check reads them.
    response->headers = std::move(reply.headers);
    response->body = std::move(reply.other_body);
    if (response->outcome == request_outcome::ok)
        response->platform_reply = check_response_headers(response->headers, nullptr);
    return response;
}

bool basic_http_client::download_to_file(const std::string& path, const std::string& local_file) {
    if (plain_http_refused()) return false;
    std::list<std::string> lines;
    if (!token_.empty()) lines.push_back("Authorization: Bearer " + single_line(token_));
    lines.push_back(content_json);
    lines.push_back(accept_json);
    lines.push_back(account_line());

    const int compression = get_compression();
    set_compression(0);
    const transfer_settings saved = install_progress(nullptr, true);
    int id = 0;
    const bool queued =
        perform_to_file(&id, base_url_ + path, http_method::get, &lines, std::string(), local_file);
    set_transfer_settings(saved);
    set_compression(compression);
    if (!queued) return false;
    run();
    const std::unique_ptr<http_response> response = take_response(id);
    // run() is called directly here, not through run_and_take: a cancellation gives false instead
    // of an exception, and the stored one is dropped.
    error_pending_ = false;
    return response && response->outcome == request_outcome::ok && response->status == 200 &&
           check_response_headers(response->headers, nullptr);
}

// Names are compared in lower case, values exactly. When a header comes twice, the last value
// counts. The HTML test comes first and ends the check, so an error page is reported as such and
// not as a list of missing headers.
bool basic_http_client::check_response_headers(const std::list<std::string>& headers,
                                               std::string* error) const {
    // Only the names read below are kept: the reply's other lines cost no copy.
    std::vector<std::string> read_names{"content-type"};
    for (const auto& header : expected_headers_) read_names.push_back(to_lower(header.first));
    std::map<std::string, std::string> received;
    std::string line_name;
    std::string line_value;
    for (const std::string& line : headers) {
        if (!split_header_line(line, line_name, line_value)) continue;
        std::string key = to_lower(line_name);
        if (std::find(read_names.begin(), read_names.end(), key) != read_names.end())
            received[std::move(key)] = line_value;
    }
    const auto type = received.find("content-type");
    if (type != received.end() && type->second == "text/html") {
        if (error) *error = "erreur, r\xc3\xa9ponse dans un format inattendu (HTML)";
        return false;
    }
    std::string missing;
    std::string invalid;
    for (const auto& [name, expected] : expected_headers_) {
        const std::string key = to_lower(name);
        const auto found = received.find(key);
        if (found == received.end()) {
            // Without an error text to fill, the first problem settles the answer. With one, the
            // loop goes on to gather the rest.
            if (!error) return false;
            missing += (missing.empty() ? "" : ", ") + ("\"" + key + "\"");
        } else if (!expected.empty() && found->second != expected) {
            if (!error) return false;
            invalid += (invalid.empty() ? "" : ", ") +
                       ("\"" + key + "\"=\"" + found->second + "\" (\"" + expected + "\" attendu)");
        }
    }
    // Without `error`, reaching this line means that no problem was found, since the loop returns
    // at the first.
    if (!error || (missing.empty() && invalid.empty())) return true;
    std::string text = "erreur, ";
    if (!missing.empty()) text += "headers manquants: " + missing;
    if (!invalid.empty()) text += (missing.empty() ? "" : "; ") + ("headers invalides: " + invalid);
    *error = text;
    return false;
}

// A result other than 0 makes libcurl abort the transfer. Cancellation is looked at before
// progress, so it works without a sink too.
int basic_http_client::progress_callback(void* data, curl_off_t download_total,
                                         curl_off_t downloaded, curl_off_t upload_total,
                                         curl_off_t uploaded) {
    auto* context = static_cast<progress_context*>(data);
    if (!context || !context->owner) return 1;
    basic_http_client& owner = *context->owner;
    if (owner.cancellable_) {
        // Once an exception is stored, the canceller is not asked again, and the first exception
        // is the one thrown.
        if (!owner.error_pending_) {
            try {
                threadcanceller::instance()->throw_if_cancelled();
            } catch (const tessalyexception& e) {
                owner.error_pending_ = true;
                owner.last_error_ = e;
            }
        }
        if (owner.error_pending_) {
            // Only a transfer with bytes still to come is stopped. With 100 of 100 bytes received
            // it may finish; with 60 of 100 it is aborted. A total of 0, libcurl's value for an
            // unknown size, does not count as incomplete.
            const bool incomplete = context->download
                                        ? download_total != 0 && download_total > downloaded
                                        : upload_total != 0 && upload_total > uploaded;
            if (incomplete) return 1;
        }
    }
    if (!context->sink) return 0;
    std::uint64_t current = 0;
    if (context->download && downloaded != 0) {
        current = static_cast<std::uint64_t>(downloaded);
    } else if (!context->download && uploaded != 0) {
        current = static_cast<std::uint64_t>(uploaded);
    } else {
        return 0;
    }
    // libcurl calls again with the same figures while nothing moves. The sink gets differences
    // only: counts of 1000, 1000 and 1500 add 1000, nothing and 500.
    if (current <= context->last) return 0;
    // An exception must not cross libcurl: it is kept and thrown once the transfer returns.
    try {
        context->sink->add_progress(current - context->last, true);
    } catch (const tessalyexception& e) {
        owner.error_pending_ = true;
        owner.last_error_ = e;
        return 1;
    } catch (...) {
        // Stops the transfer without storing anything, so run_and_take returns the aborted
        // response and throws nothing.
        return 1;
    }
    context->last = current;
    return 0;
}
