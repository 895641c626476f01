#pragma once

// The process-wide session with the platform: the REST client of the signed-in session, the
// connection state the GUI and the engine show, two flags refining it (paused, no sync task)
// and the signed-in user's account. It connects (token check, proxy, OAuth sign-in when the
// token is missing or refused, retries when asked) and commits the new session. Every thread
// takes its own copy of the session's client (get_api).
//
// Locks, always in this order: change_mutex_, api_mutex_, state_mutex_, account_mutex_;
// connect_mutex_ (try-lock only) before them, held while a connection goes through OAuth.
// A connection that can reach the OAuth step must not run on the application's thread: the
// sign-in works there while the connecting thread waits.

#include "api/accountinfos.h"
#include "api/apifunctions.h"
#include "database/serverconfig.h"

#include <atomic>
#include <memory>
#include <mutex>

class OAuth;
class configurationmanager;

namespace kestro {
namespace connectionstate {
enum connection_state : unsigned {
    connected = 0,
    disconnected = 1,
    disconnect_mode = 2,  // the user chose to stay offline
    connected_paused = 3,
    connected_no_task = 4,
};
}  // namespace connectionstate
}  // namespace kestro

// The result of a connection attempt.
enum connect_result : int {
    connect_ok = 0,
    connect_refused = 1,  // no token, token refused, or another connection is in OAuth
    connect_payment_required = 3,
    connect_error = 5,
    connect_address_not_found = 6,
    connect_not_a_platform = 7,
    connect_oauth2_not_supported = 8,
    connect_timeout = 9,
    connect_watermark = 10,
    connect_interrupted = 11,
};

class apimanager {
public:
    static apimanager* instance();
    static void destroy_instance();

    // With the given configuration (none: 5 without any request).
    connect_result connect(const serverconfig* config, bool retry);
    // With the holder's current configuration, read again before every retry.
    connect_result connect_from_config(configurationmanager* holder, bool retry);
    // 0, 1, 3 or 5; keeps the account record on success.
    connect_result check_connection(apifunctions& client);
    // Blocks for up to 600 s per sign-in; `config` receives the new tokens. The sign-in object
    // is made on the application's thread.
    connect_result connect_oauth(apifunctions& client, serverconfig& config);

    apifunctions get_api();
    // A default record when there is none.
    accountinfos get_accountinfos();
    // Every change of it rings the GUI's refresh bell (core/refresh_bell.h).
    kestro::connectionstate::connection_state get_connection_state();
    // Whether there is no session because an attempt to make one failed or the session was
    // dropped, rather than because none was tried yet.
    bool connection_lost();
    // Whether the last account check got no reply from the platform (nothing answered, or not
    // the platform): a platform down or out of reach rather than one that refused the session.
    bool last_check_unanswered() const { return check_unanswered_.load(); }
    void set_has_tasks(bool has_tasks);
    void set_paused(bool paused);
    // Drops the session (logging out first when asked; a failed logout is ignored).
    void reset(bool logout);
    // Drops the session and stays offline until a connection is made.
    void set_disconnect_mode();
    // Drops the session without logging out, then hands a fresh copy of the client and a
    // default account record to the caller. Throws nothing.
    void disconnect_and_refresh(apifunctions& client_out, accountinfos* account_out);
    void apply_proxy(const serverconfig& config);
    void set_use_trash(bool use_trash);
    // A sign-in whose success replaces the session's client; owned by the caller, which starts
    // it, follows `finished` and deletes it.
    OAuth* create_oauth(serverconfig* config);

    // Test knob: the pause between two sign-in attempts of a retried connection (0 restores
    // 500 ms).
    static void set_retry_pause_ms(int ms);

    apimanager(const apimanager&) = delete;
    apimanager& operator=(const apimanager&) = delete;

private:
    apimanager();
    ~apimanager();

    connect_result connect_with_retry(const serverconfig* config, configurationmanager* holder,
                                      bool retry);
    // account_mutex_ already held by the caller when `account_locked`.
    connect_result check(apifunctions& client, bool account_locked);
    void drop_session(bool logout);
    // Records whether the attempt that ends with `result` failed.
    connect_result noted(connect_result result);

    std::mutex connect_mutex_;
    std::mutex change_mutex_;
    std::mutex api_mutex_;
    apifunctions session_api_;
    std::mutex state_mutex_;
    unsigned state_ = kestro::connectionstate::disconnected;
    bool attempt_failed_ = false;
    bool paused_ = false;
    bool no_task_ = true;
    std::mutex account_mutex_;
    std::unique_ptr<accountinfos> account_;
    std::atomic<bool> check_unanswered_{false};
};
