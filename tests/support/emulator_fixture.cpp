/*
 * Runs the platform emulator as a child process and talks to its control interface through the
 * curl command line. start() launches the tool and takes the address, token and certificate from
 * the values it reports; curl() builds its requests from these, so they must belong to the running
 * process. When no answer can be had, the reply has status 0 instead of an exception, whereas a
 * failed start throws.
 */
#include "support/emulator_fixture.h"

#include "support/sandbox.h"
#include "support/tool_process.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <stdexcept>
#include <utility>

namespace kestro_test {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

Emulator::Emulator(EmulatorOptions options) : options_(std::move(options)) {
    if (options_.data_dir.empty()) {
        // Stored back into options_, so restart() finds the same folder.
        options_.data_dir = make_temp_dir("emulator");
    }
    start();
}

Emulator::~Emulator() { stop(); }

void Emulator::start() {
    // Port 0 lets the system pick a free port; the real one is read from base_url below.
    std::vector<std::string> args{"--port", "0", "--data", options_.data_dir};
    if (options_.tls) {
        args.push_back("--tls");
    }
    for (const auto& user : options_.users) {
        args.push_back("--user");
        args.push_back(user);
    }
    args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
    std::map<std::string, std::string> values;
    process_ = start_tool("tools/platform-emulator/platform_emulator.py", args,
                          options_.data_dir + "/emulator-stderr.log", values);
    base_url_ = values["base_url"];
    control_token_ = values["control_token"];
    ca_file_ = values["ca_file"];
    // Indexing the map gives an empty string for a missing value. The address and token are
    // required, but ca_file may stay empty.
    if (base_url_.empty() || control_token_.empty()) {
        // When this runs from the constructor, the throw means the destructor will not run, so the
        // process is stopped here.
        stop();
        throw std::runtime_error("the platform emulator did not get ready; see " +
                                 options_.data_dir + "/emulator-stderr.log");
    }
    port_ = QUrl(q(base_url_)).port();
}

bool Emulator::running() const {
    return process_ && process_->state() == QProcess::Running;
}

void Emulator::stop() { stop_tool(process_); }

void Emulator::restart() {
    stop();
    base_url_.clear();
    control_token_.clear();
    ca_file_.clear();
    start();
}

// Path comes without a leading slash: "faults" becomes "/_control/faults".
ControlReply Emulator::control(const std::string& method, const std::string& path,
                               const std::string& json_body) const {
    return curl(method, "/_control/" + path, json_body);
}

// Here api_path needs its leading slash: "bob" and "/api/account" give
// "/_control/as/bob/api/account".
ControlReply Emulator::as_user(const std::string& login, const std::string& method,
                               const std::string& api_path, const std::string& json_body) const {
    return curl(method, "/_control/as/" + login + api_path, json_body);
}

ControlReply Emulator::curl(const std::string& method, const std::string& path,
                            const std::string& json_body) const {
    // The status goes after a separator line that a JSON body cannot contain.
    QStringList args{"-sS", "--http1.1", "-X", q(method), "-H",
                     q("X-Control-Token: " + control_token_), "-w", "\n\x1f%{http_code}"};
    if (!ca_file_.empty()) {
        args << "--cacert" << q(ca_file_);
    }
    if (!json_body.empty()) {
        // The body goes through standard input, which avoids command-line length limits, and
        // --data-binary keeps its line breaks.
        args << "-H" << "Content-Type: application/json; charset=utf-8" << "--data-binary"
             << "@-";
    }
    args << q(base_url_ + path);
    QProcess process;
    process.start("curl", args);
    if (!process.waitForStarted(10000)) {
        return {};
    }
    process.write(QByteArray::fromStdString(json_body));
    // Curl reads the body until end of input; with the channel left open it would wait until the
    // time limit below.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    const QByteArray output = process.readAllStandardOutput();
    // Searches from the end because the status comes last. The marker is two bytes, hence cut + 2:
    // for "{}\n\x1f200", cut is 2, the body is "{}" and the status is read from index 4 as 200.
    const int cut = output.lastIndexOf("\n\x1f");
    if (cut < 0) {
        return {};
    }
    ControlReply reply;
    reply.body = output.left(cut).toStdString();
    reply.status = output.mid(cut + 2).trimmed().toInt();
    return reply;
}

}  // namespace kestro_test
