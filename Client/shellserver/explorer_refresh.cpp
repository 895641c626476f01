/*
 * Forwards redraw requests to the platform's notifier and runs the side-pane script through
 * /bin/sh as a child process. The caller's thread is blocked until the child ends or is killed.
 */
#include "shellserver/explorer_refresh.h"

#include "core/helper_trust.h"
#include "core/program_info.h"
#include "platform/shell_notify.h"

#include <QDir>
#include <QProcess>

namespace {

constexpr int command_wait_ms = 30'000;
const QString navigation_pane_id = QStringLiteral("{6f0c3c1e-52a4-4d8e-9b7a-4b5d2e8c1a07}");
const QString navigation_pane_name = QStringLiteral("Kestrova");
const QString navigation_pane_script = QStringLiteral("anchor.sh");

}  // namespace

void notify_associations_changed() { plat::current_shell_notifier().all_associations_changed(); }

QStringList navigation_pane_arguments(const QString& folder) {
    return {QStringLiteral("-add"), navigation_pane_id,
            QString::fromStdString(application_file_path()) + QStringLiteral(",0"), navigation_pane_name,
            QDir::cleanPath(folder)};
}

void add_navigation_pane_entry(const QString& folder) {
    const QString script = QDir(QString::fromStdString(application_dir())).filePath(navigation_pane_script);
    // The check comes before the start: a script that helper_may_start turns down is skipped
    // silently.
    if (!helper_may_start(script.toStdString())) return;
    run_command(QStringLiteral("/bin/sh"), QStringList{script} + navigation_pane_arguments(folder));
}

bool run_command(const QString& program, const QStringList& arguments) {
    QProcess process;
    // The child writes straight to this program's own output channels, so nothing has to be read
    // here.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(command_wait_ms)) return false;
    if (!process.waitForFinished(command_wait_ms)) {
        // A child that outlasts the wait is killed, then given a second to end before the QProcess
        // is destroyed.
        process.kill();
        process.waitForFinished(1000);
    }
    return true;
}
