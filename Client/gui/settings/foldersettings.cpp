/*
 * Lists the configuration's sync tasks and turns the user's picks into a changed direction or an
 * opened folder selection. The widget knows a task only by the id kept in its row and a direction
 * by the number kept in its combo entry, and reports picks through signals that carry them. The
 * controller fills the rows, then answers those signals from tasks_, its own copy of the tasks. A
 * new direction is asked about first; on refusal the combo goes back to the mode held in tasks_.
 */
#include "gui/settings/foldersettings.h"

#include "api/model/pseudo_folders.h"
#include "app/configuration_repair.h"
#include "core/logger.h"
#include "core/seam.h"
#include "database/databasemanager.h"
#include "gui/foundation/gui_text.h"
#include "gui/settings/settings_messages.h"

#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>

FolderSettingWidget::FolderSettingWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName("FolderSettingWidget");
    resize(400, 300);
    setStyleSheet(QString());
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* frame = new QFrame(this);
    frame->setObjectName("frame");
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto* content = new QVBoxLayout(frame);
    content->setObjectName("verticalLayout_3");
    content->setSpacing(16);
    content->setContentsMargins(32, 24, 32, 24);
    auto* title = new QLabel(gui_text("FOLDER_SETTINGS_TITLE"), frame);
    title->setObjectName("title");
    title->setProperty("class", "Heading2");
    content->addWidget(title);
    auto* note = new QFrame(frame);
    note->setObjectName("frame_3");
    note->setFrameShape(QFrame::StyledPanel);
    note->setFrameShadow(QFrame::Raised);
    note->setMaximumHeight(65);
    note->setStyleSheet("background: #F6F6F6;");
    auto* note_layout = new QVBoxLayout(note);
    note_layout->setObjectName("verticalLayout_2");
    note_layout->setContentsMargins(8, 16, 8, 16);
    auto* message = new QLabel(gui_text("FOLDER_SETTINGS_MSG"), note);
    message->setObjectName("msg");
    message->setWordWrap(true);
    message->setProperty("class", "Body");
    note_layout->addWidget(message);
    content->addWidget(note);
    tasks_ = new QListWidget(frame);
    tasks_->setObjectName("taskList");
    tasks_->setProperty("class", "Body");
    tasks_->setSelectionMode(QAbstractItemView::SingleSelection);
    // A row reads as local path, arrow, remote names, so cutting the middle keeps both ends in
    // view; addTask puts the uncut text into the tooltip.
    tasks_->setTextElideMode(Qt::ElideMiddle);
    tasks_->setMinimumHeight(48);
    content->addWidget(tasks_);
    auto* direction_row = new QHBoxLayout();
    direction_row->setObjectName("directionLayout");
    auto* direction_label = new QLabel(gui_text("FOLDER_SETTINGS_DIRECTION"), frame);
    direction_label->setObjectName("directionLbl");
    direction_label->setProperty("class", "Body");
    // The mode travels in the entries' data and not in their position: showDirection searches by
    // it and the activated handler reads it back, so the entries may change order.
    direction_ = new QComboBox(frame);
    direction_->setObjectName("syncDirectionCombo");
    direction_->setProperty("class", "Body");
    // The data of each entry is its SyncMode.
    direction_->addItem(gui_text("FOLDER_SETTINGS_DIRECTION_BOTH"), static_cast<int>(TwoWays));
    direction_->addItem(gui_text("FOLDER_SETTINGS_DIRECTION_DOWNLOAD"), static_cast<int>(OneWayFromServer));
    direction_->addItem(gui_text("FOLDER_SETTINGS_DIRECTION_UPLOAD"), static_cast<int>(OneWayFromClient));
    direction_label->setBuddy(direction_);
    direction_row->addWidget(direction_label);
    direction_row->addWidget(direction_, 1);
    content->addLayout(direction_row);
    content->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    outer->addWidget(frame);

    auto* buttons = new QFrame(this);
    buttons->setObjectName("frame_2");
    buttons->setFrameShape(QFrame::StyledPanel);
    buttons->setFrameShadow(QFrame::Raised);
    auto* button_layout = new QHBoxLayout(buttons);
    button_layout->setObjectName("horizontalLayout");
    button_layout->setContentsMargins(32, 24, 32, 24);
    button_layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    configure_ = new QPushButton(gui_text("FOLDER_SETTINGS_CONFIGURE"), buttons);
    configure_->setObjectName("configBtn");
    configure_->setMaximumHeight(22);
    configure_->setProperty("class", "Button secondary small");
    button_layout->addWidget(configure_);
    outer->addWidget(buttons);

    connect(configure_, &QPushButton::clicked, this, &FolderSettingWidget::configButtonClicked);
    // The row number is ignored; the task id stored in the row is passed on, or 0 when no row is
    // current.
    connect(tasks_, &QListWidget::currentRowChanged, this, [this] { emit currentTaskChanged(currentTask()); });
    // activated comes from a pick by the user and not from setCurrentIndex, so showDirection can
    // move the combo without raising the question again. It also comes when the shown entry is
    // picked once more, which changeDirection filters out.
    connect(direction_, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { emit directionChosen(direction_->itemData(index).toInt()); });
}

void FolderSettingWidget::enableConfiguration(bool enabled) { configure_->setEnabled(enabled); }

void FolderSettingWidget::addTask(int task_id, const QString& text) {
    auto* row = new QListWidgetItem(text, tasks_);
    row->setData(Qt::UserRole, task_id);
    row->setToolTip(text);
    // The id must be stored before this: setCurrentRow raises currentRowChanged, whose handler
    // reads it through currentTask. The count is 1 just after the first row, so later rows leave
    // the current one alone.
    if (tasks_->count() == 1) tasks_->setCurrentRow(0);
}

int FolderSettingWidget::currentTask() const {
    const QListWidgetItem* row = tasks_->currentItem();
    return row ? row->data(Qt::UserRole).toInt() : 0;
}

void FolderSettingWidget::enableDirection(bool enabled) { direction_->setEnabled(enabled); }

void FolderSettingWidget::showDirection(int mode) {
    // findData gives -1 for a mode that no entry holds; the combo then keeps its entry, where
    // setCurrentIndex(-1) would blank it.
    const int index = direction_->findData(mode);
    if (index >= 0) direction_->setCurrentIndex(index);
}

namespace {

// What the task holds of the platform, from its cache: the remote folder of a task made with
// one folder, the chosen folders of one made with the setup's selection.
QString remote_side(const synctask& task) {
    databasemanager* db = databasemanager::instance();
    QList<qint64> ids;
    if (task.remote_folder_Id == root_pseudo_folder_id)
        ids = db->getSyncFolders(task.id);
    else
        ids.append(task.remote_folder_Id);
    // Folders without a row in the cache are skipped: for ids 5 and 7 with a row just for 7, named
    // Plans, the text is "Plans". The not-found text needs all of them missing, or an empty
    // selection.
    QStringList names;
    for (qint64 id : ids)
        if (const auto folder = db->get_folder_row(id, task.id, false))
            names.append(QString::fromStdString(folder->name));
    if (names.isEmpty()) return gui_text("TL_GUI_TASK_REMOTE_FOLDER_NOT_FOUND");
    return names.join(QStringLiteral(", "));
}

// What synchronising the task again in that direction does to the two sides, in the words of
// the question a first synchronisation asks.
QString direction_outcome(int mode) {
    // Both choices must test the same cases, since their texts are joined into one. A mode other
    // than the two one-way values gets the two-way wording.
    const char* bold = mode == OneWayFromServer   ? "TL_GUI_NEW_SYNC_REMOTE_BOLD"
                       : mode == OneWayFromClient ? "TL_GUI_NEW_SYNC_LOCAL_BOLD"
                                                  : "TL_GUI_NEW_SYNC_BIDIR_BOLD";
    const char* text = mode == OneWayFromServer   ? "TL_GUI_NEW_SYNC_REMOTE"
                       : mode == OneWayFromClient ? "TL_GUI_NEW_SYNC_LOCAL"
                                                  : "TL_GUI_NEW_SYNC_BIDIR";
    return gui_text(bold) + QStringLiteral(": ") + gui_text(text);
}

}  // namespace

// working is read here and not kept: has_task_ and tasks_ are copies, so later changes to that
// configuration do not reach this page.
FolderSettingController::FolderSettingController(const serverconfig* working, QWidget* parent,
                                                 bool own_configuration)
    : WidgetController(new FolderSettingWidget(parent), nullptr),
      has_task_(!working->tasks.empty()),
      tasks_(working->tasks) {
    auto* page = static_cast<FolderSettingWidget*>(widget());
    // On Windows, a task with the local folder C:/Work and the remote folder Plans gives the row
    // C:\Work  ↔  Plans.
    for (const synctask& task : working->tasks)
        page->addTask(task.id, QDir::toNativeSeparators(QString::fromStdString(task.local_folder)) +
                                   QStringLiteral("  \u2194  ") + remote_side(task));
    page->enableConfiguration(has_task_ && seam<folder_selection_window>::get() != nullptr);
    page->enableDirection(has_task_ && own_configuration);
    connect(page, &FolderSettingWidget::configButtonClicked, this, &FolderSettingController::selectFolders);
    connect(page, &FolderSettingWidget::currentTaskChanged, this, &FolderSettingController::showTask);
    connect(page, &FolderSettingWidget::directionChosen, this, &FolderSettingController::changeDirection);
    // The first row became current inside addTask, before currentTaskChanged was connected, so its
    // direction has to be shown by this call. Without tasks there is nothing to match and the
    // combo stays on its first entry.
    showTask(page->currentTask());
}

void FolderSettingController::showTask(int task_id) {
    for (const synctask& task : tasks_)
        if (task.id == task_id) static_cast<FolderSettingWidget*>(widget())->showDirection(task.sync_mode);
}

void FolderSettingController::changeDirection(int mode) {
    auto* page = static_cast<FolderSettingWidget*>(widget());
    const int task_id = page->currentTask();
    const auto task = std::find_if(tasks_.begin(), tasks_.end(), [task_id](const synctask& t) { return t.id == task_id; });
    // Picking the mode the task already has ends here, without a question or a new
    // synchronisation. The end() test must come first, since the other one reads through the
    // iterator.
    if (task == tasks_.end() || task->sync_mode == mode) return;
    const std::string folder = QDir::toNativeSeparators(QString::fromStdString(task->local_folder)).toStdString();
    const std::string question = translations::instance()->tr("FOLDER_SETTINGS_DIRECTION_CONFIRM", folder,
                                                               direction_outcome(mode).toStdString());
    if (!settings_confirm(QString::fromStdString(question))) {
        // The combo moved to the refused entry before this slot ran, so it has to be put back.
        page->showDirection(task->sync_mode);
        return;
    }
    // Updates the page's copy, so that showTask gives the new mode when the user leaves the row
    // and returns, and going back to the old mode counts as a change.
    task->sync_mode = static_cast<SyncMode>(mode);
    change_task_direction(task_id, static_cast<SyncMode>(mode));
}

void FolderSettingController::selectFolders() {
    const auto selection = seam<folder_selection_window>::get();
    const int task_id = static_cast<FolderSettingWidget*>(widget())->currentTask();
    // The id is 0 when the list is empty. Leaving here also keeps open_for_task from being called
    // on a null selection window.
    if (task_id == 0 || !selection) {
        logger::instance()->log("[GUI] Selection des dossiers non disponible", loglevel::warn);
        return;
    }
    // With the controller as owner, the window's objects are deleted with it at the latest.
    selection->open_for_task(task_id, this);
}
