/*
 * Sign-in, account, version, picture and public configuration calls of the platform client, most
 * of them one HTTP request whose status becomes the caller's result code. A successful
 * authenticate stores the token on both HTTP clients, and a logout confirmed by the platform
 * clears it. Account replies also feed the process-wide platform version text, which is kept
 * outside the client and so is shared by its copies. Results start from a failure value or fall
 * back to one, so that an unexpected status or an unreadable body is never reported as success.
 */
#include "api/apifunctions.h"

#include "api/header_values.h"
#include "api/json_body_builder.h"
#include "api/jsonparsing.h"
#include "api/reply_readers.h"
#include "api/reply_status.h"
#include "core/byte_strings.h"
#include "core/constants.h"
#include "core/logger.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "filesystem/genericfilesystem.h"

#include <QTemporaryFile>

#include <vector>

namespace {

void log_error(const std::string& text) { logger::instance()->log(text, loglevel::error); }

// Without the header the stored text stays as it was, so one incomplete reply does not erase a
// version read earlier.
void keep_version_header(const http_response& response) {
    std::string value;
    if (get_header_value(response.headers, VERSION_HEADER, &value)) set_platform_version_text(value);
}

// The lowest version accepted by check_platform_version: 6.1.1079 is too old, 6.1.1080 itself
// passes.
const versionnumber oldest_platform(6, 1, 1080);

}  // namespace

int apifunctions::authenticate(const std::string& id, const std::string& user,
                               const std::string& password) {
    json_body_builder body;
    body.add_string("user", user);
    body.add_string("password", password);
    // The id is optional: when empty it is left out of the body instead of being sent as an empty
    // field.
    if (!id.empty()) body.add_string("id", id);
    const auto response =
        request("/api/auth", http_method::post, nullptr, body.to_string(), nullptr, body_kind::json);
    switch (platform_status(*response)) {
    case 200: {
        const std::string token = jsonparsing::get_token(response->body);
        // A 200 without a usable token is a failure, and returning here keeps set_token from
        // overwriting the current token with an empty one.
        if (token.empty()) {
            log_error(translations::instance()->tr("TL2_AUTHENTICATION_ERROR2"));
            return 5;
        }
        logger::instance()->log("[API] Le token est valide", loglevel::info);
        set_token(token);
        return 0;
    }
    case 401:
        log_error("[API] (401) Le token, le login ou le mot de passe est incorrect");
        return 1;
    case 402:
        log_error(translations::instance()->tr("TL2_PAYMENT_REQUIRED"));
        return 3;
    case 410:
        log_error("[API] (410) L'utilisateur a ete supprime");
        return 2;
    default:
        return 5;
    }
}

bool apifunctions::logout() {
    const auto response = request("/api/auth", http_method::del, nullptr, "", nullptr, body_kind::json);
    // Any other status keeps the token, so the client stays usable when the platform did not
    // confirm the end of the session.
    if (platform_status(*response) != 200) return false;
    set_token(std::string());
    return true;
}

std::pair<std::unique_ptr<accountinfos>, accountreturntype> apifunctions::get_account_infos() {
    // Starts as a failure without a record: a status the switch does not name, and a 200 whose
    // body gives no record, both come out as account_other_error.
    std::pair<std::unique_ptr<accountinfos>, accountreturntype> result{nullptr, account_other_error};
    const auto response = request("/api/account", http_method::get, nullptr, "", nullptr, body_kind::json);
    switch (platform_status(*response)) {
    case 200:
        keep_version_header(*response);
        result.first = jsonparsing::get_account_infos(response->body);
        if (result.first) result.second = account_ok;
        break;
    // Handled like 401. apimanager::check turns account_token_invalid into connect_refused, the
    // one result that makes it start a sign-in.
    case 400:
    case 401:
        log_error("[API] (401) get_account_infos token invalide");
        result.second = account_token_invalid;
        break;
    case 402:
        log_debug_string(translations::instance()->tr("TL2_PAYMENT_REQUIRED_NO_TOKEN"));
        result.second = account_payment_required;
        break;
    case 403:
        log_debug("[API] (403) get_account_infos acces non autorise");
        result.second = account_token_invalid;
        break;
    case 503:
        log_debug("[ERROR] La plateforme est indisponible. Code 503");
        result.second = account_platform_unavailable;
        break;
    case 302:
        log_debug("[ERROR] La plateforme a \xc3\xa9t\xc3\xa9 supprim\xc3\xa9""e. Code 302");
        result.second = account_platform_deleted;
        break;
    case 0:
        result.second = account_no_response;
        break;
    default:
        break;
    }
    // Placed after the switch because it overrides whatever the status chose. A 403 with this
    // error is first account_token_invalid, then account_client_refused, which apimanager::check
    // reports as connect_error, so no new sign-in is started for a client the platform does not
    // admit. Dropping the record keeps the rule that one comes only with account_ok.
    if (response->platform_reply && response->error == "C_CONNECT_TESSALY_FORBIDDEN") {
        log_debug("[ERROR] La plateforme n'autorise pas l'utilisation de Kestrova Derav");
        result.first.reset();
        result.second = account_client_refused;
    }
    return result;
}

bool apifunctions::platform_answers() {
    const auto response = request("/api/account?_query=account.id", http_method::head, nullptr, "",
                                  nullptr, body_kind::json);
    // A refusal is an answer too: 401 or 503 gives true, 0 gives false.
    return platform_status(*response) > 0;
}

// The status test of get_account_infos without the record: a HEAD reply has no body, so account_ok
// rests on the status alone. Here 400 and 302 have no case of their own and give
// account_other_error.
accountreturntype apifunctions::probe_account() {
    const auto response = request("/api/account?_query=account.id", http_method::head, nullptr, "",
                                  nullptr, body_kind::json);
    switch (platform_status(*response)) {
    case 200:
        keep_version_header(*response);
        return account_ok;
    case 401:
        log_error("[API] (401) get_account_infos token invalide");
        return account_token_invalid;
    case 402:
        log_debug_string(translations::instance()->tr("TL2_PAYMENT_REQUIRED_NO_TOKEN"));
        return account_payment_required;
    case 403:
        log_debug("[API] (403) get_account_infos acces non autorise");
        return account_token_invalid;
    case 503:
        log_debug("[ERROR] La plateforme est indisponible. Code 503");
        return account_platform_unavailable;
    case 0:
        return account_no_response;
    default:
        return account_other_error;
    }
}

// Looks at the version header and not at the status, so a platform reply that refuses the account,
// such as a 401, is enough to read the version.
ApiResponse apifunctions::check_platform_version(versionnumber* out) {
    const auto response = request("/api/account", http_method::get, nullptr, "", nullptr, body_kind::json);
    std::string value;
    if (!response->platform_reply || !get_header_value(response->headers, VERSION_HEADER, &value))
        return API_OTHER_ERROR;
    // Kept before it is parsed, so platform_version_text returns the raw header even when this
    // method then ends with API_OTHER_ERROR.
    set_platform_version_text(value);
    std::vector<std::string> parts;
    split(value, '.', parts);
    if (parts.size() < 3) return API_OTHER_ERROR;
    std::string patch = parts[2];
    // The split at dots puts a beta's own number in a fourth part: "6.1.1090-beta.2" gives 6, 1,
    // "1090-beta" and 2. The suffix is cut from the third part, which leaves 1090 to convert.
    if (parts.size() > 3 && contains(to_lower(patch), "beta")) {
        const auto cut = patch.find("-beta");
        if (cut != std::string::npos) patch.erase(cut);
    }
    versionnumber version;
    // A malformed header means no version was read; it never escapes as an exception.
    try {
        version = versionnumber(string_to_uint(parts[0]), string_to_uint(parts[1]),
                                string_to_uint(patch));
    } catch (const std::exception&) {
        return API_OTHER_ERROR;
    }
    // Filled for a version that is too old as well, so the caller can show it; the error returns
    // above leave it untouched.
    if (out) *out = version;
    return version.compare(oldest_platform) < 0 ? API_PLATFORM_TOO_OLD : API_OK;
}

void apifunctions::download_account_picture(const QString& local_path) {
    // Into a private name beside the picture; the old picture stays until the new one is whole.
    QTemporaryFile partial(local_path + ".XXXXXX");
    if (!partial.open()) return;
    // Only the handle is closed, so that the download can write to the file by its name; the
    // object still owns the file and removes it when destroyed.
    partial.close();
    const std::string temporary = partial.fileName().toStdString();
    if (!download_to_file("/api/account/picture", temporary)) return;
    std::int32_t failure = 0;
    // Automatic removal stays on until the move has succeeded, so a failed download or move leaves
    // no partial file behind.
    if (genericfilesystem::move_utf8(temporary, local_path.toStdString(), failure))
        partial.setAutoRemove(false);
}

std::unique_ptr<publicconfig> apifunctions::get_public_config() {
    const auto response =
        request("/api/publicconfig", http_method::get, nullptr, "", nullptr, body_kind::json);
    if (platform_status(*response) != 200) return nullptr;
    auto config = jsonparsing::get_public_config(response->body);
    if (!config) return nullptr;
    // The version comes from the reply's headers, not from the body. The first matching line is
    // used, and the text after its last colon is taken as split returns it.
    for (const std::string& line : response->headers) {
        if (!starts_with(line, VERSION_HEADER)) continue;
        std::vector<std::string> pieces;
        split(line, ':', pieces);
        config->version = QString::fromStdString(pieces.empty() ? std::string() : pieces.back());
        break;
    }
    return config;
}
