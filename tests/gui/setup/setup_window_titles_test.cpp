// The setup's windows, titled as a user reads them on the desktop in every language: named for
// what they show, the product once (the desktop adds its name), no name of the code.

#include "api/apifunctions.h"
#include "database/serverconfig.h"
#include "core/translations.h"
#include "gui/setup/chooseremotefoldermodal.h"
#include "gui/setup/configureproxymodal.h"
#include "gui/setup/syncprioritydialog.h"
#include "gui/window_titles.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

using gui_test::titled_window;

TEST(SetupWindowTitles, NameTheWindowAndTheProductOnceInEveryLanguage) {
    // As the program does before its first window.
    QGuiApplication::setApplicationDisplayName(gui_test::product_name);
    const std::vector<titled_window> windows = {
        {"proxy", [] { return std::make_unique<ConfigureProxyModal>(nullptr, proxyconfig()); }},
        {"remote folder", [] { return std::make_unique<ChooseRemoteFolderModal>(apifunctions(), nullptr); }},
        {"sync priority", [] { return std::make_unique<SyncPriorityDialog>(nullptr, Qt::WA_NoSystemBackground); }},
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
    translations::instance()->load_language("en");
    EXPECT_EQ(gui_test::shown_title(ConfigureProxyModal(nullptr, proxyconfig())),
              QString::fromUtf8("Proxy Configuration \u2014 Kestrova Derav"));
}

}  // namespace
