#pragma once

// The folders page of the older setup wizard: the default folder pair or a chosen one, then the
// question of the first synchronisation for the page's task once its folders were checked
// (`tasks_generated`). What fills the task, the error text and the skip flags is the caller's.

#include "core/genericcontainer.h"
#include "database/taskmanager.h"
#include "gui/setup/tessalywizardpage.h"

#include <QMutex>
#include <QString>

#include <memory>
#include <string>

class QRadioButton;
class TaskWidget;
struct WizardData;

class WizardFoldersPage : public TessalyWizardPage {
    Q_OBJECT

public:
    WizardFoldersPage(std::shared_ptr<WizardData> data, QWidget* parent);

    void setTask(const TaskInfo& task) { task_ = task; }
    const TaskInfo& task() const { return task_; }
    void setErrorText(const std::string& text) { error_text_ = text; }
    // Either set: the first synchronisation merges without asking.
    void setSkipQuestion(bool local_empty, bool remote_empty) {
        skip_local_ = local_empty;
        skip_remote_ = remote_empty;
    }
    QRadioButton* defaultChoice() const { return default_choice_; }
    QRadioButton* customChoice() const { return custom_choice_; }
    // The row in which the user picks the local and the remote folder.
    TaskWidget* taskRow() const { return task_row_; }

public slots:
    void tasks_generated(genericcontainer<std::string> return_value);
    // The task row's folder choices; the chosen folders become the page's task's.
    void localDirectoryChosen();
    void remoteDirectoryChosen();

private slots:
    void rbDefaultSyncDirClicked();
    void rbCustomSyncDirClicked();
    void localDirectoryClicked();
    void remoteDirectoryClicked();

private:
    void reenable();
    void askNextUnlessChosen();

    QMutex mutex_;
    std::shared_ptr<WizardData> data_;
    bool local_chosen_ = false;
    bool remote_chosen_ = false;
    QRadioButton* default_choice_ = nullptr;
    QRadioButton* custom_choice_ = nullptr;
    TaskWidget* task_row_ = nullptr;
    TaskInfo task_;
    std::string error_text_;
    bool skip_local_ = false;
    bool skip_remote_ = false;
};
