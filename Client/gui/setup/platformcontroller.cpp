#include "gui/setup/platformcontroller.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/plain_http.h"
#include "core/logger.h"
#include "core/registry_utils.h"
#include "core/seam.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/gui_windows.h"
#include "gui/settings/settingcontroller.h"
#include "gui/setup/platform_address.h"
#include "gui/setup/platformwidget.h"

namespace {

// The settings dialog's page bit of the proxy page.
constexpr int proxy_page_only = 16;
// A platform on this computer answers at once, or not at all.
constexpr int local_probe_timeout_seconds = 5;

const char* result_text_key(OAuth::Result result) {
    switch (result) {
    case OAuth::AddressNotFound: return "TL_ERROR_HOST_NOT_FOUND";
    case OAuth::NotAPlatform: return "TL_ERROR_INVALID_HOST";
    case OAuth::OAuth2NotSupported: return "TL_ERROR_OUTDATED_HOST_7_1";
    case OAuth::InvalidToken: return "TL_ERROR_UNKWON";
    case OAuth::TimeOut: return "TL_ERROR_TIME_OUT";
    case OAuth::PaymentRequired: return "TL_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED";
    case OAuth::WatermarkEnabled: return "TL_ERROR_WATERMARK_ENABLED";
    case OAuth::UnknownError: return "TL_ERROR_UNKWON";
    default: return nullptr;
    }
}

// Whether a platform answers over plain HTTP at that host and port. Asked only of this
// computer, where no one in between can answer in its place.
bool answers_plain_http(const std::string& host, int port) {
    apifunctions probe(false, host, port);
    probe.set_timeout(local_probe_timeout_seconds);
    return probe.get_public_config() != nullptr;
}

// An explicit http:// to another computer sends the password and the tokens in clear: the
// user confirms it first, and without a way to ask the sign-in does not start.
bool plain_http_confirmed(const QString& typed) {
    const auto boxes = seam<message_boxes>::get();
    if (!boxes) {
        logger::instance()->log("[GUI] Connexion en clair refusee : aucune confirmation possible",
                                loglevel::warn);
        return false;
    }
    QString shown = typed.trimmed();
    while (shown.endsWith(QLatin1Char('/'))) shown.chop(1);
    message_box_request question;
    question.title = gui_text("TL_GUI_PLAIN_HTTP_TITLE");
    question.text = gui_text("TL_GUI_PLAIN_HTTP_CONFIRM", shown.toStdString());
    question.no_cancel = false;
    question.minimum_width = 400;
    question.accept_text = gui_text("TL_GUI_PLAIN_HTTP_ACCEPT");
    return boxes->run(question);
}

}  // namespace

PlatformController::PlatformController(QWidget* parent) : WidgetController(new PlatformWidget(parent), nullptr) {
    PlatformWidget* page = form();
    connect(page, &PlatformWidget::proxyButtonClicked, this, &PlatformController::editProxy);
    connect(page, &PlatformWidget::connectionButtonClicked, this, &PlatformController::onConnectionButtonClicked);
    connect(this, &PlatformController::errorRaised, page, &PlatformWidget::setErrorMessage);
    page->setConnectButtonText(gui_text("WIZZARD_PLATFORM_CONNECT"));
}

PlatformController::~PlatformController() {
    // The sign-in keeps a pointer to our record.
    if (pending_) {
        pending_->release_config();
        pending_->deleteLater();
    }
}

PlatformWidget* PlatformController::form() const { return static_cast<PlatformWidget*>(widget()); }

void PlatformController::abandonSignIn() {
    if (!pending_) return;
    OAuth* sign_in = pending_;
    pending_ = nullptr;
    // Its result, should one still come, no longer reaches this page.
    disconnect(sign_in, nullptr, this, nullptr);
    sign_in->release_config();
    sign_in->deleteLater();
}

void PlatformController::onConnectionButtonClicked(QString addr) {
    emit errorRaised(QString());
    if (pending_) {
        if (PlatformWidget* page = form()) page->setConnectButtonText(gui_text("WIZZARD_PLATFORM_CONNECT"));
        abandonSignIn();
        return;
    }
    const platform_address address = parse_platform_address(addr);
    if (!address.valid) {
        emit errorRaised(gui_text("TL_GUI_INVALID_URL"));
        return;
    }
    if (address.scheme_given && !address.use_ssl && !is_loopback_host(address.host) &&
        !plain_http_confirmed(addr))
        return;
    config_.apiHost = address.host_text;
    config_.port = address.port;
    config_.useSsl = address.use_ssl;
    // The yes is kept for this address: the platform client speaks to no other in clear, now and
    // at the later starts.
    if (!config_.useSsl && !plain_http_permitted(config_.get_base_url()) && !permit_plain_http(config_.get_base_url())) {
        emit errorRaised(gui_text("TL_GUI_SETUP_SAVE_ERROR"));
        return;
    }
    // Typed without a scheme, an address is signed in to over HTTPS, unless it names a
    // platform on this computer that speaks plain HTTP (the local demo platform).
    if (!address.scheme_given && address.host_text == address.host && is_loopback_host(address.host) &&
        answers_plain_http(address.host, address.port))
        config_.useSsl = false;
    if (PlatformWidget* page = form()) page->setConnectButtonText(gui_text("WIZZARD_PLATFORM_CANCEL"));

    OAuth* sign_in = apimanager::instance()->create_oauth(&config_);
    pending_ = sign_in;
    sign_in->disableMessageBox();
    connect(sign_in, &OAuth::finished, this, &PlatformController::handleConnectionResult);
    connect(sign_in, &OAuth::browserUnavailable, this, &PlatformController::showSignInLink);
    sign_in->start();
}

void PlatformController::handleConnectionResult(OAuth::Result result) {
    if (PlatformWidget* page = form()) {
        page->setConnectButtonEnabled(true);
        page->setConnectButtonText(gui_text("WIZZARD_PLATFORM_CONNECT"));
    }
    // Released later: this call comes from inside the sign-in object.
    if (sender() == pending_.data()) abandonSignIn();
    // A sign-in link shown meanwhile belongs to the sign-in that just ended.
    if (PlatformWidget* page = form()) page->clearSignInLink();
    if (result == OAuth::Connected) {
        finishConnection();
        return;
    }
    if (result == OAuth::Interrupted) {
        emit errorRaised(QString());
        return;
    }
    if (const char* key = result_text_key(result)) emit errorRaised(gui_text(key));
}

// The sign-in goes on: a redirect from a browser the user starts by hand still completes it.
void PlatformController::showSignInLink(QString url) {
    if (PlatformWidget* page = form()) page->showSignInLink(gui_text("WIZZARD_PLATFORM_NO_BROWSER"), url);
}

void PlatformController::finishConnection() {
    apifunctions client = apimanager::instance()->get_api();
    const auto account = client.get_account_infos();
    if (account.second == account_client_refused) {
        emit errorRaised(gui_text("TL_ERROR_TESSALY_DISABLED"));
        return;
    }
    if (account.second != account_ok || !account.first) {
        logger::instance()->log(translations::instance()->tr("TL_GUI_CONFLOCK_ACCOUNT_ERROR"), loglevel::error,
                                guilogging::error);
        emit errorRaised(gui_text("TL_ERROR_UNKWON"));
        return;
    }
    const accountinfos& info = *account.first;
    config_.accountid = info.id;
    config_.username = info.login;
    config_.firstname = info.firstname;
    config_.lastname = info.lastname;
    config_.email = QString::fromStdString(info.email);
    configurationmanager* holder = configurationmanager::instance();
    // A lock set on this computer stays set whoever signs in.
    serverconfig stored;
    holder->get_config(&stored);
    config_.isConfigLocked = config_.isConfigLocked || stored.isConfigLocked;
    holder->set_username(info.login);
    holder->set_account_id(info.id);
    if (!databasemanager::instance()->saveConfig(config_)) {
        logger::instance()->log(translations::instance()->tr("TL_GUI_SETUP_SAVE_ERROR"), loglevel::error,
                                guilogging::error);
        emit errorRaised(gui_text("TL_GUI_SETUP_SAVE_ERROR"));
        return;
    }
    set_autostart(true);
    emit connected();
}

void PlatformController::editProxy() {
    SettingController* dialog = SettingController::open(nullptr, proxy_page_only, &config_);
    if (dialog) dialog->show();
}
