// The older link windows, titled as a user reads them on the desktop in every language: named for
// what they do, the product once (the desktop adds its name), no name of the code.

#include "core/translations.h"
#include "gui/sharing/dlinkwindow.h"
#include "gui/sharing/ulink_window.h"
#include "gui/window_titles.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

using gui_test::titled_window;

TEST(LinkWindowTitles, NameTheWindowAndTheProductOnceInEveryLanguage) {
    // As the program does before its first window.
    QGuiApplication::setApplicationDisplayName(gui_test::product_name);
    const std::vector<titled_window> windows = {
        {"download link", [] { return std::make_unique<DlinkWindow>(nullptr, 1, QStringList(), "https://p.example"); }},
        {"upload link", [] { return std::make_unique<ulink_window>(nullptr, 1, "/folder", "https://p.example"); }},
    };
    for (const char* language : gui_test::gui_languages) {
        SCOPED_TRACE(language);
        translations::instance()->load_language(language);
        for (const titled_window& window : windows) {
            const std::unique_ptr<QWidget> made = window.make();
            EXPECT_EQ(gui_test::title_fault(*made), "")
                << window.name << ": \"" << gui_test::shown_title(*made).toStdString() << "\"";
        }
    }
}

}  // namespace
