#pragma once

// Helpers of the tests of the platform calls: a signed-in client, the session seams, log
// lines, quick control calls, and reading a tree the way the emulator holds it.

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/session_client.h"
#include "api/support/api_support.h"
#include "core/session_control.h"
#include "support/emulator_fixture.h"

#include <QJsonObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace api_test {

// A client of the emulator signed in as that user.
apifunctions signed_in_client(const kestro_test::Emulator& emulator,
                              const std::string& login = "alice");

// The account id of that user on the emulator, also stored as the configured account id.
std::string configure_account(const kestro_test::Emulator& emulator, const apifunctions& client);

// Whether the log text holds a line of that level ("DEBUG", "INFO", "WARN", "ERROR", "FATAL")
// whose message is exactly `message`; how many do.
bool has_line(const std::string& log, const std::string& level, const std::string& message);
int count_lines(const std::string& log, const std::string& level, const std::string& message);
// The messages of every line of that level, in order.
std::vector<std::string> messages(const std::string& log, const std::string& level);

// The session seams: copies of one client, and a count of the drops asked for.
class test_session : public session_client, public session_control {
public:
    explicit test_session(const apifunctions& client) : client_(client) {}
    bool copy_client(apifunctions& out) override;
    void set_paused(bool) override {}
    void reset(bool sign_out) override;
    int drops() const { return drops_; }
    // Installs it as both seams.
    static std::shared_ptr<test_session> install(const apifunctions& client);

private:
    std::mutex mutex_;
    apifunctions client_;
    std::atomic<int> drops_{0};
};

// Control calls of a plain-HTTP emulator over one kept connection (many calls in a row).
class quick_control {
public:
    explicit quick_control(const kestro_test::Emulator& emulator);
    ~quick_control();
    kestro_test::ControlReply call(const std::string& method, const std::string& path,
                                   const std::string& json_body = {});

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The control call's JSON body, failing the test on any status but 2xx.
QJsonObject control_json(const kestro_test::Emulator& emulator, const std::string& method,
                         const std::string& path, const std::string& json_body = {});

// The folder as the emulator holds it, read as that user without the client: the reply of
// "depth=-1" (the whole subtree), or for 0 the root listing as an object with "content".
QJsonObject emulator_tree(const kestro_test::Emulator& emulator, std::int64_t folder_id,
                          const std::string& login = "alice");

// A fresh emulator per test (HTTP or HTTPS, the parameter), a client signed in as alice and
// her private root.
class CallTest : public EmulatorTest {
protected:
    void SetUp() override;
    // The next request to that path (a regular expression of the whole path, without the
    // query) gets this answer instead: members of a fault rule, e.g. R"("status":403)". A
    // closed connection is answered twice: libcurl sends a request again once when a kept
    // connection closes.
    void answer_once(const std::string& path, const std::string& effect);
    logged_request last_request();
    // A new folder (its listing dropped); 0 when it could not be made.
    std::int64_t make_folder(std::int64_t parent, const std::string& name);
    // A file of that content put into the folder by another device (uploaded whole); its node,
    // null (and the test failed) when the upload failed.
    std::unique_ptr<FileInfo> upload_from_elsewhere(const std::string& name, const std::string& content,
                                                    std::int64_t parent);

    apifunctions client;
    std::int64_t root = 0;
};

}  // namespace api_test
