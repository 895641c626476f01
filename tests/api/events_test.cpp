// The event stream: the action/type table and the page reader, paging against the emulator
// (250 events in pages of 100 with the progress lines), the blocking poll woken by a new
// event, 202 replies, refusals that drop the session, ids above 2^32, and the non-blocking
// paging without a reply, which retries and ends on cancellation, on the engine's stop and
// after a bounded time.
#include "api/apifunctions.h"
#include "api/engine_stop.h"
#include "api/event_readers.h"
#include "api/jsonparsing.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"

#include "core/seam.h"
#include "core/translations.h"
#include "database/threadcanceller.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// Takes one event as JSON text through the parser and the single-event reader. The parsed document
// dies when the function returns, so the entity handed back has to own its strings.
RemoteEventEntity read_event(const std::string& json) {
    const rapidjson::Document document = jsonparsing::parse(json);
    return jsonparsing::get_node_event_infos(document);
}

// Each row becomes a small event with id 9, and every field derived from the action/type pair is
// compared with the row. A new pair needs a row here, because the reader gives the fallback code
// 34 to a pair it does not know.
TEST(EventReadersTest, ActionTypeTable) {
    struct row {
        const char* action;
        const char* type;
        int code;
        int option;
        int task;
        bool priority;
        bool flag_a;
        bool flag_b;
    };
    // The type can choose the option as well as the code: REINIT_TL gives 3 for "remote", 4 for
    // "local" and 2 for "Remote", so case matters. PARTIAL_SYNC and its LOCAL form give 6 for
    // "NO_REC" and 5 for the other types tried. Code 34 also belongs to known pairs such as
    // CO_CALC/move_to, so the code alone does not mark an event as unknown.
    const row rows[] = {
        {"NEW", "Fichier", 3, 0, 0, false, true, false},
        {"NEW", "Dossier", 6, 0, 0, false, false, false},
        {"EDIT", "Fichier", 4, 0, 0, false, true, false},
        {"EDIT", "Dossier", 7, 0, 0, false, false, false},
        {"DELETE", "Fichier", 5, 0, 0, false, true, false},
        {"DELETE", "Dossier", 8, 0, 0, false, false, false},
        {"NEW", "Lock", 11, 0, 0, false, true, false},
        {"DELETE", "Lock", 12, 0, 0, false, true, false},
        {"UPLOAD_REPORT", "anything", 15, 1, 1, true, false, true},
        {"NEW", "Droit", 16, 0, 0, false, false, false},
        {"EDIT", "Droit", 17, 0, 0, false, false, false},
        {"DELETE", "Droit", 18, 0, 0, false, false, false},
        {"DELETE", "Utilisateur", 19, 0, 0, false, false, false},
        {"EDIT", "Utilisateur", 21, 0, 0, false, true, false},
        {"DELETE", "ContenuUtilisateur", 20, 0, 0, false, false, false},
        {"DOWNLOAD_FILE_REQUEST", "Fichier", 3, 0, 0, true, true, false},
        {"DOWNLOAD_FILE_REQUEST", "Dossier", 34, 0, 0, false, true, false},
        {"CLEAN_REQUEST", "Clean", 23, 0, 0, false, false, true},
        {"CLEAN_REQUEST", "Reset", 24, 0, 0, false, false, true},
        {"CO_CALC", "move_to", 34, 0, 0, false, true, false},
        {"TESSALY_PAUSE", "", 32, 0, 0, false, true, false},
        {"UPLOAD_FILE_REQUEST", "x", 22, 0, 1, true, true, true},
        {"TESSALY_MAX_THREAD", "4", 34, 0, 0, false, true, false},
        {"REINIT_TL", "remote", 25, 3, 1, true, true, false},
        {"REINIT_TL", "local", 25, 4, 1, true, true, false},
        {"REINIT_TL", "Remote", 25, 2, 1, true, true, false},
        {"FULLREINIT_TL", "", 26, 0, 1, true, true, false},
        {"RESTART_TL", "", 31, 0, 0, true, true, false},
        {"PARTIAL_SYNC", "NO_REC", 28, 6, 1, true, true, false},
        {"PARTIAL_SYNC", "rec", 28, 5, 1, true, true, false},
        {"LOCAL_PARTIAL_SYNC", "NO_REC", 29, 6, 1, true, true, false},
        {"LOCAL_PARTIAL_SYNC", "", 29, 5, 1, true, true, false},
        {"DELETE_TEMP_FILES", "", 33, 0, 1, true, true, false},
    };
    // Capturing starts before the loop, so the text read afterwards covers the whole table and,
    // further down, the unknown pairs too.
    kestro_test::log_capture log(0);
    for (const row& r : rows) {
        const RemoteEventEntity e = read_event(std::string(R"({"id":9,"action":")") + r.action +
                                               R"(","type":")" + r.type + R"("})");
        // The EXPECT checks carry on after a failure, so each message names its pair; otherwise a
        // failing row could not be told from its neighbours.
        const std::string which = std::string(r.action) + "/" + r.type;
        EXPECT_EQ(e.type, r.code) << which;
        EXPECT_EQ(e.option, r.option) << which;
        EXPECT_EQ(e.taskId, r.task) << which;
        EXPECT_EQ(e.priority, r.priority) << which;
        EXPECT_EQ(e.typeFlagA, r.flag_a) << which;
        EXPECT_EQ(e.typeFlagB, r.flag_b) << which;
        EXPECT_EQ(e.maxAttempts, 10) << which;
    }
    std::string text = log.text();
    // No FATAL line may appear for the table. This is what separates the known pairs that read as
    // 34 from the unknown ones tried next.
    EXPECT_TRUE(api_test::messages(text, "FATAL").empty());
    EXPECT_TRUE(api_test::has_line(text, "DEBUG", "[DBG] Evenement distant de mise en pause"));
    EXPECT_TRUE(api_test::has_line(text, "DEBUG", "[DBG] Evenement distant support d'upload de fichier"));

    // "edit" and "clean" differ from known words only in case and still count as unknown; CO_CALC
    // is known but not with the type "other". All four pairs fall back to 34.
    for (const auto& [action, type] : std::vector<std::pair<std::string, std::string>>{
             {"edit", "Fichier"}, {"CO_CALC", "other"}, {"CLEAN_REQUEST", "clean"}, {"", ""}}) {
        EXPECT_EQ(read_event(R"({"id":9,"action":")" + action + R"(","type":")" + type + R"("})").type, 34);
    }
    text = log.text();
    // The list is compared whole, so one extra or missing FATAL line fails the test. The last
    // message ends in "-> / " because both its strings are empty.
    EXPECT_EQ(api_test::messages(text, "FATAL"),
              std::vector<std::string>(
                  {"[API] jsonparsing::get_node_event_infos : Event de type inconnu ->edit / Fichier",
                   "[API] jsonparsing::get_node_event_infos : Event de type inconnu ->CO_CALC / other",
                   "[API] jsonparsing::get_node_event_infos : Event de type inconnu ->CLEAN_REQUEST / clean",
                   "[API] jsonparsing::get_node_event_infos : Event de type inconnu -> / "}));

    // Ids keep their 64 bits; members of another kind read as 0 or empty.
    const RemoteEventEntity big = read_event(
        R"({"id":5000000000,"id_cible":3000000000,"id_parent":4294967297,"auteur":"bob","action":"NEW","type":"Fichier"})");
    // Cut to 32 bits, 5000000000 would read as 705032704 and 4294967297 as 1. 3000000000 fits an
    // unsigned 32-bit number but not a signed one, so the three values catch different kinds of
    // narrowing.
    EXPECT_EQ(big.eventId, 5000000000);
    EXPECT_EQ(big.targetId, 3000000000);
    EXPECT_EQ(big.parentId, 4294967297);
    EXPECT_EQ(big.author, "bob");
    const RemoteEventEntity odd =
        read_event(R"({"id":"7","id_cible":1.5,"auteur":3,"action":"NEW","type":"Fichier"})");
    // Nothing is converted: the string "7" does not become 7, and 1.5 is not rounded down to 1.
    EXPECT_EQ(odd.eventId, 0);
    EXPECT_EQ(odd.targetId, 0);
    EXPECT_EQ(odd.author, "");
}

// The page reader returns the events and writes the number to continue from into its second
// argument. A page that was read sets that number, to 0 when there is none to follow; a page that
// could not be read leaves it alone.
TEST(EventReadersTest, PagesAndResume) {
    kestro_test::log_capture log(0);
    std::uint64_t resume = 77;
    auto events = jsonparsing::get_events_list(
        R"({"events":[{"id":1,"action":"NEW","type":"Fichier"},{"id":0,"action":"NEW","type":"Fichier"},)"
        R"({"id":3,"action":"EDIT","type":"Dossier"}],"resume":18446744073709551615})",
        resume);
    // Three events go in and two come out, since the one with id 0 is skipped. Index 1 is
    // therefore the event with id 3, and its EDIT/Dossier pair gives code 7.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]->eventId, 3);
    EXPECT_EQ(events[1]->type, 7);
    // This is the largest unsigned 64-bit value, which a signed read could not hold.
    EXPECT_EQ(resume, 18446744073709551615u);
    for (const char* page : {R"({"events":[],"resume":0})", R"({"events":[],"resume":null})",
                             R"({"events":[]})", R"({"events":[],"resume":-4})",
                             R"({"events":[],"resume":2.5})"}) {
        // The number is put back to 77 before each page, so the 0 checked below must have been
        // written by that call and not left by the one before.
        resume = 77;
        EXPECT_TRUE(jsonparsing::get_events_list(page, resume).empty());
        EXPECT_EQ(resume, 0u) << page;
    }
    // Set once for three failing pages: none of them may touch the number, so it must still be 77
    // after the last.
    resume = 77;
    EXPECT_TRUE(jsonparsing::get_events_list("{\"events\":", resume).empty());
    EXPECT_TRUE(jsonparsing::get_events_list(R"({"events":{}})", resume).empty());
    EXPECT_TRUE(jsonparsing::get_events_list("[]", resume).empty());
    EXPECT_EQ(resume, 77u);
    // Only the first text fails to parse. The other two are valid JSON of the wrong shape:
    // "events" as an object, and an array as the root.
    EXPECT_EQ(api_test::messages(log.text(), "FATAL"),
              std::vector<std::string>(
                  {"[API] jsonparsing::get_events_list : Erreur de parsing du document JSON",
                   "[API] jsonparsing::get_events_list : Document JSON invalide ou imcomplet",
                   "[API] jsonparsing::get_events_list : Document JSON invalide ou imcomplet"}));
}

// A stop the test raises.
struct stop_flag : engine_stop {
    // Atomic because the test thread raises it while the thread that is paging reads it.
    std::atomic<bool> raised{false};
    bool stop_requested() const override { return raised; }
};

// Runs each test against an emulator and a signed-in client from CallTest, with a session that
// counts how often it was dropped. The first member holds the number the next appended event will
// get.
class EventsTest : public api_test::CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        session = api_test::test_session::install(client);
        // A short hold lets a poll that finds nothing come back after about a second.
        api_test::set_settings(*emulator, R"({"event_hold_seconds":1})");
        first = static_cast<std::int64_t>(client.get_latest_event()) + 1;
        // Cleared last, since asking for the latest event is itself a request and the tests count
        // what was sent after this point.
        api_test::clear_requests(*emulator);
    }
    // The retry timing is set through a free function, not on the client, so a test's short delays
    // would otherwise stay in force for the next test.
    void TearDown() override { set_event_retry_timing(event_retry_timing{}); }
    // Targets are numbered from 1. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void add_events(int count) {
        for (int i = 0; i < count; ++i) {
            const auto reply = emulator->control(
                "POST", "events", R"({"action":"NEW","type":"Fichier","id_cible":)" +
                                      std::to_string(i + 1) + "}");
            ASSERT_EQ(reply.status, 201);
        }
    }
    // Makes the emulator answer requests under the event path with the given effect. The effect is
    // a run of JSON members without the outer braces, as they are added here.
    void answer(const std::string& effect) {
        api_test::add_fault(*emulator, R"({"path":"/api/sync/event/.*",)" + effect + "}");
    }

    std::shared_ptr<api_test::test_session> session;
    std::int64_t first = 0;
    // Starts at -5, as status does, a value no check expects, so a first call that wrote nothing
    // would be noticed.
    std::int64_t last = -5;
    int status = -5;
    std::string error;
};

// The steps share one session, and its count of drops runs on through them: 0 after the answered
// polls, 1 after the 401, still 1 after the 503, then 2 and 3 after the two missing replies. A
// step moved or added changes the later counts.
TEST_P(EventsTest, BlockingPollAndItsAnswers) {
    client.set_language("fr");
    // Nothing comes during the hold: 202 without events.
    auto events = client.get_events_since(first, true, last, status, error, 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(status, 202);
    EXPECT_EQ(last, 0);
    auto log = api_test::requests(*emulator);
    // One request for the whole wait, to the path without "/non-blocking", which is the one the
    // paging form uses.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request_line, "GET /api/sync/event/" + std::to_string(first) + " HTTP/1.1");
    EXPECT_EQ(api_test::lines_named(log[0], "Accept-Language"),
              std::vector<std::string>{"Accept-Language: fr"});
    int timeout = 0, step = 0, max = 0;
    client.get_timeouts(&timeout, &step, &max);
    EXPECT_EQ(std::vector<int>({timeout, step, max}), std::vector<int>({30, 10, 120}));

    // An event appended while the request waits ends the wait.
    api_test::set_settings(*emulator, R"({"event_hold_seconds":60})");
    // The waiting call gets its own copy of the client and its own result variables, so the worker
    // does not write to the fixture's members while the test thread goes on.
    auto waiting = std::async(std::launch::async, [this] {
        std::int64_t resume = 0;
        int answered = 0;
        std::string text;
        apifunctions copy(client);
        auto page = copy.get_events_since(first, true, resume, answered, text, 0);
        return std::make_pair(answered, std::move(page));
    });
    // Gives the request time to reach the emulator and wait there. With the event appended first,
    // the poll would simply find it, and the wake-up would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    add_events(1);
    // With a hold of 60 seconds, a 200 carrying the event shows that the event ended the wait and
    // not the hold running out.
    auto [answered, page] = waiting.get();
    EXPECT_EQ(answered, 200);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]->eventId, first);
    EXPECT_EQ(page[0]->type, 3);
    EXPECT_EQ(page[0]->targetId, 1);
    EXPECT_EQ(session->drops(), 0);

    // 401: resume -1, the error text, the session dropped.
    kestro_test::log_capture capture(0);
    answer(R"("times":1,"status":401,"body":{"error":"E"})");
    std::int64_t resume = 0;
    // Calls getEventSince directly, the name the log lines below carry. The number starts at 0, so
    // the -1 can only come from the call.
    EXPECT_TRUE(client.getEventSince(first, true, resume, status, error).empty());
    EXPECT_EQ(resume, -1);
    EXPECT_EQ(status, 401);
    EXPECT_EQ(error, "E");
    EXPECT_EQ(session->drops(), 1);
    // 503: FATAL, the session kept.
    answer(R"("times":1,"status":503,"body":{"error":"down"})");
    EXPECT_TRUE(client.get_events_since(first, true, last, status, error, 0).empty());
    EXPECT_EQ(status, 503);
    EXPECT_EQ(session->drops(), 1);
    // No reply: the blocking form stops at once and drops the session.
    answer(R"("times":2,"close":true)");
    EXPECT_TRUE(client.get_events_since(first, true, last, status, error, 0).empty());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(session->drops(), 2);
    // A reply that is not the platform's counts as none.
    answer(R"("times":1,"html":true)");
    EXPECT_TRUE(client.get_events_since(first, true, last, status, error, 0).empty());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(session->drops(), 3);
    const std::string text = capture.text();
    EXPECT_TRUE(api_test::has_line(text, "ERROR", "[API] (getEventSince) Code 401 recu. E"));
    EXPECT_TRUE(api_test::has_line(text, "FATAL", "[API] (getEventSince) Code 503 recu. down"));
    // One line for the closed connection and one for the HTML page: both are reported as code 0,
    // with no error text.
    EXPECT_EQ(api_test::count_lines(text, "ERROR", "[API] (getEventSince) Code 0 recu. "), 2);
    EXPECT_TRUE(api_test::has_line(text, "DEBUG",
                                   "[DBG] Recuperation des evenements RT : /api/sync/event/" +
                                       std::to_string(first)));

    // Paging from number 0 gives an empty list; status and the number to continue from are not
    // checked here.
    EXPECT_TRUE(client.get_events_since(0, false, last, status, error, 0).empty());
}

// The logger returns true for a refusal and then replaces the message with the body's "error"
// text. For 200 and 202 it returns false and leaves the message as it was.
TEST_P(EventsTest, StatusLogger) {
    kestro_test::log_capture log(0);
    std::string message = "kept";
    // The body does carry an error text, yet the message stays "kept": the status code decides,
    // not the body.
    EXPECT_FALSE(client.log_status_code(200, "f", R"({"error":"x"})", message));
    EXPECT_FALSE(client.log_status_code(202, "f", "", message));
    EXPECT_EQ(message, "kept");
    EXPECT_TRUE(client.log_status_code(404, "f", R"({"error":"gone"})", message));
    EXPECT_EQ(message, "gone");
    // A body that is not JSON empties the message, so "gone" from the call before does not linger
    // as the reason for this one.
    EXPECT_TRUE(client.log_status_code(402, "f", "<html>", message));
    EXPECT_EQ(message, "");
    // Neither the 404 nor the 402 costs the session.
    EXPECT_EQ(session->drops(), 0);
    const std::string text = log.text();
    EXPECT_TRUE(api_test::has_line(text, "ERROR", "[API] (f) Code 404 recu. gone"));
    EXPECT_TRUE(api_test::has_line(text, "ERROR", "[API] (f) Code 402 recu. "));
}

// Bool() runs every EventsTest twice, once for each value of the parameter.
INSTANTIATE_TEST_SUITE_P(Schemes, EventsTest, ::testing::Bool(), api_test::scheme_name);

// The heavier runs over plain HTTP, with control calls on one kept connection.
class EventPagingTest : public ::testing::Test {
protected:
    // The emulator comes first because the control connection and the client are both made from
    // it. The options are asked for here and not in a constructor, where a derived class's
    // override would not yet be reached.
    void SetUp() override {
        configurationmanager::instance()->set_username("alice");
        emulator = std::make_unique<kestro_test::Emulator>(options());
        control = std::make_unique<api_test::quick_control>(*emulator);
        client = api_test::signed_in_client(*emulator);
        session = api_test::test_session::install(client);
    }
    void TearDown() override { set_event_retry_timing(event_retry_timing{}); }
    virtual kestro_test::EmulatorOptions options() { return {}; }
    // Targets are numbered from 0 here, so an event's target equals its place in the list; the
    // paging test relies on that.
    void add_events(int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(control->call("POST", "events",
                                    R"({"action":"EDIT","type":"Fichier","id_cible":)" +
                                        std::to_string(i) + "}")
                          .status,
                      201);
        }
    }

    // Members are destroyed in reverse order, so the emulator declared first outlives the control
    // connection and the client that talk to it.
    std::unique_ptr<kestro_test::Emulator> emulator;
    std::unique_ptr<api_test::quick_control> control;
    apifunctions client;
    std::shared_ptr<api_test::test_session> session;
    std::int64_t last = -5;
    int status = -5;
    std::string error;
};

TEST_F(EventPagingTest, PagesOfAHundredWithTheirProgress) {
    // The 250 events get the numbers 100 to 349, which makes pages starting at 100, 200 and 300,
    // the last with 50 events.
    ASSERT_EQ(control->call("PUT", "settings", R"({"next_event_id":100,"event_page_size":100})").status, 200);
    add_events(250);
    api_test::clear_requests(*emulator);
    kestro_test::log_capture log(0);
    // The last argument is the latest event number, used for the progress. From 100 to 300 is a
    // span of 200, and the pages starting at 100, 200 and 300 lie 0, 100 and 200 into it: 0%, 50%
    // and 100%.
    const auto events = client.get_events_since(100, false, last, status, error, 300);
    ASSERT_EQ(events.size(), 250u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]->eventId, static_cast<std::int64_t>(100 + i));
        EXPECT_EQ(events[i]->targetId, static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(status, 200);
    EXPECT_EQ(last, 0);
    std::vector<std::string> targets;
    for (const auto& request : api_test::requests(*emulator)) targets.push_back(request.target);
    // Each page's resume number becomes the number in the next path, and no request follows the
    // last page, which leaves 0.
    EXPECT_EQ(targets, std::vector<std::string>({"/api/sync/event/100/non-blocking",
                                                 "/api/sync/event/200/non-blocking",
                                                 "/api/sync/event/300/non-blocking"}));
    const std::string label = "[GUI] " + translations::instance()->tr("TL_GUI_GENERATING_EVENTS");
    EXPECT_EQ(api_test::messages(log.text(), "INFO"),
              std::vector<std::string>({label + " 0% (1/2)", label + " 50% (1/2)", label + " 100% (1/2)"}));

    // Without a latest number, no progress; an unreadable page ends the paging.
    api_test::add_fault(*emulator, R"({"path":"/api/sync/event/200/non-blocking","times":1,"status":200,"body":"{\"events\""})");
    kestro_test::log_capture broken(0);
    const auto cut = client.get_events_since(100, false, last, status, error, 0);
    // The first page's 100 events are kept although the second could not be read. Status and last
    // read as they do after a complete run, 200 and 0; the count and the FATAL line show the
    // difference.
    EXPECT_EQ(cut.size(), 100u);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(last, 0);
    const std::string text = broken.text();
    EXPECT_TRUE(api_test::messages(text, "INFO").empty());
    EXPECT_TRUE(api_test::has_line(text, "FATAL",
                                   "[API] jsonparsing::get_events_list : Erreur de parsing du document JSON"));
    // A page whose resume does not go forward ends the paging.
    api_test::add_fault(*emulator, R"({"path":"/api/sync/event/100/non-blocking","times":1,"status":200,"body":{"events":[],"resume":100}})");
    EXPECT_TRUE(client.get_events_since(100, false, last, status, error, 0).empty());
    // The page asked for at 100 names 100 again. Following it would mean asking for the same page
    // over and over, so the paging stops and hands that number back.
    EXPECT_EQ(last, 100);
    // A refused page ends it too.
    api_test::add_fault(*emulator, R"({"path":"/api/sync/event/200/non-blocking","times":1,"status":403})");
    EXPECT_EQ(client.get_events_since(100, false, last, status, error, 0).size(), 100u);
    EXPECT_EQ(status, 403);
    // 401 ends it at once, with what was gathered before.
    api_test::add_fault(*emulator, R"({"path":"/api/sync/event/300/non-blocking","times":1,"status":401})");
    // The pages at 100 and 200 were read before the refusal at 300, hence 200 events.
    EXPECT_EQ(client.get_events_since(100, false, last, status, error, 0).size(), 200u);
    EXPECT_EQ(status, 401);
    // This counts the whole test: the 403 before did not drop the session, only the 401 did.
    EXPECT_EQ(session->drops(), 1);
}

TEST_F(EventPagingTest, WithoutAReplyTheSameNumberIsAskedAgain) {
    ASSERT_EQ(control->call("PUT", "settings", R"({"next_event_id":10})").status, 200);
    add_events(3);
    // A pause of 50 ms between attempts keeps the test short, while the limit of five minutes is
    // far too long to end the run before the closed connections are used up.
    set_event_retry_timing(event_retry_timing{std::chrono::milliseconds(50), std::chrono::minutes(5)});
    api_test::add_fault(*emulator, R"({"path":"/api/sync/event/.*","times":3,"close":true})");
    api_test::clear_requests(*emulator);
    const auto events = client.get_events_since(10, false, last, status, error, 0);
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(status, 200);
    const auto sent = api_test::requests(*emulator);
    // Only a lower bound is checked. What matters is that each request names 10: a lost reply
    // brings no resume number, so moving on could skip events.
    ASSERT_GE(sent.size(), 2u);
    for (const auto& request : sent) EXPECT_EQ(request.target, "/api/sync/event/10/non-blocking");
    EXPECT_GE(session->drops(), 1);
}

TEST_F(EventPagingTest, WithoutAReplyItGivesUpAfterABoundedTime) {
    // 300 ms in all with pauses of 20 ms leaves room for several attempts before the limit ends
    // them.
    set_event_retry_timing(event_retry_timing{std::chrono::milliseconds(20), std::chrono::milliseconds(300)});
    // Without "times" the fault is not used up, so no attempt gets a reply and only the time limit
    // can end the loop.
    api_test::add_fault(*emulator, R"({"path":"/api/sync/event/.*","close":true})");
    const auto events = client.get_events_since(5, false, last, status, error, 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(status, 0);
    EXPECT_GE(api_test::requests(*emulator).size(), 2u);
}

TEST_F(EventPagingTest, WithoutAReplyTheEngineStopAndCancellationEndIt) {
    // The limit of an hour rules out giving up by time, so an early return must come from the stop
    // or the cancellation.
    set_event_retry_timing(event_retry_timing{std::chrono::milliseconds(50), std::chrono::hours(1)});
    api_test::add_fault(*emulator, R"({"path":"/api/sync/event/.*","close":true})");
    auto stop = std::make_shared<stop_flag>();
    // The test keeps its own pointer to the installed stop, so it can raise and lower it while the
    // paging runs.
    seam<engine_stop>::install(stop);
    auto stopped = std::async(std::launch::async, [this] {
        std::int64_t resume = 0;
        int answered = -1;
        std::string text;
        apifunctions copy(client);
        copy.get_events_since(5, false, resume, answered, text, 0);
        return answered;
    });
    // Several pauses of 50 ms fit in here, so the worker is already retrying when the stop is
    // raised.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop->raised = true;
    // Waits for the worker before the flag is lowered again. Lowered too soon, the flag could be
    // missed and the retries would go on; left raised, it would end the second run before the
    // cancellation could.
    EXPECT_EQ(stopped.get(), 0);
    stop->raised = false;

    // 0 means the worker has not yet given its id. The test waits for another value, since
    // cancel_thread needs the id of the thread that is paging.
    std::atomic<int> thread_id{0};
    auto cancelled = std::async(std::launch::async, [this, &thread_id] {
        thread_id = threadcanceller::current_thread_id();
        std::int64_t resume = 0;
        int answered = -1;
        std::string text;
        apifunctions copy(client);
        copy.get_events_since(5, false, resume, answered, text, 0);
        // Asked on the worker itself once the paging has returned, to see whether the cancelled
        // thread is still listed.
        return std::make_pair(answered, threadcanceller::instance()->is_registered(thread_id));
    });
    while (thread_id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    threadcanceller::instance()->cancel_thread(thread_id, "stop");
    const auto [answered, still_registered] = cancelled.get();
    // The worker's variable began at -1, so 0 shows that the call wrote its "no reply" status
    // before it ended.
    EXPECT_EQ(answered, 0);
    EXPECT_FALSE(still_registered);
}

class BigEventIdsTest : public EventPagingTest {
protected:
    // Called from the base SetUp, so the emulator starts with ids based at 4294967296, which is
    // 2^32. Folder ids are then too large for 32 bits from the start.
    kestro_test::EmulatorOptions options() override {
        kestro_test::EmulatorOptions o;
        o.extra_args = {"--id-base", "4294967296"};
        return o;
    }
};

TEST_F(BigEventIdsTest, IdsAbove32BitsKeepTheirValue) {
    // Event numbers are set apart from the folder ids, so both kinds are above 2^32 in the one
    // event read below.
    ASSERT_EQ(control->call("PUT", "settings", R"({"next_event_id":5000000000})").status, 200);
    const std::int64_t root = client.get_account_infos().first->roots.at(0);
    const auto folder = client.create_folder("Docs", root, false, nullptr, true);
    ASSERT_EQ(folder.second, API_OK);
    // Guards the test itself: with a small folder id the comparisons below would pass without
    // proving anything about wide ids.
    ASSERT_GT(folder.first->id, 4294967296);
    const auto events = client.get_events_since(5000000000, false, last, status, error,
                                                client.get_latest_event());
    // Creating the folder is the only change since the number was set, so one NEW/Dossier event is
    // expected, with code 6.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->eventId, 5000000000);
    EXPECT_EQ(events[0]->type, 6);
    EXPECT_EQ(events[0]->targetId, folder.first->id);
    EXPECT_EQ(events[0]->parentId, root);
    // The author is the user name the base SetUp put in the configuration before signing in.
    EXPECT_EQ(events[0]->author, "alice");
}

}  // namespace
