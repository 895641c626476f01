/*
 * Carries one connection at a time over a BSD socket, with the descriptor, the address look-up's
 * results and the last error code shared between the steps. The look-up fills the results that
 * opening and connecting read, so they must be kept until the connection has been started. The
 * wait for writability then tells whether the connection came about, and the peer check needs a
 * connected socket. The object does no locking of its own, so its caller must serialise the steps.
 */
#include "ShellExtCommon/posix/posix_client_system.h"

#include "platform/instance_lock.h"
#include "platform/registry.h"
#include "platform/socket_peer.h"
#include "platform/system_info.h"

#include <QtEndian>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

namespace shellext {
namespace {

// The file manager asks from several threads at once: the reentrant look-up.
std::string user_name() {
    // Without a name the effective user id stands in as decimal text, such as "1000", so the lock
    // name built from it still differs between users.
    QString name;
    return plat::current_user_name(name) ? name.toStdString() : std::to_string(::geteuid());
}

class posix_client_system : public client_system {
public:
    ~posix_client_system() override {
        release_results();
        close_socket();
    }

    bool client_running() override {
        return plat::instance_lock::held_by_a_process("Global\\KestrovaRozur" + user_name());
    }

    // 0 means that no port is known: the value is absent, unreadable or not four bytes long. The
    // bytes are stored lowest first, so 39 30 00 00 (hex) reads as 0x3039, port 12345.
    std::uint32_t read_port() override {
        plat::reg_value value;
        if (plat::reg_query(QStringLiteral("SOFTWARE\\Classes\\KestrovaRozur"), QStringLiteral("Port"), 4, value) !=
                plat::reg_status::ok ||
            value.data.size() != 4)
            return 0;
        return qFromLittleEndian<quint32>(value.data.constData());
    }

    bool start_library() override { return true; }
    void cleanup_library() override {}
    int last_error() override { return error_; }

    bool resolve(const std::string& address, const std::string& port) override {
        // Frees the previous look-up first, since getaddrinfo overwrites the pointer. A failure
        // leaves a getaddrinfo code in error_, which is not an errno value.
        release_results();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        const int result = ::getaddrinfo(address.c_str(), port.c_str(), &hints, &results_);
        error_ = result;
        return result == 0 && results_;
    }

    void release_results() override {
        if (results_) ::freeaddrinfo(results_);
        results_ = nullptr;
    }

    bool open_socket() override {
        // Needs a successful resolve, and uses only the first address found. SOCK_CLOEXEC keeps
        // the descriptor out of programs that the host process starts.
        fd_ = ::socket(results_->ai_family, results_->ai_socktype | SOCK_CLOEXEC, results_->ai_protocol);
        error_ = errno;
        return fd_ >= 0;
    }

    bool socket_open() const override { return fd_ >= 0; }

    void close_socket() override {
        if (fd_ >= 0) ::close(fd_);
        // Resetting to -1 makes a second call harmless; otherwise it could close an unrelated
        // descriptor that has since been given the same number.
        fd_ = -1;
    }

    bool set_blocking(bool blocking) override {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) != 0) {
            error_ = errno;
            return false;
        }
        return true;
    }

    // The result is dropped because a non-blocking connect normally returns at once with
    // EINPROGRESS; wait_writable finds the outcome.
    void start_connect() override { (void)::connect(fd_, results_->ai_addr, results_->ai_addrlen); }

    wait_result wait_writable(int timeout_ms) override {
        pollfd entry{fd_, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&entry, 1, timeout_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            error_ = errno;
            return wait_result::failed;
        }
        if (ready == 0) return wait_result::timed_out;
        // poll also wakes for a connection that failed, so SO_ERROR decides. After a refusal the
        // answer is timed_out, but last_error still gives ECONNREFUSED.
        int pending = 0;
        socklen_t size = sizeof pending;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) {
            error_ = pending;
            return wait_result::timed_out;
        }
        return (entry.revents & POLLOUT) ? wait_result::ready : wait_result::timed_out;
    }

    bool peer_is_same_user() override {
        sockaddr_in ours{};
        sockaddr_in theirs{};
        socklen_t our_size = sizeof ours;
        socklen_t their_size = sizeof theirs;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ours), &our_size) != 0 ||
            ::getpeername(fd_, reinterpret_cast<sockaddr*>(&theirs), &their_size) != 0 || ours.sin_family != AF_INET ||
            theirs.sin_family != AF_INET)
            return false;
        // The server's end of a connection not accepted into its queue yet has no owner; it gets
        // the listener's at once.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        // Asks again about every millisecond while no owner is known. Once one is found the answer
        // is final; with none by the deadline the peer counts as foreign.
        for (;;) {
            const auto owner = plat::loopback_peer_owner(ntohl(ours.sin_addr.s_addr), ntohs(ours.sin_port),
                                                         ntohl(theirs.sin_addr.s_addr), ntohs(theirs.sin_port));
            if (owner) return *owner == plat::current_user_id();
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool set_receive_timeout(int timeout_ms) override {
        // Splits the time into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. The
        // limit holds for a single recv, not for a whole reply.
        timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
    }

    long send_bytes(const char* data, int count) override {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE, which by default would end the host process. The count returned may be less
        // than was asked for.
        const ssize_t sent = ::send(fd_, data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
        error_ = sent < 0 ? errno : 0;
        return static_cast<long>(sent);
    }

    long receive_bytes(char* buffer, int capacity) override {
        ssize_t got;
        // A signal only restarts the read. 0 means that the server has closed its end, and a
        // negative result leaves the reason, such as EAGAIN after the receive time-out, in error_.
        do {
            got = ::recv(fd_, buffer, static_cast<std::size_t>(capacity), 0);
        } while (got < 0 && errno == EINTR);
        error_ = got < 0 ? errno : 0;
        return static_cast<long>(got);
    }

private:
    int fd_ = -1;
    addrinfo* results_ = nullptr;
    int error_ = 0;
};

}  // namespace

std::unique_ptr<client_system> make_posix_client_system() { return std::make_unique<posix_client_system>(); }

}  // namespace shellext
