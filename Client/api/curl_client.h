#pragma once

// The lowest layer of every HTTP(S) exchange: requests become libcurl easy handles on a multi
// handle of this client, run to their end on the calling thread, and come back as
// http_response records. The connection settings (proxy, keep-alive, user agent, time-outs,
// compression) apply to every request queued afterwards.
//
// A client belongs to one thread at a time and takes no lock. Its multi handle, with the
// connections it holds open (at most 10), is borrowed from a process-wide pool and given back
// when the client is destroyed or re-assigned, so later clients reuse those connections; TLS
// sessions and resolved names are shared by every client (curl_shared.h). At most 5 idle easy
// handles are kept per client; the rest, and those of a destroyed client, go to a process-wide
// pool the next client takes from.
// HTTP/1.1 is pinned: several replies are read by case-sensitive header names, which HTTP/2
// would lower-case. Redirections are returned to the caller, never followed.

#include "api/http_response.h"

#include <curl/curl.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

// Callbacks applied to the next queued request. A null function selects the built-in one,
// which then gets the request's own record as its data. Read when a request is queued: save
// the block, install your own, queue, restore.
struct transfer_settings {
    curl_ssl_ctx_callback ssl_ctx_function = nullptr;
    curl_write_callback write_function = nullptr;
    void* write_data = nullptr;
    curl_read_callback read_function = nullptr;
    void* read_data = nullptr;
    curl_seek_callback seek_function = nullptr;
    void* seek_data = nullptr;
    curl_xferinfo_callback progress_function = nullptr;
    void* progress_data = nullptr;
    curl_write_callback header_function = nullptr;
    void* header_data = nullptr;
};

struct curl_request;

class curl_client {
public:
    curl_client();
    ~curl_client();
    curl_client(const curl_client&) = delete;
    curl_client& operator=(const curl_client&) = delete;

    // Each queues one request and writes its identifier (valid for one take_response); false,
    // with nothing queued, when the arguments are unusable, the local file cannot be opened
    // or libcurl refuses the request.
    bool perform(int* id, const std::string& url, int method,
                 const std::list<std::string>* headers, const std::string& body);
    // The body is the content of the local file, streamed.
    bool perform_from_file(int* id, const std::string& url, int method,
                           const std::list<std::string>* headers, const std::string& local_file);
    // The reply body goes into the local file (created or truncated), streamed.
    bool perform_to_file(int* id, const std::string& url, int method,
                         const std::list<std::string>* headers, const std::string& body,
                         const std::string& local_file);
    // The body, of the given size, comes from the read function of the current callbacks.
    bool perform_with_callbacks(int* id, const std::string& url, int method,
                                const std::list<std::string>* headers, std::uint64_t size);

    // Runs every queued request to its end on the calling thread, then collects the results.
    void run();
    // The response of a finished request, which is then forgotten; null for an unknown id.
    std::unique_ptr<http_response> take_response(int id);

    // Asks the URL with a GET whether it redirects to HTTPS: false when no usable reply came
    // (no reply, 404, or a 301 without Location).
    bool check_https_redirect(const std::string& url, bool* redirects_to_https);

    // Time-out in seconds: a connection must be made within it, and a transfer slower than
    // 1024 bytes/s for that long ends with a time-out; 0 sets no time-out at all. The
    // adaptive form grows by `step` after each time-out, up to `max`, for later requests.
    void set_adaptive_timeout(int initial, int step, int max);
    void set_timeout(int seconds);
    void get_timeouts(int* timeout, int* step, int* max) const;
    // On: the server may hold the next requests without a byte until it has something to say
    // (a waiting request). Each is bounded by the time-out as a whole instead of by the speed
    // check, and the wait for its reply sleeps until a socket or a deadline of its own: the
    // speed check and a periodic look would wake the caller every second for nothing.
    void set_held_reply(bool held) { held_reply_ = held; }
    // The most bytes of a reply body kept in memory (reply_limits::json unless set): a reply
    // that announces or sends more ends the transfer and comes back with outcome error and
    // `too_large` set. Bodies that go to a file or to the caller's write function are not
    // counted.
    void set_reply_limit(std::uint64_t bytes) { reply_limit_ = bytes; }
    std::uint64_t get_reply_limit() const { return reply_limit_; }
    // Ignored unless both values are non-zero.
    void set_keepalive(int idle, int interval);
    void set_user_agent(const std::string& user_agent);
    // 1: ask for compressed replies.
    void set_compression(int compression);
    int get_compression() const { return compression_; }
    // Types: 1 HTTP, 2 SOCKS4, 3 SOCKS4A, 4 SOCKS5, 5 SOCKS5 with host names resolved by the
    // proxy. Ignored when the host is empty or the port is 0.
    void set_proxy(const std::string& host, int port, int type, const std::string& user,
                   const std::string& password);
    void clear_proxy();
    transfer_settings get_transfer_settings() const { return callbacks_; }
    void set_transfer_settings(const transfer_settings& settings) { callbacks_ = settings; }

    // Takes the other client's connection settings (the defaults when null); starts again with
    // no multi handle and no connection. Callbacks, requests and idle handles are not copied.
    void copy_settings(const curl_client* other);

private:
    struct body_source {
        const std::string* text = nullptr;        // body from memory
        const std::string* input_file = nullptr;  // body from a local file
        const std::uint64_t* callback_size = nullptr;
        const std::string* output_file = nullptr;  // reply body into a local file
    };
    bool queue(int* id, const std::string& url, int method,
               const std::list<std::string>* headers, const body_source& source);
    bool ensure_multi();
    void release_multi();
    void set_options(CURL* handle, curl_request& request, const std::string& url, int method);
    void collect_results();
    void give_back(CURL* handle);

    CURLM* multi_ = nullptr;
    int next_id_ = 0;
    std::list<curl_request*> active_;
    std::list<curl_request*> finished_;
    std::list<CURL*> idle_handles_;
    std::string proxy_host_;
    int proxy_port_ = 0;
    int proxy_type_ = 1;
    std::string proxy_user_;
    std::string proxy_password_;
    bool keepalive_ = false;
    int keepalive_idle_ = 0;
    int keepalive_interval_ = 0;
    std::string user_agent_;
    bool adaptive_timeout_ = false;
    int timeout_ = 0;
    int timeout_step_ = 0;
    int timeout_max_ = 0;
    bool held_reply_ = false;
    int compression_ = 0;
    std::uint64_t reply_limit_;
    transfer_settings callbacks_;
};
