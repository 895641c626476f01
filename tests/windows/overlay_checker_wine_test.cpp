// KVOverlayChecker under wine, on a scripted overlay registry: its exit bits, the foreign keys
// it renames behind ours (with everything they hold) and those it leaves alone, and the shell
// examined for the loaded extension (a stand-in holding it, as wine's desktop never does).
#include "wine_commands.h"

#include "support/sandbox.h"

namespace {

using namespace wine_test;

// Scripts the list of icon overlay identifiers in the wine registry, runs the checker on it and
// compares its exit bits, its log and the list afterwards. A test starts with the list and the
// runtime key deleted by SetUp, and seed imports the keys it asks for; a test that does not seed
// meets no list at all. The order by name decides which foreign keys stand in front of ours.
const std::string checker_exe = bin + "/OverlayChecker/KVOverlayChecker.exe";
const std::string stand_in_checker_exe = programs + "/test-shell/KVOverlayChecker.exe";
const std::string identifiers = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                                "ShellIconOverlayIdentifiers";
const std::string runtime = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\X64";
// seed puts three spaces in front of these names, so they sort ahead of names that begin with a
// letter.
const char* const our_keys[] = {"01_KV_Checked", "02_KV_Syncing",  "03_KV_Online", "04_KV_Locked",
                                "05_KV_LockedByOther", "06_KV_Offline", "07_KV_Error"};

class OverlayCheckerUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        root = kestro_test::make_temp_dir("wine-checker");
        app_data = root / "appdata";
        fs::create_directories(app_data);
        // The prefix is shared: start from no identifiers and no runtime.
        reg({"delete", QString::fromStdString(identifiers), "/f"});
        reg({"delete", QString::fromStdString(runtime), "/f"});
    }

    void seed(bool with_ours, bool with_runtime, int foreign_before) {
        std::vector<std::string> lines;
        lines.push_back("[" + identifiers + "]");
        if (with_ours)
            for (const char* name : our_keys)
                lines.insert(lines.end(), {"[" + identifiers + "\\   " + name + "]", "@=\"{ours}\"", ""});
        // Four spaces against our three: at the fourth character a space sorts before the digit 0,
        // so these keys stand before ours. AForeign starts with a letter and lies behind them.
        for (int i = 1; i <= foreign_before; ++i)
            lines.insert(lines.end(), {"[" + identifiers + "\\    Foreign" + std::to_string(i) + "]",
                                       "@=\"{foreign" + std::to_string(i) + "}\"", "\"Extra\"=\"kept\"", ""});
        // A subkey with a value of its own shows whether a rename carries the whole tree.
        if (foreign_before > 0) lines.insert(lines.end(), {"[" + identifiers + "\\    Foreign1\\Sub]", "\"Deep\"=dword:00000007", ""});
        lines.insert(lines.end(), {"[" + identifiers + "\\AForeign]", "@=\"{after}\"", ""});
        if (with_runtime) lines.insert(lines.end(), {"[" + runtime + "]", "\"Installed\"=dword:00000001", ""});
        import_registry(root, lines);
    }

    std::string check(const std::string& exe = checker_exe) {
        return run_windows(exe, {}, {"LOCALAPPDATA=" + windows_path(app_data.string())});
    }

    // The /s switch lists subkeys and values too, so a change anywhere below the list shows when
    // two listings are compared.
    std::string identifier_listing() {
        return reg({"query", QString::fromStdString(identifiers), "/s"}).output;
    }

    fs::path log_file() const { return app_data / "Kestrova Derav/Logs/overlayChecker.log"; }

    fs::path root, app_data;
};

TEST_F(OverlayCheckerUnderWine, ForeignKeysBeforeOursAreRenamedBehindThemOnce) {
    seed(true, true, 5);
    // Wine's desktop process never has the extension loaded.
    EXPECT_EQ(check(), "0x00000002");
    const std::string listing = identifier_listing();
    for (int i = 1; i <= 5; ++i) {
        // The z in front moves a key behind ours. The line break at the end makes the match the
        // key's own line and not that of Foreign1's subkey.
        EXPECT_NE(listing.find(identifiers + "\\z    Foreign" + std::to_string(i) + "\n"), std::string::npos) << listing;
        EXPECT_EQ(listing.find(identifiers + "\\    Foreign" + std::to_string(i) + "\n"), std::string::npos) << listing;
    }
    EXPECT_NE(listing.find("{foreign1}"), std::string::npos);
    EXPECT_NE(listing.find(identifiers + "\\z    Foreign1\\Sub\n    Deep    REG_DWORD    0x7"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("Extra    REG_SZ    kept"), std::string::npos);
    EXPECT_NE(listing.find(identifiers + "\\AForeign\n"), std::string::npos);

    const std::vector<std::string> lines = log_lines(log_file());
    EXPECT_EQ(lines.front(), "[INFO ] V\xE9rification overlay");
    EXPECT_TRUE(has_line(lines, "[INFO ] cl\xE9 '05_KV_LockedByOther' trouv\xE9" "e"));
    EXPECT_EQ(lines.back(), "[INFO ] redistribuable 2022 x64 install\xE9");

    // In place now: a second run renames nothing more.
    EXPECT_EQ(check(), "0x00000002");
    EXPECT_EQ(identifier_listing(), listing);
}

TEST_F(OverlayCheckerUnderWine, WithoutOurKeysNothingIsRenamed) {
    seed(false, false, 3);
    const std::string before = identifier_listing();
    // Not installed, not in place, not loaded, no runtime.
    EXPECT_EQ(check(), "0x00000017");
    // 0x17 is 0x10 for the runtime, 0x02 for the extension not loaded and 0x05 for the two checks
    // on our keys. With none of ours in the list, there is nothing to move the foreign keys
    // behind.
    EXPECT_EQ(identifier_listing(), before);
    // The log names the key without its root, so the 19 characters of "HKEY_LOCAL_MACHINE\" are
    // cut off.
    EXPECT_TRUE(has_line(log_lines(log_file()), "[ERROR] erreur redistribuable 2022 x64 : cl\xE9 '" +
                                                    runtime.substr(std::string("HKEY_LOCAL_MACHINE\\").size()) +
                                                    "' absente"));
}

TEST_F(OverlayCheckerUnderWine, AShellHoldingTheExtensionClearsTheNotLoadedBit) {
    seed(true, true, 0);
    fs::copy_file(programs + "/test_extension_2_1_10.dll", root / "KVOverlays64.dll");
    // Checked first without a holder, so the bit cleared below can be put down to the loaded
    // library.
    EXPECT_EQ(check(stand_in_checker_exe), "0x00000002") << "no stand-in running";
    loaded_library holder(root / "KVOverlays64.dll", root);
    ASSERT_TRUE(holder.loaded());
    EXPECT_EQ(check(stand_in_checker_exe), "0x00000000");
}

TEST_F(OverlayCheckerUnderWine, WithoutTheIdentifierListTheChecksEndWithMinusOne) {
    // Nothing was seeded and SetUp deleted the list, so opening it fails and the checker returns
    // -1 in place of its bits.
    EXPECT_EQ(check(), "0xffffffff");
    EXPECT_TRUE(has_line(log_lines(log_file()), "[ERROR] V\xE9rification overlay : erreur ouverture cl\xE9"));
}

}  // namespace
