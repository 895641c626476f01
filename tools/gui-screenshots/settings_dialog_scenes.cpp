#include "scenes.h"

#include "core/registry_utils.h"
#include "gui/settings/configlock.h"
#include "gui/settings/settingcontroller.h"
#include "gui/settings/settingwidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <functional>

namespace {

void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A configuration as a signed-in user has it; the start-up choice is the machine's own, so that
// closing the dialog leaves the autostart entry as it is.
serverconfig sample_record() {
    serverconfig record;
    record.apiHost = "kestrova.example.org";
    record.username = "camille.ardent";
    record.startupLaunch = is_autostart_enabled();
    record.limitUpload = true;
    record.maxUpload = 512000;
    synctask task;
    task.id = 3;
    task.local_folder = "/home/camille/Kestrova Derav";
    record.tasks.push_back(task);
    return record;
}

// The dialog on one of its pages, editing a record of its own (nothing is written anywhere).
// The main menu's dialog edits the current configuration instead, which also enables the
// Service tab: the pictures show that tab enabled as it has it.
QImage render_page(int index, const std::function<void(QWidget*)>& prepare = {}) {
    serverconfig record = sample_record();
    SettingController* controller = SettingController::open(nullptr, 255, &record);
    if (!controller) return QImage();
    controller->show();
    SettingWidget* widget = controller->settingWidget();
    if (QToolButton* service = widget->tabButton(5)) service->setEnabled(true);
    widget->selectTab(index);
    if (prepare) prepare(widget->pages()->currentWidget());
    settle();
    QWidget* window = widget->window();
    const QImage picture = window->grab().toImage();
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return picture;
}

QImage render_credentials() {
    const std::unique_ptr<QDialog> dialog = ConfigLock::credentialDialog();
    dialog->findChild<QLineEdit*>(ConfigLock::user_field_name)->setText("admin");
    dialog->show();
    settle();
    return dialog->grab().toImage();
}

}  // namespace

std::vector<scene> settings_dialog_scenes() {
    const QString window = QStringLiteral("settings-dialog");
    return {
        {window, "general", [] { return render_page(0); }},
        {window, "user", [] { return render_page(1); }},
        {window, "folders",
         [] {
             // The remote names come from the tasks' caches, which this program has none of, and the
             // folder selection Configure opens is the client's: the rows and the button as a
             // signed-in client with two synchronised tasks has them.
             return render_page(2, [](QWidget* page) {
                 auto* tasks = page->findChild<QListWidget*>("taskList");
                 tasks->item(0)->setText(
                     QStringLiteral("/home/camille/Kestrova Derav  \u2194  Projects, Photos"));
                 tasks->addItem(QStringLiteral("/home/camille/Documents/Contracts  \u2194  Contracts"));
                 page->findChild<QPushButton*>("configBtn")->setEnabled(true);
             });
         }},
        {window, "bandwidth", [] { return render_page(3); }},
        {window, "proxy-none", [] { return render_page(4); }},
        {window, "proxy-manual",
         [] {
             return render_page(4, [](QWidget* page) {
                 page->findChild<QAbstractButton*>("manualRadio")->click();
                 page->findChild<QLineEdit*>("serverInput")->setText("proxy.example.org:3128");
                 page->findChild<QCheckBox*>("authCheck")->setChecked(true);
                 page->findChild<QLineEdit*>("userInput")->setText("camille");
                 page->findChild<QLineEdit*>("passInput")->setText("secret");
             });
         }},
        {window, "service", [] { return render_page(5); }},
        {window, "local", [] { return render_page(6); }},
        {window, "local-options",
         [] {
             // Turned on, the advanced options open, serving the other computers too.
             return render_page(6, [](QWidget* page) {
                 page->findChild<QCheckBox*>("cbLanActivate")->click();
                 page->findChild<QPushButton*>("bLanOptions")->click();
                 page->findChild<QAbstractButton*>("rbLanSendReceive")->click();
             });
         }},
        {QStringLiteral("config-lock"), "credentials", render_credentials},
    };
}
