#pragma once

// What the start-up needs from the layers above it and from parts of the program that come
// later. Each is filled by the program at start; while one is missing the start-up logs that
// the service is not available and goes on without it.

#include <QObject>

#include <memory>

class InitThread;

// The windows of the desktop program: the first-run setup, or the tray, the main-window hub,
// the settings window and the GUI updater. The object returned lives as long as the event loop.
class window_startup {
public:
    virtual ~window_startup() = default;
    virtual std::unique_ptr<QObject> start_windows(bool first_run) = 0;
};

// What the engine start-up thread checks before the engine starts: a pending crash report,
// the update check, the shell helpers. False when the application is quitting (a new version
// is being installed) and the engine must not start.
class startup_checks {
public:
    virtual ~startup_checks() = default;
    virtual bool run(InitThread& thread) = 0;
};
