/*
 * Builds the request lines and reads the replies of the client's text protocol, without touching a
 * socket or keeping state. The request builders insert paths unchecked, so callers must pass them
 * through sendable_path or sendable_paths first. The last two functions shape text for log lines.
 */
#include "ShellExtCommon/core/command_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace shellext {
namespace {

std::string joined(const std::vector<std::string>& paths) {
    std::string out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ';';
        out += paths[i];
    }
    return out;
}

}  // namespace

std::string root_request() { return "get_root\n"; }

// Paths "a" and "b" give "get_menus|a;b" and a line feed.
std::string menus_request(const std::vector<std::string>& paths) { return "get_menus|" + joined(paths) + "\n"; }

std::string command_request(int command, const std::vector<std::string>& paths) {
    return "cmd|" + std::to_string(command) + "|" + joined(paths) + "\n";
}

std::string status_request(const std::string& path) { return "get_status|" + path + "\n"; }

std::string move_request(const std::string& source, const std::string& destination) {
    return "m|" + source + "|" + destination + "\n";
}

// Without a line end, find_first_of gives npos and the whole reply is returned.
std::string first_line(const std::string& reply) { return reply.substr(0, reply.find_first_of("\r\n")); }

bool parse_state_pair(const std::string& reply, state_pair& out) {
    std::istringstream stream(reply);
    int sync = 0;
    int lock = 0;
    // Text after the second number is ignored, and out stays unchanged on failure.
    if (!(stream >> sync >> lock)) return false;
    out.sync = sync;
    out.lock = lock;
    return true;
}

move_answer parse_move_reply(const std::string& reply) {
    const char* begin = reply.c_str();
    char* end = nullptr;
    errno = 0;
    // long long because long has 32 bits on Windows, where the range test below could not work as
    // written. "6 ok" reads as 6 and refuses; an empty reply leaves end at begin and is
    // unreadable.
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        return move_answer::unreadable;
    return value == 6 ? move_answer::refuse : move_answer::allow;
}

bool sendable_path(const std::string& path, bool joined) {
    if (path.find_first_of(joined ? "|;\r\n" : "|\r\n") != std::string::npos) return false;
    // The empty test must come first, as back() is undefined on an empty string.
    return path.empty() || std::string(" \t\v\f").find(path.back()) == std::string::npos;
}

bool sendable_paths(const std::vector<std::string>& paths) {
    return std::all_of(paths.begin(), paths.end(), [](const std::string& path) { return sendable_path(path, true); });
}

std::string log_excerpt(const std::string& text) {
    constexpr std::size_t shown = 120;
    std::string out = text.substr(0, shown);
    // The cast keeps UTF-8 bytes from 0x80 up: as signed chars they would be negative and turn
    // into "?".
    std::replace_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    return text.size() > shown ? out + "..." : out;
}

std::string listed_paths(const std::vector<std::string>& paths) {
    std::string out = "{";
    for (std::size_t i = 0; i < paths.size(); ++i) out += (i ? ", " : " ") + paths[i];
    return out + " }";
}

}  // namespace shellext
