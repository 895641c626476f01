#include "support/tool_process.h"

#include "support/sandbox.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace kestro_test {

namespace {
constexpr int start_timeout_ms = 30000;
}  // namespace

std::unique_ptr<QProcess> start_tool(const std::string& script, const std::vector<std::string>& args,
                                     const std::string& stderr_file,
                                     std::map<std::string, std::string>& values) {
    auto process = std::make_unique<QProcess>();
    QStringList arguments{QString::fromStdString(source_dir() + "/" + script)};
    for (const auto& arg : args) arguments << QString::fromStdString(arg);
    process->setStandardErrorFile(QString::fromStdString(stderr_file), QIODevice::Append);
    process->start("python3", arguments, QIODevice::ReadOnly);
    if (!process->waitForStarted(start_timeout_ms))
        throw std::runtime_error(script + " did not start (python3 missing?)");
    QDeadlineTimer deadline(start_timeout_ms);
    bool ready = false;
    while (!ready && !deadline.hasExpired()) {
        while (!process->canReadLine()) {
            if (process->state() == QProcess::NotRunning ||
                !process->waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                break;
        }
        if (!process->canReadLine()) break;
        const QString line = QString::fromUtf8(process->readLine()).trimmed();
        const int colon = line.indexOf(": ");
        if (line == "ready") {
            ready = true;
        } else if (colon > 0) {
            values[line.left(colon).toStdString()] = line.mid(colon + 2).toStdString();
        }
    }
    if (!ready) {
        stop_tool(process);
        throw std::runtime_error(script + " did not get ready; see " + stderr_file);
    }
    return process;
}

void stop_tool(std::unique_ptr<QProcess>& process) {
    if (!process) return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

}  // namespace kestro_test
