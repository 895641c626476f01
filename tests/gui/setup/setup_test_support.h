#pragma once

// Pieces of the setup tests: a browser that follows the authorize page of the emulator and
// hands the redirect to the client's sign-in listener, the platform session reset between
// tests, a database write refused by a trigger, and waiting while events go on.

#include "api/apimanager.h"
#include "api/oauth_relay.h"
#include "api/support/api_support.h"
#include "api/support/oauth_support.h"
#include "core/registry_utils.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "filesystem/application_folders.h"
#include "platform/launcher.h"
#include "support/emulator_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace setup_test {

// The user's browser: opening the sign-in's one-time address follows it to the authorize URL
// and asks the emulator for that, as a browser would, and relays the redirect it answers to the
// sign-in listener. With `follow` false it only records the address (a user who never signs in).
class following_browser : public plat::launcher {
public:
    explicit following_browser(const kestro_test::Emulator& emulator) : emulator_(emulator) {}
    ~following_browser() override { wait(); }

    void set_follow(bool follow) { follow_ = follow; }
    // No browser on this desktop: the URL is recorded and refused.
    void set_missing(bool missing) { missing_ = missing; }
    std::vector<std::string> opened() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return urls_;
    }
    // The authorize URLs the opened addresses led to.
    std::vector<std::string> authorize_urls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return authorize_urls_;
    }
    // Redirects delivered to the listener.
    int delivered() const { return delivered_; }
    void wait() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(threads_);
        }
        for (std::thread& t : threads) t.join();
    }

    bool open_url(const std::string& url) override {
        std::lock_guard<std::mutex> lock(mutex_);
        urls_.push_back(url);
        if (missing_) return false;
        if (!follow_) return true;
        threads_.emplace_back([this, url] {
            const std::string authorize = api_test::location_of(emulator_, url);
            {
                std::lock_guard<std::mutex> hold(mutex_);
                authorize_urls_.push_back(authorize);
            }
            const std::string redirect = api_test::follow_authorize(emulator_, authorize);
            if (!redirect.empty() && relay_oauth_redirect(redirect)) ++delivered_;
        });
        return true;
    }
    bool shell_execute(const std::string&, const std::string&, const std::string&, bool, int* exit_code) override {
        if (exit_code) *exit_code = 0;
        return true;
    }
    bool open_document(const std::string&) override { return true; }
    bool shell_open_url(const std::string& url) override { return open_url(url); }
    void show_in_file_manager(const std::string&) override {}

private:
    const kestro_test::Emulator& emulator_;
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
    std::vector<std::string> authorize_urls_;
    std::vector<std::thread> threads_;
    std::atomic<bool> follow_{true};
    std::atomic<bool> missing_{false};
    std::atomic<int> delivered_{0};
};

// A fresh client state for a sign-in: no session, no stored settings row, the listener on a
// port of this test.
inline void reset_client_state() {
    apimanager::destroy_instance();
    databasemanager::destroy_instance();
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(QString::fromStdString(get_config_db_path() + suffix));
    configurationmanager::instance()->reload();
    set_autostart(false);
    set_oauth_relay_port(static_cast<std::uint16_t>(api_test::free_port()));
}

// Runs one statement on config.db through a connection of the test's own (a trigger that
// refuses a write, for instance); true when it ran.
inline bool on_config_db(const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(get_config_db_path().c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Points an open directory chooser at that folder, with nothing typed in its name field, so
// that accepting it picks exactly the folder.
inline void pick_folder(QFileDialog* dialog, const QString& folder) {
    dialog->setDirectory(folder);
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
}

// Closes, with `accept` or by rejecting, the next modal dialog of that class that opens.
template <class Dialog>
class modal_answer {
public:
    modal_answer(bool accept, std::function<void(Dialog*)> before = {}) : accept_(accept), before_(std::move(before)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start();
    }
    bool seen() const { return seen_; }

private:
    void answer() {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        seen_ = true;
        timer_.stop();
        if (before_) before_(dialog);
        // Through QDialog: some dialogs keep their accept() protected.
        QDialog* base = dialog;
        if constexpr (std::is_base_of_v<QFileDialog, Dialog>) {
            // The folder dialog's own accept() checks what its name field holds, which its
            // background listing may fill meanwhile, and can open a message box nobody answers.
            if (accept_) {
                base->done(QDialog::Accepted);
                return;
            }
        }
        if (accept_)
            base->accept();
        else
            base->reject();
    }
    bool accept_;
    std::function<void(Dialog*)> before_;
    bool seen_ = false;
    QTimer timer_;
};

}  // namespace setup_test
