// How the tray popup's menu looks: the user's avatar is a round picture of a usable size
// whatever picture the platform sends, and shows as a circle; the paused banner's button is
// drawn whole.

#include "filesystem/application_folders.h"
#include "gui/foundation/mainmenucontextwidget.h"
#include "gui/foundation/mainmenucontroller.h"
#include "gui/foundation/mainmenuwidget.h"
#include "gui/foundation/mainwindowcontroller.h"
#include "transfers/connectionspeedmanager.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

struct MainMenuLook : ::testing::Test {
    void SetUp() override {
        translations::instance()->load();
        translations::instance()->set_language("en");
        QFile::remove(get_profile_picture_path());
    }
    void TearDown() override {
        QFile::remove(get_profile_picture_path());
        ConnectionSpeedManager::instance()->resume_all();
    }
};

QImage avatar_of(MainMenuWidget* page) {
    const QLabel* icon = page->contextWidget()->findChild<QLabel*>("icon");
    return icon ? icon->pixmap(Qt::ReturnByValue).toImage() : QImage();
}

// The platform gives users without a picture of their own a single pixel of one colour.
TEST_F(MainMenuLook, ASinglePixelPictureBecomesARoundAvatarOfTheButtonsSize) {
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(QColor(40, 120, 160));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(get_profile_picture_path()).absolutePath()));
    ASSERT_TRUE(pixel.save(get_profile_picture_path(), "PNG"));

    MainWindowController window(nullptr);
    MainMenuWidget* page = window.menuController()->page();
    const QPushButton* user = page->findChild<QPushButton*>("userBtn");
    ASSERT_NE(user, nullptr);
    const QImage button = user->icon().pixmap(user->iconSize()).toImage();
    ASSERT_EQ(button.size(), user->iconSize());
    const QImage menu = avatar_of(page);
    ASSERT_GE(menu.width(), 34);
    for (const QImage& image : {button, menu}) {
        SCOPED_TRACE(image.width());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "a disc, not a square";
        EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
        EXPECT_EQ(QColor(image.pixel(image.width() / 2, image.height() / 2)).rgb(), QColor(40, 120, 160).rgb());
    }
}

TEST_F(MainMenuLook, TheResumeButtonIsDrawnWholeWithoutTheBannersLine) {
    ConnectionSpeedManager::instance()->pause_all();
    MainWindowController window(nullptr);
    MainMenuWidget* page = window.menuController()->page();
    page->resize(360, 512);
    page->show();
    QApplication::processEvents();
    QToolButton* resume = page->bannerButton();
    ASSERT_FALSE(page->pausedBanner()->isHidden());
    EXPECT_GE(resume->height(), resume->fontMetrics().height() + 4);
    EXPECT_GE(resume->width(), resume->fontMetrics().horizontalAdvance(resume->text()) + 8);
    // The banner's red top line belongs to the banner, not to its button.
    const QImage drawn = resume->grab().toImage();
    for (int x = 0; x < drawn.width(); ++x)
        ASSERT_NE(QColor(drawn.pixel(x, 0)).rgb(), QColor(0xD7, 0x3F, 0x3F).rgb()) << "at x " << x;
    const QImage banner = page->pausedBanner()->grab().toImage();
    EXPECT_EQ(QColor(banner.pixel(2, 0)).rgb(), QColor(0xD7, 0x3F, 0x3F).rgb());
}

// The bounding box of the pixels that hold the colour.
QRect box_of(const QImage& image, const std::function<bool(const QColor&)>& of_colour) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (of_colour(image.pixelColor(x, y))) box = box.united(QRect(x, y, 1, 1));
    return box;
}

// The user panel as its button opens it: the avatar shows round, not stretched by the panel's
// row, whether drawn from the initials or from the platform's picture.
TEST_F(MainMenuLook, TheUserPanelShowsTheAvatarAsACircle) {
    for (const bool picture : {false, true}) {
        SCOPED_TRACE(picture ? "picture" : "initials");
        if (picture) {
            QImage square(64, 64, QImage::Format_RGB32);
            square.fill(QColor(40, 120, 160));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(get_profile_picture_path()).absolutePath()));
            ASSERT_TRUE(square.save(get_profile_picture_path(), "PNG"));
        }
        MainWindowController window(nullptr);
        MainMenuWidget* page = window.menuController()->page();
        page->setUser(QStringLiteral("Camille Ardent"), QStringLiteral("camille.ardent@example.org"),
                      QStringLiteral("camille"));
        window.widget()->show();
        page->userButton()->click();
        QApplication::processEvents();
        ASSERT_TRUE(page->contextWidget()->isVisible());
        const QImage shown = page->contextWidget()->iconLabel()->grab().toImage();
        const QRect disc = box_of(shown, [&](const QColor& c) {
            return picture ? (c.blue() > 120 && c.red() < 90) : (c.lightness() < 60);
        });
        ASSERT_FALSE(disc.isEmpty());
        EXPECT_LE(std::abs(disc.width() - disc.height()), 1)
            << "an ellipse of " << disc.width() << " x " << disc.height() << " in a label of " << shown.width() << " x "
            << shown.height();
        EXPECT_GE(disc.width(), 30);
    }
}

}  // namespace
