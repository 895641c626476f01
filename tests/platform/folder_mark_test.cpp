// The mark that names a synchronised folder's platform id: kept by the folder through renames,
// read as none on a copy that took it along, and kept in the client's record where a file system
// takes no extended attributes.

#include "platform/folder_mark.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

namespace {

const char* const attribute = "user.kestro.folder";

std::string attribute_of(const std::string& folder) {
    char value[128];
    const ssize_t got = ::getxattr(folder.c_str(), attribute, value, sizeof value);
    return got < 0 ? std::string() : std::string(value, static_cast<std::size_t>(got));
}

struct folder_identity {
    std::string device_and_inode;
    std::int64_t born_ns = 0;
};

folder_identity identity_of(const std::string& folder) {
    struct statx st {};
    EXPECT_EQ(::statx(AT_FDCWD, folder.c_str(), 0, STATX_INO | STATX_BTIME, &st), 0);
    folder_identity identity;
    identity.device_and_inode =
        std::to_string(makedev(st.stx_dev_major, st.stx_dev_minor)) + " " + std::to_string(st.stx_ino);
    if (st.stx_mask & STATX_BTIME)
        identity.born_ns = static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
    return identity;
}

// The attribute's text after the id, for the folder as it is now.
std::string identity_text(const std::string& folder) {
    const folder_identity identity = identity_of(folder);
    return identity.device_and_inode + " " + std::to_string(identity.born_ns);
}

std::set<std::string> entries_of(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

bool copy_with(const QString& program, const QStringList& arguments) {
    QProcess copy;
    copy.start(program, arguments);
    return copy.waitForFinished(30000) && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0;
}

class FolderMark : public ::testing::Test {
protected:
    void SetUp() override {
        root = kestro_test::make_temp_dir("marks");
        std::filesystem::create_directories(root + "/box/sub");
        kestro_test::write_file(root + "/box/in.txt", "in");
    }
    std::string root;
};

TEST_F(FolderMark, TheFolderCarriesItsIdWithItsOwnDeviceAndInodeAndHoldsNoNewEntry) {
    EXPECT_EQ(plat::folder_mark(root + "/box"), 0);
    ASSERT_TRUE(plat::set_folder_mark(root + "/box", 5000000042LL));
    EXPECT_EQ(plat::folder_mark(root + "/box"), 5000000042LL);
    EXPECT_EQ(attribute_of(root + "/box"), "5000000042 " + identity_text(root + "/box"));
    EXPECT_EQ(entries_of(root + "/box"), (std::set<std::string>{"in.txt", "sub"}));
    ASSERT_TRUE(plat::set_folder_mark(root + "/box", 7));
    EXPECT_EQ(plat::folder_mark(root + "/box"), 7);
    EXPECT_EQ(plat::folder_mark(root + "/box/sub"), 0);
}

TEST_F(FolderMark, OnlyFoldersAreMarkedAndOnlyWithAnId) {
    EXPECT_FALSE(plat::set_folder_mark(root + "/box/in.txt", 3));
    EXPECT_FALSE(plat::set_folder_mark(root + "/missing", 3));
    EXPECT_FALSE(plat::set_folder_mark(root + "/box", 0));
    EXPECT_FALSE(plat::set_folder_mark(root + "/box", -4));
    EXPECT_EQ(plat::folder_mark(root + "/box/in.txt"), 0);
    EXPECT_EQ(plat::folder_mark(root + "/missing"), 0);
    EXPECT_EQ(plat::folder_mark(root + "/box"), 0);
}

// Renamed or moved on its file system, the folder is the same inode and keeps its mark.
TEST_F(FolderMark, ARenamedOrMovedFolderKeepsItsMark) {
    ASSERT_TRUE(plat::set_folder_mark(root + "/box", 42));
    ASSERT_TRUE(plat::set_folder_mark(root + "/box/sub", 43));
    std::filesystem::create_directory(root + "/elsewhere");
    std::filesystem::rename(root + "/box", root + "/elsewhere/renamed");
    EXPECT_EQ(plat::folder_mark(root + "/elsewhere/renamed"), 42);
    EXPECT_EQ(plat::folder_mark(root + "/elsewhere/renamed/sub"), 43);
}

// Each copy takes the attribute along, written on another inode: it reads as none.
TEST_F(FolderMark, ACopyThatTookTheAttributeAlongIsUnmarked) {
    ASSERT_TRUE(plat::set_folder_mark(root + "/box", 42));
    ASSERT_TRUE(plat::set_folder_mark(root + "/box/sub", 43));
    struct copy_case {
        const char* name;
        QString program;
        QStringList arguments;
    };
    const QString box = QString::fromStdString(root + "/box");
    const QString to = QString::fromStdString(root + "/copy-");
    const copy_case cases[] = {{"cp-a", "cp", {"-a", box, to + "cp-a"}},
                               {"cp-al", "cp", {"-al", box, to + "cp-al"}},
                               {"rsync-aX", "rsync", {"-aX", box + "/", to + "rsync-aX"}}};
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(copy_with(c.program, c.arguments));
        const std::string copy = root + "/copy-" + c.name;
        ASSERT_EQ(attribute_of(copy), attribute_of(root + "/box"));
        EXPECT_EQ(plat::folder_mark(copy), 0);
        EXPECT_EQ(plat::folder_mark(copy + "/sub"), 0);
        ASSERT_TRUE(plat::set_folder_mark(copy, 99));
        EXPECT_EQ(plat::folder_mark(copy), 99);
    }
    EXPECT_EQ(plat::folder_mark(root + "/box"), 42);
}

TEST_F(FolderMark, AnAttributeOfAnotherFormIsNoMark) {
    const std::string ours = identity_text(root + "/box");
    const std::string device_and_inode = identity_of(root + "/box").device_and_inode;
    const std::string values[] = {"",
                                  "42",
                                  "42 " + device_and_inode,
                                  "42 " + device_and_inode + " -1",
                                  "42 " + ours + " 1",
                                  "0 " + ours,
                                  "-42 " + ours,
                                  "42  " + ours,
                                  " 42 " + ours,
                                  "x42 " + ours,
                                  "42 " + ours + "\n",
                                  "99999999999999999999 " + ours};
    for (const std::string& value : values) {
        ASSERT_EQ(::setxattr((root + "/box").c_str(), attribute, value.data(), value.size(), 0), 0);
        EXPECT_EQ(plat::folder_mark(root + "/box"), 0) << '"' << value << '"';
    }
    const std::string right = "42 " + ours;
    ASSERT_EQ(::setxattr((root + "/box").c_str(), attribute, right.data(), right.size(), 0), 0);
    EXPECT_EQ(plat::folder_mark(root + "/box"), 42);
}

// A folder made on the inode number a removed folder left free is another folder: its birth time
// tells, where the file system keeps one; a mark written without one still holds.
TEST_F(FolderMark, AMarkOfAnotherBirthOnTheSameInodeIsNoMark) {
    const folder_identity box = identity_of(root + "/box");
    if (box.born_ns == 0) GTEST_SKIP() << "this file system keeps no birth times";
    const std::string earlier = "42 " + box.device_and_inode + " " + std::to_string(box.born_ns - 1);
    ASSERT_EQ(::setxattr((root + "/box").c_str(), attribute, earlier.data(), earlier.size(), 0), 0);
    EXPECT_EQ(plat::folder_mark(root + "/box"), 0);
    const std::string unknown = "42 " + box.device_and_inode + " 0";
    ASSERT_EQ(::setxattr((root + "/box").c_str(), attribute, unknown.data(), unknown.size(), 0), 0);
    EXPECT_EQ(plat::folder_mark(root + "/box"), 42);
}

// Without attributes the record keeps the marks, for this process and the next one, and the
// same rules hold: a renamed folder keeps its mark, a copy has none.
TEST_F(FolderMark, WithoutAttributesTheRecordKeepsTheMarks) {
    const std::string record = kestro_test::make_temp_dir("record") + "/config/folder_marks";
    plat::set_folder_mark_record_file(record);
    plat::set_folder_mark_attributes_refused(true);
    ASSERT_TRUE(plat::set_folder_mark(root + "/box", 42));
    ASSERT_TRUE(plat::set_folder_mark(root + "/box/sub", 43));
    EXPECT_EQ(attribute_of(root + "/box"), "");
    EXPECT_EQ(plat::folder_mark(root + "/box"), 42);
    struct stat st {};
    ASSERT_EQ(::stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::filesystem::rename(root + "/box", root + "/renamed");
    ASSERT_TRUE(copy_with(
        "cp", {"-a", QString::fromStdString(root + "/renamed"), QString::fromStdString(root + "/copy")}));
    // What the next start reads.
    plat::set_folder_mark_record_file(record);
    EXPECT_EQ(plat::folder_mark(root + "/renamed"), 42);
    EXPECT_EQ(plat::folder_mark(root + "/renamed/sub"), 43);
    EXPECT_EQ(plat::folder_mark(root + "/copy"), 0);

    // Marked again and again, the record stays the size of what it holds.
    for (int i = 1; i <= 500; ++i) ASSERT_TRUE(plat::set_folder_mark(root + "/copy", 1000 + i));
    plat::set_folder_mark_record_file(record);
    EXPECT_EQ(plat::folder_mark(root + "/copy"), 1500);
    std::ifstream in(record);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    EXPECT_LT(lines, 100);

    // An entry of a removed folder whose inode number a new folder took is not the new folder's.
    const folder_identity copy = identity_of(root + "/copy");
    if (copy.born_ns != 0) {
        std::ofstream(record, std::ios::app) << copy.device_and_inode << " " << copy.born_ns - 1 << " 77\n";
        plat::set_folder_mark_record_file(record);
        EXPECT_EQ(plat::folder_mark(root + "/copy"), 0);
    }

    // Once the attribute can be written, it holds the mark and the record lets it go.
    plat::set_folder_mark_attributes_refused(false);
    ASSERT_TRUE(plat::set_folder_mark(root + "/renamed", 44));
    EXPECT_EQ(attribute_of(root + "/renamed"), "44 " + identity_text(root + "/renamed"));
    plat::set_folder_mark_record_file(record);
    plat::set_folder_mark_attributes_refused(true);
    EXPECT_EQ(plat::folder_mark(root + "/renamed"), 0);
    EXPECT_EQ(plat::folder_mark(root + "/renamed/sub"), 43);
}

}  // namespace
