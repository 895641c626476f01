// The settings dialog's general page in every language: each box's text is shown whole.

#include "core/translations.h"
#include "database/configurationmanager.h"
#include "gui/settings/settingcontroller.h"
#include "gui/settings/settingwidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace {

// Opens the settings dialog once per language and compares the laid-out check boxes with the size
// their text asks for. The language and configuration are process-wide, so the test puts the first
// language back at the end. Each dialog is closed and its queued deletion carried out by
// flush_deletions before the next language loads.
void flush_deletions() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(GeneralPageTexts, EveryBoxShowsItsWholeTextInEveryLanguage) {
    translations::instance()->load();
    const std::string language_before = translations::instance()->language();
    configurationmanager* holder = configurationmanager::instance();
    holder->set_login_settings("platform.example", 8443, true, "42", "alice", "token", "refresh", true, "",
                               proxyconfig(), false, true);
    ASSERT_TRUE(holder->save());
    for (const char* language : {"en", "fr", "es", "pt", "de", "cn"}) {
        SCOPED_TRACE(language);
        translations::instance()->load_language(language);
        SettingController* controller = SettingController::open(nullptr, 255, nullptr);
        ASSERT_NE(controller, nullptr);
        controller->show();
        // Layout runs with the pending events; widths read earlier would not be final.
        QApplication::processEvents();
        QWidget* page = controller->settingWidget()->pages()->currentWidget();
        ASSERT_EQ(page->objectName(), "GeneralSettingWidget");
        const QList<QCheckBox*> boxes = page->findChildren<QCheckBox*>();
        // The fixed count keeps the loop below from passing on an empty list.
        ASSERT_EQ(boxes.size(), 6);
        for (const QCheckBox* box : boxes) {
            SCOPED_TRACE(box->objectName().toStdString());
            EXPECT_GE(box->width(), box->sizeHint().width()) << box->text().toStdString();
            // A wide enough box can still run off the page: at x 20 with a hint of 180 it ends at
            // 200, so the page must be at least 200 wide.
            EXPECT_LE(box->mapTo(page, QPoint(box->sizeHint().width(), 0)).x(), page->width())
                << box->text().toStdString();
        }
        controller->settingWidget()->window()->close();
        flush_deletions();
    }
    translations::instance()->load_language(language_before);
}

}  // namespace
