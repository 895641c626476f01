// The steps of a run: their printed lines read back the same, and which later steps count as
// changing what an earlier one wrote.

#include "reliability/operation.h"

#include <gtest/gtest.h>

namespace {

using reliability::operation;

operation step(char side, const std::string& kind, const std::string& path, const std::string& target = {}) {
    operation made;
    made.side = side;
    made.kind = kind;
    made.path = path;
    made.target = target;
    return made;
}

TEST(ReliabilityOperation, ALineReadsBackAsTheSameStep) {
    operation fault = step('-', "fault", "");
    fault.fault = R"({"path":"/api/.*","status":503,"times":2})";
    operation write = step('A', "file", "dir 1/n é.txt");
    write.id = 42;
    write.size = 1000;
    for (const operation& original : {fault, write, step('B', "move", "a/x.txt", "b/x.txt")}) {
        operation read;
        ASSERT_TRUE(operation::parse(original.line(), read)) << original.line();
        EXPECT_EQ(read.line(), original.line());
    }
    operation ignored;
    EXPECT_FALSE(operation::parse("A\tfile\tonly three", ignored));
    EXPECT_FALSE(operation::parse("A\tfile\tp\t\tnot-a-number\t1\t0\t", ignored));
}

TEST(ReliabilityOperation, WhatChangesAWrittenFile) {
    struct change_case {
        operation later;
        bool touches;
    };
    const change_case cases[] = {
        {step('B', "append", "d/n.txt"), true},
        {step('P', "delete", "d"), true},
        {step('A', "rename", "d", "e"), true},
        {step('A', "move", "x.txt", "d/n.txt"), true},
        {step('P', "file", "d/n Conflict 17.12.2026 06.47.58.txt"), true},
        {step('B', "delete", "d/n Konflikt 01.02.2027 10.11.12.txt"), true},
        {step('B', "append", "d/n.txt.bak"), false},
        {step('A', "delete", "dd"), false},
        {step('A', "folder", "d/n.txt"), false},
        {step('A', "kill", ""), false},
    };
    for (const change_case& c : cases) EXPECT_EQ(c.later.touches("d/n.txt"), c.touches) << c.later.line();
}

}  // namespace
