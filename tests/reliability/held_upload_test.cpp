// A device is killed while the platform holds its upload of an edit; meanwhile the other device
// sends its own edit of the file, and the held upload lands after it. The other edit, which the
// platform then keeps only among the file's versions, must come down beside the file as a
// conflict copy, though the process that sent the held upload is gone.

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

TEST(ReliabilityHeldUpload, AnUploadLandingAfterItsProcessDiedBuriesNoContent) {
    run_options options;
    options.replay = read_journal(
        "A\tfile\thello.txt\t\t71\t3000\t0\t\n"
        "-\tpause\t\t\t0\t0\t6000\t\n"
        "-\tfault\t\t\t0\t0\t0\t{\"method\":\"PUT\",\"path\":\"/api/(sync/upload/.*|file/[0-9]+/upload)\","
        "\"stall\":8,\"times\":1}\n"
        "A\tfile\thello.txt\t\t73\t3000\t0\t\n"
        "-\tpause\t\t\t0\t0\t3500\t\n"
        "B\tfile\thello.txt\t\t74\t3000\t0\t\n"
        "-\tpause\t\t\t0\t0\t500\t\n"
        "A\tkill\t\t\t0\t0\t6000\t\n");
    ASSERT_EQ(options.replay.size(), 8u);
    const run_result result = run_once(options);
    EXPECT_EQ(result.failure, "");
    EXPECT_FALSE(result.kept_in_version_history);
    // Both edits are in files of the platform, and the devices hold what the platform holds.
    std::set<std::string> contents;
    for (const auto& [path, md5] : result.platform_files) contents.insert(md5);
    EXPECT_TRUE(contents.count(md5_of(make_content(73, 3000)))) << "the held edit";
    EXPECT_TRUE(contents.count(md5_of(make_content(74, 3000)))) << "the other device's edit";
}

}  // namespace
