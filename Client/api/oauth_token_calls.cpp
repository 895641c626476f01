/*
 * Exchanges an authorization code or a refresh token for a new pair of tokens at /oauth2/token.
 * Both calls build their body with form_body, post it, and leave it to read_token_reply to turn
 * the reply into a result and, on success alone, to fill the out-parameters. The results are 0 for
 * success, 1 for a refused token, 2 for a deleted user, 3 for payment required and 5 for
 * everything else. Only the exchange of a code also gives the new access token to this client with
 * set_token.
 */
#include "api/apifunctions.h"

#include "api/jsonparsing.h"
#include "api/oauth_client_id.h"
#include "api/oauth_relay.h"
#include "api/reply_status.h"
#include "core/logger.h"
#include "core/text_utils.h"
#include "core/translations.h"

#include <initializer_list>
#include <utility>

namespace {

// The pairs {a, 1} and {b, 2} give "a=1&b=2". Names and values are encoded one by one, before they
// are joined, so that a '&' or '=' inside a value is not taken for a separator.
std::string form_body(std::initializer_list<std::pair<const char*, std::string>> items) {
    std::string body;
    for (const auto& [name, value] : items) {
        if (!body.empty()) body += '&';
        body += url_encode(name) + '=' + url_encode(value);
    }
    return body;
}

// Both tokens of a 200 reply; false when either is missing.
bool read_tokens(const std::string& body, std::string& access, std::string& refresh) {
    const rapidjson::Document document = jsonparsing::parse(body);
    // FindMember may only be called on an object, so any other JSON value has to be turned away
    // first.
    if (document.HasParseError() || !document.IsObject()) return false;
    const auto access_member = document.FindMember("access_token");
    const auto refresh_member = document.FindMember("refresh_token");
    if (access_member == document.MemberEnd() || !access_member->value.IsString() ||
        refresh_member == document.MemberEnd() || !refresh_member->value.IsString())
        return false;
    // Written only after both members were checked, so a reply with a single token changes neither
    // output.
    access = access_member->value.GetString();
    refresh = refresh_member->value.GetString();
    return true;
}

// The tokens of the reply into the out-parameters (left as they were unless both arrived);
// the renewal also takes 400 as a refused token.
int read_token_reply(const http_response& response, bool bad_request_refuses,
                     std::string& access_token, std::string& refresh_token) {
    const int status = platform_status(response);
    switch (status) {
    case 200: {
        log_debug_string("[API] (200) Token rafraichi avec succes");
        std::string access;
        std::string refresh;
        // A 200 whose body lacks a token is no success: it gives the general failure, 5.
        if (!read_tokens(response.body, access, refresh)) return 5;
        access_token = access;
        refresh_token = refresh;
        return 0;
    }
    case 400:
    case 401:
        // A 400 gives 5 for the exchange of a code, but for a renewal it goes on to give 1, as a
        // 401 does.
        if (status == 400 && !bad_request_refuses) return 5;
        logger::instance()->log("[API] (401) Le token est invalide", loglevel::error);
        return 1;
    case 402:
        logger::instance()->log(translations::instance()->tr("TL2_PAYMENT_REQUIRED"), loglevel::error);
        return 3;
    case 410:
        logger::instance()->log("[API] (410) L'utilisateur a ete supprime", loglevel::error);
        return 2;
    default:
        return 5;
    }
}

}  // namespace

int apifunctions::request_oauth_tokens(const std::string& code, const std::string& verifier,
                                       std::string& access_token, std::string& refresh_token) {
    // The verifier is what the server holds against the code challenge sent when the sign-in
    // began, and the redirect address must be the one used there; a mismatch in either gets the
    // code refused.
    const std::string body = form_body({{"client_id", OAUTH_CLIENT_ID},
                                        {"grant_type", "authorization_code"},
                                        {"code", code},
                                        {"code_verifier", verifier},
                                        {"redirect_uri", OAUTH_REDIRECT_URI}});
    const auto response = request("/oauth2/token", http_method::post, nullptr, body, nullptr,
                                  body_kind::none);
    const int result = read_token_reply(*response, false, access_token, refresh_token);
    // The configuration holder takes the tokens only once the account is checked.
    if (result == 0) set_token(access_token);
    return result;
}

// refresh_token is both input and output: the old one is sent, and the new one takes its place
// only on result 0. After any other result the caller still holds the old pair.
int apifunctions::refresh_oauth_tokens(std::string& access_token, std::string& refresh_token) {
    const std::string body = form_body({{"client_id", OAUTH_CLIENT_ID},
                                        {"grant_type", "refresh_token"},
                                        {"refresh_token", refresh_token}});
    const auto response = request("/oauth2/token", http_method::post, nullptr, body, nullptr,
                                  body_kind::none);
    return read_token_reply(*response, true, access_token, refresh_token);
}
