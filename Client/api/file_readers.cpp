/*
 * Reads single values and file records out of JSON replies about files. Each reader of a reply
 * parses the whole text itself, and one that does not parse gives null, 0, false or an empty text.
 * get_file_fields maps field names to kinds and leaves the checked copying to copy_file_fields.
 */
#include "api/file_readers.h"

#include "api/jsonparsing.h"
#include "api/model/fileinfo.h"
#include "api/node_readers.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace jsonparsing {

// This one goes through Qt's JSON parser, as get_file_node is given a QJsonObject; the others use
// rapidjson.
std::unique_ptr<FileInfo> get_file_infos(const std::string& reply) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(reply), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return nullptr;
    return get_file_node(document.object(), nullptr);
}

std::unique_ptr<std::vector<std::unique_ptr<FileInfo>>> get_file_versions(const std::string& reply) {
    const rapidjson::Document document = parse(reply);
    // Null means an unusable reply; an empty array gives an empty list, so callers can tell no
    // versions from a failure.
    if (document.HasParseError() || !document.IsArray()) return nullptr;
    auto list = std::make_unique<std::vector<std::unique_ptr<FileInfo>>>();
    list->reserve(document.Size());
    for (const rapidjson::Value& element : document.GetArray())
        list->push_back(get_file_node_from_value(element));
    return list;
}

std::int64_t get_parent_id(const std::string& reply) {
    const rapidjson::Document document = parse(reply);
    if (document.HasParseError() || !document.IsObject()) return 0;
    const auto member = document.FindMember("parent_id");
    if (member == document.MemberEnd() || !member->value.IsInt64()) return 0;
    return member->value.GetInt64();
}

// The root must be an object, as FindMember requires. Copying stops at the first field that is
// missing or of another kind, and the fields set before it stay, so false can come with a partly
// filled bag.
bool copy_file_fields(const rapidjson::Value& root,
                      const std::vector<std::pair<std::string, member_kind>>& fields,
                      genericcontainer<std::string>& bag) {
    for (const auto& [field, kind] : fields) {
        const auto member = root.FindMember(field.c_str());
        if (member == root.MemberEnd()) return false;
        const rapidjson::Value& value = member->value;
        switch (kind) {
            case kind_text:
                if (!value.IsString()) return false;
                bag.set(field, std::string(value.GetString(), value.GetStringLength()));
                break;
            case kind_bool:
                if (!value.IsBool()) return false;
                bag.set(field, value.GetBool());
                break;
            case kind_uint64:
                // The bag is given a signed 64-bit number, so a value above 9223372036854775807 is
                // refused just as a negative one is.
                if (!value.IsInt64() || value.GetInt64() < 0) return false;
                bag.set(field, static_cast<std::int64_t>(value.GetInt64()));
                break;
            default:
                return false;
        }
    }
    return true;
}

bool get_file_fields(const std::string& reply, const std::vector<std::string>& fields,
                     genericcontainer<std::string>& bag) {
    std::vector<std::pair<std::string, member_kind>> kinds;
    kinds.reserve(fields.size());
    // Names are checked before the reply is parsed, so one unknown name refuses the call with
    // nothing put in the bag.
    for (const std::string& field : fields) {
        if (field == "name")
            kinds.emplace_back(field, kind_text);
        else if (field == "id" || field == "parent_id")
            kinds.emplace_back(field, kind_uint64);
        else
            return false;
    }
    const rapidjson::Document document = parse(reply);
    if (document.HasParseError() || !document.IsObject()) return false;
    return copy_file_fields(document, kinds, bag);
}

std::string get_object_path(const std::string& reply) {
    const rapidjson::Document document = parse(reply);
    return document.HasParseError() ? std::string() : text_member(document, "object");
}

std::uint64_t get_latest_event(const std::string& reply) {
    static const char* const names[] = {"latest"};
    static const int kinds[] = {kind_uint64};
    const rapidjson::Document document = parse(reply);
    // Guards the direct access below, which needs the member present and a number. 0 is also what
    // get_events_since takes as no latest number.
    if (document.HasParseError() || !check_members(document, names, kinds, 1)) return 0;
    return document["latest"].GetUint64();
}

}  // namespace jsonparsing
