/*
 * Each task is a pair: a TaskItem holding a list-wide id and a TaskWidget showing the folders. The
 * widget is given its item when built and sends the item's id back when its delete button is
 * pressed; deleteTask then searches the rows for that id. Row positions are not used as keys,
 * because they shift when a row goes.
 */
#include "gui/settings/tasklist.h"

#include "gui/settings/folderstabsettings.h"
#include "gui/settings/taskwidget.h"

#include <QCoreApplication>

TaskItem::TaskItem(int id, QListWidget* list) : QListWidgetItem(list, Type), id_(id) {}

TaskList::TaskList(FoldersTabSettings* tab) : QListWidget(tab), tab_(tab) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("TaskList"));
    resize(400, 300);
    setWindowTitle(QCoreApplication::translate("TaskList", "TaskList"));
    setAttribute(Qt::WA_MouseTracking);
}

void TaskList::addSavedTask(const TaskListEntry& entry) {
    // The item gets no list here, because a QListWidgetItem built with one inserts itself at once;
    // appendRow does the adding.
    auto* item = new TaskItem(static_cast<int>(next_id_++), nullptr);
    appendRow(new TaskWidget(entry, item, nullptr), item);
}

void TaskList::addNewTask() {
    auto* item = new TaskItem(static_cast<int>(next_id_++), nullptr);
    appendRow(new TaskWidget(item, false, nullptr), item);
}

void TaskList::appendRow(TaskWidget* row, TaskItem* item) {
    // Queued, so that the row's own slot has returned before the row goes.
    connect(row, &TaskWidget::sendDeleteRequest, this, &TaskList::deleteTask, Qt::QueuedConnection);
    // The item must be in the list before setItemWidget can attach the row to it. The size hint
    // gives the item the row's own size.
    addItem(item);
    item->setSizeHint(row->size());
    setItemWidget(item, row);
    scrollToItem(item);
    setCurrentItem(item);
}

std::vector<TaskWidget*> TaskList::rows() const {
    std::vector<TaskWidget*> widgets;
    for (int i = 0; i < count(); ++i)
        if (auto* row = qobject_cast<TaskWidget*>(itemWidget(item(i)))) widgets.push_back(row);
    return widgets;
}

void TaskList::deleteTask(uint id) {
    for (int i = 0; i < count(); ++i) {
        auto* task_item = static_cast<TaskItem*>(item(i));
        if (static_cast<uint>(task_item->id()) != id) continue;
        auto* row = qobject_cast<TaskWidget*>(itemWidget(task_item));
        // The entry is taken before the delete, while the row still exists. An unsaved row leaves
        // no trace, as nothing stored has to be removed.
        if (row && row->isSaved() && tab_) tab_->removedTasks().push_back(row->entry());
        delete task_item;
        return;
    }
}

void TaskList::wheelEvent(QWheelEvent* event) {
    if (tab_) tab_->forwardWheel(event);
}

void TaskList::keyPressEvent(QKeyEvent* event) {
    if (tab_) tab_->forwardKeyPress(event);
}

void TaskList::keyReleaseEvent(QKeyEvent* event) {
    if (tab_) tab_->forwardKeyRelease(event);
}
