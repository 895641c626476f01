// The tray icon's image for each state of the client: the state line's icon as a badge on the
// logo, the logo dimmed while nothing is synchronised, one image per kind of state.

#include "core/translations.h"
#include "gui/foundation/tray_state.h"
#include "gui/foundation/trayicon.h"

#include <QImage>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

struct TrayIconTest : ::testing::Test {
    void SetUp() override {
        translations::instance()->load();
        translations::instance()->set_language("en");
    }
};

// The pixels of the logo's red (#D73F3F and its anti-aliased edges).
int red_pixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128 && c.red() > 170 && c.green() < 110 && c.blue() < 110) ++count;
        }
    return count;
}

tray_engine_state with(void (*change)(tray_engine_state&)) {
    tray_engine_state state;
    change(state);
    return state;
}

TEST_F(TrayIconTest, EachStateHasItsKindBadgeAndImage) {
    struct row {
        const char* name;
        tray_engine_state state;
        tray_kind kind;
        const char* badge;
        const char* text;  // empty: not checked
        bool dimmed;
    };
    const std::vector<row> rows = {
        {"up to date", with([](auto& s) { s.sync_phase = 3; }), tray_kind::up_to_date, ":/icons/state-uptodate",
         "Up to date", false},
        {"syncing", with([](auto& s) { s.remaining_events = 3; s.sync_phase = 3; }), tray_kind::syncing,
         ":/icons/state-syncing", "", false},
        {"starting", tray_engine_state(), tray_kind::starting, ":/icons/state-syncing", "", false},
        {"paused", with([](auto& s) { s.paused = true; s.remaining_events = 3; }), tray_kind::paused,
         ":/icons/state-info", "Synchronisation interrupted.", true},
        {"connection lost", with([](auto& s) { s.connection_lost = true; }), tray_kind::disconnected,
         ":/icons/state-disconnected", "Disconnected", true},
        // An outage that begins while the engine runs stops the count of what is left.
        {"platform out of reach", with([](auto& s) { s.platform_out_of_reach = true; s.remaining_events = 4; }),
         tray_kind::disconnected, ":/icons/state-disconnected",
         "Platform out of reach, waiting for it", true},
        {"paused during an outage", with([](auto& s) { s.paused = true; s.platform_out_of_reach = true; }),
         tray_kind::paused, ":/icons/state-info", "Synchronisation interrupted.", true},
        {"offline by choice", with([](auto& s) { s.offline_mode = true; }), tray_kind::offline, ":/icons/state-info",
         "", true},
        {"start failed", with([](auto& s) { s.start_failed = true; s.platform_out_of_reach = true; }),
         tray_kind::error, ":/icons/state-error", "An error occurred while initializing the application.", false},
        // In step but for what was refused or skipped; work and the states above come first.
        {"warning", with([](auto& s) { s.sync_phase = 3; s.errors = 2; }), tray_kind::warning,
         ":/icons/state-warning", "Not synchronized: 2", false},
        {"syncing with errors", with([](auto& s) { s.remaining_events = 3; s.sync_phase = 3; s.errors = 2; }),
         tray_kind::syncing, ":/icons/state-syncing", "", false},
        {"offline with errors", with([](auto& s) { s.offline_mode = true; s.sync_phase = 3; s.errors = 2; }),
         tray_kind::offline, ":/icons/state-info", "", true},
    };
    TrayIcon::recreate();
    TrayIcon* icon = trayIcon();
    // One image per badge and dimming.
    std::map<std::pair<std::string, bool>, QImage> images;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const tray_state_line line = compute_tray_state(r.state, 101);
        EXPECT_EQ(line.kind, r.kind);
        EXPECT_EQ(line.icon, r.badge);
        if (*r.text) {
            EXPECT_EQ(line.text, r.text);
        }
        EXPECT_EQ(tray_kind_dimmed(line.kind), r.dimmed);
        icon->showState(line);
        EXPECT_EQ(icon->stateKind(), r.kind);
        EXPECT_EQ(icon->stateIconPath(), r.badge);
        const QImage image = icon->icon().pixmap(32, 32).toImage();
        ASSERT_FALSE(image.isNull());
        // The dimmed logo keeps nothing of its red; the badge sits in the lower right corner.
        EXPECT_EQ(red_pixels(image) == 0, r.dimmed);
        EXPECT_NE(image.pixelColor(27, 27), QIcon(":/icons/logo").pixmap(32, 32).toImage().pixelColor(27, 27));
        images[{r.badge, r.dimmed}] = image;
    }
    for (const auto& [a, first] : images)
        for (const auto& [b, second] : images)
            if (a < b) {
                EXPECT_NE(first, second) << a.first << " " << a.second;
            }
}

// The warning's badge carries the count: another count is another image.
TEST_F(TrayIconTest, TheWarningsBadgeCarriesTheCount) {
    TrayIcon::recreate();
    TrayIcon* icon = trayIcon();
    tray_engine_state state;
    state.sync_phase = 3;
    state.errors = 1;
    icon->showState(compute_tray_state(state, 100));
    const QImage one = icon->icon().pixmap(32, 32).toImage();
    const qint64 shown = icon->icon().cacheKey();
    icon->showState(compute_tray_state(state, 101));
    EXPECT_EQ(icon->icon().cacheKey(), shown);
    state.errors = 3;
    icon->showState(compute_tray_state(state, 102));
    EXPECT_NE(icon->icon().pixmap(32, 32).toImage(), one);
    EXPECT_EQ(compute_tray_state(state, 102).count, 3u);
}

// A state shown again keeps the image: the shell is not handed a new icon every second.
TEST_F(TrayIconTest, TheSameStateKeepsItsImage) {
    TrayIcon::recreate();
    TrayIcon* icon = trayIcon();
    tray_engine_state state;
    state.sync_phase = 3;
    icon->showState(compute_tray_state(state, 100));
    const qint64 shown = icon->icon().cacheKey();
    icon->showState(compute_tray_state(state, 101));
    EXPECT_EQ(icon->icon().cacheKey(), shown);
    state.paused = true;
    icon->showState(compute_tray_state(state, 102));
    EXPECT_NE(icon->icon().cacheKey(), shown);
}

}  // namespace
