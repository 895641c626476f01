#pragma once

// The older settings window's page of sync tasks. Each row shows a task's local folder and the
// name of its remote folder; the names are not stored locally, so the tab lists them from the
// platform on a worker thread when it is shown and not loaded yet. The user removes saved
// tasks and adds new ones here; the window's save asks the tab for both.

#include "api/apifunctions.h"
#include "database/serverconfig.h"
#include "gui/settings/settings_records.h"
#include "gui/settings/tessalytabmenu.h"

#include <QFutureWatcher>

#include <vector>

class QKeyEvent;
class QLabel;
class QWheelEvent;
class TaskList;
class TessalyButton;
class TessalyScrollBar;

// What one load of the remote folder names brought back.
struct folders_load_result {
    std::vector<TaskListEntry> entries;
    // The platform gave no usable answer for one of the tasks: nothing is shown.
    bool connection_error = false;
    // The settings the load was started for were replaced meanwhile: its rows are dropped.
    unsigned generation = 0;
};

class FoldersTabSettings : public TessalyTabMenuContainer {
    Q_OBJECT

public:
    explicit FoldersTabSettings(QWidget* parent);
    ~FoldersTabSettings() override;

    // Starts over from these settings: empty list, loading text (or the pending text when the
    // window still has tasks to write), no removed task.
    void setSettings(const serverconfig& settings, bool tasksPending);
    // The tasks the user removed and the new rows, in row order.
    TaskChanges getTasks() const;

    // The task list hands these on, so that the tab's own scroll bar moves.
    void forwardKeyPress(QKeyEvent* event);
    void forwardKeyRelease(QKeyEvent* event);
    void forwardWheel(QWheelEvent* event);

    std::vector<TaskListEntry>& removedTasks() { return removed_tasks_; }

    // Test knobs: the parts of this widget its tests drive.
    TaskList* taskList() const { return task_list_; }
    QLabel* messageLabel() const { return lLoadingMessage; }
    TessalyScrollBar* scrollBar() const { return scroll_bar_; }

    TessalyButton* addButton() const { return bAddButton; }
    bool loading() const { return watcher_ != nullptr; }
    bool loaded() const { return loaded_; }

    // Lists the remote folder names of `tasks` with `api`; what the worker thread runs.
    static folders_load_result loadTasksInfos(apifunctions api, std::vector<synctask> tasks, unsigned generation);

public slots:
    void refresh() override;
    void hasFinished();

private slots:
    void bAddTask();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<TaskListEntry> removed_tasks_;
    TessalyButton* bAddButton;
    TaskList* task_list_;
    TessalyScrollBar* scroll_bar_;
    QLabel* lLoadingMessage;
    serverconfig settings_;
    QFutureWatcher<folders_load_result>* watcher_ = nullptr;
    bool loaded_ = false;
    bool tasks_pending_ = false;
    unsigned generation_ = 0;
};
