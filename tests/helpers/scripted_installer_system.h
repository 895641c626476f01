/*
 * Answers the installer's system calls from public members that a test fills before a run and
 * inspects after it. Files and folders share one map keyed by normalized path, so tree operations
 * work on path prefixes. Class keys sit in a set that run_system_tool changes when it is asked for
 * regsvr32.exe. Terminating a process arms restart_pending, and the next snapshot then brings a
 * shell back if shell_restarts_itself is set; otherwise a new one comes from start_shell. Waiting
 * takes no time: pause only adds up the durations.
 */
#pragma once

// A scripted system for the helper installer: files and folders in memory (both slashes
// separate, as on Windows), versions per file, files that stay in use, the class keys the
// registration tool writes, and the shell's processes. Records what the installer asked for.

#include "core/extension_classes.h"
#include "installer_system.h"

#include <algorithm>
#include <map>
#include <set>

namespace helpers_test {

using namespace helper_installer;

class scripted_installer_system : public installer_system {
public:
    // One file or folder. The version fields matter for files only, and a default entry is a file
    // that is not in use.
    struct entry {
        bool folder = false;
        FileVersion version;
        version_read readable = version_read::read;
        bool in_use = false;  // loaded: can be renamed, but neither deleted nor replaced
    };

    static std::string normal(std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        std::string out;
        for (char c : path)
            if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
        if (out.size() > 1 && out.back() == '/') out.pop_back();
        return out;
    }

    // Files and folders.
    void add_folder(const std::string& path) {
        const std::string p = normal(path);
        // Adds every folder above the path as well: "C:/a/b" gives "C:", "C:/a" and "C:/a/b". The
        // search starts at 1 so that a leading slash does not make an entry with an empty name.
        for (std::size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1))
            entries[p.substr(0, at)].folder = true;
        entries[p].folder = true;
    }
    // Creates the folders above the file and replaces an entry that already has this path.
    void add_file(const std::string& path, FileVersion version, bool in_use = false) {
        const std::string p = normal(path);
        add_folder(p.substr(0, p.rfind('/')));
        entries[p] = entry{false, version, version_read::read, in_use};
    }
    bool has_file(const std::string& path) const {
        const auto found = entries.find(normal(path));
        return found != entries.end() && !found->second.folder;
    }
    bool has(const std::string& path) const { return entries.count(normal(path)) != 0; }
    // The entry must exist, since at() throws for an unknown path. Ask has_file first where that
    // is in doubt.
    FileVersion version_of(const std::string& path) const { return entries.at(normal(path)).version; }
    std::vector<std::string> children(const std::string& folder) const {
        // The slash at the end keeps a folder "a" from claiming the content of "ab".
        const std::string prefix = normal(folder) + "/";
        std::vector<std::string> names;
        for (const auto& e : entries)
            if (e.first.rfind(prefix, 0) == 0 && e.first.find('/', prefix.size()) == std::string::npos)
                names.push_back(e.first.substr(prefix.size()));
        return names;
    }

    std::optional<std::vector<tree_entry>> walk(const std::string& folder) override {
        // A missing folder gives no list, while an empty one gives an empty list.
        if (!folder_exists(folder)) return std::nullopt;
        std::vector<tree_entry> out;
        walk_into(folder, out);
        return out;
    }
    bool exists(const std::string& path) override { return has(path); }
    bool is_file(const std::string& path) override { return has_file(path); }
    bool folder_exists(const std::string& path) override {
        const auto found = entries.find(normal(path));
        return found != entries.end() && found->second.folder;
    }
    // Erases the path and all below it except files in use, then puts back the folders that such
    // files need. With "a/x" free and "a/b/y" in use, "a", "a/b" and "a/b/y" remain and the result
    // is false. A path that never existed gives true, as nothing is left of it.
    bool delete_tree(const std::string& path) override {
        const std::string p = normal(path);
        for (auto it = entries.begin(); it != entries.end();) {
            const bool inside = it->first == p || it->first.rfind(p + "/", 0) == 0;
            it = inside && !it->second.in_use ? entries.erase(it) : std::next(it);
        }
        // A folder holding a file in use stays, with the folders above that file.
        for (const auto& e : entries)
            if (e.second.in_use && e.first.rfind(p + "/", 0) == 0) add_folder(e.first.substr(0, e.first.rfind('/')));
        return !has(p);
    }
    void create_folder_path(const std::string& path) override { add_folder(path); }
    void create_marker_file(const std::string& path) override {
        const std::string p = normal(path);
        // Without its folder the marker is silently not made, so a caller has to create the folder
        // first and can learn of the failure only by looking for the file.
        if (folder_exists(p.substr(0, p.rfind('/')))) entries[p] = entry{false, {}, version_read::no_resource, false};
    }
    bool move_file(const std::string& from, const std::string& to) override {
        const std::string f = normal(from), t = normal(to);
        // Recorded before any check, so failed attempts are in the list too.
        moves.push_back({f, t});
        // An existing target is replaced if it is a file that is not in use. The source may be in
        // use, because such a file can still be renamed.
        if (!has_file(f) || (has(t) && (entries[t].folder || entries[t].in_use))) return false;
        if (!folder_exists(t.substr(0, t.rfind('/'))) || refused_moves.count(f)) return false;
        // The whole entry moves, in_use included, so a file in use still cannot be deleted under
        // its new name.
        entries[t] = entries[f];
        entries.erase(f);
        return true;
    }
    bool delete_at_restart(const std::string& path) override {
        // Only notes the request; the file stays in the map.
        marked_for_restart.push_back(normal(path));
        return true;
    }
    std::string temp_folder() override {
        ++temp_folder_reads;
        return temp;
    }
    version_read file_version(const std::string& path, FileVersion& version) override {
        const auto found = entries.find(normal(path));
        if (found == entries.end() || found->second.folder) return version_read::no_resource;
        // The version is filled in whatever the scripted result says, so the caller must go by the
        // result.
        version = found->second.version;
        return found->second.readable;
    }

    // Registry: the classes the extension files register.
    static const char* class_of(const std::string& file_name) {
        if (file_name == "KVOverlays.dll") return helpers::checked_overlay_class_id;
        if (file_name == "KVContextMenu.dll") return helpers::context_menu_class_id;
        if (file_name == "KVCopyHook.dll") return helpers::copy_hook_class_id;
        return "";
    }
    // Puts the classes in place directly, without an entry in tools or registrations.
    void register_all() {
        for (const char* name : extension_dll_names) classes.insert({class_of(name), registry_view::view_64});
    }
    bool class_key_opens(const std::string& class_id, registry_view view) override {
        return classes.count({class_id, view}) != 0;
    }
    long open_class_key_status(const std::string& class_id, registry_view view) override {
        return class_key_opens(class_id, view) ? 0 : 2;
    }

    // Tools: the registration tool writes or removes the file's class; the others only run.
    struct tool_run {
        std::string tool, verb, parameters, folder;
    };
    std::optional<std::uint32_t> run_system_tool(const std::string& tool, const std::string& verb,
                                                 const std::string& parameters, const std::string& folder) override {
        // Noted even when tools_start is false, so a test can see what was tried.
        tools.push_back({tool, verb, parameters, folder});
        if (!tools_start) return std::nullopt;
        if (tool == "regsvr32.exe") {
            const std::size_t open = parameters.find('"');
            // The path must stand in quotes at the end of the parameters. In /u "C:/a.dll" the
            // first quote is at 3 and the length is 13, so 13 - 3 - 2 = 8 characters are taken.
            const std::string path = parameters.substr(open + 1, parameters.size() - open - 2);
            const bool unregister = parameters.rfind("/u", 0) == 0;
            registrations.push_back((unregister ? "-" : "+") + normal(path));
            // A scripted exit code wins; otherwise a missing file gives 3. In both cases the
            // classes stay unchanged, though the attempt is already in registrations.
            if (registration_exit_code != 0 || !has_file(path)) return registration_exit_code ? registration_exit_code : 3;
            const std::pair<std::string, registry_view> key{class_of(file_name_of(path)), registry_view::view_64};
            if (unregister)
                classes.erase(key);
            else
                classes.insert(key);
        }
        return 0;
    }

    // Processes: the shell, in this session and others.
    std::optional<std::vector<process_entry>> snapshot_processes() override {
        ++snapshots;
        // The shell comes back with the first snapshot after a termination, and just once for it.
        // It gets a new id, so a caller can tell it from the one that was ended.
        if (shell_restarts_itself && restart_pending) {
            processes.push_back({next_id++, "explorer.exe", session});
            restart_pending = false;
        }
        return processes;
    }
    std::uint32_t current_session() override { return session; }
    bool terminate_process(std::uint32_t id) override {
        // Ids that match no process are recorded as well, before the call fails.
        terminated.push_back(id);
        const auto found = std::find_if(processes.begin(), processes.end(), [id](const process_entry& p) { return p.id == id; });
        if (found == processes.end()) return false;
        processes.erase(found);
        // Set after any process is ended, not only a shell.
        restart_pending = true;
        return true;
    }
    bool start_shell() override {
        ++shell_starts;
        // Whether a shell appears and what the call reports are scripted apart, so a start can
        // claim success without a shell, or fail although one is there.
        if (shell_appears) processes.push_back({next_id++, "explorer.exe", session});
        return shell_start_works;
    }
    void pause(std::chrono::milliseconds duration) override { paused += duration; }

    // Counts a shell of the current session only, with its name in small letters.
    bool shell_running() const {
        return std::any_of(processes.begin(), processes.end(), [this](const process_entry& p) {
            return p.executable == "explorer.exe" && p.session == session;
        });
    }

    std::map<std::string, entry> entries;
    // Normalized source paths, since move_file looks them up in that form.
    std::set<std::string> refused_moves;
    std::vector<std::pair<std::string, std::string>> moves;
    std::vector<std::string> marked_for_restart;
    std::string temp = "C:/Users/u/AppData/Local/Temp/";
    int temp_folder_reads = 0;

    std::set<std::pair<std::string, registry_view>> classes;
    std::vector<tool_run> tools;
    bool tools_start = true;
    std::uint32_t registration_exit_code = 0;
    std::vector<std::string> registrations;  // "+path" registered, "-path" unregistered

    std::uint32_t session = 1;
    // A shell of this session, one of another session spelled in capitals, and a process that is
    // no shell. Ending more than the first one would show up in terminated as 11 or 12.
    std::vector<process_entry> processes{{10, "explorer.exe", 1}, {11, "EXPLORER.EXE", 2}, {12, "notepad.exe", 1}};
    std::uint32_t next_id = 100;
    bool shell_restarts_itself = false;
    bool restart_pending = false;
    bool shell_appears = true;
    bool shell_start_works = true;
    int shell_starts = 0;
    int snapshots = 0;
    std::vector<std::uint32_t> terminated;
    std::chrono::milliseconds paused{0};

private:
    void walk_into(const std::string& folder, std::vector<tree_entry>& out) {
        for (const std::string& name : children(folder)) {
            const std::string path = join(folder, name);
            const bool folder_entry = entries[normal(path)].folder;
            // A folder is listed before its content, and the second member is true for files.
            out.push_back({path, !folder_entry});
            if (folder_entry) walk_into(path, out);
        }
    }
};

}  // namespace helpers_test
