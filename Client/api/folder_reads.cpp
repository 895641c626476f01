/*
 * Answers questions about one folder or the account's roots with one HTTP request each, and turns
 * the reply's status into the method's own result. A method builds the path, sends it through
 * api(), switches on platform_status and, where a body matters, hands it to a jsonparsing reader.
 * No reply is kept between calls; the one lasting effect is the session drop in get_folder_path.
 */
#include "api/folder_reads.h"

#include "api/apifunctions.h"
#include "api/file_readers.h"
#include "api/folder_readers.h"
#include "api/listing_timeout.h"
#include "api/reply_limits.h"
#include "api/model/pseudo_folders.h"
#include "api/reply_status.h"
#include "api/session_drop.h"
#include "core/logger.h"

namespace {

void log_line(const std::string& text, int level) { logger::instance()->log(text, level); }

// Shared middle of the log lines of get_folder_path and get_folder_fields, which put the status
// before it and the reason and folder id after it.
const char* const fields_read = "Impossible de recuperer certaines informations du dossier distant.";

}  // namespace

// A HEAD reply has no body, so the status alone gives the answer.
ApiResponse folder_read_calls::folder_exists(std::int64_t folder_id) {
    const std::int64_t asked = platform_folder_id(folder_id);
    // An id that maps to 0 is asked through the folder listing, since the single-folder path needs
    // a real id: 42 gives "/api/folder/42?depth=0&_query=folder.id".
    const std::string path = asked == 0 ? "/api/folders?depth=0&_query=folder.id"
                                        : "/api/folder/" + std::to_string(asked) +
                                              "?depth=0&_query=folder.id";
    const auto response = api().request(path, http_method::head, nullptr, "", nullptr, body_kind::json);
    switch (platform_status(*response)) {
    case 200: return API_OK;
    case 401: return API_TOKEN_INVALID;
    case 402: return API_PAYMENT_REQUIRED;
    case 403: return API_PERMISSION_DENIED;
    case 404: return API_NOT_FOUND;
    case 507: return API_INSUFFICIENT_STORAGE;
    default: return API_OTHER_ERROR;
    }
}

// Path and failure share one string, so a caller must compare the result with "401", "403", "404"
// and "no_connection" before using it as a path.
std::string folder_read_calls::get_folder_path(std::int64_t folder_id) {
    const std::string asked = std::to_string(platform_folder_id(folder_id));
    // Declared outside the block so that the reply outlives the timeout scope, which ends as soon
    // as the request returns.
    std::unique_ptr<http_response> response;
    {
        listing_timeout_scope timeout(api());
        response = api().request("/api/folder/" + asked + "?depth=0&_query=file.path",
                                 http_method::get, nullptr, "", nullptr, body_kind::json);
    }
    const std::string foid =
        " foid=" + std::to_string(static_cast<std::uint64_t>(platform_folder_id(folder_id)));
    switch (platform_status(*response)) {
    // Only a missing reply drops the session; a status such as 500 returns the same text through
    // the default case but leaves the session alone.
    case 0:
        drop_session();
        return "no_connection";
    case 200:
        return jsonparsing::get_folder_path(response->body);
    case 401:
        log_line(std::string("[API] (401) ") + fields_read + " Token invalide." + foid, loglevel::info);
        return "401";
    case 403:
        log_line(std::string("[API] (403) ") + fields_read + " Droits insuffisants." + foid,
                 loglevel::info);
        return "403";
    case 404:
        log_line(std::string("[API] (404) ") + fields_read + " Le dossier n'existe pas." + foid,
                 loglevel::info);
        return "404";
    default:
        return "no_connection";
    }
}

// Unlike its neighbours, it sends the id as given, without platform_folder_id.
genericcontainer<std::string> folder_read_calls::get_folder_fields(
    std::int64_t folder_id, int depth, const std::vector<std::string>& fields) {
    genericcontainer<std::string> bag;
    // Set first so that each path without a code of its own, such as a 500 or an unreadable body,
    // already carries the general error.
    bag.set("return_value", API_OTHER_ERROR);
    std::string query;
    // Builds a comma-separated list: "id" and "name" become "folder.id,folder.name".
    for (const std::string& field : fields) query += (query.empty() ? "folder." : ",folder.") + field;
    std::unique_ptr<http_response> response;
    {
        listing_timeout_scope timeout(api());
        const reply_limit_scope limit(api(), reply_limits::listing);
        response = api().request("/api/folder/" + std::to_string(folder_id) + "?depth=" +
                                     std::to_string(depth) + "&_query=" + query,
                                 http_method::get, nullptr, "", nullptr, body_kind::json);
    }
    // The cast logs a negative id as its unsigned 64-bit value: -2 appears as
    // 18446744073709551614.
    const std::string foid = " foid=" + std::to_string(static_cast<std::uint64_t>(folder_id));
    switch (platform_status(*response)) {
    case 200:
        // When the reader stops at a bad field, the error code stays but fields stored before it
        // remain in the bag, so "return_value" must be checked first.
        if (jsonparsing::get_folder_fields(response->body, fields, bag)) bag.set("return_value", API_OK);
        break;
    case 404:
        log_line(std::string("[API] (404) ") + fields_read + " Le dossier n'existe pas." + foid,
                 loglevel::error);
        bag.set("return_value", API_NOT_FOUND);
        break;
    case 403:
        log_line(std::string("[API] (403) ") + fields_read + " Droits insuffisants." + foid,
                 loglevel::error);
        bag.set("return_value", API_PERMISSION_DENIED);
        break;
    default:
        break;
    }
    return bag;
}

std::pair<std::int64_t, ApiResponse> folder_read_calls::get_folder_parent_id(std::int64_t folder_id) {
    const auto response =
        api().request("/api/folder/" + std::to_string(platform_folder_id(folder_id)) + "?depth=0",
                      http_method::get, nullptr, "", nullptr, body_kind::json);
    switch (platform_status(*response)) {
    case 200: {
        const std::int64_t parent = jsonparsing::get_parent_id(response->body);
        // A parent of 0 counts as not found, so a caller can use the first value only with API_OK.
        return {parent, parent != 0 ? API_OK : API_OTHER_ERROR};
    }
    case 404:
        log_line("[API] (404) Impossible de recuperer le parentid du dossier distant. Le dossier "
                 "n'existe pas",
                 loglevel::error);
        return {0, API_NOT_FOUND};
    case 403:
        log_line("[API] (403) Impossible de recuperer le parentid du dossier distant. Droits "
                 "insuffisants",
                 loglevel::error);
        return {0, API_PERMISSION_DENIED};
    default:
        return {0, API_OTHER_ERROR};
    }
}

bool folder_read_calls::get_roots(std::list<std::shared_ptr<FolderInfo>>& roots) {
    const auto response =
        api().request("/api/roots?mode", http_method::get, nullptr, "", nullptr, body_kind::json);
    // Returning here leaves the list as it was; after a 200 the reader may empty it even though
    // the result is false.
    if (platform_status(*response) != 200) return false;
    return jsonparsing::get_roots(response->body, roots);
}
