#pragma once

// The one tray icon of the process: a left click opens a fresh tray popup at the cursor, its
// menu opens the first synced folder, the popup, or quits.

#include <QSystemTrayIcon>

class TrayIcon : public QSystemTrayIcon {
    Q_OBJECT

public:
    // Deletes the instance when there is one, then creates and shows a new one (the shell
    // registers a fresh icon).
    static void recreate();

signals:
    void visibilityChanged(bool visible);

public slots:
    void onClicked(QSystemTrayIcon::ActivationReason reason);
    void openMainWindow();
    void openContextMenu();
    void openFolder();

private:
    friend TrayIcon* trayIcon();
    TrayIcon();
    void bringMenuForward();
};

// Created on first use.
TrayIcon* trayIcon();
void showTrayIcon();

// Opens the first sync task's local folder; nothing without a task.
void open_first_task_folder();

// The fixed tool tip: product, version, architecture.
QString tray_tool_tip();
