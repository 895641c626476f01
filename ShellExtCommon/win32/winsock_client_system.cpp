/*
 * Carries out the client_system steps on one socket and one address list, both owned by the
 * object. The steps build on each other: start_library, then resolve, whose first result
 * open_socket and start_connect use, then waiting, sending and receiving. Releasing and closing
 * may be repeated, because both reset their field. Finding the running client and its port needs
 * neither socket nor library start.
 */
#include "ShellExtCommon/win32/winsock_client_system.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

namespace shellext {
namespace {

class winsock_client_system : public client_system {
public:
    // Frees the list and the socket but does not undo start_library; that call stays with the user
    // of the object.
    ~winsock_client_system() override {
        release_results();
        close_socket();
    }

    bool client_running() override {
        wchar_t user[257] = {};
        DWORD size = 257;
        if (!GetUserNameW(user, &size)) return false;
        const std::wstring name = std::wstring(L"Global\\KestrovaRozur") + user;
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        // The mutex's existence is the whole answer, so it is never waited on. Any failure to open
        // it, a refused access included, counts as not running.
        if (!mutex) return false;
        CloseHandle(mutex);
        return true;
    }

    std::uint32_t read_port() override {
        HKEY key = nullptr;
        DWORD port = 0;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Classes\\KestrovaRozur", 0, KEY_QUERY_VALUE, &key) ==
            ERROR_SUCCESS) {
            DWORD size = sizeof port;
            DWORD type = 0;
            // The query may already have written bytes of another type into port, so it is set
            // back to 0, the same answer as for a missing key.
            if (RegQueryValueExW(key, L"Port", nullptr, &type, reinterpret_cast<BYTE*>(&port), &size) != ERROR_SUCCESS ||
                type != REG_DWORD)
                port = 0;
            RegCloseKey(key);
        }
        return port;
    }

    bool start_library() override {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    void cleanup_library() override { WSACleanup(); }
    int last_error() override { return WSAGetLastError(); }

    bool resolve(const std::string& address, const std::string& port) override {
        // getaddrinfo overwrites results_, which is the only pointer to an earlier list.
        release_results();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        return getaddrinfo(address.c_str(), port.c_str(), &hints, &results_) == 0 && results_;
    }

    void release_results() override {
        if (results_) freeaddrinfo(results_);
        results_ = nullptr;
    }

    bool open_socket() override {
        // Needs a successful resolve before it, and uses only the first address of the list.
        socket_ = socket(results_->ai_family, results_->ai_socktype, results_->ai_protocol);
        return socket_ != INVALID_SOCKET;
    }

    bool socket_open() const override { return socket_ != INVALID_SOCKET; }

    void close_socket() override {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

    bool set_blocking(bool blocking) override {
        u_long mode = blocking ? 0 : 1;
        return ioctlsocket(socket_, FIONBIO, &mode) == 0;
    }

    // On a non-blocking socket connect returns before the connection is made, so its result is
    // dropped and wait_writable tells when the socket is ready.
    void start_connect() override {
        (void)::connect(socket_, results_->ai_addr, static_cast<int>(results_->ai_addrlen));
    }

    wait_result wait_writable(int timeout_ms) override {
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(socket_, &writable);
        // 1500 ms becomes 1 s and 500000 microseconds. A negative time-out passes no limit and
        // waits without end.
        timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        const int ready = select(0, nullptr, &writable, nullptr, timeout_ms < 0 ? nullptr : &limit);
        if (ready == SOCKET_ERROR) return wait_result::failed;
        if (ready == 0) return wait_result::timed_out;
        return FD_ISSET(socket_, &writable) ? wait_result::ready : wait_result::other_socket;
    }

    bool peer_is_same_user() override { return true; }

    bool set_receive_timeout(int timeout_ms) override {
        // Winsock takes this option as a DWORD of milliseconds, not as a timeval; 0 means no
        // time-out.
        const DWORD limit = static_cast<DWORD>(timeout_ms);
        return setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit) == 0;
    }

    long send_bytes(const char* data, int count) override { return send(socket_, data, count, 0); }

    long receive_bytes(char* buffer, int capacity) override { return recv(socket_, buffer, capacity, 0); }

private:
    SOCKET socket_ = INVALID_SOCKET;
    addrinfo* results_ = nullptr;
};

}  // namespace

std::unique_ptr<client_system> make_winsock_client_system() { return std::make_unique<winsock_client_system>(); }

}  // namespace shellext
