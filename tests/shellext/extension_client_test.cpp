// The extensions' command client natively, over real sockets: against the client's own command
// server (root, states, menus, commands, moves), with the client stopped, with nothing on the
// port, against small scripted servers (a reply in pieces, a server that stays silent, one that
// trickles or floods its reply), and against a listener of another user on the published port.
#include "ShellExtCommon/core/tcp_client.h"
#include "ShellExtCommon/posix/posix_client_system.h"

#include "helpers/helper_log_support.h"
#include "shellserver/shell_test_support.h"
#include "support/other_user_listener.h"

#include "engine/engine_seams.h"
#include "engine/lock_manager.h"
#include "engine/sync_state_flags.h"
#include "platform/instance_lock.h"
#include "platform/registry.h"

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace shellext;
using enginetest::add;
using enginetest::file_node;
using enginetest::folder_node;
using lines = std::vector<std::string>;

// The real system, with the calls that matter counted.
struct call_counts {
    std::atomic<int> connections{0};
    std::atomic<int> library_starts{0};
    std::atomic<int> library_cleanups{0};
};

// Hands each call on to the real system and counts three of them before it does so, which means
// that failed attempts count as well.
class counting_system : public client_system {
public:
    explicit counting_system(call_counts& counts) : real_(make_posix_client_system()), counts_(counts) {}
    bool client_running() override { return real_->client_running(); }
    std::uint32_t read_port() override { return real_->read_port(); }
    bool start_library() override {
        ++counts_.library_starts;
        return real_->start_library();
    }
    void cleanup_library() override {
        ++counts_.library_cleanups;
        real_->cleanup_library();
    }
    int last_error() override { return real_->last_error(); }
    bool resolve(const std::string& a, const std::string& p) override { return real_->resolve(a, p); }
    void release_results() override { real_->release_results(); }
    bool open_socket() override {
        // Counts sockets asked for, not connections made. A test that expects 0 here therefore
        // shows that the client did not even try.
        ++counts_.connections;
        return real_->open_socket();
    }
    bool socket_open() const override { return real_->socket_open(); }
    void close_socket() override { real_->close_socket(); }
    bool set_blocking(bool b) override { return real_->set_blocking(b); }
    void start_connect() override { real_->start_connect(); }
    wait_result wait_writable(int t) override { return real_->wait_writable(t); }
    bool peer_is_same_user() override { return real_->peer_is_same_user(); }
    bool set_receive_timeout(int t) override { return real_->set_receive_timeout(t); }
    long send_bytes(const char* d, int c) override { return real_->send_bytes(d, c); }
    long receive_bytes(char* b, int c) override { return real_->receive_bytes(b, c); }

private:
    std::unique_ptr<client_system> real_;
    // The client owns its system, so the counts live in the test and are only referred to here;
    // they must outlive the client.
    call_counts& counts_;
};

// Forms the end of the lock name the fixture takes, and has to match the name client_running()
// looks for. A user without a password entry is named by the numeric id.
std::string user_name() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_name ? entry->pw_name : std::to_string(::geteuid());
}

// An assertion that fails in a helper leaves only the helper, so the test is marked as failed but
// its body goes on.
void publish_port(int port) {
    ASSERT_TRUE(plat::reg_set_dword(QStringLiteral("SOFTWARE\\Classes\\KestrovaRozur"), QStringLiteral("Port"),
                                    static_cast<quint32>(port)));
}

// A loopback port on which nothing listens.
int closed_port() {
    // Binding to port 0 lets the kernel choose a free port. getsockname() then tells which one,
    // and the socket is closed without ever having listened.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A loopback server that answers each connection with a script: the reply in pieces with a
// pause between them, or silence for a while; it records what each request held.
class scripted_server {
public:
    // The pieces go out in order. The silence comes after the last one, while the connection is
    // still open, so an answer with no pieces and a long silence is a server that takes the
    // request and says nothing.
    struct answer {
        std::vector<std::string> pieces;
        int silence_ms = 0;
        int pause_ms = 50;  // between two pieces
    };
    // The socket listens before the constructor returns, so port() can be published at once and an
    // early client waits in the queue until the thread accepts it.
    explicit scripted_server(std::vector<answer> answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // Started in the body, when all members exist, although mutex_ and requests_ are declared
        // after thread_.
        thread_ = std::thread([this] { serve(); });
    }
    // The thread may still sit in accept() when a test made fewer connections than it scripted. On
    // Linux the shutdown wakes it, accept() fails and serve() returns; without that the join would
    // wait for ever. An answer already under way is finished first, with its pauses and its
    // silence.
    ~scripted_server() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    // Returns a copy made under the lock, since the thread may be adding a request meanwhile.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    // Takes one connection at a time and gives the nth connection the nth answer. A client that
    // comes during a silence waits in the queue, and after the last answer no connection is
    // accepted.
    void serve() {
        for (const answer& a : answers_) {
            const int connection = ::accept(fd_, nullptr, nullptr);
            if (connection < 0) return;
            std::string request;
            char buffer[256];
            // A request is one line, but it may arrive in several parts, so reading goes on to the
            // line feed. A client that closes early leaves what it sent so far, perhaps an empty
            // string.
            while (request.find('\n') == std::string::npos) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            {
                // Recorded before the reply goes out, so a client that has its answer finds its
                // request in requests(). The lock is held for this step alone, not through the
                // pauses below.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            // The pause stands between pieces only, not before the first. MSG_NOSIGNAL makes a
            // send to a closed connection return an error; otherwise the signal would end the
            // whole test process.
            for (std::size_t i = 0; i < a.pieces.size(); ++i) {
                if (i) std::this_thread::sleep_for(std::chrono::milliseconds(a.pause_ms));
                // A client that gave up closes; what is left is not sent.
                if (::send(connection, a.pieces[i].data(), a.pieces[i].size(), MSG_NOSIGNAL) < 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(a.silence_ms));
            ::close(connection);
        }
    }

    std::vector<answer> answers_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Runs the client's command server on a task with real files and holds the instance lock, so that
// the extension clients made by client() see a running client. Their calls all go into the same
// counts.
class ExtensionClientTest : public shelltest::ShellServerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        install_engine_seams();
        const QString base = QString::fromStdString(kestro_test::make_temp_dir("extension"));
        root = QDir(base).filePath("Sync").toStdString();
        FolderInfo* local = folder_node(100, "Sync");
        FolderInfo* remote = folder_node(100, "Sync");
        // Both sides get the same ids and names, so the local and the remote tree match from the
        // start.
        for (FolderInfo* tree : {local, remote}) {
            add(tree, file_node(101, "a.txt"));
            add(tree, folder_node(110, "full"));
            FolderInfo* big = add(tree, folder_node(120, "big"));
            (void)big;
            add(tree, folder_node(130, "dest"));
        }
        enginetest::install_task(1, root, local, remote);
        for (std::int64_t id : {100, 110, 120, 130}) {
            const int mask = 7;
            ASSERT_TRUE(enable_sync_bits(1, id, &mask));
        }
        shelltest::touch(at("a.txt"));
        // With 25 files this folder is over the twenty entries from which a move is refused, while
        // "full" and "dest" stay empty on disk.
        for (int i = 0; i < 25; ++i) shelltest::touch(at("big/f" + std::to_string(i)));
        for (const char* d : {"full", "dest"}) QDir().mkpath(QString::fromStdString(at(d)));
        // The recorder has to be in place before the server starts, so that no command reaches
        // other dialogs.
        seam<shell_dialogs>::install(dialogs);
        start({shelltest::task(1, root)});
        // The held lock is what makes client_running() true. Without it the extension clients give
        // up before they open a socket.
        std::string reason;
        ASSERT_EQ(running.acquire("Global\\KestrovaRozur" + user_name(), reason), plat::instance_lock_result::acquired)
            << reason;
    }
    void TearDown() override {
        // Some tests have released the lock already, so this may be a second release.
        running.release();
        ShellServerTest::TearDown();
    }
    std::string at(const std::string& relative) const { return root + "/" + relative; }
    // Each client gets its own system but adds to the shared counts, so a total covers all the
    // clients of a test.
    std::unique_ptr<ShellExtTcpClient> client(const client_options& options) {
        return std::make_unique<ShellExtTcpClient>(options, std::make_unique<counting_system>(counts));
    }
    lines logged() { return helpers_test::last_run_lines(log.text()); }

    helpers_test::helper_log log{"extension.log"};
    plat::instance_lock running;
    call_counts counts;
    std::string root;
    std::shared_ptr<shelltest::dialog_recorder> dialogs = std::make_shared<shelltest::dialog_recorder>();
};

// The root is asked for twice and a state twice, but only three connections appear in the log: one
// for the first root and one for each state, as states are not cached.
TEST_F(ExtensionClientTest, TheOverlaysAskTheRootOnceAndEachStateAfterIt) {
    state_manager::instance()->reset_task(1, root);
    state_manager::instance()->set_path_state_and_lock(1, at("a.txt"), SyncStateOffline, 3, false);
    auto overlays = client(overlay_options());
    std::string first;
    ASSERT_TRUE(overlays->getRootFolder(first));
    EXPECT_EQ(first, root);
    std::string second;
    ASSERT_TRUE(overlays->getRootFolder(second));
    EXPECT_EQ(second, root);
    EXPECT_EQ(counts.connections, 1) << "the second root comes from the cache";
    // Neither value can come from the server here, so a call that reported success without filling
    // them in would be noticed.
    int sync = -1;
    int lock = -1;
    ASSERT_TRUE(overlays->getDocumentStatus(at("a.txt"), sync, lock));
    EXPECT_EQ(sync, 4);
    EXPECT_EQ(lock, 3);
    // A path the server has no state for is still an answer, the pair 0 0, and not a failure.
    ASSERT_TRUE(overlays->getDocumentStatus(at("unknown"), sync, lock));
    EXPECT_EQ(sync, 0);
    EXPECT_EQ(lock, 0);
    // Each start of the library needs its clean-up, on failed calls as well; the other tests check
    // the same balance.
    EXPECT_EQ(counts.library_starts, counts.library_cleanups);
    // The overlays connect before they log their root request.
    EXPECT_EQ(logged(), (lines{"[INFO ] Connexion", "[INFO ] Connect\xC3\xA9", "[INFO ] demande : dossier racine",
                               "[INFO ] dossier racine = '" + root + "'", "[INFO ] D\xC3\xA9" "connexion",
                               "[INFO ] demande : status document '" + at("a.txt") + "'", "[INFO ] Connexion",
                               "[INFO ] Connect\xC3\xA9", "[INFO ] r\xC3\xA9ponse 4 3", "[INFO ] D\xC3\xA9" "connexion",
                               "[INFO ] demande : status document '" + at("unknown") + "'", "[INFO ] Connexion",
                               "[INFO ] Connect\xC3\xA9", "[INFO ] r\xC3\xA9ponse 0 0", "[INFO ] D\xC3\xA9" "connexion"}));
}

// Unlike the overlays, the menu opens its connection first and asks afterwards. That connection
// serves the first request only, so the second call for the root opens another although the root
// is cached.
TEST_F(ExtensionClientTest, TheContextMenuConnectsFirstAndSendsItsCommands) {
    auto menu = client(context_menu_options());
    ASSERT_TRUE(menu->ensureConnected());
    std::string root_text;
    ASSERT_TRUE(menu->getRootFolder(root_text));
    EXPECT_EQ(root_text, root);
    EXPECT_EQ(counts.connections, 1) << "the root request uses the connection opened to see the client answer";
    std::string again;
    ASSERT_TRUE(menu->getRootFolder(again));
    EXPECT_EQ(again, root);
    EXPECT_EQ(counts.connections, 2) << "the cached root is handed out after a connection";

    std::string definition;
    ASSERT_TRUE(menu->getMenus({at("a.txt")}, definition));
    // The definition comes back as the server sent it, line end included.
    EXPECT_EQ(definition, "separator;choice 3 'Share by link' icon dlink_icon;choice 1 'Lock file' icon lock_icon;"
                          "separator;\r\n");
    ASSERT_TRUE(menu->sendCommand(3, {at("a.txt"), at("full")}));
    // The dialog opens on the server's side and may come after sendCommand() has returned, hence
    // the wait. The recorder is read under its mutex because another thread fills it.
    ASSERT_TRUE(shelltest::wait_for([&] {
        std::lock_guard<std::mutex> lock(dialogs->mutex);
        return !dialogs->share_links.empty();
    }));
    EXPECT_EQ(dialogs->share_links.front(),
              QStringList({QString::fromStdString(at("a.txt")), QString::fromStdString(at("full"))}));
    EXPECT_EQ(counts.library_starts, counts.library_cleanups);
    const lines all = logged();
    EXPECT_NE(std::find(all.begin(), all.end(), "[INFO ] demande : menus { " + at("a.txt") + " }"), all.end());
}

// checkMove() returns true when the move must be stopped, so only the big folder gives true here.
TEST_F(ExtensionClientTest, OnlyAnExplicitRefusalStopsAMove) {
    auto hook = client(copy_hook_options());
    // Out of the synced area: "5". A folder of more than twenty entries: "6". A move the
    // server lets through quietly: no answer at all, which must not stop the move.
    EXPECT_FALSE(hook->checkMove("/elsewhere/x", at("dest/x")));
    EXPECT_TRUE(hook->checkMove(at("big"), at("dest/big")));
    EXPECT_FALSE(hook->checkMove(at("full"), at("dest/full")));
    // One connection for each move: nothing is kept from one question to the next.
    EXPECT_EQ(counts.connections, 3);
    EXPECT_EQ(counts.library_starts, counts.library_cleanups);
    const lines all = logged();
    // The two spaces after the colon are where the reply would stand; it was empty, and the move
    // went ahead all the same.
    EXPECT_NE(std::find(all.begin(), all.end(), "[ERROR] erreur :  n'est pas une r\xC3\xA9ponse valide"), all.end());
}

// With the lock released, all calls fail without opening a socket. The server of the fixture is
// not stopped, so it is the lock that decides and not the port.
TEST_F(ExtensionClientTest, AStoppedClientIsNotAskedAtAll) {
    running.release();
    auto overlays = client(overlay_options());
    auto hook = client(copy_hook_options());
    auto menu = client(context_menu_options());
    const auto started = std::chrono::steady_clock::now();
    std::string text;
    int sync = 0;
    int lock = 0;
    EXPECT_FALSE(overlays->getRootFolder(text));
    EXPECT_FALSE(overlays->getDocumentStatus(at("a.txt"), sync, lock));
    EXPECT_FALSE(hook->checkMove(at("big"), at("dest/big")));
    EXPECT_FALSE(menu->ensureConnected());
    EXPECT_FALSE(menu->getMenus({at("a.txt")}, text));
    EXPECT_FALSE(menu->sendCommand(1, {at("a.txt")}));
    // Well under the time a connection attempt may take, which shows that nothing was waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    EXPECT_EQ(counts.connections, 0);
    // The state and menu requests are logged before the check for a running client; the root, the
    // command and the move leave no line.
    EXPECT_EQ(logged(), (lines{"[INFO ] demande : status document '" + at("a.txt") + "'",
                               "[INFO ] demande : menus { " + at("a.txt") + " }"}));
}

// The file manager asks whether the client runs all the time; a client starting meanwhile must
// never take that question for another instance of itself.
TEST_F(ExtensionClientTest, TheLivenessCheckNeverMakesAStartingClientThinkAnotherRuns) {
    // First shows that the check follows the lock, held and then released, since the race below
    // would prove nothing about a check that gives one fixed answer.
    const auto system = make_posix_client_system();
    EXPECT_TRUE(system->client_running());
    running.release();
    EXPECT_FALSE(system->client_running());

    std::atomic<bool> done{false};
    std::atomic<int> checks{0};
    // This thread asks without a break while the main thread takes and releases the lock 20000
    // times. If the question itself held the lock for a moment, some of those attempts would be
    // refused.
    std::thread file_manager([&] {
        const auto asking = make_posix_client_system();
        while (!done) {
            asking->client_running();
            ++checks;
        }
    });
    int refused = 0;
    std::string reason;
    const std::string lock_name = "Global\\KestrovaRozur" + user_name();
    for (int i = 0; i < 20000; ++i) {
        const plat::instance_lock_result result = running.acquire(lock_name, reason);
        if (result != plat::instance_lock_result::acquired) ++refused;
        running.release();
    }
    done = true;
    file_manager.join();
    // Makes sure the other thread did ask; without a single check, zero refusals would mean
    // nothing.
    EXPECT_GT(checks, 0);
    EXPECT_EQ(refused, 0);
    // Leaves the fixture holding the lock again, as the set-up did.
    ASSERT_EQ(running.acquire("Global\\KestrovaRozur" + user_name(), reason), plat::instance_lock_result::acquired);
}

// The lock is held, so the client believes the port and really tries to connect. The attempt has
// to end within a second and is logged as a time-out.
TEST_F(ExtensionClientTest, NothingListeningOnThePortEndsInATimeOut) {
    const int port = closed_port();
    for (const auto& [name, options] : {std::pair{"context menu", context_menu_options()},
                                         std::pair{"copy hook", copy_hook_options()}}) {
        SCOPED_TRACE(name);
        // Replaces the port of the fixture's own server, which is still running and would answer
        // otherwise.
        publish_port(port);
        auto c = client(options);
        const auto started = std::chrono::steady_clock::now();
        std::string definition;
        EXPECT_FALSE(c->getMenus({"x"}, definition));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    }
    const lines all = logged();
    EXPECT_NE(std::find(all.begin(), all.end(), "[ERROR] select timed-out"), all.end());
    EXPECT_EQ(counts.library_starts, counts.library_cleanups);
}

// The script is used up in the order of the calls below: a menu in three pieces, two empty roots,
// a silence, and a reply with one number. An extra or missing connection would shift the later
// answers to the wrong calls.
TEST_F(ExtensionClientTest, RepliesInPiecesAreReadWholeAndASilentServerIsLeftBehind) {
    const std::string big(3000, 'x');
    scripted_server server({{{big.substr(0, 1000), big.substr(1000, 1000), big.substr(2000)}, 0},
                            {{"\r\n"}, 0},
                            {{"\r\n"}, 0},
                            {{}, TcpClient::receive_timeout_ms + 500},
                            {{"7"}, 0}});
    publish_port(server.port());
    auto overlays = client(overlay_options());
    std::string definition;
    ASSERT_TRUE(overlays->getMenus({"a"}, definition));
    EXPECT_EQ(definition, big);
    // An empty root is an answer, and is asked again next time.
    std::string text;
    EXPECT_TRUE(overlays->getRootFolder(text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(overlays->getRootFolder(text));
    // An empty root is not kept, so both calls reached the server, as the two get_root lines
    // further down confirm.
    EXPECT_EQ(overlays->cachedRoot(), "");
    // A server that never answers holds the caller no longer than the receive limit.
    const auto started = std::chrono::steady_clock::now();
    int sync = 0;
    int lock = 0;
    EXPECT_FALSE(overlays->getDocumentStatus("/p", sync, lock));
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound, with 100 ms of slack, shows that the client did wait for an answer and did
    // not fail at once for some other reason.
    EXPECT_GE(waited, std::chrono::milliseconds(TcpClient::receive_timeout_ms - 100));
    EXPECT_LT(waited, std::chrono::milliseconds(TcpClient::receive_timeout_ms + 1500));
    // A reply without two numbers gives no state.
    EXPECT_FALSE(overlays->getDocumentStatus("/q", sync, lock));
    // The fifth request was queued while the server sat out the rest of its silence, about 500 ms
    // beyond the client's limit, and was then answered as usual.
    EXPECT_EQ(server.requests(), (lines{"get_menus|a\n", "get_root\n", "get_root\n", "get_status|/p\n", "get_status|/q\n"}));
    EXPECT_EQ(counts.library_starts, counts.library_cleanups);
    const lines all = logged();
    EXPECT_NE(std::find(all.begin(), all.end(), "[ERROR] getDocumentStatus receiveData error"), all.end());
}

// A client that ended without its clean-up left its port published; another user listens on it
// while the restarted client holds its lock and has not listened yet. Nothing is sent there.
TEST_F(ExtensionClientTest, AListenerOfAnotherUserOnThePublishedPortIsToldNothing) {
    // The text would pass for a root "/" and for the state pair 1 1, so a client that took it as a
    // reply would report success below.
    kestro_test::other_user_listener stranger("/\r\n1 1\r\n");
    // Where no listener of another user can be started, the test is skipped and not failed.
    if (!stranger.running()) GTEST_SKIP() << stranger.error();
    publish_port(stranger.port());
    // All three kinds of client are tried, because they differ in when they connect and in what
    // they send first.
    auto overlays = client(overlay_options());
    auto menu = client(context_menu_options());
    auto hook = client(copy_hook_options());
    std::string text;
    int sync = 0;
    int lock = 0;
    EXPECT_FALSE(overlays->getRootFolder(text));
    EXPECT_FALSE(overlays->getDocumentStatus(at("secret-plan.docx"), sync, lock));
    EXPECT_FALSE(menu->ensureConnected());
    EXPECT_FALSE(menu->getMenus({at("secret-plan.docx")}, text));
    EXPECT_FALSE(menu->sendCommand(6, {at("full")}));
    // False lets the move go ahead: a port held by someone else must not block the file manager.
    EXPECT_FALSE(hook->checkMove(at("big"), at("dest/big")));
    EXPECT_EQ(overlays->cachedRoot(), "");
    const std::vector<QByteArray> received = stranger.received();
    // Connections may be made, since the owner of the port is checked once there is a peer, but
    // each must have carried no bytes.
    for (const QByteArray& request : received) EXPECT_EQ(request, QByteArray()) << "sent to a stranger";
    EXPECT_EQ(counts.library_starts, counts.library_cleanups);
    const lines all = logged();
    EXPECT_NE(std::find(all.begin(), all.end(), "[ERROR] connect error: another user listens on the port"),
              all.end());
}

// A path the server would cut into another one is not sent by any request: no state, no menu,
// no command, and a move that cannot be asked about goes ahead as when the client does not run.
TEST_F(ExtensionClientTest, NoRequestSendsAPathTheServerWouldCut) {
    // One answer is enough, as only the last request may arrive. If an earlier one were sent, it
    // would use up the answer and also show in the request list.
    scripted_server server({{{"4 1\r\n"}, 0}});
    publish_port(server.port());
    auto overlays = client(overlay_options());
    auto menu = client(context_menu_options());
    auto hook = client(copy_hook_options());
    int sync = 0;
    int lock = 0;
    std::string definition;
    EXPECT_FALSE(overlays->getDocumentStatus("/s/a|b", sync, lock));
    // Sent as it is, this path would end the first line and bring a second, complete request with
    // it.
    EXPECT_FALSE(overlays->getDocumentStatus("/s/a\nget_status|/s/b", sync, lock));
    // The first path is fine, but the second would be cut in two at the ";", so the whole list is
    // held back.
    EXPECT_FALSE(menu->getMenus({"/s/ok", "/s/evil;/s/Important"}, definition));
    EXPECT_FALSE(menu->sendCommand(6, {"/s/Important "}));
    EXPECT_FALSE(hook->checkMove("/s/big", "/s/dest\r"));
    // A ";" alone is no separator of a single path.
    EXPECT_TRUE(overlays->getDocumentStatus("/s/a;b", sync, lock));
    EXPECT_EQ(sync, 4);
    EXPECT_EQ(server.requests(), lines{"get_status|/s/a;b\n"});
    const lines all = logged();
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "[ERROR] demande refus\xC3\xA9" "e : '/s/evil;/s/Important' contient un s\xC3\xA9" "parateur du protocole"),
              all.end());
    // The line feed of the path appears as "?", so the logged path stays on one line.
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "[ERROR] demande refus\xC3\xA9" "e : '/s/a?get_status|/s/b' contient un s\xC3\xA9" "parateur du protocole"),
              all.end());
}

// A server that sends a byte now and then, or without end, holds the file manager no longer than
// the reply time limit and no more than the reply size limit; nothing of such a reply is logged
// whole.
TEST_F(ExtensionClientTest, ATricklingOrFloodingReplyIsCutOffAndNotLoggedWhole) {
    // Twelve bytes 700 ms apart take 7.7 seconds in all. A limit on each receive starts again with
    // every byte, so only one on the whole reply ends this in time.
    const std::vector<std::string> trickle(12, "1");
    const std::string flood(4 * TcpClient::max_reply_bytes, 'x');
    // Half the size limit, so this reply is read to its end and fails only because it is no state
    // pair. It checks the log line for an unreadable reply, where the flood checks the size limit.
    const std::string junk(TcpClient::max_reply_bytes / 2, 'y');
    scripted_server server({{{flood}, 0}, {{junk}, 0}, {trickle, 0, 700}});
    publish_port(server.port());
    auto overlays = client(overlay_options());
    int sync = 0;
    int lock = 0;
    std::string definition;
    EXPECT_FALSE(overlays->getMenus({"/q"}, definition));
    // A reply that was cut off may leave a part in the definition, but no more than the limit.
    EXPECT_LE(definition.size(), std::size_t(TcpClient::max_reply_bytes));
    EXPECT_FALSE(overlays->getDocumentStatus("/r", sync, lock));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(overlays->getDocumentStatus("/p", sync, lock));
    // The limit for the whole reply is the same as for a silent server, with 1.5 seconds of slack
    // for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(TcpClient::receive_timeout_ms + 1500));
    EXPECT_EQ(counts.library_starts, counts.library_cleanups);
    const std::string text = log.text();
    EXPECT_LT(text.size(), std::size_t(16 * 1024)) << "a reply went into the log";
    const lines all = logged();
    EXPECT_NE(std::find(all.begin(), all.end(), "[ERROR] receiveData time-out"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "[ERROR] receiveData reply too long"), all.end());
}

}  // namespace
