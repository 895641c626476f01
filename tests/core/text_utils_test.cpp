/*
 * Pins down the exact results of the text helpers: hex, Base64 and URL coding, number parsing and
 * printing, sizes and durations, Unicode conversion, path forms, big-endian integers and version
 * numbers. Most cases sit in small tables of input and expected output, chosen at the points where
 * a unit, a rounding or a stop rule changes. Unit and duration texts depend on the language that
 * translations has loaded, which is shared by the whole process. Some tests therefore look the
 * words up, while one loads English and then French itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text_utils.h"
#include "core/translations.h"
#include "core/versionnumber.h"
#include "platform/system_info.h"

namespace {

// Builds the string from a range, so zero bytes stay part of it; a plain literal would end at the
// first one.
std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

std::string tr(const char* key) { return translations::instance()->tr(key); }
std::string tr(const char* key, const std::string& arg) {
    return translations::instance()->tr(key, arg);
}

TEST(TextUtils, BytesToHex) {
    const std::string in = bytes({0x00, 0xAB, 0x7F, 0xFF, 0x10});
    EXPECT_EQ(bytes_to_hex(in.data(), 2), "00ab");
    EXPECT_EQ(bytes_to_hex(in.data(), 5), "00ab7fff10");
    EXPECT_EQ(bytes_to_hex(in.data(), 0), "");
}

TEST(TextUtils, HexToBytes) {
    // With an odd number of digits the first one stands alone: "ABC" is 0A BC, not AB 0C. A
    // character that is no hex digit counts as 0, so "zz" gives 00 and "g1" gives 01.
    const struct { const char* hex; std::string expected; } cases[] = {
        {"ABC", bytes({0x0A, 0xBC})},
        {"00ab", bytes({0x00, 0xAB})},
        {"fF10", bytes({0xFF, 0x10})},
        {"zz", bytes({0x00})},
        {"g1", bytes({0x01})},
        {"7", bytes({0x07})},
        {"", ""},
    };
    for (const auto& c : cases) {
        // hex_to_bytes writes through a bare pointer, so the caller must supply one byte for every
        // two digits, rounded up. The 0x55 filling makes a byte that was never written differ from
        // the expected one.
        std::string out(c.expected.size(), '\x55');
        hex_to_bytes(c.hex, out.data());
        EXPECT_EQ(out, c.expected) << c.hex;
    }
}

TEST(TextUtils, HexRoundTripOfEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const std::string hex = bytes_to_hex(all.data(), 256);
    ASSERT_EQ(hex.size(), 512u);
    std::string back(256, '\0');
    hex_to_bytes(hex, back.data());
    EXPECT_EQ(back, all);
}

TEST(TextUtils, Base64Encode) {
    // The last two rows reach the two alphabet characters that are neither letters nor digits. FB
    // EF BE splits into four groups of 111110, which is 62 each time, hence "++++".
    const struct { std::string in; const char* out; } cases[] = {
        {"", ""},           {"A", "QQ=="},          {"AB", "QUI="},
        {"ABC", "QUJD"},    {"foobar", "Zm9vYmFy"}, {"fooba", "Zm9vYmE="},
        {bytes({0xFF, 0xFE}), "//4="},              {bytes({0xFB, 0xEF, 0xBE}), "++++"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64_encode(c.in.data(), static_cast<int>(c.in.size())), c.out) << c.out;
}

TEST(TextUtils, Base64DecodeStopsAtPaddingOrForeignCharacter) {
    // Padding is optional: "QUI" carries 18 bits, which make two whole bytes, and the 2 bits left
    // over are dropped. A lone "Q" has only 6 bits and gives nothing. A line break ends the input
    // like any other foreign character, so the second "QUJD" is not read.
    const struct { const char* in; std::string out; } cases[] = {
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUI", "AB"},
        {"QUJD", "ABC"},
        {"QUJD\nQUJD", "ABC"},
        {"QQ==QUJD", "A"},
        {"Zm9v*YmFy", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"Q", ""},
        {"", ""},
        {"//4=", bytes({0xFF, 0xFE})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64_decode(c.in), c.out) << c.in;
}

TEST(TextUtils, Base64RoundTripOfEveryLength) {
    std::string data;
    for (int i = 0; i < 300; ++i) {
        // 37 is odd, so i * 37 modulo 256 takes every byte value once in 256 steps. The lengths 1
        // to 300 cover all three padding cases.
        data += static_cast<char>(i * 37);
        EXPECT_EQ(base64_decode(base64_encode(data.data(), static_cast<int>(data.size()))), data);
    }
}

TEST(TextUtils, UrlEncodeKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(url_encode("azAZ09-._~"), "azAZ09-._~");
    // A space becomes %20 and not "+", and a literal "+" is escaped as %2B, so the two cannot be
    // confused.
    EXPECT_EQ(url_encode("a b&c=d/e?f#g%h+i"), "a%20b%26c%3Dd%2Fe%3Ff%23g%25h%2Bi");
    // Escaping works on bytes: the two UTF-8 bytes of é give two escapes.
    EXPECT_EQ(url_encode("\xC3\xA9\n"), "%C3%A9%0A");
    EXPECT_EQ(url_encode(""), "");
}

TEST(TextUtils, ToLowerChangesOnlyAsciiCapitals) {
    EXPECT_EQ(to_lower("AbC-XYZ_09"), "abc-xyz_09");
    EXPECT_EQ(to_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // ÉTÉ: only T changes
    EXPECT_EQ(bool_to_string(true), "true");
    EXPECT_EQ(bool_to_string(false), "false");
}

TEST(TextUtils, NumbersAsText) {
    EXPECT_EQ(int_to_string(0), "0");
    EXPECT_EQ(int_to_string(-42), "-42");
    EXPECT_EQ(int_to_string(1234567), "1234567");
    // The magnitude of the smallest int does not fit in an int, so printing it by negating first
    // would overflow.
    EXPECT_EQ(int_to_string(std::numeric_limits<int>::min()), "-2147483648");
    EXPECT_EQ(uint64_to_string(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");

    // Rounding may carry into the whole part: 1.96 with one decimal is "2.0". 1536.0 / 1024 is 1.5
    // and gives "2" without decimals, the same figure that the size test expects for 1536 bytes.
    const struct { double value; int decimals; const char* text; } doubles[] = {
        {3.14159, 2, "3.14"}, {2.0, 0, "2"},      {1.96, 1, "2.0"},
        {1234567.891, 2, "1234567.89"},           {-0.76, 1, "-0.8"},
        {0.0, 3, "0.000"},    {1536.0 / 1024, 0, "2"},
    };
    for (const auto& d : doubles)
        EXPECT_EQ(double_to_string(d.value, d.decimals), d.text) << d.value;
}

TEST(TextUtils, ParsersReadTheLongestPrefix) {
    EXPECT_DOUBLE_EQ(string_to_double("  3.5abc"), 3.5);
    EXPECT_DOUBLE_EQ(string_to_double("1e3"), 1000.0);
    EXPECT_DOUBLE_EQ(string_to_double("-2.25"), -2.25);
    EXPECT_EQ(string_to_uint("42x"), 42u);
    EXPECT_EQ(string_to_uint(" 4294967295"), 4294967295u);
    EXPECT_EQ(string_to_uint64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(string_to_uint64("7 8"), 7u);

    // None of these has a digit where the number should start. The parsers must throw instead of
    // returning 0, which a caller could not tell from a real zero.
    for (const char* bad : {"", "abc", "  ", ".", "x1"}) {
        EXPECT_THROW(string_to_double(bad), std::exception) << bad;
        EXPECT_THROW(string_to_uint(bad), std::exception) << bad;
        EXPECT_THROW(string_to_uint64(bad), std::exception) << bad;
    }
}

TEST(TextUtils, SizeText) {
    const std::string b = tr("TL_GUI_BYTES"), kb = tr("TL_GUI_KILOBYTES"),
                      mb = tr("TL_GUI_MEGABYTES"), gb = tr("TL_GUI_GIGABYTES");
    // The unit is chosen from the byte count before rounding. 1048575 is one byte short of the
    // next unit, so it stays in kilobytes, and 1023.999 rounds up to "1024". Bytes and kilobytes
    // are whole numbers, the larger units have one decimal.
    const struct { std::uint64_t n; std::string text; } cases[] = {
        {0, "0 " + b},
        {1023, "1023 " + b},
        {1024, "1 " + kb},
        {1536, "2 " + kb},
        {1048575, "1024 " + kb},
        {1048576, "1.0 " + mb},
        {1572864, "1.5 " + mb},
        {1073741823, "1024.0 " + mb},
        {1073741824, "1.0 " + gb},
        {5368709120ull, "5.0 " + gb},
    };
    for (const auto& c : cases)
        EXPECT_EQ(size_to_text(c.n), c.text) << c.n;
}

TEST(TextUtils, SpeedText) {
    const struct { double x; const char* text; } cases[] = {
        {0, "0 o/sec"},
        {1023, "1023 o/sec"},
        {1024, "1 Ko/s"},
        {1536, "2 Ko/s"},
        {1048575, "1024 Ko/s"},
        {1048576, "1.0 Mo/sec"},
        {2097152, "2.0 Mo/sec"},
        {1610612736, "1.5 Go/sec"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(speed_to_text(c.x), c.text) << c.x;
}

TEST(TextUtils, DurationText) {
    const std::string secs = tr("TL_GUI_ESTIMATE_SECS");
    // Minutes and hours are cut off, not rounded: 119.9 seconds is 1 minute and 7199 seconds is 1
    // hour. Infinity must give the largest 64-bit number; it has to be caught before any
    // conversion, since casting it to an integer is undefined.
    const struct { double s; std::string text; } cases[] = {
        {0, secs},
        {59.9, secs},
        {60, tr("TL_GUI_ESTIMATE_MINS", "1")},
        {119.9, tr("TL_GUI_ESTIMATE_MINS", "1")},
        {3599, tr("TL_GUI_ESTIMATE_MINS", "59")},
        {3600, tr("TL_GUI_ESTIMATE_HOURS", "1")},
        {7199, tr("TL_GUI_ESTIMATE_HOURS", "1")},
        {7200, tr("TL_GUI_ESTIMATE_HOURS", "2")},
        {std::numeric_limits<double>::infinity(),
         tr("TL_GUI_ESTIMATE_HOURS", "18446744073709551615")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(duration_to_text(c.s), c.text) << c.s;
}

TEST(TextUtils, UnitsAndEstimatesInFrenchAndEnglish) {
    // The locale name has to be set before load(), which picks the table by it.
    plat::set_system_locale_name("en_US");
    translations::instance()->load();
    EXPECT_EQ(size_to_text(1023), "1023 b");
    EXPECT_EQ(size_to_text(1536), "2 KB");
    EXPECT_EQ(size_to_text(1073741824), "1.0 GB");

    plat::set_system_locale_name("fr_FR");
    translations::instance()->load();
    // The override can go before the checks: the French texts stay loaded until the next load().
    plat::set_system_locale_name(QString());
    EXPECT_EQ(size_to_text(1023), "1023 o");
    EXPECT_EQ(size_to_text(1536), "2 Ko");
    EXPECT_EQ(size_to_text(1572864), "1.5 Mo");
    EXPECT_EQ(size_to_text(1073741824), "1.0 Go");
    EXPECT_EQ(duration_to_text(59.9), "moins d'une minute");
    EXPECT_EQ(duration_to_text(60), "environ 1 minute(s)");
    EXPECT_EQ(duration_to_text(7199), "environ 1 heure(s)");
}

TEST(TextUtils, UtfConversions) {
    const std::string text = "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";  // é € 𝄞
    const std::u16string wide = utf8_to_utf16(text);
    // The last character lies above U+FFFF and takes a surrogate pair. 1D11E - 10000 = D11E; its
    // upper ten bits are 34 and its lower ten 11E, which gives D834 and DD1E.
    EXPECT_EQ(wide, (std::u16string{0x00E9, 0x20AC, 0xD834, 0xDD1E}));
    EXPECT_EQ(utf16_to_utf8(wide), text);
    EXPECT_EQ(utf8_to_wstring(text), wide);
    EXPECT_EQ(wstring_to_utf8(wide), text);
    EXPECT_EQ(wstring_to_utf8(boost::filesystem::path("/tmp/" + text)), "/tmp/" + text);

    EXPECT_EQ(utf8_to_utf16(""), u"");
    EXPECT_EQ(utf16_to_utf8(u""), "");
    // Conversion ends at the first NUL even when the string's own length goes past it, here and in
    // the two lines below.
    EXPECT_EQ(utf8_to_utf16(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(utf16_to_utf8(std::u16string(u"ab\0cd", 5)), "ab");
    EXPECT_EQ(utf8_to_oem(std::string("x\xC3\xA9\0y", 5)), "x\xC3\xA9");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape. The invalid byte becomes one U+FFFD and the text after it is kept.
    EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), (std::u16string{u'a', 0xFFFD, u'b'}));
}

TEST(TextUtils, AnOpeningFeffIsPartOfTheName) {
    // A name that starts with U+FEFF (or U+FFFE) is another name than the one without it: no
    // conversion may drop it or take it for a byte-order mark.
    struct name_case {
        const char* utf8;
        std::u16string utf16;
    };
    const name_case names[] = {
        {"\xEF\xBB\xBF" "a.txt", {0xFEFF, u'a', u'.', u't', u'x', u't'}},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "b", {0xFEFF, 0xFEFF, u'b'}},
        {"\xEF\xBB\xBF", {0xFEFF}},
        {"\xEF\xBF\xBE" "c", {0xFFFE, u'c'}},
        {"d\xEF\xBB\xBF", {u'd', 0xFEFF}},
    };
    for (const name_case& n : names) {
        SCOPED_TRACE(n.utf8);
        EXPECT_EQ(utf8_to_utf16(n.utf8), n.utf16);
        EXPECT_EQ(utf16_to_utf8(n.utf16), n.utf8);
        EXPECT_EQ(utf8_to_wstring(n.utf8), n.utf16);
        EXPECT_EQ(wstring_to_utf8(n.utf16), n.utf8);
        EXPECT_EQ(normalize_nfc(n.utf8), n.utf8);
    }
    // A lone surrogate becomes U+FFFD, as invalid input does the other way.
    EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC00}), "\xEF\xBF\xBD");
}

TEST(TextUtils, NormalizeNfcComposes) {
    // An e followed by the combining acute U+0301 becomes the single character é, while the é that
    // is already composed stays as it is.
    EXPECT_EQ(normalize_nfc("e\xCC\x81t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(normalize_nfc("plain"), "plain");
    EXPECT_EQ(normalize_nfc(""), "");
}

TEST(TextUtils, PathForms) {
    // generic_path shortens runs of slashes to one but keeps a slash at the end. A backslash is an
    // ordinary character of a name here, so it is never turned into a separator.
    const struct { const char* in; const char* generic; } cases[] = {
        {"/home/u//docs///a.txt", "/home/u/docs/a.txt"},
        {"rel//dir/", "rel/dir/"},
        {"/a/b//", "/a/b/"},
        {"back\\slash\\name", "back\\slash\\name"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(genericfilesystem::generic_path(c.in), c.generic) << c.in;
        EXPECT_EQ(genericfilesystem::native_path(c.in), c.in) << c.in;
    }
}

TEST(TextUtils, BigEndianIntegers) {
    unsigned char buffer[8] = {};
    write_u16_be(0xABCD, buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), bytes({0xAB, 0xCD}));
    EXPECT_EQ(read_u16_be(buffer), 0xABCD);
    write_u32_be(0x01020304u, buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), bytes({1, 2, 3, 4}));
    EXPECT_EQ(read_u32_be(buffer), 0x01020304u);
    // The top bit is set, so a reader that widened the bytes as signed values would return another
    // number.
    write_u32_be(0xFFFFFFFEu, buffer);
    EXPECT_EQ(read_u32_be(buffer), 0xFFFFFFFEu);
    write_u64_be(0x0102030405060708ull, buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    // Reading at offset 4 gives the low half of the 64-bit value, as the high half is stored
    // first.
    EXPECT_EQ(read_u32_be(buffer + 4), 0x05060708u);
}

TEST(TextUtils, VersionNumbers) {
    EXPECT_EQ(versionnumber(6, 1, 1080).to_string(), "6.1.1080");
    EXPECT_EQ(versionnumber().to_string(), "0.0.0");
    EXPECT_EQ(versionnumber(4294967295u, 0, 7).to_string(), "4294967295.0.7");

    // Parts are compared as unsigned numbers from left to right. As text "1080" would sort before
    // "999". Subtracting instead would fail for 4294967295 against 1, because the difference read
    // as a signed int is -2.
    const struct { versionnumber a, b; int expected; } cases[] = {
        {{6, 1, 1080}, {6, 1, 999}, 1},
        {{6, 1, 999}, {6, 1, 1080}, -1},
        {{2, 1, 11}, {2, 1, 11}, 0},
        {{1, 2, 0}, {1, 1, 99}, 1},
        {{2, 0, 0}, {10, 0, 0}, -1},
        {{4294967295u, 0, 0}, {1, 0, 0}, 1},
        {{1, 4294967295u, 0}, {2, 0, 0}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a.compare(c.b), c.expected) << c.a.to_string() << " vs " << c.b.to_string();
}

}  // namespace
