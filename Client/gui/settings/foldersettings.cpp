#include "gui/settings/foldersettings.h"

#include "api/model/pseudo_folders.h"
#include "core/logger.h"
#include "core/seam.h"
#include "database/databasemanager.h"
#include "gui/foundation/gui_text.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>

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
    tasks_->setTextElideMode(Qt::ElideMiddle);
    tasks_->setMinimumHeight(48);
    content->addWidget(tasks_);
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
}

void FolderSettingWidget::enableConfiguration(bool enabled) { configure_->setEnabled(enabled); }

void FolderSettingWidget::addTask(int task_id, const QString& text) {
    auto* row = new QListWidgetItem(text, tasks_);
    row->setData(Qt::UserRole, task_id);
    row->setToolTip(text);
    if (tasks_->count() == 1) tasks_->setCurrentRow(0);
}

int FolderSettingWidget::currentTask() const {
    const QListWidgetItem* row = tasks_->currentItem();
    return row ? row->data(Qt::UserRole).toInt() : 0;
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
    QStringList names;
    for (qint64 id : ids)
        if (const auto folder = db->get_folder_row(id, task.id, false))
            names.append(QString::fromStdString(folder->name));
    if (names.isEmpty()) return gui_text("TL_GUI_TASK_REMOTE_FOLDER_NOT_FOUND");
    return names.join(QStringLiteral(", "));
}

}  // namespace

FolderSettingController::FolderSettingController(const serverconfig* working, QWidget* parent)
    : WidgetController(new FolderSettingWidget(parent), nullptr), has_task_(!working->tasks.empty()) {
    auto* page = static_cast<FolderSettingWidget*>(widget());
    for (const synctask& task : working->tasks)
        page->addTask(task.id, QDir::toNativeSeparators(QString::fromStdString(task.local_folder)) +
                                   QStringLiteral("  \u2194  ") + remote_side(task));
    page->enableConfiguration(has_task_ && seam<folder_selection_window>::get() != nullptr);
    connect(page, &FolderSettingWidget::configButtonClicked, this, &FolderSettingController::selectFolders);
}

void FolderSettingController::selectFolders() {
    const auto selection = seam<folder_selection_window>::get();
    const int task_id = static_cast<FolderSettingWidget*>(widget())->currentTask();
    if (task_id == 0 || !selection) {
        logger::instance()->log("[GUI] Selection des dossiers non disponible", loglevel::warn);
        return;
    }
    selection->open_for_task(task_id, this);
}
