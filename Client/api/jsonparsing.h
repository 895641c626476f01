#pragma once

// Reading the platform's JSON replies with the document reader: parsing, member checks, and
// the small readers of error and token replies. A reader that fails gives its empty result and
// never half a record; parsing never throws.

#include <rapidjson/document.h>

#include <string>

namespace jsonparsing {

// Kinds a member must have (check_members).
enum member_kind : int {
    kind_text = 0,
    kind_text_or_null = 1,
    kind_bool = 2,
    kind_int32 = 3,
    kind_int32_or_null = 4,
    kind_uint32 = 5,
    kind_uint32_or_null = 6,
    kind_uint64 = 7,  // non-negative
    kind_uint64_or_null = 8,
    kind_array = 9,
    kind_object = 10,
};

// Parses UTF-8 text; the document carries the error code and offset (HasParseError()).
// The reader works iteratively, so deeply nested input cannot exhaust the stack.
rapidjson::Document parse(const std::string& text);

// True when `object` is an object holding every names[i] with a value of kinds[i] (another
// code: presence only); count 0 or less is true.
bool check_members(const rapidjson::Value& object, const char* const* names, const int* kinds,
                   int count);
bool parse_and_check(const std::string& text, const char* const* names, const int* kinds,
                     int count);

// The "error" text of a JSON error reply, else empty.
std::string get_error(const std::string& body);
// The "token" text of a JSON reply, else empty.
std::string get_token(const std::string& body);

// Value readers that give the neutral value for an absent member or another kind.
std::string text_member(const rapidjson::Value& object, const char* name);

}  // namespace jsonparsing
