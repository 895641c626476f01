#pragma once

#include "api/apimanager.h"

#include <QThread>

#include <list>
#include <string>

// The polling channel from the engine to the GUI: every 500 ms it reads the connection state,
// drains the messages the engine left for the GUI and clears finished transfers, and turns
// what the GUI acts on into signals received queued on the GUI thread.
class GuiUpdater : public QThread {
    Q_OBJECT
public:
    GuiUpdater();
    static constexpr int refresh_interval_ms = 500;

signals:
    void sendConnexionState(kestro::connectionstate::connection_state state);
    void sendErrorMessage(std::string message);
    void notifyPathTooLongAtInit(std::string task_directory, std::list<std::string> paths);
    void askAppToQuit();
    void askUsrPasswordReset();

public slots:
    void guiRefresh();

protected:
    void run() override;

private:
    void drainGuiMessages();
    void cleanTransfers();
    void drainTypedMessages();
};

// The Qt meta-types the updater's signals carry across threads.
void register_gui_updater_types();
