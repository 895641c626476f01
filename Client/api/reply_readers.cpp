/*
 * Parses JSON replies into account, configuration and update records. Each reader parses the body,
 * has check_members test the required members against parallel arrays of names and kinds, and only
 * then fills a record. That order matters, because the direct lookups with operator[] need the
 * member to exist. Optional members go through member() and integer(), which put up with absent
 * values.
 */
#include "api/reply_readers.h"

#include "api/jsonparsing.h"
#include "api/run_mode.h"
#include "core/byte_strings.h"
#include "core/logger.h"
#include "core/text_utils.h"

#include <vector>

namespace jsonparsing {

namespace {

// Has static lifetime because member() returns it by reference.
const rapidjson::Value null_value;

// The member, or null when absent (or when the value is not an object).
const rapidjson::Value& member(const rapidjson::Value& object, const char* name) {
    // Accepting a non-object lets lookups be nested: when "config" is absent, the inner call gives
    // null and the outer one gives null again.
    if (!object.IsObject()) return null_value;
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? null_value : found->value;
}

bool has_member(const rapidjson::Value& object, const char* name) {
    return object.IsObject() && object.HasMember(name);
}

// Absent members, strings, fractions and numbers beyond the range of int all read as 0.
int integer(const rapidjson::Value& value) { return value.IsInt() ? value.GetInt() : 0; }

}  // namespace

std::unique_ptr<accountinfos> get_account_infos(const std::string& body) {
    static const char* names[] = {"id",     "lastname", "firstname", "login",    "email",
                                  "organization", "phone", "language", "roots", "active",
                                  "can_admin", "quota", "expire"};
    // Paired with `names` by position, so the two arrays and the count of 13 must change together.
    static const int kinds[] = {kind_text,  kind_text,  kind_text, kind_text,          kind_text,
                                kind_text,  kind_text,  kind_text, kind_array,         kind_bool,
                                kind_bool,  kind_uint64_or_null, kind_text_or_null};
    const rapidjson::Document document = parse(body);
    if (document.HasParseError() || !check_members(document, names, kinds, 13)) return nullptr;
    auto account = std::make_unique<accountinfos>();
    account->id = text_member(document, "id");
    account->lastname = QString::fromStdString(text_member(document, "lastname"));
    account->firstname = QString::fromStdString(text_member(document, "firstname"));
    account->login = text_member(document, "login");
    account->email = text_member(document, "email");
    account->organization = text_member(document, "organization");
    account->phone = text_member(document, "phone");
    account->language = text_member(document, "language");
    account->active = document["active"].IsTrue();
    account->can_admin = document["can_admin"].IsTrue();
    // An id that does not fit drops the whole account, including the roots already read.
    for (const auto& root : document["roots"].GetArray()) {
        // Ids are 64-bit; a negative or fractional one makes the reply unusable.
        if (!root.IsUint64() || root.GetUint64() > static_cast<std::uint64_t>(INT64_MAX))
            return nullptr;
        account->roots.push_back(static_cast<std::int64_t>(root.GetUint64()));
    }
    // Null is an accepted kind for quota and expire, and then leaves the record's own default in
    // place.
    if (document["quota"].IsUint64()) account->quota = document["quota"].GetUint64();
    if (document["expire"].IsString()) account->expire = text_member(document, "expire");
    return account;
}

std::unique_ptr<publicconfig> get_public_config(const std::string& body) {
    const rapidjson::Document document = parse(body);
    if (document.HasParseError() || !document.IsObject()) return nullptr;
    const rapidjson::Value& features = member(document, "features");
    static const char* names[] = {"lock_read"};
    static const int kinds[] = {kind_bool};
    if (!features.IsObject() || !check_members(features, names, kinds, 1)) return nullptr;
    auto config = std::make_unique<publicconfig>();
    config->lock_read = features["lock_read"].IsTrue();
    const rapidjson::Value& tessaly = member(document, "tessaly");
    // An absent member keeps the default of true, while a present one that is not the JSON value
    // true turns the rights off.
    if (has_member(tessaly, "rights")) config->rights = member(tessaly, "rights").IsTrue();
    // Must follow the line above, since service mode overrides what the platform sent.
    if (is_service_mode()) config->rights = false;
    config->dlink_min_length = integer(member(member(document, "config"), "dlink_min_length"));
    const int init = integer(member(tessaly, "init_thread"));
    const int presync = integer(member(tessaly, "presync_thread"));
    const int sync = integer(member(tessaly, "sync_thread"));
    // Only a present value other than true switches this off.
    config->server = !has_member(tessaly, "server") || member(tessaly, "server").IsTrue();
    // The presence test keeps -1, no limit, for an absent member; integer() alone would give 0.
    if (has_member(tessaly, "forced_depth"))
        config->forced_depth = integer(member(tessaly, "forced_depth"));
    // A value of 8 is taken, while 1, or the 0 of an absent member, leaves the default of 2.
    if (init > 2) config->init_thread = init;
    if (presync > 2) config->presync_thread = presync;
    if (sync > 2) config->sync_thread = sync;
    const rapidjson::Value& watermark = member(features, "watermark");
    if (watermark.IsBool()) config->watermark = watermark.IsTrue();
    log_debug_string("[API] Thread configuration : IT=" + std::to_string(config->init_thread) +
                     " PT=" + std::to_string(config->presync_thread) +
                     " ST=" + std::to_string(config->sync_thread));
    return config;
}

std::unique_ptr<update_infos> get_update_infos(const std::string& body) {
    static const char* names[] = {"version", "name", "md5", "url", "comment"};
    static const int kinds[] = {kind_text, kind_text, kind_text, kind_text, kind_text};
    const rapidjson::Document document = parse(body);
    if (document.HasParseError() || !document.IsObject() ||
        !check_members(document, names, kinds, 5))
        return nullptr;
    std::vector<std::string> parts;
    split(text_member(document, "version"), '.', parts);
    // "1.2.3" splits into three parts and goes on; "1.2" is refused.
    if (parts.size() != 3) return nullptr;
    auto infos = std::make_unique<update_infos>();
    // string_to_uint reports text it cannot convert by throwing; caught here, that becomes the
    // same null as other malformed bodies.
    try {
        infos->major = string_to_uint(parts[0]);
        infos->minor = string_to_uint(parts[1]);
        infos->patch = string_to_uint(parts[2]);
    } catch (const std::exception&) {
        return nullptr;
    }
    infos->name = text_member(document, "name");
    infos->md5 = to_lower(text_member(document, "md5"));
    infos->url = text_member(document, "url");
    infos->comment = text_member(document, "comment");
    // check_members proves only that these are texts, so empty ones are refused here. The comment
    // may be empty.
    if (infos->name.empty() || infos->md5.empty() || infos->url.empty()) return nullptr;
    return infos;
}

}  // namespace jsonparsing
