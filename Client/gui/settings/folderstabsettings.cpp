/*
 * Shows the saved sync tasks with their remote folder names, which a background job fetches, and
 * collects the user's additions and removals. setSettings stores the configuration and empties the
 * tab; refresh then starts the job, and hasFinished fills the list on the tab's own thread.
 * watcher_ is set while a job runs, which keeps a second one from starting. generation_ ties a
 * result to the settings it was loaded for, so an outdated one is recognised and dropped. getTasks
 * can be asked at any time for the changes made so far.
 */
#include "gui/settings/folderstabsettings.h"

#include "api/apimanager.h"
#include "core/translations.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/customwidget.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/qtmiscmethods.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalyscrollbar.h"
#include "gui/settings/tasklist.h"
#include "gui/settings/taskwidget.h"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QLabel>
#include <QtConcurrent/QtConcurrentRun>

FoldersTabSettings::FoldersTabSettings(QWidget* parent) : TessalyTabMenuContainer(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("FoldersTabSettings"));
    resize(280, 325);
    setWindowTitle(QCoreApplication::translate("FoldersTabSettings", "FoldersTabSettings"));

    lLoadingMessage = new QLabel(this);
    lLoadingMessage->setObjectName(QStringLiteral("lLoadingMessage"));
    lLoadingMessage->setGeometry(20, 20, 241, 241);
    lLoadingMessage->setFont(AppFonts::instance()->semilight10());
    lLoadingMessage->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    lLoadingMessage->setWordWrap(true);
    lLoadingMessage->setTextFormat(Qt::PlainText);

    bAddButton = new TessalyButton(this, QStringLiteral("bAddButton"), QStringLiteral(":/add-ico.png"), QSize(0, 0),
                                   QSize(120, 35), true, 0);
    bAddButton->setText(gui_text("TL_GUI_ADD_BUTTON"), true);
    QtMiscMethods::fixSize(bAddButton);
    auto* container = new QWidget(this);
    // Uses the button's height as it stands at this point, so a later change of its size would not
    // reach the container.
    container->setGeometry(0, 287, 280, bAddButton->height() + 10);
    auto* row = new QHBoxLayout(container);
    row->addWidget(bAddButton, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    container->setContentsMargins(0, 0, 0, 0);

    task_list_ = new TaskList(this);
    task_list_->setGeometry(0, 0, 280, 270);
    task_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    task_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    task_list_->setUniformItemSizes(true);
    task_list_->setFocusPolicy(Qt::NoFocus);

    scroll_bar_ = new TessalyScrollBar(false, this);
    scroll_bar_->setOrientation(Qt::Vertical);
    scroll_bar_->setGeometry(274, 0, 6, 270);
    scroll_bar_->setFocusPolicy(Qt::NoFocus);
    // Replaces the list's own vertical bar, which Qt deletes. From here on scroll_bar_ is the
    // list's bar, so events forwarded to it scroll the list.
    task_list_->setVerticalScrollBar(scroll_bar_);
    task_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    task_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    task_list_->setAutoScroll(true);
    task_list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With ScrollPerPixel a step is counted in pixels, so one step moves the rows by 12 pixels.
    task_list_->verticalScrollBar()->setSingleStep(12);

    bAddButton->setGraphicsEffect(QtMiscMethods::dropShadow(0, 0, 3, 0, 0, 0, 150));
    bAddButton->setToolTip(gui_text("TL_GUI_ADD_TASK_TOOLTIP"));
    connect(bAddButton, &TessalyButton::clicked, this, &FoldersTabSettings::bAddTask);
}

FoldersTabSettings::~FoldersTabSettings() {
    // The job reads only its own copies; wait for it so that its watcher does not outlive us.
    if (watcher_) {
        watcher_->waitForFinished();
        // Deleted at once and not through deleteLater: a finished notice still queued on the
        // watcher goes with it and cannot reach the tab during its destruction.
        delete watcher_;
    }
}

void FoldersTabSettings::setSettings(const serverconfig& settings, bool tasksPending) {
    settings_ = settings;
    loaded_ = false;
    // A running job is not stopped, its result just becomes outdated: a job started at generation
    // 3 returns 3, finds 4 here and is dropped by hasFinished.
    ++generation_;
    task_list_->hide();
    task_list_->clear();
    bAddButton->hide();
    tasks_pending_ = tasksPending;
    lLoadingMessage->setText(gui_text(tasksPending ? "TL_GUI_TASKS_NOT_SAVED" : "TL_GUI_LOADING_TASKS_INFOS"));
    lLoadingMessage->show();
    removed_tasks_.clear();
}

void FoldersTabSettings::refresh() {
    // A running job is left to end, and hasFinished calls refresh again if its result is outdated.
    // With tasks still to be written, the text set by setSettings stays and nothing is loaded.
    if (watcher_ || tasks_pending_) return;
    if (apimanager::instance()->get_connection_state() == kestro::connectionstate::disconnected) {
        lLoadingMessage->setText(gui_text("TL_GUI_MUST_CONNECT"));
        loaded_ = false;
        return;
    }
    if (loaded_) return;
    watcher_ = new QFutureWatcher<folders_load_result>();
    // Connected before setFuture, so that the end of a very quick job is not missed.
    connect(watcher_, &QFutureWatcherBase::finished, this, &FoldersTabSettings::hasFinished);
    // The job works on its own copies: a later setSettings must not change what it reads.
    watcher_->setFuture(QtConcurrent::run(&FoldersTabSettings::loadTasksInfos, apimanager::instance()->get_api(),
                                          settings_.tasks, generation_));
}

// Asks the platform for one task after the other. It is static and gets all it needs by value, so
// it touches no member of the tab from the worker thread.
folders_load_result FoldersTabSettings::loadTasksInfos(apifunctions api, std::vector<synctask> tasks,
                                                       unsigned generation) {
    folders_load_result result;
    result.generation = generation;
    for (const synctask& task : tasks) {
        std::string name = translations::instance()->tr("TL_GUI_TASK_REMOTE_FOLDER_NOT_FOUND");
        const folder_tree_result listed = api.get_folder_tree(task.remote_folder_Id, 0, 0);
        // A listed folder gives its name; a refusal with another code than the two below keeps the
        // not-found text for that row. Those two codes end the whole load: if the second of three
        // tasks gets API_NO_RESPONSE, the first row is dropped too and the third is not asked for.
        if (listed.tree) {
            name = listed.tree->name;
        } else if (listed.code == API_OTHER_ERROR || listed.code == API_NO_RESPONSE) {
            // No usable answer: show nothing rather than rows that claim folders are gone.
            result.entries.clear();
            result.connection_error = true;
            return result;
        }
        TaskListEntry entry;
        entry.local_folder = task.local_folder;
        entry.task_id = task.id;
        entry.remote_folder_name = name;
        entry.remote_folder_id = task.remote_folder_Id;
        result.entries.push_back(std::move(entry));
    }
    return result;
}

void FoldersTabSettings::hasFinished() {
    const folders_load_result result = watcher_->result();
    // The watcher is still emitting the signal that led here, so it may not be deleted directly.
    watcher_->deleteLater();
    // Must be cleared before refresh is called below, which returns at once while watcher_ is set.
    watcher_ = nullptr;
    if (result.generation != generation_) {
        // Loaded for settings that were replaced meanwhile: load again for the present ones.
        if (isVisible()) refresh();
        return;
    }
    // loaded_ stays false here, so the next refresh tries again.
    if (result.connection_error) {
        lLoadingMessage->setText(gui_text("TL_GUI_CONNECTION_ERROR2"));
        return;
    }
    loaded_ = true;
    lLoadingMessage->hide();
    task_list_->show();
    bAddButton->show();
    for (const TaskListEntry& entry : result.entries) task_list_->addSavedTask(entry);
}

void FoldersTabSettings::bAddTask() { task_list_->addNewTask(); }

// New rows are read from the list at the time of the call. Removed tasks come from removed_tasks_,
// which is filled from outside through removedTasks(); this class just clears and copies it.
TaskChanges FoldersTabSettings::getTasks() const {
    TaskChanges changes;
    changes.removed = removed_tasks_;
    for (const TaskWidget* row : task_list_->rows())
        if (!row->isSaved()) changes.added.push_back(row->entry());
    return changes;
}

// sendEvent delivers at once and does not take the event over, so it still belongs to the caller
// afterwards.
void FoldersTabSettings::forwardKeyPress(QKeyEvent* event) { QCoreApplication::sendEvent(scroll_bar_, event); }

void FoldersTabSettings::forwardKeyRelease(QKeyEvent* event) { QCoreApplication::sendEvent(scroll_bar_, event); }

void FoldersTabSettings::forwardWheel(QWheelEvent* event) { QCoreApplication::sendEvent(scroll_bar_, event); }

void FoldersTabSettings::paintEvent(QPaintEvent*) { paintStyledWidget(this); }
