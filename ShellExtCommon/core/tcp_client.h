#pragma once

// The small blocking TCP client of the file-manager extensions, and the requests they send to
// the running client program. Every request is a connection of its own: check that the
// program runs for this user, read its port, connect to 127.0.0.1 within the connection
// time-out, check that the server is the user's own, send one line, read until the server closes
// (within a time and a size limit), disconnect. Each step is logged in the extension's own log.

#include "ShellExtCommon/core/client_system.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace shellext {

class TcpClient {
public:
    TcpClient(int timeout_ms, std::unique_ptr<client_system> system);
    virtual ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connect(std::uint16_t port, const std::string& address);
    virtual void disconnect();
    bool isConnected();
    bool ensureConnected();
    bool sendData(const char* data, int count);
    bool waitToWrite();
    // Appends everything the server sends until it closes the connection; false when that takes
    // longer than receive_timeout_ms in all or exceeds max_reply_bytes.
    bool receiveData(std::string& reply);

    client_system& system() { return *system_; }
    // The socket library's start-ups not yet matched by a clean-up (at most one).
    int libraryReferences() const { return library_started_ ? 1 : 0; }

    // How long a reply may keep the caller waiting: the server answers at once, and a stalled
    // server must not hold the file manager's thread.
    static constexpr int receive_timeout_ms = 2000;
    // Far above any reply of the server (a menu line, a root, two numbers).
    static constexpr int max_reply_bytes = 64 * 1024;

protected:
    bool sendText(const std::string& text) { return sendData(text.data(), static_cast<int>(text.size())); }

private:
    void disconnectLocked();

    const int timeout_ms_;
    std::unique_ptr<client_system> system_;
    std::shared_mutex socket_lock_;
    bool library_started_ = false;
};

// Which requests a library compiles in and how it waits, one row per extension.
struct client_options {
    int timeout_ms = 100;
    bool request_mutex = true;
    bool root_cache = true;
    // The overlays look at the cached root before they connect; the context menu connects
    // first, so that a stopped program gives no menu.
    bool cache_before_connect = true;
};

client_options context_menu_options();
client_options overlay_options();
client_options copy_hook_options();

class ShellExtTcpClient : public TcpClient {
public:
    ShellExtTcpClient(const client_options& options, std::unique_ptr<client_system> system);

    // The library's single client, built on first use; defined by each library.
    static ShellExtTcpClient& instance();

    // The first sync task's folder, UTF-8; true with an empty root when there is no task.
    bool getRootFolder(std::string& root);
    // Requests with a path that sendable_path refuses are not sent and answer false.
    // The menu definition for the paths, the whole reply.
    bool getMenus(const std::vector<std::string>& paths, std::string& definition);
    // True when the request line was sent; nothing is read back.
    bool sendCommand(int command, const std::vector<std::string>& paths);
    bool getDocumentStatus(const std::string& path, int& sync_state, int& lock_state);
    // True when the move must be refused.
    bool checkMove(const std::string& source, const std::string& destination);

    const std::string& cachedRoot() const { return root_cache_; }

private:
    std::unique_lock<std::mutex> requestLock();
    bool askRoot(std::string& root);
    // Logs the paths that cannot be sent as they are; false, the request's answer.
    bool refused(const std::vector<std::string>& paths, bool joined);

    const client_options options_;
    std::mutex request_mutex_;
    std::mutex cache_mutex_;
    std::string root_cache_;
};

}  // namespace shellext
