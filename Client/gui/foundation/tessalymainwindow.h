#pragma once

#include "api/apimanager.h"
#include "gui/foundation/guiupdater.h"

#include <QObject>

#include <list>
#include <string>

class InitThread;

// The GUI's hub: an invisible object on the GUI thread that receives the signals of the GUI
// updater and of the engine start-up thread, starts the engine once, and opens the dialogs
// they ask for.
class TessalyMainWindow : public QObject {
    Q_OBJECT
public:
    explicit TessalyMainWindow(QObject* parent = nullptr);

    void startGuiUpdater();
    // Receives the updater's signals, queued on this object's thread.
    void listenTo(GuiUpdater* updater);

    // Test knobs: the parts of this widget its tests drive.
    GuiUpdater* guiUpdater() const { return updater_; }
    InitThread* initThread() const { return init_thread_; }

public slots:
    void getConnexionState(kestro::connectionstate::connection_state state);
    void getErrorMessage(std::string message);
    void pathTooLongAtInit(std::string task_directory, std::list<std::string> paths_exceeding_limit);
    void askAppToQuit();
    void askUsrPasswordReset();
    void helperInstallationNeeded(bool installation);
    void helperWrongOsUninstall();
    void showDeletedFilesAfterReinit(std::string filepath);
    void IMoveAsked(std::list<std::string> local_paths, int task_id);
    void OMoveAsked(std::list<std::string> local_paths, int task_id);
    void RMoveAsked(std::list<std::string> local_paths, int task_id);
    void errorNotified(error_notification notification);
    void dlinkCreationAsked(QStringList local_paths, int task_id);
    void ulinkCreationAsked(QString local_path, int task_id);

private:
    InitThread* init_thread_ = nullptr;
    GuiUpdater* updater_ = nullptr;
};
