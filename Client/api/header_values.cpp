#include "api/header_values.h"

#include "core/text_utils.h"

#include <boost/regex.hpp>

namespace {

// The name as a literal inside an expression.
std::string escaped(const std::string& name) {
    static const boost::regex special(R"([.^$|()\[\]{}*+?\\])");
    return boost::regex_replace(name, special, R"(\\$&)", boost::format_perl);
}

}  // namespace

bool get_header_value(const std::list<std::string>& headers, const std::string& name,
                      std::string* value) {
    const boost::regex expression("^" + escaped(name) + R"(\s*:\s*([^\r]*)$)",
                                  boost::regex::perl | boost::regex::icase);
    const std::string lower_name = to_lower(name);
    for (const std::string& line : headers) {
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
    std::string value;
    return get_header_value(headers, "Location", &value) ? value : std::string();
}

std::string loggable_header_line(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return line;
    std::string name = to_lower(line.substr(0, colon));
    name.erase(name.find_last_not_of(" \t") + 1);
    for (const char* secret : {"authorization", "proxy-authorization", "token", "cookie", "set-cookie"})
        if (name == secret) return line.substr(0, colon) + ": ***";
    return line;
}
