/*
 * Gives tests a signed-in client of the emulator and the means to look at the result from outside
 * that client. CallTest::SetUp signs in, keeps the first root of the account and empties the
 * request log; its helpers then send requests through that client or plant faults for them.
 * control_json, emulator_tree and quick_control reach the emulator by their own routes, while
 * test_session offers copies of a client to code that asks the session seams. Failures are mostly
 * recorded with EXPECT, so a helper goes on and returns an empty or zero value.
 */
#include "api/support/call_support.h"

#include "api/curl_client.h"
#include "core/seam.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "api/model/folderinfo.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <list>
#include <map>
#include <sstream>

namespace api_test {

// A failed sign-in is recorded but the client is still returned, so later calls in the test may
// fail as a consequence.
apifunctions signed_in_client(const kestro_test::Emulator& emulator, const std::string& login) {
    apifunctions client;
    client.set_base_url(emulator.base_url());
    EXPECT_EQ(client.authenticate("", login, "secret"), 0) << login;
    return client;
}

std::string configure_account(const kestro_test::Emulator&, const apifunctions& client) {
    // The client comes in as const, so the account is asked for through a copy.
    apifunctions copy(client);
    const auto account = copy.get_account_infos();
    EXPECT_TRUE(account.first);
    if (!account.first) return std::string();
    serverconfig config;
    // Starts from the current configuration and changes just the host, port and account id before
    // saving it back.
    configurationmanager::instance()->get_config(&config);
    config.apiHost = "127.0.0.1";
    config.port = 8080;
    config.accountid = account.first->id;
    EXPECT_TRUE(databasemanager::instance()->saveConfig(config));
    return account.first->id;
}

namespace {

// The four-letter levels get one more space, which lines them up with the five-letter ones.
const char* padding_of(const std::string& level) {
    if (level == "INFO" || level == "WARN") return " ";
    return "";
}

}  // namespace

std::vector<std::string> messages(const std::string& log, const std::string& level) {
    // For "WARN" the marker is "] [WARN]  : " with two spaces before the colon, for "ERROR" it is
    // "] [ERROR] : " with one. What follows it is the message; lines without the marker, such as
    // the further lines of a multi-line message, are skipped.
    const std::string marker = "] [" + level + "] " + padding_of(level) + ": ";
    std::vector<std::string> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(marker);
        if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
    }
    return out;
}

int count_lines(const std::string& log, const std::string& level, const std::string& message) {
    int count = 0;
    for (const std::string& m : messages(log, level))
        if (m == message) ++count;
    return count;
}

bool has_line(const std::string& log, const std::string& level, const std::string& message) {
    return count_lines(log, level, message) > 0;
}

bool test_session::copy_client(apifunctions& out) {
    // The lock covers the whole copy, so threads asking at the same time take turns on the one
    // stored client.
    std::lock_guard<std::mutex> lock(mutex_);
    out = client_;
    return true;
}

// Counts the request and leaves the client as it is, so copy_client still hands it out afterwards.
// A request to sign out as well fails the test.
void test_session::reset(bool sign_out) {
    EXPECT_FALSE(sign_out);
    ++drops_;
}

std::shared_ptr<test_session> test_session::install(const apifunctions& client) {
    // One object serves both seams, so the session that hands out the copies is also the one that
    // counts the drops.
    auto session = std::make_shared<test_session>(client);
    seam<session_client>::install(session);
    seam<session_control>::install(session);
    return session;
}

// Defined here so that the header needs no knowledge of curl_client.
struct quick_control::state {
    std::string base;
    std::string token;
    curl_client client;
};

quick_control::quick_control(const kestro_test::Emulator& emulator) : state_(new state) {
    state_->base = emulator.base_url();
    state_->token = emulator.control_token();
}

// Must stay in this file: unique_ptr can delete the state only where its type is complete.
quick_control::~quick_control() = default;

kestro_test::ControlReply quick_control::call(const std::string& method, const std::string& path,
                                              const std::string& json_body) {
    // at() throws std::out_of_range for a method that is not in this map.
    static const std::map<std::string, int> methods = {{"GET", http_method::get},
                                                       {"POST", http_method::post},
                                                       {"PUT", http_method::put},
                                                       {"DELETE", http_method::del}};
    const std::list<std::string> headers{"X-Control-Token: " + state_->token,
                                         "Content-Type: application/json; charset=utf-8"};
    int id = 0;
    kestro_test::ControlReply reply;
    // perform takes the headers by pointer, and the list lives until after run has returned. The
    // id it fills in is what finds the response afterwards; when the request is refused or has no
    // response, the untouched reply goes back.
    if (!state_->client.perform(&id, state_->base + "/_control/" + path, methods.at(method),
                                &headers, json_body))
        return reply;
    state_->client.run();
    const auto response = state_->client.take_response(id);
    if (!response) return reply;
    reply.status = response->status;
    reply.body = response->body;
    return reply;
}

QJsonObject control_json(const kestro_test::Emulator& emulator, const std::string& method,
                         const std::string& path, const std::string& json_body) {
    const auto reply = emulator.control(method, path, json_body);
    EXPECT_TRUE(reply.status >= 200 && reply.status < 300) << path << " " << reply.status << " "
                                                           << reply.body;
    // The body is parsed even after a failed status; one that is not a JSON object gives an empty
    // QJsonObject.
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
}

QJsonObject emulator_tree(const kestro_test::Emulator& emulator, std::int64_t folder_id,
                          const std::string& login) {
    if (folder_id == 0) {
        const auto reply = emulator.as_user(login, "GET", "/api/folders?depth=-1");
        EXPECT_EQ(reply.status, 200) << reply.body;
        // The root listing is a bare array, so it is wrapped as {"content":{"folders":[...]}} and
        // callers can read the folders by the same keys for folder 0.
        const QJsonArray tops =
            QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).array();
        return QJsonObject{{"content", QJsonObject{{"folders", tops}}}};
    }
    const auto reply =
        emulator.as_user(login, "GET", "/api/folder/" + std::to_string(folder_id) + "?depth=-1");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
}

void CallTest::SetUp() {
    EmulatorTest::SetUp();
    client = signed_in_client(*emulator);
    const auto account = client.get_account_infos();
    ASSERT_TRUE(account.first);
    // at() throws when the account has no root, so a test never starts with a made-up one.
    root = account.first->roots.at(0);
    // Drops the requests of the sign-in and the account query, so that the log starts with the
    // test's own.
    clear_requests(*emulator);
}

void CallTest::answer_once(const std::string& path, const std::string& effect) {
    const bool close = effect.find("\"close\"") != std::string::npos;
    // The effect is pasted in as members without braces: path "/api/x" with "status":403 gives
    // {"path":"/api/x","times":1,"status":403}. The path is not escaped, so a backslash of the
    // expression must already be doubled for JSON. An effect that holds "close" in quotes gets 2
    // times.
    add_fault(*emulator, R"({"path":")" + path + R"(","times":)" + (close ? "2," : "1,") + effect + "}");
}

logged_request CallTest::last_request() {
    const auto log = requests(*emulator);
    return log.empty() ? logged_request{} : log.back();
}

std::int64_t CallTest::make_folder(std::int64_t parent, const std::string& name) {
    const auto made = client.create_folder(name, parent, false, nullptr, true);
    EXPECT_EQ(made.second, API_OK) << name;
    return made.first ? made.first->id : 0;
}

std::unique_ptr<FileInfo> CallTest::upload_from_elsewhere(const std::string& name, const std::string& content,
                                                          std::int64_t parent) {
    // The file is written to a temporary folder made for this call, but it is sent with the
    // fixture's own client, so the upload counts among that client's requests.
    const std::string folder = kestro_test::make_temp_dir("elsewhere");
    kestro_test::write_file(folder + "/" + name, content);
    auto file = client.upload_whole_file(folder + "/" + name, parent, true);
    EXPECT_TRUE(file) << name;
    return file;
}

}  // namespace api_test
