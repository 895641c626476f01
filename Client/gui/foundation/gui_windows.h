#pragma once

// Windows of the GUI that the foundation opens but that belong to other parts of the GUI (the
// tray, the settings window, the first-run setup, message boxes, the password dialog). Each
// part fills its seam when the program starts; a missing one is logged and skipped.

#include "core/msgdispatch.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>
#include <string>

class tray_windows {
public:
    virtual ~tray_windows() = default;
    virtual void show_tray_icon() = 0;
    // The settings window beside the tray, handed the hub.
    virtual void create_settings_window(QObject* hub) = 0;
    virtual void start_focus_listener() = 0;
};

class setup_flow {
public:
    virtual ~setup_flow() = default;
    // Shows the first-run setup; `finished` runs on the GUI thread once it is done.
    virtual void show(std::function<void()> finished) = 0;
};

struct message_box_request {
    QString title;
    QString text;
    bool no_cancel = true;
    int minimum_width = 0;
    int maximum_width = 0;
    QString cancel_text;  // empty: the usual text
    QString accept_text;  // empty: the usual text
};

class message_boxes {
public:
    virtual ~message_boxes() = default;
    // Runs the box modally; true when it was accepted.
    virtual bool run(const message_box_request& request) = 0;
};

class password_dialog {
public:
    virtual ~password_dialog() = default;
    // Runs the change-password dialog modally; true when it was accepted.
    virtual bool run() = 0;
};

// The shell helpers' installation, update and removal.
class helper_setup {
public:
    virtual ~helper_setup() = default;
    virtual bool install_helpers(bool installation) = 0;
    virtual void unregister_helpers() = 0;
};

// The settings dialog with every page enabled; nothing happens while one is already open.
class settings_dialog {
public:
    virtual ~settings_dialog() = default;
    virtual void open_all_pages() = 0;
};

// Holds notification toasts back for as long as the blocker object lives.
class notification_blockers {
public:
    virtual ~notification_blockers() = default;
    virtual void add_blocker(QObject* blocker) = 0;
};

// The older settings window, built once beside the hub when the windows are created; nothing
// in the client shows it.
class legacy_settings_window {
public:
    virtual ~legacy_settings_window() = default;
    virtual void create(QObject* hub) = 0;
};

// The engine's move confirmations. Each call gets the paths of one request (source first, then
// destination, UTF-8) and returns once its window is closed or its request queued behind an
// open one.
class move_confirmations {
public:
    virtual ~move_confirmations() = default;
    // A large move inside a synced folder: move locally, open it on the platform, or cancel.
    virtual void confirm_large_move(int task_id, const std::list<std::string>& paths) = 0;
    // A synced folder moved elsewhere: move, copy or cancel.
    virtual void confirm_moved_elsewhere(int task_id, const std::list<std::string>& paths) = 0;
    // A move refused for lack of rights: a notice with OK.
    virtual void show_refused_move(int task_id, const std::list<std::string>& paths) = 0;
};

// The list of sync errors the user can act on, fed with the error manager's notifications.
class error_list_window {
public:
    virtual ~error_list_window() = default;
    // Adds, updates or removes the row one notification is about.
    virtual void apply(const msgdispatch::message& notification) = 0;
    // The list's window, built on first use.
    virtual QWidget* widget() = 0;
};
