#pragma once

// The Folders page of the settings dialog: the list of the sync tasks of the configuration the
// dialog edits (each local folder with the remote folders it holds, however the task was made),
// the direction of the task chosen in the list (the first one at start), and one button that
// opens the folder selection of that task, modal, over the dialog. The button is disabled while
// that configuration has no task or there is no folder selection to open. A new direction takes
// the user's word, since the task is synchronised again in it and the client restarts; it is
// offered only on this computer's configuration. The page writes nothing into the settings.

#include "database/serverconfig.h"
#include "gui/foundation/widgetcontroller.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QListWidget;
class QObject;
class QPushButton;

// The remote folder selection of one sync task, which stores the changed selection when the
// user validates it. Filled by the window that provides it.
class folder_selection_window {
public:
    virtual ~folder_selection_window() = default;
    // Shows it modal and returns at once; its objects become children of `owner`.
    virtual void open_for_task(int task_id, QObject* owner) = 0;
};

class FolderSettingWidget : public QWidget {
    Q_OBJECT

public:
    explicit FolderSettingWidget(QWidget* parent);
    void enableConfiguration(bool enabled);
    // One row per task, its id kept with it; the first row is the current one.
    void addTask(int task_id, const QString& text);
    // The id of the current row; 0 when there is none.
    int currentTask() const;
    void enableDirection(bool enabled);
    // A SyncMode value.
    void showDirection(int mode);

signals:
    void configButtonClicked();
    void currentTaskChanged(int task_id);
    void directionChosen(int mode);

private:
    QListWidget* tasks_ = nullptr;
    QComboBox* direction_ = nullptr;
    QPushButton* configure_ = nullptr;
};

class FolderSettingController : public WidgetController {
    Q_OBJECT

public:
    // `own_configuration`: the dialog edits this computer's configuration, not a record of
    // another window's.
    FolderSettingController(const serverconfig* working, QWidget* parent, bool own_configuration = false);

public slots:
    void selectFolders();
    void showTask(int task_id);
    void changeDirection(int mode);

private:
    // Whether the configuration has a task at all.
    bool has_task_ = false;
    std::vector<synctask> tasks_;
};
