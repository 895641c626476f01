#pragma once

// One device: the real program offscreen with its own HOME, runtime folder and synchronised
// folder, configured by the setup tool for the account.

#include <memory>
#include <set>
#include <string>
#include <vector>

class QProcess;
class QString;
class QStringList;

namespace reliability {

// Live processes started from the program's folder (the program, or a script that becomes it)
// whose runtime folder lies at or below `folder`.
std::vector<long> programs_running_under(const std::string& folder);

class client_process {
public:
    // `dir` is an empty folder that becomes the device's HOME and more.
    explicit client_process(std::string dir);
    ~client_process();

    // Runs the setup tool, for a platform on HTTPS with `ssl`; the error text when it failed,
    // else empty.
    std::string configure(int port, const std::string& login, const std::string& password, bool ssl = false);
    // Runs the setup tool and the program through `launcher` from now on: a command and its
    // first arguments, the program's path and arguments following (e.g. a private mount
    // namespace whose system certificates include a test authority). The launcher must end
    // by executing the program, so that the process it starts is the program.
    void set_launcher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
    void start();
    // SIGKILL, as a crash or a power cut would end it.
    void kill_hard();
    // SIGTERM and the wait for the end; false when it did not end with status 0.
    bool stop();
    bool running();
    // The running program's process id, 0 when it does not run.
    long pid();

    const std::string& sync_root() const { return sync_root_; }
    // The MD5s of what the program put in the device's recycle bin: local work it set aside,
    // and told the user of, when the platform removed the folder holding it.
    std::set<std::string> recycled_contents() const;
    const std::string& folder() const { return dir_; }
    // The program's own log followed by what it wrote on stderr.
    std::string log_text() const;
    // Signs of a crash in what the program wrote (sanitizer reports, aborts); empty when none.
    std::string crash_signs() const;
    // How often the process ended without being asked to.
    int unexpected_ends() const { return unexpected_ends_; }
    // How often the program restarted itself (and was followed).
    int restarts() const { return restarts_; }

private:
    void start_launched(QProcess& process, const QString& program, const QStringList& arguments) const;
    void note_end();
    // The program restarts itself through a detached script that waits for the single-instance
    // lock and then becomes the program again: that process is followed as this device's
    // program, or it would run on unseen and unstopped.
    void follow_restart();
    // The restart script, or the program it became, of this device; 0 when there is none.
    long restarted_program() const;
    // Ends whatever of this device still runs: a hard kill or a stop leaves nothing behind.
    void end_leftovers();

    // A restarted program is not our child: its exit status cannot be read.
    long successor_ = 0;
    int restarts_ = 0;
    std::string dir_;
    std::string sync_root_;
    std::unique_ptr<QProcess> process_;
    std::vector<std::string> launcher_;
    int unexpected_ends_ = 0;
};

}  // namespace reliability
