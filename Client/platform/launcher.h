#pragma once

// Starting programs and handing documents and links to the desktop, shaped after the
// Windows shell (ShellExecuteEx with "open"/"runas", Explorer "/select,", the default mail
// client).
//
// Differences from Windows:
// - "open" of an executable starts it directly; "open" of anything else goes to xdg-open.
// - "runas" runs the program through pkexec. A refused or dismissed authorisation shows up
//   as pkexec's exit code 126 or 127, which counts as "not started" when waiting; without
//   waiting the refusal cannot be seen and the launch counts as started.
// - Parameters arrive as one Windows-style command line and are split with Qt's rules
//   (double quotes group words); no shell ever sees them.
// - Showing a file in the file manager asks the desktop's FileManager1 service over D-Bus,
//   falling back to opening the parent folder.
// Tests replace the system launcher with `recording_launcher` (set_launcher), which records
// every request and answers with scripted results.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

class launcher {
public:
    virtual ~launcher() = default;

    // verb "open" or "runas"; waits without time limit when `wait` is true or `exit_code`
    // is given, storing the exit code there. True when the program was started.
    virtual bool shell_execute(const std::string& verb, const std::string& file,
                               const std::string& parameters, bool wait, int* exit_code) = 0;

    // The desktop's default application for a local file (Qt desktop services).
    virtual bool open_document(const std::string& utf8_path) = 0;

    // A URL through the desktop services (mailto: and the like).
    virtual bool open_url(const std::string& url) = 0;

    // A URL through the shell's default verb (the fallback when open_url fails).
    virtual bool shell_open_url(const std::string& url) = 0;

    // A web page in the user's browser. False when it could not be handed on; when the
    // desktop's opener ends later without a browser, `failed` runs on the caller's thread (its
    // event loop). This default answers as open_url and never calls `failed`.
    virtual bool open_web_page(const std::string& url, std::function<void()> failed) {
        (void)failed;
        return open_url(url);
    }

    // Starts, detached, the file manager with the item selected.
    virtual void show_in_file_manager(const std::string& utf8_path) = 0;
};

// The program that runs another one with administrator rights ("runas"): pkexec unless a test
// set another (absolute path; it is given the program and its arguments).
std::string elevation_program();
// Test knob: the program elevation_program answers.
void set_elevation_program(const std::string& program);

// The launcher in use: the system one unless a test installed another.
launcher& current_launcher();

// Test knob: installs `replacement` (not owned); null restores the system launcher.
void set_launcher(launcher* replacement);

// The real one, on the desktop of this machine.
class system_launcher : public launcher {
public:
    bool shell_execute(const std::string& verb, const std::string& file,
                       const std::string& parameters, bool wait, int* exit_code) override;
    bool open_document(const std::string& utf8_path) override;
    bool open_url(const std::string& url) override;
    bool shell_open_url(const std::string& url) override;
    // Through xdg-open, whose exit status tells whether a browser took the page (Qt's
    // desktop services start it detached and cannot tell); Qt's own browser search without it.
    bool open_web_page(const std::string& url, std::function<void()> failed) override;
    void show_in_file_manager(const std::string& utf8_path) override;
};

// Test double: records each request and answers from a script.
class recording_launcher : public launcher {
public:
    enum class kind {
        shell_execute,
        open_document,
        open_url,
        shell_open_url,
        show_in_file_manager
    };

    struct launch {
        kind what;
        std::string verb;        // shell_execute only
        std::string target;      // file, path or URL
        std::string parameters;  // shell_execute only
        bool waited = false;     // shell_execute only
    };

    // Scripted answer for the next shell_execute calls, in order; when the script is empty
    // a launch starts and exits with 0.
    struct outcome {
        bool started = true;
        int exit_code = 0;
    };

    void script(outcome next);
    // Result of open_url / shell_open_url / open_document (default true).
    void set_desktop_result(bool ok);

    std::vector<launch> launches() const;
    void reset();

    bool shell_execute(const std::string& verb, const std::string& file,
                       const std::string& parameters, bool wait, int* exit_code) override;
    bool open_document(const std::string& utf8_path) override;
    bool open_url(const std::string& url) override;
    bool shell_open_url(const std::string& url) override;
    void show_in_file_manager(const std::string& utf8_path) override;

private:
    mutable std::mutex mutex_;
    std::vector<launch> launches_;
    std::deque<outcome> script_;
    bool desktop_result_ = true;
};

}  // namespace plat
