#pragma once

// What the extensions' command client needs of the system: whether the client program runs
// for this user, the port it published, and a plain TCP socket. One implementation per system
// (Winsock on Windows, BSD sockets on Linux); the client's steps and log lines are shared.

#include <cstdint>
#include <string>

namespace shellext {

enum class wait_result { ready, timed_out, failed, other_socket };

class client_system {
public:
    virtual ~client_system() = default;

    // The client program holds its per-user single-instance marker.
    virtual bool client_running() = 0;
    // The value "Port" of the client's registry key, 0 when it cannot be read.
    virtual std::uint32_t read_port() = 0;

    // Winsock's start-up and clean-up; nothing to do elsewhere.
    virtual bool start_library() = 0;
    virtual void cleanup_library() = 0;
    // The last error code of the socket library.
    virtual int last_error() = 0;

    // Resolves the address and port (kept until release_results).
    virtual bool resolve(const std::string& address, const std::string& port) = 0;
    virtual void release_results() = 0;
    // A socket of the first result's family, type and protocol.
    virtual bool open_socket() = 0;
    virtual bool socket_open() const = 0;
    virtual void close_socket() = 0;
    virtual bool set_blocking(bool blocking) = 0;
    // Starts connecting to the first result; the outcome shows in wait_writable.
    virtual void start_connect() = 0;
    // Waits for writability; timeout_ms below 0 waits without limit. A connection that the
    // peer refused is reported as timed_out, as Winsock's writability wait does.
    virtual wait_result wait_writable(int timeout_ms) = 0;
    // The connected server's socket belongs to the user this process runs as. A port left
    // published by a client that ended without its clean-up may be anyone's by now.
    virtual bool peer_is_same_user() = 0;
    virtual bool set_receive_timeout(int timeout_ms) = 0;
    // The socket calls' own results: bytes moved, 0 at the peer's close, negative on error.
    virtual long send_bytes(const char* data, int count) = 0;
    virtual long receive_bytes(char* buffer, int capacity) = 0;
};

}  // namespace shellext
