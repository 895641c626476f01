#pragma once

#include <ctime>
#include <string>

namespace helpers {

// The current local time, broken down.
std::tm local_now();

// Every `from` of `text` replaced by `to`; the replacement is never searched again.
template <class String>
String replace_all(String text, const String& from, const String& to) {
    for (auto at = text.find(from); at != String::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace helpers
