/*
 * Reads the platform's JSON text with rapidjson and answers questions about its shape. Every
 * reader goes through parse, looks at HasParseError first and only then at the members.
 * check_members compares a value with two parallel arrays, names and kinds, so that callers can
 * afterwards read those members without further tests.
 */
#include "api/jsonparsing.h"

namespace jsonparsing {

namespace {

// A code without a case accepts any value: passing -1 tests presence only, and the caller must
// then check the type itself.
bool accepts(const rapidjson::Value& value, int kind) {
    switch (kind) {
    case kind_text: return value.IsString();
    case kind_text_or_null: return value.IsString() || value.IsNull();
    case kind_bool: return value.IsBool();
    case kind_int32: return value.IsInt();
    case kind_int32_or_null: return value.IsInt() || value.IsNull();
    case kind_uint32: return value.IsUint();
    case kind_uint32_or_null: return value.IsUint() || value.IsNull();
    case kind_uint64: return value.IsUint64();
    case kind_uint64_or_null: return value.IsUint64() || value.IsNull();
    case kind_array: return value.IsArray();
    case kind_object: return value.IsObject();
    default: return true;
    }
}

}  // namespace

rapidjson::Document parse(const std::string& text) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    return document;
}

bool check_members(const rapidjson::Value& object, const char* const* names, const int* kinds,
                   int count) {
    // Tested before the object check, so an empty list of names is met even by a value that is not
    // an object.
    if (count <= 0) return true;
    if (!object.IsObject()) return false;
    for (int i = 0; i < count; ++i) {
        const auto member = object.FindMember(names[i]);
        if (member == object.MemberEnd() || !accepts(member->value, kinds[i])) return false;
    }
    return true;
}

bool parse_and_check(const std::string& text, const char* const* names, const int* kinds,
                     int count) {
    const rapidjson::Document document = parse(text);
    // The error test cannot be dropped: with count 0, check_members would accept even a document
    // that failed to parse.
    return !document.HasParseError() && check_members(document, names, kinds, count);
}

std::string text_member(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) return std::string();
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString()) return std::string();
    // The explicit length keeps text after an embedded NUL.
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

std::string get_error(const std::string& body) {
    const rapidjson::Document document = parse(body);
    return document.HasParseError() ? std::string() : text_member(document, "error");
}

std::string get_token(const std::string& body) {
    const rapidjson::Document document = parse(body);
    return document.HasParseError() ? std::string() : text_member(document, "token");
}

}  // namespace jsonparsing
