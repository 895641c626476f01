// The extension library loaded into Nautilus: the same requests, replies and menu definitions
// as the Windows extensions, through the same command client.
#include "NautilusExtension/bridge.h"

#include "ContextMenu/core/menu_commands.h"
#include "NautilusExtension/core/nautilus_rules.h"
#include "NautilusExtension/emblem_service.h"
#include "Overlay/core/overlay_rules.h"
#include "ShellExtCommon/core/command_protocol.h"
#include "ShellExtCommon/core/tcp_client.h"
#include "ShellExtCommon/posix/posix_client_system.h"
#include "core/app_data_dir.h"
#include "core/log.h"
#include "core/log_settings.h"
#include "platform/product_version.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using helpers::LogEntry;
using helpers::level_error;
using helpers::level_info;

// The command server's "watch" connection: one line per item to draw again.
class watch_connection : public shellext::TcpClient {
public:
    watch_connection() : TcpClient(shellext::overlay_options().timeout_ms, shellext::make_posix_client_system()) {}

    void run(const std::function<void()>& connected, const std::function<void(const std::string&)>& line,
             const std::function<bool()>& keep_going) {
        if (!ensureConnected()) return;
        if (!sendText("watch\n")) {
            disconnect();
            return;
        }
        connected();
        // Woken this often to see whether to go on.
        system().set_receive_timeout(nautilus_ext::emblem_service::retry_ms);
        std::string pending;
        char buffer[4096];
        while (keep_going()) {
            const long got = system().receive_bytes(buffer, sizeof buffer);
            if (got == 0) break;
            if (got < 0) {
                const int error = system().last_error();
                if (error == EAGAIN || error == EWOULDBLOCK) continue;
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string text = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!text.empty() && text.back() == '\r') text.pop_back();
                line(text);
            }
            // No path is that long: a server that sends no line end is not followed.
            if (pending.size() > max_line_bytes) break;
        }
        disconnect();
    }

    static constexpr std::size_t max_line_bytes = 64 * 1024;
};

// Everything the extension's threads use, in one object whose emblem service (its last member)
// goes first and ends those threads before the clients go. A host that exits while they wait on
// a silent client would otherwise see them use destroyed clients.
class extension {
public:
    extension()
        : log_ready_(configure_log()),
          // The states are asked as the overlays ask them, the menus as the context menu does.
          state_client_(shellext::overlay_options(), shellext::make_posix_client_system()),
          menu_client_(shellext::context_menu_options(), shellext::make_posix_client_system()),
          emblems_([this](const std::string& path) { return ask_emblem(path); },
                   [] { return shellext::make_posix_client_system()->client_running(); },
                   [this](const std::function<void()>& connected, const std::function<void(const std::string&)>& line,
                          const std::function<bool()>& keep_going) { watch_.run(connected, line, keep_going); }) {
        // What the threads reach of the rules' tables and of the system's settings store is made
        // here, before them: made by a thread, it would be destroyed before this object at the
        // host's exit.
        nautilus_ext::emblem_names();
        nautilus_ext::emblem_for(0, 0);
        const std::unique_ptr<shellext::client_system> system = shellext::make_posix_client_system();
        system->client_running();
        system->read_port();
        emblems_.start();
    }

    shellext::ShellExtTcpClient& menu_client() { return menu_client_; }
    nautilus_ext::emblem_service& emblems() { return emblems_; }

private:
    static bool configure_log() {
        helpers::log_settings& settings = helpers::process_log_settings();
        settings.program_tag = "nautilus " KESTRO_PRODUCT_VERSION " x64";
        settings.log_path_function = [] { return helpers::app_data_dir() / "Kestrova Derav/Logs/nautilus.log"; };
        settings.max_size = 1000000;
        settings.reduced_size = 500000;
        return true;
    }

    // The emblem of a path as the client answers it now; "" outside the sync folder, without
    // state or without a client.
    std::string ask_emblem(const std::string& path) {
        std::string root;
        if (!state_client_.getRootFolder(root) || !overlay::root_covers(root, path)) return {};
        int sync_state = 0;
        int lock_state = 0;
        if (!state_client_.getDocumentStatus(path, sync_state, lock_state)) {
            LogEntry(level_error) << "error getDocumentStatus '" << path << "'";
            return {};
        }
        return nautilus_ext::emblem_for(sync_state, lock_state);
    }

    const bool log_ready_;
    shellext::ShellExtTcpClient state_client_;
    shellext::ShellExtTcpClient menu_client_;
    watch_connection watch_;
    nautilus_ext::emblem_service emblems_;
};

extension& the_extension() {
    static extension made;
    return made;
}

nautilus_ext::emblem_service& emblems() { return the_extension().emblems(); }

shellext::ShellExtTcpClient& menu_client() { return the_extension().menu_client(); }

// The selected paths inside the sync folder; empty when the client does not answer.
std::vector<std::string> selection_inside(shellext::ShellExtTcpClient& client, const char* const* selection,
                                          int count) {
    if (!selection || count <= 0 || !client.ensureConnected()) return {};
    std::string root;
    if (!client.getRootFolder(root)) return {};
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        if (selection[i] && *selection[i]) paths.emplace_back(selection[i]);
    LogEntry(level_info) << context_menu::selection_log_line(paths);
    return context_menu::paths_inside(root, paths);
}

// The language of Nautilus's messages, as gettext chooses it.
std::string messages_locale() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return {};
}

template <class Work>
const char* guarded(std::string& out, const char* what, Work work) {
    out.clear();
    try {
        out = work();
    } catch (const std::exception& error) {
        LogEntry(level_error) << "Exception in " << what << " : " << error.what();
        out.clear();
    } catch (...) {
        LogEntry(level_error) << "Exception in " << what;
        out.clear();
    }
    return out.c_str();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int kv_events_fd() { return emblems().event_descriptor(); }

__attribute__((visibility("default"))) const char* kv_cached_emblem(const char* path) {
    thread_local std::string emblem;
    if (!path) return nullptr;
    std::optional<std::string> known;
    guarded(emblem, "kv_cached_emblem", [path, &known]() -> std::string {
        // A name the protocol would split names another entry: it gets no emblem, and is never
        // asked for (nor can it be one line of an event).
        if (!shellext::sendable_path(path, false)) {
            known = std::string();
            return {};
        }
        known = emblems().cached(path);
        return known.value_or(std::string());
    });
    return known ? emblem.c_str() : nullptr;
}

__attribute__((visibility("default"))) void kv_request_emblem(const char* path) {
    std::string ignored;
    guarded(ignored, "kv_request_emblem", [path]() -> std::string {
        if (path) emblems().request(path);
        return {};
    });
}

__attribute__((visibility("default"))) const char* kv_take_events() {
    thread_local std::string events;
    return guarded(events, "kv_take_events", [] { return emblems().take_events(); });
}

__attribute__((visibility("default"))) const char* kv_menu_for(const char* const* paths, int count) {
    thread_local std::string lines;
    return guarded(lines, "kv_menu_for", [paths, count]() -> std::string {
        shellext::ShellExtTcpClient& client = menu_client();
        const std::vector<std::string> inside = selection_inside(client, paths, count);
        // The connection opened to see whether the client answers is not left open.
        if (inside.empty()) {
            client.disconnect();
            return {};
        }
        if (!shellext::sendable_paths(inside)) {
            client.disconnect();
            LogEntry(level_error) << "selection refusee : un nom contient un separateur du protocole";
            return nautilus_ext::refused_selection_line(messages_locale());
        }
        std::string definition;
        if (!client.getMenus(inside, definition)) return {};
        return nautilus_ext::menu_lines(definition);
    });
}

__attribute__((visibility("default"))) int kv_run_command(int command, const char* const* paths, int count) {
    std::string sent;
    guarded(sent, "kv_run_command", [command, paths, count]() -> std::string {
        shellext::ShellExtTcpClient& client = menu_client();
        const std::vector<std::string> inside = selection_inside(client, paths, count);
        if (inside.empty()) {
            client.disconnect();
            return {};
        }
        LogEntry(level_info) << "click -> command " << command;
        return client.sendCommand(command, inside) ? "1" : "";
    });
    return sent.empty() ? 0 : 1;
}

}
