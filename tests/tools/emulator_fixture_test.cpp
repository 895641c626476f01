// The emulator fixture starts a real emulator process that answers real HTTP requests.
#include "support/emulator_fixture.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What one request brought back. `status` stays 0 when the transfer fails, and the tests read 0 as
// "no HTTP answer at all".
struct HttpReply {
    long status = 0;
    std::string headers;
    std::string body;
};

// Receives body and header data from libcurl, possibly in several pieces, so it appends to the
// string. It has to return the full byte count: libcurl takes a smaller number as a failed write
// and aborts the transfer.
size_t append(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Sends one blocking request with a handle of its own, so no connection, cookie or trust setting
// carries over between calls. An empty `body` sends none, and an empty `ca_file` leaves libcurl's
// default trusted certificates in force.
HttpReply http(const std::string& method, const std::string& url, const std::string& body = {},
               const std::vector<std::string>& headers = {}, const std::string& ca_file = {}) {
    HttpReply reply;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& header : headers) {
        list = curl_slist_append(list, header.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // curl_easy_setopt is variadic and reads a long here, so the enum value is cast.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
        // libcurl keeps this pointer and does not copy the text; `body` outlives the transfer
        // because the caller's string lives until http returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (!ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    }
    // The status is read after a complete transfer only, so a refused connection, a failed
    // handshake or a time-out leaves it at 0.
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    }
    // The handle refers to the list during the transfer, so the list is freed after
    // curl_easy_perform.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

// Cuts the token out by plain text search, so the reply must have no blank after the colon. In
// {"token":"abc"} the key starts at 1 and is 9 long; the value starts at 10, the closing quote is
// at 13, and 13 - 1 - 9 gives the 3 characters of "abc".
std::string token_of(const std::string& body) {
    const std::string key = "\"token\":\"";
    const auto start = body.find(key);
    if (start == std::string::npos) {
        return {};
    }
    const auto end = body.find('"', start + key.size());
    return body.substr(start + key.size(), end - start - key.size());
}

// Gives the token, or an empty string when the status is not 200 or the reply holds no token.
// Login and password go into the JSON unescaped, so callers pass values without quotes or
// backslashes.
std::string sign_in(const kestro_test::Emulator& emulator, const std::string& login,
                    const std::string& password) {
    const auto reply = http("POST", emulator.base_url() + "/api/auth",
                            R"({"user":")" + login + R"(","password":")" + password + "\"}",
                            {"Content-Type: application/json; charset=utf-8"},
                            emulator.ca_file());
    return reply.status == 200 ? token_of(reply.body) : std::string{};
}

TEST(EmulatorFixture, StartsOnAFreePortAndAnswersHttp) {
    kestro_test::Emulator emulator;
    // rfind with position 0 can match at the very start only, which makes it a prefix test.
    EXPECT_EQ(emulator.base_url().rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_GT(emulator.port(), 0);
    EXPECT_EQ(emulator.control_token().size(), 32u);
    EXPECT_TRUE(emulator.ca_file().empty());

    const std::string token = sign_in(emulator, "alice", "secret");
    ASSERT_FALSE(token.empty());
    const auto account = http("GET", emulator.base_url() + "/api/account", {},
                              {"Authorization: Bearer " + token});
    EXPECT_EQ(account.status, 200);
    EXPECT_NE(account.body.find("\"login\":\"alice\""), std::string::npos);
    EXPECT_NE(account.headers.find("X-Kestrova-Version: 7.2.0"), std::string::npos);
}

TEST(EmulatorFixture, ControlCallsCreateUsersAndScriptFaults) {
    kestro_test::Emulator emulator;
    const auto created =
        emulator.control("POST", "users", R"({"login":"carol","password":"pw"})");
    EXPECT_EQ(created.status, 201);
    EXPECT_NE(created.body.find("\"login\":\"carol\""), std::string::npos);
    EXPECT_FALSE(sign_in(emulator, "carol", "pw").empty());

    EXPECT_EQ(emulator.control("POST", "faults",
                               R"({"path":"/api/publicconfig","status":503,"times":1})")
                  .status,
              201);
    // The fault was set with times 1: the first request uses it up and gets 503, the second gets
    // the normal 200.
    EXPECT_EQ(http("GET", emulator.base_url() + "/api/publicconfig").status, 503);
    EXPECT_EQ(http("GET", emulator.base_url() + "/api/publicconfig").status, 200);

    const auto as_bob = emulator.as_user("bob", "GET", "/api/account");
    EXPECT_EQ(as_bob.status, 200);
    EXPECT_NE(as_bob.body.find("\"login\":\"bob\""), std::string::npos);
}

TEST(EmulatorFixture, ServesHttpsWithItsOwnCertificate) {
    kestro_test::EmulatorOptions options;
    options.tls = true;
    kestro_test::Emulator emulator(options);
    EXPECT_EQ(emulator.base_url().rfind("https://127.0.0.1:", 0), 0u);
    ASSERT_FALSE(emulator.ca_file().empty());
    EXPECT_EQ(http("GET", emulator.base_url() + "/api/publicconfig", {}, {}, emulator.ca_file())
                  .status,
              200);
    // Without trusting that certificate the handshake fails.
    EXPECT_EQ(http("GET", emulator.base_url() + "/api/publicconfig").status, 0);
    // No certificate file is passed here: the fixture's own control call has to cope with TLS by
    // itself.
    EXPECT_EQ(emulator.control("GET", "health").status, 200);
}

TEST(EmulatorFixture, RestartKeepsTheStateAndStopEndsTheProcess) {
    kestro_test::Emulator emulator;
    // The token is issued before the restart and used after it, so a 200 means that the restarted
    // emulator still knows the session.
    const std::string token = sign_in(emulator, "alice", "secret");
    emulator.restart();
    EXPECT_TRUE(emulator.running());
    EXPECT_EQ(http("GET", emulator.base_url() + "/api/account", {},
                   {"Authorization: Bearer " + token})
                  .status,
              200);
    // The address is taken while the emulator runs, so that the last request goes to the port it
    // has just left.
    const std::string url = emulator.base_url() + "/api/publicconfig";
    emulator.stop();
    EXPECT_FALSE(emulator.running());
    EXPECT_EQ(http("GET", url).status, 0);
}

}  // namespace
