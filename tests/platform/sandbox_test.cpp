#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QStandardPaths>

#include "support/sandbox.h"

TEST(TestSandbox, EveryPerUserPlaceIsInsideTheSandbox) {
    const std::string root = kestro_test::sandbox_root();
    ASSERT_FALSE(root.empty());
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(var);
        ASSERT_NE(value, nullptr) << var;
        EXPECT_EQ(std::string(value).rfind(root, 0), 0u) << var << " = " << value;
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_TRUE(data.startsWith(QString::fromStdString(root))) << data.toStdString();
}
