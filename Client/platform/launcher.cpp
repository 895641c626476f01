/*
 * Starts programs and hands files and links to the desktop, or records such requests for tests.
 * Callers reach either one through current_launcher, which picks the installed replacement or a
 * built-in system launcher. The system one sends shell_execute through run_process, where a waited
 * start blocks the calling thread, while the other requests return without waiting for the opened
 * program. The recording one starts nothing: it stores each request and answers from its script or
 * a fixed result, all under one mutex.
 */
#include "platform/launcher.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <mutex>

namespace plat {
namespace {

// Not owned: a replacement must outlive its use, including references that current_launcher has
// already handed out.
std::atomic<launcher*> g_replacement{nullptr};

std::mutex g_elevation_mutex;
std::string g_elevation_program;

QString qs(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }

// Runs `program` with `arguments`; waits for its end when asked.
bool run_process(const QString& program, const QStringList& arguments, bool wait, int* exit_code) {
    // Detached, the program outlives this call, and its exit code cannot be learned.
    if (!wait)
        return QProcess::startDetached(program, arguments);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return false;
    // Waits without limit; a QProcess destroyed while its program still runs would kill it.
    process.waitForFinished(-1);
    // A crash has no exit code of its own and is reported as -1.
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (exit_code)
        *exit_code = code;
    return true;
}

}  // namespace

// The system launcher is built on the first call and lives until the program ends, so the
// reference stays valid when no replacement is set.
launcher& current_launcher() {
    static system_launcher system;
    launcher* replacement = g_replacement.load();
    return replacement ? *replacement : system;
}

void set_launcher(launcher* replacement) { g_replacement.store(replacement); }

std::string elevation_program() {
    std::lock_guard<std::mutex> lock(g_elevation_mutex);
    // An empty setting means the default, so setting "" restores pkexec.
    return g_elevation_program.empty() ? std::string("pkexec") : g_elevation_program;
}

void set_elevation_program(const std::string& program) {
    std::lock_guard<std::mutex> lock(g_elevation_mutex);
    g_elevation_program = program;
}

// --- system_launcher ---

bool system_launcher::shell_execute(const std::string& verb, const std::string& file,
                                    const std::string& parameters, bool wait, int* exit_code) {
    if (file.empty())
        return false;
    const QString target = qs(file);
    // Splits into words without a shell: -f "a b" becomes the two arguments -f and a b, and
    // characters such as ; or $ have no special meaning.
    const QStringList arguments = QProcess::splitCommand(qs(parameters));
    const QFileInfo info(target);

    if (verb == "runas") {
        // pkexec wants an absolute program path.
        QStringList elevated{info.exists() ? info.absoluteFilePath() : target};
        elevated += arguments;
        int code = 0;
        if (!run_process(qs(elevation_program()), elevated, wait, &code))
            return false;
        // Without waiting, code is still its initial 0 here, so only a waited run can tell a
        // refusal.
        if (wait && (code == 126 || code == 127))
            return false;  // authorisation refused or dismissed
        if (exit_code)
            *exit_code = code;
        return true;
    }
    // Verbs other than "runas" and "open" start nothing.
    if (verb != "open")
        return false;

    // Existing entries are tried before URLs and program names, so a local file wins over a
    // program of the same name in PATH. The isFile test matters because folders usually carry the
    // execute bit too; they go to xdg-open below.
    if (info.isFile() && info.isExecutable())
        return run_process(info.absoluteFilePath(), arguments, wait, exit_code);
    if (info.exists()) {
        // A document or folder: its default application.
        return run_process(QStringLiteral("xdg-open"), QStringList{info.absoluteFilePath()}, wait,
                           exit_code);
    }
    const QUrl url(target, QUrl::StrictMode);
    // A one-letter scheme is taken for a drive letter: "C:/a.txt" parses with scheme "c", is no
    // URL here, and ends at the final false because it contains a slash. "mailto:x" has a longer
    // scheme and goes to xdg-open.
    if (url.isValid() && url.scheme().size() > 1)
        return run_process(QStringLiteral("xdg-open"), QStringList{target}, wait, exit_code);
    if (!target.contains(QLatin1Char('/'))) {
        // A bare program name, looked up in PATH.
        return run_process(target, arguments, wait, exit_code);
    }
    return false;  // no such file
}

bool system_launcher::open_document(const std::string& utf8_path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(qs(utf8_path)));
}

bool system_launcher::open_url(const std::string& url) {
    return QDesktopServices::openUrl(QUrl(qs(url), QUrl::TolerantMode));
}

bool system_launcher::shell_open_url(const std::string& url) {
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{qs(url)});
}

bool system_launcher::open_web_page(const std::string& url, std::function<void()> failed) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // Without xdg-open there is no exit status to watch, so failed is not called on this path; the
    // result alone tells.
    if (opener.isEmpty()) return open_url(url);
    // Owned by its own end: a browser that xdg-open waits for may outlive the caller.
    auto* process = new QProcess;
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The process object is also the connection's context, so the handler goes away with it. A
    // crash or a non-zero code counts as failure, and an empty failed is allowed.
    QObject::connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process,
                     [process, failed](int code, QProcess::ExitStatus status) {
                         if ((status != QProcess::NormalExit || code != 0) && failed) failed();
                         process->deleteLater();
                     });
    // A program that never started emits no finished signal, so this handler reports and cleans up
    // instead. Other errors are skipped: a crash also emits finished, and handling both would call
    // failed twice.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        if (failed) failed();
        process->deleteLater();
    });
    // Returns before the outcome is known: a failed start, too, is told through failed and not
    // through the result.
    process->start(opener, QStringList{qs(url)});
    return true;
}

void system_launcher::show_in_file_manager(const std::string& utf8_path) {
    const QFileInfo info(qs(utf8_path));
    // dbus-send splits array items at commas, so a comma of the name stays encoded.
    QString uri = QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded);
    uri.replace(QLatin1Char(','), QStringLiteral("%2C"));
    // Detached as a whole: ask the file manager service, else open the parent folder. The
    // path and URI travel as positional arguments, never as script text.
    static const QString script = QStringLiteral(
        "dbus-send --session --print-reply --reply-timeout=3000 "
        "--dest=org.freedesktop.FileManager1 /org/freedesktop/FileManager1 "
        "org.freedesktop.FileManager1.ShowItems \"array:string:$1\" string: >/dev/null 2>&1 "
        "|| exec xdg-open \"$2\"");
    QProcess::startDetached(QStringLiteral("/bin/sh"),
                            QStringList{QStringLiteral("-c"), script, QStringLiteral("sh"), uri,
                                        info.absolutePath()});
}

// --- recording_launcher ---

void recording_launcher::script(outcome next) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(next);
}

void recording_launcher::set_desktop_result(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    desktop_result_ = ok;
}

// Returns a copy made under the lock, so a test can look through it while other threads go on
// launching.
std::vector<recording_launcher::launch> recording_launcher::launches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return launches_;
}

// Forgets unused scripted answers as well as the records, so one test's leftovers do not reach the
// next.
void recording_launcher::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    launches_.clear();
    script_.clear();
    desktop_result_ = true;
}

bool recording_launcher::shell_execute(const std::string& verb, const std::string& file,
                                       const std::string& parameters, bool wait, int* exit_code) {
    std::lock_guard<std::mutex> lock(mutex_);
    launches_.push_back({kind::shell_execute, verb, file, parameters, wait});
    // The defaults stand for a launch that starts and exits with 0. A scripted { false, 0 }
    // answers one call with false and leaves exit_code untouched.
    outcome next;
    if (!script_.empty()) {
        next = script_.front();
        script_.pop_front();
    }
    if (next.started && wait && exit_code)
        *exit_code = next.exit_code;
    return next.started;
}

bool recording_launcher::open_document(const std::string& utf8_path) {
    std::lock_guard<std::mutex> lock(mutex_);
    launches_.push_back({kind::open_document, {}, utf8_path, {}, false});
    return desktop_result_;
}

// open_web_page is not overridden here, so the base class sends it to this method and it is
// recorded as open_url.
bool recording_launcher::open_url(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    launches_.push_back({kind::open_url, {}, url, {}, false});
    return desktop_result_;
}

bool recording_launcher::shell_open_url(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    launches_.push_back({kind::shell_open_url, {}, url, {}, false});
    return desktop_result_;
}

void recording_launcher::show_in_file_manager(const std::string& utf8_path) {
    std::lock_guard<std::mutex> lock(mutex_);
    launches_.push_back({kind::show_in_file_manager, {}, utf8_path, {}, false});
}

}  // namespace plat
