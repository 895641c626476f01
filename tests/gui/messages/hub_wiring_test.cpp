// The running client's wiring of the message windows: the engine's move requests left for the
// GUI reach the hub through the GUI updater and open the window of their kind on their own
// paths; the error manager's notifications reach the hub's error list.

#include "core/error_manager.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/seam.h"
#include "core/translations.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/guiupdater.h"
#include "gui/foundation/tessalymainwindow.h"
#include "gui/messages/error_rows.h"
#include "gui/messages/hub_windows_services.h"
#include "gui/messages/imovewindow.h"
#include "gui/messages/modal_answer.h"
#include "gui/messages/omovewindow.h"
#include "gui/messages/tessalyerrorslist.h"
#include "platform/clock.h"
#include "support/sandbox.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <boost/filesystem.hpp>

#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = boost::filesystem;
using messages_test::when_modal_shown;

void write_file(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << content;
}

struct HubWiringTest : ::testing::Test {
    void SetUp() override {
        translations::instance()->load();
        translations::instance()->set_language("en");
        IMoveWindow::requests().clear();
        OMoveWindow::requests().clear();
        plat::reset_monotonic_clock();
        error_manager::destroy_instance();
        for (const auto* group : {&IMOVE_GROUP, &OMOVE_GROUP, &RMOVE_GROUP, &ERROR_NOTIF_GROUP, &GUI_MSGS})
            msgdispatch::instance()->fetch_group(*group);
        install_hub_windows_services();
        hub.listenTo(&updater);
        // The engine is not started here: only the dialogs' signals matter.
        QObject::disconnect(&updater, &GuiUpdater::sendConnexionState, &hub, nullptr);
        dir = kestro_test::make_temp_dir("hubwiring");
    }
    void TearDown() override {
        error_manager::destroy_instance();
        plat::reset_monotonic_clock();
    }

    // One refresh of the updater, then the hub's queued slots run (and their dialogs with them).
    void refresh() {
        updater.guiRefresh();
        QApplication::processEvents();
    }

    GuiUpdater updater;
    TessalyMainWindow hub;
    std::string dir;
};

void post_move(const std::string& group, const std::string& paths_field, const std::string& task_field,
               std::vector<std::string> paths, int task_id) {
    auto message = std::make_unique<msgdispatch::message>();
    message->set(paths_field, std::move(paths));
    message->set(task_field, task_id);
    msgdispatch::instance()->post(std::move(message), group);
}

TEST_F(HubWiringTest, EachMoveRequestOpensTheWindowOfItsKindOnItsPaths) {
    struct row {
        const std::string& group;
        const std::string& paths_field;
        const std::string& task_field;
        const char* window;
        const char* button;
        bool moved;        // the source's content is found at the destination
        bool source_kept;  // the source is still there
    };
    const std::vector<row> rows = {
        {IMOVE_GROUP, IMOVE_PATHS, IMOVE_TASKID, "IMoveWindow", "move_pbutton", true, false},
        {OMOVE_GROUP, OMOVE_PATHS, OMOVE_TASKID, "OMoveWindow", "duplicate_pbutton", true, true},
        {RMOVE_GROUP, RMOVE_PATHS, RMOVE_TASKID, "RMoveWindow", "okButton", false, true},
    };
    int n = 0;
    for (const auto& r : rows) {
        const std::string base = dir + "/case" + std::to_string(n++);
        write_file(base + "/from/a.txt", "a");
        fs::create_directories(base + "/to");
        post_move(r.group, r.paths_field, r.task_field, {base + "/from", base + "/to/from"}, 3);
        std::string opened;
        auto watcher = when_modal_shown([&](QDialog* dialog) {
            opened = dialog->metaObject()->className();
            auto* button = dialog->findChild<QPushButton*>(r.button);
            if (button)
                button->click();
            else
                dialog->reject();
        });
        refresh();
        delete watcher.data();
        EXPECT_EQ(opened, r.window);
        EXPECT_EQ(fs::exists(base + "/to/from/a.txt"), r.moved) << r.window;
        EXPECT_EQ(fs::exists(base + "/from/a.txt"), r.source_kept) << r.window;
        EXPECT_TRUE(msgdispatch::instance()->fetch_group(r.group).empty());
    }
}

TEST_F(HubWiringTest, AMoveRequestWithoutItsTwoPathsOpensNothing) {
    post_move(IMOVE_GROUP, IMOVE_PATHS, IMOVE_TASKID, {dir + "/only"}, 3);
    auto* message = new msgdispatch::message();
    message->set(OMOVE_TASKID, 3);
    msgdispatch::instance()->post(std::unique_ptr<msgdispatch::message>(message), OMOVE_GROUP);
    bool opened = false;
    auto watcher = when_modal_shown([&](QDialog* dialog) {
        opened = true;
        dialog->reject();
    });
    refresh();
    QApplication::processEvents();
    delete watcher.data();
    EXPECT_FALSE(opened);
}

TEST_F(HubWiringTest, TheErrorManagersNotificationsShowAndLeaveTheHubsList) {
    const auto errors = seam<error_list_window>::get();
    ASSERT_NE(errors, nullptr);
    auto* list = errors->widget()->findChild<TessalyErrorsList*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 0);

    error_manager* manager = error_manager::instance();
    manager->add_insufficient_remote_right_error("/data/task/locked", 1);
    manager->add_invalid_remote_name_error("/data/task/bad name ", 1);
    refresh();
    ASSERT_EQ(list->count(), 2);
    ASSERT_NE(qobject_cast<InsufficientRemoteRightWidget*>(list->rowOf(0)), nullptr);
    auto* name_row = qobject_cast<InvalidRemoteNameErrorWidget*>(list->rowOf(1));
    ASSERT_NE(name_row, nullptr);
    EXPECT_EQ(name_row->path(), "/data/task/bad name ");

    // HIDE makes the manager withdraw its notification; the next refresh removes the row.
    QTest::mouseClick(list->rowOf(1)->actionButton(), Qt::LeftButton);
    refresh();
    EXPECT_EQ(list->rowOf(1), nullptr);
    EXPECT_EQ(list->count(), 1);
    EXPECT_TRUE(msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP).empty());
}

}  // namespace
