// What the remote pipeline does when things fail: a refused or unavailable event stream loses
// no event; an event that keeps failing gets its attempts, then is given up and stored done;
// failures on later days count towards giving it up for good; what was given up is read again
// by the catch-up, so that a platform edit comes down and a platform deletion is applied.

#include "core/thread_handoff.h"
#include "remote_pipeline_support.h"

#include "api/model/remote_event_types.h"
#include "engine/element_fetch_back.h"
#include "engine/folder_tree_registry.h"
#include "platform/clock.h"
#include "support/log_capture.h"
#include "transfers/busy_paths_registry.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <chrono>

using namespace enginetest;

using RemoteFailures = RemotePipelineTest;

TEST_P(RemoteFailures, an_unavailable_or_refusing_event_stream_loses_no_event) {
    struct fault {
        int status;
        int times;
    };
    start();
    for (const fault& f : {fault{503, 2}, fault{401, 1}}) {
        SCOPED_TRACE(f.status);
        const auto added = emulator->control(
            "POST", "faults",
            R"({"path":"/api/sync/event/[0-9]+","status":)" + std::to_string(f.status) + R"(,"times":)" +
                std::to_string(f.times) + "}");
        ASSERT_EQ(added.status, 201) << added.body;
        const std::string name = "after-" + std::to_string(f.status) + ".txt";
        bob_file(top, name, "still here");
        ASSERT_TRUE(wait_until([&] { return content_of(local(name)) == "still here"; }));
    }
    // The refused requests were asked again from the same number.
    const auto asked = requests_to("GET", "/api/sync/event/");
    int refused = 0;
    for (const auto& request : asked)
        if (request.status == 503 || request.status == 401) ++refused;
    EXPECT_EQ(refused, 3);
}

// A platform that fails every event request, or answers it at once without any event (an
// outage, a captive portal), is asked again only after pauses, not in a loop, and each failure is
// logged once, not once per request; the events flow again once it answers.
TEST_P(RemoteFailures, a_failing_or_empty_event_stream_is_asked_again_only_after_pauses) {
    // Short pauses: 0.1 s doubling up to 0.5 s, for failures and for outages alike.
    EventManager::setPollPause(std::chrono::milliseconds(100));
    EventManager::setReconnectPause(std::chrono::milliseconds(500));
    // Started before the engine's threads, which log from the start; the capture ends after them.
    kestro_test::log_capture log(loglevel::debug);
    struct pipeline_stop {
        ~pipeline_stop() { EventManager::destroy_instance(); }
    } stop_before_capture_ends;
    start();
    EventManager::instance()->setOutagePauses(std::chrono::milliseconds(100), std::chrono::milliseconds(500));
    struct answer {
        const char* name;
        std::string effect;
    };
    const answer answers[] = {
        {"500", R"("status":500)"},
        {"502", R"("status":502)"},
        {"503", R"("status":503)"},
        {"302", R"("status":302,"redirect":"http://127.0.0.1:9/portal")"},
        {"immediate 202", R"("status":202,"body":{"events":[]})"},
        {"empty 200", R"("status":200,"body":"")"},
        {"portal page", R"("html":true)"},
    };
    const auto failure_lines = [&] {
        int count = 0;
        const std::string text = log.text();
        for (const char* level : {"ERROR", "FATAL"})
            for (const std::string& line : api_test::messages(text, level))
                if (line.rfind("[API] (getEventSince) Code ", 0) == 0) ++count;
        return count;
    };
    const auto pump_for = [&](std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        wait_until([&] { return std::chrono::steady_clock::now() >= end; });
    };
    for (const answer& a : answers) {
        SCOPED_TRACE(a.name);
        const int logged_before = failure_lines();
        api_test::add_fault(*emulator, R"({"path":"/api/sync/event/[0-9]+",)" + a.effect + "}");
        // Once the pauses have grown, about one request every half second.
        pump_for(std::chrono::milliseconds(700));
        api_test::clear_requests(*emulator);
        pump_for(std::chrono::milliseconds(1500));
        EXPECT_LE(requests_to("GET", "/api/sync/event/").size(), 6u);
        EXPECT_LE(failure_lines() - logged_before, 1);
        api_test::clear_faults(*emulator);
        const std::string name = std::string("after ") + a.name + ".txt";
        bob_file(top, name, "came through");
        ASSERT_TRUE(wait_until([&] { return content_of(local(name)) == "came through"; }));
    }
}

// Server errors that pass within a few requests hold a new platform folder back for seconds, not
// until the next reload of the delayed events minutes later.
TEST_P(RemoteFailures, a_folder_listing_that_fails_on_the_server_for_a_moment_is_tried_again_at_once) {
    start();
    const auto added = emulator->control(
        "POST", "faults", R"({"method":"GET","path":"/api/folder/[0-9]+","status":503,"times":5})");
    ASSERT_EQ(added.status, 201) << added.body;
    bob_folder(top, "arrived");
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return QFileInfo(QString::fromStdString(local("arrived"))).isDir(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_TRUE(EventManager::instance()->delayedRemoteEventsCopy().isEmpty());
    int refused = 0;
    for (const auto& request : requests_to("GET", "/api/folder/"))
        if (request.status == 503) ++refused;
    EXPECT_EQ(refused, 5);
}

// A passing server error on the listing of a folder made on the platform: the folder and what is
// made in it come down at once instead of after the slow reload of failed events.
TEST_P(RemoteFailures, a_folder_whose_listing_meets_a_passing_server_error_comes_down_at_once) {
    start();
    const std::string fault = R"({"method":"GET","path":"/api/folder/[0-9]+","status":503,"times":2})";
    ASSERT_EQ(emulator->control("POST", "faults", fault).status, 201);
    const std::int64_t folder = bob_folder(top, "made there");
    bob_file(folder, "inside.txt", "came down");
    ASSERT_TRUE(wait_until([&] { return content_of(local("made there/inside.txt")) == "came down"; }));
    int refused = 0;
    for (const auto& request : requests_to("GET", "/api/folder/" + std::to_string(folder)))
        if (request.status == 503) ++refused;
    EXPECT_EQ(refused, 2);
}

TEST_P(RemoteFailures, an_event_that_keeps_failing_is_tried_ten_times_then_given_up) {
    install(new_local_tree(), new_remote_tree());
    const int all = SyncS | SyncD | SyncF;
    enable_sync_bits(1, top, &all);
    kestro_test::log_capture log(loglevel::debug);
    // A folder the platform cannot describe (every request fails).
    ASSERT_EQ(emulator->control("POST", "faults", R"({"path":"/api/folder/4242","status":500})").status, 201);
    RemoteEventEntity folder;
    folder.setType(6);
    folder.eventId = 77;
    folder.taskId = 1;
    folder.targetId = 4242;
    folder.parentId = top;
    SharedRemoteEvent event(new RemoteEventEntity(folder));
    databasemanager::instance()->addEventNumber(*event, false);

    RemoteEventProcessThread thread;
    for (int run = 0; run < 11; ++run) {
        thread.clearAll();
        thread.addEvent(event);
        thread.start();
        thread_handoff::wait_for(thread);
        if (run < 10) {
            ASSERT_EQ(thread.retryEvents().size(), 1) << run;
            EXPECT_EQ(event->attempts, run + 1);
        }
    }
    EXPECT_TRUE(thread.retryEvents().isEmpty());
    EXPECT_TRUE(event->done);
    EXPECT_TRUE(databasemanager::instance()->getEventNumber(77).done);
    const std::string text = log.text();
    EXPECT_EQ(api_test::count_lines(text, "INFO",
                                    "[KVEvt] objid=4242 taid=1 evid=77 Un dossier a ete cree sur la plateforme (parentid=" +
                                        std::to_string(top) + ")."),
              10);
    EXPECT_EQ(api_test::count_lines(text, "DEBUG", "[DBG] Nombre de tentative maximum atteinte pour l'evtid=77"), 1);
}

TEST_P(RemoteFailures, failures_on_three_days_give_an_event_up) {
    EventManager* manager = EventManager::instance();
    RemoteEventEntity row;
    row.setType(4);
    row.eventId = 90;
    row.taskId = 1;
    databasemanager::instance()->addEventNumber(row, false);
    SharedRemoteEvent event(new RemoteEventEntity(row));

    const QDateTime monday(QDate(2026, 3, 2), QTime(9, 0));
    struct step {
        QDateTime now;
        int retries;
        bool done;
    };
    const step steps[] = {
        {monday, 1, false},                      // first failure: one day step
        {monday.addSecs(3600), 1, false},        // same day: no new step
        {monday.addDays(1), 2, false},           // next day
        {monday.addDays(2), 3, false},           // third day
        {monday.addDays(3), 3, true},            // three steps recorded: given up
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.now.toString().toStdString());
        plat::set_fake_now(s.now);
        manager->delayRemoteEvent(event);
        EXPECT_EQ(event->retries, s.retries);
        EXPECT_EQ(event->done, s.done);
        EXPECT_EQ(databasemanager::instance()->getEventNumber(90).done, s.done);
    }
    // Only events still in play wait in the delayed list, once each.
    EXPECT_EQ(manager->delayedRemoteEventsCopy().size(), 1);
}

namespace {

// When the emulator read each request to a path that starts with the prefix (seconds on its own
// monotonic clock), oldest first.
std::vector<double> request_times(const kestro_test::Emulator& emulator, const std::string& prefix) {
    const auto reply = emulator.control("GET", "requests?bodies=0");
    std::vector<double> times;
    for (const auto& item :
         QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))["requests"].toArray()) {
        const QJsonObject request = item.toObject();
        if (request["target"].toString().toStdString().rfind(prefix, 0) == 0)
            times.push_back(request["began"].toDouble());
    }
    return times;
}

std::string download_of(std::int64_t file) { return "/api/file/" + std::to_string(file) + "/download"; }

}  // namespace

// A download that keeps failing goes again after pauses that grow, not ten times in a second.
TEST_P(RemoteFailures, a_failing_download_is_tried_again_after_growing_pauses) {
    EventManager::setRetryPauses(std::chrono::milliseconds(300), std::chrono::milliseconds(1200));
    start();
    ASSERT_EQ(emulator
                  ->control("POST", "faults",
                            R"({"method":"GET","path":"/api/file/[0-9]+/download","status":500,"times":3})")
                  .status,
              201);
    const std::int64_t file = bob_file(top, "late.txt", "at last");
    ASSERT_TRUE(wait_until([&] { return content_of(local("late.txt")) == "at last"; }));
    // Each event of the file waits its pause between two downloads: never more than two of them
    // (one per event: the file's creation and its content) come within a first pause.
    const std::vector<double> times = request_times(*emulator, download_of(file));
    ASSERT_GE(times.size(), 4u);
    for (std::size_t i = 0; i + 2 < times.size(); ++i) EXPECT_GE(times[i + 2] - times[i], 0.25) << i;
    EXPECT_GE(times.back() - times.front(), 0.3 + 0.6 + 1.2 - 0.05);
    const long long pauses[] = {300, 600, 1200, 1200};
    for (int attempts = 1; attempts <= 4; ++attempts)
        EXPECT_EQ(EventManager::retryPause(attempts).count(), pauses[attempts - 1]) << attempts;
}

// A platform edit whose download failed on every attempt is not lost: once given up, the
// catch-up reads the file again by its id and brings the platform's version down.
TEST_P(RemoteFailures, a_platform_edit_given_up_after_its_attempts_comes_down_with_the_catch_up) {
    EventManager::setRetryPauses(std::chrono::milliseconds(5), std::chrono::milliseconds(20));
    EventManager::instance()->setCatchUpPauses(std::chrono::milliseconds(300),
                                               std::chrono::milliseconds(600));
    kestro_test::log_capture log(loglevel::debug);
    start();
    const std::int64_t file = bob_file(top, "edited.txt", "first");
    ASSERT_TRUE(wait_until([&] { return content_of(local("edited.txt")) == "first"; }));
    // Every download of the file fails until its events are given up.
    const std::string fault = R"({"method":"GET","path":")" + download_of(file) + R"(","status":500})";
    ASSERT_EQ(emulator->control("POST", "faults", fault).status, 201);
    bob("PUT", "/api/file/" + std::to_string(file) + "/upload", "second");
    const auto given_up = [&] { return log.text().find("Nombre de tentative maxim") != std::string::npos; };
    ASSERT_TRUE(wait_until(given_up));
    EXPECT_EQ(content_of(local("edited.txt")), "first");
    int refused = 0;
    for (const auto& request : requests_to("GET", download_of(file)))
        if (request.status == 500) ++refused;
    EXPECT_GE(refused, 10);
    ASSERT_EQ(emulator->control("DELETE", "faults").status / 100, 2);

    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (content_of(local("edited.txt")) != "second" && std::chrono::steady_clock::now() < give_up) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    EXPECT_EQ(content_of(local("edited.txt")), "second");
}

// Another device deletes a file while a transfer here holds its path, and the path is still busy
// whenever the deletion is tried again, on the days after: the deletion is given up, then the
// catch-up reads the file again by its id, finds it gone from the platform, and the local file
// goes too instead of staying for good.
TEST_P(RemoteFailures, a_platform_deletion_given_up_after_its_attempts_is_applied_by_the_catch_up) {
    EventManager* manager = EventManager::instance();
    manager->setCatchUpPauses(std::chrono::milliseconds(300), std::chrono::milliseconds(600));
    start();
    const std::string path = local("deleted there.txt");
    const std::int64_t file = bob_file(top, "deleted there.txt", "synced here");
    // Every event of the file's making handled, its content event too.
    const auto made = static_cast<std::int64_t>(apimanager::instance()->get_api().get_latest_event());
    ASSERT_TRUE(wait_until([&] { return databasemanager::instance()->getEventNumber(made).done; }));
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(content_of(path), "synced here");

    const QDateTime first_day = QDateTime::currentDateTime();
    plat::set_fake_now(first_day);
    // Held as a transfer of the file holds it.
    busy_paths_registry* busy = busy_paths_registry::instance();
    ASSERT_TRUE(busy->add_path(path, true));
    bob("DELETE", "/api/file/" + std::to_string(file));
    std::int64_t deletion = 0;
    const auto waits_again = [&] {
        for (const SharedRemoteEvent& delayed : manager->delayedRemoteEventsCopy())
            if (delayed->type == remote_event_type::file_deleted && delayed->targetId == file) {
                deletion = delayed->eventId;
                return true;
            }
        return false;
    };
    const auto given_up = [&] { return deletion != 0 && databasemanager::instance()->getEventNumber(deletion).done; };
    bool waiting = wait_until(waits_again);
    // The reload of the waiting events on each of the next days, until the deletion is given up
    // after its failures on several days.
    for (int day = 1; waiting && day <= 7 && !given_up(); ++day) {
        plat::set_fake_now(first_day.addDays(day));
        manager->loadDelayedEventList();
        waiting = wait_until([&] { return waits_again() || given_up(); });
    }
    EXPECT_TRUE(exists(path));
    ASSERT_TRUE(busy->remove_path(path));
    ASSERT_TRUE(given_up()) << "the deletion was not given up";

    ASSERT_TRUE(wait_until([&] { return !exists(path); })) << "the file stayed here although the platform deleted it";
    EXPECT_TRUE(folder_tree_registry::instance()->file_local_path(1, file, true).empty());
}

// A file fetched back whose reads answer 404 for a moment is read again later by its id instead
// of being taken for a file gone from the platform.
TEST_P(RemoteFailures, a_file_fetched_back_while_its_reads_answer_404_is_read_again_later) {
    EventManager::instance()->setCatchUpPauses(std::chrono::milliseconds(300),
                                               std::chrono::milliseconds(600));
    start();
    const std::int64_t file = bob_file(top, "back.txt", "kept");
    ASSERT_TRUE(wait_until([&] { return content_of(local("back.txt")) == "kept"; }));
    ASSERT_TRUE(wait_idle());
    ASSERT_TRUE(QFile::remove(QString::fromStdString(local("back.txt"))));
    const std::string fault = R"({"method":"GET","path":"/api/file/[^/]+","status":404,"times":2})";
    ASSERT_EQ(emulator->control("POST", "faults", fault).status, 201);
    fetch_back_file(1, file, top);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (content_of(local("back.txt")) != "kept" && std::chrono::steady_clock::now() < give_up) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    EXPECT_EQ(content_of(local("back.txt")), "kept");
    int missing = 0;
    for (const auto& request : requests_to("GET", "/api/file/"))
        if (request.status == 404) ++missing;
    EXPECT_EQ(missing, 2);
}

INSTANTIATE_TEST_SUITE_P(Http, RemoteFailures, ::testing::Values(false), api_test::scheme_name);
