// The libcurl transport against the platform emulator, over HTTP and HTTPS: queueing rules,
// several requests in one run, redirections returned, time-outs and their growth, streaming to
// and from files, the reasons of refused secure connections, and the built-in callbacks' buffer
// and seek rules.
#include "api/curl_client.h"
#include "api/curl_request.h"
#include "api/support/api_support.h"
#include "api/support/call_support.h"
#include "api/tls_failures.h"
#include "core/error_kinds.h"
#include "core/error_manager.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"

#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"
#include "support/syscall_counter.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>
#include <list>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using api_test::EmulatorTest;

// Queues one request, runs the client until it is done and takes the reply by its identifier. The
// check is an EXPECT because GoogleTest's ASSERT macros need a function returning void; callers
// therefore test the pointer before they use it.
std::unique_ptr<http_response> run_one(curl_client& client, const std::string& url, int method,
                                       const std::string& body = {}) {
    int id = -1;
    EXPECT_TRUE(client.perform(&id, url, method, nullptr, body));
    client.run();
    return client.take_response(id);
}

class TransportTest : public EmulatorTest {};

// Four calls are refused before anything is queued: an empty URL, an empty source path, a source
// file that does not exist and an empty destination path. None of them writes to id, which keeps
// its -1, and the first accepted request still gets identifier 0.
TEST_P(TransportTest, UnusableRequestsAreRefusedWithoutUsingAnIdentifier) {
    curl_client client;
    const std::string file = kestro_test::make_temp_dir("t") + "/body.bin";
    kestro_test::write_file(file, "abc");
    int id = -1;
    EXPECT_FALSE(client.perform(&id, "", http_method::get, nullptr, ""));
    EXPECT_FALSE(client.perform_from_file(&id, url("/api/x"), http_method::put, nullptr, ""));
    EXPECT_FALSE(client.perform_from_file(&id, url("/api/x"), http_method::put, nullptr,
                                          file + ".missing"));
    EXPECT_FALSE(client.perform_to_file(&id, url("/api/x"), http_method::get, nullptr, "", ""));
    EXPECT_EQ(id, -1);
    // An identifier that was not handed out yet gives a null reply rather than an empty one.
    EXPECT_EQ(client.take_response(0), nullptr);
    ASSERT_TRUE(client.perform(&id, url("/api/publicconfig"), http_method::get, nullptr, ""));
    EXPECT_EQ(id, 0);
}

TEST_P(TransportTest, TwoRequestsCompleteInOneRunAndAreTakenOnce) {
    curl_client client;
    int first = -1;
    int second = -1;
    ASSERT_TRUE(client.perform(&first, url("/api/publicconfig"), http_method::get, nullptr, ""));
    ASSERT_TRUE(client.perform(&second, url("/no/such/path"), http_method::get, nullptr, ""));
    EXPECT_EQ(second, first + 1);
    client.run();
    // Taken in the reverse order of queueing: a reply is found by its identifier, not by its place
    // in the queue.
    const auto b = client.take_response(second);
    const auto a = client.take_response(first);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->outcome, request_outcome::ok);
    EXPECT_EQ(a->status, 200);
    EXPECT_NE(a->body.find("features"), std::string::npos);
    EXPECT_EQ(b->outcome, request_outcome::ok);
    EXPECT_EQ(b->status, 404);  // a status is never a transport error
    // Taking a reply removes it from the client, so a second take of the same identifier gives
    // null.
    EXPECT_EQ(client.take_response(first), nullptr);
}

TEST_P(TransportTest, HeaderLinesAreKeptWithoutLineEndsAndTheBlankLine) {
    curl_client client;
    const auto response = run_one(client, url("/api/publicconfig"), http_method::get);
    ASSERT_TRUE(response);
    ASSERT_FALSE(response->headers.empty());
    EXPECT_EQ(response->headers.front(), "HTTP/1.1 200 OK");  // HTTP/1.1, never HTTP/2
    // Each kept line is bare text, which is what lets a caller compare a whole line, as the
    // look-up below does.
    for (const std::string& line : response->headers) {
        EXPECT_FALSE(line.empty());
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    }
    EXPECT_NE(std::find(response->headers.begin(), response->headers.end(),
                        "X-Kestrova-Version: 7.2.0"),
              response->headers.end());
}

TEST_P(TransportTest, RedirectionsAreReturnedNotFollowed) {
    api_test::add_fault(*emulator, R"({"path":"/api/publicconfig","redirect":"https://elsewhere/x"})");
    curl_client client;
    const auto response = run_one(client, url("/api/publicconfig"), http_method::get);
    ASSERT_TRUE(response);
    // A 301 is an answer like another, so the outcome is ok; the target is left in the Location
    // line for the caller to read.
    EXPECT_EQ(response->outcome, request_outcome::ok);
    EXPECT_EQ(response->status, 301);
    EXPECT_NE(std::find(response->headers.begin(), response->headers.end(),
                        "Location: https://elsewhere/x"),
              response->headers.end());
    EXPECT_EQ(api_test::requests(*emulator).size(), 1u);
}

TEST_P(TransportTest, MethodsArriveAsAskedWithoutExpect) {
    curl_client client;
    // One client sends all five in turn, so an option set for one method and left behind would
    // show in the next. Only the POST is given a body.
    for (int method : {http_method::head, http_method::get, http_method::post, http_method::put,
                       http_method::del}) {
        const auto response = run_one(client, url("/api/publicconfig"), method,
                                      method == http_method::post ? "{}" : "");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->outcome, request_outcome::ok);
    }
    const auto log = api_test::requests(*emulator);
    ASSERT_EQ(log.size(), 5u);
    const char* names[] = {"HEAD", "GET", "POST", "PUT", "DELETE"};
    // The emulator logs requests in order of arrival, so names must keep the order of the loop
    // above.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(log[i].method, names[i]);
        // An Expect line would make the sender wait for an interim reply before it sends the body.
        EXPECT_TRUE(api_test::lines_named(log[i], "Expect").empty());
    }
    EXPECT_EQ(log[2].body, "{}");
    // The DELETE has no body and says so with an explicit zero length.
    EXPECT_EQ(api_test::lines_named(log[4], "Content-Length"),
              std::vector<std::string>{"Content-Length: 0"});
}

TEST_P(TransportTest, AHeadReplyHandsTheHeaderBlockToTheBody) {
    curl_client client;
    const auto response = run_one(client, url("/api/publicconfig"), http_method::head);
    ASSERT_TRUE(response);
    // A HEAD reply has no body of its own, so the body receives the raw header block. Its line
    // ends are kept here, unlike in the headers list; the 15 characters compared are the status
    // line without its end.
    EXPECT_EQ(response->body.compare(0, 15, "HTTP/1.1 200 OK"), 0);
    EXPECT_NE(response->body.find("X-Kestrova-Version: 7.2.0\r\n"), std::string::npos);
}

TEST_P(TransportTest, StreamsReplyBodiesIntoFilesAndFilesIntoRequests) {
    // The odd 7 bytes leave a last piece that does not fill a buffer, so the file is complete only
    // if the remainder is written out before the reply is handed over.
    const std::string content = api_test::publish_installer(*emulator, "setup.bin", 3 * 1024 * 1024 + 7);
    const std::string dir = kestro_test::make_temp_dir("stream");
    curl_client client;
    int id = -1;
    // The destination already exists, so the comparison below also shows that the reply replaces
    // the old content instead of being added after it.
    kestro_test::write_file(dir + "/out.bin", "old content that is longer than nothing");
    ASSERT_TRUE(client.perform_to_file(&id, url("/updates/setup.bin"), http_method::get, nullptr,
                                       "", dir + "/out.bin"));
    client.run();
    auto response = client.take_response(id);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // The content went to the file alone; the reply keeps its status but holds no second copy in
    // memory.
    EXPECT_TRUE(response->body.empty());
    EXPECT_TRUE(kestro_test::read_file(dir + "/out.bin") == content);

    // Clears the download from the log, so that the single entry expected below is the PUT.
    api_test::clear_requests(*emulator);
    // Sends back the file just received, which closes the loop: the same bytes must come out of
    // the emulator's log.
    ASSERT_TRUE(client.perform_from_file(&id, url("/api/upload-target"), http_method::put, nullptr,
                                         dir + "/out.bin"));
    client.run();
    response = client.take_response(id);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->outcome, request_outcome::ok);
    const auto log = api_test::requests(*emulator);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_TRUE(log[0].body == content);
}

TEST_P(TransportTest, TimeOutsGrowByTheirStepUpToTheCeiling) {
    kestro_test::log_capture log;
    api_test::add_fault(*emulator, R"({"path":"/api/slow","stall":6})");
    curl_client client;
    // Starts at 1, grows by 1 at each time-out and stops at 3. The stalled reply outlasts even the
    // ceiling, so the four rounds all time out and the value read after each is 2, 3, 3, 3.
    client.set_adaptive_timeout(1, 1, 3);
    std::vector<int> seen;
    for (int round = 0; round < 4; ++round) {
        const auto response = run_one(client, url("/api/slow"), http_method::get);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->outcome, request_outcome::timeout);
        EXPECT_EQ(response->status, 0);
        int timeout = 0;
        // Null is accepted for the values the caller does not want.
        client.get_timeouts(&timeout, nullptr, nullptr);
        seen.push_back(timeout);
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 3, 3}));
    EXPECT_NE(log.text().find("[Mis] Une requete a timeout "), std::string::npos);

    client.set_timeout(0);  // no time-out options at all: the stalled reply arrives
    int timeout = -1;
    int step = -1;
    int max = -1;
    // Setting a fixed time-out also puts the step back to 0, so it no longer grows; the ceiling of
    // 3 stays as it was.
    client.get_timeouts(&timeout, &step, &max);
    EXPECT_EQ(timeout, 0);
    EXPECT_EQ(step, 0);
    EXPECT_EQ(max, 3);
    const auto response = run_one(client, url("/api/slow"), http_method::get);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->outcome, request_outcome::ok);
    // The fault only delays the reply: the path is unknown to the emulator, so what finally
    // arrives is its ordinary 404.
    EXPECT_EQ(response->status, 404);
}

TEST_P(TransportTest, AConnectionClosedWithoutReplyIsATransportError) {
    api_test::add_fault(*emulator, R"({"path":"/api/publicconfig","close":true})");
    curl_client client;
    const auto response = run_one(client, url("/api/publicconfig"), http_method::get);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->outcome, request_outcome::error);
    // No status line came, so the status stays 0; the outcome is what separates this from an
    // answer of the server.
    EXPECT_EQ(response->status, 0);
}

TEST_P(TransportTest, ACopyTakesTheSettingsButNoConnection) {
    curl_client original;
    original.set_adaptive_timeout(30, 10, 120);
    original.set_user_agent("Agent/1");
    original.set_compression(1);
    original.set_keepalive(15, 1);
    // The reply itself is not looked at; this request puts the original's header lines in the log,
    // where they are compared with those of the copy.
    const auto first = run_one(original, url("/api/publicconfig"), http_method::get);
    curl_client copy;
    // Copies the time-out, its step and its ceiling, the user agent and the compression, as the
    // checks below read them back or find them on the wire.
    copy.copy_settings(&original);
    int timeout = 0, step = 0, max = 0;
    copy.get_timeouts(&timeout, &step, &max);
    EXPECT_EQ(timeout, 30);
    EXPECT_EQ(step, 10);
    EXPECT_EQ(max, 120);
    EXPECT_EQ(copy.get_compression(), 1);
    int id = -1;
    ASSERT_TRUE(copy.perform(&id, url("/api/publicconfig"), http_method::get, nullptr, ""));
    // Identifiers start again at 0: the count of requests belongs to each client and is not among
    // the copied settings.
    EXPECT_EQ(id, 0);
    copy.run();
    ASSERT_TRUE(copy.take_response(id));
    const auto log = api_test::requests(*emulator);
    ASSERT_EQ(log.size(), 2u);
    for (const auto& request : log) {
        EXPECT_EQ(api_test::lines_named(request, "User-Agent"),
                  std::vector<std::string>{"User-Agent: Agent/1"});
        // Compression setting 1 is what puts this line on both requests.
        EXPECT_EQ(api_test::lines_named(request, "Accept-Encoding"),
                  std::vector<std::string>{"Accept-Encoding: deflate,gzip"});
    }
}

// A client made per call takes the handles an earlier client left: nothing of the earlier call
// (its method, headers, body, status or failure) reaches the later one, whichever way it ended.
TEST_P(TransportTest, AClientAfterAnotherReportsOnlyItsOwnCall) {
    const std::string file = kestro_test::make_temp_dir("t") + "/body.bin";
    kestro_test::write_file(file, "file body");
    // One way for the earlier call to end, with what it must report itself. The rows differ in
    // method, in where the body comes from and in failure, since each of these could stay behind
    // on a handle that is used again.
    struct earlier_call {
        const char* name;
        const char* fault;  // empty: none
        int method;
        bool from_file;
        int outcome;
        int status;
    };
    const earlier_call cases[] = {
        {"closed without reply", R"({"path":"/api/earlier","times":1,"close":true})", http_method::get, false,
         request_outcome::error, 0},
        {"refused", R"({"path":"/api/earlier","times":1,"status":500})", http_method::post, false,
         request_outcome::ok, 500},
        {"put from a file", "", http_method::put, true, request_outcome::ok, 404},
        {"head", "", http_method::head, false, request_outcome::ok, 404},
    };
    for (const earlier_call& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults and the log are emptied for each row. Otherwise the fault on /api/later would
        // outlive its row, and the search of the log below would find the request of the row
        // before.
        api_test::clear_faults(*emulator);
        // An empty string means that the row needs no fault.
        if (*c.fault) api_test::add_fault(*emulator, c.fault);
        api_test::clear_requests(*emulator);
        {
            // The inner block destroys this client before the later one is made; only then are its
            // handles free to be taken again.
            curl_client earlier;
            earlier.set_user_agent("Earlier/1");
            earlier.set_timeout(30);
            const std::list<std::string> headers{"X-Earlier: yes"};
            int id = -1;
            // Only the POST row sends a body from memory and only the PUT row sends the file; the
            // GET and HEAD rows pass an empty body.
            ASSERT_TRUE(c.from_file
                            ? earlier.perform_from_file(&id, url("/api/earlier"), c.method, &headers, file)
                            : earlier.perform(&id, url("/api/earlier"), c.method, &headers,
                                              c.method == http_method::post ? "earlier body" : ""));
            earlier.run();
            const auto response = earlier.take_response(id);
            ASSERT_TRUE(response);
            EXPECT_EQ(response->outcome, c.outcome);
            EXPECT_EQ(response->status, c.status);
        }
        curl_client later;
        // The later client is given no settings at all, so a header, method or body from the
        // earlier call can only have come with the handle.
        const auto ok = run_one(later, url("/api/publicconfig"), http_method::get);
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->outcome, request_outcome::ok);
        EXPECT_EQ(ok->status, 200);
        EXPECT_NE(ok->body.find("features"), std::string::npos);
        // And a failure after a success is the failure, not the success before it (every time:
        // libcurl sends again a request whose reused connection closed without a reply).
        api_test::add_fault(*emulator, R"({"path":"/api/later","close":true})");
        const auto failed = run_one(later, url("/api/later"), http_method::get);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->outcome, request_outcome::error);
        EXPECT_EQ(failed->status, 0);
        // The body of the success just before must not remain: it would pass for the content of
        // the failed call.
        EXPECT_TRUE(failed->body.empty());

        const auto log = api_test::requests(*emulator);
        // Picks out the later client's good request by its path, because the log also holds the
        // earlier call and the failed one.
        const auto later_request = std::find_if(log.begin(), log.end(), [](const auto& request) {
            return request.target.find("/api/publicconfig") == 0;
        });
        ASSERT_NE(later_request, log.end());
        EXPECT_EQ(later_request->method, "GET");
        EXPECT_TRUE(later_request->body.empty());
        EXPECT_TRUE(api_test::lines_named(*later_request, "X-Earlier").empty());
        // This client set no user agent, so there must be no such line; Earlier/1 here would mean
        // that the handle kept the old option.
        EXPECT_TRUE(api_test::lines_named(*later_request, "User-Agent").empty());
    }
}

// Clients made and dropped one after another on a thread, as each upload and check makes its own:
// libcurl closing a handle swaps the SIGPIPE action out and back, twice a client.
TEST_P(TransportTest, ClientsMadePerCallCloseNoHandle) {
    {
        curl_client first;  // the pool's handle exists before the count
        ASSERT_TRUE(run_one(first, url("/api/publicconfig"), http_method::get));
    }
    // Counts from here on, for this thread only, the system call that changes a signal's action.
    // Other threads, such as one serving the emulator, do not disturb the count.
    kestro_test::syscall_counter signal_actions(static_cast<pid_t>(::syscall(SYS_gettid)), {SYS_rt_sigaction});
    if (!signal_actions.available()) GTEST_SKIP() << "the kernel's system call tracepoint cannot be read here";
    constexpr int clients = 10;
    for (int i = 0; i < clients; ++i) {
        curl_client client;
        const auto response = run_one(client, url("/api/publicconfig"), http_method::get);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
    }
    // The count must be exactly zero: a single handle closed by one of the ten clients would
    // already show, since its close changes the SIGPIPE action.
    EXPECT_EQ(signal_actions.count(), 0);
}

// Runs each TransportTest case above twice, once per value, with scheme_name supplying the
// readable suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Scheme, TransportTest, ::testing::Values(false, true),
                         api_test::scheme_name);

// --- Refused secure connections -------------------------------------------------------------

// The error notifications about secure connections posted since the last call: "+server reason"
// for each one added, "-" for each one withdrawn.
std::vector<std::string> connection_notices() {
    std::vector<std::string> out;
    // Fetching empties the group, so each assertion sees only what was posted since the one
    // before. A test must therefore read the notices at every step it wants to tell apart.
    for (const auto& message : msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP)) {
        // A withdrawal is recorded without looking at its error type, whereas an added notice of
        // another type is left out. The group must hold no other errors' withdrawals, which is why
        // SetUp empties it.
        if (!message->get<bool>(ERROR_NOTIF_ADDED)) {
            out.push_back("-");
        } else if (message->get<error_type::error_type>(ERROR_NOTIF_TYPE) == error_type::secure_connection) {
            out.push_back("+" + message->get<std::string>(ERROR_NOTIF_OBJ) + " " +
                          message->get<std::string>(ERROR_NOTIF_OBJ2));
        }
    }
    return out;
}

// Gives each test a blank state, because the known reasons, the error manager and the message
// queue are shared by the whole process. TearDown clears the reasons again so that tests outside
// this fixture do not inherit them.
class SecureConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        tls_failures::reset();
        error_manager::destroy_instance();
        // Comes last, so that whatever the two resets post is thrown away with the older messages.
        msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP);
    }
    void TearDown() override { tls_failures::reset(); }
};

// A certificate the client cannot trust refuses the connection before any request; the reason,
// in libcurl's words, is logged once while it stays the same and shown to the user.
TEST_F(SecureConnectionTest, TheReasonOfARefusedCertificateIsLoggedOnceAndShown) {
    // reason_holds is only a fragment to look for; the full text comes from libcurl and is read
    // back from tls_failures.
    struct row {
        const char* name;
        api_test::test_certificate certificate;
        const char* reason_holds;
    };
    const row rows[] = {
        {"unknown authority", api_test::test_certificate::unknown, "certificate problem"},
        {"another host name", api_test::test_certificate::other_host,
         "subject name matches target host name"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        kestro_test::Emulator emulator(api_test::emulator_options(true, r.certificate));
        // Must be spelled as tls_failures spells a server, with scheme, host and port, since it
        // serves as the key for the reason and appears in the log and the notice.
        const std::string origin = "https://127.0.0.1:" + std::to_string(emulator.port());
        kestro_test::log_capture log;
        curl_client client;
        // Three refusals with the same reason must leave one log line and one notice.
        for (int i = 0; i < 3; ++i) {
            const auto response =
                run_one(client, emulator.base_url() + "/api/publicconfig", http_method::get);
            ASSERT_TRUE(response);
            EXPECT_EQ(response->outcome, request_outcome::error);
            EXPECT_EQ(response->status, 0);
        }
        // The complete reason is read once and then used to build the exact log line and notice,
        // so all three places must agree to the letter.
        const std::string reason = tls_failures::current_reason(origin);
        EXPECT_NE(reason.find(r.reason_holds), std::string::npos) << reason;
        EXPECT_EQ(api_test::count_lines(log.text(), "ERROR",
                                        "[Mis] Connexion securisee refusee avec " + origin + " : " + reason),
                  1)
            << log.text();
        EXPECT_EQ(connection_notices(), std::vector<std::string>{"+" + origin + " " + reason});
    }
}

TEST_F(SecureConnectionTest, EachChangeOfReasonIsToldAndASecureReplyEndsIt) {
    const std::string a = "https://a.example:443";
    const std::string b = "https://b.example:8443";
    kestro_test::log_capture log;
    tls_failures::failed(a, "unknown authority");
    // The same reason again is not news: only the first call posts a notice.
    tls_failures::failed(a, "unknown authority");
    EXPECT_EQ(connection_notices(), std::vector<std::string>{"+" + a + " unknown authority"});
    tls_failures::failed(a, "certificate has expired");
    // A new reason replaces the old notice: the withdrawal comes first, then the addition.
    EXPECT_EQ(connection_notices(), (std::vector<std::string>{"-", "+" + a + " certificate has expired"}));
    // Each server has its own state, so b is told although its reason has the same words as a's,
    // and a's notice is not withdrawn.
    tls_failures::failed(b, "certificate has expired");
    EXPECT_EQ(connection_notices(), std::vector<std::string>{"+" + b + " certificate has expired"});
    tls_failures::succeeded(a);
    // Nothing is left to withdraw the second time, so the two successes give one withdrawal and
    // one INFO line.
    tls_failures::succeeded(a);
    EXPECT_EQ(connection_notices(), std::vector<std::string>{"-"});
    // An empty reason means that no refusal is standing for that server; b keeps its own.
    EXPECT_EQ(tls_failures::current_reason(a), "");
    EXPECT_EQ(tls_failures::current_reason(b), "certificate has expired");
    // The success in between ended the earlier refusal, so the same words count as a new one and
    // are told again.
    tls_failures::failed(a, "certificate has expired");
    EXPECT_EQ(connection_notices(), std::vector<std::string>{"+" + a + " certificate has expired"});

    std::vector<std::string> refused;
    // Keeps only the lines that begin with the transport's own prefix. Five failures were reported
    // but four lines are expected, because the repeated one was not logged.
    for (const std::string& line : api_test::messages(log.text(), "ERROR"))
        if (line.rfind("[Mis] ", 0) == 0) refused.push_back(line);
    EXPECT_EQ(refused, (std::vector<std::string>{
                           "[Mis] Connexion securisee refusee avec " + a + " : unknown authority",
                           "[Mis] Connexion securisee refusee avec " + a + " : certificate has expired",
                           "[Mis] Connexion securisee refusee avec " + b + " : certificate has expired",
                           "[Mis] Connexion securisee refusee avec " + a + " : certificate has expired"}));
    EXPECT_EQ(
        api_test::count_lines(log.text(), "INFO", "[Mis] Connexion securisee de nouveau etablie avec " + a),
        1);
}

// Path and query are dropped, and the port is always spelled out, with 443 filled in for https, so
// two spellings of one server share a key. Text that is no URL gives an empty origin.
TEST(SecureConnectionOriginTest, TheServerOfAUrl) {
    EXPECT_EQ(tls_failures::origin_of("https://127.0.0.1:8443/api/auth?x=1"), "https://127.0.0.1:8443");
    EXPECT_EQ(tls_failures::origin_of("https://files.example.com/api"), "https://files.example.com:443");
    EXPECT_EQ(tls_failures::origin_of("not a url"), "");
}

// --- Built-in callbacks, without a network ------------------------------------------------

std::size_t write_chunk(curl_request& request, std::string chunk) {
    // Calls the callback as libcurl does, with an item size of 1 so that the count is in bytes.
    // The parameter is a copy because the callback takes a pointer to writable characters. The
    // result is the number of bytes accepted, and libcurl treats any other number as a write
    // error.
    return curl_builtin::write(chunk.data(), 1, chunk.size(), &request);
}

TEST(TransportCallbacksTest, FileWritesGoThroughTheStagingBufferInFullBuffers) {
    // The sizes are those of the file on disk, read after each chunk and before the final flush.
    struct case_row {
        std::size_t total;
        std::vector<std::uint64_t> sizes_after_each_chunk;
        std::uint64_t size_before_collect;
    };
    // Chunks of 16,384 bytes: a full buffer is written once a chunk overflows it.
    const case_row rows[] = {
        {40000, {0, 20000, 20000}, 20000},
        {50000, {0, 20000, 40000, 40000}, 40000},
    };
    for (const case_row& row : rows) {
        const std::string path = kestro_test::make_temp_dir("w") + "/file.bin";
        curl_request request;
        request.file = new transfer_file;
        ASSERT_TRUE(request.file->open_for_writing(path));
        std::string expected;
        std::vector<std::uint64_t> sizes;
        // With 40000 bytes, the first 16384 stay in the buffer; the second chunk fills it to
        // 20000, which are written, leaving 12768; the last 7232 fill it exactly, which writes
        // nothing yet. With 50000, the third chunk overflows it again, giving 40000 on disk, and
        // the last 848 leave 10000 waiting.
        for (std::size_t done = 0; done < row.total; done += 16384) {
            const std::size_t n = std::min<std::size_t>(16384, row.total - done);
            // Each chunk has its own letter, so a block written twice, lost or out of order shows
            // in the final comparison.
            std::string chunk(n, static_cast<char>('a' + done / 16384));
            expected += chunk;
            EXPECT_EQ(write_chunk(request, chunk), n);
            // A new QFileInfo each time, because an existing one may answer with the size it
            // cached.
            sizes.push_back(static_cast<std::uint64_t>(QFileInfo(QString::fromStdString(path)).size()));
        }
        EXPECT_EQ(sizes, row.sizes_after_each_chunk) << row.total;
        EXPECT_EQ(sizes.back(), row.size_before_collect);
        // Writes what is still staged, 20000 bytes in the first row and 10000 in the second;
        // without it the file would end short.
        ASSERT_TRUE(request.file->flush());
        request.file->close();
        EXPECT_TRUE(kestro_test::read_file(path) == expected);
    }
}

TEST(TransportCallbacksTest, ALargeChunkIntoAnEmptyBufferIsWrittenStraightThrough) {
    const std::string path = kestro_test::make_temp_dir("w") + "/file.bin";
    curl_request request;
    request.file = new transfer_file;
    ASSERT_TRUE(request.file->open_for_writing(path));
    const std::string big(65536, 'x');
    EXPECT_EQ(write_chunk(request, big), big.size());
    // Read without a flush: had the chunk gone through the 20000-byte buffer, only 60000 bytes
    // would be on disk and 5536 would be waiting.
    EXPECT_EQ(QFileInfo(QString::fromStdString(path)).size(), 65536);
}

TEST(TransportCallbacksTest, MemoryBodySeekTable) {
    // One seek on a body of 100 bytes that stands at position 40. The target must lie from 0 to
    // 99: -10 from the end gives 90, while 100 from the start, one past the last byte, is refused,
    // as is -41 from the current position.
    struct row {
        curl_off_t offset;
        int origin;
        int result;
        std::uint64_t position;  // after the seek (unchanged when refused)
    };
    const row rows[] = {
        {-10, SEEK_END, CURL_SEEKFUNC_OK, 90}, {0, SEEK_SET, CURL_SEEKFUNC_OK, 0},
        {99, SEEK_SET, CURL_SEEKFUNC_OK, 99},  {100, SEEK_SET, CURL_SEEKFUNC_CANTSEEK, 40},
        {-1, SEEK_SET, CURL_SEEKFUNC_CANTSEEK, 40}, {1, SEEK_END, CURL_SEEKFUNC_CANTSEEK, 40},
        {-101, SEEK_END, CURL_SEEKFUNC_CANTSEEK, 40}, {5, SEEK_CUR, CURL_SEEKFUNC_OK, 45},
        {-41, SEEK_CUR, CURL_SEEKFUNC_CANTSEEK, 40},
    };
    for (const row& r : rows) {
        // A new request per row, so that each seek starts from 40 and not from where the row
        // before ended.
        curl_request request;
        request.body = std::string(100, 'b');
        request.has_body = true;
        request.body_position = 40;
        EXPECT_EQ(curl_builtin::seek(&request, r.offset, r.origin), r.result) << r.offset;
        EXPECT_EQ(request.body_position, r.position) << r.offset;
    }
    curl_request nothing;
    // With neither a body nor a file there is nothing to seek in, and the answer is a failure, not
    // the milder refusal given for a bad offset.
    EXPECT_EQ(curl_builtin::seek(&nothing, 0, SEEK_SET), CURL_SEEKFUNC_FAIL);
}

TEST(TransportCallbacksTest, FileReadsContinueWhereASeekLeftThem) {
    const std::string path = kestro_test::make_temp_dir("r") + "/in.bin";
    std::string content;
    // The letters repeat every 26 bytes, so a wrong position shows: offset 50 holds y and offset
    // 100 holds w.
    for (int i = 0; i < 50000; ++i) content += static_cast<char>('a' + i % 26);
    kestro_test::write_file(path, content);
    curl_request request;
    request.file = new transfer_file;
    ASSERT_TRUE(request.file->open_for_reading(path));
    EXPECT_EQ(request.file->size(), 50000u);
    char buffer[30000];
    ASSERT_EQ(curl_builtin::read(buffer, 1, 100, &request), 100u);
    EXPECT_EQ(std::string(buffer, 100), content.substr(0, 100));
    // Relative to what the caller has received, 100 bytes, so the next read starts at 50, however
    // far the file itself was read ahead.
    EXPECT_EQ(curl_builtin::seek(&request, -50, SEEK_CUR), CURL_SEEKFUNC_OK);
    ASSERT_EQ(curl_builtin::read(buffer, 1, 30000, &request), 30000u);
    EXPECT_EQ(std::string(buffer, 30000), content.substr(50, 30000));
    EXPECT_EQ(curl_builtin::seek(&request, -10, SEEK_END), CURL_SEEKFUNC_OK);
    // Only 10 bytes remain after offset 49990, so the read is short; the one after it returns 0,
    // which libcurl takes as the end of the body.
    ASSERT_EQ(curl_builtin::read(buffer, 1, 100, &request), 10u);
    EXPECT_EQ(std::string(buffer, 10), content.substr(49990));
    EXPECT_EQ(curl_builtin::read(buffer, 1, 100, &request), 0u);
    // The size itself is not a valid target, the same limit as for a body in memory.
    EXPECT_EQ(curl_builtin::seek(&request, 50000, SEEK_SET), CURL_SEEKFUNC_CANTSEEK);
}

TEST(TransportCallbacksTest, HeaderLinesLoseTheirLineEnd) {
    curl_request request;
    // The callback returns the full length with the line end, as libcurl expects, though it stores
    // less. A lone line feed is stripped too, and the blank line is accepted but not stored.
    for (std::string line : {"HTTP/1.1 200 OK\r\n", "A: b\r\n", "C: d\n", "\r\n"})
        EXPECT_EQ(curl_builtin::header(line.data(), 1, line.size(), &request), line.size());
    EXPECT_EQ(request.reply_headers, (std::list<std::string>{"HTTP/1.1 200 OK", "A: b", "C: d"}));
}

}  // namespace
