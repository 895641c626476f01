#pragma once

// The Folders page of the settings dialog: the list of the sync tasks of the configuration the
// dialog edits (each local folder with the remote folders it holds, however the task was made),
// and one button that opens the folder selection of the task chosen in the list (the first one
// at start), modal, over the dialog. The button is disabled while that configuration has no
// task or there is no folder selection to open. The page writes nothing into the settings.

#include "database/serverconfig.h"
#include "gui/foundation/widgetcontroller.h"

#include <QWidget>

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

signals:
    void configButtonClicked();

private:
    QListWidget* tasks_ = nullptr;
    QPushButton* configure_ = nullptr;
};

class FolderSettingController : public WidgetController {
    Q_OBJECT

public:
    FolderSettingController(const serverconfig* working, QWidget* parent);

public slots:
    void selectFolders();

private:
    // Whether the configuration has a task at all.
    bool has_task_ = false;
};
