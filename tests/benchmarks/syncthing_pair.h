#pragma once

// Two Syncthing instances on loopback that share one folder, for benchmarks that compare the
// client with a peer-to-peer synchroniser on the same machine. Each runs at its defaults: its
// configuration is the one `syncthing generate` writes, the folder and the peer made from the
// defaults that configuration holds (`settings_differences()` checks them against what the
// running instance calls its defaults). Only what keeps it on this machine differs: its own
// GUI and listening ports on 127.0.0.1, no discovery, relays, NAT traversal, usage or crash
// reports, upgrades or browser; and it keeps its normal scheduling priority, as the program
// does. A watcher delay other than 0 replaces the folder's default (10 s).
//
// `syncthing serve` runs a monitor process and the worker that synchronises; `worker_pid()`
// is the worker, whose figures are Syncthing's.
//
// `available()` is false when the `syncthing` program is not installed (the set-up script
// `syncthing_setup.sh` installs it from the package registry).

#include "bench_support.h"
#include "support/child_process.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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

    // Homes and folders go below `dir`; nothing runs until start(). Empty error() when both
    // configurations were made.
    explicit syncthing_pair(const std::string& dir, int watcher_delay_seconds = 0) : delay_(watcher_delay_seconds) {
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
        for (int i = 0; i < 2 && error_.empty(); ++i) write_config(i);
    }
    ~syncthing_pair() { stop(); }
    syncthing_pair(const syncthing_pair&) = delete;
    syncthing_pair& operator=(const syncthing_pair&) = delete;

    // Starts both instances; returns at once (connected() says when they see each other).
    void start() {
        for (node& n : nodes_) {
            n.process = std::make_unique<kestro_test::child_process>();
            n.process->setStandardOutputFile(QString::fromStdString(n.home + "/stdout"));
            n.process->setStandardErrorFile(QString::fromStdString(n.home + "/stderr"));
            n.process->start("syncthing", {"serve", "--home=" + QString::fromStdString(n.home), "--no-browser",
                                           "--no-upgrade"});
            if (!n.process->waitForStarted(10000)) error_ = "syncthing did not start";
        }
    }

    // Starts both and waits until they are connected and idle; empty error() when they are.
    void start_and_settle() {
        start();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (error_.empty() && (!connected() || !idle(0) || !idle(1))) {
            if (std::chrono::steady_clock::now() > give_up) error_ = "the two syncthing instances did not connect";
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    void stop() {
        for (node& n : nodes_) {
            if (!n.process || n.process->state() == QProcess::NotRunning) continue;
            ::kill(static_cast<pid_t>(n.process->processId()), SIGTERM);
            if (!n.process->waitForFinished(30000)) n.process->kill();
        }
    }

    const std::string& error() const { return error_; }
    const std::string& folder(int i) const { return nodes_[i].folder; }
    // The monitor process that `syncthing serve` is.
    long pid(int i) const { return nodes_[i].process ? static_cast<long>(nodes_[i].process->processId()) : 0; }
    // The worker the monitor started (0 until it runs): the process that synchronises.
    long worker_pid(int i) const {
        const std::vector<long> tree = process_tree(pid(i));
        return tree.size() > 1 ? tree[1] : 0;
    }
    // Asks the instance to look at its folder now, as its watcher would after its delay.
    void scan(int i) { rest(i, "POST", "/rest/db/scan?folder=bench"); }
    bool idle(int i) { return rest(i, "GET", "/rest/db/status?folder=bench").find("\"state\": \"idle\"") != std::string::npos; }

    bool connected() {
        const std::string answer = rest(0, "GET", "/rest/system/connections");
        const auto at = answer.find(nodes_[1].device_id);
        if (at == std::string::npos) return false;
        const std::string entry = answer.substr(at, answer.find('}', at) - at);
        return entry.find("\"connected\": true") != std::string::npos;
    }

    // The folder settings of the running instance `i` that are not those it gives a new
    // folder ("name: value, ..."; empty when it runs at its defaults); the folder's own
    // identity (id, label, path, devices) is left out.
    std::string settings_differences(int i) {
        const QJsonObject defaults = object(rest(i, "GET", "/rest/config/defaults/folder"));
        const QJsonObject ours = object(rest(i, "GET", "/rest/config/folders/bench"));
        if (defaults.isEmpty() || ours.isEmpty()) return "(the configuration could not be read)";
        std::string differences;
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            if (it.key() == "id" || it.key() == "label" || it.key() == "path" || it.key() == "devices") continue;
            if (ours.value(it.key()) == it.value()) continue;
            if (!differences.empty()) differences += ", ";
            differences += it.key().toStdString() + ": " +
                           QJsonDocument(QJsonObject{{"v", ours.value(it.key())}}).toJson(QJsonDocument::Compact).mid(5).chopped(1).toStdString();
        }
        return differences;
    }

private:
    struct node {
        std::string home, folder, api_key, device_id;
        int gui_port = 0, sync_port = 0;
        std::unique_ptr<QProcess> process;
    };

    static QJsonObject object(const std::string& text) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    }

    static int free_port() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // Replaces the first `from` after `after` (from the start when empty); false when missing.
    static bool replace(std::string& text, const std::string& from, const std::string& to, const std::string& after = {}) {
        const auto start = after.empty() ? 0 : text.find(after);
        if (start == std::string::npos) return false;
        const auto at = text.find(from, start);
        if (at == std::string::npos) return false;
        text.replace(at, from.size(), to);
        return true;
    }

    // The element of `text` that starts with `head` up to its closing tag `tail`.
    static std::string element(const std::string& text, const std::string& head, const std::string& tail) {
        const auto at = text.find(head);
        if (at == std::string::npos) return {};
        const auto end = text.find(tail, at);
        return end == std::string::npos ? std::string() : text.substr(at, end + tail.size() - at);
    }

    void write_config(int i) {
        const node& self = nodes_[i];
        const node& peer = nodes_[1 - i];
        std::string config = read_all(self.home + "/config.xml");
        const std::string defaults = element(config, "<defaults>", "</defaults>");
        std::string folder = element(defaults, "<folder id=\"\"", "</folder>");
        std::string device = element(defaults, "<device id=\"\"", "</device>");
        const std::string folder_device = element(folder, "<device id=", "</device>");
        bool made = !folder.empty() && !device.empty() && !folder_device.empty();
        // The folder: the defaults' folder with its identity, shared with the peer.
        made = made && replace(folder, "id=\"\" label=\"\" path=\"~\"",
                               "id=\"bench\" label=\"bench\" path=\"" + self.folder + "\"");
        std::string devices;
        for (const node* member : {&self, &peer}) {
            std::string entry = folder_device;
            const auto quote = entry.find('"') + 1;
            entry.replace(quote, entry.find('"', quote) - quote, member->device_id);
            devices += entry + "\n            ";
        }
        made = made && replace(folder, folder_device, devices);
        if (delay_ > 0) made = made && replace(folder, "fsWatcherDelayS=\"10\"", "fsWatcherDelayS=\"" + std::to_string(delay_) + "\"");
        // The peer: the defaults' device with its id and address; this device's own address.
        made = made && replace(device, "id=\"\"", "id=\"" + peer.device_id + "\"") &&
               replace(device, "<address>dynamic</address>",
                       "<address>tcp://127.0.0.1:" + std::to_string(peer.sync_port) + "</address>");
        made = made && replace(config, "<address>dynamic</address>",
                               "<address>tcp://127.0.0.1:" + std::to_string(self.sync_port) + "</address>",
                               "<device id=\"" + self.device_id + "\"");
        const auto first_device = config.find("<device id=\"" + self.device_id + "\"");
        made = made && first_device != std::string::npos;
        if (made) config.insert(first_device, folder + "\n    " + device + "\n    ");
        // On this machine only, and nothing it would ask of the outside.
        const std::pair<std::string, std::string> kept_here[] = {
            {"<listenAddress>default</listenAddress>", "<listenAddress>tcp://127.0.0.1:" + std::to_string(self.sync_port) + "</listenAddress>"},
            {"<globalAnnounceEnabled>true<", "<globalAnnounceEnabled>false<"},
            {"<localAnnounceEnabled>true<", "<localAnnounceEnabled>false<"},
            {"<relaysEnabled>true<", "<relaysEnabled>false<"},
            {"<natEnabled>true<", "<natEnabled>false<"},
            {"<startBrowser>true<", "<startBrowser>false<"},
            {"<urAccepted>0<", "<urAccepted>-1<"},
            {"<autoUpgradeIntervalH>12<", "<autoUpgradeIntervalH>0<"},
            {"<crashReportingEnabled>true<", "<crashReportingEnabled>false<"},
            // The same scheduling priority as the program it is compared with, which does not
            // lower its own: on a busy machine Syncthing's default (nice 9 and the lowest disk
            // priority) measures the other load instead.
            {"<setLowPriority>true<", "<setLowPriority>false<"},
        };
        for (const auto& [from, to] : kept_here) made = made && replace(config, from, to, "<options>");
        const std::string gui = element(config, "<gui ", "</gui>");
        std::string own_gui = gui;
        made = made && !gui.empty() &&
               replace(own_gui, element(gui, "<address>", "</address>"),
                       "<address>127.0.0.1:" + std::to_string(self.gui_port) + "</address>") &&
               replace(own_gui, element(gui, "<apikey>", "</apikey>"), "<apikey>" + self.api_key + "</apikey>") &&
               replace(config, gui, own_gui);
        if (!made) {
            error_ = "the configuration syncthing generated has an unknown form";
            return;
        }
        QFile out(QString::fromStdString(self.home + "/config.xml"));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(config.data(), static_cast<qint64>(config.size())) != static_cast<qint64>(config.size()))
            error_ = "cannot write the syncthing configuration";
    }

    static std::string read_all(const std::string& path) {
        QFile in(QString::fromStdString(path));
        return in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : std::string();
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

    int delay_;
    node nodes_[2];
    std::string error_;
};

}  // namespace bench
