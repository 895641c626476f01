/*
 * Checks a connection form and signs in with it, in three stages. check() runs on the GUI thread,
 * copies what the job needs from the form into members and starts runCheck() on a pool thread;
 * that calls probe() if the scheme was added, then signIn(), which calls storeSettings(). The job
 * touches no widget: it leaves its outcome in resultText_ and connected_, which hasFinished()
 * reads back on the GUI thread. These members have no lock, so nothing else may write them while
 * watcher_ is set. Call setWidgets() and setProxy() before check(), and connect to finished()
 * first, as a refused form emits it inside check().
 */
#include "gui/setup/guiconnection.h"

#include "api/apimanager.h"
#include "api/curl_client.h"
#include "api/oauth.h"
#include "api/proxy_resolution.h"
#include "api/url_parsing.h"
#include "core/constants.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "filesystem/application_folders.h"
#include "gui/setup/signal_wait.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QWidget>
#include <QtConcurrent>

#include <chrono>

namespace {

constexpr int default_sign_in_limit_ms = 5 * 60 * 1000;
// Atomic because setSignInTimeLimit() writes it while a job on the pool thread may read it.
std::atomic<int> sign_in_limit_ms{default_sign_in_limit_ms};
// A probe of a bare address gets no longer than this.
constexpr int probe_timeout_seconds = 30;

// The path with "/api" joined to it, with exactly one "/" between them.
std::string api_path_of(const std::string& path) {
    // Examples: "" and "/" give "/api", "kv" and "/kv//" both give "/kv/api".
    std::string joined = path;
    while (!joined.empty() && joined.back() == '/') joined.pop_back();
    if (joined.empty() || joined.front() != '/') joined.insert(joined.begin(), '/');
    // Only an empty path is a lone "/" here; clearing it keeps the result from becoming "//api".
    if (joined == "/") joined.clear();
    return joined + "/api";
}

std::string with_slash(const std::string& path, const std::string& leaf) {
    if (!path.empty() && path.back() == '/') return path + leaf;
    return path + "/" + leaf;
}

}  // namespace

GuiConnection::GuiConnection(bool keepInMemory, QObject* parent) : QObject(parent), keepInMemory_(keepInMemory) {}

GuiConnection::~GuiConnection() {
    if (!watcher_) return;
    // Order matters: the flag ends the job's wait, the disconnect keeps hasFinished() from running
    // on a half-destroyed object, and the wait keeps the members alive until the job, which uses
    // them through `this`, has returned.
    cancelled_ = true;
    // The job no longer waits for the sign-in once cancelled, so this wait is short.
    watcher_->disconnect(this);
    future_.waitForFinished();
    delete watcher_;
    watcher_ = nullptr;
}

void GuiConnection::setSignInTimeLimit(int milliseconds) {
    sign_in_limit_ms = milliseconds > 0 ? milliseconds : default_sign_in_limit_ms;
}

void GuiConnection::setWidgets(QWidget* panel, QLineEdit* login, QLineEdit* password, QLineEdit* address,
                               QLabel* status) {
    panel_ = panel;
    loginField_ = login;
    passwordField_ = password;
    addressField_ = address;
    status_ = status;
}

void GuiConnection::setProxy(const proxyconfig& proxy) { proxy_ = proxy; }

void GuiConnection::cancel() {
    // Without a running check the flag is left alone; check() clears it before each job anyway.
    if (watcher_) cancelled_ = true;
}

// Qt does not re-evaluate style sheet rules on a dynamic property when the property changes;
// taking the style off and putting it back makes the new value show.
void GuiConnection::repolish(QWidget* widget) {
    if (!widget) return;
    QStyle* style = panel_ ? panel_->style() : widget->style();
    style->unpolish(widget);
    style->polish(widget);
}

void GuiConnection::markError(QWidget* widget, bool error) {
    if (!widget) return;
    // An invalid QVariant removes the property, so a style rule that asks for "true" no longer
    // matches.
    widget->setProperty("InputError", error ? QVariant(QStringLiteral("true")) : QVariant());
    repolish(widget);
}

void GuiConnection::colourStatus(bool red) {
    if (!status_) return;
    status_->setProperty("TextColor", red ? QVariant(QStringLiteral("red")) : QVariant());
    repolish(status_);
}

void GuiConnection::setFieldsEnabled(bool enabled) {
    for (QLineEdit* field : {loginField_.data(), passwordField_.data(), addressField_.data()}) {
        if (!field) continue;
        field->setEnabled(enabled);
        repolish(field);
    }
}

void GuiConnection::check() {
    if (!panel_ || !addressField_ || !status_) {
        emit finished(false);
        return;
    }
    colourStatus(false);
    markError(loginField_, false);
    markError(passwordField_, false);
    markError(addressField_, false);
    // A second call during a check clears the marks above but must stop here: the lines below
    // reset members the running job still uses.
    if (watcher_) {
        emit finished(false);
        return;
    }

    login_.clear();
    host_.clear();
    useSsl_ = false;
    port_ = 0;
    apiPath_.clear();
    schemeAdded_ = false;
    resultText_.clear();
    connected_ = false;
    cancelled_ = false;
    // The texts are fetched before the job starts and kept, because hasFinished() later compares
    // resultText_ with them to choose the fields to mark.
    translations* texts = translations::instance();
    credentialsError_ = texts->tr("TL_GUI_CONNECTING_LOGINPASSWORD_ERROR2");
    redirectionError_ = texts->tr("TL_GUI_REDIRECTION_ERROR");
    connectionError_ = texts->tr("TL_GUI_CONNECTION_ERROR");
    paymentError_ = texts->tr("TL_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED");
    saveError_ = texts->tr("TL_GUI_SETUP_SAVE_ERROR");

    const QString typed = addressField_->text();
    // A scheme alone counts as an empty address. Only the address is required here: an empty login
    // or password is marked along with it, but does not stop a check by itself.
    if (typed.isEmpty() || typed == QLatin1String("http://") || typed == QLatin1String("https://")) {
        if (loginField_ && loginField_->text().isEmpty()) markError(loginField_, true);
        if (passwordField_ && passwordField_->text().isEmpty()) markError(passwordField_, true);
        markError(addressField_, true);
        colourStatus(true);
        status_->setText(QString::fromStdString(texts->tr("TL_GUI_MISSINGFIELD_IN_CONNECTION_FORM")));
        emit finished(false);
        return;
    }

    login_ = loginField_ ? to_lower(loginField_->text().toUtf8().toStdString()) : std::string();
    std::string address = typed.toUtf8().toStdString();
    if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0) {
        address = "https://" + address;
        schemeAdded_ = true;
    }
    std::string scheme;
    std::string host;
    std::string path;
    int port = 0;
    const bool accepted = split_url(address, scheme, host, port, path) && port != 0 &&
                          (scheme == "http" || scheme == "https") && !host.empty();
    if (!accepted) {
        markError(addressField_, true);
        colourStatus(true);
        status_->setText(QString::fromStdString(texts->tr("TL_GUI_INVALID_URL")));
        emit finished(false);
        return;
    }
    host_ = host;
    useSsl_ = scheme == "https";
    port_ = port;
    apiPath_ = api_path_of(path);

    status_->setText(QString::fromStdString(texts->tr("TL_GUI_CONNECTION_IN_PROGRESS")));
    setFieldsEnabled(false);

    watcher_ = new QFutureWatcher<void>(this);
    // Connected before setFuture(), so that a job which ends at once still reaches hasFinished().
    connect(watcher_, &QFutureWatcher<void>::finished, this, &GuiConnection::hasFinished);
    future_ = QtConcurrent::run([this] { runCheck(); });
    watcher_->setFuture(future_);
}

// Settles scheme and port for an address typed without scheme. Returns false, with resultText_
// set, when the redirect check fails; runCheck() then skips the sign-in.
bool GuiConnection::probe() {
    curl_client client;
    proxy_resolution::apply_to_client(proxy_, client, with_slash("http://" + host_ + apiPath_, PROXY_DETECT),
                                      VERSION_HEADER);
    // Behind a proxy no redirect request is made: HTTPS on port 443 is taken as given.
    if (proxy_.useproxy) {
        useSsl_ = true;
        port_ = 443;
        return true;
    }
    client.set_timeout(probe_timeout_seconds);
    bool https = false;
    if (!client.check_https_redirect("http://" + host_ + apiPath_, &https)) {
        resultText_ = redirectionError_;
        return false;
    }
    // A redirect to HTTPS fixes the port at 443; otherwise the values check() derived from the
    // address stay.
    if (https) {
        useSsl_ = true;
        port_ = 443;
    }
    return true;
}

void GuiConnection::runCheck() {
    if (schemeAdded_ && !probe()) return;
    // A cancel during the probe ends here with an empty resultText_, so hasFinished() reports
    // failure without an error text.
    if (cancelled_) return;
    signIn();
}

void GuiConnection::signIn() {
    serverconfig record;
    record.apiHost = host_;
    record.useSsl = useSsl_;
    record.port = port_;
    record.username = login_;
    // The tokens start empty; storeSettings() reads them from this record after a successful
    // sign-in.
    record.access_token.clear();
    record.refresh_token.clear();
    record.proxy = proxy_;

    // The sign-in object lives on the application's thread, whose event loop runs its
    // listener and token requests; this thread only waits for it, within a bound.
    OAuth* sign_in = apimanager::instance()->create_oauth(&record);
    bool ended = false;
    {
        // The wait is set up before start(), so that a sign-in which finishes at once is not
        // missed.
        signal_wait done(sign_in, &OAuth::finished);
        sign_in->start();
        ended = done.wait(std::chrono::milliseconds(sign_in_limit_ms.load()), cancelled_);
    }
    OAuth::Result result = OAuth::Undefined;
    if (ended) {
        result = sign_in->waitForResult(0);
    } else {
        // Ends the sign-in here (TimeOut) so that no later outcome counts, then closes its
        // listener on its own thread.
        result = sign_in->waitForResult(1);
        QMetaObject::invokeMethod(sign_in, "cancel", Qt::QueuedConnection, Q_ARG(int, 0));
        // A cancelled wait also arrives here as not ended; Interrupted keeps it from being shown
        // as a time out.
        if (cancelled_) result = OAuth::Interrupted;
    }

    switch (result) {
    case OAuth::Connected: {
        // A completed sign-in is not enough: the account's id is part of the stored settings, so
        // failing to get it counts as a connection error.
        const auto account = sign_in->get_api().get_account_infos();
        if (account.second != account_ok || !account.first) {
            resultText_ = connectionError_;
            break;
        }
        storeSettings(record, account.first->id);
        // storeSettings() reports a failed save only through resultText_, which is still empty
        // here if the save worked or was not asked for.
        if (resultText_.empty()) connected_ = true;
        break;
    }
    case OAuth::AddressNotFound: resultText_ = "host not found"; break;
    case OAuth::NotAPlatform: resultText_ = "host not KV"; break;
    case OAuth::OAuth2NotSupported: resultText_ = "version < 7.1"; break;
    case OAuth::InvalidToken: resultText_ = credentialsError_; break;
    case OAuth::TimeOut: resultText_ = "time out"; break;
    case OAuth::PaymentRequired: resultText_ = paymentError_; break;
    case OAuth::UnknownError: resultText_ = connectionError_; break;
    // Interrupted and other results without a case leave resultText_ empty and connected_ false:
    // the check fails silently.
    default: break;
    }
    // `record` dies when this function returns, while the sign-in is deleted later by its own
    // thread's event loop, so its hold on the record is released first.
    sign_in->release_config();
    sign_in->deleteLater();
}

void GuiConnection::storeSettings(const serverconfig& record, const std::string& accountId) {
    configurationmanager* holder = configurationmanager::instance();
    // The current settings are read first because set_login_settings() takes the lock and
    // rightsenabled values too, and these must carry over from the old configuration.
    serverconfig current;
    holder->get_config(&current);
    // A configuration lock stays set whoever signs in.
    holder->set_login_settings(host_, port_, useSsl_, accountId, login_, record.access_token, record.refresh_token,
                               false, get_log_file_path_utf8(), proxy_, current.isConfigLocked,
                               current.rightsenabled);
    if (keepInMemory_) return;
    // The property is deleted only after a successful save; a failure of either step gives the
    // same error text.
    if (!holder->save() || !databasemanager::instance()->deleteProperty("disconnectmode")) resultText_ = saveError_;
}

void GuiConnection::hasFinished() {
    // The watcher goes first, so that running() is already false when finished() is emitted and a
    // receiver can start a new check.
    delete watcher_;
    watcher_ = nullptr;
    if (!resultText_.empty() && status_) {
        colourStatus(true);
        status_->setText(QString::fromUtf8(resultText_.c_str()));
        // The text itself tells the kind of error: wrong credentials mark login and password,
        // redirection and connection errors mark the address, and others, such as "time out", mark
        // nothing.
        if (resultText_ == credentialsError_) {
            markError(loginField_, true);
            markError(passwordField_, true);
        } else if (resultText_ == redirectionError_ || resultText_ == connectionError_) {
            markError(addressField_, true);
        }
    }
    setFieldsEnabled(true);
    // Success and cancellation both have no text; this removes the progress message.
    if (resultText_.empty() && status_) status_->setText(QString());
    emit finished(connected_);
}
