// The platform's commands to the clients of an account: acted upon only when addressed to this
// account; restarts start their script and record themselves done first.

#include "remote_pipeline_support.h"

#include "core/program_info.h"
#include "engine/eventworker.h"
#include "platform/launcher.h"
#include "support/log_capture.h"

using namespace enginetest;

namespace {

class RemoteCommands : public RemotePipelineTest {
protected:
    void SetUp() override {
        RemotePipelineTest::SetUp();
        plat::set_launcher(&launcher);
        EventManager::setRestartSettlePause(std::chrono::milliseconds(0));
    }
    void TearDown() override {
        plat::set_launcher(nullptr);
        EventManager::setRestartSettlePause(std::chrono::milliseconds(5000));
        RemotePipelineTest::TearDown();
    }
    SharedRemoteEvent command(int type, const std::string& author, std::int64_t target, std::int64_t id = 500) {
        RemoteEventEntity e;
        e.setType(type);
        e.eventId = id;
        e.author = author;
        e.targetId = target;
        return SharedRemoteEvent(new RemoteEventEntity(e));
    }
    std::vector<std::string> scripts() {
        std::vector<std::string> names;
        for (const auto& launch : launcher.launches()) names.push_back(launch.target);
        return names;
    }

    plat::recording_launcher launcher;
};

}  // namespace

TEST_P(RemoteCommands, a_restart_records_itself_done_for_each_synced_task_then_runs_its_script) {
    install(new_local_tree(), new_remote_tree());
    EventWorker worker(1);
    EXPECT_TRUE(worker.restartRequested(command(31, "someone-else", 1)));
    EXPECT_TRUE(scripts().empty());

    EXPECT_TRUE(worker.restartRequested(command(31, "", std::stoll(account_id))));
    EXPECT_EQ(scripts(), std::vector<std::string>{application_dir() + "/reboot.sh"});
    const QList<RemoteEventEntity> rows = databasemanager::instance()->getEventNumbersOfTask(1);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().eventId, 500);
    EXPECT_TRUE(rows.first().done);

    EventManager::instance()->setServiceMode(true);
    EXPECT_TRUE(worker.restartRequested(command(31, account_id, 0, 501)));
    EXPECT_EQ(scripts().back(), application_dir() + "/reboot_service.sh");
}

TEST_P(RemoteCommands, a_light_reinit_for_no_task_of_ours_lifts_its_pause) {
    install(new_local_tree(), new_remote_tree());
    kestro_test::log_capture log(loglevel::debug);
    EventWorker worker(1);
    const SharedRemoteEvent reinit = command(25, account_id, 987654);
    reinit->option = 3;
    EXPECT_TRUE(worker.reinitRequested(reinit));
    EXPECT_TRUE(scripts().empty());
    EXPECT_NE(apimanager::instance()->get_connection_state(), kestro::connectionstate::connected_paused);
    EXPECT_EQ(api_test::count_lines(log.text(), "DEBUG", "[DBG] Aucune tache de synchronisation sur foid=987654"), 1);
    // The author alone addresses a light re-initialisation.
    EXPECT_TRUE(worker.reinitRequested(command(25, "someone-else", std::stoll(account_id))));
    EXPECT_EQ(api_test::count_lines(log.text(), "DEBUG", "[DBG] Direction de la reinitialisation : "), 0);
}

TEST_P(RemoteCommands, a_forced_upload_goes_ahead_of_waiting_local_events) {
    FolderInfo* tree = new_local_tree();
    add(tree, file_node(4321, "again.txt"));
    install(tree, new_remote_tree());
    EventManager* manager = EventManager::instance();
    LocalEventEntity waiting;
    waiting.setTaskId(1);
    waiting.setPath(local("waiting.txt"));
    manager->addLocalEvent(waiting);

    EventWorker worker(1);
    EXPECT_TRUE(worker.fileUploadRequested(command(22, account_id, 4321)));
    const QList<SharedLocalEvent> queue = manager->localEventQueueCopy();
    ASSERT_EQ(queue.size(), 2);
    EXPECT_EQ(queue.first()->path, local("again.txt"));
    EXPECT_EQ(queue.first()->type, LocalElementForcedCreation);

    // A file no task holds: nothing queued.
    EXPECT_TRUE(worker.fileUploadRequested(command(22, account_id, 999)));
    EXPECT_EQ(manager->localEventQueueCopy().size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Http, RemoteCommands, ::testing::Values(false), api_test::scheme_name);
