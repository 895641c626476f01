// The file-system layer's side of the core's seams, driven through the error manager.

#include "core/error_manager.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "filesystem/filesystem_services.h"
#include "filesystem/fs_test_support.h"
#include "support/doubles/error_manager_seams.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Puts the file-system services on top of doubles for the core's seams, has the error manager
// report that the user's content is deleted, then reads the result from the disk and the message
// queue. Existence is asked with lstat, which does not follow links, so a dangling link would
// still count as present.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(FilesystemServices, TheContentThePlatformAskedToDeleteGoesWithItsTasksOnly) {
    const std::string dir = kestro_test::make_temp_dir("wipe");
    for (const char* folder : {"/Sync", "/Sync/deep", "/Team", "/Other"}) ::mkdir((dir + folder).c_str(), 0755);
    fs_test::write_file(dir + "/Sync/deep/a.txt");
    fs_test::write_file(dir + "/Team/b.txt");
    fs_test::write_file(dir + "/Other/keep.txt");

    seam_doubles::all doubles;
    doubles.install();
    // Only these two folders belong to tasks; /Other belongs to none, so its file must survive.
    doubles.configuration_double->tasks = {{1, dir + "/Sync"}, {2, dir + "/Team"}};
    install_filesystem_services();
    error_manager::instance()->on_user_content_deleted();

    EXPECT_FALSE(exists(dir + "/Sync"));
    EXPECT_FALSE(exists(dir + "/Team"));
    EXPECT_TRUE(exists(dir + "/Other/keep.txt"));
    EXPECT_EQ(msgdispatch::instance()->fetch_messages(MSG_CLOSE_APP).size(), 1u);

    error_manager::destroy_instance();
    seams::reset_all();
}

}  // namespace
