/*
 * Tests the log writer directly, without the logger on top: its console, file and off modes, its
 * thread, and the rotation of a log that has grown too large. Lines go from push() into a queue,
 * and a flush takes them out and writes them where the mode says. Most tests call flush()
 * themselves, so each step happens at a known point, while a few start the thread to check its
 * timing and its stop. Rotation is tested with sparse files in a temporary directory, and failures
 * are brought about by directories in the way or by faults injected into the platform layer.
 */
#include "support/files.h"
#include "core/asynclogwriter.h"

#include "platform/file.h"
#include "platform/fs_ops.h"
#include "support/sandbox.h"
#include "support/thread_wakeups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

using kestro_test::read_file;
using kestro_test::write_file;

// Equals 50 * 1024 * 1024 and must agree with the writer's own limit, because the size tests work
// to the exact byte around it.
constexpr std::uintmax_t limit = 52428800;

// Reads just the first n bytes, so a padded log of 50 MiB is not loaded whole. A shorter file
// gives a shorter string, cut to the count really read.
std::string read_head(const fs::path& path, std::size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(n, '\0');
    in.read(head.data(), static_cast<std::streamsize>(n));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// Counts back from the end of the file, which must hold at least n bytes for the seek to succeed.
std::string read_tail(const fs::path& path, std::size_t n)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(-static_cast<std::streamoff>(n), std::ios::end);
    std::string tail(n, '\0');
    in.read(tail.data(), static_cast<std::streamsize>(n));
    return tail;
}

// A file that starts with content and is padded (sparse) to size bytes.
void write_big_file(const fs::path& path, const std::string& content, std::uintmax_t size)
{
    // The content has to go in first: the resize then adds zero bytes after it. A size smaller
    // than the content would cut it off instead.
    write_file(path, content);
    fs::resize_file(path, size);
}

// A name the rotation cannot delete or rename onto, even for root.
void occupy_with_directory(const fs::path& path)
{
    fs::create_directories(path);
    // An empty directory could still be removed by a plain delete. The file inside prevents that
    // and lets a test check that the directory was left as it was.
    write_file(path / "keep", "keep");
}

// The console when no step of a rotation could be done.
const char* const every_rotation_step_failed =
    "ERROR could not delete 'log_archive_4.txt'\n"
    "ERROR could not rename 'log_archive_3.txt' to 'log_archive_4.txt'\n"
    "ERROR could not rename 'log_archive_2.txt' to 'log_archive_3.txt'\n"
    "ERROR could not rename 'log_archive_1.txt' to 'log_archive_2.txt'\n"
    "ERROR could not rename 'log.txt' to 'log_archive_1.txt'\n";

// Flushes the writer and returns what it printed on the console.
std::string flush_capturing_console(asynclogwriter& writer)
{
    // The capture starts before the flush because that is when lines and rotation errors are
    // printed. Callers leave the writer's thread unstarted, so all output comes from this one
    // flush.
    testing::internal::CaptureStdout();
    writer.flush();
    return testing::internal::GetCapturedStdout();
}

// Gives each test a new directory. archive() builds the names by itself instead of asking the
// writer, so the rotation tests also pin down where the archives lie and what they are called.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = kestro_test::make_temp_dir("writer");
        log_ = dir_ / "log.txt";
    }
    fs::path archive(int n) const { return dir_ / ("log_archive_" + std::to_string(n) + ".txt"); }

    fs::path dir_;
    fs::path log_;
};

TEST_F(WriterTest, ArchiveNames)
{
    // The name comes without a directory, in the same short form that the error messages show.
    EXPECT_EQ(asynclogwriter::archive_name(1), "log_archive_1.txt");
    EXPECT_EQ(asynclogwriter::archive_name(4), "log_archive_4.txt");
}

TEST_F(WriterTest, StartsInConsoleModeAndWritesLinesThere)
{
    asynclogwriter writer;
    EXPECT_EQ(writer.mode(), asynclogwriter::mode_console);
    writer.push("première");
    // An empty line is still a line: it is queued and printed as a lone newline.
    writer.push("");
    writer.push("dernière");
    EXPECT_EQ(flush_capturing_console(writer), "première\n\ndernière\n");
    EXPECT_EQ(flush_capturing_console(writer), "");  // the queue was taken out
}

TEST_F(WriterTest, FileModeAppendsAfterExistingContent)
{
    write_file(log_, "ancien\n");
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    EXPECT_EQ(writer.mode(), asynclogwriter::mode_file);
    EXPECT_EQ(writer.path(), log_.string());
    writer.push("un");
    writer.push("deux");
    // In file mode nothing is echoed to the console. The writer adds the newline after each line
    // itself.
    EXPECT_EQ(flush_capturing_console(writer), "");
    EXPECT_EQ(read_file(log_), "ancien\nun\ndeux\n");
}

TEST_F(WriterTest, ALogDeletedOrMovedAwayIsStartedAgainAtItsPath)
{
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.push("un");
    writer.flush();
    // An open handle can outlive its name, so a writer that kept using the old handle would send
    // "deux" to a file nobody can find. The line in the new file shows that the path is looked at
    // again.
    fs::remove(log_);
    writer.push("deux");
    writer.flush();
    EXPECT_EQ(read_file(log_), "deux\n");

    const fs::path moved = dir_ / "moved.txt";
    fs::rename(log_, moved);
    writer.push("trois");
    writer.flush();
    EXPECT_EQ(read_file(log_), "trois\n");
    // "trois" must not follow the renamed file: the moved one keeps what it had, and a new one is
    // begun at the old path.
    EXPECT_EQ(read_file(moved), "deux\n");
    EXPECT_EQ(writer.path(), log_.string());
}

TEST_F(WriterTest, OpenFileCreatesAMissingFile)
{
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.push("nouveau");
    writer.flush();
    EXPECT_EQ(read_file(log_), "nouveau\n");
}

TEST_F(WriterTest, FailedOpenWithoutFileKeepsTheConsole)
{
    asynclogwriter writer;
    // A missing file is created, a missing directory is not. With no file open before, the failure
    // changes neither the mode nor the path.
    EXPECT_FALSE(writer.open_file((dir_ / "absent" / "log.txt").string()));
    EXPECT_EQ(writer.mode(), asynclogwriter::mode_console);
    EXPECT_EQ(writer.path(), "");
    writer.push("toujours là");
    EXPECT_EQ(flush_capturing_console(writer), "toujours là\n");
}

TEST_F(WriterTest, FailedOpenWithAFileOpenDropsLinesUntilTheNextOpen)
{
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.push("avant");
    writer.flush();

    // Unlike a failed first open, this one gives up the file already open and turns the writer off
    // instead of going back to the console.
    EXPECT_FALSE(writer.open_file(dir_.string()));  // a directory cannot be opened for writing
    EXPECT_EQ(writer.mode(), asynclogwriter::mode_off);
    EXPECT_EQ(writer.path(), "");
    writer.push("perdue");
    EXPECT_EQ(flush_capturing_console(writer), "");

    const fs::path second = dir_ / "second.txt";
    // "perdue" was dropped by the flush in off mode, not kept back, so the second file begins with
    // "après".
    ASSERT_TRUE(writer.open_file(second.string()));
    writer.push("après");
    writer.flush();
    EXPECT_EQ(read_file(log_), "avant\n");
    EXPECT_EQ(read_file(second), "après\n");
}

TEST_F(WriterTest, UseConsoleClosesTheFile)
{
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.use_console();
    EXPECT_EQ(writer.mode(), asynclogwriter::mode_console);
    EXPECT_EQ(writer.path(), "");
    writer.push("console");
    EXPECT_EQ(flush_capturing_console(writer), "console\n");
    // The file stays on disk, empty, as opening it had created it before any line was pushed.
    EXPECT_EQ(read_file(log_), "");
}

TEST_F(WriterTest, StopFlushesClosesAndTurnsOff)
{
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.start();
    writer.push("en attente");
    // The last flush must come before the file is closed and the mode turns off. In the other
    // order the waiting line would be lost.
    writer.stop();
    EXPECT_EQ(read_file(log_), "en attente\n");
    EXPECT_EQ(writer.mode(), asynclogwriter::mode_off);
    EXPECT_EQ(writer.path(), "");
    writer.push("après l'arrêt");
    writer.flush();
    EXPECT_EQ(read_file(log_), "en attente\n");
}

TEST_F(WriterTest, StopWhileTheThreadFlushesStillWritesEveryLine)
{
    // The thread's first flush runs while the lines arrive and stop() is asked.
    for (int round = 0; round < 200; ++round) {
        const fs::path path = dir_ / ("round" + std::to_string(round) + ".txt");
        asynclogwriter writer;
        ASSERT_TRUE(writer.open_file(path.string()));
        writer.start();
        writer.push("a");
        // Lands the second line at varied points of the thread's first flush.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 50 * 4);
        // The wait goes from 0 to 196 microseconds, for example 57 % 50 * 4 = 28 in round 57, and
        // each length comes up four times. It spins because a sleep could overshoot such short
        // times.
        while (std::chrono::steady_clock::now() < until) {
        }
        writer.push("b");
        writer.stop();
        // The order matters as much as the presence: a line taken by stop() must not overtake one
        // the thread is still writing.
        ASSERT_EQ(read_file(path), "a\nb\n") << "round " << round;
    }
}

TEST_F(WriterTest, ThreadWritesWithoutBeingAsked)
{
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    // open_file() alone starts no thread; without this call the wait below would have nothing to
    // end it.
    writer.start();
    writer.push("ligne");
    // Nothing else writes the file: only the thread's own period can end this wait.
    while (read_file(log_).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(read_file(log_), "ligne\n");
    writer.stop();
}

TEST_F(WriterTest, AnIdleThreadSleepsUntilALineComesThenWritesItWithinAPeriod)
{
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.start();
    writer.push("avant");
    while (read_file(log_).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A thread that polled each period would be switched in about eight times here.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Counted only after the pause, so that the switches spent on writing "avant" stay out. The
    // difference may be 1 at most, which leaves room for one stray wake-up.
    const long before = kestro_test::other_threads_switches();
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    // Where the runtime has threads that wake by themselves the count says nothing about the
    // writer, so it is skipped, but the timing check below still runs.
    if (!kestro_test::runtime_thread_wakes) {
        EXPECT_LE(kestro_test::other_threads_switches() - before, 1);
    }

    const auto pushed = std::chrono::steady_clock::now();
    writer.push("apres");
    // Compares the whole text, so a partly written line does not end the wait. The ten seconds
    // only keep the loop from running on; the real bound is the two-second check after it.
    while (read_file(log_) != "avant\napres\n" && std::chrono::steady_clock::now() - pushed < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(read_file(log_), "avant\napres\n");
    EXPECT_LT(std::chrono::steady_clock::now() - pushed, std::chrono::seconds(2));
    writer.stop();
}

struct size_case {
    std::uintmax_t size_before;  // the line "x" adds two bytes
    bool rotated;
};

// GoogleTest finds this function through the namespace of size_case, so it has to stay beside the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const size_case& c, std::ostream* os)
{
    *os << c.size_before << (c.rotated ? " rotated" : " kept");
}

class RotationSizeTest : public WriterTest, public ::testing::WithParamInterface<size_case> {};

TEST_P(RotationSizeTest, RotatesOnlyAboveTheLimit)
{
    const auto c = GetParam();
    write_big_file(log_, "début\n", c.size_before);
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    // Matters most for the case that starts at limit + 100: even a file already too large is left
    // alone until a line is written.
    writer.flush();  // no lines, no rotation check
    ASSERT_EQ(fs::file_size(log_), c.size_before);

    writer.push("x");
    EXPECT_EQ(flush_capturing_console(writer), "");
    const std::uintmax_t size_after = c.size_before + 2;
    // The size is checked after the write, so the line that crosses the limit goes into the
    // archive and the new log starts empty.
    if (c.rotated) {
        ASSERT_TRUE(fs::exists(archive(1)));
        EXPECT_EQ(fs::file_size(archive(1)), size_after);
        EXPECT_EQ(read_head(archive(1), 7), "début\n");
        EXPECT_EQ(read_tail(archive(1), 2), "x\n");
        EXPECT_EQ(fs::file_size(log_), 0u);
        writer.push("suite");
        writer.flush();
        EXPECT_EQ(read_file(log_), "suite\n");
    } else {
        EXPECT_FALSE(fs::exists(archive(1)));
        EXPECT_EQ(fs::file_size(log_), size_after);
    }
    EXPECT_EQ(writer.mode(), asynclogwriter::mode_file);
}

// A file of exactly the limit is kept and one byte more rotates it. The third case is over the
// limit even before its line.
INSTANTIATE_TEST_SUITE_P(Sizes, RotationSizeTest,
                         ::testing::Values(size_case{limit - 2, false},       // ends at exactly 52,428,800
                                           size_case{limit - 1, true},        // ends at 52,428,801
                                           size_case{limit + 100, true}));

TEST_F(WriterTest, ExactLimitRotatesAtTheNextFlushWithLines)
{
    write_big_file(log_, "", limit - 2);
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.push("x");
    writer.flush();
    ASSERT_EQ(fs::file_size(log_), limit);
    ASSERT_FALSE(fs::exists(archive(1)));
    writer.push("y");
    writer.flush();
    // The second flush finds the file at the limit, writes "y" and its newline first, and only
    // then rotates. Both lines are therefore in the archive.
    EXPECT_EQ(fs::file_size(archive(1)), limit + 2);
    EXPECT_EQ(fs::file_size(log_), 0u);
}

TEST_F(WriterTest, RotationShiftsArchivesAndDropsTheOldest)
{
    // The shift runs from the oldest down: 4 is deleted, 3 becomes 4, 2 becomes 3, 1 becomes 2,
    // then the log becomes 1. Started at the other end, each rename would meet a name still in
    // use.
    for (int n = 1; n <= 4; ++n)
        write_file(archive(n), "archive " + std::to_string(n) + "\n");
    write_big_file(log_, "journal\n", limit);
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.push("dernière ligne");
    EXPECT_EQ(flush_capturing_console(writer), "");

    EXPECT_EQ(read_file(archive(4)), "archive 3\n");
    EXPECT_EQ(read_file(archive(3)), "archive 2\n");
    EXPECT_EQ(read_file(archive(2)), "archive 1\n");
    // Uses size() because "è" takes two bytes in UTF-8, so the line with its newline is 16 bytes
    // long, not 15.
    EXPECT_EQ(fs::file_size(archive(1)), limit + std::string("dernière ligne\n").size());
    EXPECT_EQ(read_head(archive(1), 8), "journal\n");
    EXPECT_FALSE(fs::exists(archive(5)));

    writer.push("nouvelle");
    writer.flush();
    EXPECT_EQ(read_file(log_), "nouvelle\n");
}

TEST_F(WriterTest, RotationWithMissingArchivesCreatesOnlyTheFirst)
{
    // Only the second place is filled. It moves to the third, and the empty places are passed
    // over, so no file appears as number 2 or 4.
    write_file(archive(2), "deux\n");
    write_big_file(log_, "", limit + 1);
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.push("z");
    writer.flush();
    EXPECT_TRUE(fs::exists(archive(1)));
    EXPECT_EQ(read_file(archive(3)), "deux\n");
    EXPECT_FALSE(fs::exists(archive(2)));
    EXPECT_FALSE(fs::exists(archive(4)));
}

TEST_F(WriterTest, FailedRenamesAreReportedAndTheLogKeepsGrowing)
{
    for (int n = 1; n <= 4; ++n)
        occupy_with_directory(archive(n));
    write_big_file(log_, "ancien\n", limit);
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.push("suite");
    EXPECT_EQ(flush_capturing_console(writer), every_rotation_step_failed);
    // "suite" and its newline make 6 bytes. They are in the log although the rotation failed, and
    // the writer goes on appending to the same file.
    ASSERT_EQ(fs::file_size(log_), limit + 6);
    EXPECT_EQ(writer.mode(), asynclogwriter::mode_file);

    writer.push("encore");
    // The log is still over the limit, so each flush with lines tries the rotation again. "encore"
    // adds 7 bytes, which makes the 13 read from the end.
    flush_capturing_console(writer);  // tries again, fails again
    EXPECT_EQ(fs::file_size(log_), limit + 6 + 7);
    EXPECT_EQ(read_head(log_, 7), "ancien\n");
    EXPECT_EQ(read_tail(log_, 13), "suite\nencore\n");
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(read_file(archive(n) / "keep"), "keep");
}

TEST_F(WriterTest, AnArchiveThatCouldNotBeShiftedIsNeverReplaced)
{
    // Archives 2 to 4 cannot move, so archive 1 cannot either: the log must not take its name.
    for (int n = 2; n <= 4; ++n)
        occupy_with_directory(archive(n));
    write_file(archive(1), "archive 1\n");
    write_big_file(log_, "ancien\n", limit);
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.push("suite");
    EXPECT_EQ(flush_capturing_console(writer), every_rotation_step_failed);
    // Checked before the text: had the log taken this name, the file would be over 50 MiB, and the
    // assertion stops before it is read and printed.
    ASSERT_EQ(fs::file_size(archive(1)), 10u);
    EXPECT_EQ(read_file(archive(1)), "archive 1\n");
    ASSERT_EQ(fs::file_size(log_), limit + 6);
    EXPECT_EQ(read_tail(log_, 6), "suite\n");
}

TEST_F(WriterTest, RotationRenamesGoThroughThePlatformMoveThatNeverReplaces)
{
    // The platform layer's move refuses archive 2 (as another program holding it would on
    // Windows): 2 stays, so 1 cannot take its name, nor the log 1's.
    for (int n = 1; n <= 3; ++n)
        write_file(archive(n), "archive " + std::to_string(n) + "\n");
    write_big_file(log_, "ancien\n", limit);
    // The fault is set on archive 2 as the source of a move. Moving 3 to 4 still works, which
    // leaves place 3 empty but helps neither 1 nor the log.
    plat::inject_failure(archive(2).string(), plat::op_move, 32);
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.push("suite");
    EXPECT_EQ(flush_capturing_console(writer),
              "ERROR could not rename 'log_archive_2.txt' to 'log_archive_3.txt'\n"
              "ERROR could not rename 'log_archive_1.txt' to 'log_archive_2.txt'\n"
              "ERROR could not rename 'log.txt' to 'log_archive_1.txt'\n");
    EXPECT_EQ(read_file(archive(4)), "archive 3\n");
    EXPECT_FALSE(fs::exists(archive(3)));
    EXPECT_EQ(read_file(archive(2)), "archive 2\n");
    EXPECT_EQ(read_file(archive(1)), "archive 1\n");
    ASSERT_EQ(fs::file_size(log_), limit + 6);
    EXPECT_EQ(read_tail(log_, 6), "suite\n");

    plat::clear_injected_failures();
    // The next flush carries on from the half-done state: 2 goes to the free place 3, 1 to 2 and
    // the log to 1. The archive holds both lines, 6 + 5 = 11 bytes.
    writer.push("puis");
    EXPECT_EQ(flush_capturing_console(writer), "");
    EXPECT_EQ(read_file(archive(3)), "archive 2\n");
    EXPECT_EQ(read_file(archive(2)), "archive 1\n");
    EXPECT_EQ(read_tail(archive(1), 11), "suite\npuis\n");
    EXPECT_EQ(fs::file_size(log_), 0u);
}

TEST_F(WriterTest, DanglingArchiveLinksAreShiftedLikeFiles)
{
    // Both links point to nothing, so a check that follows links would call these names free. The
    // rotation has to look at the link itself, as symlink_status does below.
    fs::create_symlink(dir_ / "nowhere", archive(4));
    fs::create_symlink(dir_ / "nowhere", archive(3));
    write_big_file(log_, "", limit + 1);
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.push("z");
    EXPECT_EQ(flush_capturing_console(writer), "");
    EXPECT_TRUE(fs::is_symlink(archive(4)));  // the old 4 was deleted, 3 took its place
    EXPECT_FALSE(fs::exists(fs::symlink_status(archive(3))));
    EXPECT_EQ(fs::file_size(archive(1)), limit + 3);
}

TEST_F(WriterTest, FailedOpenAfterALostLogDropsLinesLikeAnyFailedSwitch)
{
    write_big_file(log_, "", limit);
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    // Injected after the first open, so that only the reopening after the rotation fails. The line
    // adds 9 bytes to a file already at the limit, which sets the rotation off.
    plat::file_faults::inject(log_.string(), plat::file_faults::operation::open, plat::file_error::access_denied);
    writer.push("rotation");
    writer.flush();  // rotated, but the new log.txt cannot be opened
    ASSERT_FALSE(fs::exists(log_));
    // With the fault gone, log.txt could be opened again. Its absence at the end therefore shows
    // that the failed switch made the writer forget the old path.
    plat::file_faults::clear();

    EXPECT_FALSE(writer.open_file((dir_ / "absent" / "autre.txt").string()));
    EXPECT_EQ(writer.mode(), asynclogwriter::mode_off);
    EXPECT_EQ(writer.path(), "");
    writer.push("perdue");
    EXPECT_EQ(flush_capturing_console(writer), "");
    EXPECT_FALSE(fs::exists(log_));
}

TEST_F(WriterTest, FailedWriteIsNotReportedAndLaterLinesAreWritten)
{
    // Write faults belong to the handles opened after the injection.
    plat::file_faults::inject(log_.string(), plat::file_faults::operation::write, plat::file_error::disk_full);
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    writer.push("disque plein");
    // The failed line is dropped without a message and is not tried again, which is why only "de
    // nouveau" is in the file at the end.
    EXPECT_EQ(flush_capturing_console(writer), "");
    plat::file_faults::clear();
    writer.push("de nouveau");
    writer.flush();
    EXPECT_EQ(read_file(log_), "de nouveau\n");
}

TEST_F(WriterTest, LogThatCannotBeReopenedAfterRotationIsReopenedLater)
{
    write_big_file(log_, "", limit);
    asynclogwriter writer;
    ASSERT_TRUE(writer.open_file(log_.string()));
    plat::file_faults::inject(log_.string(), plat::file_faults::operation::open, plat::file_error::access_denied);
    writer.push("rotation");
    writer.flush();
    EXPECT_EQ(fs::file_size(archive(1)), limit + 9);
    // Flushed while no file can be opened, this line is lost: it does not turn up in the log
    // opened later.
    writer.push("sans fichier");
    writer.flush();
    EXPECT_FALSE(fs::exists(log_));
    plat::file_faults::clear();

    // The writer has kept its mode and path all along, so the next flush with a line opens the log
    // again without a new open_file().
    writer.push("rouvert");
    writer.flush();
    EXPECT_EQ(read_file(log_), "rouvert\n");
    EXPECT_EQ(writer.mode(), asynclogwriter::mode_file);
    EXPECT_EQ(writer.path(), log_.string());
}

}  // namespace
