/*
 * Runs the proxy script as a child process, learns its port from what start_tool reports, and asks
 * it over HTTP for its log. The constructor either ends with a usable port or throws, so the other
 * methods can build their addresses from port_ without checking it.
 */
#include "support/forward_proxy_fixture.h"

#include "support/sandbox.h"
#include "support/tool_process.h"

#include <QString>
#include <QStringList>

#include <map>
#include <stdexcept>

namespace kestro_test {

ForwardProxy::ForwardProxy(const std::string& pac_answer) {
    std::map<std::string, std::string> values;
    const std::string folder = make_temp_dir("forward-proxy");
    process_ = start_tool("tools/forward-proxy/forward_proxy.py",
                          {"--port", "0", "--pac-answer", pac_answer},
                          folder + "/stderr.log", values);
    // A missing or non-numeric port becomes 0, which marks a failed start.
    port_ = QString::fromStdString(values["port"]).toInt();
    if (port_ == 0) {
        // The destructor does not run when a constructor throws, so the process is stopped here.
        stop_tool(process_);
        throw std::runtime_error("the forward proxy gave no port");
    }
}

ForwardProxy::~ForwardProxy() { stop_tool(process_); }

std::string ForwardProxy::pac_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/proxy.pac";
}

std::vector<std::string> ForwardProxy::relayed() const {
    QProcess curl;
    // The "*" keeps curl from going through a proxy set in the environment.
    curl.start("curl", {"-sS", "--noproxy", "*", QString::fromStdString(
                            "http://127.0.0.1:" + std::to_string(port_) + "/_log")});
    std::vector<std::string> lines;
    if (!curl.waitForFinished(30000)) return lines;
    for (const QString& line : QString::fromUtf8(curl.readAllStandardOutput()).split('\n')) {
        if (!line.isEmpty()) lines.push_back(line.toStdString());
    }
    return lines;
}

}  // namespace kestro_test
