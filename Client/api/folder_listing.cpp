/*
 * Sends the folder listing requests and chooses how a tree is read. Depth 0 is answered here with
 * a single request, while other depths go to a folder_lister, which calls back into
 * request_listing_of_kind for each slice. Both ways therefore share the same field masks, time-out
 * and reply limit.
 */
#include "api/folder_listing.h"

#include "api/apifunctions.h"
#include "api/folder_lister.h"
#include "api/folder_readers.h"
#include "api/listing_query.h"
#include "api/listing_timeout.h"
#include "api/reply_limits.h"
#include "api/reply_status.h"
#include "core/logger.h"

std::unique_ptr<http_response> folder_listing_calls::request_folder_listing(
    std::int64_t folder_id, int depth, std::uint32_t folder_mask, std::uint32_t file_mask) {
    // Both scopes are named locals so that they last until the request in the return statement has
    // finished; unnamed temporaries would end at their own semicolon.
    listing_timeout_scope timeout(api());
    const reply_limit_scope limit(api(), reply_limits::listing);
    return api().request(listing_path(folder_id, depth, folder_mask, file_mask), http_method::get,
                         nullptr, "", nullptr, body_kind::json);
}

std::unique_ptr<http_response> folder_listing_calls::request_listing_of_kind(std::int64_t folder_id,
                                                                             int depth, int kind) {
    const listing_masks masks = masks_of_kind(kind);
    return request_folder_listing(folder_id, depth, masks.folders, masks.files);
}

folder_tree_result folder_listing_calls::get_folder_tree(std::int64_t folder_id, int depth,
                                                         int kind) {
    // Depth 0 must not reach the lister: its loop ends at depth 0, so it would report an error
    // without sending a request.
    if (depth != 0) return folder_lister(api()).run(folder_id, depth, kind);

    folder_tree_result result;
    const auto response = request_listing_of_kind(folder_id, 0, kind);
    const auto log = [](const char* text, int level) { logger::instance()->log(text, level); };
    switch (platform_status(*response)) {
    case 200:
        result.tree = jsonparsing::get_folder_infos(response->body, folder_id);
        // If the body cannot be parsed, tree stays null and code keeps the value
        // folder_tree_result starts with, as it does for a status without a case.
        if (result.tree) result.code = API_OK;
        break;
    case 401:
        log("[API] (401) Le token, le nom d'utilisateur ou le mot de passe est invalide.",
            loglevel::debug);
        result.code = API_TOKEN_INVALID;
        break;
    case 402:
        log("[API] (402) Impossible de recuperer les informations du dossier. La plateforme a "
            "expire, paiement requis.",
            loglevel::error);
        result.code = API_PAYMENT_REQUIRED;
        break;
    case 403:
        log("[API] (403) Le repertoire distant exite. Droits insuffisants pour recuperer les "
            "informations du dossier",
            loglevel::error);
        result.code = API_PERMISSION_DENIED;
        break;
    case 404:
        log("[API] (404) Le repertoire distant n'existe pas.", loglevel::error);
        result.code = API_NOT_FOUND;
        break;
    case 507:
        log("[API] (507) Espace insuffisant sur la plateforme.", loglevel::debug);
        result.code = API_INSUFFICIENT_STORAGE;
        break;
    default:
        // A time-out is logged but not retried here, since there is no smaller depth to fall back
        // to.
        if (response->outcome == request_outcome::timeout)
            log("[API] Un timeout est apparu durant le listing non recursif du dossier distant",
                loglevel::error);
        break;
    }
    return result;
}
