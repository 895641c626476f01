// Paths and names read back from the client's own files, checked against the folder of their
// task: normalised as text, with a "/" boundary, and never through a symbolic link below it.

#include "filesystem/record_paths.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(RecordPaths, APathCountsAsInsideItsFolderOnlyByItsNormalisedTextAndWithoutALink) {
    // The folder gets the fixed name "Sync" so that the cases can try neighbours such as "Sync2",
    // which share its text as a prefix but lie outside.
    const std::string root = kestro_test::make_temp_dir("task") + "/Sync";
    const std::string elsewhere = kestro_test::make_temp_dir("elsewhere");
    std::filesystem::create_directories(root + "/sub");
    std::filesystem::create_directory_symlink(elsewhere, root + "/link");
    // The link targets exist, so those cases are refused because of the link and not because
    // nothing is there.
    kestro_test::write_file(elsewhere + "/target.txt", "elsewhere");
    std::filesystem::create_symlink(elsewhere + "/target.txt", root + "/sub/file-link.txt");
    // An accepted path comes back normalised and need not exist, as "not yet made/c.txt" shows.
    // The folder itself is refused, also when spelled as "sub/..". The last case passes its length
    // of 4 so that the null byte stays in the string.
    const struct {
        std::string path;
        std::string inside;  // "" when refused
    } cases[] = {
        {root + "/sub/a.txt", root + "/sub/a.txt"},
        {root + "//sub/./a.txt", root + "/sub/a.txt"},
        {root + "/sub/../b.txt", root + "/b.txt"},
        {root + "/not yet made/c.txt", root + "/not yet made/c.txt"},
        {root + "/sub/", root + "/sub"},
        {root, ""},
        {root + "/", ""},
        {root + "/sub/..", ""},
        {root + "/../Sync2/a.txt", ""},
        {root + "2/a.txt", ""},
        {root + "/../../a.txt", ""},
        {root + "/sub/../../a.txt", ""},
        {"relative/a.txt", ""},
        {"", ""},
        {root + "/link/target.txt", ""},
        {root + "/link", ""},
        {root + "/sub/file-link.txt", ""},
        {root + std::string("/a\0b", 4), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_inside_folder(root, c.path).value_or(""), c.inside);
    }
    // The folder as a record may write it.
    EXPECT_EQ(path_inside_folder(root + "/", root + "/sub/a.txt").value_or(""), root + "/sub/a.txt");
    EXPECT_EQ(path_inside_folder(root + "/./", root + "/sub/a.txt").value_or(""), root + "/sub/a.txt");
    // An empty folder contains nothing, so even an absolute path is refused.
    EXPECT_FALSE(path_inside_folder("", root + "/sub/a.txt"));
}

TEST(RecordPaths, ANameIsOneEntryOfItsFolder) {
    for (const char* name : {"a.txt", ".hidden", "...", "a\\b", "a b ", "é"}) EXPECT_TRUE(is_single_local_name(name)) << name;
    // These are std::string and not char pointers, because "a\0b" would otherwise end at its null
    // byte and pass as the valid name "a".
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("/"), std::string("a\0b", 3)})
        EXPECT_FALSE(is_single_local_name(name)) << name;
}

}  // namespace
