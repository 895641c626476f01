/*
 * Small helpers on byte strings: prefix and suffix tests with the edits built on them, replacing,
 * splitting, line reading, UTF-16 conversion and a repeating-key XOR. The edits change the
 * caller's string in place.
 */
#include "core/byte_strings.h"

#include <QString>

bool starts_with(const std::string& text, const std::string& prefix) {
    try {
        return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
    } catch (...) {
        return false;
    }
}

bool ends_with(const std::string& text, const std::string& suffix) {
    try {
        // The size test comes first because the subtraction below would wrap around for a suffix
        // longer than the text.
        return text.size() >= suffix.size() &&
               text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    } catch (...) {
        return false;
    }
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void ensure_suffix(std::string& text, const std::string& suffix) {
    if (!ends_with(text, suffix))
        text += suffix;
}

void erase_prefix(std::string& text, const std::string& prefix) {
    if (starts_with(text, prefix))
        text.erase(0, prefix.size());
}

void erase_suffix(std::string& text, const std::string& suffix) {
    if (ends_with(text, suffix))
        text.erase(text.size() - suffix.size());
}

void replace_first(std::string& text, const std::string& search, const std::string& replacement) {
    if (search.empty())
        return;
    const std::size_t at = text.find(search);
    if (at != std::string::npos)
        text.replace(at, search.size(), replacement);
}

void replace_all(std::string& text, const std::string& search, const std::string& replacement) {
    // An empty search matches at every position, so the loop below would never end.
    if (search.empty())
        return;
    std::size_t at = 0;
    while ((at = text.find(search, at)) != std::string::npos) {
        text.replace(at, search.size(), replacement);
        // Steps over the inserted text so it is not searched again: replacing "a" by "aa" turns
        // "aba" into "aabaa".
        at += replacement.size();
    }
}

// Appends to whatever pieces already holds. "a;;b;" split at ';' gives "a", "" and "b": an inner
// empty piece is kept, a trailing delimiter adds none.
void split(const std::string& text, char delimiter, std::vector<std::string>& pieces) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Leaves position just past the newline, ready for the next call. An empty result may be a blank
// line, so position reaching length is what marks the end.
std::string read_line(const void* bytes, std::size_t length, std::size_t& position) {
    const auto* data = static_cast<const char*>(bytes);
    std::string line;
    while (position < length) {
        const char c = data[position++];
        if (c == '\n')
            break;
        if (c != '\r')
            line += c;
    }
    return line;
}

std::u16string widen_latin1(std::string text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text)
        out += static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(c)));
    return out;
}

int utf16_length(const std::string& utf8) { return QString::fromStdString(utf8).size(); }

// Start and count are in UTF-16 units, not bytes: a character outside the basic plane takes two.
std::string utf8_mid(const std::string& utf8, int start, int count) {
    const QString text = QString::fromStdString(utf8);
    if (start >= text.size())
        return std::string();
    return text.mid(start, count).toStdString();
}

void xor_buffer(const void* input, int count, const void* key, int key_length, void* output) {
    if (count <= 0 || key_length < 1)
        return;
    const auto* in = static_cast<const unsigned char*>(input);
    const auto* k = static_cast<const unsigned char*>(key);
    auto* out = static_cast<unsigned char*>(output);
    // The key repeats: with a key of 3 bytes, input byte 4 meets key byte 1. A second pass with
    // the same key restores the input.
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(k[i % key_length] ^ in[i]);
}
