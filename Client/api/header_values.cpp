/*
 * Finds, splits and masks single header lines. Lookup by name uses a regular expression built per
 * call, while split_header_line scans by hand; get_location rests on the lookup, and
 * loggable_header_line works alone.
 */
#include "api/header_values.h"

#include "core/text_utils.h"

#include <boost/regex.hpp>

namespace {

// The name as a literal inside an expression.
std::string escaped(const std::string& name) {
    static const boost::regex special(R"([.^$|()\[\]{}*+?\\])");
    // Puts a backslash before each special character, so "a.b" becomes "a\.b" and its dot matches
    // only a dot.
    return boost::regex_replace(name, special, R"(\\$&)", boost::format_perl);
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// In "X Y: a:b" the run "X" is followed by no colon, so the scan goes on and yields name "Y" and
// value "a:b"; later colons belong to the value. On false, both outputs are untouched.
bool split_header_line(const std::string& line, std::string& name, std::string& value) {
    const std::size_t length = line.size();
    std::size_t at = 0;
    while (at < length) {
        if (!is_name_char(line[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < length && is_name_char(line[end])) ++end;
        std::size_t colon = end;
        while (colon < length && is_blank(line[colon])) ++colon;
        if (colon < length && line[colon] == ':') {
            std::size_t start = colon + 1;
            while (start < length && is_blank(line[start])) ++start;
            name.assign(line, at, end - at);
            value.assign(line, start, std::string::npos);
            return true;
        }
        // A later start within the same run ends at the same place.
        at = end;
    }
    return false;
}

bool get_header_value(const std::list<std::string>& headers, const std::string& name,
                      std::string* value) {
    const boost::regex expression("^" + escaped(name) + R"(\s*:\s*([^\r]*)$)",
                                  boost::regex::perl | boost::regex::icase);
    const std::string lower_name = to_lower(name);
    for (const std::string& line : headers) {
        // The expression demands a colon, so a line holding just the name has to be caught here.
        if (to_lower(line) == lower_name) {
            if (value) value->clear();
            return true;
        }
        boost::smatch match;
        if (boost::regex_search(line, match, expression)) {
            if (value) *value = match[1].str();
            return true;
        }
    }
    return false;
}

std::string get_location(const std::list<std::string>& headers) {
    // A Location header with an empty value and a missing one give the same empty result.
    std::string value;
    return get_header_value(headers, "Location", &value) ? value : std::string();
}

std::string loggable_header_line(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return line;
    std::string name = to_lower(line.substr(0, colon));
    // Blanks before the colon must not hide a secret name: "Token : x" compares as "token" and is
    // logged as "Token : ***". For an all-blank name npos + 1 wraps to 0, which erases everything.
    name.erase(name.find_last_not_of(" \t") + 1);
    for (const char* secret : {"authorization", "proxy-authorization", "token", "cookie", "set-cookie"})
        if (name == secret) return line.substr(0, colon) + ": ***";
    return line;
}
