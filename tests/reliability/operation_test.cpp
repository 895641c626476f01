// The steps of a run: their printed lines read back the same, and which later steps count as
// changing what an earlier one wrote.

#include "reliability/operation.h"

#include <gtest/gtest.h>

namespace {

using reliability::changed_after;
using reliability::may_lead_to;
using reliability::operation;

// Checks the step type of a run and the two questions asked of a journal of steps, on journals
// built by hand, with no device or platform running. A small builder fills in side, kind and paths
// and leaves id, size, pause and fault at their defaults. The tests go from the single step
// (printing, parsing, which paths it touches) to whole journals, where a write is followed forward
// through renames and moves before a later step is compared with it. Order within a journal
// matters, since steps are referred to by their index.
operation step(char side, const std::string& kind, const std::string& path, const std::string& target = {}) {
    operation made;
    made.side = side;
    made.kind = kind;
    made.path = path;
    made.target = target;
    return made;
}

TEST(ReliabilityOperation, ALineReadsBackAsTheSameStep) {
    // The samples put a space, a non-ASCII letter and JSON into the fields: only a tab separates
    // fields, so these come through unchanged.
    operation fault = step('-', "fault", "");
    fault.fault = R"({"path":"/api/.*","status":503,"times":2})";
    operation write = step('A', "file", "dir 1/n é.txt");
    write.id = 42;
    write.size = 1000;
    // The steps are compared by their printed lines, which hold all eight fields, so a field lost
    // in parsing shows up as a different line.
    for (const operation& original : {fault, write, step('B', "move", "a/x.txt", "b/x.txt")}) {
        operation read;
        ASSERT_TRUE(operation::parse(original.line(), read)) << original.line();
        EXPECT_EQ(read.line(), original.line());
    }
    // A failed parse may already have filled the first fields, so only its result is checked. The
    // first line fails on its count of fields, three instead of eight; the second has eight and
    // fails when its id is converted to a number.
    operation ignored;
    EXPECT_FALSE(operation::parse("A\tfile\tonly three", ignored));
    EXPECT_FALSE(operation::parse("A\tfile\tp\t\tnot-a-number\t1\t0\t", ignored));
}

TEST(ReliabilityOperation, WhatChangesAWrittenFile) {
    struct change_case {
        operation later;
        bool touches;
    };
    // A step touches a path that equals its own path or target, or lies below it after a slash; so
    // "d" covers "d/n.txt", while "dd" and "d/n.txt.bak" do not, though they share leading
    // letters. A conflict name is also reduced to the names it was copied from, whatever the word
    // before the date, one suffix at a time. Steps of kind folder and kill touch nothing, even at
    // the same path.
    const change_case cases[] = {
        {step('B', "append", "d/n.txt"), true},
        {step('P', "delete", "d"), true},
        {step('A', "rename", "d", "e"), true},
        {step('A', "move", "x.txt", "d/n.txt"), true},
        {step('P', "file", "d/n Conflict 17.12.2026 06.47.58.txt"), true},
        {step('B', "delete", "d/n Konflikt 01.02.2027 10.11.12.txt"), true},
        {step('P', "file", "d/n Conflict 17.12.2026 06.47.58 Conflict 17.12.2026 06.48.02.txt"), true},
        {step('B', "append", "d/n.txt.bak"), false},
        {step('A', "delete", "dd"), false},
        {step('A', "folder", "d/n.txt"), false},
        {step('A', "kill", ""), false},
    };
    for (const change_case& c : cases) EXPECT_EQ(c.later.touches("d/n.txt"), c.touches) << c.later.line();

    // A write to a conflict copy is changed by a later write to a copy of that copy, not by one
    // to another copy of the same original.
    const std::string copy = "d/n Conflict 17.12.2026 06.47.58.txt";
    // Only the step's own paths are traced back to their sources, not the path asked about. The
    // 06.48.02 copy reduces to the 06.47.58 one and matches; the 06.50.00 copy reduces straight to
    // "d/n.txt" and never meets it.
    EXPECT_TRUE(step('P', "file", "d/n Conflict 17.12.2026 06.47.58 Conflict 17.12.2026 06.48.02.txt").touches(copy));
    EXPECT_FALSE(step('P', "file", "d/n Conflict 17.12.2026 06.50.00.txt").touches(copy));
    EXPECT_FALSE(step('P', "file", "d/n.txt").touches(copy));
}

// A write lands where another side's earlier rename of its folder carries it, so a later change
// there is a change of what it wrote; the same side's own earlier renames carry nothing.
TEST(ReliabilityOperation, ALaterChangeWhereAnEarlierRenameCarriedTheWrite) {
    struct journal_case {
        const char* name;
        std::vector<operation> journal;  // the write checked is the one of kind "file"
        bool changed;
    };
    // Each journal isolates one rule for carrying a write. In the chain, "d1/n.txt" goes through
    // "d2" and "d3" to "x/d0/n.txt", where the later step finds it. Where the platform moves "d4"
    // to "d2/d4" and a device renames it to "d0", the two combine into "d2/d0", so a write at
    // "d0/n8.txt" may end at "d2/d0/n8.txt".
    const journal_case cases[] = {
        {"the platform writes in a folder a device had renamed, that device deletes the new name",
         {step('A', "rename", "d0", "d1"), step('P', "file", "d0/n.txt"), step('B', "delete", "d1")},
         true},
        {"a chain of renames on the other side",
         {step('B', "rename", "d1", "d2"), step('B', "rename", "d2", "d3"), step('B', "move", "d3", "x/d0"),
          step('A', "file", "d1/n.txt"), step('A', "inplace", "x/d0/n.txt")},
         true},
        {"the file itself renamed on the other side",
         {step('B', "rename", "n.txt", "m.txt"), step('A', "file", "n.txt"), step('B', "append", "m.txt")},
         true},
        {"the write's own side renamed the folder before: its write is in a new folder",
         {step('A', "rename", "d0", "d1"), step('A', "file", "d0/n.txt"), step('B', "delete", "d1")},
         false},
        {"a rename that did not apply carries nothing",
         {step('B', "rename-skipped", "d0", "d1"), step('A', "file", "d0/n.txt"), step('B', "delete", "d1")},
         false},
        {"a skipped change at the new place changes nothing",
         {step('B', "rename", "d0", "d1"), step('A', "file", "d0/n.txt"), step('B', "delete-skipped", "d1")},
         false},
        {"a rename of a neighbour carries nothing",
         {step('B', "rename", "d", "e"), step('A', "file", "dd/n.txt"), step('B', "delete", "e")},
         false},
        {"a change at the new place before the write is not after it",
         {step('B', "rename", "d0", "d1"), step('B', "append", "d1/n.txt"), step('A', "file", "d0/n.txt")},
         false},
        {"a change at the write's own path",
         {step('A', "file", "d0/n.txt"), step('P', "delete", "d0")},
         true},
        {"the platform moved a folder the write's side renamed at once: it ends in the move's folder under "
         "the rename's name",
         {step('P', "move", "d4", "d2/d4"), step('A', "rename", "d4", "d0"), step('A', "file", "d0/n8.txt"),
          step('P', "delete", "d2/d0/n8.txt")},
         true},
        {"the same, the write made under the moved name",
         {step('A', "move", "d4", "d2/d4"), step('B', "rename", "d4", "d0"), step('A', "file", "d2/d4/n.txt"),
          step('B', "append", "d2/d0/n.txt")},
         true},
        {"a change of the file in its folder set aside by the program under a conflict name",
         {step('B', "file", "d4/d1/n2.txt"), step('B', "inplace", "d4 Conflict 25.12.2026 03.56.31/d1/n2.txt")},
         true},
        {"a change of another file in that folder",
         {step('B', "file", "d4/d1/n2.txt"), step('B', "inplace", "d4 Conflict 25.12.2026 03.56.31/d1/n3.txt")},
         false},
        {"a move and a rename of two different folders do not meet",
         {step('P', "move", "d5", "d2/d5"), step('A', "rename", "d4", "d0"), step('A', "file", "d0/n.txt"),
          step('P', "delete", "d2/d0/n.txt")},
         false},
    };
    for (const journal_case& c : cases) {
        // The search has no end check, so every journal above needs a step of kind "file", and the
        // first one is the write that is tested.
        std::size_t write = 0;
        while (c.journal[write].kind != "file") ++write;
        EXPECT_EQ(changed_after(c.journal, write), c.changed) << c.name;
    }
}

// Two folders moved into each other from two sides: the places the write may be carried to are
// few and found at once, whatever comes after.
TEST(ReliabilityOperation, CrossingFolderMovesCarryAWriteToFewPlaces) {
    // Each move may carry the file once along a way. From "x/n.txt" the first move gives
    // "y/x/n.txt" and the second "x/y/x/n.txt"; reaching "y/x/y/x/n.txt" would take the first move
    // again, so that place is not counted.
    const std::vector<operation> crossing{step('B', "move", "x", "y/x"), step('P', "move", "y", "x/y"),
                                          step('B', "rename", "x", "y"), step('A', "file", "x/n.txt")};
    struct later_case {
        operation later;
        bool changed;
    };
    const later_case cases[] = {
        {step('B', "append", "x/y/x/n.txt"), true},
        {step('P', "delete", "y/x"), true},
        {step('B', "delete", "z"), false},
        {step('B', "append", "y/x/y/x/n.txt"), false},
    };
    for (const later_case& c : cases) {
        // A fresh copy for each case keeps the write at index 3 with one step after it; otherwise
        // an earlier case's change would make the later ones true.
        std::vector<operation> journal = crossing;
        journal.push_back(c.later);
        EXPECT_EQ(changed_after(journal, 3), c.changed) << c.later.line();
    }
}

// Where a file an earlier step wrote may be when a later step changes it.
TEST(ReliabilityOperation, TheSameFileUnderTheNamesTheStepsBetweenGaveIt) {
    const std::vector<operation> journal{
        step('A', "append", "hello.txt"),            // 0
        step('A', "rename", "hello.txt", "n6.txt"),  // 1
        step('B', "move", "n6.txt", "d/n6.txt"),     // 2
        step('B', "rename-skipped", "d", "e"),       // 3
        step('A', "truncate", "d/n6.txt"),           // 4
        step('A', "truncate", "hello.txt"),          // 5
        step('A', "truncate", "e/n6.txt"),           // 6
    };
    // Steps from the first index up to, but not including, the second are followed, whichever side
    // made them: "hello.txt" becomes "n6.txt" at step 1 and "d/n6.txt" at step 2, the path step 4
    // truncates.
    EXPECT_TRUE(may_lead_to(journal, "hello.txt", 1, 4));
    EXPECT_TRUE(may_lead_to(journal, "hello.txt", 1, 5)) << "an old name may hold a file again";
    EXPECT_FALSE(may_lead_to(journal, "hello.txt", 1, 6)) << "a rename that did not apply carries nothing";
    EXPECT_FALSE(may_lead_to(journal, "hello.txt", 2, 4)) << "the rename to n6.txt came before";
    EXPECT_TRUE(may_lead_to(journal, "n6.txt", 2, 4));
    EXPECT_FALSE(may_lead_to(journal, "n7.txt", 0, 4));
}

}  // namespace
