#pragma once

// The one tray icon of the process: a left click opens a fresh tray popup at the cursor, its
// menu opens the first synced folder, the popup, the error list, or quits; while the installer of
// a newer version waits in the Updates folder, its first entry names it and shows it in its
// folder. The icon follows the
// client's state: the logo with the state line's icon as a badge, dimmed while nothing is
// synchronised.

#include "gui/foundation/tray_state.h"

#include <QIcon>
#include <QSystemTrayIcon>

class QAction;
class QTimer;

class TrayIcon : public QSystemTrayIcon {
    Q_OBJECT

public:
    static constexpr int refresh_interval_ms = 1000;

    // Deletes the instance when there is one, then creates and shows a new one (the shell
    // registers a fresh icon).
    static void recreate();

    // Shows that state; the image is made again only when the state's kind or badge changed.
    void showState(const tray_state_line& line);

    // Test knobs: the state the icon shows now.
    tray_kind stateKind() const { return kind_; }
    const QString& stateIconPath() const { return badge_; }

signals:
    void visibilityChanged(bool visible);

public slots:
    void onClicked(QSystemTrayIcon::ActivationReason reason);
    void openMainWindow();
    void openContextMenu();
    void openFolder();
    void openErrorList();
    void showWaitingInstaller();
    // Reads the engine's state and shows it, and whether an installer waits.
    void refreshState();

private:
    friend TrayIcon* trayIcon();
    TrayIcon();
    void bringMenuForward();
    void refreshInstallerEntry();

    QTimer* refresh_ = nullptr;
    QAction* installer_entry_ = nullptr;
    QAction* installer_separator_ = nullptr;
    tray_kind kind_ = tray_kind::starting;
    QString badge_;
};

// Created on first use.
TrayIcon* trayIcon();
void showTrayIcon();

// Opens the first sync task's local folder; nothing without a task.
void open_first_task_folder();

// The fixed tool tip: product, version, architecture.
QString tray_tool_tip();

// The tray's image for a state: the logo, dimmed when the kind asks for it, with the badge in
// its lower right corner, at the sizes tray hosts ask for.
QIcon tray_state_icon(const QString& badge, bool dimmed);

// Shows the error list's window in front; nothing (but a log line) when the list is missing.
void open_error_list();
