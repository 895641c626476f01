#pragma once

// The JSON body of a request: a flat object whose members keep the order in which they were
// added, written compactly (no blanks), texts escaped as JSON requires, UTF-8 passed through.

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

class json_body_builder {
public:
    // Kind 1: the root is an object (every request body); any other value: an array.
    explicit json_body_builder(int kind = 1);
    json_body_builder(const json_body_builder&) = delete;
    json_body_builder& operator=(const json_body_builder&) = delete;

    // A text member; the same name twice gives two members.
    void add_string(const std::string& name, const std::string& value);
    // A number member, written in decimal without sign, fraction or exponent.
    void add_uint64(const std::string& name, std::uint64_t value);

    std::string to_string() const;

private:
    rapidjson::Document document_;
};
