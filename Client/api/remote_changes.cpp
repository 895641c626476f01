/*
 * Turns changes to the platform's tree into HTTP requests, and the replies into nodes or result
 * codes. A call builds its path and, where needed, a JSON body, sends it through api() and judges
 * the reply by platform_status, so an answer that is not the platform's cannot pass for a success.
 * Refusals are read either from a table by refusal_code or in a switch of the call's own.
 * Deletions go by the status alone, while the other calls also need a body that parses into a
 * node. create_folders repeats create_folder, feeding each new id into the next call.
 */
#include "api/remote_changes.h"

#include "api/apifunctions.h"
#include "api/file_readers.h"
#include "api/folder_readers.h"
#include "api/json_body_builder.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/model/pseudo_folders.h"
#include "api/reply_status.h"
#include "core/logger.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "filesystem/genericfilesystem.h"

#include <initializer_list>

namespace {

void log_error(const std::string& text) { logger::instance()->log(text, loglevel::error); }

const char* trash_text(bool trash) { return trash ? "true" : "false"; }

// A refusal a call names: its status, its code and the line logged at ERROR.
struct refusal {
    // Compared with the value of platform_status, so a row for 0 catches a request that got no
    // reply.
    int status;
    ApiResponse code;
    // Null logs nothing, for rows that stand for a success or are meant to stay silent.
    const char* line;
};

// The code of the status from the call's table (logging its line); `otherwise` for a status
// the table does not name.
ApiResponse refusal_code(int status, std::initializer_list<refusal> table, ApiResponse otherwise) {
    // The first matching row wins. With the table of delete_folder, 404 meets {404, API_OK,
    // nullptr}, so nothing is logged and API_OK comes back.
    for (const refusal& r : table) {
        if (r.status != status) continue;
        if (r.line) log_error(r.line);
        return r.code;
    }
    // Nothing is logged on this path: a 500 that the table does not name returns `otherwise`
    // silently.
    return otherwise;
}

// A move or rename: the folder of a 200 reply, else the code of the call's table.
node_result<FolderInfo> changed_folder(const http_response& response, std::int64_t folder_id,
                                       std::initializer_list<refusal> table) {
    // No reply (0) and a foreign reply (-1) differ from 200 as well, so they also go through the
    // table and end in API_OTHER_ERROR unless a row names them.
    const int status = platform_status(response);
    if (status != 200) return {nullptr, refusal_code(status, table, API_OTHER_ERROR)};
    auto folder = jsonparsing::get_folder_infos(response.body, folder_id);
    // Settled before the pointer is moved into the result, because a moved-from pointer tests as
    // null. A 200 whose body gives no folder counts as a failure.
    const ApiResponse code = folder ? API_OK : API_OTHER_ERROR;
    return {std::move(folder), code};
}

// Pseudo-folder ids are mapped here, so the calls that use this path can pass ids as they hold
// them.
std::string folder_path(std::int64_t folder_id) {
    return "/api/folder/" + std::to_string(platform_folder_id(folder_id));
}

}  // namespace

// The default also covers a number cast to the enum from outside its range, so the result is never
// null and can be logged directly.
const char* delete_file_result_name(delete_file_result result) {
    switch (result) {
    case delete_file_result::NotFound: return "NotFound";
    case delete_file_result::Ok: return "Ok";
    case delete_file_result::Conflicted: return "Conflicted";
    case delete_file_result::PermissionDenied: return "PermissionDenied";
    case delete_file_result::PaymentRequired: return "PaymentRequired";
    case delete_file_result::InvalidAccount: return "InvalidAccount";
    default: return "Unknown";
    }
}

// The parent id travels as JSON text here, unlike in move_folder, which sends a number.
node_result<FileInfo> remote_change_calls::create_empty_file(const std::string& name,
                                                             std::int64_t parent_id,
                                                             const std::string& md5) {
    json_body_builder body;
    body.add_string("name", name);
    body.add_string("hash", md5);
    body.add_string("parent_id", std::to_string(platform_folder_id(parent_id)));
    const auto response = api().request("/api/file", http_method::post, nullptr, body.to_string(),
                                        nullptr, body_kind::json);
    const int status = platform_status(*response);
    // Both accepted statuses go on to the same parser. A status without a row, 0 and -1 included,
    // gives API_OTHER_ERROR with no log line.
    if (status != 200 && status != 201) {
        return {nullptr,
                refusal_code(status,
                             {{403, API_PERMISSION_DENIED,
                               "[API] (403) Impossible de creer un fichier vide. Droits insuffisants."},
                              {422, API_INVALID_NAME,
                               "[API] (422) Impossible de creer un fichier vide. Le nom du fichier "
                               "contient des caracteres non-autorises"},
                              {423, API_LOCKED,
                               "[API] (423) Impossible de creer un fichier vide. Le fichier est "
                               "verrouille par quelqu'un d'autre."},
                              {507, API_INSUFFICIENT_STORAGE,
                               "[API] (507) Impossible de creer un fichier vide. Probleme de "
                               "quota/espace"}},
                             API_OTHER_ERROR)};
    }
    auto file = jsonparsing::get_file_infos(response->body);
    // Read before the move below empties `file`; an unreadable body turns an accepted status into
    // API_OTHER_ERROR.
    const ApiResponse code = file ? API_OK : API_OTHER_ERROR;
    return {std::move(file), code};
}

// Success is settled first, by status, body and name, and only then does the switch name the
// refusal.
node_result<FolderInfo> remote_change_calls::create_folder(const std::string& name,
                                                           std::int64_t parent_id,
                                                           bool accept_existing, bool* existed,
                                                           bool drop_listing) {
    json_body_builder body;
    body.add_string("name", name);
    body.add_string("parent_id", std::to_string(platform_folder_id(parent_id)));
    const auto response = api().request("/api/folder", http_method::post, nullptr,
                                        body.to_string(), nullptr, body_kind::json);
    const int status = platform_status(*response);
    // Starting from a null node and API_OTHER_ERROR lets the early return and the branches for 500
    // and unnamed statuses leave the code alone.
    node_result<FolderInfo> result{nullptr, API_OTHER_ERROR};
    // A 200 without accept_existing fails this test and reaches the default branch, so an existing
    // folder the caller did not want comes back as API_OTHER_ERROR.
    if (status == 201 || (status == 200 && accept_existing)) {
        auto folder = jsonparsing::get_folder_infos(response->body, 0);
        if (!folder) {
            log_error("[API] creation de dossier distant, erreur : erreur de parsage lors de la "
                      "creation du dossier '" + name + "'");
            return result;
        }
        // Asking for "Docs" where the platform holds "docs" brings a 200 with the name "docs": the
        // names differ but their lower-case forms match, so the folder is refused instead of being
        // returned under another spelling. A 201 skips the test.
        if (status == 200 && folder->name != name && to_lower(folder->name) == to_lower(name)) {
            log_error("[API] creation de dossier distant, erreur : dossier '" + name +
                      "' deja existant sous la forme '" + folder->name + "'");
            result.second = API_EXISTS_OTHER_CASE;
            return result;
        }
        // Written on success only, so the caller must give the flag a starting value, as
        // create_folders does.
        if (existed) *existed = status == 200;
        // The lists hold raw pointers, so the nodes are deleted first and the lists then emptied;
        // without the clearing, the folder would keep pointers to freed nodes.
        if (drop_listing) {
            for (FileInfo* file : folder->files) delete file;
            for (FolderInfo* child : folder->folders) delete child;
            folder->files.clear();
            folder->folders.clear();
        }
        result = {std::move(folder), API_OK};
        return result;
    }
    switch (status) {
    case 401:
        log_error("[API] (401) Impossible de creer le dossier. Token invalide.");
        result.second = API_TOKEN_INVALID;
        break;
    case 402:
        log_error("[API] (402) Impossible de creer le dossier. La plateforme a expire. Paiement requis.");
        result.second = API_PAYMENT_REQUIRED;
        break;
    case 403:
        log_error("[API] (403) Impossible de creer le dossier. L'utilisateur n'a pas les droits "
                  "d'ecriture.");
        result.second = API_PERMISSION_DENIED;
        break;
    case 422:
        log_error("[API] (422) Impossible de creer le dossier. Caractere invalide");
        result.second = API_INVALID_NAME;
        break;
    case 500:
        log_error("[API] (500) Impossible de creer le dossier. Erreur inconnue");
        break;
    case 507:
        log_error("[API] (507) Impossible de creer le dossier. Espace insuffisant sur la plateforme");
        result.second = API_INSUFFICIENT_STORAGE;
        break;
    // The raw status is logged, not the mapped one, so the line shows the number received even
    // where platform_status made it -1.
    default:
        log_error("[API] (HTTP " + std::to_string(response->status) +
                  ") Impossible de creer le dossier.");
        break;
    }
    return result;
}

// For the names a, b, c under parent 7, a is created in 7, b in a's new id and c in b's. The
// result then has a as `first`, b among a's folders, c among b's, and c as `last`.
created_folders remote_change_calls::create_folders(const std::vector<std::string>& names,
                                                    std::int64_t parent_id, bool accept_existing,
                                                    std::list<std::int64_t>* existing_ids,
                                                    bool drop_listing) {
    created_folders result;
    // No names is a success with `first` and `last` both null, so a caller must test the pointers
    // and not the code alone.
    if (names.empty()) {
        result.code = API_OK;
        return result;
    }
    // Mapped here as well as in create_folder, so the error line below names the id that was
    // really sent.
    std::int64_t current = platform_folder_id(parent_id);
    for (const std::string& name : names) {
        bool existed = false;
        auto [folder, code] = create_folder(name, current, accept_existing, &existed, drop_listing);
        if (!folder) {
            log_error(translations::instance()->tr("TL2_CREATEFOLDER_ERROR", name,
                                                   std::to_string(current)));
            // Leaving here destroys the chain built so far, which `result` still owns. Ids already
            // added to existing_ids stay there, so after a failure the list can hold folders from
            // the earlier steps.
            return created_folders{nullptr, nullptr, code};
        }
        if (existed && existing_ids) existing_ids->push_back(folder->id);
        current = folder->id;
        // Taken while `folder` still owns the node, since both branches below empty it.
        FolderInfo* node = folder.get();
        if (!result.first) {
            result.first = std::move(folder);
        } else {
            // `last` is set whenever `first` is, so it can be used here unchecked. The release
            // hands the node to its parent's list of raw pointers; keeping the unique_ptr would
            // free the node at the end of this pass.
            node->parent = result.last;
            result.last->folders.push_back(folder.release());
        }
        result.last = node;
    }
    result.code = API_OK;
    return result;
}

// Going by the status alone, the call tells an absent file (NotFound) from a deleted one, whereas
// delete_folder reports both as success. A caller that only wants the file gone must accept both
// results.
delete_file_result remote_change_calls::delete_file(std::int64_t file_id, const bool* trash) {
    const auto response =
        api().request("/api/file/" + std::to_string(file_id) + "?trash=" +
                          trash_text(trash ? *trash : api().use_trash()) + "&versions=all",
                      http_method::del, nullptr, "", nullptr, body_kind::json);
    switch (platform_status(*response)) {
    case 200:
    case 204:
        return delete_file_result::Ok;
    case 404:
        log_error("[API] (404) Impossible de supprimer le fichier distant. Le fichier n'existe pas.");
        return delete_file_result::NotFound;
    case 409:
        log_error("[API] (409) Impossible de supprimer le fichier distant. Le fichier n'a pas le "
                  "md5 attendu.");
        return delete_file_result::Conflicted;
    case 402:
        log_error("[API] (402) Impossible de supprimer le fichier distant. La plateforme a expire, "
                  "paiement requis.");
        return delete_file_result::PaymentRequired;
    case 403:
        log_error("[API] (403) Impossible de supprimer le fichier distant. Droits insuffisants.");
        return delete_file_result::PermissionDenied;
    case 401:
        log_error("[API] (401) Impossible de supprimer le fichier distant. Token Invalide.");
        return delete_file_result::InvalidAccount;
    // Reached without a log line, also when no reply came or something other than the platform
    // answered.
    default:
        return delete_file_result::Unknown;
    }
}

ApiResponse remote_change_calls::delete_folder(std::int64_t folder_id) {
    const auto response =
        api().request(folder_path(folder_id) + "?trash=" + trash_text(api().use_trash()),
                      http_method::del, nullptr, "", nullptr, body_kind::json);
    // The successes sit in the table too, with null lines, because refusal_code merely maps a
    // status to a code.
    return refusal_code(
        platform_status(*response),
        {{200, API_OK, nullptr},
         {204, API_OK, nullptr},
         {404, API_OK, nullptr},
         {402, API_PAYMENT_REQUIRED,
          "[API] (402) Impossible de supprimer le dossier. La plateforme a expire, paiement requis."},
         {403, API_PERMISSION_DENIED, "[API] (403) Impossible de supprimer le dossier. Droits insuffisants."},
         {401, API_TOKEN_INVALID, "[API] (401) Impossible de supprimer le dossier. Token Invalide."}},
        API_OTHER_ERROR);
}

node_result<FolderInfo> remote_change_calls::move_folder(std::int64_t folder_id,
                                                         std::int64_t new_parent_id) {
    json_body_builder body;
    // The cast would wrap a negative value to a huge number, so the id must be non-negative once
    // mapped.
    body.add_uint64("parent_id", static_cast<std::uint64_t>(platform_folder_id(new_parent_id)));
    const auto response = api().request(folder_path(folder_id), http_method::put, nullptr,
                                        body.to_string(), nullptr, body_kind::json);
    // Only 404 and 403 have rows: an invalid token, an expired platform or a missing reply all
    // give API_OTHER_ERROR here, unlike in rename_folder.
    return changed_folder(
        *response, folder_id,
        {{404, API_NOT_FOUND,
          "[API] (404) Impossible de deplacer le dossier distant. Le dossier n'existe pas."},
         {403, API_PERMISSION_DENIED, "[API] (403) Impossible de deplacer le dossier distant."}});
}

node_result<FolderInfo> remote_change_calls::rename_folder(std::int64_t folder_id,
                                                           const std::string& new_name) {
    json_body_builder body;
    body.add_string("name", new_name);
    const auto response = api().request(folder_path(folder_id), http_method::put, nullptr,
                                        body.to_string(), nullptr, body_kind::json);
    // The row for 0 is what lets a caller tell a lost connection from a refusal; without it both
    // would be API_OTHER_ERROR.
    return changed_folder(
        *response, folder_id,
        {{404, API_NOT_FOUND,
          "[API] (404) Impossible de renommer le dossier distant. Le dossier n'existe pas."},
         {403, API_PERMISSION_DENIED,
          "[API] (403) Impossible de renommer le dossier distant. Droits insuffisants."},
         {401, API_TOKEN_INVALID, "[API] (401) Impossible de renommer le dossier distant. Token invalide."},
         {402, API_PAYMENT_REQUIRED, "[API] (402) Impossible de renommer le dossier distant. Paiement requis"},
         {0, API_NO_RESPONSE, nullptr}});
}

// Null does not prove that the platform kept the old content: the size test runs after the
// platform has already answered 200.
std::unique_ptr<FileInfo> remote_change_calls::upload_file_content(const std::string& local_path,
                                                                   std::int64_t file_id) {
    const auto response = api().upload_file("/api/file/" + std::to_string(file_id) + "/upload",
                                            http_method::put, nullptr, local_path);
    // Measured after the request, so a local file that grew once it was sent no longer matches the
    // size the platform reports.
    const std::uint64_t local_size = genericfilesystem::file_size_utf8(local_path);
    if (platform_status(*response) != 200) {
        log_error("Erreur en modifiant le fichier");
        return nullptr;
    }
    auto file = jsonparsing::get_file_infos(response->body);
    // With 1000 bytes on disk and 990 in the reply the result is null, just as for an unreadable
    // body.
    if (!file || file->size != local_size) return nullptr;
    return file;
}
