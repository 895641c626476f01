/*
 * Reduces path texts to one spelling and compares them purely as text, without asking the file
 * system.
 */
#include "platform/path_keys.h"

namespace plat {

std::string folded_path(const std::string& p) {
    std::string out;
    out.reserve(p.size());
    for (char c : p) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

bool at_or_below(const std::string& x, const std::string& top) {
    if (x == top) return true;
    if (top == "/") return !x.empty() && x[0] == '/';
    // The "/" check keeps "/a/bc" from counting as below "/a/b".
    return x.size() > top.size() && x.compare(0, top.size(), top) == 0 && x[top.size()] == '/';
}

}  // namespace plat
