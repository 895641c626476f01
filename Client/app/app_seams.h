#pragma once

// What the start-up needs from the layers above it and from parts of the program that come
// later. Each is filled by the program at start; while one is missing the start-up logs that
// the service is not available and goes on without it.

#include <QObject>

#include <functional>
#include <memory>

class InitThread;

// The windows of the desktop program: the first-run setup, or the tray, the main-window hub,
// the settings window and the GUI updater. The object returned lives as long as the event loop.
class window_startup {
public:
    virtual ~window_startup() = default;
    virtual std::unique_ptr<QObject> start_windows(bool first_run) = 0;
};

// The tray icon, made again after the shell helpers changed.
class tray_icon_recreation {
public:
    virtual ~tray_icon_recreation() = default;
    virtual void recreate() = 0;
};

// The message that offers to finish a prepared update of the shell helpers; `accepted` runs on
// the GUI thread when the user accepts it.
class helper_update_offer {
public:
    virtual ~helper_update_offer() = default;
    virtual void offer(std::function<void()> accepted) = 0;
};
