/*
 * Collects members in a RapidJSON document and writes them out as text. The constructor fixes the
 * root's type, and both add methods do nothing on an array root, which therefore stays "[]".
 */
#include "api/json_body_builder.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

json_body_builder::json_body_builder(int kind) {
    if (kind == 1) {
        document_.SetObject();
    } else {
        document_.SetArray();
    }
}

void json_body_builder::add_string(const std::string& name, const std::string& value) {
    if (!document_.IsObject()) return;
    auto& allocator = document_.GetAllocator();
    // Name and value are copied into the document's allocator, so the caller's strings may go away
    // before to_string. Explicit lengths keep embedded null characters.
    document_.AddMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()),
                                         allocator),
                        rapidjson::Value(value.data(),
                                         static_cast<rapidjson::SizeType>(value.size()), allocator),
                        allocator);
}

void json_body_builder::add_uint64(const std::string& name, std::uint64_t value) {
    if (!document_.IsObject()) return;
    auto& allocator = document_.GetAllocator();
    document_.AddMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()),
                                         allocator),
                        rapidjson::Value(static_cast<uint64_t>(value)), allocator);
}

// Leaves the document unchanged, so members can still be added afterwards. A text "a" named "n"
// and then the number 7 named "id" give {"n":"a","id":7}.
std::string json_body_builder::to_string() const {
    rapidjson::StringBuffer buffer(nullptr, 256);
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document_.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}
