#include "gui/settings/settingcontroller.h"

#include "api/apimanager.h"
#include "core/logger.h"
#include "database/configurationmanager.h"
#include "engine/task_states_publication.h"
#include "gui/settings/bandwidthsettings.h"
#include "gui/settings/configlock.h"
#include "gui/settings/foldersettings.h"
#include "gui/settings/generalsettings.h"
#include "gui/settings/lan_sharing_save.h"
#include "gui/settings/lansettings.h"
#include "gui/settings/proxysettings.h"
#include "gui/settings/servicesettings.h"
#include "gui/settings/settingwidget.h"
#include "gui/settings/usersettings.h"
#include "transfers/connectionspeedmanager.h"

#include <QThreadPool>
#include <QWidget>
#include <QtConcurrent>

namespace {

constexpr int page_count = 7;
constexpr int service_page = 5;

// Set while a dialog is open; GUI thread only.
int dialog_open = 0;

bool same_proxy(const proxyconfig& a, const proxyconfig& b) {
    return a.useproxy == b.useproxy && a.proxyauto == b.proxyauto && a.host == b.host && a.port == b.port &&
           a.type == b.type && a.user == b.user && a.password == b.password;
}

template <class T>
void take_if_changed(const T& opened, const T& edited, T& into) {
    if (!(edited == opened)) into = edited;
}

// The owner of a target record may fill other fields while the dialog is open (the setup's
// sign-in writes the address and the account): only the values the pages changed go back.
void copy_edited(const serverconfig& opened, const serverconfig& edited, serverconfig& into) {
    take_if_changed(opened.startupLaunch, edited.startupLaunch, into.startupLaunch);
    take_if_changed(opened.transfersNotifications, edited.transfersNotifications,
                    into.transfersNotifications);
    take_if_changed(opened.autoLock, edited.autoLock, into.autoLock);
    take_if_changed(opened.acceptReports, edited.acceptReports, into.acceptReports);
    take_if_changed(opened.helper, edited.helper, into.helper);
    take_if_changed(opened.isConfigLocked, edited.isConfigLocked, into.isConfigLocked);
    take_if_changed(opened.loggingLevel, edited.loggingLevel, into.loggingLevel);
    if (!same_proxy(opened.proxy, edited.proxy)) into.proxy = edited.proxy;
    take_if_changed(opened.limitUpload, edited.limitUpload, into.limitUpload);
    take_if_changed(opened.maxUpload, edited.maxUpload, into.maxUpload);
    take_if_changed(opened.limitDownload, edited.limitDownload, into.limitDownload);
    take_if_changed(opened.maxDownload, edited.maxDownload, into.maxDownload);
    if (!same_lan_settings(opened.lansync, edited.lansync)) into.lansync = edited.lansync;
}

// The session takes a saved proxy at once, and with it every transfer started afterwards. Its
// resolution may ask the platform (a script, a test request) for seconds: it runs beside the GUI,
// one save after the other, so that the last one saved is the one in force.
void apply_to_session(const serverconfig& saved) {
    static QThreadPool* const in_order = [] {
        auto* pool = new QThreadPool();
        pool->setMaxThreadCount(1);
        return pool;
    }();
    QtConcurrent::run(in_order, [saved] { apimanager::instance()->apply_proxy(saved); });
}

}  // namespace

bool SettingController::isOpen() { return dialog_open != 0; }

SettingController* SettingController::open(QWidget* parent, int pages, serverconfig* target) {
    if (dialog_open != 0) return nullptr;
    if (!target) {
        serverconfig current;
        configurationmanager::instance()->get_config(&current);
        if (current.isConfigLocked && !ConfigLock::verifyAdministratorCredentials(current)) return nullptr;
    }
    dialog_open = 1;
    auto* widget = new SettingWidget(parent);
    auto* controller = new SettingController(widget, parent, target);

    // The service mode is this computer's, not a record's: it has no place in a dialog that
    // edits someone else's record (the setup's).
    if (target) pages &= ~(1 << service_page);
    QWidget* page_widgets[page_count] = {controller->general_->widget(), controller->user_->widget(),
                                         controller->folders_->widget(), controller->bandwidth_->widget(),
                                         controller->proxy_->widget(),   controller->service_->widget(),
                                         controller->lan_->widget()};
    for (int index = 0; index < page_count; ++index)
        widget->addPage(index, page_widgets[index], (pages & (1 << index)) != 0);
    for (int index = 0; index < page_count; ++index) {
        if ((pages & (1 << index)) == 0) continue;
        widget->selectTab(index);
        break;
    }
    connect(controller->proxy_.get(), &ProxySettingController::closed, widget, &QWidget::close);
    connect(widget, &CustomWidget::closed, controller, &SettingController::onClose);
    return controller;
}

SettingController::SettingController(SettingWidget* widget, QObject* parent, serverconfig* target)
    : WidgetController(widget, parent), target_(target) {
    if (target_)
        working_ = *target_;
    else
        configurationmanager::instance()->get_config(&working_);
    opened_ = working_;
    general_ = std::make_unique<GeneralSettingController>(&working_, widget);
    // The setup's own record keeps its choice; the configuration's box shows the disk.
    if (!target_) general_->showAutostartOnDisk();
    user_ = std::make_unique<UserSettingController>(&working_, widget);
    folders_ = std::make_unique<FolderSettingController>(&working_, widget, target_ == nullptr);
    bandwidth_ = std::make_unique<BandwidthSettingController>(&working_, widget);
    proxy_ = std::make_unique<ProxySettingController>(&working_, widget);
    service_ = std::make_unique<ServiceSettingController>(widget);
    lan_ = std::make_unique<LanSettingController>(&working_, widget);
}

SettingController::~SettingController() = default;

SettingWidget* SettingController::settingWidget() const { return static_cast<SettingWidget*>(widget()); }

void SettingController::onClose() {
    if (dialog_open == 0) return;
    QWidget* content = widget();
    QWidget* window = content ? content->window() : nullptr;
    if (target_)
        copy_edited(opened_, working_, *target_);
    else
        write_to_configuration();
    // A window the user closed is on its way out already.
    if (window != nullptr && window != content && window->isVisible()) window->close();
    --dialog_open;
    // The page controllers outlive their pages' close handling, which runs before this slot.
    deleteLater();
}

void SettingController::write_to_configuration() {
    configurationmanager* holder = configurationmanager::instance();
    serverconfig before;
    holder->get_config(&before);
    holder->set_startup_launch(working_.startupLaunch);
    holder->set_transfers_notifications(working_.transfersNotifications);
    holder->set_auto_lock(working_.autoLock);
    holder->set_accept_reports(working_.acceptReports);
    holder->set_helper(working_.helper, true);
    holder->set_config_locked(working_.isConfigLocked);
    holder->set_logging_level(working_.loggingLevel);
    holder->set_proxy_settings(working_.proxy);
    holder->set_bandwidth_limits(working_.limitUpload, working_.maxUpload, working_.limitDownload,
                                 working_.maxDownload);
    save_lan_settings(before, working_.lansync);
    holder->save();
    // What was saved holds from now on, not from the next start: LAN sharing (restarted above),
    // the running transfers' limiter, the states of the entries synced already when the icons
    // were just turned on, and the proxy.
    ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
    speed->set_max_upload_speed(working_.limitUpload ? working_.maxUpload : 0.0);
    speed->set_max_download_speed(working_.limitDownload ? working_.maxDownload : 0.0);
    if (working_.helper && !before.helper) publish_running_task_states();
    logger::instance()->set_level(working_.loggingLevel);
    if (!same_proxy(before.proxy, working_.proxy)) {
        serverconfig saved;
        holder->get_config(&saved);
        apply_to_session(saved);
    }
}
