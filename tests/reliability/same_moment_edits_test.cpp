// Two devices send an edit of one file at the same moment and the platform holds the first
// upload while the second lands: the held one lands last. The other edit, which the platform
// then keeps only among the file's versions, comes down beside the file as a conflict copy on
// the device whose upload landed last, and from there reaches the other device.

#include "reliability/content.h"
#include "reliability/run.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace reliability;

std::string md5_of(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

TEST(ReliabilitySameMomentEdits, BothContentsEndOnBothDevices) {
    run_options options;
    options.replay = read_journal(
        "-\tfault\t\t\t0\t0\t0\t{\"method\":\"PUT\",\"path\":\"/api/(sync/upload/.*|file/[0-9]+/upload)\","
        "\"stall\":4,\"times\":1}\n"
        "A\tfile\thello.txt\t\t71\t3000\t0\t\n"
        "B\tfile\thello.txt\t\t72\t3000\t0\t\n");
    ASSERT_EQ(options.replay.size(), 3u);
    const run_result result = run_once(options);
    EXPECT_EQ(result.failure, "");
    EXPECT_FALSE(result.kept_in_version_history);
    // hello.txt with the edit that landed last, and one copy with the other edit; the devices
    // hold what the platform holds.
    std::set<std::string> contents;
    for (const auto& [path, md5] : result.platform_files) contents.insert(md5);
    EXPECT_EQ(contents, (std::set<std::string>{md5_of(make_content(71, 3000)), md5_of(make_content(72, 3000))}));
    EXPECT_EQ(result.platform_files.size(), 2u);
    EXPECT_EQ(result.platform_files.count("hello.txt"), 1u);
    EXPECT_EQ(result.figures.conflicts, 1);
}

}  // namespace
