// The helper installer's operations over a scripted system: versions and the files found, the
// registration state, registration, the trash folder, the shell's restarts, the anchor
// script's arguments, install, update, uninstall, the registration sequence, the deferred
// update and the command line.
#include "installer.h"

#include "helper_log_support.h"
#include "scripted_installer_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace helper_installer;
using helpers_test::helper_log;
using helpers_test::scripted_installer_system;

const std::string module_path = "C:\\Users\\u\\AppData\\Local\\Kestrova Derav\\Bin\\KVHelperInstaller.exe";
// Globals of one source file are set up from top to bottom, so this has to stay below module_path
// and above the references into it. The expected values of the four folders are checked in the
// command line test.
const installer_folders folders = derive_folders(module_path);
const std::string& app = folders.application_directory;
const std::string& staging = folders.helper_install_directory;
const std::string& bin = folders.binaries_directory;
const std::string& trash = folders.trash_directory;
// Joined with a forward slash while the rest of the path has backslashes. Log lines expected in
// the deferred update tests repeat this mix as it stands, whereas a path found by listing a folder
// comes with a backslash here.
const std::string updates = bin + "dllexplorer/";

const FileVersion v2_1_10{2, 1, 10, 0};
const FileVersion v2_1_11{2, 1, 11, 0};
const FileVersion v2_0_99{2, 0, 99, 0};

std::vector<std::string> logged(const helper_log& log) { return helpers_test::last_run_lines(log.text()); }

// Compares whole lines, level included, so a part of a line does not count as found.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string all(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The lines appear in this order (others may come between).
void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    // The search goes on from the last hit and not after it, so the same line given twice in a row
    // is met by one occurrence.
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) {
            // The complete log goes into the failure, and the check stops there: once the end is
            // reached, each later line would fail as well and hide the first cause.
            ADD_FAILURE() << "missing or out of order: " << line << "\n" << all(lines);
            return;
        }
    }
}

// A product folder with the binaries folder and its three installed files.
struct product {
    // The staging, trash and update folders are not added here. A test that needs one adds it or
    // puts a file in it, and the tests without them check that an absent folder is no error.
    product() {
        system.add_folder(app);
        system.add_folder(bin);
        system.add_folder(system.temp);
    }
    // Puts the three files in place at one version but registers nothing. A test that needs a
    // registered installation calls register_all as well.
    void install_all(FileVersion version = v2_1_10) {
        for (const char* name : extension_dll_names) system.add_file(bin + name, version);
    }
    // Places a file in the staging folder, from which install and update take their newer
    // versions.
    void stage(const std::string& name, FileVersion version) { system.add_file(staging + name, version); }
    // Takes the way of the command line, so the arguments are logged and the folders are checked
    // before the verb runs. Tests of a single operation call `operations` directly and pass the
    // folders themselves.
    int run_verb(std::vector<std::string> arguments) { return run(arguments, module_path, operations, system); }

    // Has to be declared before `operations`, which is built on it: members are initialised in the
    // order of their declaration. Changes a test makes to `system` later are seen by the
    // installer, so the two belong together for the life of the product.
    scripted_installer_system system;
    installer operations{system};
};

TEST(HelperInstallerFiles, VersionsCompareEachPartInOrder) {
    const struct {
        FileVersion candidate, installed;
        bool newer;
    } cases[] = {
        {{2, 1, 10, 0}, {2, 1, 10, 0}, false}, {{2, 1, 11, 0}, {2, 1, 10, 0}, true},
        {{2, 0, 99, 99}, {2, 1, 0, 0}, false}, {{3, 0, 0, 0}, {2, 9, 9, 9}, true},
        {{2, 1, 300, 0}, {2, 1, 299, 0}, true}, {{2, 1, 10, 1}, {2, 1, 10, 0}, true},
        {{2, 1, 10, 0}, {2, 1, 10, 1}, false},  {{65535, 0, 0, 0}, {65534, 65535, 65535, 65535}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(c.candidate, c.installed), c.newer)
            << c.candidate.major << "." << c.candidate.minor << "." << c.candidate.build << "." << c.candidate.revision;
}

TEST(HelperInstallerFiles, OnlyTheThreeExtensionFilesAreFoundAlsoBelowTheFolder) {
    helper_log log("helperInstaller.log");
    product p;
    p.install_all();
    // Decoys: a name in another case, a name with a 64 suffix and a folder that bears a searched
    // name. None of them may be returned, so the match is exact in case and takes files only.
    p.system.add_file(bin + "kvoverlays.dll", v2_1_10);
    p.system.add_file(bin + "KVOverlays64.dll", v2_1_10);
    p.system.add_folder(bin + "Other\\KVOverlays.dll");
    // A file below the folder is found too. Callers depend on this: unregistering in the deferred
    // update also reaches the files that wait in the update folder.
    p.system.add_file(updates + "KVOverlays.dll", v2_1_11);
    const std::vector<std::string> found = p.operations.find_extension_dlls(bin);
    const std::vector<std::string> expected = {bin + "KVContextMenu.dll", bin + "KVCopyHook.dll", bin + "KVOverlays.dll",
                                               bin + "dllexplorer\\KVOverlays.dll"};
    EXPECT_EQ(found, expected);
    // A folder that does not exist gives an empty list instead of an error.
    EXPECT_TRUE(p.operations.find_extension_dlls(app + "Missing\\").empty());
    // The tree lists folders as well as files: five files directly in the folder, Other, the
    // folder KVOverlays.dll inside it, dllexplorer and the one file there make nine.
    EXPECT_EQ(p.operations.list_folder_tree(bin).size(), 9u);
    // Both kinds of slash may occur in one path, and the name starts after the last of either.
    EXPECT_EQ(file_name_of("C:\\a/b\\KVCopyHook.dll"), "KVCopyHook.dll");
}

TEST(HelperInstallerFiles, UnreadableVersionsAreLoggedExceptAMissingResource) {
    // A file without a version resource fails in silence, while the other three outcomes each log
    // their own error. The result is false in all four cases, so the log is the only place where
    // they differ.
    const struct {
        version_read outcome;
        std::string line;
    } cases[] = {
        {version_read::no_resource, ""},
        {version_read::read_failed, "[ERROR] Impossible de lire le num\xC3\xA9ro de version de \"C:/x/KVOverlays.dll\""},
        {version_read::query_failed,
         "[ERROR] Erreur lors de la lecture du num\xC3\xA9ro de version de \"C:/x/KVOverlays.dll\""},
        {version_read::bad_signature,
         "[ERROR] Erreur lors de la lecture du num\xC3\xA9ro de version de \"C:/x/KVOverlays.dll\" (signature invalide)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        helper_log log("helperInstaller.log");
        product p;
        p.system.add_file("C:/x/KVOverlays.dll", v2_1_10);
        // The path has forward slashes already and serves as the key directly. Tests with
        // backslash paths pass them through normal() before they touch `entries`.
        p.system.entries["C:/x/KVOverlays.dll"].readable = c.outcome;
        FileVersion version;
        EXPECT_FALSE(p.operations.get_file_version("C:/x/KVOverlays.dll", version));
        const std::vector<std::string> lines = logged(log);
        EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
    random_name();
    for (int i = 0; i < 20; ++i) {
        const std::string name = random_name();
        // Ten characters is also the length the trash test expects of a file that was moved to the
        // temporary folder.
        EXPECT_EQ(name.size(), 10u);
        // The parameter is an unsigned char because isalnum is undefined for negative values,
        // which a plain char may hold.
        EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c); })) << name;
    }
}

TEST(HelperInstallerRegistration, TheRegistrationStateLogsEachClassInEachView) {
    helper_log log("helperInstaller.log");
    product p;
    // One class in one view is enough for the answer to be true. The log still shows all six
    // look-ups, so the search must not stop at the first hit.
    p.system.classes.insert({helpers::context_menu_class_id, registry_view::view_32});
    EXPECT_TRUE(p.operations.extensions_registered());
    const std::vector<std::string> expected = {
        "[INFO ] contextMenu.dll 64 bits ko", "[INFO ] contextMenu.dll 32 bits OK", "[INFO ] overlay.dll 64 bits ko",
        "[INFO ] overlay.dll 32 bits ko",     "[INFO ] copyhook.dll 64 bits ko",    "[INFO ] copyhook.dll 32 bits ko"};
    EXPECT_EQ(logged(log), expected);
    p.system.classes.clear();
    EXPECT_FALSE(p.operations.extensions_registered());
}

TEST(HelperInstallerRegistration, TheToolGetsTheQuotedPathAndItsFailureIsReported) {
    helper_log log("helperInstaller.log");
    product p;
    p.system.add_file("C:\\a b\\KVOverlays.dll", v2_1_10);
    // true registers and false unregisters. The quotes keep the blank in "a b" from splitting the
    // path in two.
    EXPECT_TRUE(p.operations.register_dll("C:\\a b\\KVOverlays.dll", true));
    EXPECT_TRUE(p.operations.register_dll("C:\\a b\\KVOverlays.dll", false));
    ASSERT_EQ(p.system.tools.size(), 2u);
    EXPECT_EQ(p.system.tools[0].tool, "regsvr32.exe");
    EXPECT_EQ(p.system.tools[0].verb, "runas");
    // The parameters are compared byte for byte: the registering form begins with a blank, the
    // other with /u. The runas verb is how Windows is asked to start the tool with administrator
    // rights.
    EXPECT_EQ(p.system.tools[0].parameters, " /s \"C:\\a b\\KVOverlays.dll\"");
    EXPECT_EQ(p.system.tools[1].parameters, "/u /s \"C:\\a b\\KVOverlays.dll\"");

    p.system.registration_exit_code = 5;
    EXPECT_FALSE(p.operations.register_dll("C:\\a b\\KVOverlays.dll", true));
    // The exit code is still 5 here, yet the last log line must speak of a tool that could not be
    // started: whether it ran is judged before what it returned.
    p.system.tools_start = false;
    EXPECT_FALSE(p.operations.register_dll("C:\\a b\\KVOverlays.dll", true));
    const std::vector<std::string> lines = logged(log);
    expect_in_order(lines, {"[INFO ] Installation \"C:\\a b\\KVOverlays.dll\"",
                            "[INFO ] D\xC3\xA9sinstallation \"C:\\a b\\KVOverlays.dll\"",
                            "[ERROR] regsvr32.exe a \xC3\xA9" "chou\xC3\xA9 pour \"C:\\a b\\KVOverlays.dll\" : 5",
                            "[ERROR] regsvr32.exe n'a pas pu \xC3\xAAtre lanc\xC3\xA9 pour \"C:\\a b\\KVOverlays.dll\""});
}

TEST(HelperInstallerTrash, FilesInUseAreMovedOutOfTheTrashFolder) {
    helper_log log("helperInstaller.log");
    {
        // This block has to come first, because it expects the log shared by all the blocks to be
        // empty still.
        product p;  // no trash folder
        p.operations.clean_trash_folder(trash, true);
        EXPECT_TRUE(p.system.moves.empty());
        EXPECT_TRUE(logged(log).empty());
    }
    {
        product p;  // nothing in use: deleted at once, the temporary folder is not read
        p.system.add_file(trash + "KVOverlays.dll", v2_1_10);
        p.operations.clean_trash_folder(trash, true);
        EXPECT_FALSE(p.system.has(trash));
        EXPECT_EQ(p.system.temp_folder_reads, 0);
    }
    // A file in use cannot be deleted but can be moved, so it goes to the temporary folder under a
    // new name, and the trash folder can then be removed. old.txt is not in use and is deleted on
    // the spot, which is why just one file arrives. The flag decides whether the moved file is
    // also marked for deletion at the next restart.
    for (const bool mark : {true, false}) {
        product p;
        p.system.add_file(trash + "KVOverlays.dll", v2_1_10, true);
        p.system.add_file(trash + "old.txt", v2_1_10);
        p.operations.clean_trash_folder(trash, mark);
        EXPECT_FALSE(p.system.has(trash));
        const std::vector<std::string> in_temp = p.system.children(p.system.temp);
        ASSERT_EQ(in_temp.size(), 1u);
        EXPECT_EQ(in_temp[0].size(), 10u);
        EXPECT_EQ(p.system.marked_for_restart,
                  mark ? std::vector<std::string>{scripted_installer_system::normal(p.system.temp + in_temp[0])}
                       : std::vector<std::string>{});
    }
    {
        product p;  // a file in use that is not one of the searched names stays, and so does the folder
        p.system.add_file(trash + "KVOverlays64.dll", v2_1_10, true);
        p.operations.clean_trash_folder(trash, true);
        EXPECT_TRUE(p.system.has_file(trash + "KVOverlays64.dll"));
        EXPECT_TRUE(p.system.children(p.system.temp).empty());
    }
}

TEST(HelperInstallerShell, OnlyThisSessionsShellIsStoppedAndItIsWaitedFor) {
    helper_log log("helperInstaller.log");
    {
        product p;
        p.operations.restart_explorer();
        // Exactly one process may be stopped. A second id in this list would mean that a shell
        // outside this session had been ended too.
        EXPECT_EQ(p.system.terminated, std::vector<std::uint32_t>{10});
        EXPECT_EQ(p.system.shell_starts, 1);
        EXPECT_TRUE(p.system.shell_running());
    }
    {
        product p;  // the system starts its shell again by itself
        p.system.shell_restarts_itself = true;
        p.operations.restart_explorer();
        // After the stop the installer looks again before it starts a shell, so a system that
        // brings its own shell back does not end up with two.
        EXPECT_EQ(p.system.shell_starts, 0);
    }
    {
        product p;  // the shell never appears: the wait has an end
        p.system.shell_appears = false;
        p.operations.restart_explorer();
        EXPECT_EQ(p.system.shell_starts, 1);
        // `paused` adds up the waiting the installer asked for, so the test does not take 30
        // seconds itself. The upper bound of 31 shows that the wait is given up and not begun
        // again.
        EXPECT_GE(p.system.paused, std::chrono::seconds(30));
        EXPECT_LE(p.system.paused, std::chrono::seconds(31));
        EXPECT_TRUE(has_line(logged(log), "[WARN ] explorer.exe n'est pas apparu apr\xC3\xA8s 30 s, attente abandonn\xC3\xA9" "e"));
    }
    {
        product p;  // present: nothing to start
        // The shell is running at first, so the call has to do nothing. After stop_explorer the
        // same call starts it once.
        p.operations.start_explorer_if_absent();
        EXPECT_EQ(p.system.shell_starts, 0);
        p.operations.stop_explorer();
        p.operations.start_explorer_if_absent();
        EXPECT_EQ(p.system.shell_starts, 1);
    }
}

TEST(HelperInstallerAnchor, TheFolderReachesTheScriptAsOneArgumentOrNothingRuns) {
    const std::string icon = " \"%localappdata%\\Kestrova Derav\\Bin\\Kestrova Derav.exe,0\" Kestrova ";
    // Inside double quotes cmd.exe takes &, |, <, >, ^ and blanks as plain characters, so those
    // folders pass. A percent sign is expanded even within quotes, a quote would end the argument,
    // an exclamation mark can be expanded too, and a line break ends the command. With any of
    // these the script is not run at all.
    const struct {
        std::string folder;
        bool runs;
    } cases[] = {
        {"D:\\Sync", true},         {"C:\\a b", true},         {"C:\\a&b|c<d>e^f", true}, {"C:\\(x) ;,=", true},
        {"C:\\caf\xC3\xA9", true},  {"C:\\%PATH%", false},     {"C:\\a\"&calc", false},   {"C:\\a!b!", false},
        {"C:\\a\r\nb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        helper_log log("helperInstaller.log");
        product p;
        p.operations.add_anchor(c.folder, bin);
        ASSERT_EQ(p.system.tools.size(), c.runs ? 1u : 0u);
        if (c.runs) {
            EXPECT_EQ(p.system.tools[0].tool, "cmd.exe");
            EXPECT_EQ(p.system.tools[0].verb, "open");
            EXPECT_EQ(p.system.tools[0].folder, bin);
            // The folder comes last and in quotes of its own, after the class id, the icon and the
            // name, so that the script receives it as one argument whatever blanks it holds.
            EXPECT_EQ(p.system.tools[0].parameters, std::string("/C anchor.cmd -add ") + navigation_pane_class_id + icon +
                                                        "\"" + c.folder + "\"");
        }
        // rfind with position 0 is a test for the beginning of the line. Four characters of the
        // folder are enough and stop short of the line break in the last case. The line is
        // expected for refused folders too, since the request is logged before the folder is
        // judged.
        EXPECT_EQ(logged(log).front().rfind("[INFO ] Ajout ancrage \"" + c.folder.substr(0, 4), 0), 0u);
    }
    helper_log log("helperInstaller.log");
    product p;
    // Removal takes no folder, as the class id alone names the entry.
    p.operations.remove_anchor(bin);
    ASSERT_EQ(p.system.tools.size(), 1u);
    EXPECT_EQ(p.system.tools[0].parameters, std::string("/C anchor.cmd -del ") + navigation_pane_class_id);
    EXPECT_EQ(logged(log), std::vector<std::string>{"[INFO ] Suppression ancrage"});
}

TEST(HelperInstallerInstall, CheckModeTellsWhatIsNeeded) {
    // Staged files are compared first: with no installed files an install is needed, and one newer
    // file makes it an update. With nothing staged, the registration of a complete set decides.
    // Two installed files out of three and nothing staged asks for nothing. A version that cannot
    // be read, on either side, ends in an error instead of a guess.
    const struct {
        const char* name;
        std::function<void(product&)> script;
        int expected;
        std::string last_line;
    } cases[] = {
        {"staged, none installed",
         [](product& p) { p.stage("KVOverlays.dll", v2_1_10); }, RC_INSTALL_NEEDED, "[INFO ] Exit code : RC_INSTALL_NEEDED"},
        {"a newer staged file",
         [](product& p) { p.install_all(), p.stage("KVCopyHook.dll", v2_1_11); }, RC_UPDATE_NEEDED,
         "[INFO ] Exit code : RC_UPDATE_NEEDED"},
        {"only older or equal staged files, registered",
         [](product& p) {
             p.install_all(), p.system.register_all(), p.stage("KVCopyHook.dll", v2_0_99), p.stage("KVOverlays.dll", v2_1_10);
         },
         RC_NO_INSTALL_OR_UPDATE_NEEDED, "[INFO ] Exit code : RC_NO_INSTALL_OR_UPDATE_NEEDED"},
        {"nothing staged, not registered", [](product& p) { p.install_all(); }, RC_INSTALL_NEEDED,
         "[INFO ] Exit code : RC_INSTALL_NEEDED"},
        {"nothing staged, two installed",
         [](product& p) { p.system.add_file(bin + "KVOverlays.dll", v2_1_10), p.system.add_file(bin + "KVCopyHook.dll", v2_1_10); },
         RC_NO_INSTALL_OR_UPDATE_NEEDED, "[INFO ] Exit code : RC_NO_INSTALL_OR_UPDATE_NEEDED"},
        {"unreadable staged version",
         [](product& p) {
             p.install_all(), p.stage("KVCopyHook.dll", v2_1_11);
             // A file without a version resource logs no error of its own, but it ends the check
             // with an error like the other unreadable ones.
             p.system.entries[scripted_installer_system::normal(staging + "KVCopyHook.dll")].readable = version_read::no_resource;
         },
         RC_ERROR_OCCURRED, "[ERROR] Exit code : RC_ERROR_OCCURRED"},
        {"unreadable installed version",
         [](product& p) {
             p.install_all(), p.stage("KVCopyHook.dll", v2_1_11);
             p.system.entries[scripted_installer_system::normal(bin + "KVCopyHook.dll")].readable = version_read::read_failed;
         },
         RC_ERROR_OCCURRED, "[ERROR] Exit code : RC_ERROR_OCCURRED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper_log log("helperInstaller.log");
        product p;
        c.script(p);
        // Copied after the script has run, so the comparison below covers just what the check
        // itself added or removed.
        const auto before = p.system.entries;
        EXPECT_EQ(p.operations.install_extensions(true, staging, bin, trash, true), c.expected);
        EXPECT_EQ(logged(log).back(), c.last_line);
        EXPECT_EQ(p.system.entries.size(), before.size()) << "check mode changes nothing";
        EXPECT_TRUE(p.system.tools.empty());
        EXPECT_TRUE(p.system.terminated.empty());
    }
}

TEST(HelperInstallerInstall, CheckModeLogsItsReasons) {
    helper_log log("helperInstaller.log");
    product p;
    p.install_all();
    p.system.register_all();
    EXPECT_EQ(p.operations.install_extensions(true, staging, bin, trash, true), RC_NO_INSTALL_OR_UPDATE_NEEDED);
    const std::vector<std::string> lines = logged(log);
    // Six lines for three classes in two views, one for the summary at index 6 and one for the
    // exit code make eight.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "[INFO ] contextMenu.dll 64 bits OK");
    EXPECT_EQ(lines[6], "[INFO ] Les dll sont bien en registres");

    helper_log second("helperInstaller.log");
    product newer;
    newer.install_all();
    newer.stage("KVCopyHook.dll", v2_1_11);
    newer.operations.install_extensions(true, staging, bin, trash, true);
    expect_in_order(logged(second), {"[INFO ] file to update : " + staging + "KVCopyHook.dll",
                                     "[INFO ] dll to update : " + staging + "KVCopyHook.dll",
                                     "[INFO ] dll d\xC3\xA9j\xC3\xA0 pr\xC3\xA9sentes dans /bin", "[INFO ] Exit code : RC_UPDATE_NEEDED"});

    helper_log third("helperInstaller.log");
    product two;
    two.system.add_file(bin + "KVOverlays.dll", v2_1_10);
    // Not in check mode, and still nothing is done: with a file absent from the binaries folder
    // and nothing staged there is nothing to complete the set from, so a warning is all that comes
    // of it.
    two.operations.install_extensions(false, staging, bin, trash, true);
    EXPECT_EQ(logged(third), (std::vector<std::string>{"[WARN ] Il manque des dll dans /bin",
                                                      "[INFO ] Exit code : RC_NO_INSTALL_OR_UPDATE_NEEDED"}));
}

TEST(HelperInstallerInstall, ApplyingMovesTheOldFileToTheTrashAndRegistersEveryFile) {
    helper_log log("helperInstaller.log");
    product p;
    p.install_all();
    p.system.register_all();
    p.stage("KVCopyHook.dll", v2_1_11);
    p.stage("KVOverlays.dll", v2_0_99);  // older: left, then deleted with the staging folder
    EXPECT_EQ(p.operations.install_extensions(false, staging, bin, trash, true), RC_INSTALL_OR_UPDATE_DONE);
    EXPECT_EQ(p.system.version_of(bin + "KVCopyHook.dll").build, 11);
    EXPECT_EQ(p.system.version_of(bin + "KVOverlays.dll").build, 10);
    // The staging folder goes as a whole, together with the older KVOverlays.dll that was not
    // installed. If it stayed, that file would be compared again on the next run.
    EXPECT_FALSE(p.system.has(staging));
    EXPECT_FALSE(p.system.has(trash));
    // A minus stands for unregistering and a plus for registering. The replaced file alone is
    // unregistered, and that comes first. Afterwards all three are registered, the two unchanged
    // ones included.
    const std::vector<std::string> registrations = {
        "-" + scripted_installer_system::normal(bin + "KVCopyHook.dll"),
        "+" + scripted_installer_system::normal(bin + "KVContextMenu.dll"),
        "+" + scripted_installer_system::normal(bin + "KVCopyHook.dll"),
        "+" + scripted_installer_system::normal(bin + "KVOverlays.dll")};
    EXPECT_EQ(p.system.registrations, registrations);
    // The shell keeps the extensions loaded, so it is stopped once and has to be running again at
    // the end.
    EXPECT_EQ(p.system.terminated, std::vector<std::uint32_t>{10});
    EXPECT_TRUE(p.system.shell_running());
    expect_in_order(logged(log), {"[INFO ] Nettoyage dossier corbeille", "[INFO ] Recr\xC3\xA9" "er dossier corbeille",
                                  "[INFO ] Installation/mise \xC3\xA0 jour de \"KVCopyHook.dll'",
                                  "[INFO ] D\xC3\xA9placement dans le dossier corbeille",
                                  "[INFO ] Remplacement par la version plus r\xC3\xA9" "cente",
                                  "[INFO ] Exit code : RC_INSTALL_OR_UPDATE_DONE"});
}

TEST(HelperInstallerInstall, ApplyingWithNothingStagedRepairsTheRegistration) {
    helper_log log("helperInstaller.log");
    product p;
    p.install_all();
    // The folder exists but is empty, so no version is compared. What makes the installer act is
    // that the three installed files are not registered. It registers them and removes the empty
    // folder.
    p.system.add_folder(staging);
    EXPECT_EQ(p.operations.install_extensions(false, staging, bin, trash, true), RC_INSTALL_OR_UPDATE_DONE);
    EXPECT_EQ(p.system.registrations.size(), 3u);
    EXPECT_EQ(p.system.classes.size(), 3u);
    EXPECT_FALSE(p.system.has(staging));
}

TEST(HelperInstallerInstall, AFailedMoveOrRegistrationEndsWithAnError) {
    {
        helper_log log("helperInstaller.log");
        product p;  // the installed file cannot be moved to the trash
        p.install_all();
        p.stage("KVCopyHook.dll", v2_1_11);
        // The first of the two moves fails, so the new version must not be put in place. The
        // staged file is still there for another attempt.
        p.system.refused_moves.insert(scripted_installer_system::normal(bin + "KVCopyHook.dll"));
        EXPECT_EQ(p.operations.install_extensions(false, staging, bin, trash, true), RC_ERROR_OCCURRED);
        EXPECT_TRUE(p.system.has_file(staging + "KVCopyHook.dll"));
        EXPECT_TRUE(has_line(logged(log), "[ERROR] Impossible de d\xC3\xA9placer \"" + bin + "KVCopyHook.dll\" vers \"" +
                                              trash + "\" (dossier corbeille)"));
    }
    {
        helper_log log("helperInstaller.log");
        product p;  // the staged file cannot be moved in
        // No installed file is in the way here, so the move from the staging folder to the
        // binaries folder is the first one that can fail.
        p.stage("KVCopyHook.dll", v2_1_11);
        p.system.refused_moves.insert(scripted_installer_system::normal(staging + "KVCopyHook.dll"));
        EXPECT_EQ(p.operations.install_extensions(false, staging, bin, trash, true), RC_ERROR_OCCURRED);
        EXPECT_TRUE(has_line(logged(log), "[ERROR] Impossible de d\xC3\xA9placer \"" + staging + "KVCopyHook.dll\" vers \"" +
                                              bin + "KVCopyHook.dll\""));
        EXPECT_EQ(logged(log).back(), "[ERROR] Exit code : RC_ERROR_OCCURRED");
    }
    {
        helper_log log("helperInstaller.log");
        product p;  // the files are in place but the registration tool fails
        p.stage("KVCopyHook.dll", v2_1_11);
        p.system.registration_exit_code = 3;
        EXPECT_EQ(p.operations.install_extensions(false, staging, bin, trash, true), RC_ERROR_OCCURRED);
        // A failed registration does not take the files back. They stay in the binaries folder,
        // and the error is all that tells the caller that the work is half done.
        EXPECT_TRUE(p.system.has_file(bin + "KVCopyHook.dll"));
        EXPECT_EQ(logged(log).back(), "[ERROR] Exit code : RC_ERROR_OCCURRED");
    }
}

TEST(HelperInstallerUpdate, NewerFilesAreReplacedInPlaceWhileTheShellIsStopped) {
    helper_log log("helperInstaller.log");
    product p;
    p.install_all();
    p.stage("KVCopyHook.dll", v2_1_11);
    // Update mode takes another path through install_extensions: the file is replaced while the
    // shell is stopped, and no registration tool runs, so no administrator rights are asked for.
    // The entries in the registry remain valid because the path of the file does not change.
    p.operations.update_mode = true;
    EXPECT_EQ(p.operations.install_extensions(false, staging, bin, trash, true), RC_INSTALL_OR_UPDATE_DONE);
    EXPECT_EQ(p.system.version_of(bin + "KVCopyHook.dll").build, 11);
    EXPECT_TRUE(p.system.tools.empty()) << "nothing registered";
    EXPECT_EQ(p.system.terminated, std::vector<std::uint32_t>{10});
    EXPECT_TRUE(p.system.shell_running());
    expect_in_order(logged(log),
                    {"[INFO ] Mise \xC3\xA0 jour des dll", "[INFO ] Arret de explorer.exe", "[INFO ] Mise \xC3\xA0 jour de \"KVCopyHook.dll'",
                     "[INFO ] Red\xC3\xA9marrage de explorer.exe", "[INFO ] Succ\xC3\xA8s mise \xC3\xA0 jour",
                     "[INFO ] Exit code : RC_INSTALL_OR_UPDATE_DONE"});
    // This entry is searched in the raw text because it spans several lines that are joined with
    // log_line_end. The size 1 is the one staged file that is newer.
    const std::string text = log.text();
    EXPECT_NE(text.find("binaries_directory : " + bin + helpers::log_line_end + "helper_install_directory : " + staging +
                             helpers::log_line_end + "Dll Vector size : 1"),
              std::string::npos);
}

TEST(HelperInstallerUpdate, WhatCannotBeReplacedInPlaceIsLeftToTheInstallWithoutTouchingTheShell) {
    // A staged file without an installed counterpart would have to be registered, which this path
    // does not do. The whole update is then left alone, including KVCopyHook.dll, which could have
    // been replaced. The result tells the caller whether an install has to follow.
    const struct {
        const char* name;
        std::function<void(product&)> script;
        int expected;
    } cases[] = {
        {"a staged file with no installed counterpart",
         [](product& p) {
             p.system.add_file(bin + "KVOverlays.dll", v2_1_10), p.system.add_file(bin + "KVCopyHook.dll", v2_1_10);
             p.stage("KVCopyHook.dll", v2_1_11), p.stage("KVContextMenu.dll", v2_1_11);
         },
         RC_NO_INSTALL_OR_UPDATE_NEEDED},
        {"nothing newer, not registered", [](product& p) { p.install_all(); }, RC_NO_INSTALL_OR_UPDATE_NEEDED},
        // Current already: reported done, so that no install is started for nothing.
        {"nothing newer, registered", [](product& p) { p.install_all(), p.system.register_all(); },
         RC_INSTALL_OR_UPDATE_DONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper_log log("helperInstaller.log");
        product p;
        c.script(p);
        const auto before = p.system.entries;
        EXPECT_EQ(p.run_verb({"update"}), c.expected);
        EXPECT_EQ(p.system.entries.size(), before.size());
        // The decision has to fall before the shell is stopped: a user should not see the desktop
        // vanish for an update that does not take place.
        EXPECT_TRUE(p.system.terminated.empty());
        EXPECT_EQ(p.system.shell_starts, 0);
    }
}

TEST(HelperInstallerUpdate, AFailedReplacementStartsTheShellAgain) {
    helper_log log("helperInstaller.log");
    product p;
    p.install_all();
    p.stage("KVCopyHook.dll", v2_1_11);
    p.stage("KVOverlays.dll", v2_1_11);
    // An installed file that is still in use even though the shell was stopped cannot be replaced,
    // and the update breaks off at that name.
    p.system.entries[scripted_installer_system::normal(bin + "KVCopyHook.dll")].in_use = true;
    p.operations.update_mode = true;
    EXPECT_EQ(p.operations.install_extensions(false, staging, bin, trash, true), RC_ERROR_OCCURRED);
    // The failure comes while the shell is stopped. Returning at once would leave the user without
    // a desktop, so the start must lie on the error path too.
    EXPECT_TRUE(p.system.shell_running());
    EXPECT_EQ(p.system.version_of(bin + "KVOverlays.dll").build, 10) << "the names after the failing one are not handled";
    EXPECT_TRUE(has_line(logged(log), "[ERROR] Impossible de d\xC3\xA9placer \"" + staging + "KVCopyHook.dll\" vers \"" + bin + "\""));
}

TEST(HelperInstallerUninstall, EachWayOut) {
    {
        helper_log log("helperInstaller.log");
        product p;  // registered, without administrator rights: nothing changes
        p.install_all();
        p.system.register_all();
        // Taking the classes out of the registry needs the elevated verb. The plain one therefore
        // fails before it deletes a file, since deleting first would leave registered classes
        // without their files.
        EXPECT_EQ(p.run_verb({"uninstall"}), RC_UNINSTALL_FAIL);
        EXPECT_EQ(p.operations.find_extension_dlls(bin).size(), 3u);
    }
    {
        helper_log log("helperInstaller.log");
        product p;  // not registered: the files are deleted
        p.install_all();
        // A staged file must go as well, or a later install would bring the extensions back.
        p.stage("KVCopyHook.dll", v2_1_11);
        EXPECT_EQ(p.run_verb({"uninstall"}), RC_UNINSTALL_DONE);
        EXPECT_TRUE(p.operations.find_extension_dlls(bin).empty());
        EXPECT_FALSE(p.system.has(staging));
        // With nothing registered the shell has no need to be stopped, and the files are deleted
        // directly.
        EXPECT_TRUE(p.system.terminated.empty());
    }
    {
        helper_log log("helperInstaller.log");
        product p;  // a file that cannot be deleted
        p.install_all();
        p.system.entries[scripted_installer_system::normal(bin + "KVContextMenu.dll")].in_use = true;
        EXPECT_EQ(p.run_verb({"uninstall"}), RC_UNINSTALL_FAIL);
    }
    {
        helper_log log("helperInstaller.log");
        product p;  // with administrator rights: unregistered, trashed, shell restarted
        p.install_all();
        p.system.register_all();
        // In the plain verb a file in use makes the uninstall fail. Here it is moved aside through
        // the trash folder, so the result is still success.
        p.system.entries[scripted_installer_system::normal(bin + "KVOverlays.dll")].in_use = true;
        EXPECT_EQ(p.run_verb({"uninstall_admin"}), RC_UNINSTALL_DONE);
        EXPECT_TRUE(p.system.classes.empty());
        EXPECT_EQ(p.system.terminated, std::vector<std::uint32_t>{10});
        EXPECT_FALSE(p.system.has_file(bin + "KVContextMenu.dll"));
        // The entry in the navigation pane is removed by this verb as well.
        expect_in_order(logged(log), {"[INFO ] { uninstall_admin }", "[INFO ] uninstall_admin", "[INFO ] Suppression ancrage"});
    }
    {
        helper_log log("helperInstaller.log");
        product p;  // nothing installed
        // No installed files is a success and not an error, and the staging folder is cleaned up
        // all the same.
        p.stage("KVCopyHook.dll", v2_1_11);
        EXPECT_EQ(p.run_verb({"uninstall"}), RC_UNINSTALL_DONE);
        EXPECT_FALSE(p.system.has(staging));
    }
    {
        helper_log log("helperInstaller.log");
        product p;  // no temporary folder
        p.system.temp.clear();
        EXPECT_EQ(p.run_verb({"uninstall_admin"}), RC_ERROR_OCCURRED);
    }
}

TEST(HelperInstallerRegister, TheSequenceInstallsWhatIsStagedAndRegistersEverything) {
    {
        helper_log log("helperInstaller.log");
        product p;
        p.stage("KVOverlays.dll", v2_1_10);
        p.stage("KVContextMenu.dll", v2_1_10);
        p.stage("KVCopyHook.dll", v2_1_10);
        EXPECT_EQ(p.run_verb({"register", "D:\\Sync"}), RC_REGISTER_DONE);
        EXPECT_EQ(p.operations.find_extension_dlls(bin).size(), 3u);
        EXPECT_EQ(p.system.classes.size(), 3u);
        // The folder argument is handled first: the anchor script runs before a registration tool
        // does.
        EXPECT_EQ(p.system.tools.front().tool, "cmd.exe");
        // Two exit code lines appear in one run, because the sequence first calls the install in
        // check mode and then applies it. Neither is the result of the verb, which is
        // RC_REGISTER_DONE.
        expect_in_order(logged(log), {"[INFO ] { register, D:\\Sync }", "[INFO ] register", "[INFO ] Ajout ancrage \"D:\\Sync\"",
                                      "[INFO ] Rename undesirable overlays", "[INFO ] Reg Open Key : 2",
                                      "[INFO ] Exit code : RC_INSTALL_NEEDED", "[INFO ] Exit code : RC_INSTALL_OR_UPDATE_DONE"});
    }
    {
        helper_log log("helperInstaller.log");
        product p;  // installed, not registered: installed again, then registered once more
        p.install_all();
        EXPECT_EQ(p.run_verb({"register"}), RC_REGISTER_DONE);
        // Three registrations come from the install that repairs the registration and three more
        // from the register step that follows, which makes six.
        EXPECT_EQ(p.system.registrations.size(), 6u);
        // Without a folder argument no anchor is added, so the first tool is not the one that runs
        // the script.
        EXPECT_NE(p.system.tools.front().tool, "cmd.exe");
    }
    {
        helper_log log("helperInstaller.log");
        product p;  // the registration tool fails: no success is reported
        p.install_all();
        p.system.registration_exit_code = 5;
        EXPECT_EQ(p.run_verb({"register"}), RC_ERROR_OCCURRED);
    }
    {
        helper_log log("helperInstaller.log");
        product p;  // elevation refused: the tool never starts
        p.install_all();
        p.system.tools_start = false;
        EXPECT_EQ(p.run_verb({"register"}), RC_ERROR_OCCURRED);
    }
}

TEST(HelperInstallerCommandLine, ArgumentsAndFolders) {
    {
        helper_log log("helperInstaller.log");
        product p;
        // Without a verb there are no arguments to log, and the exit code is the only line.
        EXPECT_EQ(p.run_verb({}), RC_ERROR_OCCURRED);
        EXPECT_EQ(logged(log), std::vector<std::string>{"[ERROR] Exit code : RC_ERROR_OCCURRED"});
    }
    {
        helper_log log("helperInstaller.log");
        product p;
        // Verbs are compared with their case, so "Install" is not "install". The arguments are
        // logged before the verb is looked up, which leaves a trace of the wrong call.
        EXPECT_EQ(p.run_verb({"Install"}), RC_ERROR_OCCURRED);
        EXPECT_EQ(logged(log), std::vector<std::string>{"[INFO ] { Install }"});
    }
    // The binaries folder is checked before the verb does its work, whichever verb it is. Unlike
    // for an unknown verb, the log then names the folder.
    for (const char* verb : {"check_install", "install", "update", "uninstall", "uninstall_admin", "register", "unregister",
                             "finalize_install", "check_update"}) {
        SCOPED_TRACE(verb);
        helper_log log("helperInstaller.log");
        product p;
        // Just the entry of the binaries folder is removed. The application folder remains, so its
        // own check passes. The next block clears everything and gets the other message, which
        // shows that the application folder is checked first.
        p.system.entries.erase(scripted_installer_system::normal(bin));
        EXPECT_EQ(p.run_verb({verb}), RC_ERROR_OCCURRED);
        EXPECT_EQ(logged(log).back(), "[ERROR] dossier des binaires manquant");
        EXPECT_TRUE(p.system.tools.empty());
    }
    {
        helper_log log("helperInstaller.log");
        product p;
        p.system.entries.clear();
        EXPECT_EQ(p.run_verb({"check_install"}), RC_ERROR_OCCURRED);
        EXPECT_EQ(logged(log).back(), "[ERROR] dossier d'application manquant");
        EXPECT_TRUE(derive_folders("").application_directory.empty());
        // A bare file name has no folder part from which the others could be derived.
        EXPECT_TRUE(derive_folders("KVHelperInstaller.exe").binaries_directory.empty());
    }
    // The application folder is two steps up from the module: its file name and Bin are cut off.
    // Each folder ends with a backslash, and the tests and their expected lines append file names
    // without adding one.
    EXPECT_EQ(app, "C:\\Users\\u\\AppData\\Local\\Kestrova Derav\\");
    EXPECT_EQ(staging, app + "HelperInstall\\");
    EXPECT_EQ(bin, app + "Bin\\");
    EXPECT_EQ(trash, app + "TrashBin\\");
}

TEST(HelperInstallerCommandLine, TheNavigationPaneFolderIsOnlyTakenByInstallAndRegister) {
    {
        helper_log log("helperInstaller.log");
        product p;  // the entry is added first, and stays when the install then fails
        p.stage("KVCopyHook.dll", v2_1_11);
        // An unreadable version makes the install fail, but only after the anchor was added. The
        // entry is not taken back.
        p.system.entries[scripted_installer_system::normal(staging + "KVCopyHook.dll")].readable = version_read::read_failed;
        EXPECT_EQ(p.run_verb({"install", "C:\\a b", "extra"}), RC_ERROR_OCCURRED);
        ASSERT_FALSE(p.system.tools.empty());
        EXPECT_EQ(p.system.tools[0].tool, "cmd.exe");
        EXPECT_NE(p.system.tools[0].parameters.find(" \"C:\\a b\""), std::string::npos);
        // Arguments after the folder are logged but not used.
        EXPECT_EQ(p.system.tools[0].parameters.find("extra"), std::string::npos);
        EXPECT_EQ(logged(log).front(), "[INFO ] { install, C:\\a b, extra }");
    }
    {
        helper_log log("helperInstaller.log");
        product p;
        p.install_all();
        p.system.register_all();
        // The check accepts a folder argument and ignores it, since adding the anchor would be a
        // change.
        EXPECT_EQ(p.run_verb({"check_install", "C:\\a b"}), RC_NO_INSTALL_OR_UPDATE_NEEDED);
        EXPECT_TRUE(p.system.tools.empty());
    }
    {
        helper_log log("helperInstaller.log");
        product p;  // unregister with nothing installed
        // Having nothing to unregister counts as success, so the verb can be repeated. The anchor
        // is removed either way.
        EXPECT_EQ(p.run_verb({"unregister"}), RC_UNREGISTER_DONE);
        expect_in_order(logged(log), {"[INFO ] { unregister }", "[INFO ] unregister", "[INFO ] Suppression ancrage"});
    }
    {
        helper_log log("helperInstaller.log");
        product p;
        p.install_all();
        p.system.register_all();
        EXPECT_EQ(p.run_verb({"unregister"}), RC_UNREGISTER_DONE);
        EXPECT_TRUE(p.system.classes.empty());
        EXPECT_TRUE(p.system.shell_running());
    }
}

// The deferred update, from the files in the update folder and the marker.
class DeferredUpdate : public ::testing::Test {
protected:
    // Each test starts from three installed files at 2.1.10 and nothing registered. Tests of a
    // registered installation add that first, because it decides whether the check may apply the
    // update itself.
    void SetUp() override { p.install_all(); }
    int check() { return p.run_verb({"check_update"}); }
    int finalize() { return p.run_verb({"finalize_install"}); }
    // The marker lies inside the update folder, so it disappears with the folder once an update is
    // complete. As long as it exists, the last attempt did not finish.
    std::string marker() const { return bin + "/dllexplorer/udll.up"; }

    helper_log log{"helperInstaller.log"};
    product p;
};

TEST_F(DeferredUpdate, NoUpdateFolder) {
    EXPECT_EQ(check(), RC_DLL_UPDATE_NOT_NEEDED);
    // The complete log of a check with nothing to do. The installed files are listed in an order
    // that differs from the one of the folder search.
    const std::vector<std::string> expected = {
        "[INFO ] { check_update }", "[INFO ] check_update", "[INFO ] R\xC3\xA9" "cup\xC3\xA9ration des .dll",
        "[INFO ] bin : " + bin + "KVContextMenu.dll", "[INFO ] bin : " + bin + "KVOverlays.dll",
        "[INFO ] bin : " + bin + "KVCopyHook.dll", "[INFO ] R\xC3\xA9" "cup\xC3\xA9ration des versions des .dll",
        "[INFO ] G\xC3\xA9n\xC3\xA9ration de la mise \xC3\xA0 jour termin\xC3\xA9" "e", "[INFO ] Aucune mise a jour de DLL necessaire",
        "[INFO ] Exit code : RC_DLL_UPDATE_NOT_NEEDED"};
    EXPECT_EQ(logged(log), expected);
    // The same state is a plain "not needed" for the check but a failure for finalize, which is
    // expected to have something to finish.
    EXPECT_EQ(finalize(), RC_FINALIZE_INSTALL_FAIL);
}

TEST_F(DeferredUpdate, EqualOrOlderFilesAreDiscarded) {
    // The update folder may hold more names than the three an install handles, among them those
    // with a 64 suffix. A file without an installed counterpart counts as newer, so the three
    // counterparts are added below to make each one equal or older.
    for (const char* name : ExtensionFileSet) p.system.add_file(updates + name, v2_1_10);
    p.system.add_file(bin + "KVOverlays64.dll", v2_1_11);
    p.system.add_file(bin + "KVCopyHook64.dll", v2_1_10);
    p.system.add_file(bin + "KVContextMenu64.dll", v2_1_10);
    EXPECT_EQ(check(), RC_DLL_UPDATE_NOT_NEEDED);
    // The check removes the useless files itself, so that they are not compared again at the next
    // start.
    EXPECT_FALSE(p.system.has(updates));
}

TEST_F(DeferredUpdate, AWaitingUpdateNeedsTheElevatedVerbWhileRegistered) {
    // A single class in the 32-bit view is enough to count as registered. Changing files then
    // takes administrator rights, so the check only reports the need and leaves the work to
    // finalize.
    p.system.classes.insert({helpers::checked_overlay_class_id, registry_view::view_32});
    p.system.add_file(updates + "KVOverlays64.dll", v2_0_99);  // no installed counterpart: newer
    const auto before = p.system.entries;
    EXPECT_EQ(check(), RC_DLL_UPDATE_NEEDED);
    EXPECT_EQ(p.system.entries.size(), before.size());
    EXPECT_TRUE(p.system.tools.empty());
    // The check logs the copy it finds necessary. The file itself is not moved, as the unchanged
    // number of entries shows.
    EXPECT_TRUE(has_line(logged(log), "[INFO ] Copie de \"" + updates + "KVOverlays64.dll\""));
}

TEST_F(DeferredUpdate, WithNothingRegisteredTheCheckAppliesTheUpdateItself) {
    p.system.add_file(updates + "KVCopyHook.dll", v2_1_11);
    p.system.add_file(updates + "KVOverlays.dll", v2_0_99);
    // The check returns a finalize result here because it went through with the update: without a
    // registration there is nothing that needs administrator rights. KVCopyHook.dll is replaced,
    // and the older KVOverlays.dll is dropped with the folder.
    EXPECT_EQ(check(), RC_FINALIZE_INSTALL_SUCCESS);
    EXPECT_EQ(p.system.version_of(bin + "KVCopyHook.dll").build, 11);
    EXPECT_EQ(p.system.version_of(bin + "KVOverlays.dll").build, 10);
    EXPECT_FALSE(p.system.has(updates));
    EXPECT_TRUE(p.system.tools.empty()) << "no registration";
    EXPECT_TRUE(p.system.terminated.empty());
}

TEST_F(DeferredUpdate, ARegisteredInstallationIsUnregisteredUpdatedAndRegisteredAgain) {
    p.system.register_all();
    p.system.add_file(updates + "KVCopyHook.dll", v2_1_11);
    EXPECT_EQ(finalize(), RC_FINALIZE_INSTALL_SUCCESS);
    EXPECT_EQ(p.system.version_of(bin + "KVCopyHook.dll").build, 11);
    EXPECT_FALSE(p.system.has(updates));
    EXPECT_EQ(p.system.classes.size(), 3u);
    // At least five seconds of waiting are asked for along the way. `paused` counts them without
    // the test having to sit through them.
    EXPECT_GE(p.system.paused, std::chrono::milliseconds(5000));
    // Unregistered first (the update file too, found below the binaries folder), registered after.
    EXPECT_EQ(p.system.registrations.front(), "-" + scripted_installer_system::normal(bin + "KVContextMenu.dll"));
    // The last registration names the file in the binaries folder, because by then the update
    // folder is gone and no path into it may remain registered.
    EXPECT_EQ(p.system.registrations.back(), "+" + scripted_installer_system::normal(bin + "KVOverlays.dll"));
    expect_in_order(logged(log), {"[INFO ] Les .dll sont actuellement presentes dans les registres.",
                                  "[INFO ] Copie de \"" + updates + "KVCopyHook.dll\"", "[INFO ] Rename undesirable overlays",
                                  "[INFO ] Exit code : RC_FINALIZE_INSTALL_SUCCESS"});
}

TEST_F(DeferredUpdate, AnUnreadableVersionStopsBeforeAnyChange) {
    p.system.add_file(updates + "KVCopyHook.dll", v2_1_11);
    p.system.entries[scripted_installer_system::normal(updates + "KVCopyHook.dll")].readable = version_read::read_failed;
    EXPECT_EQ(finalize(), RC_FINALIZE_INSTALL_FAIL);
    EXPECT_TRUE(p.system.has_file(updates + "KVCopyHook.dll"));
    // Versions are read before the marker is made. With a marker left behind, the next attempt
    // would skip the comparison and move a file whose version nobody could read.
    EXPECT_FALSE(p.system.has(marker()));
    expect_in_order(logged(log), {"[ERROR] Impossible de recuperer la version de la .dll \"" + updates + "KVCopyHook.dll\"",
                                  "[INFO ] Exit code : RC_FINALIZE_INSTALL_FAIL"});
}

TEST_F(DeferredUpdate, AfterAnInterruptedAttemptEveryFileIsMovedAndEverythingRegistered) {
    // The waiting file is older than the installed one, so without the marker it would be
    // discarded.
    p.system.add_file(updates + "KVCopyHook.dll", v2_0_99);
    p.system.create_marker_file(marker());
    // Nothing is registered, and yet the check does not apply the update itself as it otherwise
    // would: the marker alone sends it to the elevated verb.
    EXPECT_EQ(check(), RC_DLL_UPDATE_NEEDED);
    EXPECT_EQ(finalize(), RC_FINALIZE_INSTALL_SUCCESS);
    // The version went from 2.1.10 down to 2.0.99, so the minor part is 0. After an interrupted
    // attempt the comparison is skipped and each waiting file is moved, because the installed set
    // may be a mixture.
    EXPECT_EQ(p.system.version_of(bin + "KVCopyHook.dll").minor, 0);
    EXPECT_FALSE(p.system.has(updates));
    // Nothing was registered when this run began. An interrupted attempt may already have
    // unregistered the files, which looks the same as never having been registered, so everything
    // is registered.
    EXPECT_EQ(p.system.classes.size(), 3u);
    EXPECT_TRUE(has_line(logged(log), "[INFO ] Une tentative de mise \xC3\xA0 jour a d\xC3\xA9j\xC3\xA0 eu lieu mais a \xC3\xA9" "chou\xC3\xA9" "e"));
}

TEST_F(DeferredUpdate, AFileThatCannotBeMovedIsKeptForTheNextAttempt) {
    p.system.register_all();
    p.system.add_file(updates + "KVCopyHook.dll", v2_1_11);
    p.system.add_file(updates + "KVOverlays.dll", v2_1_11);
    // In use is set on the installed file, the target of the move. The waiting file itself is
    // free.
    p.system.entries[scripted_installer_system::normal(bin + "KVCopyHook.dll")].in_use = true;
    EXPECT_EQ(finalize(), RC_FINALIZE_INSTALL_FAIL);
    EXPECT_EQ(p.system.version_of(bin + "KVOverlays.dll").build, 11) << "the other files are still moved";
    EXPECT_TRUE(p.system.has_file(updates + "KVCopyHook.dll"));
    // The marker must outlive the failure, as it tells the next attempt that this one was not
    // completed. The file that could not be moved waits beside it, while the one that was moved is
    // already in place.
    EXPECT_TRUE(p.system.has_file(marker()));
    EXPECT_EQ(p.system.classes.size(), 3u) << "registered again all the same";
    EXPECT_TRUE(has_line(logged(log), "[ERROR] Erreur de la copie de \"" + updates + "KVCopyHook.dll\""));

    // Once the file is free, the next attempt finishes the update.
    p.system.entries[scripted_installer_system::normal(bin + "KVCopyHook.dll")].in_use = false;
    // The next check sees the marker and asks for the elevated verb again. That run moves the
    // remaining file and removes the folder, and the marker goes with it, so a later check starts
    // afresh.
    EXPECT_EQ(check(), RC_DLL_UPDATE_NEEDED);
    EXPECT_EQ(finalize(), RC_FINALIZE_INSTALL_SUCCESS);
    EXPECT_EQ(p.system.version_of(bin + "KVCopyHook.dll").build, 11);
    EXPECT_FALSE(p.system.has(updates));
}

}  // namespace
