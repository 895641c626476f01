/*
 * Runs one device of a test as a real program inside a folder of its own, and keeps hold of it
 * when the program replaces itself with a new instance. A program started here is held as a child
 * QProcess; after it has exited with code 0 and another instance is found through /proc, only that
 * instance's process id is held, and it is watched through /proc and ended with signals. The
 * queries and both ways of ending the device first call follow_restart, which makes this change
 * and keeps the counts. The runtime folder in the environment is the mark by which a device's
 * processes are recognised.
 */
#include "client_process.h"

#include "support/child_process.h"
#include "support/files.h"
#include "tree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace reliability {

namespace {

// The XDG variables are set beside HOME because inherited values would otherwise take precedence
// over it. XDG_RUNTIME_DIR is also what programs_running_under looks for, so it must stay below
// the device's folder.
QProcessEnvironment device_environment(const std::string& dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = QString::fromStdString(dir + "/home");
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir + "/run"));
    env.insert("TMPDIR", QString::fromStdString(dir + "/tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// Empty when the process is gone, also when it ends while the file is read (the read then
// fails with ESRCH, which the stream buffer throws).
std::string proc_file(long pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    try {
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// Neither gone nor a zombie waiting for a parent that is not us.
bool alive(long pid) {
    // The state letter stands two places after the parenthesis that closes the command name. The
    // name may hold parentheses itself, hence the search from the end: in "812 (a) b) S" the last
    // one is at 9 and the letter at 11.
    const std::string stat = proc_file(pid, "stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Compares only where an entry begins, so the prefix inside some value does not count. With "A=1",
// NUL, "B=2", NUL and the prefix "B=", position 0 fails, the NUL is at 3 and position 4 matches.
bool has_entry_starting(const std::string& nul_separated, const std::string& prefix) {
    std::size_t start = 0;
    while (start < nul_separated.size()) {
        if (nul_separated.compare(start, prefix.size(), prefix) == 0) return true;
        const std::size_t end = nul_separated.find('\0', start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Polls because a restarted program is not our child and cannot be waited for. A process already
// gone gives true at once, whatever the limit.
bool wait_for_end(long pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

std::vector<long> programs_running_under(const std::string& folder) {
    // The closing slash keeps a sibling folder whose name merely begins the same from matching.
    const std::string program_folder = QFileInfo(KESTRO_PROGRAM).absolutePath().toStdString() + "/";
    std::vector<long> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const long pid = entry.toLong(&number);
        // The test's own process is left out, since end_leftovers kills whatever is returned here.
        if (!number || pid == static_cast<long>(::getpid()) || !alive(pid)) continue;
        if (!has_entry_starting(proc_file(pid, "environ"), "XDG_RUNTIME_DIR=" + folder)) continue;
        // Every argument is compared, not just the first, so a script run by an interpreter is
        // found too.
        if (has_entry_starting(proc_file(pid, "cmdline"), program_folder)) found.push_back(pid);
    }
    return found;
}

// sync_root_ is built from dir_, not from the moved parameter, so dir_ must stay declared before
// it in the class.
client_process::client_process(std::string dir) : dir_(std::move(dir)), sync_root_(dir_ + "/home/Kestrova Derav") {
    for (const char* sub : {"/home/.config", "/home/.local/share", "/home/.cache", "/run", "/tmp"})
        QDir().mkpath(QString::fromStdString(dir_ + sub));
    // A runtime directory has to be accessible to its owner alone, while mkpath leaves the mode to
    // the umask.
    QFile::setPermissions(QString::fromStdString(dir_ + "/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

client_process::~client_process() {
    if (running()) kill_hard();
}

std::string client_process::configure(int port, const std::string& login, const std::string& password, bool ssl) {
    const std::string password_file = dir_ + "/password";
    kestro_test::write_file(password_file, password + "\n");
    QProcess setup;
    // The same environment as in start, so both programs resolve their home and XDG folders alike.
    setup.setProcessEnvironment(device_environment(dir_));
    QStringList arguments{"--host", "127.0.0.1", "--port", QString::number(port), "--login",
                          QString::fromStdString(login), "--password-file", QString::fromStdString(password_file),
                          "--local", QString::fromStdString(sync_root_)};
    if (ssl) arguments << "--ssl";
    start_launched(setup, KESTRO_SETUP_TOOL, arguments);
    if (!setup.waitForFinished(60000)) return "the setup tool did not end";
    if (setup.exitStatus() != QProcess::NormalExit || setup.exitCode() != 0)
        return setup.readAllStandardError().toStdString();
    return {};
}

void client_process::start() {
    successor_ = 0;
    process_ = std::make_unique<kestro_test::child_process>();
    process_->setProcessEnvironment(device_environment(dir_));
    // Appending keeps the output of earlier runs, so crash_signs still sees a crash from before a
    // restart.
    process_->setStandardOutputFile(QString::fromStdString(dir_ + "/stdout"), QIODevice::Append);
    process_->setStandardErrorFile(QString::fromStdString(dir_ + "/stderr"), QIODevice::Append);
    start_launched(*process_, KESTRO_PROGRAM, {});
    process_->waitForStarted(10000);
}

// With a launcher, its first word becomes the program and the rest precede the real command: {"w",
// "-q"} runs w -q program arguments.
void client_process::start_launched(QProcess& process, const QString& program, const QStringList& arguments) const {
    if (launcher_.empty()) {
        process.start(program, arguments);
        return;
    }
    QStringList all;
    for (std::size_t i = 1; i < launcher_.size(); ++i) all << QString::fromStdString(launcher_[i]);
    all << program << arguments;
    process.start(QString::fromStdString(launcher_.front()), all);
}

bool client_process::running() {
    follow_restart();
    if (successor_) return true;
    return process_ && process_->state() != QProcess::NotRunning;
}

// Gives 0 when nothing runs. The id can differ between calls, as running() may have moved on to a
// restarted instance.
long client_process::pid() {
    if (!running()) return 0;
    return successor_ ? successor_ : static_cast<long>(process_->processId());
}

void client_process::follow_restart() {
    if (successor_) {
        if (alive(successor_)) return;
        // The exit code of a process that is not our child cannot be read, so its end counts as a
        // restart if another instance is found and as unexpected otherwise.
        successor_ = restarted_program();
        if (successor_)
            ++restarts_;
        else
            ++unexpected_ends_;
        return;
    }
    if (!process_) return;
    // Without an event loop the end of the child is only seen when asked for.
    if (process_->state() != QProcess::NotRunning) process_->waitForFinished(0);
    if (process_->state() != QProcess::NotRunning) return;
    // A crash or a failure stays an end of its own.
    if (process_->exitStatus() != QProcess::NormalExit || process_->exitCode() != 0) return;
    successor_ = restarted_program();
    // process_ is kept here: a later call searches again, and note_end can still count the end if
    // no instance ever appears.
    if (!successor_) return;
    process_.reset();
    ++restarts_;
}

long client_process::restarted_program() const {
    const std::vector<long> found = programs_running_under(dir_ + "/run");
    return found.empty() ? 0 : found.front();
}

// Has to run after follow_restart, which takes a restarted child out of process_, and before any
// signal is sent, or an end the test asked for would be counted.
void client_process::note_end() {
    if (process_ && process_->state() == QProcess::NotRunning) ++unexpected_ends_;
}

void client_process::kill_hard() {
    follow_restart();
    if (successor_) {
        ::kill(static_cast<pid_t>(successor_), SIGKILL);
        wait_for_end(successor_, std::chrono::seconds(30));
        // Forgetting the id here keeps follow_restart from taking this requested end for an
        // unexpected one.
        successor_ = 0;
    } else if (process_) {
        note_end();
        if (process_->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process_->processId()), SIGKILL);
            process_->waitForFinished(30000);
        }
        process_.reset();
    }
    end_leftovers();
}

void client_process::end_leftovers() {
    // A restart asked for just before the end leaves its script waiting for the lock; once the
    // lock is free it would become a program nobody follows.
    for (int round = 0; round < 3; ++round) {
        // Listed anew each round, because a process may have started another between the listing
        // and its own death.
        const std::vector<long> left = programs_running_under(dir_ + "/run");
        if (left.empty()) return;
        // All are signalled before the first wait, so none goes on running while another is waited
        // for.
        for (long pid : left) ::kill(static_cast<pid_t>(pid), SIGKILL);
        for (long pid : left) wait_for_end(pid, std::chrono::seconds(30));
    }
}

// For a child, true means that it ended within 60 seconds of SIGTERM with exit code 0; for a
// restarted instance only the time counts. False also when nothing was running.
bool client_process::stop() {
    follow_restart();
    if (successor_) {
        ::kill(static_cast<pid_t>(successor_), SIGTERM);
        const bool ended = wait_for_end(successor_, std::chrono::seconds(60));
        successor_ = 0;
        // Also kills an instance that outlasted the 60 seconds.
        end_leftovers();
        return ended;
    }
    if (!process_) return false;
    note_end();
    if (process_->state() == QProcess::NotRunning) return false;
    ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
    const bool ended = process_->waitForFinished(60000);
    // A child that dies of the signal itself is reported as CrashExit, so the program has to
    // handle SIGTERM and exit normally to pass.
    const bool clean = ended && process_->exitStatus() == QProcess::NormalExit && process_->exitCode() == 0;
    if (!ended) {
        ::kill(static_cast<pid_t>(process_->processId()), SIGKILL);
        process_->waitForFinished(30000);
    }
    process_.reset();
    end_leftovers();
    return clean;
}

std::string client_process::log_text() const {
    return kestro_test::read_file(dir_ + "/home/.local/share/Kestrova Derav/Logs/log.txt") + "\n--- stderr\n" +
           kestro_test::read_file(dir_ + "/stderr");
}

// Equal contents appear once, and the names of the files play no part.
std::set<std::string> client_process::recycled_contents() const {
    std::set<std::string> contents;
    for (const auto& entry : local_tree(dir_ + "/home/.local/share/Trash/files").files) contents.insert(entry.second);
    return contents;
}

std::string client_process::crash_signs() const {
    static const char* const signs[] = {"runtime error:", "AddressSanitizer", "ThreadSanitizer", "terminate called",
                                        "Assertion", "Segmentation fault", "stack smashing", "double free"};
    std::string found;
    // Without QDir::Hidden the search would not enter .local, .config and .cache.
    QDirIterator it(QString::fromStdString(dir_), {"stderr", "stdout", "*.log", "*.txt"}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        // Synced files are test data and may contain these words without any crash.
        if (path.rfind(sync_root_ + "/", 0) == 0) continue;
        const std::string text = kestro_test::read_file(path);
        for (const char* sign : signs)
            if (text.find(sign) != std::string::npos) found += path + ": " + sign + "\n";
    }
    return found;
}

}  // namespace reliability
