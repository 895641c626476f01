/*
 * Runs a sign-in as a chain of signals and slots: the platform's public configuration is checked,
 * a local listener opens before the browser does, the redirect's code is exchanged for tokens, and
 * these are stored only after the account behind them has been checked. A token refresh skips the
 * browser steps and joins the chain at the account check. Outcomes go through finish, where the
 * first one wins and frees the semaphore that waitForResult blocks on. The caller's thread and the
 * object's thread share the client under api_mutex_ and the configuration pointer under
 * config_mutex_.
 */
#include "api/oauth.h"

#include "api/oauth_client_id.h"
#include "api/oauth_pkce.h"
#include "api/oauth_relay.h"
#include "api/oauth_relay_listener.h"
#include "api/translate_qstring.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "platform/launcher.h"
#include "platform/url_scheme.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <openssl/crypto.h>

namespace {

// Gives null for a value outside the enum, and finish then logs the number instead. Some literals
// are split after \xa9 because a hex escape swallows every hex digit that follows: an "f" or "e"
// right behind it would become part of the escape.
const char* result_line(int result) {
    switch (result) {
    case OAuth::Undefined: return "[OAUTH] r\xc3\xa9sultat : non d\xc3\xa9""fini";
    case OAuth::Connected: return "[OAUTH] r\xc3\xa9sultat : connect\xc3\xa9";
    case OAuth::AddressNotFound: return "[OAUTH] r\xc3\xa9sultat : adresse introuvable";
    case OAuth::NotAPlatform:
        return "[OAUTH] r\xc3\xa9sultat : le serveur n'est pas une plateforme Kestrova";
    case OAuth::OAuth2NotSupported: return "[OAUTH] r\xc3\xa9sultat : le serveur incompatible OAuth2";
    case OAuth::InvalidToken: return "[OAUTH] r\xc3\xa9sultat : token invalide";
    case OAuth::TimeOut: return "[OAUTH] r\xc3\xa9sultat : time out";
    case OAuth::PaymentRequired: return "[OAUTH] r\xc3\xa9sultat : paiement requis";
    case OAuth::WatermarkEnabled: return "[OAUTH] r\xc3\xa9sultat : option 'watermark' activ\xc3\xa9""e";
    case OAuth::UnknownError: return "[OAUTH] r\xc3\xa9sultat : erreur inconnue";
    case OAuth::Interrupted: return "[OAUTH] r\xc3\xa9sultat : connexion interrompue";
    default: return nullptr;
    }
}

void log_warn(const std::string& text) { logger::instance()->log(text, loglevel::warn); }

// A version part read as a decimal number; 0 when it is not one.
int version_part(const QString& part) {
    bool ok = false;
    const int value = part.trimmed().toInt(&ok, 10);
    // The whole part has to be numeric: "1rc" gives 0, so a platform version "7.1rc" counts as
    // 7.0.
    return ok ? value : 0;
}

bool same_secret(const std::string& a, const std::string& b) {
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both.
    // Its running time does not depend on where the contents differ, so a wrong guess learns
    // nothing from the delay.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// A null config is allowed: the client then starts with SSL, an empty host and port 443.
OAuth::OAuth(serverconfig* config, QObject* parent)
    : QObject(parent),
      api_(config ? config->useSsl : true, config ? config->apiHost : std::string(),
           config ? config->port : 443),
      config_(config) {
    // Needed for `finished` to cross threads, since a queued connection has to copy its argument
    // by registered type.
    qRegisterMetaType<OAuth::Result>("OAuth::Result");
    // Slots run in the thread the object lives in, so it moves to the one with the application's
    // event loop wherever it was constructed. Qt refuses to move an object that has a parent, so a
    // caller on another thread has to pass none.
    if (QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
    register_url_scheme();
    api_.set_language(translations::instance()->language());
    if (config_) {
        api_.set_use_trash(config_->kvTrash);
        const proxyconfig& proxy = config_->proxy;
        if (proxy.useproxy)
            api_.set_proxy(proxy.host, proxy.port, proxy.type, proxy.user, proxy.password);
    }
    connect(this, &OAuth::codeReceived, this, &OAuth::requestAccessToken);
    connect(this, &OAuth::authentificationStarted, this, &OAuth::tryToConnect);
    // Queued explicitly: after a browser sign-in the signal comes from this same thread, and the
    // account check should start from the event loop once requestAccessToken has returned, not
    // inside it.
    connect(this, &OAuth::connected, this, &OAuth::checkAccount, Qt::QueuedConnection);
}

OAuth::~OAuth() {
    if (explanation_) explanation_->close();
    if (waiting_) waiting_->close();
    close_listener();
}

void OAuth::register_url_scheme() {
    const QString program = QCoreApplication::applicationFilePath();
    // Without an application path there is no program to name as the scheme's handler.
    if (program.isEmpty()) return;
    QString users_default;
    plat::register_url_scheme(QString::fromStdString(OAUTH_URL_SCHEME), QStringLiteral("kestrova-derav-url.desktop"),
                              QStringLiteral("Kestrova Derav"), program, &users_default);
    if (!users_default.isEmpty())
        log_warn("[OAUTH] les liens " + OAUTH_URL_SCHEME + ": s'ouvrent avec \"" + users_default.toStdString() +
                 "\", choisi par l'utilisateur, qui est garde : le retour de la connexion passe par lui");
}

// Platform requests hold the same mutex while they run, so this call can wait for one to end.
apifunctions OAuth::get_api() const {
    std::lock_guard<std::mutex> lock(api_mutex_);
    return api_;
}

// Once this returns the record is no longer touched: after construction, each use of config_ takes
// this mutex and tests the pointer first.
void OAuth::release_config() {
    std::lock_guard<std::mutex> lock(config_mutex_);
    config_ = nullptr;
}

void OAuth::start() {
    // finish accepts an outcome only while this is Undefined, so without the reset a second
    // sign-in could not report anything.
    result_ = Undefined;
    // The semaphore's single permit means that no sign-in is running. It is taken here and given
    // back by finish, and waitForResult blocks in between.
    result_semaphore_.acquire();
    log_debug("[OAUTH] d\xc3\xa9""but authentification");
    const Result checked = check_platform();
    if (checked == Connected) {
        emit authentificationStarted();
    } else {
        finish(checked);
    }
}

// Connected means here only that the sign-in may go on; start does not report it as an outcome.
// The version needs at least two parts: "7.1.3" and "8.0" pass, "7.0" gives OAuth2NotSupported,
// and a bare "7" gives NotAPlatform.
OAuth::Result OAuth::check_platform() {
    std::unique_ptr<publicconfig> platform;
    {
        std::lock_guard<std::mutex> lock(api_mutex_);
        platform = api_.get_public_config();
    }
    log_debug("[OAUTH] v\xc3\xa9rification de la configuration de la plateforme");
    if (!platform) return NotAPlatform;
    if (platform->watermark) return WatermarkEnabled;
    const QStringList parts = platform->version.trimmed().split(QLatin1Char('.'));
    if (parts.size() < 2) return NotAPlatform;
    const int major = version_part(parts[0]);
    const int minor = version_part(parts[1]);
    if (major > 7 || (major == 7 && minor >= 1)) return Connected;
    log_debug_string("[OAUTH] version " + platform->version.trimmed().toStdString() +
                     " incompatible, version 7.1 et sup\xc3\xa9rieure attendue");
    return OAuth2NotSupported;
}

void OAuth::tryToConnect() {
    if (message_box_enabled_) {
        show_message_box();
    } else {
        start_listener();
    }
}

// The slot is looked up by name at run time, so `slot` must name a slot of this class that takes
// one int, and the string must outlive the dialog, as a literal does. The queued call brings the
// answer to this object's thread whichever thread the dialog reports from.
std::shared_ptr<message_dialogs::dialog> OAuth::show_dialog(int buttons, const char* slot) {
    const auto dialogs = seam<message_dialogs>::get();
    if (!dialogs) return nullptr;
    QPointer<OAuth> self(this);
    return dialogs->show(message_dialogs::warning, buttons,
                         translate_qstring(QStringLiteral("MSGBOX_OAUTH_MESSAGE")),
                         [self, slot](int code) {
                             if (self)
                                 QMetaObject::invokeMethod(self, slot, Qt::QueuedConnection,
                                                           Q_ARG(int, code));
                         });
}

void OAuth::show_message_box() {
    explanation_ = show_dialog(message_dialogs::continue_on | message_dialogs::cancel,
                               "tryToConnectWithUI");
    // Without a dialog service nobody can be asked; the browser step follows directly.
    if (!explanation_) start_listener();
}

void OAuth::tryToConnectWithUI(int code) {
    // The question is answered, so the handle is dropped and checkAccount finds no explanation
    // left to hide.
    explanation_.reset();
    if (code == 1) {
        // This second dialog offers only cancelling, and stays while the user is busy in the
        // browser.
        waiting_ = show_dialog(message_dialogs::cancel, "cancel");
        start_listener();
        return;
    }
    log_warn("[OAUTH] l'utilisateur n'a pas autoris\xc3\xa9 la connexion");
    QCoreApplication::exit(-2);
}

void OAuth::cancel(int code) {
    // Only code 0 cancels; another answer leaves the sign-in running.
    if (code != 0) return;
    waiting_.reset();
    close_listener();
    log_warn("[OAUTH] l'utilisateur a interrompu la connexion");
    finish(Interrupted);
}

void OAuth::close_listener() {
    oauth_relay_listener* const listener = listener_.data();
    if (!listener) return;
    listener->close();
    // Deletion is deferred because readRelayMessage calls this while the listener is still
    // emitting messageReceived; deleting it at once would destroy the sender in the middle of its
    // own signal.
    listener->deleteLater();
    listener_ = nullptr;
}

void OAuth::start_listener() {
    // A listener left from an earlier attempt would still hold the port that the new one needs.
    close_listener();
    auto* listener = new oauth_relay_listener(oauth_relay_idle_timeout_ms(), this);
    listener_ = listener;
    // Connected before listening begins, so that no message can arrive without a receiver.
    connect(listener, &oauth_relay_listener::messageReceived, this, &OAuth::readRelayMessage);
    if (!listener->listen(oauth_relay_port())) {
        log_warn("[OAUTH] erreur : impossible de cr\xc3\xa9""er le serveur d'\xc3\xa9""coute");
        close_listener();
        finish(UnknownError);
        return;
    }
    // Comes last because the address handed to the browser is served by the listener.
    open_browser();
}

void OAuth::open_browser() {
    std::string base;
    {
        std::lock_guard<std::mutex> lock(config_mutex_);
        if (config_) base = config_->get_base_url();
    }
    // Without a configuration record, for example after release_config, the client's own base
    // address is used.
    if (base.empty()) {
        std::lock_guard<std::mutex> lock(api_mutex_);
        base = api_.get_base_url();
    }
    // Both values are new for each attempt. The verifier stays in this object until
    // requestAccessToken sends it, and the platform can then match it against the challenge sent
    // below.
    verifier_ = oauth_pkce::make_verifier();
    state_ = oauth_pkce::make_state();
    // Strict mode leaves a malformed base address invalid instead of repairing it, which the
    // isValid test below relies on.
    QUrl url(QString::fromStdString(base + "/oauth2/authorize"), QUrl::StrictMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), QString::fromStdString(OAUTH_CLIENT_ID));
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    // Encoded beforehand because QUrlQuery leaves delimiters such as ":" and "/" as they are
    // given; already written as %3A and %2F, they stay that way in the final URL.
    query.addQueryItem(QStringLiteral("redirect_uri"),
                       QString(QUrl::toPercentEncoding(QString::fromStdString(OAUTH_REDIRECT_URI))));
    query.addQueryItem(QStringLiteral("code_challenge"),
                       QString::fromStdString(oauth_pkce::challenge(verifier_)));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("state"), QString::fromStdString(state_));
    url.setQuery(query);
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    log_debug("[OAUTH] ouverture de la page de connexion");
    if (!url.isValid()) {
        log_warn("[OAUTH] erreur : impossible d'ouvrir la page de connexion");
        close_listener();
        finish(UnknownError);
        return;
    }
    // The browser gets a one-time address of the listener that redirects it there: the state and
    // the code challenge stand in no command line (xdg-open's, the browser's), which every local
    // user can read, and the address gives another user nothing.
    if (!listener_) {
        finish(UnknownError);
        return;
    }
    // A further random value, unrelated to state_, so the address on the command line tells
    // nothing about the state.
    const QByteArray path = "/sign-in/" + QByteArray::fromStdString(oauth_pkce::make_state());
    const std::string address = listener_->offer_redirect(path, QByteArray::fromStdString(text)).toStdString();
    QPointer<OAuth> self(this);
    const QString page = QString::fromStdString(address);
    // The launcher may call this later, when the object is gone or from another thread, hence the
    // guarded pointer and the queued call. A refusal known at once takes the direct call below.
    const auto failed = [self, page] {
        if (self) QMetaObject::invokeMethod(self, "reportNoBrowser", Qt::QueuedConnection, Q_ARG(QString, page));
    };
    if (!plat::current_launcher().open_web_page(address, failed)) reportNoBrowser(page);
}

void OAuth::reportNoBrowser(QString url) {
    // Late news of a browser attempt that is over already.
    if (result_.load() != Undefined || !listener_) return;
    log_warn("[OAUTH] erreur : aucun navigateur n'a pu ouvrir la page de connexion");
    // With nobody to pass the address to the user, waiting on would serve no purpose.
    if (!isSignalConnected(QMetaMethod::fromSignal(&OAuth::browserUnavailable))) {
        close_listener();
        finish(UnknownError);
        return;
    }
    emit browserUnavailable(url);
}

void OAuth::readRelayMessage(QByteArray bytes) {
    // A message that was on its way when the sign-in ended belongs to no sign-in.
    if (result_.load() != Undefined) return;
    const oauth_relay_message message = read_relay_message(bytes);
    // A refused message leaves the listener open, so a stray one cannot end the sign-in. The test
    // for an empty state_ is needed because same_secret finds two empty strings equal: a message
    // with "state=" would otherwise pass when no state is expected.
    if (state_.empty() || !message.has_state || !same_secret(message.state, state_)) {
        log_warn("[OAUTH] message de redirection refus\xc3\xa9 : \xc3\xa9tat absent ou inattendu");
        return;
    }
    // One redirect per browser attempt: later messages, even with this state, are refused.
    state_.clear();
    close_listener();
    // The state matched, so this is the answer to this very attempt, and an answer without a code
    // ends it.
    if (message.code.empty()) {
        log_warn("[OAUTH] la plateforme n'a pas donn\xc3\xa9 de code d'authentification");
        finish(UnknownError);
        return;
    }
    log_debug("[OAUTH] code d'authentification re\xc3\xa7u");
    emit codeReceived(QString::fromStdString(message.code));
}

void OAuth::requestAccessToken(QString authCode) {
    log_debug("[OAUTH] requ\xc3\xaate des tokens");
    // Any value other than 0 and 3 ends as UnknownError, and so does this initial one.
    int r = 5;
    {
        std::lock_guard<std::mutex> lock(api_mutex_);
        r = api_.request_oauth_tokens(authCode.toStdString(), verifier_, access_token_,
                                      refresh_token_);
    }
    if (r == 0) {
        // The tokens are so far only in this object; checkAccount decides whether they reach the
        // configuration.
        emit connected();
    } else if (r == 3) {
        finish(PaymentRequired);
    } else {
        finish(UnknownError);
    }
}

void OAuth::refresh() {
    {
        std::lock_guard<std::mutex> lock(config_mutex_);
        // Copied under the lock, so the request below does not depend on the record staying there.
        refresh_token_ = config_ ? config_->refresh_token : std::string();
    }
    log_debug("[OAUTH] rafraichissement des tokens");
    result_semaphore_.acquire();
    int r = 5;
    {
        std::lock_guard<std::mutex> lock(api_mutex_);
        r = api_.refresh_oauth_tokens(access_token_, refresh_token_);
    }
    // On success checkAccount is queued to the object's thread, after the token members have been
    // written here. Result 1 is told apart only on this path and becomes InvalidToken.
    if (r == 0) {
        emit connected();
    } else if (r == 1) {
        finish(InvalidToken);
    } else if (r == 3) {
        finish(PaymentRequired);
    } else {
        finish(UnknownError);
    }
}

// Falls back to the configuration holder when there is no record. An empty id means that no
// account is configured yet, and checkAccount then accepts whichever account signed in.
std::string OAuth::configured_account_id() {
    {
        std::lock_guard<std::mutex> lock(config_mutex_);
        if (config_) return config_->accountid;
    }
    serverconfig held;
    configurationmanager::instance()->get_config(&held);
    return held.accountid;
}

void OAuth::checkAccount() {
    if (waiting_) waiting_->hide();
    if (explanation_) explanation_->hide();
    std::unique_ptr<accountinfos> account;
    {
        std::lock_guard<std::mutex> lock(api_mutex_);
        // The account request has to run with the new token, as it is this token's owner that is
        // asked for.
        api_.set_token(access_token_);
        account = api_.get_account_infos().first;
    }
    const std::string configured = configured_account_id();
    const bool read = account != nullptr;
    const std::string account_id = read ? account->id : std::string();
    account.reset();
    // Tokens of another account never replace the configured ones, also when the account
    // cannot be read to tell.
    if (!configured.empty() && (!read || account_id != configured)) {
        if (read) {
            if (const auto dialogs = seam<message_dialogs>::get()) {
                serverconfig held;
                configurationmanager::instance()->get_config(&held);
                const QString text =
                    translate_qstring(QStringLiteral("TL_GUI_OUATH_MODAL_ERROR_TITLE")) +
                    QStringLiteral("\n\n") +
                    QString::fromStdString(translations::instance()->tr(
                        "TL_GUI_OUATH_MODAL_ERROR_MSG", held.username));
                dialogs->exec(message_dialogs::warning, message_dialogs::continue_on, text);
            }
            log_debug_string("[OAUTH] error, changement de compte, '" + configured + "' -> '" +
                             account_id + "'");
        } else {
            log_warn("[OAUTH] erreur : le compte n'a pas pu \xc3\xaatre v\xc3\xa9rifi\xc3\xa9");
        }
        {
            std::lock_guard<std::mutex> lock(api_mutex_);
            // Copies handed out by get_api should not carry the refused token, so it is cleared
            // before finish wakes a waiter.
            api_.set_token(std::string());
        }
        finish(UnknownError);
        return;
    }
    // The holder and the record are both written before finish, so a thread woken by Connected
    // finds the new tokens in place.
    configurationmanager::instance()->set_access_token(access_token_);
    configurationmanager::instance()->set_refresh_token(refresh_token_);
    {
        std::lock_guard<std::mutex> lock(config_mutex_);
        // Tested again because release_config may have run since the account was compared.
        if (config_) {
            config_->access_token = access_token_;
            config_->refresh_token = refresh_token_;
        }
    }
    finish(Connected);
}

void OAuth::finish(Result result) {
    int expected = Undefined;
    // The time-out on the caller's thread and an outcome on the object's thread can meet here.
    // Only one exchange from Undefined succeeds, so each acquired permit is released once: after
    // TimeOut, a late Connected is dropped.
    if (!result_.compare_exchange_strong(expected, result)) return;
    if (const char* line = result_line(result)) {
        log_debug(line);
    } else {
        log_debug_string("[OAUTH] r\xc3\xa9sultat : erreur impr\xc3\xa9vue [" +
                         std::to_string(static_cast<int>(result)) + "]");
    }
    // Released only after result_ is set, because a woken waiter reads it straight away.
    result_semaphore_.release();
    // The redirect is listened for only during a sign-in.
    if (QThread::currentThread() == thread())
        close_listener();
    else
        QMetaObject::invokeMethod(this, [this] { close_listener(); }, Qt::QueuedConnection);
    emit finished(result);
}

OAuth::Result OAuth::waitForResult(int max_ms) {
    if (max_ms < 1) {
        log_debug("[OAUTH] attente de r\xc3\xa9sultats (bloquant)");
    } else {
        log_debug_string("[OAUTH] attente de r\xc3\xa9sultats (max " + std::to_string(max_ms) + " ms)");
    }
    bool taken = true;
    if (max_ms < 0) {
        result_semaphore_.acquire();
    } else {
        taken = result_semaphore_.tryAcquire(1, max_ms);
    }
    if (taken) {
        const Result value = static_cast<Result>(result_.load());
        // The permit is given back, so further waits return the same result and the next start can
        // take it.
        result_semaphore_.release();
        return value;
    }
    log_debug("[OAUTH] time out");
    // Settles the sign-in as timed out, which also closes the listener and frees the permit for a
    // later start.
    finish(TimeOut);
    return TimeOut;
}
