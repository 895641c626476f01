/*
 * Reads the per-user environment variables and then asks Qt for its standard folders, and expects
 * each of them to begin with the sandbox's root. Other tests write to such places, so a path
 * outside would reach the real user's files.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QDir>
#include <QStandardPaths>

#include "support/sandbox.h"

TEST(TestSandbox, EveryPerUserPlaceIsInsideTheSandbox) {
    const std::string root = kestro_test::sandbox_root();
    ASSERT_FALSE(root.empty());
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                            "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(var);
        ASSERT_NE(value, nullptr) << var;
        // Searching backwards from position 0 can only match at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(std::string(value).rfind(root, 0), 0u) << var << " = " << value;
    }
    // What the client asks Qt for must land there too.
    const QString sandbox = QString::fromStdString(root);
    for (const QString& place :
         {QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
          QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
          QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
          QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
          QStandardPaths::writableLocation(QStandardPaths::HomeLocation), QDir::tempPath()})
        EXPECT_TRUE(place.startsWith(sandbox)) << place.toStdString();
}
