// The HTTP layer of the platform client over HTTP and HTTPS: the exact header lines of each
// operation, the reply checks, JSON error bodies, cancellation through threadcanceller, and
// progress reports.
#include "api/basic_http_client.h"
#include "api/support/api_support.h"
#include "transfers/transfer_progress.h"

#include "core/program_info.h"
#include "core/translations.h"
#include "database/threadcanceller.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <ctime>

#include <algorithm>

namespace {

using api_test::EmulatorTest;

// The lines the client chooses (libcurl adds Host, User-Agent and the like before them).
std::vector<std::string> own_lines(const api_test::logged_request& request) {
    // Names are matched exactly and with their case, so a header sent in other capitals drops out
    // of the result. What is left keeps the order of the request, which lets the tests compare
    // order as well as content.
    static const char* names[] = {"X-Tessaly-Account", "A", "Authorization", "Accept",
                                  "Content-Type", "Expect", "Token"};
    std::vector<std::string> out;
    for (const std::string& line : request.header_lines) {
        // Without a colon, find() gives npos and the whole line becomes the name.
        const std::string name = line.substr(0, line.find(':'));
        if (std::find(std::begin(names), std::end(names), name) != std::end(names))
            out.push_back(line);
    }
    return out;
}

// The expected line is built from computer_name(), so it follows the machine that runs the tests
// instead of a fixed text.
std::string account() { return "X-Tessaly-Account: alice (" + computer_name() + ")"; }

// Every TEST_P on this class runs twice, once for each bool given to the Scheme suite further
// down, so an expectation written here has to hold under both schemes.
class HttpClientTest : public EmulatorTest {
protected:
    basic_http_client client() const {
        basic_http_client c;
        // The added slash is meant to be dropped by set_base_url(). The paths in the tests start
        // with their own slash, and the table test checks that the emulator sees "/api/x" and not
        // "//api/x".
        c.set_base_url(emulator->base_url() + "/");
        // An empty expected value asks only that the header be present; its content is not
        // compared. The unit table below shows 7.2.0 passing under the same setting.
        c.add_expected_header("X-Kestrova-Version", "");
        return c;
    }
};

// Compares the chosen header lines in order, so a client that sends the right lines in another
// order fails too. An empty token must leave out the Authorization line altogether, and a GET of
// the json kind carries Accept but no Content-Type.
TEST_P(HttpClientTest, RequestHeaderLinesTable) {
    struct row {
        std::string token;
        int method;
        std::string body;
        int kind;
        std::vector<std::string> lines;  // after the account line and "A: 1"
    };
    const row rows[] = {
        {"T", http_method::post, "{}", body_kind::json,
         {"Authorization: Bearer T", "Accept: application/json",
          "Content-Type: application/json; charset=utf-8"}},
        {"", http_method::post, "{}", body_kind::json,
         {"Accept: application/json", "Content-Type: application/json; charset=utf-8"}},
        {"T", http_method::get, "", body_kind::json,
         {"Authorization: Bearer T", "Accept: application/json"}},
        {"T", http_method::post, "a=1", body_kind::form,
         {"Authorization: Bearer T", "Accept: application/x-www-form-urlencoded",
          "Content-Type: application/x-www-form-urlencoded"}},
        // No kind: libcurl's own Accept (first) and POST content type stay.
        {"T", http_method::post, "x", body_kind::none,
         {"Authorization: Bearer T", "Content-Type: application/x-www-form-urlencoded"}},
    };
    for (const row& r : rows) {
        // A new client for each row keeps the token of one row from reaching the next, which
        // matters for the row with an empty token.
        basic_http_client c = client();
        c.set_token(r.token);
        // The log belongs to the emulator and outlives the client, so it has to be emptied for the
        // count of one request to hold in each row.
        api_test::clear_requests(*emulator);
        const std::list<std::string> extra{"A: 1"};
        const auto response = c.request("/api/x", r.method, &extra, r.body, nullptr, r.kind);
        const auto log = api_test::requests(*emulator);
        ASSERT_EQ(log.size(), 1u);
        std::vector<std::string> expected{account(), "A: 1"};
        if (r.kind == body_kind::none) expected.insert(expected.begin(), "Accept: */*");
        expected.insert(expected.end(), r.lines.begin(), r.lines.end());
        EXPECT_EQ(own_lines(log[0]), expected) << r.body;
        EXPECT_EQ(log[0].body, r.body);
        EXPECT_EQ(log[0].target, "/api/x");
        // Nothing is served at this path. The 404 does not matter to the header comparison, as the
        // request has been logged by then.
        EXPECT_EQ(response->status, 404);
    }
}

// Uploads and downloads order their lines differently from request(): the account line comes last
// here, while the table above has it ahead of the extra headers.
TEST_P(HttpClientTest, UploadAndDownloadHeaderLines) {
    basic_http_client c = client();
    c.set_token("T");
    const std::string dir = kestro_test::make_temp_dir("u");
    kestro_test::write_file(dir + "/in.txt", "file body");
    const std::list<std::string> extra{"A: 1"};
    c.upload_file("/api/up", http_method::put, &extra, dir + "/in.txt");
    api_test::publish_installer(*emulator, "p.bin", 1000);
    EXPECT_TRUE(c.download_to_file("/updates/p.bin", dir + "/out.bin"));
    const auto log = api_test::requests(*emulator);
    // The log keeps the order of sending, so entry 0 is the upload and entry 1 the download. A
    // count of two also shows that publishing the installer logs no request.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(own_lines(log[0]), (std::vector<std::string>{"A: 1", "Authorization: Bearer T",
                                                           "Accept: application/json", account()}));
    EXPECT_EQ(log[0].body, "file body");
    EXPECT_EQ(own_lines(log[1]),
              (std::vector<std::string>{"Authorization: Bearer T",
                                        "Content-Type: application/json; charset=utf-8",
                                        "Accept: application/json", account()}));
    // own_lines() does not look for this name and would hide such a line, hence the separate
    // check.
    EXPECT_TRUE(api_test::lines_named(log[1], "Accept-Encoding").empty());

    // A download streamed to its receiver says what a download to a file says.
    api_test::clear_requests(*emulator);
    std::string received;
    // This has the shape of a libcurl write callback, where returning another number than the
    // bytes offered aborts the transfer; it therefore returns size * count. It captures nothing,
    // so that it converts to a plain function pointer, and reaches the string through the void
    // pointer.
    const auto receive = [](char* data, std::size_t size, std::size_t count, void* into) -> std::size_t {
        static_cast<std::string*>(into)->append(data, size * count);
        return size * count;
    };
    const auto streamed = c.request_streamed("/updates/p.bin", nullptr, receive, &received, nullptr);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->status, 200);
    EXPECT_EQ(received.size(), 1000u);
    const auto streamed_log = api_test::requests(*emulator);
    ASSERT_EQ(streamed_log.size(), 1u);
    // Compared with the logged download rather than a second written list, so the two ways of
    // downloading cannot drift apart unnoticed.
    EXPECT_EQ(own_lines(streamed_log[0]), own_lines(log[1]));
    EXPECT_TRUE(api_test::lines_named(streamed_log[0], "Accept-Encoding").empty());
}

// A failed check shows up differently by operation. request() keeps the outcome and status of the
// transport and clears platform_reply, upload_file() turns the outcome into no_request, and
// download_to_file() returns false.
TEST_P(HttpClientTest, RepliesThatFailTheCheckAreNotPlatformData) {
    // The capture has to exist before the requests are made, since their log lines are read from
    // it afterwards.
    kestro_test::log_capture log(1);
    api_test::add_fault(*emulator, R"({"path":"/api/portal","html":true})");
    api_test::add_fault(*emulator, R"({"path":"/api/noversion","version_header":null})");
    basic_http_client c = client();
    const auto portal = c.request("/api/portal", http_method::get, nullptr, "", nullptr, 0);
    EXPECT_EQ(portal->outcome, request_outcome::ok);  // the transport outcome stays
    EXPECT_EQ(portal->status, 200);
    EXPECT_FALSE(portal->platform_reply);
    const auto bare = c.request("/api/noversion", http_method::get, nullptr, "", nullptr, 0);
    EXPECT_FALSE(bare->platform_reply);
    // The same client then gets a proper reply, which shows that a failed check does not stick to
    // the client.
    const auto good = c.request("/api/publicconfig", http_method::get, nullptr, "", nullptr, 0);
    EXPECT_TRUE(good->platform_reply);
    const std::string text = log.text();
    // The two escaped bytes are the UTF-8 form of an accented e. The second escape ends at the p,
    // which is no hex digit; a letter from a to f there would be taken into the escape.
    EXPECT_NE(text.find("[Mis] basic_http_client::request GET /api/portal : erreur, "
                        "r\xc3\xa9ponse dans un format inattendu (HTML)"),
              std::string::npos);
    // The missing header is logged in lower case although client() registered it with capitals.
    EXPECT_NE(text.find("[Mis] basic_http_client::request GET /api/noversion : erreur, headers "
                        "manquants: \"x-kestrova-version\""),
              std::string::npos);

    const std::string dir = kestro_test::make_temp_dir("u");
    kestro_test::write_file(dir + "/in.txt", "x");
    EXPECT_EQ(c.upload_file("/api/portal", http_method::put, nullptr, dir + "/in.txt")->outcome,
              request_outcome::no_request);
    EXPECT_FALSE(c.download_to_file("/api/portal", dir + "/out.html"));
}

// The two bodies differ by a single leading space. The first yields "quota" and the second leaves
// error empty, so the message is not picked out of a body that starts with white space.
TEST_P(HttpClientTest, JsonErrorBodies) {
    api_test::add_fault(*emulator, R"({"path":"/api/a","status":507,"body":"{\"error\":\"quota\"}"})");
    api_test::add_fault(*emulator, R"({"path":"/api/b","status":507,"body":" {\"error\":\"quota\"}"})");
    basic_http_client c = client();
    EXPECT_EQ(c.request("/api/a", http_method::get, nullptr, "", nullptr, 0)->error, "quota");
    EXPECT_EQ(c.request("/api/b", http_method::get, nullptr, "", nullptr, 0)->error, "");
}

// Counts what the transport reports; can ask the canceller to stop the calling thread, or
// refuse to go on like a paused transfer.
struct recording_progress : transfer_progress {
    std::vector<std::uint64_t> reports;
    bool cancel_thread = false;
    bool refuse = false;
    void add_progress(std::uint64_t bytes, bool) override {
        // Recorded before the throw, so a refused report still counts; the refusal test relies on
        // this when it expects exactly one entry.
        reports.push_back(bytes);
        if (refuse) throw tessalyexception(14, "", "apifunctions::update_transfer_in_progress()");
        // Asking for cancellation does not throw here. add_progress() returns normally and the
        // transfer stops later, when the client looks at the canceller. The current thread is the
        // right target because libcurl calls back on the thread that runs the transfer.
        if (cancel_thread)
            threadcanceller::instance()->cancel_thread(threadcanceller::current_thread_id(), "stop");
    }
};

// Reads the function names stored with the exception, the innermost first.
std::list<std::string> call_stack(const tessalyexception& e) {
    return e.details()->get<std::list<std::string>>("ex_call_stack");
}

TEST_P(HttpClientTest, CancellationStopsACancellableDownloadOfKnownSize) {
    // 32 << 20 is 33,554,432 bytes, large enough for progress to be reported, and the cancellation
    // noticed, well before the end.
    api_test::publish_installer(*emulator, "big.bin", 32 << 20);
    basic_http_client c = client();
    c.set_cancellable(true);
    recording_progress sink;
    sink.cancel_thread = true;
    try {
        c.request("/updates/big.bin", http_method::get, nullptr, "", &sink, body_kind::none);
        // Reached only if no exception came. FAIL() returns from the test, so the later checks are
        // not run on a transfer that was never cancelled.
        FAIL() << "the cancelled transfer did not throw";
    } catch (const tessalyexception& e) {
        EXPECT_EQ(e.code(), 5);
        EXPECT_STREQ(e.what(), "stop");
        // A single entry: the cancellation is raised in request() itself, unlike the refusal test
        // below, where the sink's entry comes first.
        EXPECT_EQ(call_stack(e), std::list<std::string>{"basic_http_client::request()"});
    }
    // Leaving by exception must still take the thread out of the canceller, or the old request
    // would stop the next cancellable transfer on this thread.
    EXPECT_FALSE(threadcanceller::instance()->is_registered(threadcanceller::current_thread_id()));
    // The stored error is gone: the next transfer runs to its end.
    sink.cancel_thread = false;
    // Same client, still cancellable, and same sink: only the cancel flag has changed, so a
    // cancellation left over from before would show here.
    const auto response = c.request("/updates/big.bin", http_method::get, nullptr, "", &sink, 2);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body.size(), std::size_t{32} << 20);
}

// A chunked reply carries no Content-Length, so the total size is unknown while it arrives. The
// cancellation is requested before the transfer starts, yet all 1,048,576 bytes are received.
TEST_P(HttpClientTest, AReplyOfUnknownSizeIsNotStoppedByACancellation) {
    api_test::publish_installer(*emulator, "chunked.bin", 1 << 20);
    api_test::add_fault(*emulator, R"({"path":"/updates/chunked.bin","chunked":true})");
    basic_http_client c = client();
    c.set_cancellable(true);
    threadcanceller::instance()->cancel_thread(threadcanceller::current_thread_id(), "stop");
    const auto response = c.request("/updates/chunked.bin", http_method::get, nullptr, "", nullptr, 2);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body.size(), std::size_t{1} << 20);
    // The cancellation was not used up by the transfer, and the canceller is shared by the whole
    // process, so it is removed here before another test runs on this thread. The checks above are
    // EXPECTs, which go on after a failure, so a failed one does not skip this step.
    threadcanceller::instance()->clear_current();
}

TEST_P(HttpClientTest, AProgressSinkThatRefusesStopsTheTransferWithItsException) {
    api_test::publish_installer(*emulator, "big.bin", 16 << 20);
    basic_http_client c = client();
    recording_progress sink;
    sink.refuse = true;
    try {
        c.request("/updates/big.bin", http_method::get, nullptr, "", &sink, body_kind::none);
        FAIL() << "the refused transfer did not throw";
    } catch (const tessalyexception& e) {
        EXPECT_EQ(e.code(), 14);
        // The entry given by the sink is kept in front and request() adds its own behind it, so
        // the stack shows where the refusal began.
        EXPECT_EQ(call_stack(e), (std::list<std::string>{"apifunctions::update_transfer_in_progress()",
                                                         "basic_http_client::request()"}));
    }
    // One report means that the sink was not called again after it had refused.
    EXPECT_EQ(sink.reports.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Scheme, HttpClientTest, ::testing::Values(false, true),
                         api_test::scheme_name);

// --- Without a network ---------------------------------------------------------------------

struct exposed_client : basic_http_client {
    using basic_http_client::progress_;
};

// Calls the libcurl progress callback directly, with no transfer running, so the state that a
// request would need is filled in by hand first.
TEST(HttpClientUnitTest, ProgressReportsOnlyGrowth) {
    exposed_client c;
    recording_progress sink;
    c.progress_.owner = &c;
    c.progress_.sink = &sink;
    c.progress_.download = true;
    // The sink gets the difference from the last total. The values 0 and the repeated 100 report
    // nothing, the first 100 reports 100, and 250 reports 150. Returning 0 tells libcurl to go on.
    for (curl_off_t now : {0, 100, 100, 250})
        EXPECT_EQ(basic_http_client::progress_callback(&c.progress_, 1000, now, 0, 0), 0);
    EXPECT_EQ(sink.reports, (std::vector<std::uint64_t>{100, 150}));
    // Without a state pointer the callback returns 1; libcurl aborts a transfer on a nonzero
    // result.
    EXPECT_EQ(basic_http_client::progress_callback(nullptr, 0, 0, 0, 0), 1);
}

// Two clients share the table: one asks only for the presence of the version header, the other for
// the exact value 7.2.
TEST(HttpClientUnitTest, ResponseHeaderCheckTable) {
    basic_http_client c;
    c.add_expected_header("X-Kestrova-Version", "");
    basic_http_client pinned;
    pinned.add_expected_header("X-Kestrova-Version", "7.2");
    struct row {
        const basic_http_client* client;
        std::list<std::string> headers;
        bool passes;
        std::string error;
    };
    // Header names match whatever their case. A content type of exactly text/html fails even with
    // the version present, while text/html with a charset passes. The pinned client reports both
    // the value found, 7.3, and the one it expected.
    const row rows[] = {
        {&c, {"HTTP/1.1 200 OK", "Content-Type: application/json"}, false,
         "erreur, headers manquants: \"x-kestrova-version\""},
        {&c, {"HTTP/1.1 200 OK", "x-kestrova-version: 7.2.0"}, true, ""},
        {&c, {"HTTP/1.1 200 OK", "X-Kestrova-Version: 7.2.0", "Content-Type: text/html"}, false,
         "erreur, r\xc3\xa9ponse dans un format inattendu (HTML)"},
        {&c, {"X-Kestrova-Version: 7.2.0", "Content-Type: text/html; charset=utf-8"}, true, ""},
        {&pinned, {"X-Kestrova-Version: 7.3"}, false,
         "erreur, headers invalides: \"x-kestrova-version\"=\"7.3\" (\"7.2\" attendu)"},
        {&pinned, {"X-Kestrova-Version: 7.2"}, true, ""},
    };
    for (const row& r : rows) {
        // A marker text rather than an empty string, so the test can tell that a passing check
        // leaves the caller's string alone.
        std::string error = "untouched";
        EXPECT_EQ(r.client->check_response_headers(r.headers, &error), r.passes) << r.error;
        EXPECT_EQ(error, r.passes ? "untouched" : r.error);
        // The error pointer is optional, and the verdict must be the same without it.
        EXPECT_EQ(r.client->check_response_headers(r.headers, nullptr), r.passes);
    }
}

// Every reply's header lines go through the check: it reads them by hand, at a fraction of what
// searching each line with an expression cost. Both measured on this thread's own clock, the
// best of several rounds taken in turn.
TEST(HttpClientUnitTest, TheResponseHeaderCheckCostsAFractionOfAnExpressionSearchOfItsLines) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer slows the check's own code, not the expression library's";
#endif
    basic_http_client c;
    c.add_expected_header("X-Kestrova-Version", "");
    const std::list<std::string> headers = {
        "HTTP/1.1 200 OK",           "Server: emulator",  "Date: Fri, 25 Dec 2026 21:00:00 GMT",
        "Content-Type: application/json", "Content-Length: 170", "X-Kestrova-Version: 7.2.0",
        "Connection: keep-alive",    "Cache-Control: no-cache",
    };
    // Static and built before the clock is read, so compiling the expression does not count
    // against the search.
    static const boost::regex expression(R"(\s*(?<key>[a-zA-Z0-9_-]+)\s*:\s*(?<value>.*)\s*)");
    // Counts only the processor time of the calling thread, so waiting and the work of other
    // threads do not enter the figures.
    const auto thread_seconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    constexpr int rounds = 5;
    constexpr int calls = 2000;
    // The starting values are far above a real measurement, so the first round replaces them.
    double check_best = 1e9, search_best = 1e9;
    int passed = 0;
    std::size_t matched = 0;
    // Both measurements are taken within each round, so a slow spell of the machine tends to touch
    // both sides.
    for (int round = 0; round < rounds; ++round) {
        double start = thread_seconds();
        for (int i = 0; i < calls; ++i) passed += c.check_response_headers(headers, nullptr) ? 1 : 0;
        check_best = std::min(check_best, thread_seconds() - start);
        start = thread_seconds();
        for (int i = 0; i < calls; ++i)
            for (const std::string& line : headers) {
                boost::smatch match;
                if (boost::regex_search(line, match, expression)) ++matched;
            }
        search_best = std::min(search_best, thread_seconds() - start);
    }
    EXPECT_EQ(passed, rounds * calls);
    // The status line has no colon and cannot match, hence the minus one. With 8 lines that makes
    // 5 * 2000 * 7 = 70,000 matches, which proves the search did its full work.
    EXPECT_EQ(matched, static_cast<std::size_t>(rounds) * calls * (headers.size() - 1));
    constexpr double share_at_most = 1.0 / 3;
    // If the search takes 3 us per reply, the check has to stay under 1 us. The message turns the
    // seconds of a round into microseconds per reply: 0.004 s over 2000 calls prints as 2.
    EXPECT_LT(check_best, search_best * share_at_most)
        << "check " << 1e6 * check_best / calls << " us, search " << 1e6 * search_best / calls << " us per reply";
}

TEST(HttpClientUnitTest, BaseUrlLosesOneTrailingSlashAndCopiesKeepSettings) {
    basic_http_client c;
    c.set_base_url("https://h:8443/");
    EXPECT_EQ(c.get_base_url(), "https://h:8443");
    // An address without a trailing slash must come through unchanged, so nothing but a slash may
    // be cut off.
    c.set_base_url("https://h");
    EXPECT_EQ(c.get_base_url(), "https://h");
    c.set_token("tok");
    c.set_cancellable(true);
    c.set_adaptive_timeout(30, 10, 120);
    // The original is set up completely before the copy is made, so each value read from the copy
    // below has come over through the copy constructor.
    basic_http_client copy(c);
    EXPECT_EQ(copy.get_token(), "tok");
    EXPECT_EQ(copy.get_base_url(), "https://h");
    EXPECT_TRUE(copy.is_cancellable());
    int timeout = 0;
    // Null pointers are passed for the two outputs that are not wanted. The 30 read back is the
    // first argument given to set_adaptive_timeout().
    copy.get_timeouts(&timeout, nullptr, nullptr);
    EXPECT_EQ(timeout, 30);
}

}  // namespace
