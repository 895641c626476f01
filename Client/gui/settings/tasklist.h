#pragma once

// The list of sync tasks of the folders tab: one row per task. It remembers the saved tasks
// the user removes by handing them to the tab, and hands keys and the wheel to the tab so that
// the tab's own scroll bar moves.

#include "gui/settings/settings_records.h"

#include <QListWidget>
#include <QListWidgetItem>

class FoldersTabSettings;
class TaskWidget;

// The list item of one row, with the id the list gave it.
class TaskItem : public QListWidgetItem {
public:
    TaskItem(int id, QListWidget* list);
    int id() const { return id_; }

private:
    int id_;
};

class TaskList : public QListWidget {
    Q_OBJECT

public:
    explicit TaskList(FoldersTabSettings* tab);

    void addSavedTask(const TaskListEntry& entry);
    void addNewTask();

    // The row widgets, in row order.
    std::vector<TaskWidget*> rows() const;

public slots:
    void deleteTask(uint id);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void appendRow(TaskWidget* row, TaskItem* item);

    FoldersTabSettings* tab_;
    // Never reset, so that two rows never share an id.
    unsigned next_id_ = 0;
};
