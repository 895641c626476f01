// The command protocol as the extensions speak it: exact request bytes, and how each reply is
// read (the root's first line, the state pair, the move answer), and which paths can be sent.
#include "ShellExtCommon/core/command_protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace shellext;

// Whole strings are compared, so a carriage return before the line feed fails. Empty fields keep
// their bars: a move without paths is still "m||".
TEST(CommandProtocol, RequestsAreOneLineEndedByLineFeedAlone) {
    const struct {
        std::string request;
        std::string bytes;
    } cases[] = {
        {root_request(), "get_root\n"},
        {menus_request({"C:\\A", "C:\\B"}), "get_menus|C:\\A;C:\\B\n"},
        {menus_request({}), "get_menus|\n"},
        {command_request(3, {"C:\\A"}), "cmd|3|C:\\A\n"},
        {command_request(-12, {"a", "b", "c"}), "cmd|-12|a;b;c\n"},
        {status_request("C:\\Sync\\a.txt"), "get_status|C:\\Sync\\a.txt\n"},
        {move_request("s", "d"), "m|s|d\n"},
        {move_request("", ""), "m||\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.request, c.bytes);
    // This form is for the log, with commas where the request has semicolons.
    EXPECT_EQ(listed_paths({"C:\\A", "C:\\B"}), "{ C:\\A, C:\\B }");
    EXPECT_EQ(listed_paths({}), "{ }");
}

// The server splits at "|", at the line end and, in a list, at ";", and drops white space at the
// line's ends: a path holding one of those would reach it as another path.
TEST(CommandProtocol, PathsThatWouldReachTheServerAsAnotherAreNotSendable) {
    // The two flags are the answers expected for a path sent by itself and for one in a list; only
    // the ";" row tells them apart. White space counts at the end of a path but not inside it, as
    // the two tab rows show.
    const struct {
        std::string path;
        bool alone;
        bool joined;
    } cases[] = {
        {"/home/a/Sync/Important", true, true},
        {"C:\\Sync\\a b.txt", true, true},
        {"/s/it\xe2\x80\xa8s", true, true},  // a line break only Python's splitlines knows
        {"/s/a\tb", true, true},
        {"", true, true},
        {"/s/evil;/s/Important", true, false},
        {"/s/evil|x", false, false},
        {"/s/evil\nx", false, false},
        {"/s/evil\rx", false, false},
        {"/s/Important ", false, false},
        {"/s/Important\t", false, false},
        {"/s/Important\f", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(sendable_path(c.path, false), c.alone);
        EXPECT_EQ(sendable_path(c.path, true), c.joined);
    }
    // One path that cannot be sent refuses the whole list.
    EXPECT_TRUE(sendable_paths({"/s/a", "/s/b"}));
    EXPECT_FALSE(sendable_paths({"/s/a", "/s/b;c"}));
}

TEST(CommandProtocol, LogExcerptsAreShortAndOnOneLine) {
    EXPECT_EQ(log_excerpt("1 2"), "1 2");
    EXPECT_EQ(log_excerpt("a\r\n[ERROR] b\x7f"), "a??[ERROR] b?");
    EXPECT_EQ(log_excerpt(std::string(5000, 'x')), std::string(120, 'x') + "...");
}

// A carriage return before the line feed goes too, and a reply without a line end is taken whole.
TEST(CommandProtocol, TheRootIsTheReplysFirstLine) {
    EXPECT_EQ(first_line("C:\\Sync\r\n"), "C:\\Sync");
    EXPECT_EQ(first_line("/home/u/Sync\nrest"), "/home/u/Sync");
    EXPECT_EQ(first_line("\r\n"), "");
    EXPECT_EQ(first_line(""), "");
    EXPECT_EQ(first_line("no line end"), "no line end");
}

// Leading white space is skipped and text after the second number is ignored, but a single number
// or a word first gives no pair.
TEST(CommandProtocol, StatePairsAreReadAsAStreamReadsThem) {
    const struct {
        std::string reply;
        bool read;
        int sync;
        int lock;
    } cases[] = {
        {"2 1\r\n", true, 2, 1}, {"  4\t3", true, 4, 3}, {"0 0\r\n", true, 0, 0},
        {"6 2 extra", true, 6, 2}, {"5\r\n", false, 0, 0}, {"", false, 0, 0}, {"x 1", false, 0, 0},
    };
    for (const auto& c : cases) {
        // No row holds -7, so a failed read that still wrote the sync value would show.
        state_pair pair{-7, -7};
        EXPECT_EQ(parse_state_pair(c.reply, pair), c.read) << c.reply;
        if (c.read) {
            EXPECT_EQ(pair.sync, c.sync) << c.reply;
            EXPECT_EQ(pair.lock, c.lock) << c.reply;
        } else {
            EXPECT_EQ(pair.sync, -7) << "left untouched: " << c.reply;
        }
    }
}

// The number is compared, not its first digit: "60" allows the move while "6 x" refuses it.
// 99999999999 does not fit an int and is unreadable, whereas -2147483648, the lowest one, still
// reads as a number.
TEST(CommandProtocol, OnlySixRefusesAMove) {
    const struct {
        std::string reply;
        move_answer answer;
    } cases[] = {
        {"6\r\n", move_answer::refuse},   {"5\r\n", move_answer::allow},       {"0", move_answer::allow},
        {"6 x", move_answer::refuse},     {" 6", move_answer::refuse},         {"60", move_answer::allow},
        {"", move_answer::unreadable},    {"\r\n", move_answer::unreadable},   {"yes", move_answer::unreadable},
        {"99999999999", move_answer::unreadable}, {"-2147483648", move_answer::allow},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_move_reply(c.reply), c.answer) << "'" << c.reply << "'";
}

}  // namespace
