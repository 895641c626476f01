// The extension library in a host that exits while the client's command server keeps silent:
// the library's threads, waiting on that server, end before the objects they use are destroyed,
// and the host ends normally.

#include "platform/instance_lock.h"
#include "platform/registry.h"
#include "support/sandbox.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A command server that takes every connection and never answers nor closes one.
class silent_server {
public:
    // The address leaves its port at zero, so the kernel picks a free one and getsockname reads it
    // back. If a step fails, port_ stays 0 and no thread starts; the test checks for that before
    // going on.
    silent_server() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int connection = ::accept(fd_, nullptr, nullptr);
                if (connection < 0) return;
                // Checked after accept returns, because the destructor's own connection is what
                // ends the wait; that one is closed here and not counted.
                if (stopping_) {
                    ::close(connection);
                    return;
                }
                // Only this thread touches held_ until the destructor has joined it, so the vector
                // needs no lock; accepted_ is atomic because the test polls it meanwhile.
                held_.push_back(connection);
                ++accepted_;
            }
        });
    }
    // The order matters: stopping_ is set before the waking connection, or the thread could keep
    // that connection and block in accept again, and the join would hang. The descriptors are
    // closed after the join, when the thread no longer uses them.
    ~silent_server() {
        stopping_ = true;
        if (port_ != 0) {
            // Wakes the accept.
            const int waker = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            ::connect(waker, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::close(waker);
        }
        if (thread_.joinable()) thread_.join();
        for (const int connection : held_) ::close(connection);
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<int> held_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
};

std::string user_name() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_name ? entry->pw_name : std::to_string(::geteuid());
}

TEST(ExtensionExit, TheLibrarysThreadsEndBeforeItsObjectsWhenTheHostExitsAgainstASilentServer) {
    // Declared before the host process, so it is destroyed after it: the connections stay open and
    // silent through the host's whole exit.
    silent_server server;
    ASSERT_NE(server.port(), 0);
    // The port and the lock are both in place before the host starts, so the library finds a
    // client that seems to be running.
    ASSERT_TRUE(plat::reg_set_dword(QStringLiteral("SOFTWARE\\Classes\\KestrovaRozur"), QStringLiteral("Port"),
                                    static_cast<quint32>(server.port())));
    plat::instance_lock running;
    std::string reason;
    ASSERT_EQ(running.acquire("Global\\KestrovaRozur" + user_name(), reason), plat::instance_lock_result::acquired)
        << reason;
    const std::string path = kestro_test::make_temp_dir("sync") + "/report.odt";

    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QStringLiteral(KESTRO_EXIT_HOST),
               {QStringLiteral(KESTRO_NAUTILUS_LIBRARY), QString::fromStdString(path)});
    ASSERT_TRUE(host.waitForStarted(10000));
    // The emblem question and the watch connection, both waiting on the server.
    const auto end = std::chrono::steady_clock::now() + 20s;
    // Stops early if the host ends by itself, so a failed start does not cost the full 20 s.
    while (server.accepted() < 2 && std::chrono::steady_clock::now() < end && host.state() == QProcess::Running)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(server.accepted(), 2) << "the library never reached the server";
    // A connection is counted as soon as it is accepted; the pause lets the library's threads go
    // on to wait for a reply.
    std::this_thread::sleep_for(300ms);
    // The line completes the host's getline, and its main then returns 0.
    host.write("exit\n");
    host.closeWriteChannel();
    ASSERT_TRUE(host.waitForFinished(30000)) << "the host did not end";
    // A host killed by a signal gives CrashExit here; its own failures to load or start the
    // library give exit code 2 or 3 below.
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << "the host crashed at its exit";
    EXPECT_EQ(host.exitCode(), 0);
}

}  // namespace
