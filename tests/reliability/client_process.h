#pragma once

// One device: the real program offscreen with its own HOME, runtime folder and synchronised
// folder, configured by the setup tool for the account.

#include <memory>
#include <set>
#include <string>
#include <vector>

class QProcess;

namespace reliability {

// Live processes started from the program's folder (the program, or a script that becomes it)
// whose runtime folder lies at or below `folder`.
std::vector<long> programs_running_under(const std::string& folder);

class client_process {
public:
    // `dir` is an empty folder that becomes the device's HOME and more.
    explicit client_process(std::string dir);
    ~client_process();

    // Runs the setup tool; the error text when it failed, else empty.
    std::string configure(int port, const std::string& login, const std::string& password);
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
    int unexpected_ends_ = 0;
};

}  // namespace reliability
