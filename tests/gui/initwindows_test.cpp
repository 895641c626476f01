// The windows of a normal start.

#include "api/apimanager.h"
#include "gui/foundation/guiupdater.h"
#include "gui/foundation/initwindows.h"
#include "gui/foundation/tessalymainwindow.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPixmapCache>

namespace {

// What the start-up loaded leaves nothing in the pixmap cache, whose flush timer would otherwise
// wake the GUI thread every 10 to 30 s while the client is idle.
TEST(InitWindows, ANormalStartLeavesThePixmapCacheEmpty) {
    apimanager::instance()->set_disconnect_mode();
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(QPixmapCache::insert(QStringLiteral("loaded before the windows"), QPixmap::fromImage(image)));

    InitWindows windows;
    windows.start(false);
    ASSERT_NE(windows.hub(), nullptr);
    // Every window of the program is named after the product on the desktop.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Kestrova Derav");
    QPixmap found;
    EXPECT_FALSE(QPixmapCache::find(QStringLiteral("loaded before the windows"), &found));

    // The program never stops the updater; the test does.
    GuiUpdater* updater = windows.hub()->guiUpdater();
    ASSERT_NE(updater, nullptr);
    updater->quit();
    EXPECT_TRUE(updater->wait(10000));
    delete updater;
}

}  // namespace
