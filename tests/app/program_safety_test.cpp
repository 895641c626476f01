// The real program, offscreen against the platform emulator: records of its own changed behind
// its back steer nothing outside its synced folders; a sign-in leaves the user's own handler of
// the sign-in's link scheme in place.

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/call_support.h"
#include "platform/url_scheme.h"
#include "app_test_support.h"
#include "program_fixture.h"
#include "core/digests.h"
#include "database/configurationmanager.h"
#include "filesystem/application_folders.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string md5_text(const std::string& content) { return md5_hex(content.data(), content.size()); }

std::string log_file() { return qEnvironmentVariable("XDG_DATA_HOME").toStdString() + "/Kestrova Derav/Logs/log.txt"; }

class ProgramSafetyTest : public program_test::ConfiguredProgram {
protected:
    void SetUp() override {
        ConfiguredProgram::SetUp();
        if (HasFatalFailure()) return;
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        ASSERT_EQ(config.tasks.size(), 1u);
        task_id = config.tasks.front().id;
    }

    static void stop_program(QProcess& program) {
        ConfiguredProgram::stop_program(program);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    }

    // A platform file of `contents`, oldest first, in a folder the client does not sync.
    std::unique_ptr<FileInfo> unsynced_file(const std::vector<std::string>& contents) {
        const auto folder = client.create_folder("not synced", private_root, true, nullptr, true);
        if (!folder.first) return nullptr;
        const std::string local = kestro_test::make_temp_dir("versions") + "/victim.txt";
        std::unique_ptr<FileInfo> file;
        for (const std::string& content : contents) {
            kestro_test::write_file(local, content);
            file = client.upload_whole_file(local, folder.first->id, true);
            if (!file) return nullptr;
        }
        return file;
    }

    int task_id = 0;
};

std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> names;
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        names.push_back(name.toStdString());
    return names;
}

// Held uploads an ended process left, changed to name a path that is not in the task's folder:
// plainly outside it, outside it through "..", or inside it by the text but through a symbolic
// link to a folder elsewhere. The platform's versions of the file they name would come down
// beside that path; nothing is written there, and each record is dropped with a line in the log.
TEST_F(ProgramSafetyTest, HeldUploadsNamingAPathOutsideTheirTaskWriteNothingThere) {
    const auto file = unsynced_file({"started", "sent by the ended process", "landed on top"});
    ASSERT_TRUE(file);
    const std::string outside = kestro_test::make_temp_dir("outside");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sync_root)));
    ASSERT_TRUE(QFile::link(QString::fromStdString(outside), QString::fromStdString(sync_root + "/link")));
    const std::vector<std::string> paths{outside + "/victim.txt", sync_root + "/../../outside-too/victim.txt",
                                         sync_root + "/link/victim.txt"};
    QJsonArray records;
    for (const std::string& path : paths) {
        QJsonObject record;
        record["task"] = task_id;
        record["file"] = QString::number(file->id);
        record["path"] = QString::fromStdString(path);
        record["started"] = QString::fromStdString(md5_text("started"));
        record["sent"] = QString::fromStdString(md5_text("sent by the ended process"));
        record["at"] = QString::number(QDateTime::currentSecsSinceEpoch());
        record["landed"] = true;
        records.append(record);
    }
    const std::string store = get_config_folder() + "held_uploads.json";
    kestro_test::write_file(store, QJsonDocument(records).toJson().toStdString());
    const std::string parent_of_root = QFileInfo(QString::fromStdString(sync_root)).dir().absolutePath().toStdString();
    const std::string outside_too = QDir::cleanPath(QString::fromStdString(parent_of_root + "/../outside-too")).toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(outside_too)));
    const std::size_t log_start = kestro_test::read_file(log_file()).size();

    auto program = start_program();
    const auto dropped = [&] {
        const std::string log = kestro_test::read_file(log_file()).substr(log_start);
        std::size_t lines = 0;
        for (auto at = log.find("hors du dossier de sa tache"); at != std::string::npos;
             at = log.find("hors du dossier de sa tache", at + 1))
            ++lines;
        return lines;
    };
    const auto written_outside = [&] { return entries_of(outside).size() + entries_of(outside_too).size(); };
    EXPECT_TRUE(app_test::wait_until([&] { return dropped() == paths.size() || written_outside() > 0; }, 60s));
    // Whatever was still on its way.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(entries_of(outside), std::vector<std::string>{}) << "written beside a path outside the task";
    EXPECT_EQ(entries_of(outside_too), std::vector<std::string>{}) << "written beside a path outside the task";
    EXPECT_EQ(dropped(), paths.size());
    stop_program(*program);
    EXPECT_EQ(kestro_test::read_file(store).find("victim"), std::string::npos) << "the records were kept";
}

// One statement on a database file of the client while it is stopped; false when it failed.
bool change_database(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    bool done = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK && sqlite3_changes(db) > 0;
    sqlite3_close(db);
    return done;
}

// The folder cache changed while the client was stopped: a synced folder's row now names it
// "../outside", which would put a file the platform adds in it beside the synced folder. The
// row is dropped with a line in the log, and nothing reaches the place it named.
TEST_F(ProgramSafetyTest, AFolderCacheNameThatLeavesTheTaskFolderLeadsNothingOutside) {
    const auto sub = client.create_folder("sub", remote_root, true, nullptr, true);
    ASSERT_TRUE(sub.first);
    const std::string first = kestro_test::make_temp_dir("first") + "/first.txt";
    kestro_test::write_file(first, "first");
    ASSERT_TRUE(client.upload_whole_file(first, sub.first->id, true));
    auto program = start_program();
    ASSERT_TRUE(app_test::wait_until([&] { return QFileInfo::exists(QString::fromStdString(sync_root + "/sub/first.txt")); }, 60s));
    // Written to the cache once the engine is idle.
    std::this_thread::sleep_for(3s);
    stop_program(*program);

    ASSERT_TRUE(change_database(get_folderscache_db_path(),
                                "UPDATE LocalFolders SET name = '../outside' WHERE name = 'sub'"));
    const std::string outside =
        QFileInfo(QString::fromStdString(sync_root)).dir().absolutePath().toStdString() + "/outside";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(outside)));
    const std::size_t log_start = kestro_test::read_file(log_file()).size();
    program = start_program();
    const std::string later = kestro_test::make_temp_dir("later") + "/later.txt";
    kestro_test::write_file(later, "added on the platform");
    ASSERT_TRUE(client.upload_whole_file(later, sub.first->id, true));
    EXPECT_TRUE(app_test::wait_until(
        [&] {
            return QFileInfo::exists(QString::fromStdString(sync_root + "/sub/later.txt")) ||
                   !entries_of(outside).empty();
        },
        60s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(entries_of(outside), std::vector<std::string>{}) << "written where the changed cache row pointed";
    const std::string log = kestro_test::read_file(log_file()).substr(log_start);
    EXPECT_NE(log.find("../outside"), std::string::npos) << "the dropped row is not in the log";
    stop_program(*program);
}

// The user opens the sign-in's links with a program of their own, set as the scheme's default.
// A browser sign-in, which the client starts when the platform refuses its session, registers
// the client's entry beside it: the user's default stays, the client's entry is only added to
// the scheme's handlers, and the log says so.
TEST_F(ProgramSafetyTest, ASignInKeepsTheUsersOwnHandlerOfItsLinks) {
    const std::string applications = qEnvironmentVariable("XDG_DATA_HOME").toStdString() + "/applications";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(applications)));
    kestro_test::write_file(applications + "/my-links.desktop",
                            "[Desktop Entry]\nType=Application\nName=My links\nExec=/usr/bin/true %u\n"
                            "MimeType=x-scheme-handler/kv-drive;\n");
    const std::string list = plat::mimeapps_list_path().toStdString();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(list)).absolutePath()));
    kestro_test::write_file(list, "[Default Applications]\nx-scheme-handler/kv-drive=my-links.desktop\n"
                                  "text/html=browser.desktop\n");
    const std::string entry = plat::url_scheme_entry_path("kestrova-derav-url.desktop").toStdString();
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(entry)));
    // The session the setup made is refused once: the client signs in through the browser.
    api_test::add_fault(emulator, R"({"method":"GET","path":"/api/account","status":401,"times":1})");
    const std::size_t log_start = kestro_test::read_file(log_file()).size();

    auto program = start_program();
    EXPECT_TRUE(app_test::wait_until([&] { return QFileInfo::exists(QString::fromStdString(entry)); }, 60s))
        << "the sign-in never registered its entry";
    EXPECT_TRUE(app_test::wait_until(
        [&] { return kestro_test::read_file(log_file()).substr(log_start).find("my-links.desktop") != std::string::npos; },
        10s))
        << "the log does not say whose handler was kept";
    stop_program(*program);
    EXPECT_EQ(kestro_test::read_file(list),
              "[Default Applications]\nx-scheme-handler/kv-drive=my-links.desktop\ntext/html=browser.desktop\n"
              "[Added Associations]\nx-scheme-handler/kv-drive=kestrova-derav-url.desktop;\n");
}

// This computer as another computer would name it: the first IPv4 address of a network
// interface other than loopback, else this computer's own name (which names another computer to
// the client, whatever it resolves to), with the address to listen on for it; empty when there is
// neither.
struct other_address {
    std::string host;    // what the client is given
    std::string listen;  // where a server for it listens
};

other_address address_of_another_computer() {
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return {address.toString().toStdString(), address.toString().toStdString()};
    const QString name = QHostInfo::localHostName();
    for (const QHostAddress& address : QHostInfo::fromName(name).addresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol) return {name.toStdString(), address.toString().toStdString()};
    return {};
}

// A TCP relay on an address of this computer to the emulator on loopback, as a platform on
// another computer would be reached, that keeps what each connection sent.
class recording_relay {
public:
    recording_relay(const std::string& address, int target_port) : target_port_(target_port) {
        if (::pipe(wake_) != 0) return;
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        socklen_t length = sizeof at;
        if (listen_fd_ < 0 || ::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
            ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&at), length) != 0 || ::listen(listen_fd_, 16) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
            return;
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~recording_relay() {
        if (thread_.joinable()) {
            const char stop = 0;
            if (::write(wake_[1], &stop, 1) < 0) {
            }
            thread_.join();
        }
        for (const auto& pair : pairs_) {
            ::close(pair.first);
            ::close(pair.second);
        }
        for (const int fd : {listen_fd_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }
    // What the connections sent, one after the other.
    std::string received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
        connections_ = 0;
    }

private:
    void run() {
        for (;;) {
            std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
            for (const auto& pair : pairs_) {
                watched.push_back({pair.first, POLLIN, 0});
                watched.push_back({pair.second, POLLIN, 0});
            }
            if (::poll(watched.data(), watched.size(), -1) < 0) continue;
            if (watched[0].revents) return;
            // Only the pairs that were watched; one accepted now is watched from the next round.
            const std::size_t polled = pairs_.size();
            std::vector<std::pair<int, int>> kept;
            for (std::size_t i = 0; i < polled; ++i) {
                const auto [client, upstream] = pairs_[i];
                const bool open = pass(watched[2 + 2 * i], client, upstream, true) &&
                                  pass(watched[3 + 2 * i], upstream, client, false);
                if (open) {
                    kept.push_back(pairs_[i]);
                } else {
                    ::close(client);
                    ::close(upstream);
                }
            }
            pairs_ = kept;
            if (watched[1].revents & POLLIN) accept_one();
        }
    }
    void accept_one() {
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        ++connections_;
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(target_port_));
        if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(client);
            if (upstream >= 0) ::close(upstream);
            return;
        }
        pairs_.emplace_back(client, upstream);
    }
    // False once the connection is over.
    bool pass(const pollfd& ready, int from, int to, bool record) {
        if (!(ready.revents & (POLLIN | POLLHUP | POLLERR))) return true;
        char buffer[65536];
        const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        if (record) {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t now = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
            if (now <= 0) return false;
            sent += now;
        }
        return true;
    }

    const int target_port_;
    int wake_[2] = {-1, -1};
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::pair<int, int>> pairs_;
    mutable std::mutex mutex_;
    std::string received_;
    std::atomic<int> connections_{0};
};

// kestro-setup against a platform on another computer without --ssl: refused before anything
// is sent there, unless --allow-plain-http accepts plain HTTP for that address.
TEST_F(ProgramSafetyTest, KestroSetupSpeaksPlainHttpToAnotherComputerOnlyWhenTold) {
    const other_address other = address_of_another_computer();
    if (other.host.empty()) GTEST_SKIP() << "this computer has no address but loopback and no name";
    recording_relay relay(other.listen, emulator.port());
    ASSERT_NE(relay.port(), 0) << other.listen;
    const std::string password_file = kestro_test::make_temp_dir("secret") + "/password";
    kestro_test::write_file(password_file, "secret\n");
    const QStringList arguments{"--host", QString::fromStdString(other.host), "--port", QString::number(relay.port()),
                                "--login", "alice", "--password-file", QString::fromStdString(password_file),
                                "--local", QString::fromStdString(sync_root)};
    QProcess refused;
    refused.start(KESTRO_SETUP_TOOL, arguments);
    ASSERT_TRUE(refused.waitForFinished(60000));
    EXPECT_EQ(refused.exitCode(), 13) << refused.readAllStandardError().toStdString();
    EXPECT_NE(refused.readAllStandardError().toStdString().find("--allow-plain-http"), std::string::npos);
    EXPECT_EQ(relay.connections(), 0) << relay.received();

    QProcess accepted;
    accepted.start(KESTRO_SETUP_TOOL, arguments + QStringList{"--allow-plain-http"});
    ASSERT_TRUE(accepted.waitForFinished(60000));
    EXPECT_EQ(accepted.exitCode(), 0) << accepted.readAllStandardError().toStdString();
    EXPECT_NE(relay.received().find("POST "), std::string::npos) << "the sign-in went elsewhere";
}

// The client configured for a platform on another computer over plain HTTP speaks to it, its
// token in clear, only while the user's yes to that address is kept; without it the client
// refuses at start, says why, and sends that address nothing.
TEST_F(ProgramSafetyTest, TheProgramSpeaksPlainHttpToAnotherComputerOnlyAfterTheUsersYes) {
    const other_address other = address_of_another_computer();
    if (other.host.empty()) GTEST_SKIP() << "this computer has no address but loopback and no name";
    recording_relay relay(other.listen, emulator.port());
    ASSERT_NE(relay.port(), 0) << other.listen;
    const std::string password_file = kestro_test::make_temp_dir("secret") + "/password";
    kestro_test::write_file(password_file, "secret\n");
    QProcess setup;
    setup.start(KESTRO_SETUP_TOOL, {"--host", QString::fromStdString(other.host), "--port", QString::number(relay.port()),
                                    "--allow-plain-http", "--login", "alice", "--password-file",
                                    QString::fromStdString(password_file), "--local", QString::fromStdString(sync_root)});
    ASSERT_TRUE(setup.waitForFinished(60000));
    ASSERT_EQ(setup.exitCode(), 0) << setup.readAllStandardError().toStdString();

    // Accepted: the client signs in there and synchronises.
    auto program = start_program();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sync_root)));
    kestro_test::write_file(sync_root + "/made here.txt", "over plain HTTP");
    const auto arrived = [&] {
        folder_tree_result listed = client.get_folder_tree(remote_root, 0, 0);
        if (listed.code != API_OK || !listed.tree) return false;
        for (const FileInfo* file : listed.tree->files)
            if (file->name == "made here.txt") return true;
        return false;
    };
    EXPECT_TRUE(app_test::wait_until(arrived, 60s));
    EXPECT_NE(relay.received().find("Authorization: Bearer "), std::string::npos);
    stop_program(*program);

    // The yes is gone: the next start refuses.
    ASSERT_TRUE(change_database(get_config_db_path(), "DELETE FROM property WHERE name = 'plainhttp'"));
    relay.forget();
    const std::size_t log_start = kestro_test::read_file(log_file()).size();
    program = start_program();
    const auto refusal = [&] {
        return kestro_test::read_file(log_file()).substr(log_start).find("Connexion refusee : http://" + other.host) !=
               std::string::npos;
    };
    EXPECT_TRUE(app_test::wait_until(refusal, 60s));
    // Whatever the client would have sent meanwhile.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(relay.connections(), 0) << relay.received();
    EXPECT_EQ(relay.received().find("Bearer"), std::string::npos);
    stop_program(*program);
}

}  // namespace
