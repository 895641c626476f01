#pragma once

#include <QThread>

#include <string>

// Starts the sync engine away from the GUI thread, then keeps an event loop for the engine
// objects made during the start for the rest of the process's life.
class InitThread : public QThread {
    Q_OBJECT
public:
    InitThread() = default;

    // What runs before the engine starts, on the calling thread: a pending crash report, the
    // update check, the shell helpers' check and a prepared update of them. False when the
    // application is quitting for an installation and the engine must not start.
    bool run_startup_checks();
    // Whether the last engine start-up of this process gave up (the windows show it).
    static bool startFailed();

signals:
    void sendInitialisationDone();
    void helperInstallationNeeded(bool installation);
    void helperWrongOsUninstall();
    void needUpdateDll();
    void needLoginAndPassword();
    void deletedFileAfterInit(std::string filepath);
    void noNeedUpdateDll();

protected:
    void run() override;

private:
    // Whether the shell helpers must be installed or updated (or removed on a system that
    // cannot have them).
    void check_helpers();
    // A prepared update of the helpers is offered to the user.
    void offer_prepared_helper_update();
};
