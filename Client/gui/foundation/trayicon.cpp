/*
 * Runs the tray icon: its menu, its picture and what clicks on it do. A timer calls refreshState,
 * which reads the engine's state, reduces it to a line and redraws the icon if its kind or badge
 * has changed. The same tick, and each opening of the menu, brings the entry for a waiting
 * installer up to date. trayIcon() creates the single instance on first use, and recreate()
 * replaces it.
 */
#include "gui/foundation/trayicon.h"

#include "app/waiting_installer.h"
#include "core/launching.h"
#include "core/logger.h"
#include "core/seam.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/gui_windows.h"
#include "database/configurationmanager.h"
#include "gui/foundation/foundation_resources.h"
#include "gui/foundation/mainwindowcontroller.h"
#include "platform/product_version.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

// The instance that trayIcon() hands out, owned here; null until its first call.
TrayIcon* current = nullptr;

}  // namespace

QString tray_tool_tip() { return QStringLiteral("Kestrova Derav " KESTRO_PRODUCT_VERSION " x64"); }

namespace {

// Grey at three quarters of the opacity: the logo of a client that is not synchronising.
QImage dimmed_image(QImage image) {
    // In this format a pixel is a plain QRgb whose colour is not multiplied by its alpha, so the
    // alpha can be lowered alone: 200 becomes 150.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grey = qGray(line[x]);
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 3 / 4);
        }
    }
    return image;
}

}  // namespace

QIcon tray_state_icon(const QString& badge, bool dimmed) {
    QIcon icon;
    const QIcon logo(QStringLiteral(":/icons/logo"));
    const QIcon mark(badge);
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QImage image = logo.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        // Done before the badge is drawn, so the badge keeps its colours on a grey logo.
        if (dimmed) image = dimmed_image(image);
        if (!badge.isEmpty()) {
            // The badge covers five eighths of the side, in the lower right corner: at size 16 it
            // is 10 wide and starts at (6, 6).
            const int side = size * 5 / 8;
            QPainter painter(&image);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawPixmap(size - side, size - side, mark.pixmap(side, side));
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// The window comes through a seam that may be empty or have no widget; both cases end in a log
// entry.
void open_error_list() {
    const auto errors = seam<error_list_window>::get();
    QWidget* window = errors ? errors->widget() : nullptr;
    if (!window) {
        logger::instance()->log("[GUI] Liste des erreurs non disponible", loglevel::warn);
        return;
    }
    window->showNormal();
    window->raise();
    window->activateWindow();
}

TrayIcon::TrayIcon() {
    // Comes first, as the icon built next is loaded from a resource path.
    register_foundation_resources();
    setIcon(tray_state_icon(QString(), false));
    setToolTip(tray_tool_tip());
    auto* menu = new QMenu();
    menu->setToolTipsVisible(true);
    // Has no text yet; refreshInstallerEntry, called through refreshState at the end of the
    // constructor, fills it in or hides it.
    installer_entry_ = menu->addAction(QString(), this, &TrayIcon::showWaitingInstaller, QKeySequence());
    installer_separator_ = menu->addSeparator();
    menu->addAction(gui_text("TRAY_ICON_FOLDER"), this, &TrayIcon::openFolder, QKeySequence());
    menu->addSeparator();
    menu->addAction(gui_text("TRAY_ICON_MENU"), this, &TrayIcon::openMainWindow, QKeySequence());
    menu->addAction(gui_text("TRAY_ICON_ERRORS"), this, &TrayIcon::openErrorList, QKeySequence());
    menu->addAction(gui_text("TRAY_ICON_QUIT"), qApp, &QCoreApplication::quit, QKeySequence());
    setContextMenu(menu);
    // setContextMenu does not take ownership and the menu has no parent, so it would outlive the
    // icon without this.
    connect(this, &QObject::destroyed, menu, &QObject::deleteLater);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QSystemTrayIcon::hide);
    connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::onClicked);
    connect(menu, &QMenu::aboutToShow, this, &TrayIcon::refreshInstallerEntry);
    refresh_ = new QTimer(this);
    refresh_->setInterval(refresh_interval_ms);
    connect(refresh_, &QTimer::timeout, this, &TrayIcon::refreshState);
    refresh_->start();
    // Shows the real state at once instead of after the first interval. It needs the installer
    // entry and its separator to exist.
    refreshState();
}

void TrayIcon::refreshState() {
    showState(compute_tray_state(read_tray_engine_state(), QDateTime::currentSecsSinceEpoch()));
    refreshInstallerEntry();
}

void TrayIcon::refreshInstallerEntry() {
    const std::optional<waiting_installer> installer = current_waiting_installer();
    installer_entry_->setVisible(installer.has_value());
    installer_separator_->setVisible(installer.has_value());
    if (!installer) return;
    const QString path = QString::fromStdString(installer->path);
    QString name = QFileInfo(path).fileName();
    // A single & in a menu text marks a shortcut letter and would vanish: "a&b" is written "a&&b"
    // to be shown as "a&b". The tool tip gets the path unchanged.
    name.replace(QLatin1Char('&'), QLatin1String("&&"));
    installer_entry_->setText(QString::fromStdString(
        translations::instance()->tr("TRAY_ICON_UPDATE_READY", installer->version, name.toStdString())));
    installer_entry_->setToolTip(path);
}

void TrayIcon::showWaitingInstaller() {
    // Asks again instead of keeping the path from the last refresh, as the installer may have gone
    // since.
    if (const std::optional<waiting_installer> installer = current_waiting_installer())
        show_in_explorer(installer->path);
}

void TrayIcon::showState(const tray_state_line& line) {
    // The text is not compared, so its moving dots do not make the icon's six sizes be drawn again
    // on every tick.
    if (line.kind == kind_ && line.icon == badge_) return;
    kind_ = line.kind;
    badge_ = line.icon;
    setIcon(tray_state_icon(badge_, tray_kind_dimmed(kind_)));
}

TrayIcon* trayIcon() {
    if (!current) current = new TrayIcon();
    return current;
}

void showTrayIcon() { trayIcon()->setVisible(true); }

void TrayIcon::recreate() {
    if (current) {
        delete current;
        // Without this, trayIcon() would hand back the deleted icon instead of making a new one.
        current = nullptr;
    }
    trayIcon()->setVisible(true);
}

// Both menu clicks bring the menu forward and differ in the value they emit. Other reasons, such
// as a double click, do nothing here.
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
    // Made anew for each call and without a parent; it deletes itself once its widget is
    // destroyed.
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

void TrayIcon::openErrorList() { open_error_list(); }

void open_first_task_folder() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    // Without a task there is no folder to show. With several, the first in the configuration is
    // opened.
    if (config.tasks.empty()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(config.tasks.front().local_folder)));
}
