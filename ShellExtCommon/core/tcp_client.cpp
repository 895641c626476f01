/*
 * Carries the extensions' requests to the client program on this machine, one connection per
 * request. A request method takes the request lock if its options ask for one, connects, sends one
 * line, reads the reply until the server closes, where one is expected, and disconnects. TcpClient
 * handles the connection and its time limits; ShellExtTcpClient adds the requests, the check of
 * the paths and the cached root folder. The socket and the library start-up are shared state of
 * one client object, so a request must be finished with disconnect() before the next can open its
 * own connection.
 */
#include "ShellExtCommon/core/tcp_client.h"

#include "ShellExtCommon/core/command_protocol.h"
#include "core/log.h"

#include <algorithm>
#include <chrono>

namespace shellext {

using helpers::LogEntry;
using helpers::level_error;
using helpers::level_info;

namespace {
constexpr const char* loopback = "127.0.0.1";
}

TcpClient::TcpClient(int timeout_ms, std::unique_ptr<client_system> system)
    : timeout_ms_(timeout_ms), system_(std::move(system)) {}

TcpClient::~TcpClient() = default;

// A shared lock is enough, as the state is only read.
bool TcpClient::isConnected() {
    std::shared_lock<std::shared_mutex> lock(socket_lock_);
    return system_->socket_open();
}

bool TcpClient::ensureConnected() {
    if (isConnected()) return true;
    const std::uint32_t port = system_->read_port();
    // The registry value is cut to its low 16 bits: 70000 would become 4464. The lock of
    // isConnected() is released by now, which is why connect() tests the socket again.
    return connect(static_cast<std::uint16_t>(port & 0xFFFF), loopback);
}

bool TcpClient::connect(std::uint16_t port, const std::string& address) {
    // Tested before the lock and the first log line, so a client that is not running costs
    // neither.
    if (!system_->client_running()) return false;
    LogEntry(level_info) << "Connexion";
    std::unique_lock<std::shared_mutex> lock(socket_lock_);
    // Another thread may have connected while this one waited for the lock.
    if (system_->socket_open()) return true;
    // The flag pairs one start-up with one clean-up; disconnectLocked() resets it, so the next
    // connection starts the library again.
    if (!library_started_) {
        if (!system_->start_library()) {
            LogEntry(level_error) << "connect error WSAStartup " << system_->last_error();
            return false;
        }
        library_started_ = true;
    }
    if (!system_->resolve(address, std::to_string(port))) {
        LogEntry(level_error) << "connect error addr_info " << system_->last_error();
        disconnectLocked();
        return false;
    }
    if (!system_->open_socket()) {
        LogEntry(level_error) << "connect error socket " << system_->last_error();
        // Once resolve() has succeeded, each way out must release its results, whether connecting
        // goes on or not.
        system_->release_results();
        disconnectLocked();
        return false;
    }
    // Non-blocking while connecting, so that start_connect() returns at once and wait_writable()
    // below sets the time limit rather than the system's own connect time-out.
    if (!system_->set_blocking(false)) {
        LogEntry(level_error) << "connect error ioctlsocket " << system_->last_error();
        system_->release_results();
        disconnectLocked();
        return false;
    }
    system_->start_connect();
    // Not earlier: start_connect() still uses the first result.
    system_->release_results();
    // Back to blocking, because receiveData() relies on reads that wait up to the receive
    // time-out.
    if (!system_->set_blocking(true)) {
        LogEntry(level_error) << "connect error ioctlsocket2 " << system_->last_error();
        disconnectLocked();
        return false;
    }
    // A time-out below 1 turns into -1 and waits without limit, whereas waitToWrite() turns a
    // negative one into 0 and does not wait. The option sets in this file use 10 and 100, which
    // both pass unchanged.
    switch (system_->wait_writable(timeout_ms_ < 1 ? -1 : timeout_ms_)) {
    case wait_result::failed:
        LogEntry(level_error) << "select failed";
        disconnectLocked();
        return false;
    case wait_result::timed_out:
        LogEntry(level_error) << "select timed-out";
        disconnectLocked();
        return false;
    case wait_result::other_socket:
        LogEntry(level_error) << "connect FD_ISSET failed";
        disconnectLocked();
        return false;
    case wait_result::ready:
        break;
    }
    // Has to stand before the first byte is sent: the requests carry the user's paths.
    if (!system_->peer_is_same_user()) {
        LogEntry(level_error) << "connect error: another user listens on the port";
        disconnectLocked();
        return false;
    }
    system_->set_receive_timeout(receive_timeout_ms);
    LogEntry(level_info) << "Connecté";
    return true;
}

void TcpClient::disconnect() { disconnectLocked(); }

// Can be called again when nothing is open, since both parts test their state first. The request
// methods rely on this: they disconnect after a failed receiveData(), which may already have done
// so. The socket is closed before the library that serves it is cleaned up.
void TcpClient::disconnectLocked() {
    if (system_->socket_open()) {
        LogEntry(level_info) << "Déconnexion";
        system_->close_socket();
    }
    // One clean-up per start-up: a second one would release a reference of another component
    // of the host process.
    if (library_started_) {
        system_->cleanup_library();
        library_started_ = false;
    }
}

bool TcpClient::waitToWrite() {
    const wait_result result = system_->wait_writable(timeout_ms_ < 0 ? 0 : timeout_ms_);
    if (result == wait_result::failed) {
        LogEntry(level_error) << "error waitToWrite err:" << system_->last_error();
        return false;
    }
    if (result == wait_result::ready) return true;
    LogEntry(level_error) << "error waitToRead no set";
    return false;
}

bool TcpClient::sendData(const char* data, int count) {
    if (!system_->socket_open()) {
        LogEntry(level_error) << "sendData INVALID_SOCKET error";
        return false;
    }
    if (!waitToWrite()) {
        // The socket stays open on this path; the request methods call disconnect() after a failed
        // send.
        LogEntry(level_error) << "sendData waitToWrite error";
        return false;
    }
    if (system_->send_bytes(data, count) > 0) return true;
    disconnect();
    LogEntry(level_error) << "sendData send error";
    return false;
}

// Appends to reply, so a failure may leave a part of the answer in it; callers must go by the
// return value. After success the socket is still open on this side and the caller disconnects.
bool TcpClient::receiveData(std::string& reply) {
    std::unique_lock<std::shared_mutex> lock(socket_lock_);
    if (!system_->socket_open()) {
        LogEntry(level_error) << "receiveData INVALID_SOCKET";
        return false;
    }
    // The whole reply within one time limit: a server that sends a byte now and then must not
    // hold the file manager any longer than a silent one.
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(receive_timeout_ms);
    std::vector<char> buffer(1024, '\0');
    std::size_t received = 0;
    for (;;) {
        // Rounded up, so that a remainder of 0.4 ms becomes 1 and not 0: a socket receive time-out
        // of 0 would mean no limit at all.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            LogEntry(level_error) << "receiveData time-out";
            disconnectLocked();
            return false;
        }
        // Shortened in each round to what is left. With a fixed limit, each byte that arrives
        // would start the full wait again.
        system_->set_receive_timeout(static_cast<int>(left));
        const long count = system_->receive_bytes(buffer.data(), 1023);
        if (count > 0) {
            received += static_cast<std::size_t>(count);
            // Tested before appending, so this call adds no more than max_reply_bytes to reply.
            if (received > static_cast<std::size_t>(max_reply_bytes)) {
                LogEntry(level_error) << "receiveData reply too long";
                disconnectLocked();
                return false;
            }
            reply.append(buffer.data(), static_cast<std::size_t>(count));
        } else if (count == 0) {
            // The server's close marks the end of the reply. A close without any data is a success
            // with an empty reply, which the callers must judge themselves.
            return true;
        } else if (clock::now() + std::chrono::milliseconds(20) >= deadline) {
            // The socket's own limit counts in clock ticks and may end a little early.
            LogEntry(level_error) << "receiveData time-out";
            disconnectLocked();
            return false;
        } else {
            // Reached when more than 20 ms are left: an error 50 ms before the deadline lands
            // here, one 15 ms before it is logged as a time-out.
            LogEntry(level_error) << "receiveData recv error " << system_->last_error();
            disconnectLocked();
            return false;
        }
    }
}

// The values go in by position, so a change to the order of client_options' members must be
// followed in these three lines.
client_options context_menu_options() { return {10, false, true, false}; }
client_options overlay_options() { return {100, true, true, true}; }
client_options copy_hook_options() { return {100, true, false, false}; }

ShellExtTcpClient::ShellExtTcpClient(const client_options& options, std::unique_ptr<client_system> system)
    : TcpClient(options.timeout_ms, std::move(system)), options_(options) {}

// With the mutex switched off, the returned lock owns nothing, so callers can hold it in either
// case. They must keep it until they have disconnected, because it stops a second request from
// using the same socket.
std::unique_lock<std::mutex> ShellExtTcpClient::requestLock() {
    return options_.request_mutex ? std::unique_lock<std::mutex>(request_mutex_) : std::unique_lock<std::mutex>();
}

bool ShellExtTcpClient::getRootFolder(std::string& root) {
    std::unique_lock<std::mutex> request = requestLock();
    // With cache_before_connect a known root is returned without a connection, even when the
    // client has stopped. Without it, the cache is used only after connecting, so a root is
    // reported only while the client can be reached.
    if (options_.root_cache && options_.cache_before_connect) {
        std::lock_guard<std::mutex> cache(cache_mutex_);
        if (!root_cache_.empty()) {
            root += root_cache_;
            return true;
        }
    }
    if (!options_.cache_before_connect) LogEntry(level_info) << "demande : dossier racine";
    if (!ensureConnected()) return false;
    if (options_.root_cache && !options_.cache_before_connect) {
        std::lock_guard<std::mutex> cache(cache_mutex_);
        if (!root_cache_.empty()) {
            root += root_cache_;
            // The connection served as proof that the client is there; nothing was sent over it.
            disconnect();
            return true;
        }
    }
    // Logged this late so that answers from the cache and failed connections leave no request
    // line.
    if (options_.cache_before_connect) LogEntry(level_info) << "demande : dossier racine";
    return askRoot(root);
}

// Expects an open connection and ends it on each path.
bool ShellExtTcpClient::askRoot(std::string& root) {
    if (!sendText(root_request())) {
        LogEntry(level_error) << "getRootFolder sendData error";
        disconnect();
        return false;
    }
    std::string reply;
    if (!receiveData(reply)) {
        LogEntry(level_error) << "getRootFolder receiveData error";
        disconnect();
        return false;
    }
    // Appended, and the whole string is cached below, so callers must pass an empty one or their
    // own text becomes part of the cached root.
    root += first_line(reply);
    std::string logged = root;
    // An empty root is not kept, so the next call asks the server again.
    if (options_.root_cache && !root.empty()) {
        std::lock_guard<std::mutex> cache(cache_mutex_);
        root_cache_ = root;
    }
    LogEntry(level_info) << "dossier racine = '" << logged << "'";
    disconnect();
    return true;
}

// Logs each path that cannot be sent and returns false in any case, so that callers can return its
// result directly.
bool ShellExtTcpClient::refused(const std::vector<std::string>& paths, bool joined) {
    for (const std::string& path : paths)
        if (!sendable_path(path, joined))
            LogEntry(level_error) << "demande refusée : '" << log_excerpt(path) << "' contient un séparateur du protocole";
    return false;
}

bool ShellExtTcpClient::getMenus(const std::vector<std::string>& paths, std::string& definition) {
    std::unique_lock<std::mutex> request = requestLock();
    LogEntry(level_info) << "demande : menus " << listed_paths(paths);
    // Checked before connecting: a separator inside a path would split it into other fields or
    // entries at the server.
    if (!sendable_paths(paths)) return refused(paths, true);
    if (!ensureConnected()) return false;
    bool result = false;
    if (!sendText(menus_request(paths)))
        LogEntry(level_error) << "getMenus sendData error";
    else
        result = receiveData(definition);
    // One disconnect serves the failed send, the failed reply and the success alike.
    disconnect();
    return result;
}

bool ShellExtTcpClient::sendCommand(int command, const std::vector<std::string>& paths) {
    std::unique_lock<std::mutex> request = requestLock();
    if (!sendable_paths(paths)) return refused(paths, true);
    if (!ensureConnected()) return false;
    const bool sent = sendText(command_request(command, paths));
    if (!sent) LogEntry(level_error) << "sendCommand sendData error";
    disconnect();
    // No reply is read: true says that the line was sent, not that the command was carried out.
    return sent;
}

bool ShellExtTcpClient::getDocumentStatus(const std::string& path, int& sync_state, int& lock_state) {
    std::unique_lock<std::mutex> request = requestLock();
    LogEntry(level_info) << "demande : status document '" << path << "'";
    // A single path may hold ";": "a;b.txt" passes here, while getMenus() and sendCommand() refuse
    // it because they join paths with that character.
    if (!sendable_path(path, false)) return refused({path}, false);
    if (!ensureConnected()) return false;
    if (!sendText(status_request(path))) {
        LogEntry(level_error) << "getDocumentStatus sendData error";
        disconnect();
        return false;
    }
    std::string reply;
    if (!receiveData(reply)) {
        LogEntry(level_error) << "getDocumentStatus receiveData error";
        disconnect();
        return false;
    }
    state_pair pair;
    if (!parse_state_pair(reply, pair)) {
        // No state is better than a made-up one.
        LogEntry(level_error) << "erreur : " << log_excerpt(reply) << " n'est pas une réponse valide";
        disconnect();
        return false;
    }
    LogEntry(level_info) << "réponse " << pair.sync << " " << pair.lock;
    // Both outputs are written only after the reply has been parsed, so on failure the caller's
    // values stay as they were.
    sync_state = pair.sync;
    lock_state = pair.lock;
    disconnect();
    return true;
}

// True means that the move is refused. False covers both a permission and each failure on the way,
// so callers cannot tell the two apart.
bool ShellExtTcpClient::checkMove(const std::string& source, const std::string& destination) {
    std::unique_lock<std::mutex> request = requestLock();
    // A move the server cannot be asked about goes ahead, as when the client does not run.
    if (!sendable_path(source, false) || !sendable_path(destination, false)) return refused({source, destination}, false);
    if (!ensureConnected()) return false;
    if (!sendText(move_request(source, destination))) {
        LogEntry(level_error) << "checkMove sendData error";
        disconnect();
        return false;
    }
    std::string reply;
    if (!receiveData(reply)) {
        LogEntry(level_error) << "checkMove receiveData error";
        disconnect();
        return false;
    }
    const move_answer answer = parse_move_reply(reply);
    disconnect();
    if (answer == move_answer::unreadable) {
        // No answer (a client running as a service writes none) is no refusal: the move goes
        // ahead as it does when the client cannot be asked at all.
        LogEntry(level_error) << "erreur : " << log_excerpt(reply) << " n'est pas une réponse valide";
        return false;
    }
    // A reply of "6" gives true; another readable number, such as "7", gives false.
    return answer == move_answer::refuse;
}

}  // namespace shellext
