/*
 * Asks the platform what it already holds for a file before its upload, turns the HTTP status into
 * a state for the caller, and can end an upload session. The key from upload_key links these
 * steps: check_file_state sends it as "task" and abort_upload_session puts it in the URL, so both
 * need the same key for the same upload. A null result means an unreadable reply or an unexpected
 * status, as distinct from a refusal, which has its own state.
 */
#include "api/apifunctions.h"
#include "api/block_readers.h"
#include "api/block_upload.h"
#include "api/json_body_builder.h"
#include "api/log_shorthands.h"
#include "api/model/fileinfo.h"
#include "api/model/pseudo_folders.h"
#include "api/node_readers.h"
#include "api/reply_status.h"
#include "api/transfer_log.h"
#include "core/digests.h"

namespace {

std::unique_ptr<file_check_result> with_state(int state) {
    auto result = std::make_unique<file_check_result>();
    result->state = state;
    return result;
}

}  // namespace

// The same inputs give the same key, so a later attempt finds its session again, while a changed
// content, size, name or parent leads to another key. For "a.txt", 10 bytes, MD5 M and parent 7,
// the text hashed is "a.txt_10_M_7". Hashing also gives a fixed-length hex text that fits in a URL
// or a file name, whatever characters the name has.
std::string upload_key(const std::string& name, std::uint64_t size, const std::string& md5, std::int64_t parent_id) {
    const std::string text = name + "_" + std::to_string(size) + "_" + md5 + "_" + std::to_string(parent_id);
    return md5_hex(text.data(), text.size());
}

std::unique_ptr<file_check_result> block_upload_calls::check_file_state(const std::string& name,
                                                                        const std::string& md5, std::uint64_t size,
                                                                        std::int64_t parent_id,
                                                                        const std::string& key) {
    json_body_builder builder;
    builder.add_string("md5", md5);
    builder.add_string("task", key);
    // The body carries the id as platform_folder_id converts it, whereas upload_key hashes the
    // parent id it is given.
    builder.add_string("parentFolder", std::to_string(platform_folder_id(parent_id)));
    builder.add_string("name", name);
    builder.add_string("size", std::to_string(size));
    const std::string body = builder.to_string();
    const auto response = api().request("/api/sync/check", http_method::post, nullptr, body, nullptr, body_kind::json);
    const int status = platform_status(*response);
    switch (status) {
    // Not an error here: the platform has no such file yet, so nothing is logged.
    case 404: return with_state(check_new_file);
    case 200: {
        auto file = jsonparsing::get_file_infos_from_file_check(response->body);
        if (!file) return nullptr;
        auto result = with_state(check_same_content);
        result->file = std::move(file);
        return result;
    }
    case 206: {
        const std::optional<std::uint64_t> length = jsonparsing::get_upload_length_from_file_check(response->body);
        // A missing length must not pass for 0, which would report an empty session; a length of 0
        // gives check_empty_session and 4096 gives check_partial_session.
        if (!length) return nullptr;
        auto result = with_state(*length == 0 ? check_empty_session : check_partial_session);
        result->length = *length;
        return result;
    }
    case 210: {
        auto result = with_state(check_other_version);
        result->file = jsonparsing::get_file_infos_from_file_check(response->body);
        // This state needs both the remote file and its list of MD5s; if either cannot be read,
        // the whole reply counts as unreadable.
        if (!result->file) return nullptr;
        result->remote_md5s = jsonparsing::get_md5_hashes(response->body);
        if (!result->remote_md5s) return nullptr;
        return result;
    }
    // Refusals the caller can act on return a state without a file or a length, so those fields
    // must not be relied on for them.
    case 403:
        log_error_text("[API] (403) check_file_state - Droits insuffisants");
        return with_state(check_permission_denied);
    case 423:
        log_error_text(
            "[API] (423) check_file_state - Le fichier distant est verrouille par quelqu'un d'autre.");
        return with_state(check_locked);
    case 507:
        log_error_text("[API] (507) check_file_state - Probleme de quota/espace.");
        return with_state(check_insufficient_storage);
    case 422:
        log_error_text(
            "[API] (422) check_file_state - Le nom du fichier distant contient un caractere invalides");
        return with_state(check_invalid_name);
    default:
        log_error_text("[API] check_file_state - Erreur inconnu");
        log_error_text(transfer_log::tr("TL2_REMOTEFILE_STATE_ERROR", body, std::to_string(response->status),
                                        response->body));
        return nullptr;
    }
}

bool block_upload_calls::abort_upload_session(const std::string& key) {
    const auto response =
        api().request("/api/sync/upload/" + key, http_method::del, nullptr, "", nullptr, body_kind::json);
    // Only 204 counts as ended; any other status, including 200 or 404, returns false.
    return platform_status(*response) == 204;
}
