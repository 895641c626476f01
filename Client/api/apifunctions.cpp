/*
 * Sets up and copies the platform client, which is really two HTTP clients: the inherited one and
 * upload_client_. Address, token and proxy are always applied to both, so that they talk to the
 * same server as the same user. New clients get their defaults from setup, while copies take over
 * the settings of their source. The platform version text is kept beside them for the whole
 * process, under a mutex because clients on several threads read and replace it.
 */
#include "api/apifunctions.h"

#include "api/run_mode.h"
#include "core/constants.h"
#include "platform/product_version.h"

#include <QSysInfo>

#include <mutex>

namespace {

constexpr const char* program_version = KESTRO_PRODUCT_VERSION;

std::mutex version_mutex;
std::string version_text;

std::string user_agent() {
    return std::string(is_service_mode() ? "Tessaly Serveur/" : "Tessaly/") + program_version +
           " (" + QSysInfo::prettyProductName().toStdString() + ")";
}

std::string base_url(bool use_ssl, const std::string& host, int port) {
    std::string url = (use_ssl ? "https://" : "http://") + host;
    if (!(use_ssl && port == 443) && !(!use_ssl && port == 80)) url += ":" + std::to_string(port);
    return url;
}

}  // namespace

std::string platform_version_text() {
    std::lock_guard<std::mutex> lock(version_mutex);
    // Returned by value, so the copy is made before the lock is released.
    return version_text;
}

void set_platform_version_text(const std::string& text) {
    std::lock_guard<std::mutex> lock(version_mutex);
    version_text = text;
}

apifunctions::apifunctions() { setup(false, std::string(), 80); }

apifunctions::apifunctions(bool use_ssl, const std::string& host, int port) {
    setup(use_ssl, host, port);
}

// Takes the source's listing time-out as it is, unlike the assignment below.
apifunctions::apifunctions(const apifunctions& other)
    : basic_http_client(other),
      upload_client_(other.upload_client_),
      listing_timeout_(other.listing_timeout_),
      language_(other.language_),
      use_trash_(other.use_trash_) {}

apifunctions& apifunctions::operator=(const apifunctions& other) {
    if (this == &other) return *this;
    basic_http_client::operator=(other);
    upload_client_ = other.upload_client_;
    // With 600 held and 300 assigned, 600 stays. Assigning a freshly built client therefore cannot
    // shorten a time-out that was raised before.
    listing_timeout_ = std::max(listing_timeout_, other.listing_timeout_);
    language_ = other.language_;
    use_trash_ = other.use_trash_;
    return *this;
}

// Also puts language, trash use and listing time-out back to their defaults, so a caller's own
// choices must be set after it.
void apifunctions::setup(bool use_ssl, const std::string& host, int port) {
    language_ = "en";
    use_trash_ = true;
    const std::string agent = user_agent();
    set_keepalive(15, 1);
    upload_client_.set_keepalive(15, 1);
    set_user_agent(agent);
    upload_client_.set_user_agent(agent);
    set_adaptive_timeout(30, 10, 120);
    listing_timeout_ = 300;
    upload_client_.set_timeout(300);
    set_compression(1);
    upload_client_.set_compression(0);
    add_expected_header(VERSION_HEADER, "");
    upload_client_.add_expected_header(VERSION_HEADER, "");
    upload_client_.set_cancellable(true);
    // An empty host leaves the base URL alone, and the port is then not used.
    if (!host.empty()) {
        set_base_url(base_url(use_ssl, host, port));
    }
}

void apifunctions::set_base_url(const std::string& url) {
    basic_http_client::set_base_url(url);
    upload_client_.set_base_url(url);
}

void apifunctions::set_token(const std::string& token) {
    basic_http_client::set_token(token);
    upload_client_.set_token(token);
}

void apifunctions::set_proxy(const std::string& host, int port, int type, const std::string& user,
                             const std::string& password) {
    basic_http_client::set_proxy(host, port, type, user, password);
    upload_client_.set_proxy(host, port, type, user, password);
}

void apifunctions::clear_proxy() {
    basic_http_client::clear_proxy();
    upload_client_.clear_proxy();
}
