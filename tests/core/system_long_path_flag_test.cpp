// The long-path flag once check_long_path_support has found long paths allowed. Kept apart
// from the 259-unit tests because the flag is never reset within a process.
#include <gtest/gtest.h>


#include <string>

#include "core/logger.h"
#include "core/system_helpers.h"
#include "platform/system_info.h"
#include "support/log_capture.h"

namespace {

TEST(LongPathFlag, SetByTheCheckAndKeptWhenTheSystemChangesItsMind) {
    kestro_test::log_capture capture(loglevel::debug);

    // Linux allows long paths: the layer says so by default.
    EXPECT_TRUE(plat::long_paths_enabled());
    EXPECT_TRUE(check_long_path_support());
    EXPECT_TRUE(long_path_support_enabled());

    plat::set_long_paths_enabled(false);
    EXPECT_TRUE(long_path_support_enabled());
    EXPECT_FALSE(is_path_too_long("/" + std::string(200, 'a') + "/" + std::string(200, 'b')));
    plat::set_long_paths_enabled(true);

    const std::string log = capture.text();
    // No registry on this system: the line says only what was found.
    EXPECT_EQ(log.find("registre"), std::string::npos) << log;
    EXPECT_EQ(log.find("CheckLongPathSupport"), std::string::npos) << log;
    const std::size_t active = log.find("[OSI] Le support de chemin d'acces long est active");
    ASSERT_NE(active, std::string::npos) << log;
    EXPECT_NE(log.find("[DEBUG] : [OSI] Le support"), std::string::npos) << log;
    EXPECT_EQ(log.find("n'est pas actif"), std::string::npos);
    EXPECT_EQ(log.find("[WARN]"), std::string::npos);
}

}  // namespace
