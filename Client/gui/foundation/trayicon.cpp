#include "gui/foundation/trayicon.h"

#include "gui/foundation/gui_text.h"
#include "database/configurationmanager.h"
#include "gui/foundation/foundation_resources.h"
#include "gui/foundation/mainwindowcontroller.h"
#include "platform/product_version.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QIcon>
#include <QMenu>
#include <QUrl>

namespace {

TrayIcon* current = nullptr;

}  // namespace

QString tray_tool_tip() { return QStringLiteral("Kestrova Derav " KESTRO_PRODUCT_VERSION " x64"); }

TrayIcon::TrayIcon() {
    register_foundation_resources();
    setIcon(QIcon(QStringLiteral(":/icons/logo")));
    setToolTip(tray_tool_tip());
    auto* menu = new QMenu();
    menu->addAction(gui_text("TRAY_ICON_FOLDER"), this, &TrayIcon::openFolder, QKeySequence());
    menu->addSeparator();
    menu->addAction(gui_text("TRAY_ICON_MENU"), this, &TrayIcon::openMainWindow, QKeySequence());
    menu->addAction(gui_text("TRAY_ICON_QUIT"), qApp, &QCoreApplication::quit, QKeySequence());
    setContextMenu(menu);
    connect(this, &QObject::destroyed, menu, &QObject::deleteLater);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QSystemTrayIcon::hide);
    connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::onClicked);
}

TrayIcon* trayIcon() {
    if (!current) current = new TrayIcon();
    return current;
}

void showTrayIcon() { trayIcon()->setVisible(true); }

void TrayIcon::recreate() {
    if (current) {
        delete current;
        current = nullptr;
    }
    trayIcon()->setVisible(true);
}

void TrayIcon::onClicked(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        openMainWindow();
        break;
    case QSystemTrayIcon::Context:
        emit visibilityChanged(false);
        bringMenuForward();
        break;
    case QSystemTrayIcon::MiddleClick:
        emit visibilityChanged(true);
        bringMenuForward();
        break;
    default:
        break;
    }
}

void TrayIcon::openMainWindow() {
    auto* controller = new MainWindowController(nullptr);
    connect(controller, &WidgetController::widgetDestroyed, controller, &QObject::deleteLater);
    controller->showAt(QCursor::pos());
}

void TrayIcon::openContextMenu() { bringMenuForward(); }

void TrayIcon::bringMenuForward() {
    QMenu* menu = contextMenu();
    if (!menu) return;
    menu->activateWindow();
    menu->showNormal();
    menu->raise();
}

void TrayIcon::openFolder() { open_first_task_folder(); }

void open_first_task_folder() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    if (config.tasks.empty()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(config.tasks.front().local_folder)));
}
