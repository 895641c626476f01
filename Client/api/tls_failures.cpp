/*
 * Remembers the last failure reason of each server, so that only a change of state reaches the log
 * and the error manager. failed and succeeded must get the same origin text for a server, since it
 * is the key of the shared map. Both settle the map under the mutex and report after releasing it,
 * so logging never runs with the lock held.
 */
#include "api/tls_failures.h"

#include "core/error_manager.h"
#include "core/logger.h"

#include <map>
#include <memory>
#include <mutex>

namespace tls_failures {
namespace {

std::mutex reasons_mutex;
std::map<std::string, std::string> reasons;  // by server, for servers whose last try failed

std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::string();
    // libcurl allocates the text, so it is copied before curl_free gives it back.
    std::string out(text);
    curl_free(text);
    return out;
}

}  // namespace

bool is_tls_failure(CURLcode result) {
    // Codes outside this list, such as a timeout, take the default: they say nothing about the
    // secure connection itself.
    switch (result) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

std::string origin_of(const std::string& url) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::string();
    const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    const std::string host = url_part(parsed.get(), CURLUPART_HOST);
    const std::string port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme.empty() || host.empty()) return std::string();
    return scheme + "://" + host + (port.empty() ? std::string() : ":" + port);
}

void failed(const std::string& origin, const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(reasons_mutex);
        auto [known, added] = reasons.emplace(origin, reason);
        // emplace leaves an existing entry alone, so a repeat of the stored reason ends here,
        // while a new server or another reason goes on to be reported.
        if (!added && known->second == reason) return;
        known->second = reason;
    }
    logger::instance()->log("[Mis] Connexion securisee refusee avec " + origin + " : " + reason,
                            loglevel::error);
    error_manager::instance()->add_secure_connection_error(origin, reason);
}

void succeeded(const std::string& origin) {
    {
        std::lock_guard<std::mutex> lock(reasons_mutex);
        // Ordinary successes stop here: only a server with a recorded failure has an entry to
        // erase.
        if (reasons.erase(origin) == 0) return;
    }
    logger::instance()->log("[Mis] Connexion securisee de nouveau etablie avec " + origin, loglevel::info);
    error_manager::instance()->remove_secure_connection_error(origin);
}

std::string current_reason(const std::string& origin) {
    std::lock_guard<std::mutex> lock(reasons_mutex);
    const auto known = reasons.find(origin);
    return known == reasons.end() ? std::string() : known->second;
}

void reset() {
    std::lock_guard<std::mutex> lock(reasons_mutex);
    reasons.clear();
}

}  // namespace tls_failures
