#pragma once

// A text as an SQL string literal in the form of SQLite's %Q conversion: enclosed in single
// quotes, each single quote inside doubled. For statements that carry a variable number of
// values, where binding every one is impractical.

#include <string>

inline std::string sql_literal(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (char c : text) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}
