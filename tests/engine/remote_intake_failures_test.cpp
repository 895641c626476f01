// The remote intake when the platform cannot say at once which task an event belongs to: a
// passing server error must not drop the event, a definite answer still decides.

#include "remote_pipeline_support.h"

#include "api/api_seams.h"
#include "api/model/remote_event_types.h"

using namespace enginetest;

using RemoteIntakeFailures = RemotePipelineTest;

TEST_P(RemoteIntakeFailures, an_event_whose_task_the_platform_cannot_tell_at_once_is_kept) {
    install(new_local_tree(), new_remote_tree());
    // The task manager asks the platform through the session's client, as in the program.
    install_api_seams();
    // A folder made on the platform by another device, which this device's cache does not know.
    const std::int64_t elsewhere = make_folder(top, "made elsewhere");
    ASSERT_NE(elsewhere, 0);
    struct row {
        const char* fault;  // on the object path request; empty: none
        bool queued;
        int task;
    };
    const row rows[] = {
        {"", true, 1},
        {R"({"path":"/api/objectpath","status":502,"times":1})", true, 1},
        {R"({"path":"/api/objectpath","status":503,"times":10})", true, 0},
        {R"({"path":"/api/objectpath","status":404,"times":1})", false, 0},
    };
    std::int64_t event_id = 500;
    for (const row& r : rows) {
        SCOPED_TRACE(r.fault);
        EventManager::destroy_instance();
        emulator->control("DELETE", "faults");
        if (*r.fault) {
            ASSERT_EQ(emulator->control("POST", "faults", r.fault).status, 201);
        }
        RemoteEventEntity event;
        event.setType(remote_event_type::folder_created);
        event.eventId = ++event_id;
        event.targetId = 9000 + event_id;
        event.parentId = elsewhere;
        EXPECT_EQ(EventManager::instance()->addRemoteEvent(event, true), r.queued);
        const auto queue = EventManager::instance()->remoteEventQueueCopy();
        ASSERT_EQ(queue.size(), r.queued ? 1 : 0);
        if (r.queued) {
            EXPECT_EQ(queue.front()->taskId, r.task);
        }
        EXPECT_EQ(databasemanager::instance()->getEventNumber(event_id).done, !r.queued);
    }
}

INSTANTIATE_TEST_SUITE_P(Http, RemoteIntakeFailures, ::testing::Values(false), api_test::scheme_name);
