#pragma once

// The extensions' side of the client's command protocol: one request line per connection,
// fields separated by '|', ended by LF alone; the reply is read until the server closes.

#include <string>
#include <vector>

namespace shellext {

std::string root_request();
std::string menus_request(const std::vector<std::string>& paths);
std::string command_request(int command, const std::vector<std::string>& paths);
std::string status_request(const std::string& path);
std::string move_request(const std::string& source, const std::string& destination);

// The reply up to, not including, its first CR or LF.
std::string first_line(const std::string& reply);

// "get_status": the sync state and the lock state, read as a text stream reads two integers.
struct state_pair {
    int sync = 0;
    int lock = 0;
};
bool parse_state_pair(const std::string& reply, state_pair& out);

// "m": 6 refuses the move, any other number lets it go ahead; a reply without a leading
// decimal number in the signed 32-bit range is unreadable.
enum class move_answer { refuse, allow, unreadable };
move_answer parse_move_reply(const std::string& reply);

// Whether a path goes into a request as the one it is: the server splits the line at "|" and at
// its line end, a list of paths at ";", and drops white space at the line's ends, so a path that
// holds one of those, or ends with white space, would name another entry there. `joined`: the
// path goes into a list.
bool sendable_path(const std::string& path, bool joined);
bool sendable_paths(const std::vector<std::string>& paths);

// A reply or a path as a log line may hold it: its start only, control characters shown as "?".
std::string log_excerpt(const std::string& text);

// "{ a, b }" as the menu request's log line lists the paths.
std::string listed_paths(const std::vector<std::string>& paths);

}  // namespace shellext
