/*
 * Runs HTTP requests over libcurl's multi interface. Each perform call goes through queue(), which
 * builds a curl_request, puts the client's settings on an easy handle and adds it to the multi
 * handle. run() then drives what is queued and blocks until it ends; collect_results() moves the
 * requests from active_ to finished_, where take_response() fetches a reply by its id. Proxy,
 * timeouts and callbacks are read when a request is queued, so they must be set before it.
 */
#include "api/curl_client.h"

#include "api/curl_request.h"
#include "api/curl_shared.h"
#include "api/engine_stop.h"
#include "api/reply_limits.h"
#include "api/tls_failures.h"
#include "core/logger.h"

#include <algorithm>

namespace {

constexpr std::size_t max_idle_handles = 5;
// Ten hours, the outer bound for a transfer that keeps moving fast enough.
constexpr long whole_transfer_limit = 36000;  // seconds
constexpr long low_speed_limit = 1024;        // bytes per second
constexpr long held_reply_look_ms = 60'000;   // the longest sleep of a held request's wait

// For an unknown type -1 makes set_options leave CURLOPT_PROXYTYPE untouched.
long proxy_kind(int type) {
    switch (type) {
    case 1: return CURLPROXY_HTTP;
    case 2: return CURLPROXY_SOCKS4;
    case 3: return CURLPROXY_SOCKS4A;
    case 4: return CURLPROXY_SOCKS5;
    case 5: return CURLPROXY_SOCKS5_HOSTNAME;
    default: return -1;
    }
}

// A reply over HTTPS shows the connection is trusted again; a refused connection says why.
void report_secure_connection(const curl_request& request) {
    // The origin is filled in for https addresses only, so plain HTTP ends here. A failure that
    // has nothing to do with TLS, such as a time-out, changes nothing in the record.
    if (request.origin.empty()) return;
    if (request.state == curl_request::completed) {
        tls_failures::succeeded(request.origin);
    } else if (request.result && tls_failures::is_tls_failure(static_cast<CURLcode>(*request.result))) {
        const CURLcode result = static_cast<CURLcode>(*request.result);
        // The error buffer holds the detailed text when libcurl wrote one; otherwise the general
        // text of the code is used.
        tls_failures::failed(request.origin, request.error_text[0] ? std::string(request.error_text)
                                                                   : curl_easy_strerror(result));
    }
}

}  // namespace

curl_client::curl_client() : reply_limit_(reply_limits::json) {}

// A handle must leave the multi handle before it is cleaned up, and the request is deleted after
// its handle because the handle still points at the request's header list and error buffer.
// Finished requests were already removed from the multi handle by collect_results(). Only idle
// handles return to the shared pool.
curl_client::~curl_client() {
    for (curl_request* request : active_) {
        if (multi_ && request->handle) curl_multi_remove_handle(multi_, request->handle);
        if (request->handle) curl_easy_cleanup(request->handle);
        delete request;
    }
    for (curl_request* request : finished_) {
        if (request->handle) curl_easy_cleanup(request->handle);
        delete request;
    }
    for (CURL* handle : idle_handles_) curl_shared::give_back_easy(handle);
    curl_shared::give_back_multi(multi_);
}

// The multi handle is borrowed at the first need, so a client that queues nothing takes none.
bool curl_client::ensure_multi() {
    if (multi_) return true;
    multi_ = curl_shared::take_multi();
    return multi_ != nullptr;
}

void curl_client::release_multi() {
    if (!multi_) return;
    // The easy handles are detached first, so that the multi handle goes back without transfers of
    // this client in it.
    for (curl_request* request : active_) {
        if (request->handle) curl_multi_remove_handle(multi_, request->handle);
    }
    curl_shared::give_back_multi(multi_);
    multi_ = nullptr;
}

// `source` only points at the caller's text; queue() copies it into the request, so the text need
// not outlive this call.
bool curl_client::perform(int* id, const std::string& url, int method,
                          const std::list<std::string>* headers, const std::string& body) {
    body_source source;
    source.text = &body;
    return queue(id, url, method, headers, source);
}

bool curl_client::perform_from_file(int* id, const std::string& url, int method,
                                    const std::list<std::string>* headers,
                                    const std::string& local_file) {
    body_source source;
    source.input_file = &local_file;
    return queue(id, url, method, headers, source);
}

bool curl_client::perform_to_file(int* id, const std::string& url, int method,
                                  const std::list<std::string>* headers, const std::string& body,
                                  const std::string& local_file) {
    body_source source;
    source.text = &body;
    source.output_file = &local_file;
    return queue(id, url, method, headers, source);
}

// Only the size is given here. For a size above 0 the caller's own read callback must be set,
// because the built-in one finds neither file nor body and aborts the transfer.
bool curl_client::perform_with_callbacks(int* id, const std::string& url, int method,
                                         const std::list<std::string>* headers,
                                         std::uint64_t size) {
    body_source source;
    source.callback_size = &size;
    return queue(id, url, method, headers, source);
}

// Checks the arguments, opens the files, takes a handle and sets it up, in that order, so that an
// early failure has nothing of libcurl's to undo. On false, *id is left as it was and no request
// was queued.
bool curl_client::queue(int* id, const std::string& url, int method,
                        const std::list<std::string>* headers, const body_source& source) {
    if (url.empty()) return false;
    if ((source.input_file && source.input_file->empty()) ||
        (source.output_file && source.output_file->empty()))
        return false;
    // A request has a single transfer_file, which either feeds the upload or receives the reply.
    if (source.input_file && source.output_file) return false;
    if ((source.input_file || source.callback_size) && source.text && !source.text->empty())
        return false;
    if (!ensure_multi()) return false;

    auto request = std::make_unique<curl_request>();
    std::uint64_t body_size = 0;
    if (source.input_file) {
        // The request owns the file before it is opened, so the early return on a failed opening
        // frees it too.
        request->file = new transfer_file;
        if (!request->file->open_for_reading(*source.input_file)) return false;
        body_size = request->file->size();
    } else if (source.callback_size) {
        body_size = *source.callback_size;
    } else if (source.text && !source.text->empty()) {
        request->body = *source.text;
        request->has_body = true;
        body_size = request->body.size();
    }
    if (source.output_file) {
        request->file = new transfer_file;
        // Opened while queueing, so a target that cannot be opened is reported before anything is
        // sent.
        if (!request->file->open_for_writing(*source.output_file)) return false;
    }

    CURL* handle = nullptr;
    if (!idle_handles_.empty()) {
        handle = idle_handles_.front();
        idle_handles_.pop_front();
    } else {
        handle = curl_shared::take_easy();
    }
    if (!handle) return false;
    request->handle = handle;
    // Fixed per request: a later change of the client's limit does not touch those already queued.
    request->reply_limit = reply_limit_;

    // An empty "Expect:" stops libcurl from sending "Expect: 100-continue" with larger bodies and
    // waiting for the server's go-ahead.
    request->header_list = curl_slist_append(nullptr, "Expect:");
    if (headers) {
        for (const std::string& line : *headers) {
            if (!request->header_list) break;
            curl_slist* grown = curl_slist_append(request->header_list, line.c_str());
            // When an append fails, the old list stays valid and is still ours to free. The null
            // then ends the loop and leads to the refusal below.
            if (!grown) {
                curl_slist_free_all(request->header_list);
                request->header_list = nullptr;
            }
            request->header_list = grown;
        }
    }
    if (!request->header_list) {
        // The request's destructor does not touch the handle, so it is returned by hand and the
        // pointer cleared before the request goes.
        give_back(handle);
        request->handle = nullptr;
        return false;
    }

    if (url.compare(0, 5, "https") == 0) request->origin = tls_failures::origin_of(url);
    set_options(handle, *request, url, method);
    const auto size = static_cast<curl_off_t>(body_size);
    // The size is set even when it is 0, which tells libcurl that no body follows instead of
    // leaving the length open. DELETE is set up as a POST under another name, hence the same
    // option.
    if (method == http_method::post || method == http_method::del) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, size);
    } else if (method == http_method::put) {
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, size);
    }

    if (curl_multi_add_handle(multi_, handle) != CURLM_OK) {
        curl_multi_remove_handle(multi_, handle);
        give_back(handle);
        request->handle = nullptr;
        return false;
    }
    // An id is used up only once the multi handle has accepted the request; from here on active_
    // owns it.
    request->id = next_id_++;
    *id = request->id;
    active_.push_back(request.release());
    return true;
}

// `request` must stay at its address until the handle is reset or cleaned up: libcurl keeps plain
// pointers to its error buffer, its header list and, for the built-in callbacks, the request
// itself.
void curl_client::set_options(CURL* handle, curl_request& request, const std::string& url,
                              int method) {
    const transfer_settings& cb = callbacks_;
    if (url.compare(0, 5, "https") == 0) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 demands that the certificate names the host being called, on top of the check of its
        // chain.
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        // A TLS back end without contexts refuses the option; it then trusts its own store.
        // Otherwise the shared store replaces the authorities each connection would load again.
        if (cb.ssl_ctx_function) {
            curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, cb.ssl_ctx_function);
        } else if (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION,
                                    &curl_shared::install_trust_store) == CURLE_OK) {
            curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
        }
    }
    if (CURLSH* shared = curl_shared::share()) curl_easy_setopt(handle, CURLOPT_SHARE, shared);
    switch (method) {
    case http_method::head:
        // Sends the header lines to the write callback too, so the text of a HEAD reply consists
        // of its headers.
        curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        break;
    case http_method::get:
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        break;
    case http_method::post:
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        break;
    case http_method::put:
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        break;
    case http_method::del:
        // Based on POST so that a DELETE can carry a body; the custom request only replaces the
        // word sent.
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    default:
        break;
    }
    if (!proxy_host_.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy_host_.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(proxy_port_));
        const long kind = proxy_kind(proxy_type_);
        if (kind >= 0) curl_easy_setopt(handle, CURLOPT_PROXYTYPE, kind);
        // An HTTP proxy is asked to open a tunnel with CONNECT, so that TLS runs between this
        // client and the server itself.
        if (proxy_type_ == 1 && url.compare(0, 5, "https") == 0)
            curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (!proxy_user_.empty()) {
            curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxy_user_.c_str());
            curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, proxy_password_.c_str());
            // Lets libcurl choose among the methods the proxy offers, which can cost an extra
            // round trip.
            curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
        }
    }
    if (keepalive_) {
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, static_cast<long>(keepalive_idle_));
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, static_cast<long>(keepalive_interval_));
    }
    // libcurl unpacks the body before the write callback sees it, so reply_limit is measured on
    // the unpacked bytes.
    if (compression_ == 1) curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "deflate,gzip");
    if (!user_agent_.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent_.c_str());
    // A held request may stay silent for long, which the low-speed rule would take for a stall, so
    // only its total time is bounded. Other requests with a timeout_ of 30 must connect within 30
    // seconds and end after 30 seconds below 1024 bytes per second, however long a steady transfer
    // lasts up to the ten hours. With 0 none of these bounds is set.
    if (timeout_ != 0 && held_reply_) {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeout_));
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_));
    } else if (timeout_ != 0) {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, whole_transfer_limit);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_));
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, low_speed_limit);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout_));
    }
    request.error_text[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, request.error_text);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, request.header_list);
    // Keeps libcurl from using signals for its time-outs, which does not go together with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Each callback: the caller's with its data, or the built-in one with the request.
    const auto callback = [&](CURLoption function_option, CURLoption data_option, auto custom,
                              void* custom_data, auto builtin) {
        // Function and data change together, because a built-in callback casts its data to
        // curl_request and would misread the caller's pointer.
        if (custom) {
            curl_easy_setopt(handle, function_option, custom);
            curl_easy_setopt(handle, data_option, custom_data);
        } else {
            curl_easy_setopt(handle, function_option, builtin);
            curl_easy_setopt(handle, data_option, static_cast<void*>(&request));
        }
    };
    callback(CURLOPT_WRITEFUNCTION, CURLOPT_WRITEDATA, cb.write_function, cb.write_data,
             &curl_builtin::write);
    // A body kept in memory that announces more than its limit is refused before a byte of it
    // is read. Not for HEAD: its Content-Length is that of the body it does not send.
    if (!cb.write_function && !request.file && method != http_method::head)
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.reply_limit));
    callback(CURLOPT_READFUNCTION, CURLOPT_READDATA, cb.read_function, cb.read_data,
             &curl_builtin::read);
    callback(CURLOPT_SEEKFUNCTION, CURLOPT_SEEKDATA, cb.seek_function, cb.seek_data,
             &curl_builtin::seek);
    // Without this libcurl never calls the progress callback, and a caller's callback could not
    // cancel the transfer.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    callback(CURLOPT_XFERINFOFUNCTION, CURLOPT_XFERINFODATA, cb.progress_function,
             cb.progress_data, &curl_builtin::progress);
    callback(CURLOPT_HEADERFUNCTION, CURLOPT_HEADERDATA, cb.header_function, cb.header_data,
             &curl_builtin::header);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: a 3xx reply reaches the caller as an ordinary status with its
    // headers.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
}

// Blocks until the queued transfers have ended, the program stops or libcurl reports an error. In
// each of these cases collect_results() runs and empties active_, so every request queued before
// has a result to take.
void curl_client::run() {
    if (!ensure_multi()) return;
    for (curl_request* request : active_) request->state = curl_request::running;
    for (;;) {
        int running = 0;
        CURLMcode code = CURLM_OK;
        do {
            code = curl_multi_perform(multi_, &running);
        } while (code == CURLM_CALL_MULTI_PERFORM);
        // No running transfer means they have all ended, well or badly; how each one ended waits
        // in the multi handle's messages.
        if (code != CURLM_OK || running == 0) break;
        // Once the program stops, what is still on its way ends as failed (a held request's at
        // its next look).
        if (engine_stop_requested()) break;
        // Without a hint from libcurl the wait is 1 second, or 60 for a held request. A hint of
        // 1500 ms is followed, one of 5000 ms is cut to 1000; a held request follows the 5000.
        // Traffic on a socket ends the wait early.
        long wait_ms = held_reply_ ? held_reply_look_ms : 1000;
        long suggested = -1;
        if (curl_multi_timeout(multi_, &suggested) == CURLM_OK && suggested >= 0)
            wait_ms = held_reply_ ? std::min(suggested, held_reply_look_ms) : suggested < 2000 ? suggested : 1000;
        // Waits on libcurl's sockets whatever their number (select stops at 1024).
        if (curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms), nullptr) != CURLM_OK)
            break;
    }
    collect_results();
}

// Works in separate passes: the messages are read first, because removing a handle from the multi
// handle invalidates its message; then the unfinished are settled and reported; last the handles
// are detached.
void curl_client::collect_results() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        auto it = std::find_if(active_.begin(), active_.end(), [&](curl_request* r) {
            return r->handle == message->easy_handle;
        });
        if (it == active_.end()) continue;
        curl_request& request = **it;
        if (message->msg != CURLMSG_DONE) {
            request.state = curl_request::failed;
            continue;
        }
        const CURLcode result = message->data.result;
        if (result != CURLE_OK) {
            request.state = curl_request::failed;
            request.result = result;
            // The system's own error number, which take_response() passes on for the caller to
            // see.
            curl_easy_getinfo(request.handle, CURLINFO_OS_ERRNO, &request.system_error);
            continue;
        }
        long status = 0;
        const CURLcode read = curl_easy_getinfo(request.handle, CURLINFO_RESPONSE_CODE, &status);
        if (read != CURLE_OK) {
            request.state = curl_request::failed;
            request.result = read;
        } else if (status == 0) {
            // The transfer ended without an error but no HTTP status arrived; `result` stays
            // empty, so the reply carries transport code 0.
            request.state = curl_request::failed;
        } else {
            request.status = static_cast<int>(status);
            request.state = curl_request::completed;
            request.result = CURLE_OK;
        }
    }
    for (curl_request* request : active_) {
        // Catches requests without a message, such as those still under way when run() left its
        // loop.
        if (request->state != curl_request::completed && request->state != curl_request::failed)
            request->state = curl_request::failed;
        report_secure_connection(*request);
    }
    for (curl_request* request : active_) {
        curl_multi_remove_handle(multi_, request->handle);
        if (request->file) {
            // Data still buffered can fail to reach the disk after a good reply, so success counts
            // only once flushed. The connection was reported before this, and a local write error
            // does not count against it.
            if (request->state == curl_request::completed && request->file->writing() &&
                !request->file->flush()) {
                request->state = curl_request::failed;
                request->result.reset();
            }
            // The file is let go here, so it is no longer held when run() returns, even if the
            // reply is never fetched.
            delete request->file;
            request->file = nullptr;
        }
        finished_.push_back(request);
    }
    active_.clear();
}

// Hands out each reply once: an unknown id, or one already taken, gives null. The request is freed
// on return, after its handle was given back.
std::unique_ptr<http_response> curl_client::take_response(int id) {
    auto it = std::find_if(finished_.begin(), finished_.end(),
                           [id](curl_request* r) { return r->id == id; });
    if (it == finished_.end()) return nullptr;
    std::unique_ptr<curl_request> request(*it);
    finished_.erase(it);

    auto response = std::make_unique<http_response>();
    // Tested before the other outcomes, since a body cut off by the write callback looks to
    // libcurl like a plain write error. The second half covers a size announced in advance.
    response->too_large = request->over_limit ||
                          (request->result && *request->result == CURLE_FILESIZE_EXCEEDED);
    if (response->too_large) {
        logger::instance()->log("[Mis] Reponse refusee : plus de " + std::to_string(request->reply_limit) +
                                    " octets",
                                loglevel::error);
        response->outcome = request_outcome::error;
    } else if (request->state == curl_request::completed) {
        response->outcome = request_outcome::ok;
        response->status = request->status;
        response->headers = request->reply_headers;
        response->body = std::move(request->reply_body);
    } else if (request->result && *request->result == CURLE_OPERATION_TIMEDOUT) {
        response->outcome = request_outcome::timeout;
        logger::instance()->log("[Mis] Une requete a timeout ", loglevel::warn);
        // Only requests queued later get the longer time. Starting at 30 with step 10 and maximum
        // 45, two time-outs lead to 40 and then 45, where it stays; a successful reply does not
        // lower it again.
        if (adaptive_timeout_) timeout_ = std::min(timeout_max_, timeout_ + timeout_step_);
    } else if (request->result && *request->result == CURLE_ABORTED_BY_CALLBACK) {
        response->outcome = request_outcome::aborted;
    } else {
        response->outcome = request_outcome::error;
    }
    if (response->outcome != request_outcome::ok) {
        // An empty result becomes 0 here, so the outcome, not this code, tells whether the request
        // failed.
        response->transport_code = request->result.value_or(0);
        response->system_error = static_cast<int>(request->system_error);
    }
    give_back(request->handle);
    request->handle = nullptr;
    return response;
}

void curl_client::give_back(CURL* handle) {
    if (!handle) return;
    // Five handles are kept for this client; a further one goes back to the shared pool.
    if (idle_handles_.size() >= max_idle_handles) {
        curl_shared::give_back_easy(handle);
    } else {
        // Clears the options, among them the pointers into the old request and a custom DELETE,
        // while open connections stay usable for the next request.
        curl_easy_reset(handle);
        idle_handles_.push_back(handle);
    }
}

void curl_client::set_adaptive_timeout(int initial, int step, int max) {
    timeout_ = initial;
    timeout_step_ = step;
    timeout_max_ = max;
    adaptive_timeout_ = true;
}

// Fixes the time-out: a request that runs out of time no longer lengthens it. timeout_max_ keeps
// its former value, which get_timeouts() still returns.
void curl_client::set_timeout(int seconds) {
    timeout_ = seconds;
    timeout_step_ = 0;
    adaptive_timeout_ = false;
}

void curl_client::get_timeouts(int* timeout, int* step, int* max) const {
    if (timeout) *timeout = timeout_;
    if (step) *step = timeout_step_;
    if (max) *max = timeout_max_;
}

void curl_client::set_keepalive(int idle, int interval) {
    // A 0 is ignored rather than switching keep-alive off; earlier values stay in force.
    if (idle == 0 || interval == 0) return;
    keepalive_ = true;
    keepalive_idle_ = idle;
    keepalive_interval_ = interval;
}

void curl_client::set_user_agent(const std::string& user_agent) { user_agent_ = user_agent; }

void curl_client::set_compression(int compression) { compression_ = compression; }

void curl_client::set_proxy(const std::string& host, int port, int type, const std::string& user,
                            const std::string& password) {
    // An empty host or port 0 leaves the former proxy in place; clear_proxy() is the way to remove
    // it.
    if (host.empty() || port == 0) return;
    proxy_host_ = host;
    proxy_port_ = port;
    proxy_type_ = type;
    proxy_user_ = user;
    proxy_password_ = password;
}

void curl_client::clear_proxy() {
    proxy_host_.clear();
    proxy_port_ = 0;
    proxy_type_ = 1;
    proxy_user_.clear();
    proxy_password_.clear();
}

// Takes over the other client's settings, or the defaults of a fresh client when `other` is null.
// The callbacks and held_reply_ are not among the copied fields and keep their values here.
void curl_client::copy_settings(const curl_client* other) {
    static const curl_client defaults;
    const curl_client& from = other ? *other : defaults;
    if (&from != this) {
        proxy_host_ = from.proxy_host_;
        proxy_port_ = from.proxy_port_;
        proxy_type_ = from.proxy_type_;
        proxy_user_ = from.proxy_user_;
        proxy_password_ = from.proxy_password_;
        keepalive_ = from.keepalive_;
        keepalive_idle_ = from.keepalive_idle_;
        keepalive_interval_ = from.keepalive_interval_;
        user_agent_ = from.user_agent_;
        adaptive_timeout_ = from.adaptive_timeout_;
        timeout_ = from.timeout_;
        timeout_step_ = from.timeout_step_;
        timeout_max_ = from.timeout_max_;
        compression_ = from.compression_;
        reply_limit_ = from.reply_limit_;
    }
    // Done even when a client is given itself: the multi handle goes back and the next request
    // borrows one again.
    release_multi();
    // Numbering starts over, so replies still waiting should be taken before this call; their ids
    // would be given out a second time.
    next_id_ = 0;
}
