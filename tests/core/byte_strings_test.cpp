/*
 * Runs the byte-string helpers over small tables and short call sequences and compares the exact
 * results. The editing helpers change the string they are given, so a test either follows one
 * string through several calls or takes a new copy for each. read_line keeps no state of its own:
 * the caller hands the same position back in for the next line. The UTF-16 helpers count code
 * units, not bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/byte_strings.h"
#include "core/logger.h"
#include "core/translations.h"
#include "support/sandbox.h"

namespace {

// The real texts, so that log lines carry their arguments.
class ByteStringsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        translations::instance()->load();
        logger::destroy_instance();  // its language line goes to the console, not a capture
    }
    std::string dir = kestro_test::make_temp_dir("byte_strings");
};

TEST_F(ByteStringsTest, PrefixSuffixAndPart) {
    // An empty part matches at the start, at the end and inside, even in an empty text. A part
    // longer than the text never matches, and case counts: "x" is not found in "aXa". "cab" is
    // found from offset 2 of "abcabc".
    const struct { const char* text; const char* part; bool starts, ends, has; } cases[] = {
        {"abcdef", "abc", true, false, true}, {"abcdef", "def", false, true, true},
        {"abcdef", "", true, true, true},     {"abc", "abcd", false, false, false},
        {"", "", true, true, true},           {"aXa", "x", false, false, false},
        {"abcabc", "cab", false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(starts_with(c.text, c.part), c.starts) << c.text << "/" << c.part;
        EXPECT_EQ(ends_with(c.text, c.part), c.ends) << c.text << "/" << c.part;
        EXPECT_EQ(contains(c.text, c.part), c.has) << c.text << "/" << c.part;
    }
}

TEST_F(ByteStringsTest, EditingPrefixesAndSuffixes) {
    std::string path = "/a/b";
    ensure_suffix(path, "/");
    EXPECT_EQ(path, "/a/b/");
    // The second call must add nothing, since the suffix is already there. In the same way,
    // erasing an absent prefix or suffix leaves the string as it was.
    ensure_suffix(path, "/");
    EXPECT_EQ(path, "/a/b/");
    erase_suffix(path, "/");
    EXPECT_EQ(path, "/a/b");
    erase_suffix(path, "x");
    EXPECT_EQ(path, "/a/b");
    erase_prefix(path, "/a");
    EXPECT_EQ(path, "/b");
    erase_prefix(path, "/c");
    EXPECT_EQ(path, "/b");
}

TEST_F(ByteStringsTest, Replacing) {
    // Inserted text is not searched again: "aaa" with "a" replaced by "aa" ends at six letters
    // instead of growing without end. An empty search text changes nothing.
    const struct { const char* text; const char* search; const char* by; const char* first;
                   const char* all; } cases[] = {
        {"x %s %s", "%s", "y", "x y %s", "x y y"},
        {"aaa", "a", "aa", "aaaa", "aaaaaa"},
        {"abc", "", "z", "abc", "abc"},
        {"abc", "d", "z", "abc", "abc"},
        {"%s", "%s", "%s%s", "%s%s", "%s%s"},
        {"a.b.c", ".", "", "ab.c", "abc"},
    };
    for (const auto& c : cases) {
        std::string once = c.text, every = c.text;
        replace_first(once, c.search, c.by);
        replace_all(every, c.search, c.by);
        EXPECT_EQ(once, c.first) << c.text;
        EXPECT_EQ(every, c.all) << c.text;
    }
}

TEST_F(ByteStringsTest, Splitting) {
    using list = std::vector<std::string>;
    // Each separator closes a piece, and what follows the last one counts only if it is not empty.
    // So ";" gives one empty piece, "a;b;;" gives three pieces, and an empty text gives none.
    const struct { const char* text; list pieces; } cases[] = {
        {"a;;b;", {"a", "", "b"}}, {"", {}},       {";a", {"", "a"}},
        {"abc", {"abc"}},          {";", {""}},    {"a;b;;", {"a", "b", ""}},
    };
    for (const auto& c : cases) {
        list pieces;
        split(c.text, ';', pieces);
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
    // split appends to the list and keeps what it already holds.
    list kept{"old"};
    split("n1,n2", ',', kept);
    EXPECT_EQ(kept, (list{"old", "n1", "n2"}));
}

TEST_F(ByteStringsTest, ReadingLines) {
    const std::string data = "ab\r\ncd";
    std::size_t position = 0;
    EXPECT_EQ(read_line(data.data(), data.size(), position), "ab");
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(read_line(data.data(), data.size(), position), "cd");
    EXPECT_EQ(position, 6u);
    // At the end the result is empty and the position stays at 6. A blank line also reads as empty
    // but moves the position, so a caller must look at the position to tell them apart.
    EXPECT_EQ(read_line(data.data(), data.size(), position), "");
    EXPECT_EQ(position, 6u);

    const std::string blank = "\n\r\nx\ry\n";
    position = 0;
    EXPECT_EQ(read_line(blank.data(), blank.size(), position), "");
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(read_line(blank.data(), blank.size(), position), "");
    EXPECT_EQ(position, 3u);
    // A carriage return inside a line is dropped as well, so the four bytes from offset 3 give
    // "xy" and the position becomes 7.
    EXPECT_EQ(read_line(blank.data(), blank.size(), position), "xy");
    EXPECT_EQ(position, 7u);
}

TEST_F(ByteStringsTest, Utf16Helpers) {
    EXPECT_EQ(widen_latin1("Az"), u"Az");
    // Bytes from 0x80 up are widened with their sign: 0x80 becomes 0xFF80, not 0x0080.
    EXPECT_EQ(widen_latin1("\x80\xFF"), (std::u16string{0xFF80, 0xFFFF}));

    const std::string text = "a\xF0\x9D\x84\x9E\xC3\xA9";  // a 𝄞 é
    // The seven bytes make four units: one for "a", two for the clef, which needs a surrogate
    // pair, and one for "é". utf8_mid takes its start and length in these units, so the clef is
    // start 1, length 2. A length past the end is cut short, and a start at or past the end gives
    // an empty string.
    EXPECT_EQ(utf16_length(text), 4);
    EXPECT_EQ(utf16_length(""), 0);
    EXPECT_EQ(utf8_mid(text, 1, 2), "\xF0\x9D\x84\x9E");
    EXPECT_EQ(utf8_mid(text, 3, 10), "\xC3\xA9");
    EXPECT_EQ(utf8_mid(text, 0, 1), "a");
    EXPECT_EQ(utf8_mid(text, 4, 1), "");
    EXPECT_EQ(utf8_mid(text, 9, 1), "");
}

TEST_F(ByteStringsTest, XorBuffer) {
    const std::string input = "secret text";
    const std::string key = "k3y";
    std::string out(input.size(), '\0');
    // The caller provides the output buffer at full size, as only a pointer is passed. The 3-byte
    // key repeats, so byte 3 meets key byte 0 again, and a second pass with the same key restores
    // the input.
    xor_buffer(input.data(), static_cast<int>(input.size()), key.data(), 3, out.data());
    for (std::size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(out[i], static_cast<char>(input[i] ^ key[i % 3])) << i;
    std::string back(input.size(), '\0');
    xor_buffer(out.data(), static_cast<int>(out.size()), key.data(), 3, back.data());
    EXPECT_EQ(back, input);
}

}  // namespace
