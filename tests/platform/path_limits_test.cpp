// The limits of the file system where a path would be made: asked of the nearest folder of the
// path that exists, past folders whose own path is too long to be asked, and the override.

#include "platform/path_limits.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>

#include <climits>
#include <unistd.h>

namespace {

TEST(PathLimits, TheNearestExistingFolderAnswers) {
    const std::string folder = kestro_test::make_temp_dir("limits");
    const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    ASSERT_GT(name_max, 0);
    struct example {
        const char* what;
        std::string path;
        std::size_t existing;
    };
    const std::string deep = folder + "/" + std::string(250, 'd');
    const example table[] = {
        {"an entry of the folder", folder + "/f", folder.size()},
        {"below missing folders", folder + "/a/b/c/f", folder.size()},
        {"the folder itself: its parent answers", folder, folder.rfind('/')},
        // Ancestors whose own path is past PATH_MAX are passed over.
        {"deeper than the system calls take", deep + std::string(PATH_MAX, '/') + "x", folder.size()},
        {"a relative path", "nowhere/f", 0},
    };
    for (const example& e : table) {
        SCOPED_TRACE(e.what);
        std::size_t existing = 12345;
        const plat::path_limits limits = plat::path_limits_for(e.path, &existing);
        EXPECT_EQ(limits.name_bytes, static_cast<std::size_t>(name_max));
        EXPECT_EQ(limits.path_bytes, static_cast<std::size_t>(PATH_MAX));
        EXPECT_EQ(existing, e.existing);
    }
}

TEST(PathLimits, TheOverridePlaysAnotherFileSystem) {
    const std::string folder = kestro_test::make_temp_dir("limits");
    plat::set_path_limits_override(plat::path_limits{143, 1024});
    std::size_t existing = 0;
    const plat::path_limits limits = plat::path_limits_for(folder + "/a/f", &existing);
    EXPECT_EQ(limits.name_bytes, 143u);
    EXPECT_EQ(limits.path_bytes, 1024u);
    EXPECT_EQ(existing, folder.size()) << "the folder in place is still found";
    plat::set_path_limits_override(std::nullopt);
    EXPECT_EQ(plat::path_limits_for(folder + "/f").path_bytes, static_cast<std::size_t>(PATH_MAX));
}

}  // namespace
