// The helpers' log: the line format, the banner of each process run, the reduction of a file
// grown too large, the system's text encoding and line ends, and lines of many threads at once.
#include "core/log.h"

#include "helper_log_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

namespace {

using helpers::LogEntry;
using helpers_test::helper_log;

const std::string line_end = helpers::log_line_end;

// The lines after the banner, without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
    // The banner's four lines come back too: an empty line, a rule, the title and a second rule.
    // The first logged text of a run is therefore at index 4.
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text after the last line end is left out, so a line counts only once its end has been
    // written. Two line ends in a row give an empty string.
    for (std::size_t end; (end = text.find(line_end, start)) != std::string::npos; start = end + line_end.size())
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The time takes 20 characters: two brackets, eight for the date, a space, eight for the hour and
// the space behind the bracket. A line no longer than that comes back whole instead of empty.
std::string text_after_time(const std::string& line) { return line.size() > 20 ? line.substr(20) : line; }

TEST(HelperLog, LevelsAndTextsAreWrittenAsGiven) {
    const struct {
        int level;
        std::string text;
        std::string written;  // empty: nothing written
    } cases[] = {
        {0, "debug", ""},
        {1, "Mutex ouvert", "[INFO ] Mutex ouvert"},
        {2, "attention", "[WARN ] attention"},
        {3, "erreur", "[ERROR] erreur"},
        {7, "niveau inconnu", "[?????] niveau inconnu"},
        {1, "<TIME> <LVL> <TXT> $1 $&", "[INFO ] <TIME> <LVL> <TXT> $1 $&"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        helper_log log;
        // This line makes sure there is a file to read even when the level under test writes
        // nothing. It also puts the tested line at index 5, after four banner lines and this one.
        LogEntry(1) << "first";
        LogEntry(c.level) << c.text;
        const std::vector<std::string> lines = lines_of(log.text());
        ASSERT_EQ(lines.size(), c.written.empty() ? 5u : 6u);
        if (!c.written.empty()) {
            EXPECT_EQ(text_after_time(lines[5]), c.written);
        }
    }
}

TEST(HelperLog, TheFirstLineCreatesTheFolderAndOpensWithTheBanner) {
    helper_log log;
    // The helper_log constructor only sets the path, so the folder has to come from the first line
    // logged.
    ASSERT_FALSE(std::filesystem::exists(log.path().parent_path()));
    LogEntry(helpers::level_info) << "Mutex ouvert";
    const std::vector<std::string> lines = lines_of(log.text());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(# \d\d/\d\d/\d\d \d\d:\d\d:\d\d - crashMonitor 2\.1\.11\.0 x64 #)")))
        << lines[2];
    // The title counts 2 for the opening mark and blank, 17 for date and hour, 3 for the dash and
    // its blanks, 25 for the program tag and 2 for the end: 49. The rules above and below must
    // have the same length.
    EXPECT_EQ(lines[2].size(), 49u);
    EXPECT_EQ(lines[1], std::string(49, '#'));
    EXPECT_EQ(lines[3], lines[1]);
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\] \[INFO \] Mutex ouvert)")))
        << lines[4];
#ifdef _WIN32
    // The file opens with an empty line, so CR LF puts the first line feed at index 1, where a
    // bare LF would put it at 0.
    EXPECT_EQ(log.text().find('\n'), 1u) << "every line end is CR LF";
#else
    EXPECT_EQ(log.text().find('\r'), std::string::npos) << "every line end is LF";
#endif
}

TEST(HelperLog, EachProcessRunAddsItsBanner) {
    helper_log log;
    LogEntry(1) << "run one";
    // Closing the stream stands for the end of a process: the next entry opens the same file again
    // and writes a new banner after the old lines.
    helpers::close_log_stream();
    LogEntry(1) << "run two";
    const std::vector<std::string> lines = lines_of(log.text());
    // Two runs of four banner lines and one text each.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(text_after_time(lines[4]), "[INFO ] run one");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], lines[1]);
    EXPECT_EQ(text_after_time(lines[9]), "[INFO ] run two");
}

#ifdef _WIN32
TEST(HelperLog, FrenchTextsAreWindows1252AndWideTextIsNarrowedToItsLowByte) {
    helper_log log;
    // The helpers' sources are compiled in Windows-1252; here the bytes are spelled out.
    LogEntry(1) << "M\xE9moire" << L" \u00E9t\u00E9 \u20AC";
    const std::vector<std::string> lines = lines_of(log.text());
    ASSERT_EQ(lines.size(), 5u);
    // U+00E9 fits in one byte and stays E9. U+20AC keeps only its low byte, AC, and not 80, the
    // euro sign of Windows-1252.
    EXPECT_EQ(text_after_time(lines[4]), "[INFO ] M\xE9moire \xE9t\xE9 \xAC");
}
#else
TEST(HelperLog, TextsAreUtf8LikeTheClientsLog) {
    helper_log log;
    LogEntry(1) << "M\xC3\xA9moire" << L" \u00E9t\u00E9 \u20AC \U0001F600" << std::wstring(1, wchar_t(0xD800));
    const std::vector<std::string> lines = lines_of(log.text());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(text_after_time(lines[4]),
              "[INFO ] M\xC3\xA9moire \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\xEF\xBF\xBD");
}
#endif

TEST(HelperLog, NumbersFollowTheStreamFormat) {
    helper_log log;
    LogEntry(1) << "id=" << 1234u << " code=0x" << std::hex << 0xC0000409u;
    // The hex manipulator holds for the rest of the entry, and the 0x comes from the text and not
    // from the stream. Using at() makes a missing line throw instead of reading past the end.
    EXPECT_EQ(text_after_time(lines_of(log.text()).at(4)), "[INFO ] id=1234 code=0xc0000409");
}

// A file of `size` bytes made of numbered lines of 100 bytes (line end included), the last one cut.
std::string numbered_lines(std::size_t size) {
    std::string text;
    for (int n = 0; text.size() < size; ++n) {
        std::string line = "line " + std::to_string(n);
        // The padding leaves room for the line end, so a line takes 100 bytes with LF and with CR
        // LF alike.
        line.resize(100 - line_end.size(), '.');
        text += line + line_end;
    }
    text.resize(size);
    return text;
}

TEST(HelperLog, AFileLargerThanTheLimitIsCutToItsLastCompleteLines) {
    // A file exactly at the limit is left alone and one byte more triggers the reduction. With a
    // reduced size of 0 the file is never cut, even at twice the limit.
    const struct {
        std::size_t size;
        std::uint64_t reduced_size;
        bool reduced;
    } cases[] = {
        {1000000, 500000, false},
        {1000001, 500000, true},
        {2000000, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        helper_log log("crashMonitor.log", 1000000, c.reduced_size);
        std::filesystem::create_directories(log.path().parent_path());
        const std::string before = numbered_lines(c.size);
        kestro_test::write_file(log.path().string(), before);
        LogEntry(1) << "after";
        const std::string after = log.text();
        if (!c.reduced) {
            // Without a reduction the old bytes must still open the file, with the new banner and
            // line behind them.
            EXPECT_EQ(after.substr(0, before.size()), before);
            EXPECT_EQ(after.find("=== reduction fichier ==="), std::string::npos);
            continue;
        }
        // The cut falls 500,000 bytes before the end; the line it falls in is dropped whole.
        const std::size_t cut = before.size() - 500000;
        // For 1,000,001 bytes the cut is at 500,001, inside the line that runs from 500,000 to
        // 500,099, so the first byte kept is 500,100.
        const std::size_t first_kept = before.find(line_end, cut) + line_end.size();
        std::string kept = before.substr(first_kept);
        kept += line_end;  // the last line had no line end
        ASSERT_EQ(after.substr(0, kept.size()), kept);
        const std::vector<std::string> tail = lines_of(after.substr(kept.size()));
        // The four banner lines, the reduction notice and the new text. The notice is compared
        // whole because it carries no time.
        ASSERT_EQ(tail.size(), 6u);
        EXPECT_EQ(tail[0], "");
        EXPECT_EQ(tail[4], "=== reduction fichier ===");
        EXPECT_EQ(text_after_time(tail[5]), "[INFO ] after");
        // No temporary file may stay beside the log once the reduction is done.
        EXPECT_FALSE(std::filesystem::exists(log.path().parent_path() / "crashMonitor.tmplog"));
    }
}

TEST(HelperLog, LinesOfManyThreadsNeverInterleave) {
    helper_log log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Each line is built from five insertions, so threads would mix their pieces if these
            // went to the file one by one.
            for (int i = 0; i < 200; ++i) LogEntry(1) << "thread " << t << " line " << i << " " << std::string(50, 'x');
        });
    // All threads must have ended before the file is read, or the line count below would depend on
    // timing.
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::string> lines = lines_of(log.text());
    ASSERT_EQ(lines.size(), 4u + 8 * 200);
    // The 17 characters in brackets are the date, a space and the hour. One digit is enough for
    // threads 0 to 7.
    const std::regex line(R"(\[.{17}\] \[INFO \] thread \d line \d+ x{50})");
    for (std::size_t i = 4; i < lines.size(); ++i) ASSERT_TRUE(std::regex_match(lines[i], line)) << lines[i];
}

TEST(HelperLog, ALineThatCannotBeWrittenIsLostAndTheNextOneTriesAgain) {
    helper_log log;
    // A file where the folder should be: the folder cannot be made.
    std::filesystem::create_directories(log.folder() / "Kestrova Derav");
    kestro_test::write_file((log.folder() / "Kestrova Derav/Logs").string(), "not a folder");
    LogEntry(1) << "lost";
    std::filesystem::remove(log.folder() / "Kestrova Derav/Logs");
    LogEntry(1) << "kept";
    const std::vector<std::string> lines = lines_of(log.text());
    // Four banner lines and one text: the failed first attempt must not use up the banner, which
    // comes with the first line that gets written.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(text_after_time(lines[4]), "[INFO ] kept");
}

}  // namespace
