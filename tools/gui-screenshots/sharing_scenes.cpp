/*
 * Draws the sharing windows and controls from sample data: the share dialog with its tabs and
 * options, the toggle button, the date picker and the recipient panel. The share dialog scenes go
 * through share_dialog, whose constructor sets up fonts, account settings, widget and shared
 * objects in that order; the scene then only picks a tab or fills in options. The scenes end in
 * grab_window(), which shows the window and lets events run before taking the pixels. The account
 * settings go into a shared configuration object and outlast the scene that set them.
 */
#include "scenes.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/publicconfig.h"
#include "database/configurationmanager.h"
#include "database/serverconfig.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/stylesheetdialog.h"
#include "gui/sharing/configurationsharewidget.h"
#include "gui/sharing/customdatetimedialog.h"
#include "gui/sharing/selectedusers_widget.h"
#include "gui/sharing/selectedusersowner.h"
#include "gui/sharing/sharelinkemailwidget.h"
#include "gui/sharing/togglebutton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Runs events for the whole time given, 400 ms unless the caller says otherwise, so that movements
// started by a click or a toggle can come to rest before the grab.
void settle(int ms = 400) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

QImage grab_window(QWidget* window) {
    window->show();
    settle();
    return window->grab().toImage();
}

// The share dialog as the controller opens it: its widget in a styled dialog, with a few
// objects to share.
struct share_dialog {
    share_dialog() : dialog(nullptr, {}, Qt::Dialog) {
        // Fonts and account settings come before the widget, so they are in place when it is built
        // and measured.
        AppFonts::instance()->load();
        configurationmanager::instance()->set_login_settings("drive.example.org", 443, true, "", "", "", "", false, "",
                                                             proxyconfig(), false, true);
        publicconfig config;
        // The dialog is the parent and deletes the widget; the pointer kept in this struct does
        // not own it.
        widget = new ShareLinkEmailWidget(&dialog, &config);
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(widget);
        report.id = 101;
        report.name = "Quarterly report 2026 - final version.pdf";
        report.size = 2483712;
        budget.id = 102;
        budget.name = "Budget.xlsx";
        budget.size = 48211;
        // Set to false for this file alone, so the list mixes objects with different rights.
        budget.can_edit = false;
        photos.id = 103;
        photos.name = "Photos";
        // 700 times 1024 times 1024, a size well above those of the two files.
        photos.size = 734003200;
        photos.flags = 0x40;
        widget->addFile(&report, "/home/camille/Kestrova Derav/Projets/Quarterly report 2026 - final version.pdf");
        widget->addFile(&budget, "/home/camille/Kestrova Derav/Projets/Budget.xlsx");
        widget->addFolder(&photos, "/home/camille/Kestrova Derav/Photos");
        widget->setExpirationDate(QDateTime(QDate(2026, 7, 14), QTime(18, 30), Qt::LocalTime));
    }

    StyleSheetDialog dialog;
    ShareLinkEmailWidget* widget = nullptr;
    FileInfo report;
    FileInfo budget;
    FolderInfo photos;
};

// Tab 0 is the e-mail tab and tab 1 the link tab, the same numbers that share_options() uses.
QImage share_tab(int tab) {
    share_dialog share;
    share.widget->form().tabWidget->setCurrentIndex(tab);
    return grab_window(&share.dialog);
}

// Opens the options page from one of the two tabs. Each tab has its own button for it, so the tab
// and the button are chosen by the same flag.
QImage share_options(bool fromEmail, bool sms) {
    share_dialog share;
    share.dialog.show();
    share.widget->form().tabWidget->setCurrentIndex(fromEmail ? 0 : 1);
    (fromEmail ? share.widget->form().button_ConfigurationEmail : share.widget->form().button_Configuration)->click();
    ConfigurationShareWidget* page = share.widget->optionsPage();
    // Protection is switched on before its kind is chosen: a click on the SMS choice, or else a
    // password, which is set on the share widget and not on the page.
    page->protectionToggle()->setChecked(true);
    if (sms)
        page->findChild<QRadioButton*>("radioButtonSMSProtection")->click();
    else
        share.widget->setPassword(QStringLiteral("x7c5y2a9u3u2h7h6"));
    page->downloadNotificationToggle()->setChecked(true);
    page->findChild<QLineEdit*>("lineEditName")->setText(QStringLiteral("Projets juillet"));
    return grab_window(&share.dialog);
}

QImage toggles() {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    // Goes through the four combinations: 0 is off and 1 is on, both enabled; 2 is off and 3 is
    // on, both disabled.
    for (int i = 0; i < 4; ++i) {
        auto* toggle = new ToggleButton(&row);
        toggle->setChecked(i % 2 == 1);
        toggle->setEnabled(i < 2);
        layout->addWidget(toggle);
    }
    return grab_window(&row);
}

QImage date_time_picker() {
    CustomDateTimeDialog dialog(nullptr);
    return grab_window(&dialog);
}

// The recipient panel needs a dialog that answers for it.
class panel_host : public QWidget, public SelectedUsersOwner {
public:
    // These are the answers the panel asks its owner for. Only the phone number question varies;
    // the notifications below do nothing, as there is no send button to update here.
    bool isSelectedUsersShown() const override { return true; }
    bool phoneNumbersRequired() const override { return sms; }
    void setPhone(const QString&, const QString&) override {}
    void updateSendButton() override {}
    void updatePhoneNumbers(QVector<QWidget*>) override {}
    // Read through phoneNumbersRequired(), so it is set before the panel is created and can ask.
    bool sms = false;
};

QImage recipients(bool sms) {
    panel_host host;
    host.sms = sms;
    auto* layout = new QVBoxLayout(&host);
    // The host is passed twice because it plays two parts, one for each of its base classes: the
    // widget the panel sits in and the owner it puts its questions to.
    auto* panel = new SelectedUsersWidget(&host, &host);
    layout->addWidget(panel);
    // Only the second person has a phone number. With sms true the panel therefore shows
    // recipients with and without the number it requires.
    panel->setUsers({{"camille.roux@example.org", "Camille Roux", QPixmap(), QString()},
                     {"j.weber@example.org", "Jonas Weber", QPixmap(), QStringLiteral("+49 30 1234567")},
                     {"li.na@example.org", "Na Li", QPixmap(), QString()}});
    host.resize(520, 320);
    return grab_window(&host);
}

}  // namespace

// The plain functions are stored as they are; the others are wrapped in lambdas that fix their
// arguments, since a scene's render function takes none.
std::vector<scene> sharing_scenes() {
    return {
        {"share_dialog", "link_tab", [] { return share_tab(1); }},
        {"share_dialog", "email_tab", [] { return share_tab(0); }},
        {"share_dialog", "options_password", [] { return share_options(false, false); }},
        {"share_dialog", "options_sms", [] { return share_options(true, true); }},
        {"share_controls", "toggles", toggles},
        {"share_controls", "date_time_picker", date_time_picker},
        {"share_recipients", "panel", [] { return recipients(false); }},
        {"share_recipients", "panel_sms", [] { return recipients(true); }},
    };
}
