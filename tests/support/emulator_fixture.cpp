#include "support/emulator_fixture.h"

#include "support/sandbox.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <stdexcept>
#include <utility>

namespace kestro_test {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

Emulator::Emulator(EmulatorOptions options) : options_(std::move(options)) {
    if (options_.data_dir.empty()) {
        options_.data_dir = make_temp_dir("emulator");
    }
    start();
}

Emulator::~Emulator() { stop(); }

void Emulator::start() {
    process_ = std::make_unique<QProcess>();
    QStringList args{q(source_dir() + "/tools/platform-emulator/platform_emulator.py"),
                     "--port", "0", "--data", q(options_.data_dir)};
    if (options_.tls) {
        args << "--tls";
    }
    for (const auto& user : options_.users) {
        args << "--user" << q(user);
    }
    for (const auto& arg : options_.extra_args) {
        args << q(arg);
    }
    process_->setStandardErrorFile(q(options_.data_dir + "/emulator-stderr.log"),
                                   QIODevice::Append);
    process_->start("python3", args, QIODevice::ReadOnly);
    // No time limit (a loaded machine may start it slowly): a process that cannot start or
    // that ends makes these waits return.
    if (!process_->waitForStarted(-1)) {
        throw std::runtime_error("the platform emulator did not start (python3 missing?)");
    }
    // It prints "key: value" lines, then "ready" once it listens.
    bool ready = false;
    while (!ready) {
        while (!process_->canReadLine()) {
            if (process_->state() == QProcess::NotRunning || !process_->waitForReadyRead(-1)) {
                break;
            }
        }
        if (!process_->canReadLine()) {
            break;
        }
        const QString line = QString::fromUtf8(process_->readLine()).trimmed();
        if (line == "ready") {
            ready = true;
        } else if (line.startsWith("base_url: ")) {
            base_url_ = line.mid(10).toStdString();
        } else if (line.startsWith("control_token: ")) {
            control_token_ = line.mid(15).toStdString();
        } else if (line.startsWith("ca_file: ")) {
            ca_file_ = line.mid(9).toStdString();
        }
    }
    if (!ready || base_url_.empty() || control_token_.empty()) {
        stop();
        throw std::runtime_error("the platform emulator did not get ready; see " +
                                 options_.data_dir + "/emulator-stderr.log");
    }
    port_ = QUrl(q(base_url_)).port();
}

bool Emulator::running() const {
    return process_ && process_->state() == QProcess::Running;
}

void Emulator::stop() {
    if (!process_) {
        return;
    }
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(10000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
}

void Emulator::restart() {
    stop();
    base_url_.clear();
    control_token_.clear();
    ca_file_.clear();
    start();
}

ControlReply Emulator::control(const std::string& method, const std::string& path,
                               const std::string& json_body) const {
    return curl(method, "/_control/" + path, json_body);
}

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
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    const QByteArray output = process.readAllStandardOutput();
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
