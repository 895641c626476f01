/*
 * Starts a Python script as a child process and hands it over once the script prints that it is
 * ready. start_tool reads the script's standard output line by line into the caller's map until
 * the line "ready"; if no such line comes, it ends the process through stop_tool and throws. On
 * success the caller owns the process and later passes it to stop_tool, which asks it to
 * terminate, kills it after ten seconds and empties the pointer.
 */
#include "support/tool_process.h"

#include "support/child_process.h"
#include "support/sandbox.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace kestro_test {

std::unique_ptr<QProcess> start_tool(const std::string& script, const std::vector<std::string>& args,
                                     const std::string& stderr_file,
                                     std::map<std::string, std::string>& values) {
    std::unique_ptr<QProcess> process = std::make_unique<child_process>();
    QStringList arguments{QString::fromStdString(source_dir() + "/" + script)};
    for (const auto& arg : args) arguments << QString::fromStdString(arg);
    process->setStandardErrorFile(QString::fromStdString(stderr_file), QIODevice::Append);
    process->start(QStringLiteral(KESTRO_PYTHON3), arguments, QIODevice::ReadOnly);
    // No time limit (a loaded machine may start it slowly): a process that cannot start or
    // that ends makes these waits return.
    if (!process->waitForStarted(-1))
        throw std::runtime_error(script + " did not start (python3 missing?)");
    bool ready = false;
    while (!ready) {
        while (!process->canReadLine()) {
            if (process->state() == QProcess::NotRunning || !process->waitForReadyRead(-1)) break;
        }
        // Full lines that were buffered before the script ended are still handled; the loop gives
        // up, with `ready` false, when none is left.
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
