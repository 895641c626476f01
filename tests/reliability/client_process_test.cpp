// A device's recycle bin as the checks read it: the MD5 of every file set aside there, also in
// folders, and nothing while it is empty.

#include "reliability/client_process.h"

#include "core/digests.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

std::string md5_text(const std::string& content) { return md5_hex(content.data(), content.size()); }

TEST(ReliabilityDevice, TheRecycleBinIsReadByContent) {
    const std::string dir = kestro_test::make_temp_dir("device");
    const reliability::client_process device(dir);
    EXPECT_TRUE(device.recycled_contents().empty());

    const std::string trash = dir + "/home/.local/share/Trash/files";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(trash + "/work")));
    kestro_test::write_file(trash + "/notes.txt", "set aside");
    kestro_test::write_file(trash + "/work/plan.txt", "set aside with its folder");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(device.sync_root())));
    kestro_test::write_file(device.sync_root() + "/synced.txt", "not in the bin");
    EXPECT_EQ(device.recycled_contents(),
              (std::set<std::string>{md5_text("set aside"), md5_text("set aside with its folder")}));
}

}  // namespace
