// Plain HTTP to the platform: a platform on this computer without a question, another address
// only once the user said yes to it, which the settings keep; until then the platform client
// sends that address nothing, whatever the call.

#include "api/apifunctions.h"
#include "api/plain_http.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace {

TEST(PlainHttp, OnlyThisComputerOrTheAddressTheUserSaidYesToIsSpokenToInClear) {
    for (const char* base : {"https://files.example", "https://10.0.0.1:8443", "http://localhost:8080",
                             "http://LOCALHOST", "http://127.0.0.1", "http://127.8.9.1:81/sub", "http://[::1]:8080"})
        EXPECT_TRUE(plain_http_permitted(base)) << base;
    for (const char* base : {"http://files.example", "http://10.0.0.1:8080", "http://localhost.example.com",
                             "http://[::2]", "http://127.0.0.1.example"})
        EXPECT_FALSE(plain_http_permitted(base)) << base;

    ASSERT_TRUE(permit_plain_http("http://Files.Example:80/"));
    for (const char* base : {"http://files.example", "http://FILES.example/", "http://files.example:80"})
        EXPECT_TRUE(plain_http_permitted(base)) << base;
    for (const char* base : {"http://files.example:8080", "http://other.example", "http://files.example/sub"})
        EXPECT_FALSE(plain_http_permitted(base)) << base;

    // A later yes takes the place of the earlier one.
    ASSERT_TRUE(permit_plain_http("http://files.example:8080/sub"));
    EXPECT_TRUE(plain_http_permitted("http://files.example:8080/sub"));
    EXPECT_FALSE(plain_http_permitted("http://files.example"));
    EXPECT_FALSE(permit_plain_http("not an address"));
}

// Each way the platform client sends (requests, uploads and downloads of files), to an address not
// accepted: nothing is queued (no name is even looked up), the call fails as an unsent one
// does, and the log says why. Once accepted, the same calls are tried.
TEST(PlainHttp, TheClientSendsNothingToAnAddressNotAccepted) {
    const std::string base = "http://files.example.invalid:8080";
    apifunctions client(false, "files.example.invalid", 8080);
    client.set_timeout(5);
    client.set_token("secret-token");
    const std::string local = kestro_test::make_temp_dir("plain") + "/file.txt";
    kestro_test::write_file(local, "content");
    const auto calls = [&] {
        std::vector<int> outcomes;
        outcomes.push_back(client.request("/api/account", http_method::get, nullptr, "", nullptr, body_kind::json)->outcome);
        outcomes.push_back(client.upload_file("/api/file/1/content", http_method::put, nullptr, local)->outcome);
        outcomes.push_back(client.request_streamed("/api/file/1/download", nullptr, nullptr, nullptr, nullptr)->outcome);
        outcomes.push_back(client.download_to_file("/api/file/1/download", local + ".down") ? request_outcome::ok
                                                                                             : request_outcome::no_request);
        return outcomes;
    };
    {
        kestro_test::log_capture log(0);
        const std::vector<int> outcomes = calls();
        for (const int outcome : outcomes) EXPECT_EQ(outcome, request_outcome::no_request);
        EXPECT_NE(log.text().find(base + " n'est pas sur cet ordinateur"), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("secret-token"), std::string::npos);
    }
    EXPECT_EQ(client.get_account_infos().first, nullptr);
    ASSERT_TRUE(permit_plain_http(base));
    apifunctions accepted(false, "files.example.invalid", 8080);
    accepted.set_timeout(5);
    // The name is looked up now, and is not known.
    EXPECT_EQ(accepted.request("/api/account", http_method::get, nullptr, "", nullptr, body_kind::json)->outcome,
              request_outcome::error);
}

}  // namespace
