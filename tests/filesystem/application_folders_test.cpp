// The client's own folders, the working area, clean-ups, dumps and Explorer marks.

#include "filesystem/application_folders.h"

#include "core/program_info.h"
#include "core/translations.h"
#include "filesystem/fs_test_support.h"
#include "filesystem/genericfilesystem.h"
#include "platform/clock.h"
#include "platform/hidden_attribute.h"
#include "platform/bookmarks.h"
#include "platform/shortcuts.h"
#include "support/stand_in_program.h"
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;
namespace gfs = genericfilesystem;
using fs_test::mode_of;
using fs_test::read_file;
using fs_test::write_file;

namespace {

// An unset variable and an empty one both come back as "", so getenv's null pointer never reaches
// a std::string constructor. Callers cannot tell the two cases apart.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Has no trailing slash, unlike most of the folder getters checked against it, so the expectations
// below add the slash themselves. The environment is read again at each call.
std::string data_root() { return env("XDG_DATA_HOME") + "/Kestrova Derav"; }
// Built from XDG_RUNTIME_DIR at the time of the call: inside the scope of a runtime_dir_override
// it names the overridden place.
std::string working_area() { return env("XDG_RUNTIME_DIR") + "/Kestrova Derav"; }

// Points XDG_RUNTIME_DIR elsewhere for one test.
class runtime_dir_override {
public:
    // The old value is copied into saved before the body changes the variable. An empty argument
    // removes the variable instead of setting it to "", which is how PlacesAndModes reaches the
    // TMPDIR fallback.
    explicit runtime_dir_override(const std::string& value) : saved(env("XDG_RUNTIME_DIR")) {
        if (value.empty()) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
        }
    }
    // Runs when the scope ends, also when a failed ASSERT returns early from the test, so the
    // tests that follow get their runtime folder back.
    ~runtime_dir_override() { setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); }

private:
    std::string saved;
};

// Expects the path as the getters give it, with one slash at the end. A failed ASSERT in here
// returns from this helper only, and the calling test goes on.
void expect_private_folder(const std::string& folder_with_slash) {
    ASSERT_FALSE(folder_with_slash.empty());
    // The slash has to go first: with it, a path lookup follows a symbolic link to its target, and
    // the link check below could not see the link. The ASSERT above keeps size() - 1 from wrapping
    // round on an empty string.
    const std::string folder = folder_with_slash.substr(0, folder_with_slash.size() - 1);
    // Asked separately because is_directory follows links and would also be true for a link to a
    // directory.
    EXPECT_FALSE(fs::is_symlink(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
    struct stat st {};
    // lstat reads the owner of the entry itself; stat would report the owner of a link's target.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

}  // namespace

TEST(ApplicationFolders, Getters) {
    const std::string root = data_root();
    // Starts without the folder, so that the call with false can be seen to create nothing. That
    // check must stay ahead of the call with true further down, which does create it.
    fs::remove_all(root + "/Dumps");
    EXPECT_EQ(get_dumps_folder(false), root + "/Dumps/");
    EXPECT_FALSE(fs::exists(root + "/Dumps"));

    EXPECT_EQ(get_app_data_folder(), root + "/");
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(get_config_folder(), root + "/Config/");
    EXPECT_TRUE(fs::is_directory(root + "/Config"));
    EXPECT_EQ(get_config_db_path(), root + "/Config/config.db");
    EXPECT_EQ(get_folderscache_db_path(), root + "/Config/folderscache.db");
    EXPECT_EQ(get_statescache_db_path(), root + "/Config/statescache.db");
    EXPECT_FALSE(fs::exists(root + "/Config/config.db")) << "file paths create no file";
    EXPECT_EQ(get_log_file_path_utf8(), root + "/Logs/log.txt");
    EXPECT_EQ(get_log_file_path(), QString::fromStdString(root + "/Logs/log.txt"));
    EXPECT_TRUE(fs::is_directory(root + "/Logs"));
    EXPECT_EQ(get_dumps_folder(true), root + "/Dumps/");
    EXPECT_TRUE(fs::is_directory(root + "/Dumps"));
    // The one folder here that is returned without a slash at its end; code that appends a file
    // name must add one.
    EXPECT_EQ(get_updates_folder(), root + "/Updates");
    EXPECT_TRUE(fs::is_directory(root + "/Updates"));
    EXPECT_EQ(get_downloads_folder(), root + "/Downloads/");
    EXPECT_TRUE(fs::is_directory(root + "/Downloads"));

    const std::string work = working_area();
    EXPECT_EQ(get_uploads_folder(), work + "/Uploads/");
    EXPECT_EQ(get_reports_folder(), work + "/Reports/");
    EXPECT_TRUE(fs::is_directory(work + "/Uploads"));
    EXPECT_TRUE(fs::is_directory(work + "/Reports"));
    EXPECT_EQ(get_profile_picture_path(), QString::fromStdString(work + "/profile.png"));
    expect_private_folder(work + "/");
}

// A link stands exactly where the working area would go. The client must pick a place outside the
// runtime folder altogether, and must leave the link's target empty.
TEST(WorkingArea, RefusedWhenItIsASymbolicLink) {
    const std::string runtime = kestro_test::make_temp_dir("runtime");
    const std::string elsewhere = kestro_test::make_temp_dir("victim");
    fs::create_directory_symlink(elsewhere, runtime + "/Kestrova Derav");
    runtime_dir_override over(runtime);
    // Set up before the calls that meet the link, so that the refusal they log is captured.
    fs_test::log_capture log;
    const std::string temp = gfs::get_temp_folder();
    // rfind with position 0 matches only at the start of the string, so npos means the chosen
    // folder does not lie under the runtime folder.
    EXPECT_EQ(temp.rfind(runtime, 0), std::string::npos) << temp;
    expect_private_folder(temp);
    // Creates a subfolder of the working area. Had the link been followed, Uploads would turn up
    // in elsewhere and the next check would fail.
    get_uploads_folder();
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was created through the link";
    EXPECT_NE(log.text().find("[FS] Dossier de travail refuse"), std::string::npos);
}

TEST(WorkingArea, RefusedWhenAnotherUserOwnsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    const std::string runtime = kestro_test::make_temp_dir("runtime");
    const std::string planted = runtime + "/Kestrova Derav";
    fs::create_directories(planted);
    // The test runs as user 0 at this point, so 4242 is sure to be another owner.
    ASSERT_EQ(::chown(planted.c_str(), 4242, 4242), 0);
    runtime_dir_override over(runtime);
    const std::string temp = gfs::get_temp_folder();
    EXPECT_NE(temp, planted + "/");
    expect_private_folder(temp);
    get_reports_folder();
    EXPECT_TRUE(fs::is_empty(planted));
}

TEST(WorkingArea, PlacesAndModes) {
    const std::string runtime = kestro_test::make_temp_dir("runtime");
    fs::create_directories(runtime + "/Kestrova Derav");
    // The mode is replaced outright, so the starting point is 0755 whatever the umask made of the
    // new folder. An area that is too open but owned by the user is tightened and kept, not
    // refused like the two above.
    fs::permissions(runtime + "/Kestrova Derav", fs::perms(0755), fs::perm_options::replace);
    {
        runtime_dir_override over(runtime);
        EXPECT_EQ(gfs::get_temp_folder(), runtime + "/Kestrova Derav/");
        EXPECT_EQ(mode_of(runtime + "/Kestrova Derav"), 0700u) << "made private again";
    }
    {
        runtime_dir_override over("");
        // Without a runtime folder the area goes under TMPDIR, with the user's id in its name, so
        // that two users sharing that folder get separate areas.
        const std::string expected = env("TMPDIR") + "/Kestrova Derav-" + std::to_string(::geteuid()) + "/";
        EXPECT_EQ(gfs::get_temp_folder(), expected);
        expect_private_folder(expected);
    }
}

TEST(Cleanup, StaleWorkingFilesBy7CalendarDays) {
    const std::string downloads = get_downloads_folder();
    const std::string uploads = get_uploads_folder();
    write_file(downloads + "old.part");
    write_file(uploads + "old-upload.part");
    write_file(downloads + "hidden.part");
    // Hidden file and subfolder are as old as the files that get deleted, so only the attribute
    // and the type can be what keeps them.
    ASSERT_TRUE(plat::set_hidden_attribute(downloads + "hidden.part", true));
    fs::create_directories(downloads + "folder");

    const QFileInfo info(QString::fromStdString(downloads + "old.part"));
    // Some file systems record no birth time, and Qt then returns an invalid date; the last write
    // stands in for it. The age is counted from this date, in midnights passed: a file made at
    // 23:50 is gone at 00:01 on the seventh day, little more than six full days later.
    const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.lastModified();

    // 23:59 on the sixth day: almost seven days for some files, but only six midnights.
    plat::set_fake_now(QDateTime(created.date().addDays(6), QTime(23, 59)));
    delete_old_temporary_files();
    EXPECT_TRUE(fs::exists(downloads + "old.part"));
    EXPECT_TRUE(fs::exists(uploads + "old-upload.part"));

    // One minute past the seventh midnight.
    plat::set_fake_now(QDateTime(created.date().addDays(7), QTime(0, 1)));
    // Captures from here on, so the lines checked below come from the second run, the one that
    // deletes.
    fs_test::log_capture log;
    delete_old_temporary_files();
    // Ends the fake date straight after the run, so that later tests do not work with a clock a
    // week ahead.
    plat::set_fake_now(QDateTime());
    EXPECT_FALSE(fs::exists(downloads + "old.part"));
    EXPECT_FALSE(fs::exists(uploads + "old-upload.part"));
    EXPECT_TRUE(fs::exists(downloads + "hidden.part")) << "hidden files are never deleted";
    EXPECT_TRUE(fs::is_directory(downloads + "folder"));
    const std::string text = log.text();
    EXPECT_NE(text.find("[FS] suppression des fichiers temporaires (>7  jours)"), std::string::npos);
    // The folder already ends in a slash and the message adds another, so the expected path has
    // two in a row before the file name.
    EXPECT_NE(text.find("[FS] suppression de \"" + downloads + "/old.part\" (7 jours)"), std::string::npos) << text;
    EXPECT_NE(text.find("[FS] suppression de \"" + uploads + "/old-upload.part\" (7 jours)"), std::string::npos);
}

TEST(Cleanup, ProductLineTemporaryFolder) {
    const std::string temp = gfs::get_temp_folder();
    fs::create_directories(temp + "Tessaly/inner");
    write_file(temp + "Tessaly/inner/f");
    // Makes sure Uploads exists before the clean-up; its survival is checked below.
    get_uploads_folder();
    fs_test::log_capture log;
    delete_temporary_files();
    // The second run finds nothing left to delete and must still log its line.
    delete_temporary_files();
    EXPECT_FALSE(fs::exists(temp + "Tessaly"));
    EXPECT_TRUE(fs::is_directory(temp + "Uploads")) << "the working area itself stays";
    const std::string text = log.text();
    const std::string line = "[FS] fichiers temporaires ont été supprimé";
    ASSERT_NE(text.find(line), std::string::npos);
    // Searches from one character past the first match, so it succeeds only if the line was logged
    // twice.
    EXPECT_NE(text.find(line, text.find(line) + 1), std::string::npos) << "also when there was nothing";
}

TEST(Dumps, ListAndDelete) {
    const std::string dumps = data_root() + "/Dumps";
    fs::remove_all(dumps);
    EXPECT_TRUE(list_dump_files().empty());
    EXPECT_FALSE(fs::exists(dumps)) << "listing creates nothing";
    delete_dump_files({});
    EXPECT_FALSE(fs::exists(dumps)) << "created, found empty and removed";

    fs::create_directories(dumps + "/nested");
    write_file(dumps + "/a.dmp");
    write_file(dumps + "/nested/b.dmp");
    auto files = list_dump_files();
    // Directory iteration has no defined order, so the list is sorted before it is compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{dumps + "/a.dmp", dumps + "/nested/b.dmp"}));
    delete_dump_files({dumps + "/a.dmp"});
    EXPECT_FALSE(fs::exists(dumps + "/a.dmp"));
    EXPECT_TRUE(fs::exists(dumps + "/nested/b.dmp")) << "a folder that is not empty stays";
    // The file is listed ahead of the folder that holds it. With both gone Dumps is empty, and it
    // goes too.
    delete_dump_files({dumps + "/nested/b.dmp", dumps + "/nested"});
    EXPECT_FALSE(fs::exists(dumps));
}

class Links : public ::testing::Test {
protected:
    // Empties the links folder before each test: numbering depends on the shortcuts already there,
    // so leftovers would shift the expected names.
    void SetUp() override {
        translations::instance()->load();
        links = gfs::get_links_folder();
        fs::remove_all(links);
        fs::create_directories(links);
    }
    // Puts back the version that some tests set to 0, even when an ASSERT ended the test early.
    void TearDown() override { plat::set_windows_version_code(11); }
    std::string links;
};

TEST_F(Links, ShortcutsAreReusedAndNumbered) {
    std::string shortcut;
    ASSERT_TRUE(add_folder_to_links("/data/one/Sync", shortcut));
    EXPECT_EQ(shortcut, links + "/Sync.lnk");
    EXPECT_EQ(gfs::get_shortcut_target(shortcut), "/data/one/Sync");
    std::string icon;
    int index = -1;
    ASSERT_TRUE(gfs::get_shortcut_icon(shortcut, icon, index));
    EXPECT_EQ(icon, application_file_path());
    EXPECT_EQ(index, 2);
    plat::shortcut_data data;
    ASSERT_TRUE(plat::read_shortcut(shortcut, data));
    EXPECT_EQ(data.description, translations::instance()->tr("TL_GUI_SYNC_DIR_LINK_DESCRIPTION"));
    // If the translation were missing and the key came back instead, the equality above could
    // still hold; this check rules that out.
    EXPECT_NE(data.description, "TL_GUI_SYNC_DIR_LINK_DESCRIPTION");

    ASSERT_TRUE(add_folder_to_links("/data/one/Sync/", shortcut));
    EXPECT_EQ(shortcut, links + "/Sync.lnk") << "the same folder reuses its shortcut";
    // A folder of the same name but another path takes the first free number: two gets 1, three
    // finds 1 taken and gets 2. Asking for two again returns its own shortcut, so ONE gets 3 and
    // not 4.
    ASSERT_TRUE(add_folder_to_links("/data/two/Sync", shortcut));
    EXPECT_EQ(shortcut, links + "/Sync 1.lnk");
    ASSERT_TRUE(add_folder_to_links("/data/three/Sync", shortcut));
    EXPECT_EQ(shortcut, links + "/Sync 2.lnk");
    ASSERT_TRUE(add_folder_to_links("/data/two/Sync", shortcut));
    EXPECT_EQ(shortcut, links + "/Sync 1.lnk");
    ASSERT_TRUE(add_folder_to_links("/data/ONE/Sync", shortcut));
    EXPECT_EQ(shortcut, links + "/Sync 3.lnk") << "letter case counts";
    // The root has no last path component to name the shortcut after, so the program's name is
    // used.
    ASSERT_TRUE(add_folder_to_links("/", shortcut));
    EXPECT_EQ(shortcut, links + "/Kestrova Derav.lnk");
    EXPECT_TRUE(add_folder_to_links_default("/data/four/Other"));
    EXPECT_TRUE(fs::exists(links + "/Other.lnk"));
    // Eight calls leave six files, because the repeated requests for one and two made none: Sync,
    // Sync 1, Sync 2, Sync 3, Kestrova Derav and Other.
    EXPECT_EQ(std::distance(fs::directory_iterator(links), fs::directory_iterator()), 6);

    remove_folder_from_links("/data/two/Sync");
    EXPECT_TRUE(fs::exists(links + "/Sync 1.lnk")) << "numbered shortcuts are left";
    // This folder's own shortcut is Sync 3. The unnumbered Sync.lnk points at /data/one/Sync, and
    // a target differing only in case must not count as a match.
    remove_folder_from_links("/data/ONE/Sync");
    EXPECT_TRUE(fs::exists(links + "/Sync.lnk")) << "another case is another folder";
    remove_folder_from_links("/data/one/Sync");
    EXPECT_FALSE(fs::exists(links + "/Sync.lnk"));
}

TEST_F(Links, NoIconWithoutAWindowsVersion) {
    plat::set_windows_version_code(0);
    std::string shortcut;
    ASSERT_TRUE(add_folder_to_links("/data/plain", shortcut));
    // Starts with a value other than the expected one, so an output left unwritten would fail the
    // check.
    std::string icon = "x";
    int index = -1;
    ASSERT_TRUE(gfs::get_shortcut_icon(shortcut, icon, index));
    EXPECT_EQ(icon, "");
}

TEST_F(Links, RepairPointsStaleIconsAtTheProgram) {
    const std::string executable = application_file_path();
    const std::string name = fs::path(executable).filename();
    const std::string dir = kestro_test::make_temp_dir("exe");
    // Gives present.lnk an icon file that really exists. It bears the program's file name, so only
    // its existence separates that shortcut from the stale ones.
    write_file(dir + "/" + name);
    fs::create_directories(links + "/nested");
    // Repair applies when the icon's file is gone and its name is the program's. That holds for
    // the two stale shortcuts, one of them in a subfolder; present fails the first condition and
    // foreign the second.
    ASSERT_TRUE(gfs::create_shortcut(links + "/stale.lnk", "/a", "", "/moved/away/" + name, 2));
    ASSERT_TRUE(gfs::create_shortcut(links + "/nested/stale.lnk", "/b", "", "/moved/away/" + name, 2));
    ASSERT_TRUE(gfs::create_shortcut(links + "/present.lnk", "/c", "", dir + "/" + name, 1));
    ASSERT_TRUE(gfs::create_shortcut(links + "/foreign.lnk", "/d", "", "/moved/away/other-program", 4));

    repair_link_icons();

    const auto icon_of = [](const std::string& shortcut) {
        std::string icon;
        int index = -1;
        gfs::get_shortcut_icon(shortcut, icon, index);
        return icon + "," + std::to_string(index);
    };
    // The path changes but the index 2 is kept.
    EXPECT_EQ(icon_of(links + "/stale.lnk"), executable + ",2");
    EXPECT_EQ(icon_of(links + "/nested/stale.lnk"), executable + ",2");
    EXPECT_EQ(icon_of(links + "/present.lnk"), dir + "/" + name + ",1");
    EXPECT_EQ(icon_of(links + "/foreign.lnk"), "/moved/away/other-program,4");
    EXPECT_EQ(gfs::get_shortcut_target(links + "/stale.lnk"), "/a");
}

TEST_F(Links, EachShortcutIsABookmarkAndTheUsersBookmarksStay) {
    const std::string bookmarks = plat::bookmarks_file();
    fs::create_directories(fs::path(bookmarks).parent_path());
    const std::string base = kestro_test::make_temp_dir("bookmarked");
    const std::string one = base + "/one/Sync Folder";
    const std::string two = base + "/two/Sync Folder";
    const std::string three = base + "/three/Other";
    for (const std::string& folder : {one, two, three}) fs::create_directories(folder);
    // The user has bookmarked the first folder too, under another label. The address is therefore
    // the same as in line_one, and only the label tells the client's line from the user's.
    const std::string users = "file:///home/me/Music Music\nfile://" + base + "/one/Sync%20Folder My own name\n";
    write_file(bookmarks, users);
    // The space is escaped in the address and plain in the label.
    const std::string line_one = "file://" + base + "/one/Sync%20Folder Sync Folder\n";
    const std::string line_two = "file://" + base + "/two/Sync%20Folder Sync Folder 1\n";
    const std::string line_three = "file://" + base + "/three/Other Other\n";

    ASSERT_TRUE(add_folder_to_links_default(one));
    ASSERT_TRUE(add_folder_to_links_default(two));
    // A repeated add must not write a second bookmark line.
    ASSERT_TRUE(add_folder_to_links_default(one));
    EXPECT_EQ(read_file(bookmarks), users + line_one + line_two) << "named as the shortcuts, once each";

    remove_folder_from_links(one);
    EXPECT_EQ(read_file(bookmarks), users + line_two) << "the user's bookmark of the same folder stays";

    // At start-up: a task folder that is gone loses its shortcut and bookmark; a shortcut whose
    // bookmark went missing gets it back.
    ASSERT_TRUE(add_folder_to_links_default(three));
    fs::remove_all(base + "/two");
    // Overwrites the file without line_three, so the shortcut of three has lost its bookmark while
    // that of the deleted folder two still has one.
    write_file(bookmarks, users + line_two);
    // Unlike remove_folder_from_links, this also removes a numbered shortcut, since its target is
    // gone. It does not restore the missing bookmark; the repair call below does.
    clean_links_folder();
    EXPECT_FALSE(fs::exists(links + "/Sync Folder 1.lnk"));
    EXPECT_TRUE(fs::exists(links + "/Other.lnk"));
    EXPECT_EQ(read_file(bookmarks), users);
    repair_link_icons();
    EXPECT_EQ(read_file(bookmarks), users + line_three);
}

TEST_F(Links, TheFolderIconIsGioMetadataAndAUsersDesktopIniIsNeverTouched) {
    // Takes the place of the gio tool: it replies with what answer sets and records its arguments,
    // so the test can check the exact commands.
    kestro_test::stand_in_program gio("gio");
    plat::set_gio_program(gio.path);
    const std::string dir = kestro_test::make_temp_dir("icon");
    const std::string users_own = "[.ShellClassInfo]\r\nIconResource=mine.ico,0\r\n";
    write_file(dir + "/desktop.ini", users_own);
    // The icon the program folder ships.
    const std::string icon = sync_folder_icon_file();
    write_file(icon, "<svg/>");
    const std::string uri = "file://" + icon;

    EXPECT_TRUE(set_sync_folder_icon(dir));
    // Reports the client's own icon as the current one, so removal goes on from the info query to
    // the unset command.
    gio.answer(0, "uri: file://" + dir + "\nattributes:\n  metadata::custom-icon: " + uri + "\n");
    EXPECT_TRUE(remove_sync_folder_icon(dir));
    gio.answer(0, "attributes:\n  metadata::custom-icon: file:///home/me/chosen.png\n");
    EXPECT_TRUE(remove_sync_folder_icon(dir)) << "an icon the user chose stays";
    // One command for setting, two for the first removal and one for the second, which stops after
    // the query because the icon is not the client's.
    EXPECT_EQ(gio.calls(), (std::vector<std::string>{"set -t string " + dir + " metadata::custom-icon " + uri,
                                                     "info -a metadata::custom-icon " + dir,
                                                     "set -t unset " + dir + " metadata::custom-icon",
                                                     "info -a metadata::custom-icon " + dir}));
    EXPECT_EQ(read_file(dir + "/desktop.ini"), users_own);

    plat::set_windows_version_code(0);
    EXPECT_FALSE(set_sync_folder_icon(dir));
    plat::set_windows_version_code(11);
    fs::remove(icon);
    EXPECT_FALSE(set_sync_folder_icon(dir)) << "no icon shipped, none pointed at";
    // Still four: neither refused call got as far as running gio.
    EXPECT_EQ(gio.calls().size(), 4u);
    EXPECT_EQ(read_file(dir + "/desktop.ini"), users_own);
    plat::set_gio_program(std::string());
}
