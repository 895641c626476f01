// The menu definitions the client program sends: what each reads as (entries, numbering,
// submenus, looks), the errors logged with the definition, the selection and command offsets.
#include "ContextMenu/core/menu_builder.h"
#include "ContextMenu/core/menu_commands.h"
#include "ContextMenu/core/menu_parser.h"

#include "helpers/helper_log_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace context_menu;
using lines = std::vector<std::string>;

// Writes what it is given as text: "3:sep", "4:item 100 'Share' icon=219", "2:menu 'More'",
// with the submenu's entries indented.
class recording_sink : public menu_sink {
public:
    // Keeps a reference to the caller's list, so the list must outlive the sink and every sub-sink
    // made from it.
    explicit recording_sink(lines& out, std::string indent = "") : out_(out), indent_(std::move(indent)) {}
    void insert_separator(unsigned position) override { out_.push_back(indent_ + std::to_string(position) + ":sep"); }
    void insert_item(unsigned position, unsigned id, const std::string& label, const item_look& look) override {
        // The identifier is written as well as the position, because the two drift apart:
        // separators and submenus take a position but no identifier.
        out_.push_back(indent_ + std::to_string(position) + ":item " + std::to_string(id) + " '" + label + "'" +
                       describe(look));
    }
    std::unique_ptr<menu_sink> insert_submenu(unsigned position, const std::string& label,
                                              const item_look& look) override {
        out_.push_back(indent_ + std::to_string(position) + ":menu '" + label + "'" + describe(look));
        // The sub-sink appends to the same list, two spaces further in. A submenu's entries
        // therefore stand directly below its "menu" line, in the order of the calls, and one flat
        // list describes the whole tree.
        return std::make_unique<recording_sink>(out_, indent_ + "  ");
    }

private:
    static std::string describe(const item_look& look) {
        // An icon of 0 stands for no icon and is left out, so an expected line without "icon="
        // also asserts that none was set.
        return (look.icon ? " icon=" + std::to_string(look.icon) : "") + (look.disabled ? " disabled" : "");
    }
    lines& out_;
    std::string indent_;
};

// What one run yields: the lines the sink recorded, the items the builder collected for later
// command lookup, and the result of buildMenu.
struct built {
    lines entries;
    std::vector<MenuItem> items;
    bool complete = false;
};

// Runs the parser and the builder over one definition, with a recording sink in place of a real
// menu. The defaults start at position 0 and allow identifiers 100 to 200, so the first item of
// most cases reads "item 100" whatever number follows "choice".
built build(const std::string& definition, unsigned position = 0, unsigned first = 100, unsigned last = 200) {
    built out;
    MenuParser parser(definition);
    recording_sink sink(out.entries);
    menu_builder builder(out.items, first, last);
    out.complete = builder.buildMenu(parser, sink, position);
    return out;
}

// Well formed is meant broadly here: a stray "end" at the top level stops the reading, and a menu
// without its "end" is closed by the end of the text, both without an error. Of two icon options
// the last one counts, so sync_icon followed by unsync_icon gives 229. A semicolon inside quotes
// belongs to the label.
TEST(MenuDefinition, WellFormedDefinitionsAndWhatTheyBuild) {
    const struct {
        std::string definition;
        lines entries;
    } cases[] = {
        {"separator;choice 3 'Share by link' icon dlink_icon;separator;\r\n",
         {"0:sep", "1:item 100 'Share by link' icon=219", "2:sep"}},
        {"", {}},
        {";; \r\n ;", {}},
        {"separator;choice 3 'Share by link' icon dlink_icon;choice 1 'Lock file' icon lock_icon;separator;\r\n",
         {"0:sep", "1:item 100 'Share by link' icon=219", "2:item 101 'Lock file' icon=210", "3:sep"}},
        {"choice 0 'This file is locked by someone else.' disabled icon other_lock_icon;",
         {"0:item 100 'This file is locked by someone else.' icon=213 disabled"}},
        {"choice 5 \"double 'quoted'\" icon sync_icon icon unsync_icon;", {"0:item 100 'double 'quoted'' icon=229"}},
        {"choice 7abc word;", {"0:item 100 'word'"}},
        {"choice 4 'x' icon custom_icon C:\\icons\\a.ico disabled;", {"0:item 100 'x' disabled"}},
        {"choice 1 'a';menu 'More' icon ulink_icon;choice 2 'b';menu 'Deeper';choice 3 'c';end;end;choice 4 'd';",
         {"0:item 100 'a'", "1:menu 'More' icon=220", "  0:item 101 'b'", "  1:menu 'Deeper'", "    0:item 102 'c'",
          "2:item 103 'd'"}},
        {"choice 1 'a';end;choice 2 'not read';", {"0:item 100 'a'"}},
        {"menu 'Open';choice 1 'inside'", {"0:menu 'Open'", "  0:item 100 'inside'"}},
        {"choice 1 '\xC3\x89t\xC3\xA9 ; fin';", {"0:item 100 '\xC3\x89t\xC3\xA9 ; fin'"}},
    };
    for (const auto& c : cases) {
        // A new log for each case, so that the check for an empty log concerns this definition
        // alone.
        helpers_test::helper_log log("contextMenu.log");
        const built b = build(c.definition);
        EXPECT_EQ(b.entries, c.entries) << c.definition;
        EXPECT_TRUE(b.complete) << c.definition;
        EXPECT_EQ(log.text(), "") << "nothing logged for " << c.definition;
    }
}

// Each logged error takes two lines: the message with the token, then the definition with that
// token in brackets. Unknown keywords, icons and options are passed over and the build still
// completes. A negative or too large number after "choice" ends it: with -1 in the second entry,
// 'a' stays in the menu and the third entry is never reached.
TEST(MenuDefinition, ErrorsAreLoggedWithTheTokenFramed) {
    const struct {
        std::string definition;
        lines entries;
        // False where the build stopped early. "choice;" shows that this can happen with nothing
        // logged, so the log alone does not tell whether a menu is whole.
        bool complete;
        lines log;
    } cases[] = {
        {"Choice 1 'x';", {}, true,
         {"[INFO ] token error : 'Choice'", "[INFO ] [Choice] 1 'x';", "[INFO ] token error : '1'",
          "[INFO ] Choice [1] 'x';", "[INFO ] token error : 'x'", "[INFO ] Choice 1 '[x]';",
          // The closing quote opens a quoted token of its own at keyword level.
          "[INFO ] token error : ';'", "[INFO ] Choice 1 'x'[;]"}},
        {"choice 1 'a';choice -1 'b';choice 2 'c';", {"0:item 100 'a'"}, false,
         {"[INFO ] id error : '-1'", "[INFO ] choice 1 'a';choice [-1] 'b';choice 2 'c';"}},
        {"choice 99999999999 'b';", {}, false,
         {"[INFO ] id error : '99999999999'", "[INFO ] choice [99999999999] 'b';"}},
        {"choice;", {}, false, {}},
        {"choice", {}, false, {}},
        // A tab stops nothing but the entry it stands in.
        {"choice\t1 'x';", {}, false, {}},
        {"choice 1 'x' icon star_icon;", {"0:item 100 'x'"}, true,
         {"[INFO ] icon error : 'star_icon'", "[INFO ] choice 1 'x' icon star_icon[];"}},
        // An unknown option ends the entry's options, and the rest of the entry is dropped:
        // nothing a label holds becomes an entry.
        {"choice 1 'x' bold icon lock_icon;separator;", {"0:item 100 'x'", "1:sep"}, true,
         {"[INFO ] option error : 'bold'", "[INFO ] choice 1 'x' [bold] icon lock_icon;separator;"}},
        {"choice 0 'locked by l'\xC3\xA9l\xC3\xA8ve' choice 6 'unsync' icon unsync_icon;separator;",
         {"0:item 100 'locked by l'", "1:sep"}, true,
         {"[INFO ] option error : '\xC3\xA9l\xC3\xA8ve''",
          "[INFO ] choice 0 'locked by l'[\xC3\xA9l\xC3\xA8ve'] choice 6 'unsync' icon unsync_icon;separator;"}},
        {"choice 1 'a' choice 2 'b';", {"0:item 100 'a'"}, true,
         {"[INFO ] option error : 'choice'", "[INFO ] choice 1 'a' [choice] 2 'b';"}},
    };
    for (const auto& c : cases) {
        helpers_test::helper_log log("contextMenu.log");
        const built b = build(c.definition);
        EXPECT_EQ(b.entries, c.entries) << c.definition;
        EXPECT_EQ(b.complete, c.complete) << c.definition;
        EXPECT_EQ(helpers_test::last_run_lines(log.text()), c.log) << c.definition;
    }
}

// A definition is the server's reply: its error is logged with what stands around it, not with
// all of it.
TEST(MenuDefinition, ALongDefinitionIsLoggedOnlyAroundItsError) {
    // Both fillers are longer than the stretch that is logged on either side of the error, so the
    // line must be cut at both ends.
    const std::string label(300, 'a');
    const std::string rest(300, 'b');
    helpers_test::helper_log log("contextMenu.log");
    const built b = build("choice 1 '" + label + "' bold " + rest + ";separator;");
    EXPECT_EQ(b.entries, (lines{"0:item 100 '" + label + "'", "1:sep"}));
    // 200 characters are kept on each side of the token. Before it these are 198 times 'a', the
    // closing quote and a blank; after it, a blank and 199 times 'b'. The dots mark each cut.
    EXPECT_EQ(helpers_test::last_run_lines(log.text()),
              (lines{"[INFO ] option error : 'bold'",
                     "[INFO ] ..." + std::string(198, 'a') + "' [bold] " + std::string(199, 'b') + "..."}));
}

TEST(MenuDefinition, WhiteSpaceWhereAnEntryShouldBeginIsPassedOver) {
    for (const char* definition : {"separator;\tchoice 1 'a';", "\v\f\t", "choice 1 'a'\t;separator;\t\t"}) {
        helpers_test::helper_log log("contextMenu.log");
        // The steady clock is not moved by changes of the system time, so the measured span holds.
        const auto started = std::chrono::steady_clock::now();
        const built b = build(definition);
        // Guards against reading that gets stuck on a blank character for long before it moves on.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << definition;
        EXPECT_TRUE(b.complete) << definition;
    }
    // The skipped tab uses up no position: the item follows the separator directly, at 1.
    EXPECT_EQ(build("separator;\tchoice 1 'a';").entries, (lines{"0:sep", "1:item 100 'a'"}));
}

TEST(MenuDefinition, CommandItemsAreNumberedInTextOrderFromTheInsertionPoint) {
    const built b = build("separator;choice 3 'Share';separator;", 5, 40, 60);
    EXPECT_EQ(b.entries, (lines{"5:sep", "6:item 40 'Share'", "7:sep"}));
    ASSERT_EQ(b.items.size(), 1u);
    // The command is the number written in the definition, not the identifier 40 that the menu
    // item received.
    EXPECT_EQ(b.items[0].command, 3);
    EXPECT_EQ(b.items[0].text, "Share");

    // Items inside a submenu draw from the same run of identifiers: a, b, c and d get 10, 11, 12
    // and 13. The identifier minus the first one is thus the index into the items, at whatever
    // depth the entry stands.
    const built nested = build("choice 3 'a';menu 'm';choice 1 'b';choice 2 'c';end;choice 0 'd' disabled;", 0, 10, 60);
    // Stops the test here if the count is wrong, since the loop below indexes the items.
    ASSERT_EQ(nested.items.size(), 4u);
    const int commands[] = {3, 1, 2, 0};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(nested.items[k].command, commands[k]) << "offset " << k;
    // Index 4 because the submenu's line and its two entries are recorded before 'd'. Its position
    // is 2, since the outer menu counts the submenu as one entry.
    EXPECT_EQ(nested.entries[4], "2:item 13 'd' disabled");
}

// The last identifier may itself be used: 100 to 101 gives room for two items. The third ends the
// build, so even the separator behind it, which needs no identifier, is not inserted.
TEST(MenuDefinition, NoItemTakesAnIdentifierBeyondTheLastOne) {
    helpers_test::helper_log log("contextMenu.log");
    const built b = build("choice 1 'a';choice 2 'b';choice 3 'c';separator;", 0, 100, 101);
    EXPECT_EQ(b.entries, (lines{"0:item 100 'a'", "1:item 101 'b'"}));
    EXPECT_EQ(b.items.size(), 2u);
    EXPECT_FALSE(b.complete);
}

TEST(MenuDefinition, SelectionAndItsLogLine) {
    // The comparison is a case-sensitive prefix match that keeps the order of the selection:
    // "C:\Sync2\c" is kept, "c:\sync\d" is not.
    const lines paths = {"C:\\Sync\\a.txt", "C:\\Other\\b", "C:\\Sync", "C:\\Sync2\\c", "c:\\sync\\d"};
    EXPECT_EQ(paths_inside("C:\\Sync", paths), (lines{"C:\\Sync\\a.txt", "C:\\Sync", "C:\\Sync2\\c"}));
    EXPECT_EQ(paths_inside("C:\\Sync", {"D:\\x"}), lines{});
    // Without a sync folder there is nothing to offer.
    EXPECT_EQ(paths_inside("", paths), lines{});
    EXPECT_EQ(selection_log_line({"path one", "path two"}), "select 'path one', 'path two'");
    EXPECT_EQ(selection_log_line({"x"}), "select 'x'");
    EXPECT_EQ(selection_log_line({}), "select ");
}

TEST(MenuDefinition, CommandOffsetsAndCommandStrings) {
    const struct {
        // Windows passes either a command offset or a pointer to a string in this value. Anything
        // in bits 16 to 31 marks a string and gives -1. Higher bits are ignored, so 0xABCD00000001
        // reads as offset 1, and an offset must also be below the count.
        std::uintptr_t verb;
        std::size_t count;
        int offset;
    } cases[] = {
        {0, 3, 0}, {2, 3, 2}, {3, 3, -1}, {0, 0, -1}, {0x10000, 5, -1}, {0x12340001, 5, -1},
        {static_cast<std::uintptr_t>(0xABCD00000001ull), 5, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(command_offset(c.verb, c.count), c.offset) << c.verb;
    // Verb and validation requests in ANSI are refused; help texts and Unicode requests answered.
    const struct {
        // Bit 0x4 marks the Unicode form of a request, so 0x4 to 0x6 are the counterparts of 0x0
        // to 0x2.
        unsigned type;
        bool answered;
    } types[] = {{0x0, false}, {0x1, true}, {0x2, false}, {0x4, true}, {0x5, true}, {0x6, true}};
    for (const auto& t : types) EXPECT_EQ(command_string_answered(t.type), t.answered) << t.type;
}

}  // namespace
