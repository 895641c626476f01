#include "api/proxy_resolution.h"

#include <map>
#include <regex>

namespace proxy_resolution {

namespace {

// An unknown or empty word gives 1, the type of "http".
int type_of_word(const std::string& word) {
    static const std::map<std::string, int> types{{"http", 1},    {"https", 1},   {"socks4", 2},
                                                  {"socks4a", 3}, {"socks5", 4},  {"socks5h", 5},
                                                  {"socks", 4}};
    const auto found = types.find(word);
    return found == types.end() ? 1 : found->second;
}

// A decimal port; 0 when the text is not one.
int port_number(const std::string& text) {
    // Nine digits at most keep std::stoi within the range of int, so it cannot throw.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(text);
}

}  // namespace

bool parse(proxyconfig& settings, const std::string& text) {
    static const std::regex type_word(R"(^(\w+)=([\s\S]*)$)");
    static const std::regex scheme(R"(^(\w+)://([\s\S]*)$)");
    // The first group is greedy, so the last '@' divides: "u:p@x@host" gives the password "p@x"
    // and the host "host".
    static const std::regex user_info(R"(^([\s\S]*)@([\s\S]*)$)");
    std::string rest = text;
    std::string word;
    std::string scheme_name;
    std::string user;
    std::string password;
    std::smatch match;
    if (std::regex_match(rest, match, type_word)) {
        word = match[1].str();
        rest = match[2].str();
    }
    if (std::regex_match(rest, match, scheme)) {
        scheme_name = match[1].str();
        rest = match[2].str();
    }
    // With more than one ':', the text before the first and after the last count.
    if (std::regex_match(rest, match, user_info)) {
        const std::string info = match[1].str();
        const auto colon = info.find(':');
        user = info.substr(0, colon);
        if (colon != std::string::npos) password = info.substr(info.rfind(':') + 1);
        rest = match[2].str();
    }
    std::string host = rest;
    // "host" alone gets port 1080, while "host:" gets 0, which resolve_copy later turns into a
    // direct connection.
    int port = 1080;
    if (const auto colon = rest.find(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = port_number(rest.substr(rest.rfind(':') + 1));
    }
    if (host.empty()) return false;
    settings.host = host;
    settings.port = port;
    settings.user = user;
    settings.password = password;
    settings.type = type_of_word(!word.empty() ? word : scheme_name);
    settings.useproxy = true;
    return true;
}

}  // namespace proxy_resolution
