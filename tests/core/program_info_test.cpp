#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

#include <filesystem>
#include <regex>
#include <string>

#include "core/logger.h"
#include "core/program_info.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;

// The real texts, so that log lines carry their arguments.
class ProgramInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        translations::instance()->load();
        logger::destroy_instance();  // its language line goes to the console, not a capture
    }
    std::string dir = kestro_test::make_temp_dir("program_info");
};

TEST_F(ProgramInfoTest, ProgramPaths) {
    const std::string dir_text = application_dir();
    EXPECT_EQ(dir_text, QCoreApplication::applicationDirPath().toStdString() + "/");
    const std::string exe = application_file_path();
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_EQ(exe.rfind(dir_text, 0), 0u);
}

TEST_F(ProgramInfoTest, CurrentTimeText) {
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    const std::string text = format_current_time("%d/%m/%Y %H:%M:%S");
    const QDateTime after = QDateTime::currentDateTime().addSecs(2);
    ASSERT_TRUE(std::regex_match(text, std::regex(R"(\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2})")))
        << text;
    const QDateTime read =
        QDateTime::fromString(QString::fromStdString(text), "dd/MM/yyyy HH:mm:ss");
    EXPECT_LE(before, read);
    EXPECT_GE(after, read);
    EXPECT_TRUE(std::regex_match(format_current_time("%d.%m.%Y %H.%M.%S"),
                                 std::regex(R"(\d{2}\.\d{2}\.\d{4} \d{2}\.\d{2}\.\d{2})")));
}

TEST_F(ProgramInfoTest, Percentage) {
    EXPECT_DOUBLE_EQ(percentage(200, 50), 25.0);
    EXPECT_DOUBLE_EQ(percentage(3, 3), 100.0);
    EXPECT_DOUBLE_EQ(percentage(8, 0), 0.0);
    // A share of a file: what was moved beyond its size (record headers of a small upload)
    // and an empty file both read as all of it.
    EXPECT_DOUBLE_EQ(percentage(100, 650), 100.0);
    EXPECT_DOUBLE_EQ(percentage(0, 0), 100.0);
    EXPECT_DOUBLE_EQ(percentage(0, 42), 100.0);
    EXPECT_EQ(double_to_string(percentage(26, 169), 2), "100.00");
}


}  // namespace
