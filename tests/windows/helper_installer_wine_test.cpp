// KVHelperInstaller under wine, in a product folder of its own: registration and
// unregistration of the real extension libraries through the system's registration tool (keys
// read back with reg, overlay identifiers checked by KVOverlayChecker), the navigation-pane
// script's argument, an update of a library that a process keeps loaded (old file through the
// trash folder, then out of it and marked for deletion at restart), the in-place and the
// deferred update (with a registrable stand-in library built in two versions), and the command
// line's errors.
#include "wine_commands.h"

#include "core/extension_classes.h"
#include "support/sandbox.h"

#include <regex>

namespace {

using namespace wine_test;

// Drives the installer verb by verb in a product folder built for the test and compares what a run
// leaves behind: its exit code, the files, the registry and the log. Libraries are put in the
// staging or update folder, run_verb starts the copy of the installer in the product's Bin folder,
// and registered_server, same_content and logged read back the result. The registry belongs to the
// wine prefix, which the tests share, while the folders are new each time; SetUp therefore has to
// delete the keys before a verb runs.
const std::string installer_exe = bin + "/HelperInstaller/KVHelperInstaller.exe";
// Stops and starts shell_stand_in.exe beside it instead of the desktop's shell.
const std::string stand_in_installer_exe = programs + "/test-shell/KVHelperInstaller.exe";
const std::string old_extension = programs + "/test_extension_2_1_10.dll";
const std::string new_extension = programs + "/test_extension_2_1_11.dll";
const char* const extension_files[] = {"KVOverlays.dll", "KVContextMenu.dll", "KVCopyHook.dll"};
const std::string delivered_extensions[] = {bin + "/Overlay/KVOverlays.dll", bin + "/ContextMenu/KVContextMenu.dll",
                                            bin + "/CopyHook/KVCopyHook.dll"};
const std::string checker_exe = bin + "/OverlayChecker/KVOverlayChecker.exe";
const std::string identifiers = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                                "ShellIconOverlayIdentifiers";

class HelperInstallerUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        root = kestro_test::make_temp_dir("wine-installer");
        app_data = root / "appdata";
        temp = root / "temp";
        product = root / "Kestrova Derav";
        binaries = product / "Bin";
        staging = product / "HelperInstall";
        for (const fs::path& folder : {app_data, temp, binaries}) fs::create_directories(folder);
        // The installer looks for its folders beside its own file, so it has to run from this Bin
        // folder; from the build tree it fails, as the last test shows.
        fs::copy_file(stand_in_installer_exe, binaries / "KVHelperInstaller.exe");
        fs::copy_file(programs + "/shell_stand_in.exe", binaries / "shell_stand_in.exe");
        // The navigation-pane script records what it was given.
        kestro_test::write_file((binaries / "anchor.cmd").string(),
                                "@echo off\r\necho %*> \"%~dp0anchor-arguments.txt\"\r\n");
        // Keys left by an earlier test would make a fresh product look registered. Deleting a key
        // that is not there makes reg fail, which is ignored here.
        for (const char* class_id : class_ids) reg({"delete", class_key(class_id), "/f"});
        reg({"delete", QString::fromStdString(identifiers), "/f"});
    }

    // The temporary folder is private to the test, so a file that the installer moves there can be
    // found as its single entry.
    std::string run_verb(const std::vector<std::string>& arguments) {
        return run_windows((binaries / "KVHelperInstaller.exe").string(), arguments,
                           {"LOCALAPPDATA=" + windows_path(app_data.string()), "TEMP=" + windows_path(temp.string()),
                            "TMP=" + windows_path(temp.string())});
    }

    void place(const fs::path& folder, const std::string& library) {
        fs::create_directories(folder);
        // One library takes all three names: the tests need files that can be registered and told
        // apart by version, not three different extensions.
        for (const char* name : extension_files)
            fs::copy_file(library, folder / name, fs::copy_options::overwrite_existing);
    }

    static QString class_key(const char* class_id) {
        return QString::fromStdString(std::string("HKEY_CLASSES_ROOT\\CLSID\\") + class_id);
    }

    // The class's in-process server as reg shows it; empty when the class is not registered.
    static std::string registered_server(const char* class_id) {
        const command_result result = reg({"query", class_key(class_id) + "\\InprocServer32", "/ve"});
        if (result.status != 0) return "";
        std::smatch server;
        // The capture stops at the line end. The "?" below marks a key without a readable string
        // value, so it is not taken for an unregistered class.
        if (std::regex_search(result.output, server, std::regex(R"(REG_SZ\s+(.*))"))) return server[1];
        return "?";
    }

    std::vector<std::string> logged() const { return log_lines(app_data / "Kestrova Derav/Logs/helperInstaller.log"); }

    static bool same_content(const fs::path& a, const fs::path& b) {
        return kestro_test::read_file(a.string()) == kestro_test::read_file(b.string());
    }

    const char* const class_ids[3] = {helpers::checked_overlay_class_id, helpers::context_menu_class_id,
                                      helpers::copy_hook_class_id};
    fs::path root, app_data, temp, product, binaries, staging;
};

TEST_F(HelperInstallerUnderWine, RegistersAndUnregistersTheExtensions) {
    fs::create_directories(staging);
    for (const std::string& library : delivered_extensions)
        fs::copy_file(library, staging / fs::path(library).filename());
    // The space and the ampersand would split the folder or end the command if the installer
    // passed it to the script unquoted.
    EXPECT_EQ(run_verb({"register", "C:\\a b & c"}), "0x00000008");
    for (const char* name : extension_files) EXPECT_TRUE(fs::exists(binaries / name)) << name;
    // Registering brings the staged files into Bin and removes the staging folder, so a test that
    // stages again has to create it anew.
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(product / "TrashBin"));
    const std::string bin_folder = windows_path(binaries.string()) + "\\";
    EXPECT_EQ(registered_server(helpers::checked_overlay_class_id), bin_folder + "KVOverlays.dll");
    EXPECT_EQ(registered_server(helpers::context_menu_class_id), bin_folder + "KVContextMenu.dll");
    EXPECT_EQ(registered_server(helpers::copy_hook_class_id), bin_folder + "KVCopyHook.dll");
    // The script writes its arguments with no space before the redirection, so the file ends with
    // the last argument and a line break, and quotes are kept as given.
    EXPECT_EQ(kestro_test::read_file((binaries / "anchor-arguments.txt").string()),
              std::string("-add ") + "{E602F2B2-8DC7-4372-803F-616800F75C0D}" +
                  " \"" + windows_path(app_data.string()) + "\\Kestrova Derav\\Bin\\Kestrova Derav.exe,0\" Kestrova \"C:\\a b & c\"\r\n")
        << "the folder is one argument of the script";
    EXPECT_TRUE(has_line(logged(), "[INFO ] Installation \"" + bin_folder + "KVOverlays.dll\""));

    EXPECT_EQ(run_verb({"check_install"}), "0x00000002");
    EXPECT_TRUE(has_line(logged(), "[INFO ] Les dll sont bien en registres"));
    // The overlay identifiers the library registered are the checker's seven: all found, so only
    // "not loaded" (wine's desktop has no extension) and "no runtime" remain.
    const std::string checker_environment = "LOCALAPPDATA=" + windows_path(app_data.string());
    EXPECT_EQ(run_windows(checker_exe, {}, {checker_environment}), "0x00000012");

    EXPECT_EQ(run_verb({"unregister"}), "0x00000009");
    for (const char* class_id : class_ids) EXPECT_EQ(registered_server(class_id), "") << class_id;
    // 0x17 is the 0x12 from before plus 0x05: without the identifiers, our keys also count as not
    // installed and not in place.
    EXPECT_EQ(run_windows(checker_exe, {}, {checker_environment}), "0x00000017");
    EXPECT_EQ(kestro_test::read_file((binaries / "anchor-arguments.txt").string()),
              "-del {E602F2B2-8DC7-4372-803F-616800F75C0D}\r\n");
    EXPECT_EQ(run_verb({"check_install"}), "0x00000004");
}

TEST_F(HelperInstallerUnderWine, UninstallNeedsAdministratorRightsWhileRegistered) {
    place(staging, old_extension);
    ASSERT_EQ(run_verb({"register"}), "0x00000008");
    // The plain verb is refused while the classes are registered and leaves the files in place;
    // the elevated one, run on the same state, removes them.
    EXPECT_EQ(run_verb({"uninstall"}), "0x00000006");
    for (const char* name : extension_files) EXPECT_TRUE(fs::exists(binaries / name)) << "nothing changed: " << name;

    EXPECT_EQ(run_verb({"uninstall_admin"}), "0x00000007");
    for (const char* name : extension_files) EXPECT_FALSE(fs::exists(binaries / name)) << name;
    for (const char* class_id : class_ids) EXPECT_EQ(registered_server(class_id), "") << class_id;
    EXPECT_FALSE(fs::exists(product / "TrashBin"));
    EXPECT_TRUE(fs::exists(binaries / "KVHelperInstaller.exe"));
}

TEST_F(HelperInstallerUnderWine, ALoadedExtensionIsUpdatedThroughTheTrashFolder) {
    place(staging, old_extension);
    ASSERT_EQ(run_verb({"register"}), "0x00000008");
    fs::create_directories(staging);
    // Only one library is staged, so the update must replace KVOverlays.dll and leave
    // KVCopyHook.dll at the old version.
    fs::copy_file(new_extension, staging / "KVOverlays.dll");
    EXPECT_EQ(run_verb({"check_install"}), "0x00000003");
    {
        // As the shell keeps the extension it loaded: the file can be renamed, not deleted.
        loaded_library holder(binaries / "KVOverlays.dll", root);
        // If the library were not really held, the old file could simply be deleted and the checks
        // below on the temporary folder would mean nothing.
        ASSERT_TRUE(holder.loaded());
        EXPECT_EQ(run_verb({"install"}), "0x00000005");

        EXPECT_TRUE(same_content(binaries / "KVOverlays.dll", new_extension));
        EXPECT_TRUE(same_content(binaries / "KVCopyHook.dll", old_extension));
        EXPECT_FALSE(fs::exists(product / "TrashBin"));
        EXPECT_FALSE(fs::exists(staging));
        // The old file left the trash folder for the temporary folder under a random name.
        std::vector<fs::path> moved;
        for (const auto& entry : fs::directory_iterator(temp)) moved.push_back(entry.path());
        ASSERT_EQ(moved.size(), 1u);
        const std::string name = moved[0].filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex("[a-zA-Z0-9]{10}"))) << name;
        EXPECT_TRUE(same_content(moved[0], old_extension));
        // Windows keeps the moves and deletions due at the next start in this value. The registry
        // is shared, but the random name belongs to this run, so an older entry is not mistaken
        // for it.
        const command_result pending =
            reg({"query", "HKLM\\System\\CurrentControlSet\\Control\\Session Manager", "/v", "PendingFileRenameOperations"});
        EXPECT_NE(pending.output.find(name), std::string::npos) << "deleted at the next restart: " << pending.output;
    }
    // The new file took the old one's path, so the registered server still points to it.
    EXPECT_EQ(registered_server(helpers::checked_overlay_class_id), windows_path(binaries.string()) + "\\KVOverlays.dll");
    const std::vector<std::string> lines = logged();
    EXPECT_TRUE(has_line(lines, "[INFO ] D\xE9placement dans le dossier corbeille"));
    EXPECT_EQ(lines.back(), "[INFO ] Exit code : RC_INSTALL_OR_UPDATE_DONE");
}

TEST_F(HelperInstallerUnderWine, AnInPlaceUpdateReplacesTheFileWhileTheShellIsStopped) {
    // The files are put straight into Bin, with no register run before: this update is about the
    // swap alone, and no class is registered.
    place(binaries, old_extension);
    fs::create_directories(staging);
    fs::copy_file(new_extension, staging / "KVCopyHook.dll");
    // A running shell, which would otherwise run for 20 seconds.
    const fs::path ready = root / "shell.ready";
    QProcess shell;
    shell.start("timeout", {"-k", "5", "60", "wine", QString::fromStdString((binaries / "shell_stand_in.exe").string()),
                            QString::fromStdString(windows_path(ready.string()))});
    for (int waited = 0; waited < 300 && !fs::exists(ready); ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(ready));

    EXPECT_EQ(run_verb({"update"}), "0x00000005");
    EXPECT_TRUE(shell.waitForFinished(10000)) << "the shell was stopped";
    EXPECT_TRUE(same_content(binaries / "KVCopyHook.dll", new_extension));
    EXPECT_TRUE(same_content(binaries / "KVOverlays.dll", old_extension));
    const std::vector<std::string> lines = logged();
    EXPECT_TRUE(has_line(lines, "[INFO ] Arret de explorer.exe"));
    EXPECT_TRUE(has_line(lines, "[INFO ] Red\xE9marrage de explorer.exe"));
    for (const std::string& line : lines) EXPECT_EQ(line.find("[WARN ]"), std::string::npos) << line;
    EXPECT_EQ(lines.back(), "[INFO ] Exit code : RC_INSTALL_OR_UPDATE_DONE");
}

TEST_F(HelperInstallerUnderWine, ADeferredUpdateWaitsForTheElevatedVerbAndIsRegisteredAgain) {
    place(staging, old_extension);
    ASSERT_EQ(run_verb({"register"}), "0x00000008");
    const fs::path updates = binaries / "dllexplorer";
    fs::create_directories(updates);
    fs::copy_file(new_extension, updates / "KVCopyHook.dll");
    // This one equals the installed version, so KVCopyHook.dll is the only file whose content
    // changes.
    fs::copy_file(old_extension, updates / "KVOverlays.dll");

    EXPECT_EQ(run_verb({"check_update"}), "0x0000000c");
    EXPECT_TRUE(same_content(binaries / "KVCopyHook.dll", old_extension)) << "nothing changed yet";

    // check_update only reports that files are waiting (0xc); this verb replaces them, removes the
    // update folder and leaves the classes registered. Asked again, check_update answers 0xd.
    EXPECT_EQ(run_verb({"finalize_install"}), "0x0000000a");
    EXPECT_TRUE(same_content(binaries / "KVCopyHook.dll", new_extension));
    EXPECT_FALSE(fs::exists(updates));
    for (const char* class_id : class_ids) EXPECT_NE(registered_server(class_id), "") << class_id;
    const std::vector<std::string> lines = logged();
    EXPECT_TRUE(has_line(lines, "[INFO ] Les .dll sont actuellement presentes dans les registres."));
    EXPECT_EQ(lines.back(), "[INFO ] Exit code : RC_FINALIZE_INSTALL_SUCCESS");

    EXPECT_EQ(run_verb({"check_update"}), "0x0000000d");
}

TEST_F(HelperInstallerUnderWine, TheDeliveredProgramRefusesBadCommandLines) {
    fs::copy_file(installer_exe, binaries / "KVHelperInstaller.exe", fs::copy_options::overwrite_existing);
    EXPECT_EQ(run_verb({}), "0x00000001");
    EXPECT_EQ(logged(), std::vector<std::string>{"[ERROR] Exit code : RC_ERROR_OCCURRED"});
    // Verbs are case-sensitive: "Install" is not taken for "install".
    EXPECT_EQ(run_verb({"Install"}), "0x00000001");
    EXPECT_EQ(logged(), std::vector<std::string>{"[INFO ] { Install }"});
    // Nothing staged, nothing installed: nothing to do, and no shell touched.
    EXPECT_EQ(run_verb({"check_install", "C:\\x"}), "0x00000002");
    EXPECT_FALSE(fs::exists(binaries / "anchor-arguments.txt"));
    // Run from the build tree, it finds no binaries folder beside its own.
    EXPECT_EQ(run_windows(installer_exe, {"check_install"}, {"LOCALAPPDATA=" + windows_path(app_data.string())}),
              "0x00000001");
}

}  // namespace
