// The overlay handlers: which state pair gives which icon, the handlers' table, the root test,
// and exceptions kept from the file manager.
#include "Overlay/core/overlay_rules.h"

#include "helpers/helper_log_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using overlay::overlay_handlers;

// The handlers that claim each pair, by the first letters of their names: the icon table.
std::string claimed(int sync_state, int lock_state) {
    // Names are listed in the order of the handler table, each followed by a blank. The leading
    // "C" of the class name is skipped, and the next three letters are enough to tell the seven
    // handlers apart.
    std::string out;
    for (const auto& handler : overlay_handlers())
        if (overlay::state_selects(handler, sync_state, lock_state)) out += std::string(handler.class_name + 1, 3) + " ";
    return out;
}

// The sync state matters in the column of lock state 1 only. Lock states 2 and 3 select their own
// icon whatever the sync state, and 0 and 4 select none. The pair 3, 1 is the one that two
// handlers claim.
TEST(OverlayRules, EachStatePairSelectsTheIconsOfTheTable) {
    // Rows: sync state 0..7; columns: lock state 0..4.
    const char* const expected[8][5] = {
        {"", "", "Loc ", "Som ", ""},
        {"", "Che ", "Loc ", "Som ", ""},
        {"", "Syn ", "Loc ", "Som ", ""},
        {"", "Loc Som ", "Loc ", "Som ", ""},
        {"", "Off ", "Loc ", "Som ", ""},
        {"", "Onl ", "Loc ", "Som ", ""},
        {"", "Err ", "Loc ", "Som ", ""},
        {"", "", "Loc ", "Som ", ""},
    };
    for (int sync = 0; sync < 8; ++sync)
        for (int lock = 0; lock < 5; ++lock)
            EXPECT_EQ(claimed(sync, lock), expected[sync][lock]) << "pair " << sync << " " << lock;
}

TEST(OverlayRules, HandlersKeysIconsAndPriorities) {
    // The order of the rows is checked too. The icon index follows it, but the priority does not:
    // Windows takes the lower number first, so where both lock handlers claim a file, 2 goes
    // before 3.
    const struct {
        const char* class_name;
        const char* key;
        int icon_index;
        int priority;
    } table[] = {
        {"CSyncingOverlay", "   02_KV_Syncing", 0, 0},       {"CCheckedOverlay", "   01_KV_Checked", 1, 1},
        {"CLockedOverlay", "   04_KV_Locked", 2, 3},         {"CSomeoneElseLockedOverlay", "   05_KV_LockedByOther", 3, 2},
        {"COfflineOverlay", "   06_KV_Offline", 4, 5},       {"CErrorOverlay", "   07_KV_Error", 5, 6},
        {"COnlineOverlay", "   03_KV_Online", 6, 4},
    };
    // Must hold before the loop, which indexes both tables up to 6.
    ASSERT_EQ(overlay_handlers().size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_STREQ(overlay_handlers()[i].class_name, table[i].class_name);
        EXPECT_STREQ(overlay_handlers()[i].key_name, table[i].key);
        EXPECT_EQ(overlay_handlers()[i].icon_index, table[i].icon_index);
        EXPECT_EQ(overlay_handlers()[i].priority, table[i].priority);
    }
}

// An empty root covers every path here, whereas paths_inside in the context menu selects nothing
// for an empty folder.
TEST(OverlayRules, TheRootIsAByteWisePrefix) {
    const struct {
        std::string root;
        std::string path;
        bool covered;
    } cases[] = {
        {"C:\\Sync", "C:\\Sync", true},          {"C:\\Sync", "C:\\Sync\\a.txt", true},
        {"C:\\Sync", "C:\\Sync2\\a.txt", true},  {"C:\\Sync", "c:\\sync\\a.txt", false},
        {"C:\\Sync", "D:\\a.txt", false},        {"C:\\Sync", "C:\\", false},
        {"", "anything", true},                  {"", "", true},
        {"/home/\xC3\xA9t\xC3\xA9", "/home/\xC3\xA9t\xC3\xA9/x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(overlay::root_covers(c.root, c.path), c.covered) << c.root << " " << c.path;
}

TEST(OverlayRules, AnExceptionIsLoggedWithTheClassNameAndClaimsNothing) {
    helpers_test::helper_log log("overlay.log");
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // as returning void.
    EXPECT_FALSE(overlay::guarded_decision("CCheckedOverlay", []() -> bool { throw std::runtime_error("bad path"); }));
    EXPECT_FALSE(overlay::guarded_decision("CErrorOverlay", []() -> bool { throw "text"; }));
    // A thrown value that is neither a standard exception nor a text leaves nothing to quote, so
    // its log line ends after the method name.
    EXPECT_FALSE(overlay::guarded_decision("COnlineOverlay", []() -> bool { throw 42; }));
    // Without an exception the decision is passed through and adds no line, which is why three
    // lines are expected for four calls.
    EXPECT_TRUE(overlay::guarded_decision("CSyncingOverlay", [] { return true; }));
    EXPECT_EQ(helpers_test::last_run_lines(log.text()),
              (std::vector<std::string>{"[ERROR] Exception in CCheckedOverlay::IsMemberOf : bad path",
                                        "[ERROR] Exception in CErrorOverlay::IsMemberOf : text",
                                        "[ERROR] Exception in COnlineOverlay::IsMemberOf"}));
}

}  // namespace
