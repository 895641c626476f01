/*
 * Lets the user keep the default folder pair or choose another, and turns the result into a
 * synchronisation task. The choice slots record which folders were picked and switch the Next
 * button accordingly. When the folder check reports back, tasks_generated shows the error or
 * settles the direction of the first synchronisation, then hands a copy of the task to
 * TaskManager. The slots share task_ and the two chosen flags under mutex_, which is not recursive
 * and is released while a dialog is open.
 */
#include "gui/setup/wizardfolderspage.h"

#include "core/logger.h"
#include "gui/foundation/gui_text.h"
#include "gui/messages/tessalymessagebox.h"
#include "gui/settings/legacy_settings_resources.h"
#include "gui/settings/syncdirectiondialog.h"
#include "gui/settings/taskwidget.h"
#include "gui/setup/wizard_data.h"

#include <QMutexLocker>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The answers of the sync direction dialog as first-synchronisation priorities.
bool priority_of_answer(int answer, InitSyncPriority& priority) {
    // Merging is expressed as None, the same value the page uses when the question is skipped. An
    // answer outside the five returns false and leaves the priority untouched.
    switch (answer) {
    case SyncDirectionDialog::merge: priority = None; return true;
    case SyncDirectionDialog::remote: priority = Remote; return true;
    case SyncDirectionDialog::local: priority = Local; return true;
    case SyncDirectionDialog::import_data: priority = Import; return true;
    case SyncDirectionDialog::export_data: priority = Export; return true;
    default: return false;
    }
}

}  // namespace

WizardFoldersPage::WizardFoldersPage(std::shared_ptr<WizardData> data, QWidget* parent)
    : TessalyWizardPage(parent), data_(std::move(data)) {
    setObjectName("WizardFoldersPage");
    auto* layout = new QVBoxLayout(this);
    default_choice_ = new QRadioButton(gui_text("WIZZARD_ROOT_FOLDER_DESC"), this);
    default_choice_->setObjectName("rbDefaultSyncDir");
    default_choice_->setChecked(true);
    custom_choice_ = new QRadioButton(gui_text("WIZZARD_FOLDERS_SELECT"), this);
    custom_choice_->setObjectName("rbCustomSyncDir");
    layout->addWidget(default_choice_);
    layout->addWidget(custom_choice_);
    task_row_ = new TaskWidget(nullptr, true, this);
    // The row places its children itself: the layout must keep its whole size.
    task_row_->setMinimumSize(task_row_->size());
    task_row_->setStyleSheet(legacy_settings_style());
    layout->addWidget(task_row_);
    layout->addStretch(1);

    // These use clicked, which setChecked does not emit, so selecting a radio button from code
    // does not run its slot.
    connect(default_choice_, &QRadioButton::clicked, this, &WizardFoldersPage::rbDefaultSyncDirClicked);
    connect(custom_choice_, &QRadioButton::clicked, this, &WizardFoldersPage::rbCustomSyncDirClicked);
    connect(task_row_, &TaskWidget::localDirectoryClicked, this, &WizardFoldersPage::localDirectoryClicked);
    connect(task_row_, &TaskWidget::remoteDirectoryClicked, this, &WizardFoldersPage::remoteDirectoryClicked);
    connect(task_row_, &TaskWidget::localDirectoryChosen, this, &WizardFoldersPage::localDirectoryChosen);
    connect(task_row_, &TaskWidget::remoteDirectoryChosen, this, &WizardFoldersPage::remoteDirectoryChosen);
}

// Next opens once both folders were picked, in either order: a local choice alone sets its flag,
// and the remote choice that follows emits the signal. The signal goes out with mutex_ held, so a
// directly connected slot must not call back into a method that locks it.
void WizardFoldersPage::localDirectoryChosen() {
    QMutexLocker lock(&mutex_);
    local_chosen_ = true;
    // An empty path keeps the one already in the task, though the choice still counts.
    if (!task_row_->localFolder().empty()) task_.local_path = task_row_->localFolder();
    if (remote_chosen_) emit setNextStepState(true, true);
}

void WizardFoldersPage::remoteDirectoryChosen() {
    QMutexLocker lock(&mutex_);
    remote_chosen_ = true;
    if (task_row_->remoteFolderId() != 0) task_.remote_root_id = task_row_->remoteFolderId();
    if (local_chosen_) emit setNextStepState(true, true);
}

void WizardFoldersPage::rbDefaultSyncDirClicked() {
    QMutexLocker lock(&mutex_);
    emit setNextStepState(true, true);
}

// Expects mutex_ to be held by the caller. It can only close Next; opening it is left to the two
// chosen slots and the default choice.
void WizardFoldersPage::askNextUnlessChosen() {
    if (!local_chosen_ || !remote_chosen_) emit setNextStepState(false, true);
}

void WizardFoldersPage::rbCustomSyncDirClicked() {
    QMutexLocker lock(&mutex_);
    askNextUnlessChosen();
}

// A click in the folder row implies the custom choice. When that is already selected, the state of
// Next is left alone.
void WizardFoldersPage::localDirectoryClicked() {
    QMutexLocker lock(&mutex_);
    if (custom_choice_->isChecked()) return;
    // No clicked signal follows from this, so rbCustomSyncDirClicked does not run and try to lock
    // mutex_ a second time.
    custom_choice_->setChecked(true);
    askNextUnlessChosen();
}

void WizardFoldersPage::remoteDirectoryClicked() { localDirectoryClicked(); }

void WizardFoldersPage::reenable() {
    emit setPrevStepState(true, true);
    emit setNextStepState(true, true);
    emit setQuitState(true, true);
    default_choice_->setEnabled(true);
    custom_choice_->setEnabled(true);
    task_row_->setEditable(true);
}

void WizardFoldersPage::tasks_generated(genericcontainer<std::string> return_value) {
    QMutexLocker lock(&mutex_);
    // A missing or unreadable result throws and leaves this false, so it is handled like a failed
    // check.
    bool checked = false;
    try {
        checked = return_value.get<bool>("return_value");
    } catch (const std::exception&) {
        logger::instance()->log("[GUI] Assistant : verification des taches sans resultat", loglevel::error);
    }
    if (!checked) {
        if (!error_text_.empty()) {
            // The text may hold paths and names from the platform: shown as text, never markup.
            const std::string text = QString::fromStdString(error_text_).toHtmlEscaped().toStdString();
            TessalyMessageBox box(gui_text("TL_GUI_ERROR_TITLE").toStdString(), text, true, this, 0, 500);
            // The modal loop still delivers clicks to this page, and its slots lock mutex_;
            // holding it here would block the interface thread.
            lock.unlock();
            box.exec();
            lock.relock();
        }
        reenable();
        return;
    }
    if (skip_local_ || skip_remote_) {
        task_.init_sync_priority = None;
    } else {
        // The page may be destroyed while the dialog runs. The early return is then harmless to
        // the mutex, because the locker is already unlocked and does not touch it on destruction.
        QPointer<WizardFoldersPage> alive(this);
        SyncDirectionDialog dialog(task_.local_path, this, false);
        lock.unlock();
        dialog.exec();
        if (!alive) return;
        lock.relock();
        InitSyncPriority priority = None;
        // Without one of the five answers no task is added; the page is unlocked so the user can
        // try again.
        if (!priority_of_answer(dialog.direction(), priority)) {
            reenable();
            return;
        }
        task_.init_sync_priority = priority;
    }
    task_.scan_state = 0;
    // TaskManager receives its own copy, so later changes to task_ do not reach the added task.
    TaskManager::instance()->addTask(std::make_unique<TaskInfo>(task_));
    default_choice_->setEnabled(true);
    custom_choice_->setEnabled(true);
    task_row_->setEditable(true);
    emit goToNextStep();
}
