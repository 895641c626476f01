/*
 * Draws the message windows with fixed sample texts, so that a picture can be taken of each
 * without the action that normally brings it up. messages_scenes() returns only names and lambdas;
 * a window comes into being when its render function is called and is destroyed before that call
 * returns. The helpers share one course: build the window, put it into the wanted state, show it,
 * run the event loop for a fixed time and grab the pixels. A QApplication must exist before a
 * scene is rendered.
 */
#include "scenes.h"

#include "gui/foundation/gui_text.h"
#include "gui/messages/messageaggregator.h"
#include "gui/messages/messagedialog.h"
#include "gui/messages/notificationdialog.h"
#include "gui/messages/simplenotificationwidget.h"
#include "gui/messages/tessalymessagebox.h"
#include "gui/messages/tessalynotification.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <memory>

namespace {

// Runs the event loop for at least ms milliseconds of real time, however early the queue empties,
// so that timers, layout and repaints get their turn. The 20 only limits one pass, which lets the
// elapsed time be looked at again.
void settle(int ms = 100) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Showing a window that is already visible changes nothing, so callers may show it earlier
// themselves. The image is a copy of the pixels and outlives the window.
QImage grab_window(QWidget* window) {
    window->show();
    settle();
    return window->grab().toImage();
}

QImage message_dialog(char type, int buttons, const QString& text, const QString& details, bool unfold) {
    MessageDialog dialog(type, buttons, text, nullptr);
    // The dialog is a local variable; with delete-on-close set, a close would make Qt call delete
    // on a stack object.
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.setDetails(details);
    dialog.show();
    // The button is looked up by its object name and must exist when unfold is true. click() runs
    // the same handlers as a click by the user.
    if (unfold) dialog.findChild<QPushButton*>(QStringLiteral("detailBtn"))->click();
    return grab_window(&dialog);
}

// A grouped warning as the aggregator builds it.
QImage grouped_warning(char type, const QStringList& paths) {
    // The unique_ptr owns the dialog from here on, so delete-on-close is turned off below;
    // otherwise a close and the unique_ptr would both delete it.
    std::unique_ptr<MessageDialog> dialog(MessageAggregator::makeAlert(type, paths));
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return grab_window(dialog.get());
}

// One path per line: splitting at the newline gives three entries, and the spaces inside the paths
// stay untouched.
const QString refused_paths = QStringLiteral(
    "/home/camille/Kestrova Derav/Projets/Atelier\n/home/camille/Kestrova Derav/Projets/Budget 2026\n"
    "/home/camille/Kestrova Derav/Photos/Salon");

QImage toast(const QString& title, const QString& text) {
    // The toast in its window, as it stands once it has slid in.
    NotificationDialog window(nullptr);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    auto* content = new SimpleNotificationWidget(title, text, QString());
    // The window becomes the parent and deletes the content with itself. Changing the parent also
    // leaves a widget hidden, hence the explicit show() further down.
    content->setParent(&window);
    // Polishing applies the style first, so that the size hint already counts its fonts and
    // margins. The window then takes the content's size, as no layout is set up here to do it.
    content->ensurePolished();
    content->resize(content->sizeHint());
    window.resize(content->size());
    content->show();
    return grab_window(&window);
}

QImage legacy_box(bool with_cancel, const char* title_key, const std::string& text) {
    // The flag is turned round: with_cancel true passes false as the third argument, and the
    // accept-only scene passes true.
    TessalyMessageBox box(gui_text(title_key).toStdString(), text, !with_cancel, nullptr, 500, 0);
    return grab_window(&box);
}

QImage legacy_popup(const std::string& text, int type, bool links, bool choices) {
    TessalyNotification popup(text, type, links, nullptr);
    if (choices) popup.findChild<QPushButton*>(QStringLiteral("NotificationHideText"))->click();
    popup.show();
    // Waits 500 ms instead of the default 100 before the grab, which is why grab_window() is not
    // used here.
    settle(500);
    return popup.grab().toImage();
}

}  // namespace

// The texts are looked up inside the lambdas, so they are fetched when a scene is rendered and not
// when this list is built.
std::vector<scene> messages_scenes() {
    return {
        {"message-dialog", "information",
         [] { return message_dialog(0, 0x3, gui_text("TL_GUI_UPDATE_HELPER"), QString(), false); }},
        {"message-dialog", "alert-continue-cancel",
         [] {
             return message_dialog(1, 0x6, gui_text("MSGBOX_OAUTH_MESSAGE"),
                                   QStringLiteral("/home/camille/Kestrova Derav/Projets"), false);
         }},
        {"message-dialog", "error-ok",
         [] { return message_dialog(2, 0x1, gui_text("AUTH_ERROR_PLATFORM_DELETED"), QString(), false); }},
        {"message-dialog", "all-buttons", [] { return message_dialog(1, 0x7, gui_text("POPUP_ALERT"), QString(), false); }},
        {"grouped-warning", "one-folder",
         [] { return grouped_warning(1, {QStringLiteral("/home/camille/Kestrova Derav/Projets/Atelier")}); }},
        {"grouped-warning", "several-folders-details",
         [] { return grouped_warning(1, refused_paths.split(QLatin1Char('\n'))); }},
        {"grouped-warning", "not-synchronised",
         [] { return grouped_warning(0, {QStringLiteral("/home/camille/Documents/Archives")}); }},
        {"toast", "short-text",
         [] { return toast(gui_text("POPUP_INFO"), gui_text("TL_GUI_NOTIFICATION_PATHS_UPDATE", "12")); }},
        {"toast", "long-text",
         [] {
             return toast(QStringLiteral("Kestrova Derav"),
                          gui_text("TL_GUI_NOTIFICATION_PATH_UPDATE", "Rapport annuel 2026 - version finale.docx"));
         }},
        {"legacy-message-box", "accept-cancel",
         [] { return legacy_box(true, "TL_GUI_HELPER_TITLE", gui_text("TL_GUI_HELPER_INSTALLATION_NEEDED").toStdString()); }},
        {"legacy-message-box", "accept-only",
         [] { return legacy_box(false, "TL_GUI_ERROR_TITLE", gui_text("TL_GUI_HELPER_INSTALLATION_ERROR").toStdString()); }},
        {"legacy-popup", "file-updated",
         [] { return legacy_popup("/home/camille/Kestrova Derav/Projets/plan-etage.pdf", 0, true, false); }},
        {"legacy-popup", "files-updated-do-not-disturb", [] { return legacy_popup("12", 1, true, true); }},
        {"legacy-popup", "error", [] { return legacy_popup("", 3, false, false); }},
        {"legacy-popup", "remote-right", [] { return legacy_popup("", 5, false, false); }},
        {"legacy-popup", "helper-update",
         [] { return legacy_popup(gui_text("TL_GUI_UPDATE_HELPER").toStdString(), 4, false, false); }},
    };
}
