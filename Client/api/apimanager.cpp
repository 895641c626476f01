/*
 * Holds the program's one platform session: its client, connection state and account record, each
 * handed out as a copy. Connecting works on a private client first: the stored token is checked, a
 * refused one leads to an OAuth sign-in, and a second check under the locks decides whether the
 * client becomes the session's. Methods that take several locks do so in the order change, api,
 * state, account; another order could deadlock. The session client is changed only with both the
 * change and the api lock held.
 */
#include "api/apimanager.h"

#include "api/engine_stop.h"
#include "api/oauth.h"
#include "api/proxy_resolution.h"
#include "api/urlpath.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/refresh_bell.h"
#include "core/translations.h"
#include "database/configurationmanager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

constexpr int sign_in_wait_ms = 600000;
constexpr int default_retry_pause_ms = 500;
// Read again before each pause, so a new value applies from the next retry of a running
// connection.
std::atomic<int> retry_pause_ms{default_retry_pause_ms};

// Protects the creation and deletion of the instance, not the use of the pointer that instance()
// returns.
std::mutex instance_mutex;
apimanager* the_instance = nullptr;

// A client for the configured server with its token, language, trash default and proxy.
void prepare_client(apifunctions& client, const serverconfig& config) {
    client = apifunctions(config.useSsl, config.apiHost, config.port);
    client.set_token(config.access_token);
    client.set_language(translations::instance()->language());
    client.set_use_trash(config.kvTrash);
}

// Kept apart from prepare_client so that the retry loop can resolve the proxy again after
// rereading the settings.
void apply_connection_proxy(apifunctions& client, const serverconfig& config) {
    proxy_resolution::apply_to_api(config.proxy, client, config.get_base_url() + "/api/publicconfig",
                                   VERSION_HEADER);
}

// A sign-in object made on the application's thread, where it lives and works, so that nothing
// of it is touched by two threads before the first queued call; null when the application's
// thread does not make it within the sign-in's own wait.
OAuth* make_sign_in(serverconfig& config) {
    QCoreApplication* const app = QCoreApplication::instance();
    // On the application's own thread a queued call could not run while that thread waits for it,
    // so the object is made directly.
    if (!app || QThread::currentThread() == app->thread()) return new OAuth(&config);
    // Shared by the waiting caller and the queued call, so it outlives whichever ends first; a
    // caller that gives up cannot leave the call with a dangling mutex.
    struct handover {
        std::mutex mutex;
        std::condition_variable made_cv;
        OAuth* made = nullptr;
        bool abandoned = false;
    };
    const auto state = std::make_shared<handover>();
    QMetaObject::invokeMethod(
        app,
        [state, &config] {
            // Once abandoned, the record may be gone: it is not looked at.
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->abandoned) return;
            // Made with the mutex held: the waiting caller cannot time out and let its record go
            // while the constructor is using it.
            state->made = new OAuth(&config);
            state->made_cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate covers spurious wake-ups and an object made before the wait began. On a
    // time-out, after 600000 ms or ten minutes, the lock is held again, so the flag below is set
    // before a late call can test it.
    if (!state->made_cv.wait_for(lock, std::chrono::milliseconds(sign_in_wait_ms),
                                 [&] { return state->made != nullptr; })) {
        state->abandoned = true;
        return nullptr;
    }
    return state->made;
}

}  // namespace

apimanager* apimanager::instance() {
    std::lock_guard<std::mutex> lock(instance_mutex);
    if (!the_instance) the_instance = new apimanager();
    return the_instance;
}

// The pointers given out by instance() end here, so no thread may still be using one.
void apimanager::destroy_instance() {
    std::lock_guard<std::mutex> lock(instance_mutex);
    delete the_instance;
    the_instance = nullptr;
}

void apimanager::set_retry_pause_ms(int ms) {
    // Zero or a negative value restores the default of 500 ms.
    retry_pause_ms = ms > 0 ? ms : default_retry_pause_ms;
}

apimanager::apimanager() = default;
apimanager::~apimanager() = default;

connect_result apimanager::connect(const serverconfig* config, bool retry) {
    return noted(connect_with_retry(config, nullptr, retry));
}

connect_result apimanager::connect_from_config(configurationmanager* holder, bool retry) {
    return noted(connect_with_retry(nullptr, holder, retry));
}

// Both public connect methods pass their result through here, so connection_lost knows how the
// last attempt ended.
connect_result apimanager::noted(connect_result result) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    attempt_failed_ = result != connect_ok;
    return result;
}

bool apimanager::connection_lost() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // disconnect_mode is a different state and so never counts as a loss, although entering it
    // also sets attempt_failed_.
    return state_ == kestro::connectionstate::disconnected && attempt_failed_;
}

// A given config wins over the holder, and without either there is nothing to connect with.
// Network work before the final check uses local copies and no session lock, so other threads can
// keep using the present session during a long sign-in.
connect_result apimanager::connect_with_retry(const serverconfig* config,
                                              configurationmanager* holder, bool retry) {
    serverconfig local;
    if (config) {
        local = *config;
    } else if (holder) {
        holder->get_config(&local);
    } else {
        return connect_error;
    }
    apifunctions client;
    prepare_client(client, local);
    apply_connection_proxy(client, local);

    connect_result result = check(client, false);
    // Locked only when a sign-in is needed; owning it later also tells that local holds new
    // tokens.
    std::unique_lock<std::mutex> sign_in(connect_mutex_, std::defer_lock);
    if (result == connect_refused) {
        // A second caller gives up at once instead of queuing behind a sign-in that may wait for
        // minutes.
        if (!sign_in.try_lock()) {
            log_debug("[API] connexion : erreur, une (re)connexion est d\xc3\xa9j\xc3\xa0 en cours");
            return connect_refused;
        }
        result = connect_oauth(client, local);
        while (result != connect_ok) {
            // A refusal ends the loop even with retry, since repeating would only ask the user
            // again; a time-out or an unknown address is tried again until the engine is asked to
            // stop.
            if (result == connect_refused || !retry || engine_stop_requested()) return result;
            const int pause = retry_pause_ms.load();
            log_debug_string("[API] connexion : impossible de se connecter, nouvelle tentative dans " +
                             std::to_string(pause) + " ms");
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            // Settings changed during the pause, such as the proxy, count for the next attempt.
            // With a plain config there is no holder, and the same copy is used again.
            if (holder) holder->get_config(&local);
            apply_connection_proxy(client, local);
            result = connect_oauth(client, local);
        }
    } else if (result != connect_ok) {
        return result;
    }

    // Held from the second check to the end of the commit, so drop_session cannot run between the
    // two and be undone by a session that was already checked.
    std::lock_guard<std::mutex> change(change_mutex_);
    std::lock_guard<std::mutex> api(api_mutex_);
    std::lock_guard<std::mutex> state(state_mutex_);
    std::lock_guard<std::mutex> account(account_mutex_);
    // True because this thread already holds account_mutex_, which cannot be locked twice.
    result = check(client, true);
    // Only a session whose own check passed is committed; the holder keeps its current record,
    // into which only the new tokens go (a copy taken before the network calls would undo
    // what changed meanwhile).
    if (result != connect_ok) return result;
    session_api_ = client;
    configurationmanager* const target = configurationmanager::instance();
    // Without a sign-in the stored tokens were good enough and are left alone.
    if (sign_in.owns_lock()) {
        target->set_access_token(local.access_token);
        target->set_refresh_token(local.refresh_token);
    }
    target->save();
    state_ = kestro::connectionstate::connected;
    refresh_bell::ring();
    if (account_ && !account_->language.empty())
        translations::instance()->set_language(account_->language);
    return result;
}

// Tests a client without making it the session's, but a success still replaces the account record
// and the stored user name.
connect_result apimanager::check_connection(apifunctions& client) { return check(client, false); }

connect_result apimanager::check(apifunctions& client, bool account_locked) {
    log_debug("[API] v\xc3\xa9rification de l'\xc3\xa9tat de connexion");
    // No request is sent without a token; the refusal leads connect_with_retry straight to the
    // sign-in.
    if (client.get_token().empty()) {
        log_debug("[API] check connexion : erreur, pas de token");
        return connect_refused;
    }
    auto [record, type] = client.get_account_infos();
    if (record) {
        // Copied first, because the record is moved into account_ below.
        const std::string login = record->login;
        {
            std::unique_lock<std::mutex> lock(account_mutex_, std::defer_lock);
            // Taken only when the caller does not hold it. The block ends before set_username, so
            // a lock taken here is not held during that call.
            if (!account_locked) lock.lock();
            account_ = std::move(record);
        }
        configurationmanager::instance()->set_username(login);
        log_debug("[API] check connexion : d\xc3\xa9j\xc3\xa0 connect\xc3\xa9");
        return connect_ok;
    }
    switch (type) {
    // Only a bad token is reported as refused. An unavailable or silent platform gives
    // connect_error, so an outage does not ask the user to sign in again.
    case account_token_invalid:
        log_debug("[API] check connexion : token invalide");
        return connect_refused;
    case account_payment_required:
        log_debug("[API] check connexion : paiement requis");
        return connect_payment_required;
    default:
        log_debug_string("[API] check connexion : erreur " + std::to_string(static_cast<int>(type)));
        return connect_error;
    }
}

// Tries the refresh token first and falls back to a full sign-in. If the renewal ends in
// InvalidToken, the refresh token is cleared and the second pass calls start(); another
// InvalidToken there ends with connect_refused. The loop thus runs at most twice.
connect_result apimanager::connect_oauth(apifunctions& client, serverconfig& config) {
    log_debug("[API] connexion OAuth");
    OAuth* const sign_in = make_sign_in(config);
    if (!sign_in) return connect_timeout;
    connect_result result = connect_error;
    for (;;) {
        const bool renewal = !config.refresh_token.empty();
        if (renewal) {
            sign_in->refresh();
        } else {
            sign_in->start();
        }
        const OAuth::Result outcome = sign_in->waitForResult(sign_in_wait_ms);
        if (outcome == OAuth::InvalidToken) {
            result = connect_refused;
            if (renewal) {
                config.refresh_token.clear();
                continue;
            }
            break;
        }
        switch (outcome) {
        case OAuth::Connected:
            // The sign-in was made with this record, so the new access token is read back from it.
            client.set_token(config.access_token);
            result = connect_ok;
            break;
        case OAuth::AddressNotFound: result = connect_address_not_found; break;
        case OAuth::NotAPlatform: result = connect_not_a_platform; break;
        case OAuth::OAuth2NotSupported: result = connect_oauth2_not_supported; break;
        case OAuth::TimeOut: result = connect_timeout; break;
        case OAuth::PaymentRequired: result = connect_payment_required; break;
        case OAuth::WatermarkEnabled: result = connect_watermark; break;
        case OAuth::Interrupted: result = connect_interrupted; break;
        default: break;
        }
        // The breaks above only leave the switch; this one ends the loop for every outcome other
        // than InvalidToken.
        break;
    }
    // The record ends with the caller; a sign-in still running only reaches the holder.
    sign_in->release_config();
    // The object lives on the application's thread, so its deletion is left to that thread's event
    // loop.
    sign_in->deleteLater();
    return result;
}

apifunctions apimanager::get_api() {
    std::lock_guard<std::mutex> lock(api_mutex_);
    return session_api_;
}

accountinfos apimanager::get_accountinfos() {
    std::lock_guard<std::mutex> lock(account_mutex_);
    // Without a session account the caller gets an empty record, not an error.
    return account_ ? *account_ : accountinfos();
}

kestro::connectionstate::connection_state apimanager::get_connection_state() {
    using namespace kestro::connectionstate;
    std::lock_guard<std::mutex> lock(state_mutex_);
    // The flags refine only a connected state, and paused comes before no task: a paused session
    // without tasks reports connected_paused. Both flags survive a dropped session and apply again
    // after the next connection.
    if (state_ != connected) return static_cast<connection_state>(state_);
    if (paused_) return connected_paused;
    if (no_task_) return connected_no_task;
    return connected;
}

void apimanager::set_has_tasks(bool has_tasks) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    no_task_ = !has_tasks;
    refresh_bell::ring();
}

void apimanager::set_paused(bool paused) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    paused_ = paused;
    refresh_bell::ring();
}

void apimanager::drop_session(bool logout) {
    std::lock_guard<std::mutex> change(change_mutex_);
    std::lock_guard<std::mutex> api(api_mutex_);
    std::lock_guard<std::mutex> state(state_mutex_);
    std::lock_guard<std::mutex> account(account_mutex_);
    // Runs while the session client still has its token. The result is ignored: the local session
    // ends even if the platform does not confirm. Without logout no request is sent and the client
    // keeps its token.
    if (logout) session_api_.logout();
    state_ = kestro::connectionstate::disconnected;
    refresh_bell::ring();
    // A drop counts like a failed attempt, so connection_lost reports it until a connection
    // succeeds or disconnect mode is entered.
    attempt_failed_ = true;
    account_.reset();
}

void apimanager::reset(bool logout) { drop_session(logout); }

void apimanager::set_disconnect_mode() {
    // drop_session takes state_mutex_ itself, so it must have returned before the lock below; the
    // final state is set afterwards because the drop leaves disconnected.
    drop_session(false);
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        state_ = kestro::connectionstate::disconnect_mode;
        refresh_bell::ring();
    }
    logger::instance()->log(translations::instance()->tr("TL_GUI_DISCONNECTMODE_MSG"), loglevel::all,
                            guilogging::state);
}

// The client handed back still carries its token, since the drop does not log out, while the
// account handed back is empty.
void apimanager::disconnect_and_refresh(apifunctions& client_out, accountinfos* account_out) {
    drop_session(false);
    client_out = get_api();
    if (account_out) *account_out = get_accountinfos();
}

void apimanager::apply_proxy(const serverconfig& config) {
    // Resolved before the locks: its test requests may take a while, and every thread's copy
    // of the client waits on api_mutex_.
    proxyconfig resolved;
    const std::string test_url = urlpath().append(config.get_base_url()).append(PROXY_DETECT).path();
    const bool use = proxy_resolution::resolve_copy(config.proxy, test_url, VERSION_HEADER, resolved);
    std::lock_guard<std::mutex> change(change_mutex_);
    std::lock_guard<std::mutex> api(api_mutex_);
    // Only the session's client changes; copies handed out earlier keep the proxy they had.
    if (use) {
        session_api_.set_proxy(resolved.host, resolved.port, resolved.type, resolved.user,
                               resolved.password);
    } else {
        session_api_.clear_proxy();
    }
}

void apimanager::set_use_trash(bool use_trash) {
    std::lock_guard<std::mutex> change(change_mutex_);
    std::lock_guard<std::mutex> api(api_mutex_);
    session_api_.set_use_trash(use_trash);
}

// The caller receives the object and must delete it. When it finishes as Connected, its client
// becomes the session's, but account_ is not filled and no tokens are saved here. Using the object
// itself as context ends the connection with it.
OAuth* apimanager::create_oauth(serverconfig* config) {
    auto* sign_in = new OAuth(config);
    QPointer<OAuth> guarded(sign_in);
    QObject::connect(sign_in, &OAuth::finished, sign_in, [this, guarded](OAuth::Result result) {
        if (result != OAuth::Connected || !guarded) return;
        const apifunctions signed_in = guarded->get_api();
        std::lock_guard<std::mutex> change(change_mutex_);
        std::lock_guard<std::mutex> api(api_mutex_);
        std::lock_guard<std::mutex> state(state_mutex_);
        session_api_ = signed_in;
        state_ = kestro::connectionstate::connected;
        refresh_bell::ring();
    });
    return sign_in;
}
