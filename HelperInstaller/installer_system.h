#pragma once

// What the helper installer needs of the system: files and folders, file versions, the class
// keys of the registry, the system's tools, and the shell's processes. One implementation per
// system; tests use their own. Paths are UTF-8.

#include "extension_files.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace helper_installer {

struct tree_entry {
    std::string path;  // the walked folder joined with the entry's relative path
    bool regular_file = false;
};

enum class version_read { read, no_resource, read_failed, query_failed, bad_signature };

enum class registry_view { view_64, view_32 };

struct process_entry {
    std::uint32_t id = 0;
    std::string executable;  // file name, without folder
    std::uint32_t session = 0;
};

class installer_system {
public:
    virtual ~installer_system() = default;

    // Every entry of the folder and the folders below it, a folder's content right after the
    // folder; links to folders are not followed. Nothing on any error.
    virtual std::optional<std::vector<tree_entry>> walk(const std::string& folder) = 0;
    virtual bool exists(const std::string& path) = 0;
    virtual bool is_file(const std::string& path) = 0;
    virtual bool folder_exists(const std::string& path) = 0;
    // True when nothing of that name is left.
    virtual bool delete_tree(const std::string& path) = 0;
    virtual void create_folder_path(const std::string& path) = 0;
    // Creates or empties the file and writes one line end into it.
    virtual void create_marker_file(const std::string& path) = 0;
    // Replaces a file of the destination's name; never copies between volumes.
    virtual bool move_file(const std::string& from, const std::string& to) = 0;
    // Asks the system to delete the file at its next restart.
    virtual bool delete_at_restart(const std::string& path) = 0;
    // The user's temporary folder; empty when it cannot be read.
    virtual std::string temp_folder() = 0;
    virtual version_read file_version(const std::string& path, FileVersion& version) = 0;

    // Whether "CLSID\<class_id>" opens for reading below the classes root in that view.
    virtual bool class_key_opens(const std::string& class_id, registry_view view) = 0;
    // The status code of that open (0 when the key exists, 2 when it does not).
    virtual long open_class_key_status(const std::string& class_id, registry_view view) = 0;

    // Runs a tool of the system's own folder through the shell with the verb ("runas" or
    // "open") and the parameters (UTF-8, handed over as UTF-16), in `folder` (empty: the
    // current one), and waits for its end; its exit code, or nothing when it could not be
    // started.
    virtual std::optional<std::uint32_t> run_system_tool(const std::string& tool, const std::string& verb,
                                                         const std::string& parameters, const std::string& folder) = 0;

    // The running processes; nothing when they cannot be listed.
    virtual std::optional<std::vector<process_entry>> snapshot_processes() = 0;
    virtual std::uint32_t current_session() = 0;
    // Ends the process with exit code 0 without waiting; false when it cannot be opened or ended.
    virtual bool terminate_process(std::uint32_t id) = 0;
    // Starts the shell program without waiting; false when it could not be started.
    virtual bool start_shell() = 0;
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

}  // namespace helper_installer
