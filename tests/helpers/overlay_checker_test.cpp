// The overlay checker over a scripted system: the exit-code bits of each finding, the log
// lines, and which foreign identifier keys are renamed behind ours (and which are not).
#include "checker.h"

#include "helper_log_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

namespace {

using namespace overlay_checker;
using helpers_test::helper_log;

// Keys sort as the registry enumerates them: ignoring case.
struct registry_order {
    // The parameters are unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127. As the order of a map, this also makes two names
    // that differ only in case the same key.
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
            return std::tolower(x) < std::tolower(y);
        });
    }
};

// The identifier path without its last character, the separator, so that it names the list key
// itself. Subkeys are then written as list_path, a backslash and the name.
const std::string list_path = std::string(identifier_key_path).substr(0, std::string(identifier_key_path).size() - 1);

// A checker_system answered from public members that a test edits directly. The registry is one
// flat map from full key path to values, where a subkey is just an entry with a longer path. The
// initial state has a shell with the extension loaded and the runtime installed, but none of our
// overlay keys; add_our_keys puts them in.
class scripted_system : public checker_system {
public:
    // The list is filled in even when the call reports failure, so a checker that ignored the
    // result would still find the shell in it.
    bool snapshot_processes(std::vector<process_entry>& out) override {
        out = processes;
        return snapshot_works;
    }
    // An id without an entry counts as a process that cannot be opened, so clearing the map is
    // enough to script that failure.
    module_list loaded_modules(std::uint32_t id) override {
        const auto found = modules.find(id);
        return found == modules.end() ? module_list{module_read::open_failed, {}} : found->second;
    }
    std::optional<std::vector<std::optional<std::string>>> subkey_names(const std::string& key,
                                                                        std::size_t limit) override {
        // A missing key gives no list at all, which differs from the empty list of a key without
        // subkeys.
        if (!keys.count(key)) return std::nullopt;
        std::vector<std::optional<std::string>> names;
        for (const std::string& child : children(key)) {
            // A name that cannot be read takes up one place of the limit too, as the index of each
            // key is what the checker judges.
            if (names.size() == limit) break;
            names.push_back(unreadable.count(child) ? std::nullopt : std::optional<std::string>(child));
        }
        return names;
    }
    value_read read_dword(const std::string& key, const std::string& value, std::uint32_t& result) override {
        if (!keys.count(key)) return value_read::no_key;
        // The key is known to exist here, so the subscript cannot add one by accident.
        const auto found = keys[key].find(value);
        if (found == keys[key].end()) return value_read::no_value;
        result = static_cast<std::uint32_t>(std::stoul(found->second));
        return value_read::found;
    }
    // The checks run in a fixed order: missing source, taken target, then scripted refusal. Each
    // of them returns before anything is changed, so a failed renaming leaves the keys as they
    // were.
    rename_outcome rename_key(const std::string& from, const std::string& to) override {
        if (!keys.count(from)) return rename_outcome::open_failed;
        if (keys.count(to)) return rename_outcome::target_exists;
        if (refused.count(from)) return rename_outcome::create_failed;
        // The moved entries are gathered apart and inserted after the loop, so the walk over the
        // map cannot meet them under their new names.
        std::map<std::string, std::map<std::string, std::string>, registry_order> moved;
        for (auto it = keys.begin(); it != keys.end();) {
            // The backslash in the prefix test keeps siblings apart: renaming a key "A" takes
            // "A\Sub" along but leaves "AB" alone.
            if (it->first == from || it->first.rfind(from + "\\", 0) == 0) {
                // Only the start of the path is replaced, so "    Foreign1\Sub" becomes "z
                // Foreign1\Sub" and keeps its values.
                moved[to + it->first.substr(from.size())] = it->second;
                it = keys.erase(it);
            } else {
                ++it;
            }
        }
        keys.insert(moved.begin(), moved.end());
        // Records the bare name, without the path, and only for a renaming that took place.
        renamed.push_back(from.substr(std::string(identifier_key_path).size()));
        return rename_outcome::renamed;
    }

    // The direct subkeys of a key, in the registry's order.
    std::vector<std::string> children(const std::string& key) const {
        std::vector<std::string> names;
        for (const auto& entry : keys) {
            // Skips the key itself and everything outside it. The length test comes first, so a
            // path that ends right after the backslash is not taken for a subkey with an empty
            // name.
            if (entry.first.size() <= key.size() + 1 || entry.first.compare(0, key.size() + 1, key + "\\") != 0)
                continue;
            const std::string rest = entry.first.substr(key.size() + 1);
            // A further backslash means a deeper level, which is not a direct subkey.
            if (rest.find('\\') == std::string::npos) names.push_back(rest);
        }
        return names;
    }

    // The handler is stored under the empty value name, the key's default value. Adding a name
    // that exists keeps its subkeys and other values and replaces only the handler.
    void add_identifier(const std::string& name, const std::string& handler = "{handler}") {
        keys[list_path + "\\" + name][""] = handler;
    }

    // The overlays of the extension, registered as they register themselves: three leading blanks.
    void add_our_keys(unsigned mask = all_overlay_keys) {
        for (const overlay_key& key : overlay_keys)
            if (mask & key.bit) add_identifier(std::string("   ") + key.name);
    }

    // Process 77 is the shell, and the same id leads to its modules below. Changing one without
    // the other scripts a shell that cannot be opened.
    std::vector<process_entry> processes{{4, "System"}, {77, "explorer.exe"}};
    bool snapshot_works = true;
    std::map<std::uint32_t, module_list> modules{
        {77, {module_read::listed, {"C:\\Windows\\explorer.exe", "C:\\Program Files\\Kestrova\\KVOverlays64.dll"}}}};
    std::map<std::string, std::map<std::string, std::string>, registry_order> keys{
        {list_path, {}}, {runtime_key_path, {{"Installed", "1"}}}};
    // Holds bare key names, whereas the refused set below holds full paths.
    std::set<std::string> unreadable;
    std::set<std::string> refused;
    std::vector<std::string> renamed;
};

// Banner and times are removed, so whole lines can be compared.
std::vector<std::string> logged(const helper_log& log) { return helpers_test::last_run_lines(log.text()); }

TEST(OverlayChecker, EverythingInPlaceGivesZeroAndLogsEachCheck) {
    helper_log log("overlayChecker.log");
    scripted_system system;
    system.add_our_keys();
    // A letter sorts after a blank, so this key stands behind our seven and takes none of their
    // places.
    system.add_identifier("AForeign");
    EXPECT_EQ(run(system, "explorer.exe"), 0);
    EXPECT_TRUE(system.renamed.empty());
    // The whole log is compared, so an extra line or another order fails too. The literals are
    // split before the last "e" because a \x escape takes in all hex digits that follow it, and
    // "e" is one.
    const std::vector<std::string> expected = {
        "[INFO ] V\xC3\xA9rification overlay",
        "[INFO ] cl\xC3\xA9 '01_KV_Checked' trouv\xC3\xA9" "e",
        "[INFO ] cl\xC3\xA9 '02_KV_Syncing' trouv\xC3\xA9" "e",
        "[INFO ] cl\xC3\xA9 '03_KV_Online' trouv\xC3\xA9" "e",
        "[INFO ] cl\xC3\xA9 '04_KV_Locked' trouv\xC3\xA9" "e",
        "[INFO ] cl\xC3\xA9 '05_KV_LockedByOther' trouv\xC3\xA9" "e",
        "[INFO ] cl\xC3\xA9 '06_KV_Offline' trouv\xC3\xA9" "e",
        "[INFO ] cl\xC3\xA9 '07_KV_Error' trouv\xC3\xA9" "e",
        "[INFO ] check redistribuable 2022 x64",
        "[INFO ] redistribuable 2022 x64 install\xC3\xA9",
    };
    EXPECT_EQ(logged(log), expected);
}

TEST(OverlayChecker, EachFindingSetsItsBit) {
    // Each script changes one thing in a system that would otherwise give 0, so the expected value
    // is that finding alone. The value -1 stands for a run that was broken off and is not a set of
    // bits. When a module name cannot be read, the names listed before it still count: the result
    // is 0 if ours is among them.
    const struct {
        const char* name;
        std::function<void(scripted_system&)> script;
        int expected;
    } cases[] = {
        {"no shell process", [](scripted_system& s) { s.processes = {{4, "System"}}; }, dll_not_loaded},
        {"shell name compared with case", [](scripted_system& s) { s.processes[1].executable = "Explorer.exe"; },
         dll_not_loaded},
        {"extension not loaded", [](scripted_system& s) { s.modules[77].names = {"C:\\Windows\\explorer.exe"}; },
         dll_not_loaded},
        {"module name compared with case",
         [](scripted_system& s) { s.modules[77].names = {"C:\\x\\kvoverlays64.dll"}; }, dll_not_loaded},
        {"32-bit file counts too", [](scripted_system& s) { s.modules[77].names = {"C:\\x\\KVOverlays.dll"}; }, 0},
        {"no snapshot", [](scripted_system& s) { s.snapshot_works = false; }, dll_not_loaded},
        {"shell cannot be opened", [](scripted_system& s) { s.modules.clear(); }, dll_not_loaded},
        {"a module name unreadable before ours",
         [](scripted_system& s) { s.modules[77] = {module_read::name_failed, {"C:\\Windows\\explorer.exe"}}; },
         dll_not_loaded},
        {"a module name unreadable after ours",
         [](scripted_system& s) { s.modules[77].status = module_read::name_failed; }, 0},
        {"module list unreadable", [](scripted_system& s) { s.modules[77].status = module_read::list_failed; }, -1},
        {"runtime value 0", [](scripted_system& s) { s.keys[runtime_key_path]["Installed"] = "0"; },
         no_redistributable},
        {"runtime value missing", [](scripted_system& s) { s.keys[runtime_key_path].clear(); }, no_redistributable},
        {"runtime key missing", [](scripted_system& s) { s.keys.erase(runtime_key_path); }, no_redistributable},
        {"identifier list missing", [](scripted_system& s) { s.keys.clear(); }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper_log log("overlayChecker.log");
        scripted_system system;
        // Our keys go in before the script runs, so that a script can take them away again.
        system.add_our_keys();
        c.script(system);
        EXPECT_EQ(run(system, "explorer.exe"), c.expected);
    }
}

TEST(OverlayChecker, MissingKeysAreReportedAndNoForeignKeyIsRenamed) {
    // No key at all counts as not installed and an incomplete set as corrupted, with one key or
    // with six. The bit for too many overlays comes with both, since our set is not complete among
    // the first places.
    const struct {
        unsigned present;
        int expected;
    } cases[] = {
        {0, not_installed | too_many_overlays},
        {0x01, install_corrupted | too_many_overlays},
        {0x3F, install_corrupted | too_many_overlays},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.present);
        helper_log log("overlayChecker.log");
        scripted_system system;
        system.add_our_keys(c.present);
        // Foreign keys before and among ours: renaming them cannot complete our set.
        for (const char* name : {"    Foreign1", "    Foreign2", "   015_Other", "AForeign"}) system.add_identifier(name);
        EXPECT_EQ(run(system, "explorer.exe"), c.expected);
        EXPECT_TRUE(system.renamed.empty());
        // The four foreign keys and one key for each bit set: with 0x3F that makes 4 + 6 = 10.
        EXPECT_EQ(system.children(list_path).size(), 4 + static_cast<std::size_t>(__builtin_popcount(c.present)));
    }
    helper_log log("overlayChecker.log");
    scripted_system system;
    // The expected lines show that bit 0x02 belongs to 01_KV_Checked, so the bits do not follow
    // the numbers in the names.
    system.add_our_keys(0x02);
    run(system, "explorer.exe");
    const std::vector<std::string> lines = logged(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[INFO ] cl\xC3\xA9 '01_KV_Checked' trouv\xC3\xA9" "e"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[WARN ] cl\xC3\xA9 '02_KV_Syncing' manquante"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[WARN ] cl\xC3\xA9 '07_KV_Error' manquante"), lines.end());
}

TEST(OverlayChecker, RuntimeProblemsAreLogged) {
    // The three cases set the same exit bit and can only be told apart in the log: a missing key
    // or value is an error, while a value of 0 is a warning.
    const struct {
        std::function<void(scripted_system&)> script;
        std::string line;
    } cases[] = {
        {[](scripted_system& s) { s.keys.erase(runtime_key_path); },
         std::string("[ERROR] erreur redistribuable 2022 x64 : cl\xC3\xA9 '") + runtime_key_path + "' absente"},
        {[](scripted_system& s) { s.keys[runtime_key_path].clear(); },
         "[ERROR] erreur redistribuable 2022 x64 : valeur 'Installed' absente"},
        {[](scripted_system& s) { s.keys[runtime_key_path]["Installed"] = "0"; },
         "[WARN ] redistribuable 2022 x64 NON install\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        helper_log log("overlayChecker.log");
        scripted_system system;
        system.add_our_keys();
        c.script(system);
        run(system, "explorer.exe");
        const std::vector<std::string> lines = logged(log);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
    }
}

TEST(OverlayChecker, ForeignKeysBeforeOursAreRenamedBehindThemWithAllTheirContent) {
    helper_log log("overlayChecker.log");
    scripted_system system;
    system.add_our_keys();
    // Five keys before ours push our last one out of the first eleven.
    for (const char* name : {"    Foreign1", "    Foreign2", "    Foreign3", "    Foreign4", "    Foreign5"})
        system.add_identifier(name, std::string("{") + name + "}");
    // An extra value and a subkey check that a renaming moves the whole tree and not just the
    // handler.
    system.keys[list_path + "\\    Foreign1"]["Extra"] = "kept";
    system.keys[list_path + "\\    Foreign1\\Sub"]["Deep"] = "kept too";
    system.add_identifier("AForeign");  // after all of ours: left alone

    // Four leading blanks sort before our three, so the foreign keys hold indexes 0 to 4 and ours
    // 5 to 11. The last of ours is then twelfth, one place too far.
    const int result = run(system, "explorer.exe");
    EXPECT_EQ(result & too_many_overlays, 0);
    EXPECT_EQ(result, 0);
    const std::vector<std::string> renamed = {"    Foreign1", "    Foreign2", "    Foreign3", "    Foreign4",
                                              "    Foreign5"};
    EXPECT_EQ(system.renamed, renamed);
    const std::vector<std::string> order = system.children(list_path);
    // Seven of ours, AForeign and the five renamed keys. Sub is not counted, as it lies one level
    // deeper.
    ASSERT_EQ(order.size(), 13u);
    EXPECT_EQ(order[0], "   01_KV_Checked");
    EXPECT_EQ(order[7], "AForeign");
    // The prefix "z" sorts behind both the blanks and AForeign, which moves the key to the end
    // while its old name stays readable.
    EXPECT_EQ(order[8], "z    Foreign1");
    EXPECT_EQ(system.keys[list_path + "\\z    Foreign1"][""], "{    Foreign1}");
    EXPECT_EQ(system.keys[list_path + "\\z    Foreign1"]["Extra"], "kept");
    EXPECT_EQ(system.keys[list_path + "\\z    Foreign1\\Sub"]["Deep"], "kept too");

    // Once in place, nothing is renamed again.
    system.renamed.clear();
    EXPECT_EQ(run(system, "explorer.exe"), 0);
    EXPECT_TRUE(system.renamed.empty());
}

TEST(OverlayChecker, OnlyForeignKeysMetBeforeOurSeventhAreRenamed) {
    helper_log log("overlayChecker.log");
    scripted_system system;
    // Leaves out the seventh key, which is then added by hand under its literal name. The result
    // must not differ from a key added through the mask.
    system.add_our_keys(all_overlay_keys & ~0x40u);
    // The character "5" sorts before "_", so this key stands between 05_KV_LockedByOther and
    // 06_KV_Offline.
    system.add_identifier("   065_Between");
    system.add_identifier("   07_KV_Error");
    system.add_identifier("   08_After");  // still among the first eleven, but after our last key
    system.add_identifier("    Before");
    // The order is Before, our first five, 065_Between, then 06, 07 and 08_After. Our seventh is
    // at index 8, so 08_After at index 9 is not collected.
    const key_index_result indexes = check_key_indexes(system);
    EXPECT_EQ(indexes.found, all_overlay_keys);
    const std::vector<std::string> foreign = {"    Before", "   065_Between"};
    EXPECT_EQ(indexes.foreign_keys, foreign);
    // All seven stand among the first eleven: nothing to rename.
    EXPECT_EQ(run(system, "explorer.exe"), 0);
    EXPECT_TRUE(system.renamed.empty());

    // Eight keys before ours push four of them out of the first eleven.
    scripted_system crowded;
    crowded.add_our_keys();
    // Five leading blanks put these at indexes 0 to 7, which leaves 8 to 10 for three of ours.
    // With all eight moved, ours take indexes 0 to 6.
    for (int i = 0; i < 8; ++i) crowded.add_identifier("     Crowd" + std::to_string(i));
    EXPECT_EQ(run(crowded, "explorer.exe"), 0);
    EXPECT_EQ(crowded.renamed.size(), 8u);
}

TEST(OverlayChecker, ARenamingThatFailsEndsTheRunAndKeepsEarlierRenamings) {
    helper_log log("overlayChecker.log");
    scripted_system system;
    system.add_our_keys();
    for (const char* name : {"    A", "    B", "    C", "    D", "    E"}) system.add_identifier(name);
    // A and B come earlier in the order and are already renamed when C is refused. D and E are not
    // tried any more, and nothing is rolled back.
    system.refused.insert(list_path + "\\    C");
    EXPECT_EQ(run(system, "explorer.exe"), -1);
    const std::vector<std::string> renamed = {"    A", "    B"};
    EXPECT_EQ(system.renamed, renamed);
    EXPECT_TRUE(system.keys.count(list_path + "\\    C"));
}

TEST(OverlayChecker, AKeyWhoseNewNameIsTakenIsLeftAlone) {
    helper_log log("overlayChecker.log");
    scripted_system system;
    system.add_our_keys();
    // Each key has its own name as handler, which shows later whether "z    B" is still the
    // original or was overwritten by "    B".
    for (const char* name : {"    A", "    B", "    C", "    D", "    E", "z    B"}) system.add_identifier(name, name);
    // B stays at index 0 and ours follow at 1 to 7, still among the first eleven, so a single key
    // left in place does not spoil the result.
    EXPECT_EQ(run(system, "explorer.exe"), 0);
    const std::vector<std::string> renamed = {"    A", "    C", "    D", "    E"};
    EXPECT_EQ(system.renamed, renamed);
    EXPECT_EQ(system.keys[list_path + "\\z    B"][""], "z    B");
    const std::vector<std::string> lines = logged(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[WARN ] cl\xC3\xA9 '" + std::string(identifier_key_path) + "    B' non renomm\xC3\xA9" "e : '" +
                            identifier_key_path + "z    B' existe d\xC3\xA9j\xC3\xA0"),
              lines.end());
}

TEST(OverlayChecker, UnreadableSubkeyNamesArePassedOver) {
    helper_log log("overlayChecker.log");
    scripted_system system;
    system.add_our_keys();
    system.add_identifier("    Broken");
    system.unreadable.insert("    Broken");
    // Index 0 cannot be read, and the seven keys fill indexes 1 to 7.
    EXPECT_EQ(run(system, "explorer.exe"), 0);
    EXPECT_TRUE(system.renamed.empty());
}

}  // namespace
