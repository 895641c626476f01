#include "gui/foundation/mainmenucontroller.h"

#include "core/constants.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/server_settings.h"
#include "database/configurationmanager.h"
#include "engine/eventmanager.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/mainmenucontextwidget.h"
#include "gui/foundation/mainmenuwidget.h"
#include "gui/foundation/tray_state.h"
#include "gui/foundation/trayicon.h"
#include "transfers/connectionspeedmanager.h"
#include "transfers/transferbroadcast.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

QString help_address(const server_settings& servers) {
    if (servers.support_host.empty()) return QString();
    return QStringLiteral("https://%1/kb").arg(QString::fromStdString(servers.support_host));
}

MainMenuController::MainMenuController(QObject* parent)
    : WidgetController(new MainMenuWidget(qobject_cast<QWidget*>(parent)), parent) {
    MainMenuWidget* menu = page();
    if (const auto blockers = seam<notification_blockers>::get())
        blockers->add_blocker(this);
    else
        log_debug("[GUI] Blocage des notifications non disponible");

    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    const QString full_name = QStringLiteral("%1 %2").arg(config.firstname, config.lastname).trimmed();
    menu->setUser(full_name, config.email, QString::fromStdString(config.username));

    connect(menu, &MainMenuWidget::settingMenuClicked, this, &MainMenuController::openSettings);
    connect(menu, &MainMenuWidget::errorsMenuClicked, this, [] { open_error_list(); });
    // Without a support site of the installation's, there is no help to open.
    const QString help = help_address(current_server_settings());
    menu->contextWidget()->setHelpOffered(!help.isEmpty());
    connect(menu, &MainMenuWidget::helpMenuClicked, this, [help] { QDesktopServices::openUrl(QUrl(help)); });
    connect(menu, &MainMenuWidget::quitMenuClicked, qApp, &QCoreApplication::quit);
    connect(menu, &MainMenuWidget::itemClicked, this, &MainMenuController::openFolder);
    connect(menu, &MainMenuWidget::folderButtonClicked, this, &MainMenuController::openRootFolder);
    connect(menu, &MainMenuWidget::pauseToggled, this, &MainMenuController::togglePause);
    connect(menu, &MainMenuWidget::tryNowClicked, this, &MainMenuController::tryConnectionNow);
    connect(this, &MainMenuController::stateChanged, menu, &MainMenuWidget::setState);
    TransferBroadcast* broadcast = TransferBroadcast::instance();
    connect(broadcast, &TransferBroadcast::transferStarted, menu, &MainMenuWidget::addTransfer);
    connect(broadcast, &TransferBroadcast::transferSizeDefined, menu, &MainMenuWidget::updateTransferSize);
    connect(broadcast, &TransferBroadcast::transferUpdated, menu, &MainMenuWidget::updateTransfer);
    connect(broadcast, &TransferBroadcast::transferEnded, menu, &MainMenuWidget::removeTransfer);
    connect(broadcast, &TransferBroadcast::transferFailed, menu, &MainMenuWidget::failTransfer);
    connect(broadcast, &TransferBroadcast::transferCancelled, menu, &MainMenuWidget::cancelTransfer);
    ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
    connect(speed, &ConnectionSpeedManager::initProgressed, this, &MainMenuController::refreshState);
    connect(speed, &ConnectionSpeedManager::pauseToggled, menu, &MainMenuWidget::updatePauseButtonText);

    refresh_ = new QTimer(this);
    refresh_->setInterval(500);
    connect(refresh_, &QTimer::timeout, this, &MainMenuController::refreshState);
    refresh_->start();

    refreshState();
    menu->updatePauseButtonText(speed->is_paused());
    broadcast->replay();
}

MainMenuWidget* MainMenuController::page() const { return static_cast<MainMenuWidget*>(widget()); }

void MainMenuController::refreshState() {
    const tray_state_line line = compute_tray_state(read_tray_engine_state(), QDateTime::currentSecsSinceEpoch());
    emit stateChanged(line.icon, line.text);
    page()->setTryNowOffered(line.kind == tray_kind::disconnected);
    page()->setWarnings(tray_error_names(error_manager::instance()->digest(tray_named_errors)));
}

void MainMenuController::tryConnectionNow() {
    if (EventManager* events = EventManager::existing()) events->tryConnectionNow();
}

void MainMenuController::openFolder(QString filePath) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(filePath).absolutePath()));
}

void MainMenuController::openRootFolder() { open_first_task_folder(); }

void MainMenuController::openSettings() {
    if (const auto settings = seam<settings_dialog>::get())
        settings->open_all_pages();
    else
        logger::instance()->log("[GUI] Fenetre des parametres non disponible", loglevel::info);
}

void MainMenuController::togglePause() {
    ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
    if (speed->is_paused())
        speed->resume_all();
    else
        speed->pause_all();
    refreshState();
}
