// The folders tab's task list: removing rows, row ids, the local folder checks through the real
// folder dialog, the remote folder through the chooser, and what a save gets from the tab.

#include "legacy_tasks_support.h"
#include "legacy_test_texts.h"

#include "app/program_modes.h"
#include "core/seam.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/foundation/tessalyscrollbar.h"
#include "gui/messages/messages_services.h"
#include "gui/settings/folderstabsettings.h"
#include "gui/settings/tasklist.h"
#include "gui/settings/taskwidget.h"
#include "platform/drive_type.h"
#include "platform/hidden_attribute.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QDir>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using legacy_tasks_test::box_answer;
using legacy_tasks_test::folder_answer;
using legacy_tasks_test::scripted_chooser;

// Builds a row record as it would come from the saved configuration. The remote id is 64 bits
// wide, unlike the task id, so tests can pass remote ids above 2^32.
TaskListEntry saved(const std::string& local, int id, const std::string& remote_name, std::int64_t remote_id) {
    TaskListEntry entry;
    entry.local_folder = local;
    entry.task_id = id;
    entry.remote_folder_name = remote_name;
    entry.remote_folder_id = remote_id;
    return entry;
}

// Each test gets its own tab and works on the list inside it. `list` is a plain pointer into
// `tab`, so it is valid only while the tab lives. Super user mode belongs to the whole process and
// is switched off before and after each test, because the folder checks depend on it.
class TaskListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the tab is used, since a refused local folder is reported in a message
        // box.
        install_messages_services();
        program_modes::set_super_user_mode(false);
        tab = std::make_unique<FoldersTabSettings>(nullptr);
        list = tab->taskList();
    }
    void TearDown() override { program_modes::set_super_user_mode(false); }

    // `at` throws for an index past the end, and a negative index becomes a huge one and throws
    // too, so a wrong row number fails the test instead of reading stray memory.
    TaskWidget* row(int index) { return list->rows().at(static_cast<std::size_t>(index)); }
    // Gives the item's own id, which differs from its position once rows have been removed or the
    // list was cleared. The cast relies on the list holding TaskItem objects.
    int item_id(int index) { return static_cast<TaskItem*>(list->item(index))->id(); }
    // Clicks the row's remove button and lets the queued removal run.
    void remove(TaskWidget* widget) {
        // Emitting the signal directly needs no visible button, so this works on a tab that was
        // never shown. The row leaves the list while events are processed, so do not use the
        // widget after this call.
        emit widget->deleteButton()->clicked();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<FoldersTabSettings> tab;
    TaskList* list = nullptr;
};

TEST_F(TaskListTest, RemovingASavedRowRemembersItOnceAndANewRowNot) {
    // 4294967301 is 2^32 + 5. Squeezed into 32 bits it would come back as 5, which the check on
    // the removed entry would catch.
    list->addSavedTask(saved("/data/a", 7, "Alpha", 4294967301LL));
    list->addSavedTask(saved("/data/b", 8, "Beta", 12));
    list->addNewTask();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->currentRow(), 2);  // the last added row is the current one

    // The unsaved row goes first: nothing in the configuration stands for it, so the save must not
    // hear of its removal.
    remove(row(2));
    EXPECT_EQ(list->count(), 2);
    EXPECT_TRUE(tab->removedTasks().empty());

    TaskWidget* first = row(0);
    remove(first);
    ASSERT_EQ(list->count(), 1);
    ASSERT_EQ(tab->removedTasks().size(), 1u);
    const TaskListEntry& gone = tab->removedTasks().front();
    EXPECT_EQ(gone.local_folder, "/data/a");
    EXPECT_EQ(gone.task_id, 7);
    EXPECT_EQ(gone.remote_folder_name, "Alpha");
    EXPECT_EQ(gone.remote_folder_id, 4294967301LL);  // kept whole beyond 32 bits
    // A second request for an id no row has any more changes nothing.
    list->deleteTask(0);
    // The remaining row stands at position 0 but has id 1. If deleteTask took its argument for a
    // position, the count would fall to 0 here.
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(tab->removedTasks().size(), 1u);
}

TEST_F(TaskListTest, SavedRowsShowTheirFoldersAndOfferOnlyRemoval) {
    list->addSavedTask(saved("/data/a", 7, "Alpha", 5));
    list->addNewTask();
    // A widget counts as visible only when its parents are shown as well. Without this the buttons
    // expected to be visible would fail, and those expected to be hidden would pass whatever the
    // row did.
    tab->show();
    TaskWidget* kept = row(0);
    EXPECT_EQ(kept->localFolderEdit()->text(), "/data/a");
    EXPECT_EQ(kept->localFolderEdit()->toolTip(), "/data/a");
    EXPECT_EQ(kept->remoteFolderEdit()->text(), "Alpha");
    EXPECT_FALSE(kept->localFolderEdit()->isEnabled());
    EXPECT_FALSE(kept->localFolderButton()->isVisible());
    EXPECT_FALSE(kept->remoteFolderButton()->isVisible());
    EXPECT_TRUE(kept->deleteButton()->isVisible());
    TaskWidget* fresh = row(1);
    EXPECT_FALSE(fresh->isSaved());
    EXPECT_TRUE(fresh->localFolderButton()->isVisible());
    EXPECT_TRUE(fresh->remoteFolderButton()->isVisible());
    EXPECT_EQ(fresh->localFolderButton()->toolTip().toStdString(),
              "Choose a local folder for the synchronization task");
    // Zero in both ids marks a row that is neither configured nor given a remote folder yet.
    EXPECT_EQ(fresh->taskId(), 0);
    EXPECT_EQ(fresh->remoteFolderId(), 0);
}

// Ids come from a counter that clearing the list does not reset: rows 0 and 1 are dropped and the
// next row gets 2, although it stands at position 0. If ids were reused, a removal queued for an
// old row could hit a new one.
TEST_F(TaskListTest, RowIdsKeepCountingAfterTheTabClearsTheList) {
    list->addNewTask();
    list->addNewTask();
    EXPECT_EQ(item_id(0), 0);
    EXPECT_EQ(item_id(1), 1);
    // A configuration without tasks empties the list.
    tab->setSettings(serverconfig(), false);
    EXPECT_EQ(list->count(), 0);
    list->addNewTask();
    EXPECT_EQ(item_id(0), 2);
    // The new row answers to its own id only.
    list->deleteTask(0);
    EXPECT_EQ(list->count(), 1);
    list->deleteTask(2);
    EXPECT_EQ(list->count(), 0);
}

TEST_F(TaskListTest, TheLocalFolderIsCheckedBeforeTheRowTakesIt) {
    const std::string plain = kestro_test::make_temp_dir("plain");
    const std::string mounted = kestro_test::make_temp_dir("mounted");
    const std::string hidden = kestro_test::make_temp_dir("hidden");
    // Makes an ordinary temporary folder count as a network drive, so the test needs no real
    // mount.
    plat::set_drive_type_override(mounted, plat::drive_kind::remote);
    // Asserted, because without the attribute the hidden case would be checking a plain folder.
    ASSERT_TRUE(plat::set_hidden_attribute(hidden, true));

    // One press of the local folder button per case. An empty `error` means no box may appear,
    // which holds for an accepted folder and for a cancelled dialog. The mounted folder comes
    // twice to show that super user mode lifts the network drive refusal.
    const struct {
        std::string folder;
        bool superuser;
        bool taken;
        std::string error;  // the start of the error box's text
    } cases[] = {
        {plain, false, true, ""},
        {mounted, false, false, "The specified folder is invalid. You cannot select a network drive."},
        {mounted, true, true, ""},
        {hidden, false, false, "The specified folder id invalid."},
        {"", false, false, ""},  // dialog cancelled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + (c.superuser ? " (superuser)" : ""));
        program_modes::set_super_user_mode(c.superuser);
        // Each case works on a new row with no folder, so a refusal must leave the folder empty.
        // The rows pile up, hence the use of the last one.
        list->addNewTask();
        TaskWidget* fresh = list->rows().back();
        // The first signal reports the press and is expected in every case. The second is expected
        // only when the row takes the folder.
        QSignalSpy clicked(fresh, &TaskWidget::localDirectoryClicked);
        QSignalSpy chosen(fresh, &TaskWidget::localDirectoryChosen);
        // Both answers must be in place before the click, because the dialogs open and close
        // inside it.
        box_answer boxes(true);
        folder_answer dialog(QString::fromStdString(c.folder));
        emit fresh->localFolderButton()->clicked();
        EXPECT_EQ(dialog.shown(), 1);
        EXPECT_EQ(clicked.count(), 1);
        EXPECT_EQ(chosen.count(), c.taken ? 1 : 0);
        EXPECT_EQ(fresh->localFolder(), c.taken ? c.folder : "");
        EXPECT_EQ(fresh->localFolderEdit()->text().toStdString(), c.taken ? c.folder : "");
        if (c.error.empty()) {
            EXPECT_TRUE(boxes.texts.empty());
        } else {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_TRUE(boxes.texts[0].startsWith(QString::fromStdString(c.error))) << boxes.texts[0].toStdString();
        }
    }
}

TEST_F(TaskListTest, ARefusedFolderKeepsTheOneChosenBefore) {
    const std::string first = kestro_test::make_temp_dir("first");
    const std::string mounted = kestro_test::make_temp_dir("share");
    plat::set_drive_type_override(mounted, plat::drive_kind::remote);
    list->addNewTask();
    TaskWidget* fresh = row(0);
    {
        // The inner block ends this scripted answer before the next one is set up for the same
        // dialog.
        folder_answer dialog(QString::fromStdString(first));
        emit fresh->localFolderButton()->clicked();
    }
    box_answer boxes(true);
    folder_answer dialog(QString::fromStdString(mounted));
    emit fresh->localFolderButton()->clicked();
    EXPECT_EQ(boxes.texts.size(), 1u);
    // The network drive is refused after a valid choice, so both the stored folder and the text
    // shown must still be the first one.
    EXPECT_EQ(fresh->localFolder(), first);
    EXPECT_EQ(fresh->localFolderEdit()->text().toStdString(), first);
}

TEST_F(TaskListTest, TheRemoteFolderComesFromTheChooser) {
    auto chooser = std::make_shared<scripted_chooser>();
    // The answers are used in order: the first press is cancelled, the second picks a folder.
    // 8589934593 is 2^33 + 1, which would shrink to 1 in 32 bits.
    chooser->answers = {std::nullopt, remote_folder_choice{8589934593LL, "/Projects/2026"}};
    seam<remote_folder_chooser>::install(chooser);
    list->addNewTask();
    TaskWidget* fresh = row(0);
    QSignalSpy chosen(fresh, &TaskWidget::remoteDirectoryChosen);

    emit fresh->remoteFolderButton()->clicked();  // cancelled
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_EQ(fresh->remoteFolderId(), 0);
    EXPECT_TRUE(fresh->remoteFolderEdit()->text().isEmpty());

    emit fresh->remoteFolderButton()->clicked();
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(fresh->remoteFolderId(), 8589934593LL);
    EXPECT_EQ(fresh->remoteFolderName(), "/Projects/2026");
    EXPECT_EQ(fresh->remoteFolderEdit()->text(), "/Projects/2026");
    EXPECT_EQ(fresh->remoteFolderEdit()->toolTip(), "/Projects/2026");
    // The chooser was asked on both presses, the cancelled one included, each time with the row as
    // its parent.
    EXPECT_EQ(chooser->parents, (std::vector<QWidget*>{fresh, fresh}));
    EXPECT_FALSE(fresh->remoteChooserOpen());
}

TEST_F(TaskListTest, ASecondClickWhileTheChooserIsOpenDoesNothing) {
    auto chooser = std::make_shared<scripted_chooser>();
    list->addNewTask();
    TaskWidget* fresh = row(0);
    // Runs while the first press is still waiting inside the chooser, so the second press is
    // nested in the first.
    chooser->during_choice = [&] {
        EXPECT_TRUE(fresh->remoteChooserOpen());
        emit fresh->remoteFolderButton()->clicked();
    };
    chooser->answers = {remote_folder_choice{42, "/Shared"}};
    seam<remote_folder_chooser>::install(chooser);
    QSignalSpy clicked(fresh, &TaskWidget::remoteDirectoryClicked);
    emit fresh->remoteFolderButton()->clicked();
    EXPECT_EQ(chooser->calls, 1);
    // Both presses are signalled, but only the first reaches the chooser.
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_EQ(fresh->remoteFolderId(), 42);
}

TEST_F(TaskListTest, ARowRemovedWhileItsChooserIsOpenIsLeftAlone) {
    auto chooser = std::make_shared<scripted_chooser>();
    list->addNewTask();
    // Clears the list while the row's click is still being handled. The chooser then returns a
    // folder all the same, and the handler must notice that its row is gone before storing it.
    chooser->during_choice = [&] { list->clear(); };
    chooser->answers = {remote_folder_choice{42, "/Shared"}};
    seam<remote_folder_chooser>::install(chooser);
    emit row(0)->remoteFolderButton()->clicked();
    EXPECT_EQ(chooser->calls, 1);
    EXPECT_EQ(list->count(), 0);
}

TEST_F(TaskListTest, TheSaveGetsRemovedSavedTasksAndEveryNewRow) {
    list->addSavedTask(saved("/data/a", 7, "Alpha", 5));
    list->addSavedTask(saved("/data/b", 8, "Beta", 6));
    list->addSavedTask(saved("/data/c", 9, "Gamma", 7));
    remove(row(1));
    auto chooser = std::make_shared<scripted_chooser>();
    chooser->answers = {remote_folder_choice{99, "/New"}};
    seam<remote_folder_chooser>::install(chooser);
    list->addNewTask();
    emit list->rows().back()->remoteFolderButton()->clicked();
    list->addNewTask();  // left incomplete: the save's check refuses it, the tab hands it on

    // Tasks 7 and 9 are untouched and appear in neither list. Task 8 is reported as removed, and
    // the two new rows follow in row order with task id 0.
    const TaskChanges changes = tab->getTasks();
    ASSERT_EQ(changes.removed.size(), 1u);
    EXPECT_EQ(changes.removed[0].task_id, 8);
    ASSERT_EQ(changes.added.size(), 2u);
    EXPECT_EQ(changes.added[0].remote_folder_id, 99);
    EXPECT_EQ(changes.added[0].remote_folder_name, "/New");
    EXPECT_EQ(changes.added[0].task_id, 0);
    EXPECT_EQ(changes.added[1].remote_folder_id, 0);
    EXPECT_TRUE(changes.added[1].local_folder.empty());
}

TEST_F(TaskListTest, KeysAndTheWheelOverTheListMoveTheTabsScrollBar) {
    // Comes before the rows are added, since setting the configuration clears the list.
    tab->setSettings(serverconfig(), false);
    for (int i = 0; i < 8; ++i) list->addSavedTask(saved("/data/" + std::to_string(i), i + 1, "R", i + 1));
    list->show();
    tab->show();
    // Lets the pending layout work run, so that the scroll bar has its range before it is read.
    QCoreApplication::processEvents();
    TessalyScrollBar* bar = tab->scrollBar();
    ASSERT_EQ(list->verticalScrollBar(), bar);
    // The eight rows must be taller than the view. With a range of 0 the bar could not move and
    // the checks below would mean nothing.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QCoreApplication::sendEvent(list, &down);
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(list->currentRow(), 7);  // the list's own key handling did not move the current row
    const int after_key = bar->value();
    // An angle of 120 is one notch of a common wheel turned away from the user, which scrolls back
    // up, so the value must fall below the one the key left.
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list->viewport(), &wheel);  // where a real wheel event lands
    EXPECT_LT(bar->value(), after_key);
}

}  // namespace
