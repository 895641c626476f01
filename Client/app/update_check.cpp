/*
 * Asks the update server for its current version, compares it with this program's and fetches the
 * installer into the updates folder. Each public method of update_checker creates its own
 * curl_client and passes it to version_query and, where an installer is wanted, on to
 * fetch_installer. An installed service changes the roles: check then leaves the download to it,
 * while update_available answers only when there is one. The free functions build a checker for
 * STATIC_HOST, and install_update_service offers them to other code through a seam.
 */
#include "app/update_check.h"

#include "api/curl_client.h"
#include "api/local_tree.h"
#include "api/proxy_resolution.h"
#include "api/reply_readers.h"
#include "api/url_parsing.h"
#include "app/service.h"
#include "app/waiting_installer.h"
#include "core/constants.h"
#include "core/digests.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/system_helpers.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "core/versionnumber.h"
#include "database/configurationmanager.h"
#include "engine/user_notices.h"
#include "filesystem/application_folders.h"
#include "filesystem/genericfilesystem.h"
#include "shellserver/update_service.h"

#include <QFileInfo>
#include <QFile>

namespace {

// Both the version sent to the server and the one offers are compared with, so the two cannot
// differ.
const versionnumber program_version(2, 1, 11);

// A stalled update server must not hold the scheduler or the engine's start-up for ever.
constexpr int request_timeout_seconds = 60;

void log_state(const std::string& key) {
    logger::instance()->log(translations::instance()->tr(key), loglevel::info, guilogging::state);
}

bool service_installed() {
    bool installed = false;
    // A query that fails counts as no service installed.
    return kestro::service::is_service_installed(APPLICATION_NAME, installed) && installed;
}

void delete_updates_folder() {
    genericfilesystem::delete_fle_or_folder_utf8(get_updates_folder(), false, true);
}

bool newer_than_program(const update_infos& offer) {
    // Strictly greater: an offer of 2.1.11 is this very version and counts as up to date.
    return versionnumber(offer.major, offer.minor, offer.patch).compare(program_version) > 0;
}

std::string version_text(const update_infos& offer) {
    return versionnumber(offer.major, offer.minor, offer.patch).to_string();
}

bool file_has_md5(const std::string& path, const std::string& md5) {
    const std::string digest = md5_of_file(path);
    // An empty digest never matches, not even an empty announced one. The comparison is on text,
    // so letter case matters.
    return !digest.empty() && digest == md5;
}

void remove_file(const std::string& path) { QFile::remove(QString::fromStdString(path)); }

}  // namespace

update_checker::update_checker(std::string host) : host_(std::move(host)) {}

// Gives null on any failure, and the status tells failures apart: 0 when no response came, the
// server's code when it was not 200, and 200 with null when the body gave no usable offer.
std::unique_ptr<update_infos> update_checker::version_query(curl_client& client, int* status) const {
    *status = 0;
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    const std::string url = "https://" + host_ + VERSION_PATH + "?version=" + current_version_string() +
                            "&os=windows&os_version=" + std::to_string(windows_version()) +
                            "&platform=" + url_encode(config.apiHost);
    proxy_resolution::apply_to_client(config.proxy, client, "https://" + host_ + "/" + PROXY_DETECT,
                                      UPDATE_SERVER_HEADER);
    client.set_timeout(request_timeout_seconds);
    int id = 0;
    // perform only hands out the id of the request; run carries out the transfer, and the response
    // is then collected by that id.
    if (!client.perform(&id, url, http_method::get, nullptr, std::string())) return nullptr;
    client.run();
    const std::unique_ptr<http_response> response = client.take_response(id);
    if (!response) return nullptr;
    *status = response->status;
    if (response->status != 200) return nullptr;
    return jsonparsing::get_update_infos(response->body);
}

// Returns the path of an installer whose MD5 matches the offer, or an empty string. `announce`
// affects two debug lines and nothing else.
std::string update_checker::fetch_installer(const update_infos& offer, curl_client& client,
                                            bool announce) const {
    // The installer comes only over https and only into the Updates folder.
    std::string scheme, host, path;
    int port = 0;
    // The file name comes from the server and is appended to the folder path below, so it has to
    // pass as a plain valid name before any path is built from it.
    if (offer.url.rfind("https://", 0) != 0 || !split_url(offer.url, scheme, host, port, path) ||
        port <= 0 || scheme != "https" || !local_tree::is_valid_remote_name(offer.name))
        return std::string();
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    // The installer may sit on another host than the version query, so the proxy is worked out
    // again for the host in its URL.
    proxy_resolution::apply_to_client(config.proxy, client, scheme + "://" + host + "/" + PROXY_DETECT,
                                      UPDATE_SERVER_HEADER);

    const std::string local = get_updates_folder() + "/" + offer.name;
    // An installer from an earlier run with the right content saves the download. One with other
    // content has to go, because QFile::rename does not replace an existing file.
    if (QFileInfo::exists(QString::fromStdString(local))) {
        if (file_has_md5(local, offer.md5)) return local;
        remove_file(local);
    }

    // Written beside its final name and renamed only once its content is the one announced.
    const std::string partial = local + ".part";
    int id = 0;
    if (!client.perform_to_file(&id, offer.url, http_method::get, nullptr, std::string(), partial)) {
        if (announce) logger::instance()->log("async download file == false", loglevel::debug);
        return std::string();
    }
    if (announce) logger::instance()->log("async download file == true", loglevel::debug);
    log_state("TL_GUI_DWLNG_UPDATE_MSG");
    client.run();
    // The response is taken only to be dropped: its status is not consulted, as an error page
    // saved to the file would fail the digest test that follows.
    client.take_response(id);
    if (file_has_md5(partial, offer.md5) &&
        QFile::rename(QString::fromStdString(partial), QString::fromStdString(local)))
        return local;
    // Reached after a wrong digest or a failed rename, so that no partial file stays behind.
    remove_file(partial);
    return std::string();
}

update_checker::outcome update_checker::check() {
    log_state("TL_GUI_CHECKING_UPDATES_MSG");
    curl_client client;
    int status = 0;
    const std::unique_ptr<update_infos> offer = version_query(client, &status);
    // Nothing is cleaned up here: without an answer from the server, an installer that already
    // waits stays valid.
    if (!offer) return outcome::failed;
    if (!newer_than_program(*offer)) {
        // The waiting installer is withdrawn before its folder is deleted, so it is not offered
        // once its file is gone.
        clear_waiting_installer();
        delete_updates_folder();
        return outcome::up_to_date;
    }
    if (service_installed()) {
        // The user is no longer offered an installer, but the updates folder is left as it is.
        clear_waiting_installer();
        return outcome::left_to_service;
    }
    installer_path_ = fetch_installer(*offer, client, false);
    if (installer_path_.empty()) return outcome::failed;
    const std::string ready = translations::instance()->tr("TL_GUI_UPDATE_READY_MSG", version_text(*offer), installer_path_);
    logger::instance()->log(ready, loglevel::info, guilogging::state);
    // The GUI shows no state lines: the user learns of the waiting installer from a notice, and
    // from the tray menu for as long as it waits (notices may be turned off).
    set_waiting_installer({version_text(*offer), installer_path_});
    // Without registered notices the installer is still announced through the waiting entry set
    // above.
    if (const auto notices = seam<user_notices>::get()) notices->notify(APPLICATION_NAME, ready);
    return outcome::installer_ready;
}

bool update_checker::update_available() {
    // Without an installed service the answer is false before any request is sent.
    if (!service_installed()) return false;
    log_state("TL_GUI_CHECKING_UPDATES_MSG");
    curl_client client;
    int status = 0;
    const std::unique_ptr<update_infos> offer = version_query(client, &status);
    // Only a status other than 200 is logged as a failure; a 200 reply without a usable offer ends
    // quietly below.
    if (status != 200) {
        logger::instance()->log("[DBG] Telechargement de la mise a jour a echoue.", loglevel::debug);
        return false;
    }
    if (!offer) return false;
    if (newer_than_program(*offer)) return true;
    // Nothing newer is offered, so installers kept from earlier checks have no further use.
    delete_updates_folder();
    return false;
}

// The server's version even when it is not newer than the program; empty when the query failed.
std::string update_checker::latest_version_string() {
    curl_client client;
    int status = 0;
    const std::unique_ptr<update_infos> offer = version_query(client, &status);
    return offer ? version_text(*offer) : std::string();
}

// Does not compare versions: whatever the server offers is fetched, so a caller that wants only
// newer ones asks update_available first. A failure also empties the path kept from an earlier
// call.
std::string update_checker::download_update_installer() {
    curl_client client;
    int status = 0;
    const std::unique_ptr<update_infos> offer = version_query(client, &status);
    installer_path_ = offer ? fetch_installer(*offer, client, true) : std::string();
    return installer_path_;
}

std::string current_version_string() { return program_version.to_string(); }

// Returns false whatever the check found; its result shows only in the log, the notice and the
// waiting installer.
bool check_and_download_update() {
    update_checker(STATIC_HOST()).check();
    return false;
}

bool update_available() { return update_checker(STATIC_HOST()).update_available(); }

std::string latest_version_string() { return update_checker(STATIC_HOST()).latest_version_string(); }

std::string download_update_installer() {
    return update_checker(STATIC_HOST()).download_update_installer();
}

namespace {

class program_update_service : public update_service {
public:
    // The leading "::" picks the free function; without it each of these methods would call itself
    // without end.
    bool update_available() override { return ::update_available(); }
    std::string current_version_string() override { return ::current_version_string(); }
    std::string latest_version_string() override { return ::latest_version_string(); }
    std::string download_update_installer() override { return ::download_update_installer(); }
};

}  // namespace

void install_update_service() { seam<update_service>::install(std::make_shared<program_update_service>()); }
