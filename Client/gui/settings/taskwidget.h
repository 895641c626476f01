#pragma once

// One row of the task list: the local and the remote folder of a sync task. The row of a saved
// task can only be removed; the row of a new task lets the user pick a local folder with the
// folder dialog and a remote folder with the remote folder chooser.

#include "gui/settings/settings_records.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QLabel;
class TaskItem;
class TessalyButton;
class TessalyLineEdit;

class TaskWidget : public QWidget {
    Q_OBJECT

public:
    // The row of a task already in the configuration.
    TaskWidget(const TaskListEntry& entry, TaskItem* item, QWidget* parent);
    // The empty row of a new task; `hideDelete` hides its remove button.
    TaskWidget(TaskItem* item, bool hideDelete, QWidget* parent);

    // Enables or disables the whole row and lets the style sheet show it.
    void setEditable(bool editable);

    TaskItem* item() const { return item_; }
    bool isSaved() const { return saved_; }
    const std::string& localFolder() const { return local_folder_; }
    int taskId() const { return task_id_; }
    const std::string& remoteFolderName() const { return remote_folder_name_; }
    std::int64_t remoteFolderId() const { return remote_folder_id_; }
    // The row's task as the task list and the folders tab hand it on.
    TaskListEntry entry() const;

    // Test knobs: the parts of this widget its tests drive.
    TessalyButton* localFolderButton() const { return bLocalFolder; }
    TessalyButton* remoteFolderButton() const { return bRemoteFolder; }
    TessalyButton* deleteButton() const { return bDelete; }
    TessalyLineEdit* localFolderEdit() const { return leLocalFolder; }
    TessalyLineEdit* remoteFolderEdit() const { return leRemoteFolder; }
    bool remoteChooserOpen() const { return remote_chooser_open_; }

signals:
    void sendDeleteRequest(uint id);
    void localDirectoryChosen();
    void remoteDirectoryChosen();
    void localDirectoryClicked();
    void remoteDirectoryClicked();

private slots:
    void bChooseLocalDir();
    void bChooseRemoteDir();
    void bDeleteTask();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUi();
    static void showError(const char* key);

    QLabel* lSync;
    TaskItem* item_;
    TessalyButton* bLocalFolder;
    TessalyButton* bRemoteFolder;
    TessalyButton* bDelete;
    QLabel* lLocalFolder;
    TessalyLineEdit* leLocalFolder;
    TessalyLineEdit* leRemoteFolder;
    QLabel* lRemoteFolder;
    bool remote_chooser_open_ = false;
    bool saved_ = false;
    std::string local_folder_;
    int task_id_ = 0;
    std::string remote_folder_name_;
    std::int64_t remote_folder_id_ = 0;
};
