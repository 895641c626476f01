#pragma once

// One device: the real program offscreen with its own HOME, runtime folder and synchronised
// folder, configured by the setup tool for the account.

#include <memory>
#include <set>
#include <string>

class QProcess;

namespace reliability {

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
    bool running() const;
    // The running program's process id, 0 when it does not run.
    long pid() const;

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

private:
    void note_end();

    std::string dir_;
    std::string sync_root_;
    std::unique_ptr<QProcess> process_;
    int unexpected_ends_ = 0;
};

}  // namespace reliability
