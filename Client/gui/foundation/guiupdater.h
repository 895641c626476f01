#pragma once

#include "api/apimanager.h"
#include "core/msgdispatch.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>

// An error manager's notification, handed from the updater's thread to the GUI thread.
using error_notification = std::shared_ptr<const msgdispatch::message>;

// The channel from the engine to the GUI: at its start, and whenever one of its sources rings the
// refresh bell (core/refresh_bell.h), it reads the connection state (signalled when it changed),
// drains the messages the engine left for the GUI and clears finished transfers, and turns what
// the GUI acts on into signals received queued on the GUI thread. Refreshes come at most once a
// period and a change is read at the latest one period after it rang; nothing rings, nothing
// wakes the thread.
class GuiUpdater : public QThread {
    Q_OBJECT
public:
    GuiUpdater();
    static constexpr int refresh_interval_ms = 500;

    // How long a ring waits for its refresh: none when the last one is a period old or more.
    static int refresh_delay_ms(std::chrono::steady_clock::duration since_last_refresh);

signals:
    void sendConnexionState(kestro::connectionstate::connection_state state);
    void sendErrorMessage(std::string message);
    void notifyPathTooLongAtInit(std::string task_directory, std::list<std::string> paths);
    void askAppToQuit();
    void askUsrPasswordReset();
    // The engine's move confirmations: the paths (source, then destination) and the sync task.
    void IMoveAsked(std::list<std::string> local_paths, int task_id);
    void OMoveAsked(std::list<std::string> local_paths, int task_id);
    void RMoveAsked(std::list<std::string> local_paths, int task_id);
    // Every notification of the error manager, in order.
    void errorNotified(error_notification notification);
    // The older link windows: the local files of a download link, the folder of an upload link.
    void notifyDlinkAsked(QStringList local_paths, int task_id);
    void notifyUlinkAsked(QString local_path, int task_id);

public slots:
    void guiRefresh();

protected:
    void run() override;

private:
    void drainGuiMessages();
    void cleanTransfers();
    void drainTypedMessages();
    void drainMoveRequests();
    void drainLinkRequests();

    std::optional<kestro::connectionstate::connection_state> last_state_;
    // Read on the updater's thread only.
    std::chrono::steady_clock::time_point last_refresh_{};
};

Q_DECLARE_METATYPE(error_notification)

// The Qt meta-types the updater's signals carry across threads.
void register_gui_updater_types();
