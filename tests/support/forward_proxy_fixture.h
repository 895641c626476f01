#pragma once

// The test forward proxy of tools/forward-proxy (HTTP with CONNECT, and SOCKS5, on one loopback
// port), started for one test and stopped by the destructor.

#include <QProcess>

#include <memory>
#include <string>
#include <vector>

namespace kestro_test {

class ForwardProxy {
public:
    // `pac_answer`: what its /proxy.pac script returns ("{port}" stands for its own port).
    explicit ForwardProxy(const std::string& pac_answer = "DIRECT");
    ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/proxy.pac".
    std::string pac_url() const;
    // The requests it relayed so far: "CONNECT host:port", "GET http://...", "SOCKS5 host:port".
    std::vector<std::string> relayed() const;

private:
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};

}  // namespace kestro_test
