#pragma once

// Two Syncthing instances on loopback that share one folder, for benchmarks that compare the
// client with a peer-to-peer synchroniser on the same machine. Each instance has its own home,
// GUI port and listening port; discovery, relays, NAT traversal, usage and crash reports and
// upgrades are off. The folder's watcher reports changes after one second.
//
// `available()` is false when the `syncthing` program is not installed (the set-up script
// `syncthing_setup.sh` installs it from the package registry).

#include "support/child_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <signal.h>

namespace bench {

class syncthing_pair {
public:
    static bool available() { return !QStandardPaths::findExecutable("syncthing").isEmpty(); }

    // Homes and folders go below `dir`; empty error() when both run and see each other.
    explicit syncthing_pair(const std::string& dir) {
        for (int i = 0; i < 2; ++i) {
            node& n = nodes_[i];
            n.home = dir + "/st-" + std::to_string(i);
            n.folder = dir + "/st-folder-" + std::to_string(i);
            QDir().mkpath(QString::fromStdString(n.folder + "/.stfolder"));
            n.gui_port = free_port();
            n.sync_port = free_port();
            n.api_key = "bench-key-" + std::to_string(i);
            QProcess generate;
            generate.start("syncthing", {"generate", "--home=" + QString::fromStdString(n.home), "--no-default-folder"});
            if (!generate.waitForFinished(60000) || generate.exitCode() != 0) {
                error_ = "syncthing generate failed";
                return;
            }
            const std::string out = generate.readAllStandardOutput().toStdString() +
                                    generate.readAllStandardError().toStdString();
            const auto at = out.find("Device ID: ");
            if (at == std::string::npos) {
                error_ = "no device id from syncthing generate";
                return;
            }
            n.device_id = out.substr(at + 11, 63);
        }
        for (int i = 0; i < 2; ++i) write_config(i);
        for (node& n : nodes_) {
            n.process = std::make_unique<kestro_test::child_process>();
            n.process->setStandardOutputFile(QString::fromStdString(n.home + "/stdout"));
            n.process->setStandardErrorFile(QString::fromStdString(n.home + "/stderr"));
            n.process->start("syncthing", {"serve", "--home=" + QString::fromStdString(n.home), "--no-browser",
                                           "--no-restart", "--no-upgrade"});
            if (!n.process->waitForStarted(10000)) {
                error_ = "syncthing did not start";
                return;
            }
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!connected() || !idle(0) || !idle(1)) {
            if (std::chrono::steady_clock::now() > give_up) {
                error_ = "the two syncthing instances did not connect";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ~syncthing_pair() {
        for (node& n : nodes_) {
            if (!n.process || n.process->state() == QProcess::NotRunning) continue;
            ::kill(static_cast<pid_t>(n.process->processId()), SIGTERM);
            if (!n.process->waitForFinished(30000)) n.process->kill();
        }
    }
    syncthing_pair(const syncthing_pair&) = delete;
    syncthing_pair& operator=(const syncthing_pair&) = delete;

    const std::string& error() const { return error_; }
    const std::string& folder(int i) const { return nodes_[i].folder; }
    long pid(int i) const { return nodes_[i].process ? static_cast<long>(nodes_[i].process->processId()) : 0; }
    // Asks the instance to look at its folder now, as its watcher would after its delay.
    void scan(int i) { rest(i, "POST", "/rest/db/scan?folder=bench"); }
    bool idle(int i) { return rest(i, "GET", "/rest/db/status?folder=bench").find("\"state\": \"idle\"") != std::string::npos; }

private:
    struct node {
        std::string home, folder, api_key, device_id;
        int gui_port = 0, sync_port = 0;
        std::unique_ptr<QProcess> process;
    };

    static int free_port() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    void write_config(int i) {
        const node& self = nodes_[i];
        const node& peer = nodes_[1 - i];
        const std::string generated = read_all(self.home + "/config.xml");
        const auto version_at = generated.find("version=\"");
        const std::string version =
            version_at == std::string::npos ? "36" : generated.substr(version_at + 9, generated.find('"', version_at + 9) - version_at - 9);
        const auto device = [](const node& n) {
            return "  <device id=\"" + n.device_id + "\" compression=\"metadata\"><address>tcp://127.0.0.1:" +
                   std::to_string(n.sync_port) + "</address></device>\n";
        };
        const std::string config =
            "<configuration version=\"" + version + "\">\n"
            "  <folder id=\"bench\" label=\"bench\" path=\"" + self.folder + "\" type=\"sendreceive\" "
            "rescanIntervalS=\"3600\" fsWatcherEnabled=\"true\" fsWatcherDelayS=\"1\">\n"
            "    <device id=\"" + self.device_id + "\"></device>\n"
            "    <device id=\"" + peer.device_id + "\"></device>\n"
            "  </folder>\n" +
            device(self) + device(peer) +
            "  <gui enabled=\"true\" tls=\"false\"><address>127.0.0.1:" + std::to_string(self.gui_port) +
            "</address><apikey>" + self.api_key + "</apikey></gui>\n"
            "  <options>\n"
            "    <listenAddress>tcp://127.0.0.1:" + std::to_string(self.sync_port) + "</listenAddress>\n"
            "    <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
            "    <localAnnounceEnabled>false</localAnnounceEnabled>\n"
            "    <relaysEnabled>false</relaysEnabled>\n"
            "    <natEnabled>false</natEnabled>\n"
            "    <startBrowser>false</startBrowser>\n"
            "    <urAccepted>-1</urAccepted>\n"
            "    <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
            "    <crashReportingEnabled>false</crashReportingEnabled>\n"
            "  </options>\n"
            "</configuration>\n";
        QFile out(QString::fromStdString(self.home + "/config.xml"));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(config.data(), static_cast<qint64>(config.size()));
    }

    static std::string read_all(const std::string& path) {
        QFile in(QString::fromStdString(path));
        return in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : std::string();
    }

    bool connected() {
        const std::string answer = rest(0, "GET", "/rest/system/connections");
        const auto at = answer.find(nodes_[1].device_id);
        if (at == std::string::npos) return false;
        const std::string entry = answer.substr(at, answer.find('}', at) - at);
        return entry.find("\"connected\": true") != std::string::npos;
    }

    // One call of the instance's REST interface through the curl command line; the body, or
    // empty when the call failed.
    std::string rest(int i, const char* method, const std::string& path) {
        const node& n = nodes_[i];
        QProcess curl;
        curl.start("curl", {"-s", "-m", "10", "-X", method, "-H", QString::fromStdString("X-API-Key: " + n.api_key),
                            QString::fromStdString("http://127.0.0.1:" + std::to_string(n.gui_port) + path)});
        if (!curl.waitForFinished(15000) || curl.exitCode() != 0) return {};
        return curl.readAllStandardOutput().toStdString();
    }

    node nodes_[2];
    std::string error_;
};

}  // namespace bench
