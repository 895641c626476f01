#pragma once

// Shared pieces of the platform-client tests.

#include "support/emulator_fixture.h"

#include <string>
#include <vector>

namespace api_test {

// The certificate an HTTPS emulator shows: the process's test certificate for 127.0.0.1, a
// trusted one made for another host name, or one of its own that nothing trusts.
enum class test_certificate { trusted, other_host, unknown };

// Emulator options: plain HTTP, or HTTPS with that certificate; the client trusts the test
// certificates through its embedded certificate bundle (registered before any TLS request).
kestro_test::EmulatorOptions emulator_options(bool tls,
                                              test_certificate certificate = test_certificate::trusted);
// Registers that bundle now: the client reads its trusted certificates once, at its first HTTPS
// request, which may come before any HTTPS emulator is started.
void trust_test_certificates();

// One request as the emulator received it.
struct logged_request {
    std::string method;
    std::string target;
    std::string request_line;
    std::vector<std::string> header_lines;  // exactly as received, in order
    std::string body;
    int status = 0;
};

// The requests since the last clear_requests, oldest first.
std::vector<logged_request> requests(const kestro_test::Emulator& emulator);
// A request of the log read without bodies: when it began and ended (0 while it runs), in
// seconds of the emulator's monotonic clock.
struct timed_request {
    std::string method;
    std::string target;
    int status = 0;
    double began = 0;
    double ended = 0;
};
std::vector<timed_request> timed_requests(const kestro_test::Emulator& emulator);
void clear_requests(const kestro_test::Emulator& emulator);
// Adds a fault rule (JSON object text); fails the test when the emulator refuses it.
void add_fault(const kestro_test::Emulator& emulator, const std::string& rule);
void clear_faults(const kestro_test::Emulator& emulator);
// Changes emulator settings (JSON object text).
void set_settings(const kestro_test::Emulator& emulator, const std::string& settings);

// The header lines whose name (before ":") equals `name`, compared without letter case.
std::vector<std::string> lines_named(const logged_request& request, const std::string& name);

}  // namespace api_test

#include "database/configurationmanager.h"

#include <gtest/gtest.h>

#include <memory>

namespace api_test {

// A fresh emulator per test, over plain HTTP or over HTTPS (the test parameter), with the
// configured user name "alice" that the account line carries.
class EmulatorTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        configurationmanager::instance()->set_username("alice");
        emulator = std::make_unique<kestro_test::Emulator>(emulator_options(GetParam()));
    }
    std::string url(const std::string& path) const { return emulator->base_url() + path; }

    std::unique_ptr<kestro_test::Emulator> emulator;
};

inline std::string scheme_name(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "https" : "http";
}

// The update installer served at /updates/<name>: `size` pseudo-random bytes.
std::string publish_installer(const kestro_test::Emulator& emulator, const std::string& name,
                              std::size_t size);

}  // namespace api_test
