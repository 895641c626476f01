// The remote intake and the remote batch thread: the listener's position in the event stream,
// the counts of the queues, the sorting of a batch by outcome, and the cancellation of the
// events of superseded selective-sync changes.

#include "core/thread_handoff.h"
#include "remote_pipeline_support.h"

using namespace enginetest;

using RemoteIntake = RemotePipelineTest;

namespace {

// Builds the JSON answer the emulator serves for one page of events. Each event is a folder
// creation in the given folder, and its target is its own id plus 9000, so event 41 targets 9041.
// A resume of 0 leaves the field out altogether, which is how a row asks for a page without one.
std::string page(const std::vector<std::int64_t>& ids, std::int64_t resume, std::int64_t folder) {
    std::string events;
    for (std::int64_t id : ids) {
        if (!events.empty()) events += ",";
        events += R"({"id":)" + std::to_string(id) + R"(,"id_cible":)" + std::to_string(9000 + id) +
                  R"(,"id_parent":)" + std::to_string(folder) + R"(,"auteur":"bob","action":"NEW","type":"Dossier"})";
    }
    std::string body = R"({"events":[)" + events + "]";
    if (resume != 0) body += R"(,"resume":)" + std::to_string(resume);
    return body + "}";
}

}  // namespace

TEST_P(RemoteIntake, the_listener_moves_its_position_as_the_pages_say) {
    install(new_local_tree(), new_remote_tree());
    struct row {
        std::int64_t from;
        std::vector<std::int64_t> ids;
        std::int64_t resume;
        std::int64_t next;
        int queued;
    };
    // In the first row the last event is 45, so the position becomes 46. In the last row the event
    // alone would give 81, but the page's resume of 90 is taken and the event is still queued.
    const row rows[] = {
        {41, {41, 42, 43, 44, 45}, 0, 46, 5},  // no resume: after the last event
        {60, {60, 61}, 60, 60, 0},             // a resume that does not go forward drops the page
        {70, {}, 0, 70, 0},                    // nothing new: the position stays
        {80, {80}, 90, 90, 1},                 // the resume wins
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.from);
        // Each row needs an empty queue and no page left from the row before, since the queue's
        // size is compared exactly.
        EventManager::destroy_instance();
        emulator->control("DELETE", "faults");
        // The canned page is tied to the path that ends in the row's position, so it is served
        // only if the listener asks from there.
        ASSERT_EQ(emulator->control("POST", "faults",
                                    R"({"path":"/api/sync/event/)" + std::to_string(r.from) +
                                        R"(","body":)" + page(r.ids, r.resume, top) + "}")
                      .status,
                  201);
        // The listener hands its page to the manager the engine made before it.
        EventManager* manager = EventManager::instance();
        EventListenerThread listener;
        listener.setNextEventId(r.from);
        listener.start();
        thread_handoff::wait_for(listener);
        EXPECT_EQ(listener.getNextEventId(), r.next);
        EXPECT_EQ(manager->remoteEventQueueCopy().size(), r.queued);
    }
    // Without a position nothing is asked.
    api_test::clear_requests(*emulator);
    // This listener is never given a position. The rows above asked the same path, so the recorded
    // requests are cleared before it runs.
    EventListenerThread idle;
    idle.start();
    thread_handoff::wait_for(idle);
    EXPECT_TRUE(requests_to("GET", "/api/sync/event/").empty());
}

TEST_P(RemoteIntake, the_engine_s_own_commands_count_only_in_a_longer_queue) {
    EventManager* manager = EventManager::instance();
    for (int n = 1; n <= 5; ++n) {
        RemoteEventEntity command;
        // Odd passes add type 35 and even ones type 36. Up to four of them the count stays 0; the
        // fifth makes it 5, the whole queue and not just the excess.
        command.setType(n % 2 ? 35 : 36);
        manager->appendRemoteEvent(SharedRemoteEvent(new RemoteEventEntity(command)));
        manager->calculateNumberEventList();
        EXPECT_EQ(manager->pendingEventCount(), n <= 4 ? 0 : 5) << n;
    }
}

TEST_P(RemoteIntake, a_batch_is_sorted_by_outcome) {
    install(new_local_tree(), new_remote_tree());
    const int all = SyncS | SyncD | SyncF;
    enable_sync_bits(1, top, &all);
    const std::int64_t file = client.create_empty_file("ready.txt", top, "").first->id;
    const auto make = [&](int type, std::int64_t id, std::int64_t target, std::int64_t parent, int task) {
        RemoteEventEntity e;
        e.setType(type);
        e.eventId = id;
        e.targetId = target;
        e.parentId = parent;
        e.taskId = task;
        return SharedRemoteEvent(new RemoteEventEntity(e));
    };
    const SharedRemoteEvent download = make(3, 101, file, top, 0);   // task from its folder
    const SharedRemoteEvent rights = make(17, 102, 0, top, 5);       // a task that is gone
    const SharedRemoteEvent finished = make(21, 103, 0, 0, 1);
    RemoteEventProcessThread thread;
    for (const SharedRemoteEvent& e : {download, rights, finished}) {
        // The rows are stored as not done before the thread runs, so a done row afterwards is the
        // batch's own write.
        databasemanager::instance()->addEventNumber(*e, false);
        thread.addEvent(e);
    }
    thread.start();
    thread_handoff::wait_for(thread);

    EXPECT_EQ(thread.downloadEvents(), QList<SharedRemoteEvent>{download});
    EXPECT_FALSE(download->done);
    EXPECT_EQ(download->taskId, 1);
    // Event 101 was stored with task 0. Finding it among the rows of task 1 shows that the task
    // found from its folder reached the database as well as the event in memory.
    const QList<RemoteEventEntity> rows = databasemanager::instance()->getEventNumbersOfTask(1);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const RemoteEventEntity& row) { return row.eventId == 101; }));
    EXPECT_TRUE(thread.retryEvents().isEmpty());
    // The event of task 5 is neither handed back for a retry nor marked done, in memory or in its
    // row.
    EXPECT_FALSE(rights->done);
    EXPECT_FALSE(databasemanager::instance()->getEventNumber(102).done);
    EXPECT_TRUE(finished->done);
    EXPECT_TRUE(databasemanager::instance()->getEventNumber(103).done);
}

TEST_P(RemoteIntake, cancelled_changes_take_their_events_and_every_pending_apply_pass) {
    const auto make = [](int type, std::int64_t change) {
        RemoteEventEntity e;
        e.setType(type);
        e.syncChangeId = change;
        return SharedRemoteEvent(new RemoteEventEntity(e));
    };
    // With change 4 cancelled, the type 6 event goes by its change, and the type 35 event goes
    // although its change is 9. The type 3 event belongs to change 5 and stays.
    QList<SharedRemoteEvent> list{make(6, 4), make(35, 9), make(3, 5), make(5, 4), SharedRemoteEvent()};
    // Being done is what keeps this event in the list, although its change is the cancelled one.
    list[3]->setDone(true);
    remove_sync_change_events({4}, list);
    QList<int> left;
    // The null entry must be passed over without being read or removed; it shows as 0 in the
    // result.
    for (const SharedRemoteEvent& e : list) left.append(e ? e->type : 0);
    EXPECT_EQ(left, (QList<int>{3, 5, 0}));
}

INSTANTIATE_TEST_SUITE_P(Http, RemoteIntake, ::testing::Values(false), api_test::scheme_name);
