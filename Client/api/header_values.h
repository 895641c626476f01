#pragma once

// Reading values out of the header lines of a reply (http_response::headers: one line per
// entry, without line ends).

#include <list>
#include <string>

// True when a header of that name is present (names compared without regard to letter case);
// `value`, when given, receives its value without the blanks after the colon. A line holding
// only the name is present with an empty value. The first line that qualifies decides.
bool get_header_value(const std::list<std::string>& headers, const std::string& name,
                      std::string* value);

// The name and value of a header line: the first run of name characters (letters, digits, "_",
// "-") followed, after any blanks, by a colon; the value is the rest of the line after the colon
// and its blanks. False when no run is so followed. Read by hand: the replies' lines are many and
// an expression engine cost more than all else of the check.
bool split_header_line(const std::string& line, std::string& name, std::string& value);

// The value of the Location header; empty when there is none.
std::string get_location(const std::list<std::string>& headers);

// The line as it may be logged: the value of a header that carries a secret (Authorization,
// Proxy-Authorization, Token, Cookie, Set-Cookie) is written "***".
std::string loggable_header_line(const std::string& line);
