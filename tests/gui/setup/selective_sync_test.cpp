// Selective sync as the user changes it: the settings dialog's Folders page opens the folder
// selection of the running task, a folder is unticked there and the running engine applies it
// against the emulator. Only what was unticked leaves the disk (the folder itself stays, empty,
// as a direct subfolder of a folder still synchronised does); the files at the top of the task
// and in the folders still ticked stay and keep in step; the choice holds after a restart and
// shows again when the selection is opened again.

#include "engine/startup_support.h"

#include "gui/settings/settingcontroller.h"
#include "gui/settings/settingwidget.h"
#include "gui/setup/folder_selection_services.h"
#include "gui/setup/itemselectionwidget.h"
#include "gui/setup/treeselectionwidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

#include <stdexcept>

namespace enginetest {
namespace {

void flush_deletions() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

template <class T>
T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    if (!found) throw std::runtime_error(std::string("no widget ") + name);
    return found;
}

ItemSelectionWidget* find_item(QWidget* tree, const QString& text) {
    for (ItemSelectionWidget* item : tree->findChildren<ItemSelectionWidget*>())
        if (item->text() == text) return item;
    return nullptr;
}

QCheckBox* box(ItemSelectionWidget* item) { return item->findChild<QCheckBox*>("checkBox"); }

class SelectiveSyncTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        install_folder_selection_services();
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(remote_file("top-" + std::to_string(i) + ".txt", "at the top " + std::to_string(i), top), 0);
        kept = make_folder(top, "kept");
        ASSERT_NE(remote_file("k.txt", "in the ticked folder", kept), 0);
        dropped = make_folder(top, "dropped");
        ASSERT_NE(remote_file("d.txt", "in the unticked folder", dropped), 0);
        const std::int64_t deeper = make_folder(dropped, "deeper");
        ASSERT_NE(remote_file("dd.txt", "below the unticked folder", deeper), 0);
    }
    void TearDown() override {
        close_windows();
        StartupTest::TearDown();
    }

    static void close_windows() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible()) window->close();
        flush_deletions();
    }

    // The settings dialog as the tray menu opens it, its Folders page, Configure: the folder
    // selection of the task, once its folders show.
    QPointer<TreeSelectionWidget> open_selection() {
        SettingController* dialog = SettingController::open(nullptr, 255, nullptr);
        if (!dialog) return nullptr;
        dialog->show();
        QWidget* page = dialog->settingWidget()->pages()->widget(2);
        child<QPushButton>(page, "configBtn")->click();
        QPointer<TreeSelectionWidget> tree;
        api_test::pump_while_not(
            [&] {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (auto* found = window->findChild<TreeSelectionWidget*>())
                        if (window->isVisible() && find_item(found, "dropped") && find_item(found, "kept"))
                            tree = found;
                return !tree.isNull();
            },
            30000);
        // The tree takes the states of its items on the next turns of the event loop.
        api_test::pump_while_not([] { return false; }, 200);
        return tree;
    }

    std::int64_t kept = 0;
    std::int64_t dropped = 0;
};

TEST_P(SelectiveSyncTest, UntickingAFolderRemovesOnlyThatFolderAndTheChoiceHolds) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const auto before = local_state();
    ASSERT_EQ(before, remote_state());
    ASSERT_EQ(before.count("top-0.txt"), 1u);
    ASSERT_EQ(before.count("dropped/deeper/dd.txt"), 1u);

    {
        QPointer<TreeSelectionWidget> tree = open_selection();
        ASSERT_FALSE(tree.isNull());
        EXPECT_EQ(box(find_item(tree, "dropped"))->checkState(), Qt::Checked);
        box(find_item(tree, "dropped"))->click();
        api_test::pump_while_not([] { return false; }, 200);
        EXPECT_EQ(box(find_item(tree, "dropped"))->checkState(), Qt::Unchecked);
        EXPECT_EQ(box(find_item(tree, "kept"))->checkState(), Qt::Checked);
        child<QPushButton>(tree, "selectBtn")->click();
        EXPECT_TRUE(api_test::pump_while_not(
            [&] {
                flush_deletions();
                return tree.isNull() || !tree->isVisible();
            },
            10000));
        close_windows();
    }
    ASSERT_TRUE(settle());
    // A few more turns: what the change started has had every chance to run.
    api_test::pump_while_not([] { return false; }, 2000);
    ASSERT_TRUE(settle());

    std::map<std::string, std::string> expected = before;
    for (auto it = expected.begin(); it != expected.end();)
        it = it->first.rfind("dropped/", 0) == 0 ? expected.erase(it) : std::next(it);
    expected["dropped/"] = "";
    EXPECT_EQ(local_state(), expected) << "only the content of the unticked folder leaves the disk";
    EXPECT_EQ(remote_state(), before) << "the platform keeps everything";

    // What stays keeps in step both ways; the unticked folder brings nothing down.
    ASSERT_NE(remote_file("top-new.txt", "new at the top", top), 0);
    ASSERT_NE(remote_file("k-new.txt", "new in the ticked folder", kept), 0);
    ASSERT_NE(remote_file("d-new.txt", "new in the unticked folder", dropped), 0);
    local_file("made-here.txt", "made on this computer");
    local_file("made-here/inside.txt", "in a folder made on this computer");
    EXPECT_TRUE(api_test::pump_while_not(
        [&] {
            const auto local = local_state();
            const auto remote = remote_state();
            return local.count("top-new.txt") && local.count("kept/k-new.txt") && remote.count("made-here.txt") &&
                   remote.count("made-here/inside.txt");
        },
        60000));
    ASSERT_TRUE(settle());
    EXPECT_EQ(local_state().count("dropped/d-new.txt"), 0u);
    EXPECT_EQ(local_state().count("dropped/deeper/"), 0u);

    // A restart keeps the choice: nothing of the unticked folder comes back.
    const auto settled = local_state();
    stop_engine();
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    EXPECT_EQ(local_state(), settled) << "the choice survives the restart";
    ASSERT_NE(remote_file("d-later.txt", "after the restart", dropped), 0);
    ASSERT_NE(remote_file("top-later.txt", "after the restart", top), 0);
    EXPECT_TRUE(api_test::pump_while_not([&] { return local_state().count("top-later.txt") != 0; }, 60000));
    ASSERT_TRUE(settle());
    EXPECT_EQ(local_state().count("dropped/d-later.txt"), 0u);
    const auto after_restart = local_state();

    // The selection shows the stored choice.
    QPointer<TreeSelectionWidget> tree = open_selection();
    ASSERT_FALSE(tree.isNull());
    EXPECT_EQ(box(find_item(tree, "dropped"))->checkState(), Qt::Unchecked);
    EXPECT_EQ(box(find_item(tree, "kept"))->checkState(), Qt::Checked);
    ASSERT_NE(find_item(tree, "made-here"), nullptr);
    EXPECT_EQ(box(find_item(tree, "made-here"))->checkState(), Qt::Checked);
    EXPECT_EQ(box(tree->rootItem())->checkState(), Qt::PartiallyChecked);

    // Validated again untouched, the selection changes nothing.
    child<QPushButton>(tree, "selectBtn")->click();
    close_windows();
    ASSERT_TRUE(settle());
    QList<SyncChange> left;
    databasemanager::instance()->getSyncChanges(task_id, left);
    EXPECT_TRUE(left.isEmpty());
    EXPECT_EQ(local_state(), after_restart);
}

INSTANTIATE_TEST_SUITE_P(Emulator, SelectiveSyncTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
