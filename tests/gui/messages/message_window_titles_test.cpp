// The windows of the client's messages, titled as a user reads them on the desktop in every
// language: named for what they show, the product once (the desktop adds its name), no name of
// the code.

#include "core/translations.h"
#include "database/configurationmanager.h"
#include "gui/foundation/gui_text.h"
#include "gui/messages/changepasswordmodal.h"
#include "gui/messages/imovewindow.h"
#include "gui/messages/messagedialog.h"
#include "gui/messages/notificationdialog.h"
#include "gui/messages/omovewindow.h"
#include "gui/messages/rmovewindow.h"
#include "gui/messages/tessalyerrorslist.h"
#include "gui/messages/tessalymessagebox.h"
#include "gui/messages/tessalynotification.h"
#include "gui/window_titles.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

using gui_test::titled_window;

// Builds each window anew in each language and checks the title it would show on the desktop. The
// windows are made but never shown, so the check rests on what their constructors set.
TEST(MessageWindowTitles, NameTheWindowAndTheProductOnceInEveryLanguage) {
    // As the program does before its first window.
    QGuiApplication::setApplicationDisplayName(gui_test::product_name);
    // The table holds functions, not widgets, because a window has to be constructed after
    // load_language() for a text fixed in its constructor to come out in that language.
    const std::vector<titled_window> windows = {
        {"message box",
         [] {
             // The box takes its title from the caller, so gui_text() is called inside the lambda
             // and looks the key up again for each language.
             return std::make_unique<TessalyMessageBox>(gui_text("TL_GUI_WARNING_TITLE").toStdString(), "text", true,
                                                        nullptr);
         }},
        {"error list", [] { return std::make_unique<TessalyErrorsView>(); }},
        {"change password", [] { return std::make_unique<ChangePasswordModal>(configurationmanager::instance()); }},
        {"corner popup", [] { return std::make_unique<TessalyNotification>("text", 0, false, nullptr); }},
        {"toast", [] { return std::make_unique<NotificationDialog>(nullptr); }},
        {"message dialog",
         [] { return std::make_unique<MessageDialog>(MessageDialog::information, 1, QStringLiteral("text"), nullptr); }},
        {"move into the folder", [] { return std::make_unique<IMoveWindow>(1, std::list<std::string>{"/a"}); }},
        {"move out of the folder", [] { return std::make_unique<OMoveWindow>(1, std::list<std::string>{"/a"}); }},
        {"refused move", [] { return std::make_unique<RMoveWindow>(1, std::list<std::string>{"/a"}); }},
    };
    for (const char* language : gui_test::gui_languages) {
        SCOPED_TRACE(language);
        translations::instance()->load_language(language);
        for (const titled_window& window : windows) {
            // The window is destroyed at the end of each pass, before the next one is made.
            const std::unique_ptr<QWidget> made = window.make();
            // An empty string means no fault, so comparing with "" puts the description of the
            // fault in the failure output.
            EXPECT_EQ(gui_test::title_fault(*made), "")
                << window.name << ": \"" << gui_test::shown_title(*made).toStdString() << "\"";
        }
    }
    // The translations are shared and the loop leaves its last language loaded; the exact titles
    // below need English.
    translations::instance()->load_language("en");
    EXPECT_EQ(gui_test::shown_title(TessalyErrorsView()), QString::fromUtf8("Errors \u2014 Kestrova Derav"));
    EXPECT_EQ(gui_test::shown_title(TessalyMessageBox("Warning", "text", true, nullptr)),
              QString::fromUtf8("Warning \u2014 Kestrova Derav"));
}

}  // namespace
