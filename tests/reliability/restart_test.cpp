// A device whose program starts again by itself is still that device: the run follows the new
// process, counts it as running and stops it at the end, and leaves nothing running behind. A
// device killed before its edit reached the platform sends it once started again.

#include "reliability/client_process.h"
#include "reliability/content.h"
#include "reliability/run.h"
#include "support/sandbox.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace reliability;

std::string md5_of(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

// Deleting every file of the task (two of them) while the device starts is a mass deletion
// nobody can confirm offscreen: the program keeps the files and starts again by itself.
TEST(ReliabilityRestart, AProgramThatRestartsItselfIsFollowedAndStopped) {
    run_options options;
    options.replay = read_journal("P\tfile\thello.txt\t\t1\t1595\t0\t\n"
                                  "P\tfile\tworld.txt\t\t2\t812\t0\t\n"
                                  "-\tpause\t\t\t0\t0\t8000\t\n"
                                  "B\tkill\t\t\t0\t0\t100\t\n"
                                  "B\tdelete\thello.txt\t\t3\t0\t0\t\n"
                                  "B\tdelete\tworld.txt\t\t4\t0\t0\t\n");
    ASSERT_EQ(options.replay.size(), 6u);
    const run_result result = run_once(options);
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.figures.restarts, 1) << journal_text(result.journal);
    EXPECT_EQ(programs_running_under(kestro_test::sandbox_root()), std::vector<long>{});
}

// The platform renames a file while this device's edit of it waits to go up (its uploads fail);
// the device carries the file to the new name and is killed before the edit is sent. Started
// again, it must still see the edit and send it: the trees must not take the edited file for
// the synchronised one.
TEST(ReliabilityRestart, AnEditCarriedByAPlatformRenameIsSentAfterAKill) {
    run_options options;
    options.replay = read_journal(
        "A\tfile\thello.txt\t\t71\t3000\t0\t\n"
        "-\tpause\t\t\t0\t0\t6000\t\n"
        "-\tfault\t\t\t0\t0\t0\t{\"method\":\"PUT\",\"path\":\"/api/(sync/upload/.*|file/[0-9]+/upload)\","
        "\"status\":500,\"times\":1000}\n"
        "B\tinplace\thello.txt\t\t72\t3000\t0\t\n"
        "-\tpause\t\t\t0\t0\t4000\t\n"
        "P\trename\thello.txt\tn1.txt\t0\t0\t0\t\n"
        "-\tpause\t\t\t0\t0\t3000\t\n"
        "B\tkill\t\t\t0\t0\t1000\t\n");
    ASSERT_EQ(options.replay.size(), 8u);
    const run_result result = run_once(options);
    EXPECT_EQ(result.failure, "");
    std::set<std::string> contents;
    for (const auto& [path, md5] : result.platform_files) contents.insert(md5);
    EXPECT_TRUE(contents.count(md5_of(make_content(72, 3000)))) << "B's edit reached the platform";
}

}  // namespace
