/*
 * Converts bytes, numbers, sizes and paths to text and back. Number output and parsing share two
 * helpers, classic_out() and parse_number(), which fix the stream to the classic locale, so the
 * system's settings cannot change a decimal point or group digits. The size and speed texts build
 * on double_to_string(), and the duration text on uint64_to_string(). Size and duration wording
 * comes from the translations catalogue, which must be loaded first or the bare keys appear; speed
 * units are fixed here. UTF-8 and UTF-16 conversion is left to plat, normalisation and
 * percent-encoding to Qt. Functions taking raw pointers trust the caller for the buffer's size.
 */
#include "core/text_utils.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

#include "core/constants.h"
#include "core/translations.h"
#include "platform/text_conversion.h"

namespace {

// The -1 also covers '=', which is how base64_decode() finds the end of the data.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A character that is no hex digit cannot be told from '0', so hex_to_bytes() has no way to report
// bad input: "g1" gives the byte 0x01.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// A new stream takes the global locale, which could write 1234 as "1,234"; the classic one keeps
// plain digits.
std::ostringstream classic_out() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    return out;
}

// Text after the number is ignored, so "12abc" gives 12. Empty text, text without a leading number
// and a value too large for T (4294967296 for 32 bits) all make the extraction fail and throw.
template <typename T>
T parse_number(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    T value{};
    if (!(in >> value))
        throw std::exception();
    return value;
}

std::string tr(const char* key) { return translations::instance()->tr(key); }

}  // namespace

// --- Text and bytes ---

std::string bytes_to_hex(const void* bytes, int length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    if (bytes == nullptr || length <= 0)
        return out;
    const auto* in = static_cast<const unsigned char*>(bytes);
    out.resize(static_cast<std::size_t>(length) * 2);
    for (int i = 0; i < length; ++i) {
        // High half first: the byte 0xAB becomes "ab".
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 0x0f];
    }
    return out;
}

void hex_to_bytes(const std::string& hex, void* out) {
    // "abc" is read as "0abc" and gives 0a bc. White space counts towards the length although it
    // is skipped later: "ab  cd" has six characters, so three bytes are written, ab cd 00, and the
    // output buffer needs room for all three.
    const std::string even = hex.size() % 2 ? "0" + hex : hex;
    std::istringstream in(even);  // skips white space between digits
    // Past the last digit (white space took its place) a digit reads as 0.
    auto next_digit = [&in]() {
        char c = '0';
        return in >> c ? hex_value(c) : 0;
    };
    auto* bytes = static_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < even.size() / 2; ++i) {
        // Two statements, because the operands of | have no fixed order of evaluation and the high
        // digit must be taken from the stream first.
        const int high = next_digit();
        const int low = next_digit();
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
}

std::string base64_encode(const void* bytes, int length) {
    std::string out;
    if (bytes == nullptr || length <= 0)
        return out;
    const auto* in = static_cast<const unsigned char*>(bytes);
    // Four characters for each group of three bytes, a started group included: 4 bytes need 8
    // characters.
    out.reserve((static_cast<std::size_t>(length) + 2) / 3 * 4);
    int i = 0;
    for (; i + 2 < length; i += 3) {
        // Three bytes are packed into 24 bits and cut into four 6-bit indices: "Man" is 0x4D616E,
        // which gives 19, 22, 5 and 46.
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        out += BASE64_ALPHABET[v >> 18 & 63];
        out += BASE64_ALPHABET[v >> 12 & 63];
        out += BASE64_ALPHABET[v >> 6 & 63];
        out += BASE64_ALPHABET[v & 63];
    }
    // One or two bytes are left, and the missing ones count as zero bits. The single byte 0x4D
    // gives indices 19 and 16, then "=="; 0x4D 0x61 gives 19, 22 and 4, then one '='.
    if (i < length) {
        const bool two = i + 1 < length;
        const unsigned v = unsigned(in[i]) << 16 | (two ? unsigned(in[i + 1]) << 8 : 0u);
        out += BASE64_ALPHABET[v >> 18 & 63];
        out += BASE64_ALPHABET[v >> 12 & 63];
        out += two ? BASE64_ALPHABET[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string& text) {
    std::string out;
    unsigned group = 0;
    int count = 0;
    for (char c : text) {
        const int v = base64_value(c);
        if (v < 0)
            break;  // '=' or any other character ends the data
        group = group << 6 | static_cast<unsigned>(v);
        if (++count == 4) {
            out += static_cast<char>(group >> 16 & 0xff);
            out += static_cast<char>(group >> 8 & 0xff);
            out += static_cast<char>(group & 0xff);
            group = 0;
            count = 0;
        }
    }
    // An unfinished group needs no padding to be decoded. Two characters hold 12 bits, of which
    // the top 8 are the byte: "TQ" is 19 and 16, together 0x4D0, and the shift by 4 leaves 0x4D.
    // Three hold 18 bits, so two bytes. A single left-over character has just 6 bits and is
    // dropped.
    if (count == 2) {
        out += static_cast<char>(group >> 4 & 0xff);
    } else if (count == 3) {
        out += static_cast<char>(group >> 10 & 0xff);
        out += static_cast<char>(group >> 2 & 0xff);
    }
    return out;
}

// '/', ':' and '&' are encoded too, so pass one component of a URL and not a whole one. A space
// becomes "%20", never "+".
std::string url_encode(const std::string& utf8) {
    const QByteArray encoded =
        QByteArray(utf8.data(), static_cast<int>(utf8.size())).toPercentEncoding();
    return std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

// Bytes of multi-byte UTF-8 characters lie outside 'A'-'Z', so they pass through intact whatever
// the locale.
std::string to_lower(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string bool_to_string(bool value) { return value ? "true" : "false"; }

// --- Numbers as text ---

std::string int_to_string(int value) {
    auto out = classic_out();
    out << value;
    return out.str();
}

std::string uint64_to_string(std::uint64_t value) {
    auto out = classic_out();
    out << value;
    return out.str();
}

std::string double_to_string(double value, int decimals) {
    auto out = classic_out();
    // Fixed notation keeps large values out of exponent form; a negative number of decimals counts
    // as 0.
    out << std::fixed << std::setprecision(std::max(decimals, 0)) << value;
    return out.str();
}

double string_to_double(const std::string& text) { return parse_number<double>(text); }
std::uint32_t string_to_uint(const std::string& text) { return parse_number<std::uint32_t>(text); }
std::uint64_t string_to_uint64(const std::string& text) {
    return parse_number<std::uint64_t>(text);
}

// --- Sizes, speeds and estimates ---

std::string size_to_text(std::uint64_t bytes) {
    // The unit is chosen from the exact byte count before rounding, so 1048575 bytes, one short of
    // a megabyte, reads as 1024 kilobytes. Kilobytes have no decimals (1536 bytes gives 2), larger
    // units have one.
    constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    const double n = static_cast<double>(bytes);
    if (bytes < kib)
        return double_to_string(n, 0) + " " + tr("TL_GUI_BYTES");
    if (bytes < mib)
        return double_to_string(n / kib, 0) + " " + tr("TL_GUI_KILOBYTES");
    if (bytes < gib)
        return double_to_string(n / mib, 1) + " " + tr("TL_GUI_MEGABYTES");
    return double_to_string(n / gib, 1) + " " + tr("TL_GUI_GIGABYTES");
}

std::string speed_to_text(double x) {
    constexpr double kib = 1024.0, mib = kib * 1024, gib = mib * 1024;
    if (x >= gib)
        return double_to_string(x / gib, 1) + " Go/sec";
    if (x >= mib)
        return double_to_string(x / mib, 1) + " Mo/sec";
    if (x >= kib)
        return double_to_string(x / kib, 0) + " Ko/s";
    return double_to_string(x, 0) + " o/sec";
}

std::string duration_to_text(double seconds) {
    if (!(seconds >= 60))  // also an unknown (NaN) estimate
        return tr("TL_GUI_ESTIMATE_SECS");
    if (seconds < 3600) {
        // Rounded down, as hours are below: 119 seconds is 1 minute and 7199 seconds is 1 hour.
        const auto minutes = static_cast<std::uint64_t>(std::floor(seconds / 60));
        return translations::instance()->tr("TL_GUI_ESTIMATE_MINS", uint64_to_string(minutes));
    }
    const double hours = std::floor(seconds / 3600);
    // Converting a double beyond the 64-bit range is undefined behaviour. The limit 1.8e19 lies
    // just under 2^64 (about 1.845e19), so huge and infinite estimates get the largest integer
    // instead.
    const std::uint64_t whole = hours >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                                                : static_cast<std::uint64_t>(hours);
    return translations::instance()->tr("TL_GUI_ESTIMATE_HOURS", uint64_to_string(whole));
}

// --- Encodings and paths ---

std::string utf16_to_utf8(const std::u16string& utf16) { return plat::utf16_to_utf8(utf16); }
std::u16string utf8_to_utf16(const std::string& utf8) { return plat::utf8_to_utf16(utf8); }
std::u16string utf8_to_wstring(std::string utf8) { return plat::utf8_to_utf16(utf8); }
std::string wstring_to_utf8(const std::u16string& utf16) { return plat::utf16_to_utf8(utf16); }
std::string wstring_to_utf8(const boost::filesystem::path& path) {
    // Paths hold UTF-8 bytes here; like the UTF-16 form, the text ends at a NUL.
    return std::string(path.string().c_str());
}
std::string utf8_to_oem(const std::string& utf8) { return plat::utf8_to_oem(utf8); }

// Makes two spellings of one name compare equal: "e" followed by U+0301 (65 CC 81) becomes the
// single character C3 A9.
std::string normalize_nfc(const std::string& utf8) {
    const QByteArray out = plat::utf8_to_qstring(utf8.data(), utf8.size())
                               .normalized(QString::NormalizationForm_C)
                               .toUtf8();
    return std::string(out.constData(), static_cast<std::size_t>(out.size()));
}

namespace genericfilesystem {

std::string generic_path(const boost::filesystem::path& path) {
    const std::string& text = path.string();
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Drops a "/" that follows one already kept: "//a//b/" becomes "/a/b/".
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    return out;
}

std::string native_path(const boost::filesystem::path& path) { return path.string(); }

}  // namespace genericfilesystem

// --- Big-endian integers ---

std::uint16_t read_u16_be(const void* bytes) {
    // Reading byte by byte needs no alignment and does not depend on the machine's byte order: 12
    // 34 gives 0x1234.
    const auto* b = static_cast<const unsigned char*>(bytes);
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

std::uint32_t read_u32_be(const void* bytes) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    // Widened before shifting, since a plain byte is promoted to a signed int and 0x80 or more
    // shifted by 24 would not fit in it.
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

void write_u16_be(std::uint16_t value, void* bytes) {
    auto* b = static_cast<unsigned char*>(bytes);
    b[0] = static_cast<unsigned char>(value >> 8);
    b[1] = static_cast<unsigned char>(value);
}

void write_u32_be(std::uint32_t value, void* bytes) {
    auto* b = static_cast<unsigned char*>(bytes);
    // The shifts run 24, 16, 8, 0, so the most significant byte comes first.
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

void write_u64_be(std::uint64_t value, void* bytes) {
    auto* b = static_cast<unsigned char*>(bytes);
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
}

// --- Buffers ---

void delete_buffer_list(buffer_list* list) {
    if (list == nullptr)
        return;
    // Takes ownership of the whole structure: pointers to the list, its elements or their blocks
    // are invalid afterwards. Null entries are allowed, and a block must go before the element
    // that holds its pointer.
    for (buffer_element* element : *list) {
        if (element)
            delete[] element->data;
        delete element;
    }
    delete list;
}
