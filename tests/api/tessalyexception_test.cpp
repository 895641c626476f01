/*
 * Checks an exception that carries a code, a message and an optional bag of details, among them
 * the call stack and a file size. The stack starts with the function name given to the
 * constructor, and with_call_stack appends to it in place, so that an outer catch can add its own
 * name and rethrow. The bag is absent until something goes into it, and a copy owns its own bag.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "api/model/tessalyexception.h"
#include "core/message_keys.h"

namespace {

std::list<std::string> call_stack(const tessalyexception& e) {
    const auto details = e.details();
    // No bag gives an empty list, so tests that must tell the two apart ask details() for null
    // themselves.
    if (!details) return {};
    return details->get<std::list<std::string>>(EX_CALL_STACK);
}

}  // namespace

TEST(TessalyException, DefaultHasCodeZeroEmptyMessageAndNoDetails) {
    const tessalyexception e;
    EXPECT_EQ(e.code(), 0);
    EXPECT_STREQ(e.what(), "");
    EXPECT_EQ(e.details(), nullptr);
}

TEST(TessalyException, EmptyFunctionNameLeavesNoDetailsUntilTheFirstCallStackEntry) {
    tessalyexception e(5, "stop", "");
    EXPECT_EQ(e.details(), nullptr);
    e.with_call_stack("f()");
    EXPECT_EQ(call_stack(e), (std::list<std::string>{"f()"}));
}

TEST(TessalyException, CallStackGrowsFromTheThrowerOutwardsAndEachCopyKeepsItsState) {
    tessalyexception e(6, "x", "a()");
    // with_call_stack changes e itself; the copy taken here is a snapshot, so the later c()
    // reaches e but not after_b.
    const tessalyexception after_b = e.with_call_stack("b()");
    const tessalyexception after_c = e.with_call_stack("c()");
    EXPECT_EQ(call_stack(e), (std::list<std::string>{"a()", "b()", "c()"}));
    EXPECT_EQ(call_stack(after_b), (std::list<std::string>{"a()", "b()"}));
    EXPECT_EQ(call_stack(after_c), (std::list<std::string>{"a()", "b()", "c()"}));
    EXPECT_EQ(after_c.code(), 6);
    EXPECT_STREQ(after_c.what(), "x");
}

TEST(TessalyException, CopiesOwnSeparateDetails) {
    tessalyexception original(10, "full", "f()");
    tessalyexception copy(original);
    copy.with_call_stack("g()");
    copy.with_info(EX_FILE_SIZE, 42u);
    EXPECT_EQ(call_stack(original), (std::list<std::string>{"f()"}));
    EXPECT_FALSE(original.details()->contains(EX_FILE_SIZE));
    EXPECT_EQ(copy.details()->get<std::uint64_t>(EX_FILE_SIZE), 42u);
}

TEST(TessalyException, AFileSizeReadsBackAsTheBagsSixtyFourBitType) {
    // Written as std::uint64_t, read as the unsigned long long that every reader of the details
    // asks for (and the other way round): one held type, whatever the spelling.
    const std::uint64_t size = (1ull << 40) + 7;
    // The size needs 41 bits: cut to 32 bits it would read back as 7.
    tessalyexception e(3, "refused", "upload()");
    e.with_info(EX_FILE_SIZE, size);
    const auto details = e.details();
    EXPECT_EQ(details->get<unsigned long long>(EX_FILE_SIZE), size);
    EXPECT_EQ(details->get<std::uint64_t>(EX_FILE_SIZE), size);
    EXPECT_THROW(details->get<long long>(EX_FILE_SIZE), boost::bad_any_cast);
}

TEST(TessalyException, AssigningAnExceptionWithoutDetailsClearsTheTargetsDetails) {
    tessalyexception target(9, "locked", "f()");
    target = tessalyexception(14, "", "");
    EXPECT_EQ(target.code(), 14);
    EXPECT_EQ(target.details(), nullptr);
}

TEST(TessalyException, CatchAndRethrowKeepsTheLongerList) {
    try {
        try {
            throw tessalyexception(19, "", "apifunctions::get_file_parts()");
        } catch (tessalyexception& e) {
            // The reference makes this entry land on the exception in flight, which the bare throw
            // passes on; a by-value copy would lose it.
            e.with_call_stack("apifunctions::download_file_by_blocks()");
            throw;
        }
    } catch (const tessalyexception& e) {
        EXPECT_EQ(call_stack(e), (std::list<std::string>{"apifunctions::get_file_parts()",
                                                          "apifunctions::download_file_by_blocks()"}));
    }
}
