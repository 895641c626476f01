// A user's step on a device's disk, and whether it wrote anything new into its file.

#include "reliability/content.h"
#include "reliability/disk_change.h"

#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace {

using namespace reliability;

operation write_step(const std::string& kind, std::size_t size) {
    operation step;
    step.side = 'B';
    step.kind = kind;
    step.path = "n3.txt";
    step.id = 7;
    step.size = size;
    return step;
}

// A platform file starts with an empty version, which a device may have brought down when its
// user cuts the file: that cut leaves the file as it was and writes nothing a side could keep.
TEST(ReliabilityDiskChange, AWriteThatLeavesTheBytesAsTheyWereWritesNothingNew) {
    struct write_case {
        const char* name;
        std::string before;  // the file's bytes before the step
        operation step;
        bool changed;
    };
    const write_case cases[] = {
        {"an empty file cut", "", write_step("truncate", 12293), false},
        {"a file of one chunk cut within it", make_content(3, 1000), write_step("truncate", 12293), true},
        {"a cut at the file's own length", make_content(3, 1000), write_step("truncate", 1000), false},
        {"an empty file appended to", "", write_step("append", 40), true},
        {"a file written over in place", make_content(3, 1000), write_step("inplace", 0), true},
    };
    for (const write_case& c : cases) {
        const std::string root = kestro_test::make_temp_dir("disk-change");
        kestro_test::write_file(root + "/n3.txt", c.before);
        written_file written;
        ASSERT_TRUE(apply_on_disk(root, c.step, written)) << c.name;
        EXPECT_FALSE(written.md5_before.empty()) << c.name;
        EXPECT_EQ(written.changed(), c.changed) << c.name;
    }
    // A new file has no content before.
    const std::string root = kestro_test::make_temp_dir("disk-change");
    written_file made;
    ASSERT_TRUE(apply_on_disk(root, write_step("file", 100), made));
    EXPECT_TRUE(made.md5_before.empty());
    EXPECT_TRUE(made.changed());
}

}  // namespace
