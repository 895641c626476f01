// Questions about paths, folder listing, system folders and shortcuts.

#include "filesystem/genericfilesystem.h"

#include "filesystem/fs_test_support.h"
#include "platform/disk_space.h"
#include "platform/hidden_attribute.h"
#include "platform/shortcuts.h"
#include "support/stand_in_program.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <filesystem>
#include <random>

namespace gfs = genericfilesystem;
using fs_test::write_file;

// Most of these queries answer through their return value and report failure through the flag, so
// a false or a 0 means something only once the flag has been read. The tree holds files of 10, 5
// and 0 bytes on three levels.
TEST(PathQuestions, ExistsKindAndSizes) {
    const std::string dir = kestro_test::make_temp_dir("q");
    write_file(dir + "/ten.bin", "0123456789");
    std::filesystem::create_directories(dir + "/sub/deeper");
    write_file(dir + "/sub/five.bin", "01234");
    write_file(dir + "/sub/deeper/empty.bin", "");

    // Starts at 7, neither 0 nor 1, so the check below proves that a successful query writes the
    // flag instead of leaving it alone.
    std::uint8_t flag = 7;
    EXPECT_TRUE(gfs::exists_utf8(dir + "/ten.bin", &flag));
    EXPECT_EQ(flag, 0);
    EXPECT_FALSE(gfs::exists_utf8(dir + "/missing", &flag));
    EXPECT_EQ(flag, 1);

    EXPECT_TRUE(gfs::is_directory_utf8(dir + "/sub", &flag));
    EXPECT_FALSE(gfs::is_directory_utf8(dir + "/ten.bin", &flag));
    EXPECT_EQ(flag, 0);
    EXPECT_FALSE(gfs::is_directory_utf8(dir + "/missing", &flag));
    EXPECT_EQ(flag, 1);

    // Unlike is_directory_utf8, this query does not treat a missing path as an error. The flag is
    // still 1 from the check before, so reading 0 afterwards shows that it was cleared.
    EXPECT_TRUE(gfs::is_regular_file_utf8(dir + "/ten.bin", &flag));
    EXPECT_FALSE(gfs::is_regular_file_utf8(dir + "/missing", &flag));
    EXPECT_EQ(flag, 0) << "a missing path is simply not a file";
    EXPECT_TRUE(gfs::is_file_utf8(dir + "/ten.bin"));

    // A folder is empty when it has no entries, a file when it has no bytes. A missing path also
    // gives false, and the flag of 1 tells it apart from something with content.
    EXPECT_TRUE(gfs::is_empty_utf8(dir + "/sub/deeper/empty.bin", &flag));
    EXPECT_FALSE(gfs::is_empty_utf8(dir + "/sub", &flag));
    EXPECT_FALSE(gfs::is_empty_utf8(dir + "/missing", &flag));
    EXPECT_EQ(flag, 1);

    EXPECT_EQ(gfs::file_size_utf8(dir + "/ten.bin", &flag), 10u);
    EXPECT_EQ(gfs::file_size_utf8(dir + "/missing", &flag), 0u);
    EXPECT_EQ(flag, 1);
    // The sum covers the whole tree: 10 for ten.bin, 5 for sub/five.bin and 0 for the empty file
    // two levels down. The folders themselves add nothing.
    EXPECT_EQ(gfs::folder_size_utf8(dir, &flag), 15u);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(gfs::folder_size_utf8(dir + "/missing", &flag), 0u);
    EXPECT_EQ(flag, 1);
}

TEST(PathQuestions, MissingFolderLogsTheReason) {
    // The capture has to exist before the query, which is made here without a flag, so the log is
    // the place where the reason can be seen.
    fs_test::log_capture log;
    gfs::is_directory_utf8("/no/such/folder/here");
    EXPECT_NE(log.text().find("Error, path does not exist"), std::string::npos);
}

TEST(PathQuestions, LastWriteTimeIsSecondsSince1970) {
    const std::string dir = kestro_test::make_temp_dir("t");
    write_file(dir + "/f");
    // 1700000123 is 19675 whole days of 86400 seconds plus 80123 seconds, and 80123 is 22 h 15 min
    // 23 s. A result shifted to local time would miss this in any zone that is not at UTC.
    const std::time_t when = 1700000123;  // 2023-11-14 22:15:23 UTC
    boost::filesystem::last_write_time(dir + "/f", when);
    const auto t = gfs::last_write_time_utf8(dir + "/f");
    ASSERT_FALSE(t.is_not_a_date_time());
    EXPECT_EQ(t, boost::posix_time::ptime(boost::gregorian::date(2023, 11, 14),
                                          boost::posix_time::time_duration(22, 15, 23)));
    // A missing file yields not_a_date_time, so it cannot be mistaken for a file written in 1970.
    EXPECT_TRUE(gfs::last_write_time_utf8(dir + "/missing").is_not_a_date_time());
}

// Pins the corner cases of splitting a path: only the last dot starts an extension, a name such as
// ".cfg" is its own extension, a trailing slash gives the name ".", and ".." has no extension.
TEST(PathQuestions, NamePartsTable) {
    struct row {
        const char* path;
        const char* extension;
        const char* name;
        const char* parent;
    } rows[] = {
        {"/a/b/report.docx", ".docx", "report.docx", "/a/b"},
        {"/a/b/archive.tar.gz", ".gz", "archive.tar.gz", "/a/b"},
        {"/a/b/.cfg", ".cfg", ".cfg", "/a/b"},
        {"/a/b/noext", "", "noext", "/a/b"},
        {"/a/b/", "", ".", "/a/b"},
        {"/a/..", "", "..", "/a"},
        {"/a/back\\slash.txt", ".txt", "back\\slash.txt", "/a"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(gfs::extension_utf8(r.path), r.extension) << r.path;
        EXPECT_EQ(gfs::file_name_utf8(r.path), r.name) << r.path;
        EXPECT_EQ(gfs::parent_path_utf8(r.path), r.parent) << r.path;
    }
    // The root is an element of its own, and the trailing slash becomes a last element ".", in
    // step with the name given for "/a/b/" in the table.
    EXPECT_EQ(gfs::split_path("/a/b/"), (std::vector<std::string>{"/", "a", "b", "."}));
    // The name is read as the path library reads it, whatever separators and dots a path holds.
    std::mt19937 random(7);
    // The slash is listed twice so that runs of separators come up more often. The array has no
    // terminating null, so sizeof is exactly the 7 choices. The fixed seed makes a failing path
    // come back on the next run.
    const char parts[] = {'/', '/', 'a', 'b', '.', '\\', ' '};
    for (int i = 0; i < 20000; ++i) {
        std::string path;
        // Lengths run from 0 to 8, so the empty path is among those compared.
        for (std::size_t length = random() % 9; length > 0; --length) path += parts[random() % sizeof parts];
        EXPECT_EQ(gfs::file_name_utf8(path), boost::filesystem::path(path).filename().string()) << "\"" << path << "\"";
    }
    // Repeated slashes shrink to one, at the front as well, while the trailing slash is kept.
    EXPECT_EQ(gfs::generic_path_utf8("//a///b/"), "/a/b/");
    EXPECT_EQ(gfs::native_path_utf8("/a/b\\c"), "/a/b\\c") << "a backslash is part of a name here";
}

TEST(PathQuestions, RelativePathAndSubPath) {
    // The base may end in a slash or not; the result is the same and has no leading slash.
    EXPECT_EQ(gfs::relative_path_utf8("/base/root/", "/base/root/x/y.txt"), "x/y.txt");
    EXPECT_EQ(gfs::relative_path_utf8("/base/root", "/base/root/x/y.txt"), "x/y.txt");

    // The first argument is the folder and the second the candidate. Both sides are the same
    // folder once repeated and trailing slashes are gone, so the third argument decides: it says
    // whether a folder counts as lying inside itself.
    EXPECT_FALSE(gfs::is_sub_path("//a//b/", "/a/b", false));
    EXPECT_TRUE(gfs::is_sub_path("//a//b/", "/a/b", true));
    EXPECT_TRUE(gfs::is_sub_path("/a/b", "/a/b/c", false));
    // "/a" is a text prefix of "/ab", so a plain prefix comparison would wrongly accept it; the
    // match has to end at a separator.
    EXPECT_FALSE(gfs::is_sub_path("/a", "/ab", false));
    EXPECT_FALSE(gfs::is_sub_path("/a/B", "/a/b/c", false)) << "letter case counts";
}

TEST(PathQuestions, RootTable) {
    // A drive letter counts as a root here too, with or without its slash, but nothing may follow
    // it.
    EXPECT_TRUE(gfs::is_rozur_root("/"));
    EXPECT_TRUE(gfs::is_rozur_root("C:"));
    EXPECT_TRUE(gfs::is_rozur_root("C:/"));
    EXPECT_FALSE(gfs::is_rozur_root("C:/folder"));
    EXPECT_FALSE(gfs::is_rozur_root("/home"));
    EXPECT_FALSE(gfs::is_rozur_root(""));
}

TEST(PathQuestions, HiddenWalksUpToTheRoot) {
    const std::string root = kestro_test::make_temp_dir("h");
    std::filesystem::create_directories(root + "/visible/inner");
    std::filesystem::create_directories(root + "/secret/inner");
    write_file(root + "/.dotfile");
    // Only "secret" is marked, so the answer for "secret/inner" below can come only from looking
    // at its parent. The later checks mean nothing without the attribute, hence the ASSERT.
    ASSERT_TRUE(plat::set_hidden_attribute(root + "/secret", true)) << "extended attributes needed";

    EXPECT_FALSE(gfs::is_hidden(root + "/visible/inner", root));
    EXPECT_TRUE(gfs::is_hidden(root + "/secret/inner", root));
    EXPECT_TRUE(gfs::is_hidden(root + "/secret", root));
    EXPECT_FALSE(gfs::is_hidden(root + "/.dotfile", root)) << "a dot name is an ordinary name";

    // The root itself is tested, and the walk stops there.
    ASSERT_TRUE(plat::set_hidden_attribute(root, true));
    EXPECT_TRUE(gfs::is_hidden(root, root));
    // The root is now hidden, yet a walk that starts below it does not count the root's own
    // attribute. Otherwise one hidden root would hide its whole content.
    EXPECT_FALSE(gfs::is_hidden(root + "/visible/inner", root));
    // With no root to stop at, the same walk goes on past the folder marked above and finds it
    // hidden.
    EXPECT_TRUE(gfs::is_hidden(root + "/visible/inner", "")) << "an empty root walks to the top";
    ASSERT_TRUE(plat::set_hidden_attribute(root, false));
    EXPECT_FALSE(gfs::is_hidden("", root));
}

TEST(PathQuestions, ExactCaseAndListing) {
    const std::string dir = kestro_test::make_temp_dir("c");
    write_file(dir + "/Report.txt");
    std::filesystem::create_directories(dir + "/a/b");
    write_file(dir + "/a/b/f");
    write_file(dir + "/a/g");

    std::uint8_t flag = 0;
    EXPECT_TRUE(gfs::exists_exact_case(dir + "/Report.txt", &flag));
    EXPECT_FALSE(gfs::exists_exact_case(dir + "/report.txt", &flag));
    EXPECT_EQ(flag, 1) << "nothing exists under that case on a case-sensitive file system";

    std::vector<std::string> listed;
    // With recursion on, the three entries are b, b/f and g.
    gfs::list_directory(dir + "/a", listed, true);
    ASSERT_EQ(listed.size(), 3u);
    // Gives an entry's position in the list, or the list's size when it is absent. That is why a
    // position below 3 further down means "present".
    const auto at = [&](const std::string& p) {
        return std::find(listed.begin(), listed.end(), p) - listed.begin();
    };
    // The order of b and g is left open; what is fixed is that b/f comes straight after b.
    EXPECT_EQ(at(dir + "/a/b") + 1, at(dir + "/a/b/f")) << "a folder's entries follow it";
    EXPECT_LT(at(dir + "/a/g"), 3);

    // A link back to a parent is listed, not entered.
    std::filesystem::create_directory_symlink(dir + "/a", dir + "/a/b/loop");
    listed.clear();
    gfs::list_directory(dir + "/a", listed, true);
    // The link adds one entry to the earlier three. Entering it would list the content of "a"
    // again through b/loop.
    EXPECT_EQ(listed.size(), 4u);
}

TEST(SystemFolders, PlacesAndFreeSpace) {
    const std::string temp = gfs::get_temp_folder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '/');
    // The test needs XDG_RUNTIME_DIR and XDG_DATA_HOME to be set, because a std::string must not
    // be built from the null that getenv returns for an unset variable.
    EXPECT_EQ(temp, std::string(std::getenv("XDG_RUNTIME_DIR")) + "/Kestrova Derav/");
    EXPECT_EQ(fs_test::mode_of(temp), 0700u);
    EXPECT_EQ(gfs::get_local_app_data_folder(), std::string(std::getenv("XDG_DATA_HOME")));
    EXPECT_EQ(gfs::get_links_folder(), std::string(std::getenv("XDG_DATA_HOME")) + "/Kestrova Derav/Links");

    std::uint64_t free_bytes = 0;
    EXPECT_TRUE(gfs::get_free_disk_space(temp, free_bytes));
    EXPECT_GT(free_bytes, 0u);
    fs_test::log_capture log;
    EXPECT_FALSE(gfs::get_free_disk_space("/no/such/place", free_bytes));
    EXPECT_NE(log.text().find("[DBG] Impossible de recuperer le nombre de bytes disponibles"), std::string::npos);
}

TEST(Shortcuts, CreateReadAndChangeIcon) {
    const std::string dir = kestro_test::make_temp_dir("lnk");
    EXPECT_TRUE(gfs::create_shortcut(dir + "/one", "/data/sync", "Sync folder", "/opt/app/kd", 2));
    EXPECT_TRUE(std::filesystem::exists(dir + "/one.lnk")) << "\".lnk\" is appended";
    EXPECT_TRUE(gfs::create_shortcut(dir + "/two.lnk", "/data/other", "", "", 0));
    EXPECT_TRUE(std::filesystem::exists(dir + "/two.lnk"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/two.lnk.lnk"));

    EXPECT_EQ(gfs::get_shortcut_target(dir + "/one.lnk"), "/data/sync");
    // Reading completes the name with ".lnk" just as creating does, so a caller may use either
    // form.
    EXPECT_EQ(gfs::get_shortcut_target(dir + "/one"), "/data/sync");
    EXPECT_EQ(gfs::get_shortcut_target(dir + "/missing.lnk"), "");

    std::string icon;
    int index = -1;
    ASSERT_TRUE(gfs::get_shortcut_icon(dir + "/one.lnk", icon, index));
    EXPECT_EQ(icon, "/opt/app/kd");
    EXPECT_EQ(index, 2);
    ASSERT_TRUE(gfs::get_shortcut_icon(dir + "/two.lnk", icon, index));
    // The variable still holds the icon of one.lnk from the read before, so an empty value proves
    // that the call overwrites it.
    EXPECT_EQ(icon, "") << "no icon was given";

    EXPECT_TRUE(gfs::set_shortcut_icon(dir + "/two.lnk", "/opt/app/kd", 3));
    ASSERT_TRUE(gfs::get_shortcut_icon(dir + "/two.lnk", icon, index));
    EXPECT_EQ(icon, "/opt/app/kd");
    EXPECT_EQ(index, 3);
    // Changing the icon rewrites neither the target nor anything else checked here.
    EXPECT_EQ(gfs::get_shortcut_target(dir + "/two.lnk"), "/data/other");
    EXPECT_FALSE(gfs::set_shortcut_icon(dir + "/missing.lnk", "/x", 1));
}

TEST(Shortcuts, AFolderIconIsGioMetadataNeverADesktopIni) {
    kestro_test::stand_in_program gio("gio");
    plat::set_gio_program(gio.path);
    const std::string dir = kestro_test::make_temp_dir("icon");
    EXPECT_TRUE(gfs::set_folder_custom_icon(dir, "/opt/app/kd icon.svg", 1));
    EXPECT_FALSE(std::filesystem::exists(dir + "/desktop.ini"));
    EXPECT_FALSE(gfs::set_folder_custom_icon(dir + "/missing", "/opt/app/kd icon.svg", 1));
    // A single recorded call shows that the missing folder was refused without running gio. The
    // icon travels as a file URI, with its space as %20, while the folder is passed as a plain
    // path. The icon index does not appear in the command.
    EXPECT_EQ(gio.calls(),
              std::vector<std::string>{"set -t string " + dir + " metadata::custom-icon file:///opt/app/kd%20icon.svg"});
    gio.answer(1, "gio: Setting attribute metadata::custom-icon not supported");
    EXPECT_FALSE(gfs::set_folder_custom_icon(dir, "/opt/app/kd icon.svg", 1)) << "GIO without metadata";
    plat::set_gio_program(std::string());
}
