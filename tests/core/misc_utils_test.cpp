/*
 * Checks the small helpers for digests, byte strings, random data, time, files and program
 * launching. File helpers work on real files in a temporary folder, and plat::file_faults makes a
 * chosen operation on a chosen path fail. Random helpers can be fed scripted 32-bit values, which
 * makes their arithmetic predictable, and launches go to a recording double instead of the system.
 * Faults, random source and launcher are global hooks, so the fixtures reset them after each test.
 * Where log output matters, the capture is created before the call and read after it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "core/logger.h"
#include "core/byte_strings.h"
#include "core/digests.h"
#include "core/file_contents.h"
#include "core/launching.h"
#include "core/program_info.h"
#include "core/random_data.h"
#include "core/translations.h"
#include "platform/file.h"
#include "platform/launcher.h"
#include "platform/random.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

namespace {

using kestro_test::read_file;
using kestro_test::write_file;

namespace fs = std::filesystem;

// MD5 of zero bytes, expected both for an empty buffer and for an empty file.
const std::string k_md5_empty = "d41d8cd98f00b204e9800998ecf8427e";

std::string pseudo_random_bytes(std::size_t size, unsigned seed) {
    // The standard fixes the output of mt19937, so a seed gives the same bytes on every platform
    // and a failure can be repeated.
    std::mt19937 engine(seed);
    std::string data(size, '\0');
    for (char& c : data)
        c = static_cast<char>(engine() & 0xFF);
    return data;
}

using LogCapture = kestro_test::log_capture;

class MiscUtilsTest : public ::testing::Test {
protected:
    // The real texts, so that log lines carry their arguments.
    static void SetUpTestSuite() {
        translations::instance()->load();
        logger::destroy_instance();  // its language line goes to the console, not a capture
    }
    // Runs even when an ASSERT ended the test early, so an injected fault or a half-used random
    // script cannot leak into the next test.
    void TearDown() override {
        plat::file_faults::clear();
        plat::set_random_source(nullptr);
    }
    std::string dir = kestro_test::make_temp_dir("misc");
};

// --- Digests ---

TEST_F(MiscUtilsTest, Md5OfBuffers) {
    EXPECT_EQ(md5_hex("", 0), k_md5_empty);
    EXPECT_EQ(md5_hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
    const std::string quick = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(md5_hex(quick.data(), quick.size()), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST_F(MiscUtilsTest, Md5OfFilesAroundTheChunkSize) {
    const std::string empty = dir + "/empty";
    write_file(empty, "");
    EXPECT_EQ(md5_of_file(empty), k_md5_empty);

    // The sizes sit one below, exactly at and one above 524288 bytes, then at three such chunks
    // plus 17 bytes (1572881). Hashing the same data in one call gives the reference, so a dropped
    // last piece or stale buffer bytes would change the result.
    for (std::size_t size : {std::size_t{1}, std::size_t{524287}, std::size_t{524288},
                             std::size_t{524289}, std::size_t{3 * 524288 + 17}}) {
        const std::string data = pseudo_random_bytes(size, static_cast<unsigned>(size));
        const std::string path = dir + "/f" + std::to_string(size);
        write_file(path, data);
        EXPECT_EQ(md5_of_file(path), md5_hex(data.data(), data.size())) << size;
    }
}

TEST_F(MiscUtilsTest, Md5OfMissingFileIsEmptyAndSilent) {
    // A file that does not exist is a normal answer, not an error: the result is empty and nothing
    // is logged, unlike the file below that exists but cannot be opened.
    LogCapture log;
    EXPECT_EQ(md5_of_file(dir + "/missing"), "");
    EXPECT_EQ(log.text(), "");
}

TEST_F(MiscUtilsTest, Md5OfUnopenableFileLogsAndIsEmpty) {
    const std::string path = dir + "/locked";
    write_file(path, "data");
    plat::file_faults::inject(path, plat::file_faults::operation::open,
                              plat::file_error::access_denied);
    LogCapture log;
    EXPECT_EQ(md5_of_file(path), "");
    const std::string text = log.text();
    // The message is spelled out instead of being built with tr, so this also checks that the real
    // texts are loaded and that the path is filled in.
    EXPECT_NE(text.find("[ERROR] : [Mis] fina=\"" + path +
                        "\" Impossible d'ouvrir le fichier pour calculer son hash md5"),
              std::string::npos)
        << text;
}

TEST_F(MiscUtilsTest, Md5ReadFailureLogsAndIsEmpty) {
    const std::string path = dir + "/bad";
    write_file(path, pseudo_random_bytes(2 * 524288, 7));
    // The file is 1048576 bytes long and the fault is set at 524288, so the first half can be
    // read. A digest of that half alone must not be returned.
    plat::file_faults::inject(path, plat::file_faults::operation::read,
                              plat::file_error::read_fault, 524288);
    LogCapture log;
    EXPECT_EQ(md5_of_file(path), "");
    // A folder exists but cannot be read as a file.
    EXPECT_EQ(md5_of_file(dir), "");
    const std::string text = log.text();
    for (const std::string& name : {path, dir}) {
        const std::string expected = translations::instance()->tr("TL2_READINGFORMD5_ERROR", name);
        EXPECT_NE(text.find("[ERROR] : " + expected + "\n"), std::string::npos) << text;
        // The path is searched for on its own as well, since expected would still match if the
        // translated text had dropped its argument.
        EXPECT_NE(text.find(name), std::string::npos) << text;
    }
}

// --- Byte-string helpers ---

TEST_F(MiscUtilsTest, PrefixSuffixAndPart) {
    // An empty part matches everywhere, even in an empty text; a part longer than the text never
    // does; case counts. "cab" is found in "abcabc" at index 2, across the two halves.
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

TEST_F(MiscUtilsTest, EditingPrefixesAndSuffixes) {
    std::string path = "/a/b";
    ensure_suffix(path, "/");
    EXPECT_EQ(path, "/a/b/");
    // Calling it again changes nothing: the suffix is added only when it is not there yet. The
    // erase helpers likewise leave the text alone when the part is absent.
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

TEST_F(MiscUtilsTest, Replacing) {
    // The replacement may contain the search text: "aaa" with "a" by "aa" gives six letters,
    // because the search goes on after the inserted text and not inside it. An empty search text
    // changes nothing.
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
        // Both helpers edit their argument in place, so each gets its own copy.
        std::string once = c.text, every = c.text;
        replace_first(once, c.search, c.by);
        replace_all(every, c.search, c.by);
        EXPECT_EQ(once, c.first) << c.text;
        EXPECT_EQ(every, c.all) << c.text;
    }
}

TEST_F(MiscUtilsTest, Splitting) {
    using list = std::vector<std::string>;
    // A separator closes a piece and does not open a new one. So ";" gives one empty piece,
    // "a;b;;" gives "a", "b" and one empty piece, and the empty text gives none.
    const struct { const char* text; list pieces; } cases[] = {
        {"a;;b;", {"a", "", "b"}}, {"", {}},       {";a", {"", "a"}},
        {"abc", {"abc"}},          {";", {""}},    {"a;b;;", {"a", "b", ""}},
    };
    for (const auto& c : cases) {
        list pieces;
        split(c.text, ';', pieces);
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
    // Pieces are appended, so a caller that reuses a list must clear it first.
    list kept{"old"};
    split("n1,n2", ',', kept);
    EXPECT_EQ(kept, (list{"old", "n1", "n2"}));
}

TEST_F(MiscUtilsTest, ReadingLines) {
    const std::string data = "ab\r\ncd";
    std::size_t position = 0;
    EXPECT_EQ(read_line(data.data(), data.size(), position), "ab");
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(read_line(data.data(), data.size(), position), "cd");
    EXPECT_EQ(position, 6u);
    // At the end of the data the result is empty and position stays at 6. A blank line also gives
    // an empty result but moves position, so a loop has to test position, not the text.
    EXPECT_EQ(read_line(data.data(), data.size(), position), "");
    EXPECT_EQ(position, 6u);

    // Every carriage return is dropped, even in the middle of a line: "x\ry" is read as "xy".
    // position still counts it, going 1, 3, 7 over these seven bytes.
    const std::string blank = "\n\r\nx\ry\n";
    position = 0;
    EXPECT_EQ(read_line(blank.data(), blank.size(), position), "");
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(read_line(blank.data(), blank.size(), position), "");
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(read_line(blank.data(), blank.size(), position), "xy");
    EXPECT_EQ(position, 7u);
}

TEST_F(MiscUtilsTest, Utf16Helpers) {
    EXPECT_EQ(widen_latin1("Az"), u"Az");
    // Bytes from 0x80 up are sign-extended, so 0x80 becomes 0xFF80 and not 0x0080.
    EXPECT_EQ(widen_latin1("\x80\xFF"), (std::u16string{0xFF80, 0xFFFF}));

    const std::string text = "a\xF0\x9D\x84\x9E\xC3\xA9";  // a 𝄞 é
    // Seven bytes of UTF-8 make four UTF-16 units: one for "a", two for the surrogate pair of the
    // clef, one for the accented letter.
    EXPECT_EQ(utf16_length(text), 4);
    EXPECT_EQ(utf16_length(""), 0);
    // Start and count are in UTF-16 units, although text and result are UTF-8. The clef takes
    // units 1 and 2, so the last letter starts at 3; a count past the end is cut short and a start
    // at or past 4 gives nothing.
    EXPECT_EQ(utf8_mid(text, 1, 2), "\xF0\x9D\x84\x9E");
    EXPECT_EQ(utf8_mid(text, 3, 10), "\xC3\xA9");
    EXPECT_EQ(utf8_mid(text, 0, 1), "a");
    EXPECT_EQ(utf8_mid(text, 4, 1), "");
    EXPECT_EQ(utf8_mid(text, 9, 1), "");
}

// --- Random data ---

const std::string k_builtin_alphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
    "!@#$%^&*()`~-_=+[{]{\\|;:'\",<.>/? ";

// Hands out scripted 32-bit values.
void script_random(std::vector<std::uint32_t> values) {
    // The queue is shared because the source is a copyable callable: copies must all consume the
    // same script, and it must outlive this function.
    auto queue = std::make_shared<std::deque<std::uint32_t>>(values.begin(), values.end());
    plat::set_random_source([queue]() {
        // An exhausted script throws, so code that draws more values than planned fails the test
        // instead of going on with made-up ones.
        if (queue->empty())
            throw std::runtime_error("random script exhausted");
        const std::uint32_t v = queue->front();
        queue->pop_front();
        return v;
    });
}

TEST_F(MiscUtilsTest, RandomStringLengthsAndCharacters) {
    // The bucket arithmetic in the scripted test below relies on exactly 95 letters.
    ASSERT_EQ(k_builtin_alphabet.size(), 95u);
    std::set<std::size_t> lengths;
    // With three equally likely lengths, 200 draws miss one of them with a chance of about 2 in
    // 10^35, so the test can demand all three.
    for (int i = 0; i < 200; ++i) {
        const std::string s = random_string(6, 8);
        ASSERT_GE(s.size(), 6u);
        ASSERT_LE(s.size(), 8u);
        lengths.insert(s.size());
        for (char c : s)
            ASSERT_NE(k_builtin_alphabet.find(c), std::string::npos) << c;
    }
    EXPECT_EQ(lengths, (std::set<std::size_t>{6, 7, 8}));

    EXPECT_EQ(random_string(32, 32).size(), 32u);
    const std::string ab = "ab";
    // The optional third argument replaces the built-in alphabet. Fifty draws from two letters
    // lack one of them with a chance of 1 in 2^49.
    const std::string only = random_string(50, 50, &ab);
    EXPECT_EQ(only.find_first_not_of("ab"), std::string::npos);
    EXPECT_NE(only.find('a'), std::string::npos);
    EXPECT_NE(only.find('b'), std::string::npos);
}

TEST_F(MiscUtilsTest, RandomStringRefusesBadBounds) {
    const std::string empty;
    EXPECT_EQ(random_string(0, 8), "");
    EXPECT_EQ(random_string(8, 6), "");
    EXPECT_EQ(random_string(5, 0), "");
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold. Such bounds are refused,
    // as are a zero minimum, a maximum below the minimum and an empty alphabet.
    EXPECT_EQ(random_string(1, 2147483648u), "");
    EXPECT_EQ(random_string(2147483648u, 2147483648u), "");
    EXPECT_EQ(random_string(3, 3, &empty), "");
}

TEST_F(MiscUtilsTest, RandomStringDrawsUniformIndexesWithoutBias) {
    // 95 letters: values are divided by the bucket (2^32 - 1) / 95 = 45210182.
    const std::uint32_t bucket = 45210182u;
    // Even k takes the lowest value of its bucket and odd k the highest, so both edges are
    // covered. For k = 1 the value is 2 * 45210182 - 1 = 90420363, which still divides to 1 and
    // gives "b".
    std::vector<std::uint32_t> values;
    for (std::uint32_t k = 0; k < 95; ++k)
        values.push_back(k * bucket + (k % 2 ? bucket - 1 : 0));
    script_random(values);
    // Equal bounds must not cost a draw for the length, as the script holds just 95 values, one
    // for each letter.
    EXPECT_EQ(random_string(95, 95), k_builtin_alphabet);

    // Values from 95 buckets up give 95, past the last letter: they are drawn again.
    script_random({95 * bucket, 0xFFFFFFFFu, 2 * bucket});
    // 95 * bucket is 4294967290, so it and 4294967295 both divide to 95 and are skipped. The third
    // value divides to 2, the index of "c".
    EXPECT_EQ(random_string(1, 1), "c");

    // Length: 6 + uniform(0..2), bucket (2^32 - 1) / 3 = 1431655765.
    script_random({2 * 1431655765u, 0, 0, 0, 0, 0, 0, 0, 0});
    // The first value divides to 2, so the length is 6 + 2 = 8; the eight zeros that follow supply
    // the letters.
    EXPECT_EQ(random_string(6, 8).size(), 8u);
}

TEST_F(MiscUtilsTest, RandomBytesTakeTheHighByte) {
    script_random({0xAB000000u, 0x12FFFFFFu, 0x00FFFFFFu});
    // One 32-bit value is used up per byte and only its top eight bits count: 0x12FFFFFF gives
    // 0x12, without rounding up.
    unsigned char out[3] = {};
    random_bytes(out, 3);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0x12);
    EXPECT_EQ(out[2], 0x00);

    plat::set_random_source(nullptr);
    // Back on the default source. Among 4096 random bytes nearly all 256 values should turn up, so
    // 200 leaves a wide margin, while a buffer that was not filled would hold only zeros.
    std::vector<unsigned char> many(4096, 0);
    random_bytes(many.data(), static_cast<unsigned>(many.size()));
    std::set<unsigned char> distinct(many.begin(), many.end());
    EXPECT_GT(distinct.size(), 200u);
}

TEST_F(MiscUtilsTest, RandomSample) {
    std::vector<unsigned> out;
    ASSERT_TRUE(random_sample(1, 5, 5, out));
    // Drawing five out of five must give each value once, but in random order, hence the sort.
    std::vector<unsigned> sorted = out;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<unsigned>{1, 2, 3, 4, 5}));

    std::vector<unsigned> untouched{42};
    // Asking for more values than the range holds, or for a reversed range, is refused and leaves
    // the caller's list as it was.
    EXPECT_FALSE(random_sample(1, 5, 6, untouched));
    EXPECT_FALSE(random_sample(5, 1, 1, untouched));
    EXPECT_EQ(untouched, (std::vector<unsigned>{42}));

    // A count of zero is a success that adds nothing. Results are appended, which is why 42 is
    // still in front after the next call.
    ASSERT_TRUE(random_sample(10, 20, 0, untouched));
    EXPECT_EQ(untouched.size(), 1u);
    ASSERT_TRUE(random_sample(7, 7, 1, untouched));
    EXPECT_EQ(untouched, (std::vector<unsigned>{42, 7}));

    // The whole 32-bit range costs memory only for the values drawn.
    std::vector<unsigned> wide;
    // This range has 2^32 values, a count that no longer fits in 32 bits: max - min + 1 would wrap
    // to 0.
    ASSERT_TRUE(random_sample(0, 4294967295u, 1000, wide));
    EXPECT_EQ(std::set<unsigned>(wide.begin(), wide.end()).size(), 1000u);
}

TEST_F(MiscUtilsTest, RandomSampleSwapsWithTheLastValue) {
    // n = 5, 4, 3: indexes 0 then 0 then 2. Range 1..5 as [1 2 3 4 5]:
    // pick 1 -> [5 2 3 4], pick 5 -> [4 2 3], pick 3.
    script_random({0, 0, 0xFFFFFFFEu});
    // For n = 3 the bucket is 1431655765 and 0xFFFFFFFE divides to 2, the last index. 0xFFFFFFFF
    // would divide to 3 and be drawn again.
    std::vector<unsigned> out;
    ASSERT_TRUE(random_sample(1, 5, 3, out));
    EXPECT_EQ(out, (std::vector<unsigned>{1, 5, 3}));
}

// --- Program, time, numbers ---

TEST_F(MiscUtilsTest, ProgramPaths) {
    const std::string dir_text = application_dir();
    EXPECT_EQ(dir_text, QCoreApplication::applicationDirPath().toStdString() + "/");
    const std::string exe = application_file_path();
    EXPECT_TRUE(fs::exists(exe));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(exe.rfind(dir_text, 0), 0u);
}

TEST_F(MiscUtilsTest, CurrentTimeText) {
    // The text carries whole seconds, so it can lie almost a second before the moment it was made;
    // the two-second margins absorb that.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    const std::string text = format_current_time("%d/%m/%Y %H:%M:%S");
    const QDateTime after = QDateTime::currentDateTime().addSecs(2);
    ASSERT_TRUE(std::regex_match(text, std::regex(R"(\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2})")))
        << text;
    const QDateTime read =
        QDateTime::fromString(QString::fromStdString(text), "dd/MM/yyyy HH:mm:ss");
    EXPECT_LE(before, read);
    EXPECT_GE(after, read);
    EXPECT_TRUE(std::regex_match(format_current_time("%d.%m.%Y %H.%M.%S"),
                                 std::regex(R"(\d{2}\.\d{2}\.\d{4} \d{2}\.\d{2}\.\d{2})")));
}

TEST_F(MiscUtilsTest, Percentage) {
    // The total comes first and the part second: 50 out of 200 is 25 percent.
    EXPECT_DOUBLE_EQ(percentage(200, 50), 25.0);
    EXPECT_DOUBLE_EQ(percentage(3, 3), 100.0);
    EXPECT_DOUBLE_EQ(percentage(8, 0), 0.0);
}

TEST_F(MiscUtilsTest, XorBuffer) {
    const std::string input = "secret text";
    const std::string key = "k3y";
    std::string out(input.size(), '\0');
    xor_buffer(input.data(), static_cast<int>(input.size()), key.data(), 3, out.data());
    // The three key bytes repeat over the eleven input bytes, so byte 3 meets "k" again and byte
    // 10 meets "3".
    for (std::size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(out[i], static_cast<char>(input[i] ^ key[i % 3])) << i;
    std::string back(input.size(), '\0');
    // Applying the same key twice cancels out, so one function both encodes and decodes.
    xor_buffer(out.data(), static_cast<int>(out.size()), key.data(), 3, back.data());
    EXPECT_EQ(back, input);
}

// --- Files ---

TEST_F(MiscUtilsTest, WholeFileWriteAndRead) {
    const std::string path = dir + "/round.bin";
    // The trailing zero bytes show that content is handled by length and not as a C string.
    const std::string data = pseudo_random_bytes(1500, 3) + std::string(3, '\0');
    EXPECT_TRUE(write_string_to_file(path, data));
    EXPECT_EQ(read_file_to_string(path), data);

    EXPECT_TRUE(write_string_to_file(path, "short"));  // replaces the longer content
    EXPECT_EQ(read_file(path), "short");

    const std::string empty = dir + "/empty.txt";
    EXPECT_TRUE(write_string_to_file(empty, ""));
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);
    // An empty file and a failed read both return an empty string; only the log tells them apart.
    EXPECT_EQ(read_file_to_string(empty), "");
}

TEST_F(MiscUtilsTest, WholeFileFailuresAreLogged) {
    const std::string missing = dir + "/missing.txt";
    const std::string folder_path = dir + "/no/such/folder/file.txt";
    const std::string short_path = dir + "/full.txt";
    const std::string bad_read = dir + "/bad_read.txt";
    const std::string bad_close = dir + "/bad_close.txt";
    write_file(bad_read, std::string(2000, 'r'));
    plat::file_faults::inject(bad_close, plat::file_faults::operation::close,
                              plat::file_error::disk_full);
    // The last argument lets four bytes through before the write fails; the final check of this
    // test finds just those in the file.
    plat::file_faults::inject(short_path, plat::file_faults::operation::write,
                              plat::file_error::disk_full, 4);
    plat::file_faults::inject(bad_read, plat::file_faults::operation::read,
                              plat::file_error::read_fault, 1024);

    LogCapture log;
    EXPECT_EQ(read_file_to_string(missing), "");
    // Missing parent folders are not created; the write simply fails.
    EXPECT_FALSE(write_string_to_file(folder_path, "x"));
    EXPECT_FALSE(write_string_to_file(short_path, "0123456789"));
    EXPECT_EQ(read_file_to_string(bad_read), "");
    // The write itself succeeds here. A refusal at close must still count as failure, since
    // buffered data may reach the disk only then.
    EXPECT_FALSE(write_string_to_file(bad_close, "written, then refused at close"));
    const std::string text = log.text();

    translations* t = translations::instance();
    // The open and read messages carry a tag that differs by direction: "Mis" when reading, "Misc"
    // when writing.
    for (const std::string& line : {t->tr("TL2_OPEN_FILE_ERROR", "Mis", missing),
                                    t->tr("TL2_OPEN_FILE_ERROR", "Misc", folder_path),
                                    t->tr("TL2_WRITING_FILE_ERROR", short_path),
                                    t->tr("TL2_WRITING_FILE_ERROR", bad_close),
                                    t->tr("TL2_READING_FILE_ERROR", "Mis", bad_read)})
        EXPECT_NE(text.find("[ERROR] : " + line), std::string::npos) << line << "\n" << text;
    // A failed write leaves its partial content behind, so a false result does not mean the file
    // is absent or unchanged.
    EXPECT_EQ(read_file(short_path), "0123");
}

TEST_F(MiscUtilsTest, ResourceFiles) {
    const std::string path = dir + "/plain.json";
    write_file(path, "{\"k\":\"v\"}");
    EXPECT_EQ(read_resource_file(path), "{\"k\":\"v\"}");
    // Paths starting with ":/" name Qt resources compiled into the program; the same function also
    // reads ordinary files. Either kind gives an empty string when it is missing.
    EXPECT_EQ(read_resource_file(":/no/such/resource"), "");
    EXPECT_EQ(read_resource_file(dir + "/missing"), "");
}

// --- Launching, through the launcher double ---

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override { plat::set_launcher(&double_); }
    // The launcher hook points into this fixture, so it must be reset before the fixture is
    // destroyed.
    void TearDown() override { plat::set_launcher(nullptr); }
    plat::recording_launcher double_;
};

using kind = plat::recording_launcher::kind;

TEST_F(LaunchTest, ShellExecuteVerbsAndWaiting) {
    // Each scripted pair is a launch result and an exit code, used in order by the three calls
    // below. The 3 is never seen, because the first call neither waits nor asks for a code.
    double_.script({true, 3});
    double_.script({true, 9});
    double_.script({false, 0});

    EXPECT_TRUE(shell_execute("/opt/k/reboot.sh", "", false, nullptr, false));
    int code = -5;
    EXPECT_TRUE(shell_execute("/opt/k/helper", "check_install", false, &code, false));
    EXPECT_EQ(code, 9);  // an exit-code place means waiting
    // -5 is a marker: a launch that fails must leave the caller's variable untouched, even though
    // waiting was asked for.
    code = -5;
    EXPECT_FALSE(shell_execute("/opt/k/installer", "install \"/a b\"", true, &code, true));
    EXPECT_EQ(code, -5);

    const auto launches = double_.launches();
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_EQ(launches[0].verb, "open");
    EXPECT_EQ(launches[0].target, "/opt/k/reboot.sh");
    EXPECT_FALSE(launches[0].waited);
    EXPECT_EQ(launches[1].parameters, "check_install");
    EXPECT_TRUE(launches[1].waited);
    // The third argument selects the verb: true gives "runas", false gives "open".
    EXPECT_EQ(launches[2].verb, "runas");
    EXPECT_EQ(launches[2].parameters, "install \"/a b\"");
    EXPECT_TRUE(launches[2].waited);
}

TEST_F(LaunchTest, DocumentsAndFileManager) {
    open_local_file("/home/u/rapport.txt");
    // The blank in the path must arrive as it is, without quotes or escapes added.
    show_in_explorer("/home/u/Sync/a b.txt");
    const auto launches = double_.launches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].what, kind::open_document);
    EXPECT_EQ(launches[0].target, "/home/u/rapport.txt");
    EXPECT_EQ(launches[1].what, kind::show_in_file_manager);
    EXPECT_EQ(launches[1].target, "/home/u/Sync/a b.txt");
}

TEST_F(LaunchTest, MailLinkForEveryCombination) {
    // Empty fields are left out entirely. The first field present follows "?" and the next one
    // "&", so a body without a subject still starts with "?".
    const struct { const char* address; const char* subject; const char* body; const char* link; }
    cases[] = {
        {"", "", "", "mailto:"},
        {"a@b.c", "", "", "mailto:a@b.c"},
        {"", "Hi", "", "mailto:?subject=Hi"},
        {"", "", "Text", "mailto:?body=Text"},
        {"a@b.c", "Hi", "", "mailto:a@b.c?subject=Hi"},
        {"a@b.c", "", "Text", "mailto:a@b.c?body=Text"},
        {"", "Hi", "Text", "mailto:?subject=Hi&body=Text"},
        {"a@b.c", "Hi", "Text", "mailto:a@b.c?subject=Hi&body=Text"},
    };
    for (const auto& c : cases) {
        // Clears the launches of the previous case, so that each one can expect exactly one.
        double_.reset();
        open_mail_client(c.address, c.subject, c.body);
        const auto launches = double_.launches();
        ASSERT_EQ(launches.size(), 1u) << c.link;
        EXPECT_EQ(launches[0].what, kind::open_url);
        EXPECT_EQ(launches[0].target, c.link);
    }
}

TEST_F(LaunchTest, MailLinkEncodesOutsideText) {
    // Outside text must not be able to add mail fields: "&" and "=" in the address become %26 and
    // %3D, so "cc" stays part of the address. "@" is kept in the address but encoded in the body,
    // a blank becomes %20, and accented letters are encoded byte by byte from UTF-8.
    open_mail_client("x@y.z&cc=evil@e.f", "[share] a&b #1?",
                     "Line 1\nSee https://h/p?a=1&bcc=evil@e.f 100% \xC3\xA9t\xC3\xA9");
    const auto launches = double_.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].target,
              "mailto:x@y.z%26cc%3Devil@e.f"
              "?subject=%5Bshare%5D%20a%26b%20%231%3F"
              "&body=Line%201%0ASee%20https%3A%2F%2Fh%2Fp%3Fa%3D1%26bcc%3Devil%40e.f%20100%25%20"
              "%C3%A9t%C3%A9");
}

TEST_F(LaunchTest, MailFallsBackToTheShell) {
    // The double now reports that the desktop could not open the link, which must lead to a second
    // attempt through the shell with the same link. The recorded order shows that the desktop is
    // tried first.
    double_.set_desktop_result(false);
    open_mail_client("", "S", "B");
    const auto launches = double_.launches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].what, kind::open_url);
    EXPECT_EQ(launches[1].what, kind::shell_open_url);
    EXPECT_EQ(launches[1].target, "mailto:?subject=S&body=B");
}

}  // namespace
