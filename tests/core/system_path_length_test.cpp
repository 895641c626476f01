// The 259-unit rule with the layer's long-path knob off. Nothing in this program calls
// check_long_path_support with the knob on, so the long-path flag stays unset here.
#include <gtest/gtest.h>

#include <memory>
#include <QString>

#include <climits>
#include <string>

#include "core/logger.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/system_helpers.h"
#include "core/translations.h"
#include "platform/path_limits.h"
#include "platform/system_info.h"
#include "support/log_capture.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

class PathLength : public ::testing::Test {
protected:
    static void SetUpTestSuite() { translations::instance()->load(); }
    void SetUp() override {
        plat::set_long_paths_enabled(false);
        log_ = std::make_unique<kestro_test::log_capture>(loglevel::debug);
    }
    void TearDown() override { log_.reset(); }

    std::string written_log() { return log_->text(); }

    std::unique_ptr<kestro_test::log_capture> log_;
};

// A path of `units` UTF-16 units: "/", then as many `segment`s as fit, then ASCII letters.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

std::string path_of(int units, const std::string& segment, int segment_units) {
    std::string path = "/";
    int count = 1;
    while (count + segment_units <= units) {
        path += segment;
        count += segment_units;
    }
    while (count < units) {
        path += 'a';
        ++count;
    }
    return path;
}

TEST_F(PathLength, KnobOffMeansLongPathsAreOff) {
    EXPECT_FALSE(check_long_path_support());
    EXPECT_FALSE(long_path_support_enabled());
    const std::string log = written_log();
    // No registry on this system: the line says only what was found.
    EXPECT_EQ(log.find("registre"), std::string::npos) << log;
    EXPECT_NE(log.find("[OSI] Le support de chemin d'acces long n'est pas actif"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("est active"), std::string::npos);
}

TEST_F(PathLength, LimitIs259Utf16Units) {
    struct example {
        std::string path;
        bool too_long;
    };
    // Names stay below 255 bytes so that only the length rule speaks.
    const std::string ascii = std::string(200, 'd') + "/";
    // 100 letters of 2 bytes and 1 unit: 201 bytes, 101 units.
    const std::string accented = repeat("é", 100) + "/";
    // 50 letters of 4 bytes and 2 units (a surrogate pair): 201 bytes, 101 units.
    const std::string emoji = repeat("😀", 50) + "/";
    const example table[] = {
        {path_of(259, ascii, 201), false},
        {path_of(260, ascii, 201), true},
        {path_of(1, ascii, 201), false},
        {path_of(259, accented, 101), false},
        {path_of(260, accented, 101), true},
        {path_of(259, emoji, 101), false},
        {path_of(260, emoji, 101), true},
    };
    // More than 259 bytes of UTF-8 in 259 units.
    ASSERT_GT(table[3].path.size(), 259u);
    ASSERT_GT(table[5].path.size(), 259u);
    for (const example& e : table) {
        EXPECT_EQ(is_path_too_long(e.path), e.too_long)
            << e.path.size() << " bytes, " << QString::fromStdString(e.path).size() << " units";
    }
}

TEST_F(PathLength, RefusalIsLoggedAtWarnWithPathAndLength) {
    msgdispatch::instance()->fetch_group(GUI_MSGS);
    const std::string segment = repeat("ü", 100) + "/";
    const std::string path = path_of(260, segment, 101);
    ASSERT_TRUE(is_path_too_long(path));
    ASSERT_FALSE(is_path_too_long(path_of(259, segment, 101)));
    const std::string log = written_log();
    const std::string expected =
        translations::instance()->tr("TL2_PATHTOOLONG_ERROR", path, "260");
    EXPECT_NE(expected.find(path), std::string::npos) << expected;
    EXPECT_NE(log.find("[WARN]  : " + expected), std::string::npos) << log;
    // The catalogue's text, not the bare key.
    EXPECT_EQ(log.find("TL2_"), std::string::npos);
    // One line only: the 259-unit path was not logged.
    EXPECT_EQ(log.find("[WARN]"), log.rfind("[WARN]"));
    EXPECT_TRUE(msgdispatch::instance()->fetch_group(GUI_MSGS).empty());
}

TEST_F(PathLength, NameLongerThanTheFileSystemTakesIsTooLongEvenWithLongPaths) {
    plat::set_long_paths_enabled(true);
    EXPECT_FALSE(is_path_too_long("/home/u/" + std::string(255, 'n') + "/f"));
    EXPECT_TRUE(is_path_too_long("/home/u/" + std::string(256, 'n') + "/f"));
    // Bytes count, not characters: 128 two-byte letters are 256 bytes.
    EXPECT_FALSE(is_path_too_long("/home/u/" + repeat("é", 127)));
    EXPECT_TRUE(is_path_too_long("/home/u/" + repeat("é", 128)));
    // Long paths of ordinary names are fine.
    EXPECT_FALSE(is_path_too_long(repeat("/" + std::string(200, 'p'), 20)));
}

// Whatever long-path support says, the system calls take no path of PATH_MAX bytes or more (its
// NUL included), and the file system where a name would be made says how long the name may be.
TEST_F(PathLength, WithLongPathsThePathLimitAndTheFileSystemsNameLimitStillHold) {
    plat::set_long_paths_enabled(true);
    const std::string folder = kestro_test::make_temp_dir("limits");
    const std::string long_folder = folder + "/" + std::string(200, 'e');
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(long_folder)));
    const auto path_of_bytes = [&](std::size_t bytes) {
        std::string path = folder;
        while (path.size() + 201 < bytes) path += "/" + std::string(200, 'p');
        return path + "/" + std::string(bytes - path.size() - 1, 'q');
    };
    ASSERT_EQ(path_of_bytes(PATH_MAX).size(), static_cast<std::size_t>(PATH_MAX));
    struct example {
        const char* what;
        std::optional<plat::path_limits> limits;
        std::string path;
        bool too_long;
    };
    const example table[] = {
        {"one byte short of the limit", std::nullopt, path_of_bytes(PATH_MAX - 1), false},
        {"at the limit", std::nullopt, path_of_bytes(PATH_MAX), true},
        {"a file system's own path limit", plat::path_limits{255, 2048}, path_of_bytes(2048), true},
        {"a name that fits", plat::path_limits{143, PATH_MAX}, folder + "/" + std::string(143, 'n'), false},
        {"a name over the file system's limit", plat::path_limits{143, PATH_MAX}, folder + "/" + std::string(144, 'n'),
         true},
        {"a new folder's name", plat::path_limits{143, PATH_MAX}, folder + "/" + std::string(144, 'n') + "/f", true},
        // Names in place already are the file system's own.
        {"a long name that exists", plat::path_limits{143, PATH_MAX}, long_folder + "/f", false},
    };
    for (const example& e : table) {
        SCOPED_TRACE(e.what);
        plat::set_path_limits_override(e.limits);
        EXPECT_EQ(is_path_too_long(e.path), e.too_long);
        EXPECT_EQ(exceeds_file_system_limits(e.path), e.too_long);
    }
    plat::set_path_limits_override(std::nullopt);
    const std::string over = path_of_bytes(PATH_MAX);
    EXPECT_NE(written_log().find("[WARN]  : " + translations::instance()->tr("TL2_PATHTOOLONG_ERROR", over,
                                                                             std::to_string(PATH_MAX))),
              std::string::npos);
}

// The second rule alone: a path of more than 259 units is no local entry too long to be read.
TEST_F(PathLength, TheFileSystemsLimitsIgnoreTheClassicRule) {
    const std::string path = path_of(300, std::string(200, 'd') + "/", 201);
    EXPECT_TRUE(is_path_too_long(path));
    EXPECT_FALSE(exceeds_file_system_limits(path));
}

}  // namespace
