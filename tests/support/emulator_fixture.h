#pragma once

#include <memory>
#include <string>
#include <vector>

class QProcess;

namespace kestro_test {

// How to start the platform emulator (tools/platform-emulator).
struct EmulatorOptions {
    bool tls = false;
    // Users created at start, as "login:password".
    std::vector<std::string> users{"alice:secret", "bob:secret"};
    // More command-line options, e.g. {"--id-base", "4294967296"}.
    std::vector<std::string> extra_args;
    // Where the emulator keeps its state; empty: a fresh folder in the test sandbox.
    std::string data_dir;
};

struct ControlReply {
    int status = 0;  // 0 when no reply came
    std::string body;
};

// A platform emulator process for one test: started on a free loopback port by the
// constructor, stopped by the destructor. In a test:
//     kestro_test::Emulator emulator;
//     client.set_base_url(emulator.base_url());
class Emulator {
public:
    explicit Emulator(EmulatorOptions options = {});
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // "http://127.0.0.1:<port>" (https with tls).
    const std::string& base_url() const { return base_url_; }
    // The secret the control interface (/_control/...) wants in "X-Control-Token".
    const std::string& control_token() const { return control_token_; }
    // The certificate to trust with tls, else empty.
    const std::string& ca_file() const { return ca_file_; }
    const std::string& data_dir() const { return options_.data_dir; }
    int port() const { return port_; }
    bool running() const;

    // One control call through the curl command line, e.g.
    //     emulator.control("POST", "faults", R"({"path":"/api/account","status":503})");
    ControlReply control(const std::string& method, const std::string& path,
                         const std::string& json_body = {}) const;
    // The ordinary API as another user, so that changes and events come from "elsewhere".
    ControlReply as_user(const std::string& login, const std::string& method,
                         const std::string& api_path, const std::string& json_body = {}) const;

    void stop();
    // Stops and starts again on the same data folder (a new port and control token).
    void restart();

private:
    void start();
    ControlReply curl(const std::string& method, const std::string& path,
                      const std::string& json_body) const;

    EmulatorOptions options_;
    std::unique_ptr<QProcess> process_;
    std::string base_url_;
    std::string control_token_;
    std::string ca_file_;
    int port_ = 0;
};

}  // namespace kestro_test
