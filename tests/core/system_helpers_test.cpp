/*
 * Checks the core's small system queries against the platform layer beneath them: task bar
 * geometry, version code, range tests, account names, locale and last error. Several tests set a
 * value through plat, read it back through the core function and then restore the setting, because
 * it outlives the test that made it. The last error is kept per thread, so one test reads it from
 * a second thread.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLocale>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <cerrno>
#include <string>
#include <thread>

#include "core/system_helpers.h"
#include "platform/system_info.h"

namespace {

struct taskbar_example {
    const char* what;
    QRect screen;
    QRect available;
    taskbar_area expected;
};

TEST(TaskbarArea, FromScreenAndAvailableGeometry) {
    const QRect full(0, 0, 1920, 1080);
    // The bar's inner edge is the available rectangle's own inclusive edge, not the pixel after
    // it. For the 40 px bottom bar the last free row is 0 + 1040 - 1 = 1039, so the area runs from
    // 1039 to 1079. On the negative screen with a bar at the right, the last free column is -1280
    // + 1220 - 1 = -61. Equal or empty rectangles give a default area.
    const taskbar_example table[] = {
        {"bottom, 40 px", full, QRect(0, 0, 1920, 1040), {taskbar_edge::bottom, 0, 1039, 1919, 1079}},
        {"top, 30 px", full, QRect(0, 30, 1920, 1050), {taskbar_edge::top, 0, 0, 1919, 30}},
        {"left, 60 px", full, QRect(60, 0, 1860, 1080), {taskbar_edge::left, 0, 0, 60, 1079}},
        {"right, 60 px", full, QRect(0, 0, 1860, 1080), {taskbar_edge::right, 1859, 0, 1919, 1079}},
        {"no task bar", full, full, {}},
        {"no screen", QRect(), QRect(), {}},
        {"no available area", full, QRect(), {}},
        // A second screen right of the primary one.
        {"offset screen, bottom", QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 984),
         {taskbar_edge::bottom, 1920, 983, 3199, 1023}},
        {"offset screen, left", QRect(1920, 0, 1280, 1024), QRect(1980, 0, 1220, 1024),
         {taskbar_edge::left, 1920, 0, 1980, 1023}},
        // Screens left of and above the primary one have negative coordinates.
        {"negative screen, left", QRect(-1280, -200, 1280, 1024), QRect(-1220, -200, 1220, 1024),
         {taskbar_edge::left, -1280, -200, -1220, 823}},
        {"negative screen, top", QRect(-1280, -200, 1280, 1024), QRect(-1280, -160, 1280, 984),
         {taskbar_edge::top, -1280, -200, -1, -160}},
        {"negative screen, right", QRect(-1280, 0, 1280, 1024), QRect(-1280, 0, 1220, 1024),
         {taskbar_edge::right, -61, 0, -1, 1023}},
        {"negative screen, no bar", QRect(-1280, 0, 1280, 1024), QRect(-1280, 0, 1280, 1024), {}},
    };
    for (const taskbar_example& e : table) {
        const taskbar_area got = taskbar_area_from(e.screen, e.available);
        EXPECT_TRUE(got == e.expected)
            << e.what << ": got " << got.edge << " (" << got.left << ", " << got.top << ", "
            << got.right << ", " << got.bottom << ")";
    }
}

TEST(TaskbarArea, ForWidgetReadsTheLayersRectangles) {
    QWidget widget;
    // While these rectangles are set they stand in for the real screen, for a null widget too.
    // They are removed before the real screen is read below.
    plat::set_screen_rects(plat::screen_rects{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)});
    EXPECT_TRUE(taskbar_area_for(&widget) ==
                (taskbar_area{taskbar_edge::bottom, 0, 1039, 1919, 1079}));
    EXPECT_TRUE(taskbar_area_for(nullptr) ==
                (taskbar_area{taskbar_edge::bottom, 0, 1039, 1919, 1079}));
    plat::set_screen_rects(std::nullopt);

    // The offscreen platform has no task bar: the whole screen is available.
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_TRUE(taskbar_area_for(&widget) == taskbar_area{});
    const auto real = plat::screen_rects_of(widget.screen());
    ASSERT_TRUE(real.has_value());
    EXPECT_EQ(real->screen, QGuiApplication::primaryScreen()->geometry());
}

TEST(VersionCode, FixedAtElevenAndSettable) {
    EXPECT_EQ(windows_version(), 11);
    EXPECT_TRUE(check_range(windows_version(), 2, 13));
    EXPECT_FALSE(check_nonzero_less(windows_version(), 6));
    plat::set_windows_version_code(0);
    EXPECT_EQ(windows_version(), 0);
    EXPECT_FALSE(check_range(windows_version(), 2, 13));
    plat::set_windows_version_code(5);
    EXPECT_TRUE(check_nonzero_less(windows_version(), 6));
    // Puts back the code that the first expectation of this test starts from.
    plat::set_windows_version_code(11);
}

TEST(RangeTests, ZeroNeverPasses) {
    struct example {
        int value, minimum, maximum;
        bool expected;
    };
    // Zero is refused in each of the three places. {5, 0, 13} fails although 5 lies between the
    // bounds, because a minimum of 0 counts as not set. Negative numbers are ordinary values: -3
    // lies in -5..-1 and passes.
    const example range_table[] = {
        {0, 2, 13, false}, {13, 2, 13, true}, {2, 2, 13, true}, {1, 2, 13, false},
        {14, 2, 13, false}, {5, 0, 13, false}, {5, 2, 0, false}, {-3, -5, -1, true},
    };
    for (const example& e : range_table) {
        EXPECT_EQ(check_range(e.value, e.minimum, e.maximum), e.expected)
            << e.value << " in " << e.minimum << ".." << e.maximum;
    }
    EXPECT_FALSE(check_nonzero_less(6, 6));
    EXPECT_TRUE(check_nonzero_less(5, 6));
    EXPECT_FALSE(check_nonzero_less(0, 6));
    EXPECT_FALSE(check_nonzero_less(5, 0));
    EXPECT_TRUE(check_nonzero_less(-1, 6));
}

TEST(Account, UserNameIsTheBareNameOfThisUser) {
    // The old content must be replaced, not appended to: the name is compared with the layer's own
    // below.
    std::string name = "previous";
    ASSERT_TRUE(current_user_name(name));
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('\\'), std::string::npos);
    QString layer;
    ASSERT_TRUE(plat::current_user_name(layer));
    EXPECT_EQ(name, layer.toStdString());
}

TEST(Account, ComputerNameIsAtMostFifteenCharacters) {
    const QString name = plat::computer_name();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_LE(name.size(), 15);
}

TEST(Locale, QtsSystemLocaleUnlessOverridden) {
    EXPECT_EQ(system_locale_name(), QLocale::system().name().toStdString());
    plat::set_system_locale_name(QStringLiteral("pt_BR"));
    EXPECT_EQ(system_locale_name(), "pt_BR");
    // A null QString ends the override, so the name follows QLocale::system() again.
    plat::set_system_locale_name(QString());
    EXPECT_EQ(system_locale_name(), QLocale::system().name().toStdString());
}

TEST(LastError, NumberAndTextOfTheLayersLastFailure) {
    struct example {
        int error_number;
        std::uint32_t code;
    };
    const example table[] = {{EACCES, 5}, {EPERM, 5}, {EROFS, 5},          {ENOENT, 3},
                             {ENOTDIR, 3}, {EBUSY, 32}, {ENAMETOOLONG, 206}, {EIO, 1}};
    for (const example& e : table) {
        plat::set_last_error_from_errno(e.error_number);
        // 99 is none of the expected codes, so a call that left the output untouched would show.
        std::uint32_t code = 99;
        std::string text;
        last_error_text(code, text);
        EXPECT_EQ(code, e.code) << e.error_number;
        EXPECT_FALSE(text.empty()) << e.error_number;
    }
    plat::set_last_error(0);
    std::uint32_t code = 99;
    // With no error recorded, the call must empty the caller's text as well as set the code to 0.
    std::string text = "old";
    last_error_text(code, text);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(text.empty());
}

TEST(LastError, EachThreadHasItsOwn) {
    plat::set_last_error(5, QStringLiteral("denied"));
    std::uint32_t other = 99;
    // The new thread has recorded no failure, so it must read 0 and not the 5 set above. join
    // comes before other is read, because the thread writes to it by reference.
    std::thread([&other] {
        std::string text;
        last_error_text(other, text);
    }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(plat::last_error(), 5u);
    plat::set_last_error(0);
}

}  // namespace
