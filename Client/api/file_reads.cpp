/*
 * Asks the platform about one file or object with GET requests and turns the replies into values
 * paired with an ApiResponse code, a bool or an optional. The usual path is to build the URL, send
 * it through api(), let platform_status choose the branch, and hand the body of a 200 to a reader
 * in jsonparsing or to Qt's JSON classes. The readers give an empty result for a bad body instead
 * of throwing, so several methods test what was read before they report success. No state is kept
 * between calls.
 */
#include "api/file_reads.h"

#include "api/apifunctions.h"
#include "api/file_readers.h"
#include "api/jsonparsing.h"
#include "api/model/fileinfo.h"
#include "api/model/pseudo_folders.h"
#include "api/reply_status.h"
#include "core/logger.h"
#include "core/text_utils.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Starts with the "?" of the query string, so a further option is appended with "&", as
// get_file_infos does for latest.
const std::string full_query =
    "?_query=file.id,file.name,file.parent_id,file.size,file.hash,file.can_download,"
    "file.can_write,file.can_edit,file.can_delete,file.can_share,file.modification,"
    "file.creation,file.guid";

void log_error(const std::string& text) { logger::instance()->log(text, loglevel::error); }

// The status, outcome and error part of the warning lines.
std::string failure_details(const http_response& response) {
    // Starts with a space so that it can follow the id in a message directly. The escaped bytes
    // are the UTF-8 form of an accented e.
    std::string text = " code=" + std::to_string(response.status) + " \xc3\xa9tat=" +
                       outcome_name(response.outcome);
    if (!response.error.empty()) text += " erreur=\"" + response.error + "\"";
    return text;
}

void log_warning(const std::string& text) { logger::instance()->log(text, loglevel::warn); }

// Gives the member name that has_right looks up in the reply. The codes are single bits but are
// matched whole: 4 gives "Download", while 6 (2 + 4) matches no case and gives null.
const char* right_name(std::uint8_t right) {
    switch (right) {
    case 0: return "None";
    case 1: return "Read";
    case 2: return "Write";
    case 4: return "Download";
    case 8: return "Edit";
    case 16: return "Delete";
    case 32: return "Share";
    default: return nullptr;
    }
}

}  // namespace

// guid is written only on success, while status gets the raw reply status either way; the decision
// itself rests on platform_status.
bool file_read_calls::get_file_guid(std::int64_t file_id, std::string& guid, unsigned& status) {
    const auto response = api().request("/api/file/" + std::to_string(file_id) + "?_query=file.guid",
                                        http_method::get, nullptr, "", nullptr, body_kind::json);
    status = static_cast<unsigned>(response->status);
    if (platform_status(*response) != 200) return false;
    // For bad JSON fromJson gives a null document and object() an empty object, so an unreadable
    // body ends at the test for "guid" below.
    const QJsonObject object =
        QJsonDocument::fromJson(QByteArray::fromStdString(response->body)).object();
    if (!object.contains("guid")) return false;
    guid = object.value("guid").toString().toStdString();
    return true;
}

namespace {

file_node_result node_read(apifunctions& api, const std::string& path) {
    const auto response = api.request(path, http_method::get, nullptr, "", nullptr, body_kind::json);
    // This starting code covers what the switch leaves alone: a status without a case, such as
    // 402, and a 200 whose body gives no node.
    file_node_result result{nullptr, API_OTHER_ERROR};
    switch (platform_status(*response)) {
    case 0:
        result.second = API_NO_RESPONSE;
        break;
    case 200:
        result.first = jsonparsing::get_file_infos(response->body);
        if (result.first) result.second = API_OK;
        break;
    case 401:
        log_error("[API] (401) Impossible de recuperer les informations sur le fichier distant. "
                  "Token invalide");
        result.second = API_TOKEN_INVALID;
        break;
    case 403:
        log_error("[API] (403) Impossible de recuperer les informations sur le fichier distant. "
                  "Droits insuffisants.");
        result.second = API_PERMISSION_DENIED;
        break;
    case 404:
        log_error("[API] (404) Impossible de recuperer les informations sur le fichier distant. "
                  "Le fichier distant n'existe pas.");
        result.second = API_NOT_FOUND;
        break;
    default:
        break;
    }
    return result;
}

}  // namespace

file_node_result file_read_calls::get_file_infos(std::int64_t file_id, bool latest) {
    return node_read(api(), "/api/file/" + std::to_string(file_id) + full_query +
                                (latest ? "&latest=true" : ""));
}

file_node_result file_read_calls::get_file_infos_by_ref(const std::string& reference) {
    return node_read(api(), "/api/file/" + reference + full_query);
}

bool file_read_calls::get_file_version_ids(std::int64_t file_id, std::list<std::int64_t>& ids,
                                           unsigned& status) {
    const auto response =
        api().request("/api/file/" + std::to_string(file_id) + "/versions?_query=file.id",
                      http_method::get, nullptr, "", nullptr, body_kind::json);
    status = static_cast<unsigned>(response->status);
    if (platform_status(*response) != 200) return false;
    const rapidjson::Document document = jsonparsing::parse(response->body);
    // An unreadable body, or one that is not an array, leaves ids as it was and still returns
    // true: true means that the platform answered 200, not that ids grew.
    if (document.HasParseError() || !document.IsArray()) return true;
    for (const rapidjson::Value& element : document.GetArray()) {
        // Elements without an id are passed over, while an id that is not a signed 64-bit integer
        // is stored as 0: [{"id":5}, 7, {}, {"id":"x"}] appends 5 and 0.
        if (!element.IsObject()) continue;
        const auto id = element.FindMember("id");
        if (id == element.MemberEnd()) continue;
        ids.push_back(id->value.IsInt64() ? id->value.GetInt64() : 0);
    }
    return true;
}

std::pair<ApiResponse, std::unique_ptr<file_version_list>> file_read_calls::get_file_versions(
    std::int64_t file_id) {
    const std::string id = std::to_string(file_id);
    const auto response = api().request("/api/file/" + id + "/versions", http_method::get, nullptr,
                                        "", nullptr, body_kind::json);
    switch (platform_status(*response)) {
    case 200: {
        auto list = jsonparsing::get_file_versions(response->body);
        // Worked out before the move, since list is null once its content has gone into the
        // returned pair. An empty list is not null and counts as API_OK.
        const ApiResponse code = list ? API_OK : API_OTHER_ERROR;
        return {code, std::move(list)};
    }
    case 403:
        log_error("[API] (403) Impossible de recuperer la liste des versions du fichier. Droits "
                  "insuffisants.");
        return {API_PERMISSION_DENIED, nullptr};
    case 404:
        log_error("[API] (404) Impossible de recuperer la liste des versions du fichier. Le "
                  "fichier n'existe pas");
        return {API_NOT_FOUND, nullptr};
    default:
        log_warning("Impossible de recuperer la liste des versions du fichier, id=" + id +
                    failure_details(*response));
        return {API_OTHER_ERROR, nullptr};
    }
}

std::pair<std::int64_t, ApiResponse> file_read_calls::get_file_parent_id(std::int64_t file_id) {
    const std::string id = std::to_string(file_id);
    const auto response = api().request("/api/file/" + id + "?_query=file.parent_id",
                                        http_method::get, nullptr, "", nullptr, body_kind::json);
    switch (platform_status(*response)) {
    case 200: {
        const std::int64_t parent = jsonparsing::get_parent_id(response->body);
        // The reader gives 0 for a missing parent as well as for a value it cannot read, so 0 is
        // reported as an error and not as a folder id.
        return {parent, parent != 0 ? API_OK : API_OTHER_ERROR};
    }
    case 403:
        log_error("[API] (403) Impossible de recuperer le parentid du fichier distant. Droits "
                  "insuffisants");
        return {0, API_PERMISSION_DENIED};
    case 404:
        log_error("[API] (404) Impossible de recuperer le parentid du fichier distant. Le fichier "
                  "n'existe pas");
        return {0, API_NOT_FOUND};
    default:
        log_warning("Impossible de recuperer le dossier parent, fichier=" + id +
                    failure_details(*response));
        return {0, API_OTHER_ERROR};
    }
}

genericcontainer<std::string> file_read_calls::get_file_fields(std::int64_t file_id, bool latest,
                                                               const std::vector<std::string>& fields) {
    genericcontainer<std::string> bag;
    // The bag carries its own outcome. With the error code set first, a failed read or a status
    // without a case needs no further step.
    bag.set("return_value", API_OTHER_ERROR);
    std::string query;
    // The first field gets "file." and the later ones ",file.": {"name", "id"} becomes
    // "file.name,file.id".
    for (const std::string& field : fields) query += (query.empty() ? "file." : ",file.") + field;
    const auto response = api().request("/api/file/" + std::to_string(file_id) + "?_query=" +
                                            query + (latest ? "&latest=true" : ""),
                                        http_method::get, nullptr, "", nullptr, body_kind::json);
    switch (platform_status(*response)) {
    case 200:
        // When the reader fails, the fields it stored before the failing one stay in the bag, so
        // return_value has to be checked before the fields are used.
        if (jsonparsing::get_file_fields(response->body, fields, bag)) bag.set("return_value", API_OK);
        break;
    case 403:
        log_error("[API] (403) Impossible de recuperer certaines informations d'un fichier "
                  "distant. Droits insuffisants.");
        bag.set("return_value", API_PERMISSION_DENIED);
        break;
    case 404:
        log_error("[API] (404) Impossible de recuperer certaines informations d'un fichier "
                  "distant. Le fichier n'existe pas");
        bag.set("return_value", API_NOT_FOUND);
        break;
    default:
        break;
    }
    return bag;
}

file_node_result file_read_calls::get_file_by_path(std::int64_t root_id, const std::string& path) {
    // Pseudo folders have ids of the client's own, which are sent as root 0. The warning below
    // shows this translated id, not root_id.
    const std::string root = std::to_string(platform_folder_id(root_id));
    // Without the encoding, a "&" or "#" in a file name would end the path parameter early.
    const auto response = api().request("/api/path?root=" + root + "&path=" + url_encode(path),
                                        http_method::get, nullptr, "", nullptr, body_kind::json);
    file_node_result result{nullptr, API_OTHER_ERROR};
    switch (platform_status(*response)) {
    case 200:
        result.first = jsonparsing::get_file_infos(response->body);
        if (result.first) result.second = API_OK;
        return result;
    case 402:
        log_error("[API] (402) Impossible de recuperer le fichier distant a partir de son path. La "
                  "plateforme a expire, paiement requis.");
        result.second = API_PAYMENT_REQUIRED;
        return result;
    case 403:
        log_error("[API] (403) Impossible de recuperer le fichier distant a partir de son path. "
                  "Droits insuffisants.");
        result.second = API_PERMISSION_DENIED;
        return result;
    case 404:
        result.second = API_NOT_FOUND;
        return result;
    default:
        log_warning("Impossible de recuperer les infos de fichier depuis son chemin, parent=" + root +
                    failure_details(*response) + " chemin=\"" + path + "\"");
        return result;
    }
}

std::pair<std::string, ApiResponse> file_read_calls::get_object_path(std::int64_t root_id,
                                                                     std::int64_t object_id,
                                                                     bool is_file) {
    const auto response = api().request(
        "/api/objectpath?root=" + std::to_string(platform_folder_id(root_id)) +
            "&object_type=" + (is_file ? "Fichier" : "Dossier") +
            "&object_id=" + std::to_string(object_id),
        http_method::get, nullptr, "", nullptr, body_kind::json);
    switch (platform_status(*response)) {
    case 200: {
        std::string path = jsonparsing::get_object_path(response->body);
        // Tested before path is moved into the result, as a moved-from string no longer tells what
        // the reply held.
        const ApiResponse code = path.empty() ? API_NOT_FOUND : API_OK;
        return {std::move(path), code};
    }
    case 401: return {std::string(), API_TOKEN_INVALID};
    case 403: return {std::string(), API_PERMISSION_DENIED};
    case 404: return {std::string(), API_NOT_FOUND};
    default: return {std::string(), API_OTHER_ERROR};
    }
}

// False is the answer for an unknown code, a status other than 200, an empty or non-array body and
// a member that is not a boolean. It therefore does not prove that the platform refused the right.
bool file_read_calls::has_right(std::int64_t object_id, std::uint8_t right) {
    const char* name = right_name(right);
    if (!name) return false;
    const auto response = api().request("/api/rights/" + std::to_string(object_id), http_method::get,
                                        nullptr, "", nullptr, body_kind::json);
    if (platform_status(*response) != 200) return false;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(response->body));
    if (!document.isArray() || document.array().isEmpty()) return false;
    // The rights are read from the first array element. If that is not an object, toObject() gives
    // an empty one and the lookup an undefined value, which fails isBool().
    const QJsonValue value = document.array().first().toObject().value(name);
    return value.isBool() && value.toBool();
}

// Folds "no answer" into 0; a caller that must tell a failed request from a platform without
// events needs read_latest_event.
std::uint64_t file_read_calls::get_latest_event() { return read_latest_event().value_or(0); }

std::optional<std::uint64_t> file_read_calls::read_latest_event() {
    const auto response =
        api().request("/api/sync/", http_method::get, nullptr, "", nullptr, body_kind::json);
    if (platform_status(*response) != 200) return std::nullopt;
    // An unreadable reply is no answer; only a readable one may say 0 (no event yet).
    const QJsonValue latest =
        QJsonDocument::fromJson(QByteArray::fromStdString(response->body)).object().value("latest");
    // A missing "latest" is undefined and fails isDouble(). The double serves this test alone: it
    // holds integers exactly only up to 2^53, so the number itself comes from the 64-bit reader.
    if (!latest.isDouble() || latest.toDouble() < 0) return std::nullopt;
    return jsonparsing::get_latest_event(response->body);
}
