/*
 * Asks the platform for file locks and quotas, and sets or removes the lock of a file. Each call
 * is one request whose status is judged through platform_status. The two jsonparsing readers turn
 * the bodies into records and check each member's kind before reading it. They differ in
 * strictness: a bad element in the lock list is skipped, while one bad part makes the whole quota
 * reply count as unreadable.
 */
#include "api/locks_quotas.h"

#include "api/apifunctions.h"
#include "api/jsonparsing.h"
#include "api/model/fileinfo.h"
#include "api/model/pseudo_folders.h"
#include "api/reply_status.h"
#include "core/logger.h"

namespace jsonparsing {

namespace {

// "quota" (a number or null) and "used" of one part; false when either is not as expected.
bool read_part(const rapidjson::Value& part, std::uint64_t& used, std::optional<std::uint64_t>& quota) {
    static const char* const names[] = {"quota", "used"};
    static const int kinds[] = {kind_uint64_or_null, kind_uint64};
    // The check comes first because the [] reads below require the members to exist with the right
    // kind.
    if (!check_members(part, names, kinds, 2)) return false;
    used = part["used"].GetUint64();
    // A null quota leaves the optional untouched, so in a fresh record it stays without a value,
    // which is different from a quota of 0.
    if (!part["quota"].IsNull()) quota = part["quota"].GetUint64();
    return true;
}

}  // namespace

bool get_lock_files(const std::string& reply, std::vector<std::unique_ptr<FileInfo>>& out) {
    static const char* const names[] = {"file", "owner_id", "readable", "writeable", "owner"};
    // "file" is listed with -1, presence only, because no kind stands for a signed 64-bit number.
    // The loop tests IsInt64 itself.
    static const int kinds[] = {-1, kind_text, kind_bool, kind_bool, kind_text};
    const rapidjson::Document document = parse(reply);
    if (document.HasParseError() || !document.IsArray()) return false;
    for (const rapidjson::Value& element : document.GetArray()) {
        // An element that does not fit is passed over and the others are kept, so the result can
        // be shorter than the reply's list. Only a reply that is not an array gives false.
        if (!check_members(element, names, kinds, 5) || !element["file"].IsInt64()) continue;
        auto file = std::make_unique<FileInfo>();
        file->id = element["file"].GetInt64();
        file->lock = new lockinfo;
        file->lock->owner_id = text_member(element, "owner_id");
        file->lock->owner = text_member(element, "owner");
        file->lock->readable = element["readable"].GetBool();
        file->lock->writeable = element["writeable"].GetBool();
        out.push_back(std::move(file));
    }
    return true;
}

// Gives a complete record or null. "platform" and "user" must both be there, while "folder" may be
// absent, and the record then keeps its initial folder values.
std::unique_ptr<quota_info> get_quota_infos(const std::string& reply) {
    static const char* const names[] = {"platform", "user"};
    static const int kinds[] = {kind_object, kind_object};
    const rapidjson::Document document = parse(reply);
    if (document.HasParseError() || !check_members(document, names, kinds, 2)) return nullptr;
    auto record = std::make_unique<quota_info>();
    if (!read_part(document["platform"], record->platform_used, record->platform_quota) ||
        !read_part(document["user"], record->user_used, record->user_quota))
        return nullptr;
    const auto folder = document.FindMember("folder");
    if (folder == document.MemberEnd()) return record;
    static const char* const folder_names[] = {"folder"};
    static const int folder_kinds[] = {kind_uint64_or_null};
    // The object test must come before the member reads. The inner "folder" is an id or null, next
    // to the same two members that the other parts have.
    if (!folder->value.IsObject() ||
        !read_part(folder->value, record->folder_used, record->folder_quota) ||
        !check_members(folder->value, folder_names, folder_kinds, 1))
        return nullptr;
    const rapidjson::Value& holder = folder->value["folder"];
    if (!holder.IsNull()) {
        // The kind above also admits unsigned values beyond 9223372036854775807, which would not
        // fit the signed id, so they are refused here.
        if (!holder.IsInt64()) return nullptr;
        record->folder = holder.GetInt64();
    }
    return record;
}

}  // namespace jsonparsing

// Returns an empty list on every failure as well, so the caller cannot tell a refused request from
// a folder without locks. 403 and 404 are logged, other statuses are not.
std::vector<std::unique_ptr<FileInfo>> lock_quota_calls::get_lock_files(std::int64_t folder_id) {
    std::vector<std::unique_ptr<FileInfo>> files;
    const auto response =
        api().request("/api/locks/" + std::to_string(platform_folder_id(folder_id)),
                      http_method::get, nullptr, "", nullptr, body_kind::json);
    const int status = platform_status(*response);
    if (status == 200) {
        jsonparsing::get_lock_files(response->body, files);
    } else if (status == 403 || status == 404) {
        logger::instance()->log("[API] (404||403) get_lock_files.", loglevel::error);
    }
    return files;
}

// The three refusals that have a result of their own are logged. Any other status, including a
// success code other than 200, becomes lock_failed without a log line.
lock_result lock_quota_calls::lock_file(std::int64_t file_id) {
    const auto response = api().request("/api/lock/" + std::to_string(file_id), http_method::put,
                                        nullptr, "", nullptr, body_kind::json);
    const auto log = [](const char* text) { logger::instance()->log(text, loglevel::error); };
    switch (platform_status(*response)) {
    case 200:
        return lock_done;
    case 403:
        log("[API] (403) Le fichier n'a pas pu etre verrouille. Droits insuffisants.");
        return lock_permission_denied;
    case 402:
        log("[API] (402) Le fichier n'a pas pu etre verrouille. La plateforme a expire, paiement "
            "requis.");
        return lock_payment_required;
    case 423:
        log("[API] (423) Le fichier n'a pas pu etre verouille car il est deja verrouille par "
            "quelqu'un d'autre");
        return lock_held_by_other;
    default:
        return lock_failed;
    }
}

bool lock_quota_calls::unlock_file(std::int64_t file_id) {
    const auto response = api().request("/api/lock/" + std::to_string(file_id) + "?all",
                                        http_method::del, nullptr, "", nullptr, body_kind::json);
    return platform_status(*response) == 204;
}

// For the root and the pseudo ids the "folder" parameter is left out. The record is null exactly
// when the code is not API_OK, and an unreadable reply gives the same code as a refused one.
std::pair<ApiResponse, std::unique_ptr<quota_info>> lock_quota_calls::get_quotas(std::int64_t folder_id) {
    std::string path = "/api/quotas";
    if (platform_folder_id(folder_id) != 0) path += "?folder=" + std::to_string(folder_id);
    const auto response = api().request(path, http_method::get, nullptr, "", nullptr, body_kind::json);
    if (platform_status(*response) != 200) return {API_OTHER_ERROR, nullptr};
    auto record = jsonparsing::get_quota_infos(response->body);
    // Worked out before the move below, which leaves the local pointer null.
    const ApiResponse code = record ? API_OK : API_OTHER_ERROR;
    return {code, std::move(record)};
}
