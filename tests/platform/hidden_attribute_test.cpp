// The hidden mark of an entry as the name filters read it for every folder above each synced file.

#include "platform/hidden_attribute.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/syscall_counter.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace {

// One row of expectations: readable is the result the call must return, hidden the value it must
// leave in its output argument.
struct hidden_case {
    const char* name;
    std::string path;
    bool readable;
    bool hidden;
};

// Builds a fresh folder for each test with plain and marked entries, a link to a marked file and a
// link whose target is never made.
class HiddenAttribute : public ::testing::Test {
protected:
    void SetUp() override {
        root = kestro_test::make_temp_dir("hidden");
        kestro_test::write_file(root + "/plain.txt", "a");
        kestro_test::write_file(root + "/marked.txt", "b");
        std::filesystem::create_directory(root + "/folder");
        std::filesystem::create_directory(root + "/marked-folder");
        std::filesystem::create_symlink(root + "/marked.txt", root + "/link-to-marked");
        std::filesystem::create_symlink(root + "/gone.txt", root + "/dangling");
        // Stays false if either mark could not be written, which lets a test that depends on marks
        // skip instead of fail.
        marks = plat::set_hidden_attribute(root + "/marked.txt", true) &&
                plat::set_hidden_attribute(root + "/marked-folder", true);
    }

    std::string root;
    bool marks = false;
};

// The mark is read through a link, so a link to a marked file counts as hidden. Entries that
// cannot be reached return false and also read as not hidden.
TEST_F(HiddenAttribute, EachEntryReadsAsThereAndMarkedOrNot) {
    if (!marks) GTEST_SKIP() << "this file system keeps no extended attributes";
    const std::vector<hidden_case> cases = {
        {"an unmarked file", root + "/plain.txt", true, false},
        {"a marked file", root + "/marked.txt", true, true},
        {"an unmarked folder", root + "/folder", true, false},
        {"a marked folder", root + "/marked-folder", true, true},
        {"a link to a marked file", root + "/link-to-marked", true, true},
        {"a link to nothing", root + "/dangling", false, false},
        {"a missing entry", root + "/missing.txt", false, false},
        {"an entry below a file", root + "/plain.txt/below", false, false},
        {"an entry in a missing folder", root + "/none/file.txt", false, false},
    };
    for (const hidden_case& c : cases) {
        // Starts as the opposite of what is expected, so a call that leaves the output untouched
        // fails the check, even in the rows where it returns false.
        bool hidden = !c.hidden;
        EXPECT_EQ(plat::read_hidden_attribute(c.path, hidden), c.readable) << c.name;
        EXPECT_EQ(hidden, c.hidden) << c.name;
    }
    // Taking the mark away leaves the entry readable: the result stays true and the output alone
    // changes.
    ASSERT_TRUE(plat::set_hidden_attribute(root + "/marked.txt", false));
    bool hidden = true;
    EXPECT_TRUE(plat::read_hidden_attribute(root + "/marked.txt", hidden));
    EXPECT_FALSE(hidden) << "a mark taken away";
}

// An entry that is there costs one call to the system, marked or not.
TEST_F(HiddenAttribute, AnEntryThatIsThereIsReadInOneCall) {
    // Counts the calls of this thread that name a path, so a separate existence check before the
    // read would show up as a second call.
    kestro_test::syscall_counter calls(static_cast<pid_t>(::syscall(SYS_gettid)), kestro_test::path_naming_calls());
    if (!calls.available()) GTEST_SKIP() << "the kernel's system call tracepoint cannot be read here";
    const std::vector<std::string> entries = {root + "/plain.txt", root + "/marked.txt", root + "/folder",
                                              root + "/marked-folder"};
    // Counting from here keeps calls made while the list was being built out of the sum.
    const long long before = calls.count();
    for (const std::string& entry : entries) {
        bool hidden = false;
        EXPECT_TRUE(plat::read_hidden_attribute(entry, hidden)) << entry;
    }
    // Four entries must cost exactly four calls; a failed check prints the total, not the entry
    // that cost more.
    EXPECT_EQ(calls.count() - before, static_cast<long long>(entries.size()));
}

}  // namespace
