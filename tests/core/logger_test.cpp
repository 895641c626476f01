/*
 * Checks the logger from the call to the finished line: the exact text, the threshold, the copies
 * posted for the GUI, the banner, and the order of lines from several threads. The logger and the
 * message dispatcher are process-wide, so the fixture destroys the one and drains the other around
 * each test. Lines are queued and written later by a background writer. A test that compares the
 * whole output therefore calls destroy_instance() first, which writes out whatever is still
 * queued.
 */
#include "support/files.h"
#include "core/logger.h"

#include "core/genericcontainer.h"
#include "core/message_keys.h"
#include "core/program_info.h"
#include "core/msgdispatch.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kestro_test::read_file;

// Has to be the format the logger itself uses, both in its lines and for GUI_MSG_DATE, because the
// tests compare the texts directly.
const char* const time_format = "%d/%m/%Y %H:%M:%S";

// The newline that ends the last line gives no extra empty entry, and an empty text gives an empty
// vector, so the size is the number of lines logged.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Fetches the group and drops the result, so that messages posted by one test are not counted in
// the next.
void drain_gui_msgs() { msgdispatch::instance()->fetch_group(GUI_MSGS); }

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new instance starts on the console at debug level, so no file or threshold set by an
        // earlier test carries over.
        logger::destroy_instance();
        drain_gui_msgs();
        dir_ = kestro_test::make_temp_dir("logger");
        log_path_ = dir_ + "/log.txt";
    }
    void TearDown() override
    {
        logger::destroy_instance();
        drain_gui_msgs();
    }

    // A logger writing into a fresh file of this test.
    logger* file_logger(const std::string& path)
    {
        logger* log = logger::instance();
        log->set_log_file(path);
        return log;
    }

    std::string dir_;
    std::string log_path_;
};

// One row serves two tests: it is logged through the writer, and also passed straight to
// format_line, and both must give the same text.
struct line_case {
    int level;
    guilogging::guilogging gui;
    const char* message;
    const char* expected_after_time;  // what follows "[" + time text
};

// The colon stands in the same column for every known level.
const line_case line_cases[] = {
    {0, guilogging::none, "[Mis] tout", "] [ALL]   : [Mis] tout"},
    {1, guilogging::none, "[Mis] détail", "] [DEBUG] : [Mis] détail"},
    {2, guilogging::none, "info", "] [INFO]  : info"},
    {3, guilogging::none, "attention", "] [WARN]  : attention"},
    {4, guilogging::none, "erreur", "] [ERROR] : erreur"},
    {5, guilogging::none, "fatal", "] [FATAL] : fatal"},
    {6, guilogging::none, "rien", "] [NONE]  : rien"},
    {7, guilogging::none, "hors table", "] [] : hors table"},
    {2, guilogging::state, "Synchronisation terminée", "] [INFO]  : [GUI] Synchronisation terminée"},
    {4, guilogging::error, "Erreur visible", "] [ERROR] : Erreur visible"},
    {1, guilogging::transfer, "fichier.txt", "] [DEBUG] : fichier.txt"},
    {3, guilogging::lock, "verrou", "] [WARN]  : verrou"},
    {2, guilogging::none, "", "] [INFO]  : "},
};

TEST_F(LoggerTest, EveryLevelGivesItsExactLine)
{
    // Retry when the clock crosses a second while logging, so the time is known exactly.
    for (int attempt = 0; attempt < 5; ++attempt) {
        logger::destroy_instance();
        // Each attempt has its own file, so the lines of an attempt given up cannot mix with those
        // of the next.
        const std::string path = dir_ + "/format" + std::to_string(attempt) + ".txt";
        logger* log = file_logger(path);
        // Needed for the rows at levels 0 and 1, which a higher threshold could drop.
        log->set_level(loglevel::all);

        const std::string before = format_current_time(time_format);
        for (const auto& c : line_cases)
            log->log(c.message, c.level, c.gui);
        const std::string after = format_current_time(time_format);
        logger::destroy_instance();
        // Equal texts before and after mean that every line between them carries that same second,
        // so the whole file can be compared exactly.
        if (before != after)
            continue;

        ASSERT_TRUE(std::regex_match(before, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)"))) << before;
        std::string expected;
        for (const auto& c : line_cases)
            expected += "[" + before + c.expected_after_time + "\n";
        EXPECT_EQ(read_file(path), expected);
        return;
    }
    FAIL() << "the clock never stayed within one second";
}

TEST_F(LoggerTest, FormatLineIsTheLoggedLine)
{
    for (const auto& c : line_cases)
        EXPECT_EQ(logger::format_line("01/02/2026 03:04:05", c.level, c.gui, c.message),
                  std::string("[01/02/2026 03:04:05") + c.expected_after_time);
    // The time text is copied as given, not parsed. A level below the table gets an empty name,
    // just as level 7 does above it.
    EXPECT_EQ(logger::format_line("t", -1, guilogging::none, "m"), "[t] [] : m");
}

struct forward_case {
    int level;
    guilogging::guilogging gui;
    bool written;  // with the threshold at WARN
};

TEST_F(LoggerTest, GuiKindsAreForwardedWhateverTheThreshold)
{
    // With the threshold at 3, three of the seven rows reach the file (levels 4, 3 and 5), while
    // the five rows with a kind other than none are posted.
    const forward_case cases[] = {
        {1, guilogging::state, false}, {0, guilogging::lock, false},   {2, guilogging::transfer, false},
        {4, guilogging::error, true},  {3, guilogging::state, true},   {5, guilogging::none, true},
        {1, guilogging::none, false},
    };
    logger* log = file_logger(log_path_);
    log->set_level(loglevel::warn);
    ASSERT_EQ(log->level(), 3);

    const std::string before = format_current_time(time_format);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        log->log("message " + std::to_string(i), cases[i].level, cases[i].gui);
    const std::string after = format_current_time(time_format);
    logger::destroy_instance();

    auto posted = msgdispatch::instance()->fetch_group(GUI_MSGS);
    const auto lines = split_lines(read_file(log_path_));
    // The file and the posted messages skip different rows, so each has its own cursor. "message
    // 3", for example, is lines[0] but posted[3].
    std::size_t next_posted = 0;
    std::size_t next_line = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string text = "message " + std::to_string(i);
        SCOPED_TRACE(text);
        if (cases[i].written) {
            ASSERT_LT(next_line, lines.size());
            const std::string& line = lines[next_line++];
            // Cuts off the time, leaving for instance " [WARN]  : [GUI] message 4", in which the
            // prefix and the ending are looked for.
            const std::string tail = line.substr(line.find("] [") + 1);
            EXPECT_EQ(tail.substr(tail.size() - text.size()), text);
            EXPECT_EQ(tail.find("[GUI] ") != std::string::npos, cases[i].gui == guilogging::state);
        }
        if (cases[i].gui != guilogging::none) {
            ASSERT_LT(next_posted, posted.size());
            const auto& bag = *posted[next_posted++];
            EXPECT_EQ(bag.get<std::string>(GUI_MSG_MESSAGE), text);  // never the "[GUI] " prefix
            EXPECT_EQ(bag.get<guilogging::guilogging>(GUI_MSG_TYPE), cases[i].gui);
            // The clock may pass into the next second during the loop, so either of the two times
            // is accepted.
            const auto date = bag.get<std::string>(GUI_MSG_DATE);
            EXPECT_TRUE(date == before || date == after) << date;
        }
    }
    // Both cursors at the end show that nothing beyond the expected rows was written or posted.
    EXPECT_EQ(next_line, lines.size());
    EXPECT_EQ(next_posted, posted.size());
}

TEST_F(LoggerTest, BannerIgnoresThresholdAndHasNoPrefix)
{
    logger* log = file_logger(log_path_);
    // Level none lies above fatal (6 against 5), so even the fatal line is dropped while the
    // banner still gets through.
    log->set_level(loglevel::none);
    log->write_banner("Kestrova Derav 3.2.1 (démarrage)");
    log->log("filtré", loglevel::fatal);
    logger::destroy_instance();

    const std::string hashes(100, '#');
    EXPECT_EQ(read_file(log_path_), "\n" + hashes + "\nKestrova Derav 3.2.1 (démarrage)\n" + hashes + "\n\n");
}

TEST_F(LoggerTest, ShorthandsLogAtDebugWithoutForwarding)
{
    logger* log = file_logger(log_path_);
    log_debug("[Mis] court");
    log_debug_string(std::string("[Mis] chaîne"));
    // The two earlier lines must stay in the file although the threshold rises before the final
    // flush, so the level counts at the moment of logging.
    log->set_level(loglevel::info);
    log_debug("caché");
    logger::destroy_instance();

    const auto lines = split_lines(read_file(log_path_));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] [DEBUG] : [Mis] court"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("] [DEBUG] : [Mis] chaîne"), std::string::npos) << lines[1];
    EXPECT_TRUE(msgdispatch::instance()->fetch_group(GUI_MSGS).empty());
}

TEST_F(LoggerTest, DestroyInstanceFlushesEverythingQueued)
{
    logger* log = file_logger(log_path_);
    // Enough lines that many are likely still queued when the instance is destroyed. Each must be
    // in the file, at its own index.
    constexpr int count = 5000;
    for (int i = 0; i < count; ++i)
        log->log("ligne " + std::to_string(i), loglevel::info);
    logger::destroy_instance();

    const auto lines = split_lines(read_file(log_path_));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_NE(lines[i].find("] [INFO]  : ligne " + std::to_string(i)), std::string::npos) << lines[i];
}

TEST_F(LoggerTest, FreshInstanceAfterDestroyLogsToConsoleAtDebug)
{
    logger* old = file_logger(log_path_);
    old->set_level(loglevel::error);
    logger::destroy_instance();

    // The capture has to span destroy_instance(), since the queued line may reach the console only
    // then.
    testing::internal::CaptureStdout();
    logger* fresh = logger::instance();
    EXPECT_EQ(fresh->level(), loglevel::debug);
    fresh->log("frais", loglevel::debug);
    logger::destroy_instance();
    const std::string console = testing::internal::GetCapturedStdout();

    const std::regex line(R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] \[DEBUG\] : frais\n)");
    EXPECT_TRUE(std::regex_match(console, line)) << console;
    // The old logger got no line, so an empty file shows that the new one did not take over its
    // path.
    EXPECT_EQ(read_file(log_path_), "");
}

TEST_F(LoggerTest, WriterThreadFlushesWithoutBeingStopped)
{
    logger* log = file_logger(log_path_);
    log->log("périodique", loglevel::warn);
    // Nothing else writes the file: only the writer's own period can end this wait.
    while (read_file(log_path_).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(read_file(log_path_).find("] [WARN]  : périodique\n"), std::string::npos);
}

TEST_F(LoggerTest, LinesFromManyThreadsArriveWholeAndInOrder)
{
    logger* log = file_logger(log_path_);
    constexpr int threads = 8;
    constexpr int per_thread = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([log, t] {
            for (int i = 0; i < per_thread; ++i)
                log->log("t" + std::to_string(t) + " n" + std::to_string(i), loglevel::info);
        });
    // The workers use the raw pointer, so they must end before the instance is destroyed.
    for (auto& w : workers)
        w.join();
    logger::destroy_instance();

    // A match over the whole line rules out lines mixed into each other. The thread number is a
    // single digit, so the pattern holds for at most ten threads.
    const std::regex shape(R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] \[INFO\]  : t(\d) n(\d+))");
    // Holds the number expected next from each thread. Threads may interleave freely, but each
    // one's own lines must count up from 0 without a gap, 16000 lines in all.
    std::vector<int> next(threads, 0);
    const auto lines = split_lines(read_file(log_path_));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[1]);
        ASSERT_EQ(std::stoi(m[2]), next[t]++) << line;
    }
}

}  // namespace
