// The changing operations: create, copy, move (with its failure codes), conflict names,
// deletion to the trash or for good, emptying a folder.

#include "filesystem/genericfilesystem.h"

#include "api/model/tessalyexception.h"
#include "filesystem/folder_lock_registry.h"
#include "filesystem/fs_test_support.h"
#include "filesystem/ntfs_rights.h"
#include "platform/fs_ops.h"
#include "platform/hidden_attribute.h"
#include "platform/rights_store.h"
#include "platform/system_info.h"
#include "support/doubles/fs_doubles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <vector>

#include <filesystem>
#include <list>
#include <set>

namespace gfs = genericfilesystem;
namespace fs = std::filesystem;
using fs_test::read_file;
using fs_test::write_file;

namespace {

class Operations : public ::testing::Test {
protected:
    // The doubles are installed before the test body touches any operation, since the tests go on
    // to adjust them through set_public_config.
    void SetUp() override {
        fs_doubles::install();
        dir = kestro_test::make_temp_dir("ops");
    }

    // Denies writing on a folder for the current user, as the platform's read-only rights do.
    static void make_read_only(const std::string& folder) {
        // The three flags are write, modify and delete. Delete stays granted, which is why the log
        // of a refused move shows such a folder as W0M0D1.
        kestro::ntfs::set_rights(folder, false, false, true);
    }

    std::string dir;
};

}  // namespace

// Windows drops a trailing dot or blank from a name, so such a folder could not keep its name
// there. The file system under the test may accept both names, hence the checks that nothing was
// created.
TEST_F(Operations, CreateDirectoryRefusesTrailingDotOrBlank) {
    fs_test::log_capture log;
    EXPECT_FALSE(gfs::create_directory_utf8(dir + "/name."));
    EXPECT_FALSE(gfs::create_directory_utf8(dir + "/name "));
    EXPECT_FALSE(fs::exists(dir + "/name."));
    EXPECT_FALSE(fs::exists(dir + "/name "));
    const std::string text = log.text();
    // Each forbidden ending has its own message, so both texts must appear in the one captured
    // log.
    EXPECT_NE(text.find("[DBG] Le dossier ne peut etre cree en local car il termine par un caractere non autorise (.)"),
              std::string::npos);
    EXPECT_NE(text.find("[DBG] Le dossier ne peut etre cree en local car il termine par un caractere non autorise (espace)"),
              std::string::npos);
}

TEST_F(Operations, CreateDirectoryMakesEveryLevelAndAcceptsAnExistingOne) {
    EXPECT_TRUE(gfs::create_directory_utf8(dir + "/one/two/three"));
    EXPECT_TRUE(fs::is_directory(dir + "/one/two/three"));
    // Creating a folder that already exists counts as success, so callers need not check first. A
    // file of that name is a failure.
    EXPECT_TRUE(gfs::create_directory_utf8(dir + "/one/two/three"));
    write_file(dir + "/file");
    EXPECT_FALSE(gfs::create_directory_utf8(dir + "/file")) << "a file is in the way";
}

TEST_F(Operations, CreateDirectoryReportsAccessDenied) {
    fs_doubles::set_public_config(true);
    plat::inject_failure(dir + "/denied", plat::op_create, 5);
    fs_test::log_capture log;
    EXPECT_FALSE(gfs::create_directory_utf8(dir + "/denied"));
    EXPECT_FALSE(fs::exists(dir + "/denied"));
    const std::string text = log.text();
    // The message gives the rights of the parent, not of the refused folder, which does not exist.
    // W1M1D1 means that the parent itself denies nothing.
    EXPECT_NE(text.find("create_directory() - Code 5 : " + dir + " --- W1M1D1"), std::string::npos) << text;
}

TEST_F(Operations, CopyReplacesTheDestination) {
    write_file(dir + "/a", "new content");
    write_file(dir + "/b", "old");
    EXPECT_TRUE(gfs::copy_utf8(dir + "/a", dir + "/b"));
    EXPECT_EQ(read_file(dir + "/b"), "new content");
    EXPECT_EQ(read_file(dir + "/a"), "new content");

    plat::inject_failure(dir + "/b", plat::op_copy, 5);
    // The source changes after the first copy, so a copy that went through despite the refusal
    // would show up as "newer" in the destination.
    write_file(dir + "/a", "newer");
    fs_test::log_capture log;
    EXPECT_FALSE(gfs::copy_utf8(dir + "/a", dir + "/b"));
    EXPECT_EQ(read_file(dir + "/b"), "new content") << "a refused copy leaves the destination alone";
    EXPECT_NE(log.text().find("[Mis] Erreur lors de la copie du fichier :genericfilesystem::copy() - Code 5: "),
              std::string::npos);
    EXPECT_FALSE(gfs::copy_utf8(dir + "/missing", dir + "/c"));
    // A missing source must not leave an empty destination behind, as opening the target before
    // the source would.
    EXPECT_FALSE(fs::exists(dir + "/c"));
}

// Limits the size of the files this process writes, as a full disk would stop the writes of a
// copy part-way (the write past the limit fails with EFBIG instead of raising SIGXFSZ).
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        // The signal is ignored before the limit is lowered, because its default action ends the
        // process. The previous handler is kept for the destructor.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before_;
        // Lowering just the soft limit lets an unprivileged process raise it again later. A
        // lowered hard limit could not be taken back.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Reverse order of the constructor: the limit is lifted first, so no write can meet the limit
    // with the old handler back in place.
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, old_handler_);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another limit is
    // in force.
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit before_{};
    void (*old_handler_)(int) = nullptr;
};

// Both cases fail after the copy has begun, one while reading and one while writing. The
// destination must keep its old bytes, so the new content cannot be written straight over it.
TEST_F(Operations, ACopyThatFailsPartWayKeepsTheOldDestination) {
    // 3 << 20 is 3145728 bytes, three times the limit of 1 << 20, so the write fails well after
    // the first bytes have been stored.
    const std::string big(3 << 20, 'n');
    write_file(dir + "/big", big);
    write_file(dir + "/destination", "old content");
    struct failure_case {
        const char* name;
        std::string source;
        bool disk_full;
    };
    const std::vector<failure_case> cases = {
        // The kernel answers an I/O error to a read of this process's memory at address 0.
        {"read error", "/proc/self/mem", false},
        {"disk full after 1 MiB of 3", dir + "/big", true},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        bool copied;
        {
            // The limit holds for the whole process, so it ends with this block, before the checks
            // read files or the test framework writes its output. In the read error case the
            // pointer stays empty and no limit is set.
            std::unique_ptr<file_size_limit> limit;
            if (c.disk_full)
                limit = std::make_unique<file_size_limit>(1 << 20);
            copied = gfs::copy_utf8(c.source, dir + "/destination");
        }
        EXPECT_FALSE(copied);
        EXPECT_EQ(read_file(dir + "/destination"), "old content");
        // The whole folder is listed rather than one expected name, so a working copy left under
        // any name is noticed.
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, (std::set<std::string>{"big", "destination"})) << "no partial copy is left";
    }
    // The same copy without the limit succeeds, which shows that the limit and not the source
    // caused the failure above.
    EXPECT_TRUE(gfs::copy_utf8(dir + "/big", dir + "/destination"));
    EXPECT_EQ(read_file(dir + "/destination"), big);
}

TEST_F(Operations, MoveRenamesAndReplacesAFile) {
    write_file(dir + "/a", "A");
    write_file(dir + "/b", "B");
    // Starting from -1 shows that the code is written on success too.
    std::int32_t code = -1;
    EXPECT_TRUE(gfs::move_utf8(dir + "/a", dir + "/b", code));
    EXPECT_EQ(code, gfs::move_ok);
    EXPECT_EQ(read_file(dir + "/b"), "A");
    EXPECT_FALSE(fs::exists(dir + "/a"));
}

// A POSIX rename would let a folder replace an empty one. The operation must refuse this instead,
// with the access denied code, and leave source and target as they were.
TEST_F(Operations, MoveOntoAnExistingFolderIsRefused) {
    write_file(dir + "/a", "A");
    fs::create_directories(dir + "/empty");
    fs::create_directories(dir + "/tree/x");
    std::int32_t code = -1;
    EXPECT_FALSE(gfs::move_utf8(dir + "/tree", dir + "/empty", code));
    EXPECT_EQ(code, gfs::move_access_denied);
    EXPECT_FALSE(gfs::move_utf8(dir + "/a", dir + "/empty", code));
    EXPECT_TRUE(fs::is_directory(dir + "/tree/x"));
    EXPECT_TRUE(fs::is_directory(dir + "/empty"));
    EXPECT_EQ(read_file(dir + "/a"), "A");
}

// The steps build on each other: the same source is used throughout and must survive each refused
// move, and injected failures stay active until they are cleared. Moving a step changes what the
// later ones meet.
TEST_F(Operations, MoveFailureCodes) {
    fs::create_directories(dir + "/target");
    write_file(dir + "/file", "F");
    const std::string destination = dir + "/target/file";
    std::int32_t code = -1;

    // 1: any other failure (here a missing source).
    EXPECT_FALSE(gfs::move_utf8(dir + "/missing", destination, code));
    EXPECT_EQ(code, gfs::move_failed);

    // 3: access denied although the destination's parent has all three rights.
    plat::inject_failure(destination, plat::op_move, 5);
    {
        // Each step captures its own log, so a text found or missing belongs to that one move.
        fs_test::log_capture log;
        EXPECT_FALSE(gfs::move_utf8(dir + "/file", destination, code));
        EXPECT_EQ(code, gfs::move_access_denied);
        const std::string text = log.text();
        // The log gives the rights of the destination's parent. It is these rights that separate
        // code 3 from code 2 after the same error 5.
        EXPECT_NE(text.find(" MoveFileExW() - Code 5: Access is denied." + dir + "/target --- W1M1D1"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(dir + "/file"), std::string::npos);
    }

    // 2: access denied and the parent lacks rights (rights management off: the guard does not
    // apply, and no repair is asked of the platform).
    fs_doubles::set_public_config(false);
    // The injected error 5 on the destination is still active, so the changed rights of the parent
    // are the reason for the new code.
    make_read_only(dir + "/target");
    {
        fs_test::log_capture log;
        EXPECT_FALSE(gfs::move_utf8(dir + "/file", destination, code));
        EXPECT_EQ(code, gfs::move_access_denied_missing_rights);
        const std::string text = log.text();
        EXPECT_NE(text.find(dir + "/target --- W0M0D1"), std::string::npos);
        // This searches for the repair message and expects not to find it. The same text must
        // appear in the next step, where rights management is on.
        EXPECT_EQ(text.find("[FSR] Resolution des problemes de W0M0D0"), std::string::npos)
            << "no repair while rights management is off";
    }

    // 2 with rights management on: the guard cannot grant, and the destination is repaired.
    fs_doubles::set_public_config(true);
    plat::inject_access_list_failure(dir + "/target", false, true, 5);
    {
        fs_test::log_capture log;
        EXPECT_FALSE(gfs::move_utf8(dir + "/file", destination, code));
        EXPECT_EQ(code, gfs::move_access_denied_missing_rights);
        EXPECT_NE(log.text().find("[FSR] Resolution des problemes de W0M0D0"), std::string::npos);
    }
    // Cleared before the next injection, so that the step below fails on reading the rights and
    // not on changing them.
    plat::clear_access_list_failures();

    // 1 again when the rights cannot be read.
    plat::inject_access_list_failure(dir + "/target", true, false, 5);
    {
        fs_test::log_capture log;
        EXPECT_FALSE(gfs::move_utf8(dir + "/file", destination, code));
        // The move is still refused with error 5, but without the parent's rights codes 2 and 3
        // cannot be told apart, so the general code is given.
        EXPECT_EQ(code, gfs::move_failed);
        EXPECT_NE(log.text().find(" Erreur en checkant les droits"), std::string::npos);
    }
    plat::clear_access_list_failures();
    // Removes the error 5 injected on the destination since the second step. Otherwise it could
    // mask the sharing violation tested next.
    plat::clear_injected_failures();

    // 5: sharing violation.
    plat::inject_failure(dir + "/file", plat::op_move, 32);
    // The failure sits on the source this time, while the earlier one sat on the destination. A
    // fault on either end stops the move.
    EXPECT_FALSE(gfs::move_utf8(dir + "/file", destination, code));
    EXPECT_EQ(code, gfs::move_sharing_violation);
    plat::clear_injected_failures();

    // 4: with long paths off, the destination's folder is missing and the path is over 259
    // units; with them on, that is a plain missing folder.
    const std::string long_destination = dir + "/no-such-folder/" + std::string(250, 'x');
    // The path has 16 characters for "/no-such-folder/" and 250 for the name, 266 before the
    // length of dir is added, so it is over 259 in any folder. The name alone stays under the
    // usual limit of 255, so the length of the path is what counts.
    plat::set_long_paths_enabled(false);
    {
        fs_test::log_capture log;
        EXPECT_FALSE(gfs::move_utf8(dir + "/file", long_destination, code));
        EXPECT_EQ(code, gfs::move_destination_too_long);
        EXPECT_NE(log.text().find(" Le chemin d'acces de destination est trop long : (" +
                                  std::to_string(long_destination.size()) + ")"),
                  std::string::npos);
    }
    EXPECT_FALSE(gfs::move_utf8(dir + "/file", dir + "/no-such-folder/short", code));
    EXPECT_EQ(code, gfs::move_failed) << "a short missing destination is no length problem";
    // Long paths stay on from here, so the overlong name further down is refused for its own
    // length and not for that of the path.
    plat::set_long_paths_enabled(true);
    EXPECT_FALSE(gfs::move_utf8(dir + "/file", long_destination, code));
    EXPECT_EQ(code, gfs::move_failed) << "long paths work: only the folder is missing";

    // 4 also for a name longer than the file system takes.
    const std::string overlong_name = dir + "/target/" + std::string(256, 'n');
    {
        // The name has 256 characters, one more than the 255 that common Linux file systems
        // accept.
        fs_test::log_capture log;
        EXPECT_FALSE(gfs::move_utf8(dir + "/file", overlong_name, code));
        EXPECT_EQ(code, gfs::move_destination_too_long);
        EXPECT_NE(log.text().find(" Le chemin d'acces de destination est trop long : (" +
                                  std::to_string(overlong_name.size()) + ")"),
                  std::string::npos);
    }

    // One check at the end covers the whole chain, since no step above writes the source again.
    EXPECT_EQ(read_file(dir + "/file"), "F") << "no failed move lost the file";
    EXPECT_TRUE(gfs::move_utf8(dir + "/file", destination, code));
    EXPECT_EQ(code, gfs::move_ok);
}

TEST_F(Operations, MoveAcrossFileSystemsCopiesThenDeletes) {
    // Makes moves inside one temporary folder behave as if source and destination were on
    // different devices, where a plain rename is not possible.
    plat::force_cross_device_moves(true);
    write_file(dir + "/file", "content");
    // The mode and the hidden mark are set because a copy does not carry them over by itself, as a
    // rename would.
    fs::permissions(dir + "/file", fs::perms(0640), fs::perm_options::replace);
    ASSERT_TRUE(plat::set_hidden_attribute(dir + "/file", true));
    fs::create_directories(dir + "/tree/sub");
    write_file(dir + "/tree/sub/leaf", "leaf");
    fs::create_directories(dir + "/other");

    std::int32_t code = -1;
    EXPECT_TRUE(gfs::move_utf8(dir + "/file", dir + "/other/file", code));
    EXPECT_FALSE(fs::exists(dir + "/file"));
    EXPECT_EQ(read_file(dir + "/other/file"), "content");
    EXPECT_EQ(fs_test::mode_of(dir + "/other/file"), 0640u);
    bool hidden = false;
    // The read must succeed and the value must be true. Checking the value alone could hide a
    // failed read.
    EXPECT_TRUE(plat::read_hidden_attribute(dir + "/other/file", hidden) && hidden);

    EXPECT_TRUE(gfs::move_utf8(dir + "/tree", dir + "/other/tree", code));
    EXPECT_FALSE(fs::exists(dir + "/tree"));
    EXPECT_EQ(read_file(dir + "/other/tree/sub/leaf"), "leaf");

    // With 255 characters the name is already as long as common Linux file systems allow, so a
    // working copy named by adding something to it could not be created.
    const std::string longest_name(255, 'n');
    write_file(dir + "/" + longest_name, "long");
    EXPECT_TRUE(gfs::move_utf8(dir + "/" + longest_name, dir + "/other/" + longest_name, code));
    EXPECT_EQ(read_file(dir + "/other/" + longest_name), "long");
}

TEST_F(Operations, MoveToAnotherRealFileSystem) {
    // /dev/shm is a tmpfs on most machines: a real move across devices when it is one.
    std::error_code ec;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path shm = fs::path("/dev/shm") / ("kestro-move-" + std::to_string(::getpid()));
    if (!fs::create_directories(shm, ec) || ec) GTEST_SKIP() << "no writable /dev/shm";
    struct stat here {}, there {};
    ::stat(dir.c_str(), &here);
    ::stat(shm.c_str(), &there);
    // On one device the move would be a plain rename and prove nothing. The folder is removed
    // first, because skipping leaves the test at once.
    if (here.st_dev == there.st_dev) {
        fs::remove_all(shm, ec);
        GTEST_SKIP() << "/dev/shm is on the same device";
    }
    write_file(dir + "/travelling", "across");
    fs::create_directories(dir + "/tree/sub");
    write_file(dir + "/tree/sub/leaf", "leaf");
    std::int32_t code = -1;
    EXPECT_TRUE(gfs::move_utf8(dir + "/travelling", shm.string() + "/travelling", code));
    EXPECT_TRUE(gfs::move_utf8(dir + "/tree", shm.string() + "/tree", code));
    EXPECT_EQ(read_file(shm.string() + "/travelling"), "across");
    EXPECT_EQ(read_file(shm.string() + "/tree/sub/leaf"), "leaf");
    EXPECT_FALSE(fs::exists(dir + "/travelling"));
    EXPECT_FALSE(fs::exists(dir + "/tree"));
    // The way back is checked too, from the memory file system to the ordinary one.
    EXPECT_TRUE(gfs::move_utf8(shm.string() + "/travelling", dir + "/back", code));
    EXPECT_EQ(read_file(dir + "/back"), "across");
    // This folder lies outside dir, so the test has to remove it itself.
    fs::remove_all(shm, ec);
}

TEST_F(Operations, AFailureBetweenCopyAndDeleteLeavesTheFileAtItsSource) {
    plat::force_cross_device_moves(true);
    write_file(dir + "/precious", "user data");
    fs::create_directories(dir + "/elsewhere");
    write_file(dir + "/elsewhere/precious", "older copy");
    fs::create_directories(dir + "/tree");
    write_file(dir + "/tree/inside", "more data");
    int calls = 0;
    // The hook's return value takes the place of a move error: anything but 0 makes the operation
    // fail at that point. The counter shows that both moves got that far and did not fail earlier.
    plat::set_move_hook([&](const std::string&, const std::string&) -> std::uint32_t {
        ++calls;
        return 112;  // the disk filled up, say
    });

    std::int32_t code = -1;
    EXPECT_FALSE(gfs::move_utf8(dir + "/precious", dir + "/elsewhere/precious", code));
    EXPECT_EQ(code, gfs::move_failed);
    EXPECT_FALSE(gfs::move_utf8(dir + "/tree", dir + "/elsewhere/tree", code));
    EXPECT_EQ(calls, 2);

    EXPECT_EQ(read_file(dir + "/precious"), "user data");
    // The older file is still there although the new content had a destination of the same name,
    // so the replacement may happen only as the last step.
    EXPECT_EQ(read_file(dir + "/elsewhere/precious"), "older copy");
    EXPECT_EQ(read_file(dir + "/tree/inside"), "more data");
    EXPECT_FALSE(fs::exists(dir + "/elsewhere/tree"));
    std::vector<std::string> left;
    // Listing the destination folder also finds a working copy under an unknown name, for the file
    // as well as for the tree.
    for (const auto& entry : fs::directory_iterator(dir + "/elsewhere")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"precious"}) << "no partial copy is left behind";
}

TEST_F(Operations, MoveWithRenameNameTable) {
    // The suffix goes before the last dot: "archive.tar.gz" becomes "archive.tar S.gz". In ".cfg"
    // the last dot is the first character, so the result begins with a blank, and a name without a
    // dot gets the suffix at its end.
    struct row {
        const char* name;
        const char* expected;
    } rows[] = {
        {"report.docx", "report S.docx"},
        {".cfg", " S.cfg"},
        {"noext", "noext S"},
        {"archive.tar.gz", "archive.tar S.gz"},
    };
    for (const auto& r : rows) {
        const std::string file = dir + "/" + r.name;
        write_file(file, r.name);
        // 9 is neither of the values the call reports, 0 for the plain destination and 1 for a
        // conflict name, so a flag that was never written would show.
        std::uint8_t new_name = 9;
        // Source and destination are the same path, and the fifth argument asks for a conflict
        // name at once. This is how a file is moved aside within its own folder.
        EXPECT_TRUE(gfs::move_with_rename(file, file, "S", 10, true, new_name)) << r.name;
        EXPECT_EQ(new_name, 1);
        EXPECT_EQ(read_file(dir + "/" + r.expected), r.name) << r.name;
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(Operations, MoveWithRenameTakesTheFirstFreeNumber) {
    const std::string file = dir + "/report.docx";
    write_file(file, "mine");
    write_file(dir + "/report S.docx", "taken");
    write_file(dir + "/report S (2).docx", "taken");
    // An ordinary existence check follows the link, finds no target and calls the name free. The
    // entry itself has to be looked at, or the link would be overwritten.
    fs::create_directory_symlink(dir + "/nowhere", dir + "/report S (3).docx");  // dangling
    std::uint8_t new_name = 0;
    std::string taken;
    // Tried in order: "report S", "report S (2)", "report S (3)", then "report S (4)", the first
    // one free. The last argument receives the full path that was used.
    EXPECT_TRUE(gfs::move_with_rename(file, file, "S", 10, true, new_name, &taken));
    EXPECT_EQ(new_name, 1);
    EXPECT_EQ(taken, dir + "/report S (4).docx");
    EXPECT_EQ(read_file(dir + "/report S (4).docx"), "mine");
    EXPECT_EQ(read_file(dir + "/report S.docx"), "taken");
    EXPECT_TRUE(fs::is_symlink(dir + "/report S (3).docx")) << "a dangling link is a taken name";
}

TEST_F(Operations, MoveWithRenameGivesUpWhenEveryNameIsTaken) {
    const std::string file = dir + "/report.docx";
    write_file(file, "mine");
    write_file(dir + "/report S.docx", "taken 1");
    // The limit of 10 counts the name without a number: "report S" and the numbers 2 to 10 make
    // ten names.
    for (int n = 2; n <= 10; ++n) {
        write_file(dir + "/report S (" + std::to_string(n) + ").docx", "taken " + std::to_string(n));
    }
    std::uint8_t new_name = 7;
    EXPECT_FALSE(gfs::move_with_rename(file, file, "S", 10, true, new_name));
    EXPECT_EQ(read_file(file), "mine");
    EXPECT_EQ(read_file(dir + "/report S.docx"), "taken 1");
    for (int n = 2; n <= 10; ++n) {
        // Each blocker has its own content, so a file overwritten by another one would be noticed
        // as well.
        EXPECT_EQ(read_file(dir + "/report S (" + std::to_string(n) + ").docx"), "taken " + std::to_string(n));
    }
    // The name after the limit is free but must not be tried.
    EXPECT_FALSE(fs::exists(dir + "/report S (11).docx"));
}

TEST_F(Operations, MoveWithRenameNeverOverwritesANameTakenDuringTheMove) {
    // Someone else creates the chosen conflict name between the check and the move: their
    // entry stays and ours takes the next name, on every way the file system may take a
    // rename that must not replace.
    using support = plat::no_replace_support;
    int case_number = 0;
    // Two kinds of entry, three levels of support and two kinds of move give 12 cases, each in its
    // own folder, so entries left by one cannot satisfy or disturb another.
    for (const bool folder : {false, true}) {
        for (const support level : {support::full, support::no_flag, support::no_flag_no_links}) {
            for (const bool cross_device : {false, true}) {
                const std::string where = dir + "/case" + std::to_string(++case_number);
                const std::string mine = where + (folder ? "/box" : "/report.docx");
                const std::string first = where + (folder ? "/box S" : "/report S.docx");
                const std::string second = where + (folder ? "/box S (2)" : "/report S (2).docx");
                // For a folder the marker is a file inside it. For a file the suffix is empty, and
                // the same expression names the file itself.
                const std::string content_of_mine = folder ? "/inside" : "";
                fs::create_directories(where);
                if (folder) fs::create_directories(mine);
                write_file(mine + content_of_mine, "mine");
                plat::limit_no_replace_support(level);
                plat::force_cross_device_moves(cross_device);
                int created = 0;
                plat::set_move_hook([&](const std::string&, const std::string& to) -> std::uint32_t {
                    // The counter goes up only when the first name is the target, because the
                    // second half of the condition is not evaluated otherwise. The competing entry
                    // is thus created once, on the first attempt at that name.
                    if (to == first && created++ == 0) {
                        if (folder) fs::create_directories(first);
                        write_file(first + content_of_mine, "theirs");
                    }
                    // Zero lets the move go on, so the code under test has to discover the
                    // competing entry by itself.
                    return 0;
                });

                std::uint8_t new_name = 9;
                const std::string label = where + (folder ? " folder" : " file");
                EXPECT_TRUE(gfs::move_with_rename(mine, mine, "S", 10, true, new_name)) << label;
                // The hook refers to local variables of this loop pass, so it must be removed
                // before they go out of scope.
                plat::set_move_hook(nullptr);
                EXPECT_EQ(new_name, 1) << label;
                // A count of 1 means that the first name was attempted once and then given up, not
                // tried again.
                EXPECT_EQ(created, 1) << label;
                EXPECT_EQ(read_file(first + content_of_mine), "theirs") << label;
                EXPECT_EQ(read_file(second + content_of_mine), "mine") << label;
                EXPECT_FALSE(fs::exists(mine)) << label;
                std::set<std::string> left;
                for (const auto& e : fs::directory_iterator(where)) left.insert(e.path().filename());
                // Exactly the two names may remain. This catches a reserved empty entry or a
                // working copy on the paths that cannot use a single non-replacing rename.
                EXPECT_EQ(left, (std::set<std::string>{fs::path(first).filename(), fs::path(second).filename()}))
                    << label << ": no placeholder or partial copy is left";
            }
        }
    }
}

TEST_F(Operations, MoveWithRenameTriesThePlainDestinationFirst) {
    write_file(dir + "/a", "A");
    std::uint8_t new_name = 9;
    // With the fifth argument false the destination is tried as given, and the flag stays 0
    // because no conflict name was needed.
    EXPECT_TRUE(gfs::move_with_rename(dir + "/a", dir + "/b.txt", "S", 10, false, new_name));
    EXPECT_EQ(new_name, 0);
    EXPECT_EQ(read_file(dir + "/b.txt"), "A");

    // The plain destination is a folder: the file takes a conflict name beside it.
    fs::create_directories(dir + "/c.txt");
    // The source is b.txt, the result of the first move. A folder in the way is treated like a
    // taken name and does not make the call fail.
    EXPECT_TRUE(gfs::move_with_rename(dir + "/b.txt", dir + "/c.txt", "S", 10, false, new_name));
    EXPECT_EQ(new_name, 1);
    EXPECT_EQ(read_file(dir + "/c S.txt"), "A");
}

TEST_F(Operations, MoveWithRenameRefusesATooLongDestinationBeforeMoving) {
    plat::set_long_paths_enabled(false);
    write_file(dir + "/a", "A");
    // The length works out as dir.size() + 1 + (259 - dir.size()) = 260, one over the limit
    // whatever the temporary folder is called.
    const std::string too_long = dir + "/" + std::string(259 - dir.size(), 'y');
    std::uint8_t new_name = 9;
    // The length is checked in both modes, before any conflict name is built and before anything
    // is moved.
    for (bool always : {false, true}) {
        try {
            gfs::move_with_rename(dir + "/a", too_long, "S", 10, always, new_name);
            ADD_FAILURE() << "no exception";
        } catch (const tessalyexception& e) {
            EXPECT_EQ(e.code(), 8);
            EXPECT_EQ(e.message(), "tessalyexception::PathTooLong");
            const auto details = e.details();
            // Must hold before the pointer is used below, so the test stops here if there are no
            // details.
            ASSERT_TRUE(details);
            const auto stack = details->get<std::list<std::string>>("ex_call_stack");
            EXPECT_EQ(stack, std::list<std::string>{"genericfilesystem::move_with_rename()"});
        }
    }
    EXPECT_EQ(read_file(dir + "/a"), "A");
    // The exception comes before the flag is written, so callers cannot rely on its value after
    // one.
    EXPECT_EQ(new_name, 9);
}

TEST_F(Operations, DeleteToTheTrash) {
    // The environment must define XDG_DATA_HOME. getenv returns null otherwise, and a std::string
    // cannot be built from null.
    const std::string trash = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash";
    write_file(dir + "/binned.txt", "recoverable");
    fs::create_directories(dir + "/binned-folder/sub");
    EXPECT_TRUE(gfs::delete_fle_or_folder_utf8(dir + "/binned.txt", true, false));
    // The trailing slash must not become part of the name: the folder arrives in the trash as
    // "binned-folder".
    EXPECT_TRUE(gfs::delete_fle_or_folder_utf8(dir + "/binned-folder/", true, false));
    EXPECT_FALSE(fs::exists(dir + "/binned.txt"));
    EXPECT_FALSE(fs::exists(dir + "/binned-folder"));
    EXPECT_EQ(read_file(trash + "/files/binned.txt"), "recoverable");
    EXPECT_TRUE(fs::is_directory(trash + "/files/binned-folder/sub"));
    // The trash keeps the content under files and a matching .trashinfo under info, whose Path
    // entry records where the item came from.
    EXPECT_NE(read_file(trash + "/info/binned.txt.trashinfo").find("Path="), std::string::npos);
}

TEST_F(Operations, ARefusedTrashNeverBecomesAPermanentDeletion) {
    write_file(dir + "/keep", "K");
    plat::inject_failure(dir + "/keep", plat::op_trash, 5);
    fs_test::log_capture log;
    // Being unable to use the trash is reported as a failure with the file still in place.
    // Deleting it instead would lose data the user expected to get back.
    EXPECT_FALSE(gfs::delete_fle_or_folder_utf8(dir + "/keep", true, true));
    EXPECT_EQ(read_file(dir + "/keep"), "K");
    EXPECT_NE(log.text().find("[DBG] fina=\"" + dir + "/keep\" Impossible de supprime le fichier/dossier."),
              std::string::npos);
}

TEST_F(Operations, DeleteForGood) {
    const std::string trash = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash";
    fs::create_directories(dir + "/gone/a/b");
    write_file(dir + "/gone/a/b/f");
    write_file(dir + "/gone-file.txt");
    EXPECT_TRUE(gfs::delete_fle_or_folder_utf8(dir + "/gone", false, false));
    EXPECT_TRUE(gfs::delete_fle_or_folder_utf8(dir + "/gone-file.txt", false, false));
    EXPECT_FALSE(fs::exists(dir + "/gone"));
    EXPECT_FALSE(fs::exists(dir + "/gone-file.txt"));
    // Deletion for good must bypass the trash, so the names are looked for there as well.
    EXPECT_FALSE(fs::exists(trash + "/files/gone"));
    EXPECT_FALSE(fs::exists(trash + "/files/gone-file.txt"));
}

// The wanted state is already reached, so both ways of deleting return true. Each still logs its
// own message, the one for the trash with error code 2.
TEST_F(Operations, DeletingAMissingPathSucceeds) {
    fs_test::log_capture log;
    EXPECT_TRUE(gfs::delete_fle_or_folder_utf8(dir + "/never-was", false, false));
    EXPECT_TRUE(gfs::delete_fle_or_folder_utf8(dir + "/never-was", true, false));
    const std::string text = log.text();
    EXPECT_NE(text.find("Error, path does not exist"), std::string::npos);
    EXPECT_NE(text.find("[DBG] Une erreur a eu lieu lors de la mise en corbeille du fichier/dossier avec fonction Qt " +
                        dir + "/never-was : Code Erreur : 2"),
              std::string::npos)
        << text;
}

TEST_F(Operations, DeletingAFolderCleansTheClientsDenyEntriesFirst) {
    fs_doubles::set_public_config(true);
    fs::create_directories(dir + "/ro/sub");
    write_file(dir + "/ro/sub/f");
    make_read_only(dir + "/ro/sub");
    // Checks the starting point: the denied rights really took the write bits away, so the later
    // result is not true by accident.
    EXPECT_EQ(fs_test::mode_of(dir + "/ro/sub") & 0222, 0u);
    EXPECT_TRUE(gfs::delete_fle_or_folder_utf8(dir + "/ro", true, false));
    const std::string trash = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files/ro/sub";
    // They start as false, so the check below can pass only if the rights were read and granted.
    bool w = false, m = false, d = false;
    kestro::ntfs::get_rights(trash, w, m, d);
    EXPECT_TRUE(w && m && d) << "the binned folder carries no deny entry of the client";
}

TEST_F(Operations, DeleteFolderContentsMovesAnUndeletableEntryAside) {
    fs::create_directories(dir + "/box/sub");
    write_file(dir + "/box/a", "a");
    write_file(dir + "/box/stuck", "stuck content");
    write_file(dir + "/box/sub/c", "c");
    // Only removal fails for this entry, moving it still works. That is what allows the fallback
    // to the temporary folder.
    plat::inject_failure(dir + "/box/stuck", plat::op_remove, 5);

    const std::string temp = gfs::get_temp_folder();
    // The temporary folder may hold entries of others, so the new one is found by comparing the
    // listing before and after.
    std::set<std::string> before;
    for (const auto& e : fs::directory_iterator(temp)) before.insert(e.path().filename());

    // An entry moved aside counts as cleared, so the call returns true. The second argument false
    // keeps the emptied folder itself.
    EXPECT_TRUE(gfs::delete_folder_contents(dir + "/box", false));
    EXPECT_TRUE(fs::is_directory(dir + "/box"));
    EXPECT_TRUE(fs::is_empty(dir + "/box"));

    std::vector<std::string> added;
    for (const auto& e : fs::directory_iterator(temp)) {
        if (!before.count(e.path().filename())) added.push_back(e.path().filename());
    }
    // Stops the test unless exactly one entry was added, since added[0] is read below.
    ASSERT_EQ(added.size(), 1u);
    // The new name is 13 letters and digits and does not contain the old one, so entries of the
    // same name do not collide there.
    EXPECT_EQ(added[0].size(), 13u);
    EXPECT_EQ(added[0].find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"),
              std::string::npos);
    EXPECT_EQ(read_file(temp + added[0]), "stuck content") << "moved aside, not lost";
}

TEST_F(Operations, DeleteFolderContentsGoesOnAfterAFailure) {
    fs::create_directories(dir + "/box");
    write_file(dir + "/box/a");
    write_file(dir + "/box/stuck", "S");
    write_file(dir + "/box/z");
    // The two flags are combined so that the fallback of moving the entry aside fails as well.
    // With removal alone refused, the call would succeed as in the test above.
    plat::inject_failure(dir + "/box/stuck", plat::op_remove | plat::op_move, 5);
    EXPECT_FALSE(gfs::delete_folder_contents(dir + "/box", false));
    // A directory listing has no fixed order. That both neighbours are gone shows that the work
    // went on, whichever entry came first.
    EXPECT_FALSE(fs::exists(dir + "/box/a"));
    EXPECT_FALSE(fs::exists(dir + "/box/z"));
    EXPECT_EQ(read_file(dir + "/box/stuck"), "S");

    plat::clear_injected_failures();
    // With the cause gone the rest can be deleted, and the second argument true removes the folder
    // too.
    EXPECT_TRUE(gfs::delete_folder_contents(dir + "/box", true));
    EXPECT_FALSE(fs::exists(dir + "/box"));
}

TEST_F(Operations, HeldFoldersCannotBeMovedOrDeletedByTheClient) {
    fs::create_directories(dir + "/parent/root/inside");
    write_file(dir + "/parent/root/inside/f", "f");
    ASSERT_TRUE(folder_lock_registry::instance().lock(dir + "/parent/root"));
    std::int32_t code = -1;
    EXPECT_FALSE(gfs::move_utf8(dir + "/parent/root", dir + "/moved", code));
    EXPECT_EQ(code, gfs::move_sharing_violation);
    // Moving or deleting the parent would take the held folder along, so the lock also has to be
    // looked for below the given path.
    EXPECT_FALSE(gfs::move_utf8(dir + "/parent", dir + "/moved", code)) << "nor a folder holding it";
    EXPECT_FALSE(gfs::delete_fle_or_folder_utf8(dir + "/parent/root", true, false));
    EXPECT_FALSE(gfs::delete_fle_or_folder_utf8(dir + "/parent", false, false));
    EXPECT_TRUE(fs::is_directory(dir + "/parent/root"));
    // Files inside stay free.
    EXPECT_TRUE(gfs::move_utf8(dir + "/parent/root/inside/f", dir + "/parent/root/g", code));
    EXPECT_TRUE(gfs::delete_fle_or_folder_utf8(dir + "/parent/root/inside", false, false));

    ASSERT_TRUE(folder_lock_registry::instance().unlock(dir + "/parent/root"));
    // The same move that was refused above now works, so the lock was the reason for the refusal.
    EXPECT_TRUE(gfs::move_utf8(dir + "/parent/root", dir + "/moved", code));
}

// Forward slashes become backslashes, a prefix already present is not added again, and the two
// leading backslashes of a share are replaced by the UNC form of the prefix.
TEST(LongPath, TextForms) {
    EXPECT_EQ(genericfilesystem::to_long_path("C:/a/b"), "\\\\?\\C:\\a\\b");
    EXPECT_EQ(genericfilesystem::to_long_path("\\\\?\\C:/a"), "\\\\?\\C:\\a");
    EXPECT_EQ(genericfilesystem::to_long_path("\\\\server\\share\\f"), "\\\\?\\UNC\\server\\share\\f");
}
