/*
 * Plays the user and the browser in sign-in tests. scripted_dialogs records each dialog and
 * answers it from a queue, or leaves it open until answer_latest is called. opened_urls reads
 * which addresses the launcher was given, and follow_authorize passes such an address through
 * location_of, which runs curl for a single redirect at a time. free_port finds a loopback port
 * for a listener.
 */
#include "api/support/oauth_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QStringList>
#include <QTcpServer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>

namespace api_test {

// Refers to its dialog by index, which stays valid because shown_ and answers_ grow together and
// never shrink. The shared owner keeps both alive as long as a handle exists.
class scripted_dialogs::handle : public message_dialogs::dialog {
public:
    handle(std::shared_ptr<scripted_dialogs> owner, std::size_t index)
        : owner_(std::move(owner)), index_(index) {}
    void hide() override {
        std::lock_guard<std::mutex> lock(owner_->mutex_);
        owner_->shown_[index_].hidden = true;
    }
    void close() override {
        std::lock_guard<std::mutex> lock(owner_->mutex_);
        owner_->shown_[index_].closed = true;
        // A closed dialog can no longer be answered: answer_latest skips empty callbacks. Hiding
        // leaves the callback in place, so a hidden dialog can still get an answer.
        owner_->answers_[index_] = nullptr;
    }

private:
    std::shared_ptr<scripted_dialogs> owner_;
    std::size_t index_;
};

void scripted_dialogs::script(std::vector<int> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces what was left of an earlier script instead of adding to it.
    script_.assign(answers.begin(), answers.end());
}

void scripted_dialogs::answer_latest(int code) {
    std::function<void(int)> answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Runs from the newest to the oldest, for three dialogs 2, 1, 0, and not at all when there
        // are none.
        for (std::size_t i = answers_.size(); i-- > 0;) {
            if (answers_[i]) {
                answer = std::move(answers_[i]);
                // A moved-from std::function is not sure to be empty, so it is cleared to keep the
                // dialog from being answered twice.
                answers_[i] = nullptr;
                break;
            }
        }
    }
    // Called after the lock is released, since the callback may show or close a dialog and the
    // mutex is not recursive.
    if (answer) answer(code);
}

std::vector<scripted_dialogs::shown> scripted_dialogs::dialogs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

std::shared_ptr<message_dialogs::dialog> scripted_dialogs::show(int icon, int buttons,
                                                                const QString& text,
                                                                std::function<void(int)> answered) {
    int answer = stay_open;
    std::size_t index = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!script_.empty()) {
            answer = script_.front();
            script_.pop_front();
        }
        index = shown_.size();
        shown_.push_back(shown{icon, buttons, text, false, false, false});
        // The callback is kept just for a dialog left open. With the script {1, stay_open} the
        // first dialog is answered with 1 at once, the second waits for answer_latest, and so does
        // a third, as the script is then used up.
        answers_.push_back(answer == stay_open ? answered : nullptr);
    }
    // A scripted answer arrives before show has returned, so the caller does not have the handle
    // yet.
    if (answer != stay_open) answered(answer);
    // shared_from_this needs the service itself to be owned by a shared_ptr.
    return std::make_shared<handle>(shared_from_this(), index);
}

int scripted_dialogs::exec(int icon, int buttons, const QString& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back(shown{icon, buttons, text, true, false, true});
    // Takes nothing from the script; the empty entry only keeps the indexes of both vectors in
    // step.
    answers_.push_back(nullptr);
    return 1;
}

std::vector<std::string> opened_urls(const plat::recording_launcher& launcher) {
    std::vector<std::string> urls;
    for (const auto& launch : launcher.launches()) {
        if (launch.what == plat::recording_launcher::kind::open_url) urls.push_back(launch.target);
    }
    return urls;
}

std::string location_of(const kestro_test::Emulator& emulator, const std::string& url) {
    // "-D -" prints the headers to standard output while the body is thrown away. Without -L curl
    // does not follow the redirect, so its Location can be read.
    QStringList args{"-sS", "--http1.1", "--noproxy", "*", "-o", "/dev/null", "-D", "-"};
    if (!emulator.ca_file().empty()) args << "--cacert" << QString::fromStdString(emulator.ca_file());
    args << QString::fromStdString(url);
    QProcess curl;
    curl.start("curl", args);
    // The sign-in's own listener answers on the application's thread: it goes on meanwhile.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The end may be seen by either: waitForFinished answers false once processEvents saw it.
        while (curl.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < end) {
            if (!curl.waitForFinished(5)) QCoreApplication::processEvents();
        }
    } else if (!curl.waitForFinished(60000)) {
        return std::string();
    }
    // Reached with curl still running when the 60 seconds ran out. If curl could not be started,
    // there is no output and the result is empty too.
    if (curl.state() != QProcess::NotRunning) return std::string();
    for (const QString& line : QString::fromUtf8(curl.readAllStandardOutput()).split("\r\n")) {
        // "Location: " has 10 characters; the comparison ignores case because header names may
        // come in any.
        if (line.startsWith("Location: ", Qt::CaseInsensitive)) return line.mid(10).toStdString();
    }
    return std::string();
}

std::string follow_authorize(const kestro_test::Emulator& emulator, const std::string& url) {
    std::string at = url;
    // The one-time address the browser is given first leads to the authorize URL.
    for (int hop = 0; hop < 2; ++hop) {
        at = location_of(emulator, at);
        if (at.empty() || at.rfind("kv-drive:", 0) == 0) return at;
    }
    return std::string();
}

// Picked below the range the system hands out to outgoing connections: a port the system chose
// was free again once this server closed, and the many connections of tests running side by
// side could take it before the test listened on it.
int free_port() {
    int first_outgoing = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    // If the file cannot be opened, the value stays 32768 and the picks run from 10000 to 32767.
    range >> first_outgoing;
    static std::mt19937 random(std::random_device{}());
    // The min keeps the lower bound from passing the upper one, which the distribution requires: a
    // range starting at 1024 gives 1023 for both.
    std::uniform_int_distribution<int> pick(std::min(10000, first_outgoing - 1), first_outgoing - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = pick(random);
        QTcpServer server;
        // Listening proves the port can be bound; the server closes on leaving the loop body and
        // frees it for the test.
        if (server.listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port))) return port;
    }
    return 0;
}

}  // namespace api_test
