#pragma once

// Sign-in through the system browser with the OAuth 2 authorization-code grant and PKCE, or
// renewal of the tokens with the stored refresh token. The outcome is one Result, reported once
// through `finished` and through a semaphore that a waiting thread blocks on.
//
// The object moves itself to the application's thread: the dialogs, the redirect listener, the
// token exchange of the browser path and the account check run there. start, refresh and
// waitForResult run on the caller's thread, which must not be the application's (the wait
// could then only end at its time-out).
//
// The browser step listens on 127.0.0.1 for the relayed redirect (oauth_relay_listener.h), only
// until the sign-in is over, and accepts only a message carrying the random `state` sent with
// the authorize request; the first accepted message ends listening. The browser is handed a
// one-time address of that listener, which redirects it to the authorize URL, so that neither
// the state nor the code challenge stands in a command line.

#include "api/apifunctions.h"
#include "api/message_dialogs.h"
#include "database/serverconfig.h"

#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class oauth_relay_listener;

class OAuth : public QObject {
    Q_OBJECT

public:
    enum Result : int {
        Undefined = 0,
        Connected = 1,
        AddressNotFound = 2,
        NotAPlatform = 3,
        OAuth2NotSupported = 4,
        InvalidToken = 5,
        TimeOut = 6,
        PaymentRequired = 7,
        WatermarkEnabled = 8,
        UnknownError = 9,
        Interrupted = 10,
    };
    Q_ENUM(Result)

    // `config` is kept, not copied: after Connected it holds the new tokens. It must stay valid
    // until release_config() or the object's end.
    explicit OAuth(serverconfig* config, QObject* parent = nullptr);
    ~OAuth() override;

    // A full browser sign-in (a second one may follow a finished first one).
    void start();
    // Renews the tokens with the configuration's refresh token, without browser.
    void refresh();
    // Blocks until the sign-in is over or max_ms have passed (negative: no limit); TimeOut then.
    Result waitForResult(int max_ms);
    // The browser opens without the explanatory dialog. Before start.
    void disableMessageBox() { message_box_enabled_ = false; }
    // A copy of this sign-in's client; after Connected it carries the new access token.
    apifunctions get_api() const;
    // The configuration record is no longer written (a late outcome then only reaches the
    // configuration holder); for callers whose record ends before the object.
    void release_config();

signals:
    void finished(OAuth::Result result);
    void codeReceived(QString code);
    void authentificationStarted();
    void connected();
    // No browser took the sign-in page: the user may open `url` (the one-time address) by hand,
    // the sign-in goes on waiting for its redirect. Without a receiver the sign-in ends with
    // UnknownError instead.
    void browserUnavailable(QString url);

private slots:
    void readRelayMessage(QByteArray bytes);
    void requestAccessToken(QString authCode);
    void tryToConnect();
    void tryToConnectWithUI(int code);
    void cancel(int code);
    void checkAccount();
    void reportNoBrowser(QString url);

private:
    Result check_platform();
    void finish(Result result);
    void show_message_box();
    void start_listener();
    void close_listener();
    void open_browser();
    void register_url_scheme();
    // A dialog through the GUI's service whose answer reaches `slot` of this object, if it
    // still exists; null when no dialog service is installed.
    std::shared_ptr<message_dialogs::dialog> show_dialog(int buttons, const char* slot);
    std::string configured_account_id();

    mutable std::mutex api_mutex_;
    apifunctions api_;
    std::mutex config_mutex_;
    serverconfig* config_;
    std::string verifier_;
    std::string state_;  // of the browser attempt in progress; empty once a redirect was taken
    QPointer<oauth_relay_listener> listener_;
    std::atomic<int> result_{Undefined};
    QSemaphore result_semaphore_{1};
    std::string access_token_;
    std::string refresh_token_;
    bool message_box_enabled_ = true;
    std::shared_ptr<message_dialogs::dialog> explanation_;
    std::shared_ptr<message_dialogs::dialog> waiting_;
};

Q_DECLARE_METATYPE(OAuth::Result)
