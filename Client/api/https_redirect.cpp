/*
 * Sends one GET, runs the client, then takes the reply by its id and judges the redirect.
 */
#include "api/curl_client.h"

#include "api/header_values.h"

bool curl_client::check_https_redirect(const std::string& url, bool* redirects_to_https) {
    int id = 0;
    if (!perform(&id, url, http_method::get, nullptr, std::string())) return false;
    run();
    const std::unique_ptr<http_response> response = take_response(id);
    if (!response || response->outcome != request_outcome::ok || response->status == 404)
        return false;
    bool https = false;
    if (response->status == 301) {
        const std::string location = get_location(response->headers);
        if (location.empty()) return false;
        https = location.compare(0, 5, "https") == 0;
    }
    // Reached for other statuses too: a 200 returns true with https false. Earlier failures leave
    // the caller's flag untouched.
    if (redirects_to_https) *redirects_to_https = https;
    return true;
}
