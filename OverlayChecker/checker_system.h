#pragma once

// What the overlay checker needs of the system: the running processes and the modules they
// have loaded, and the local machine's registry. One implementation per system; tests use
// their own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace overlay_checker {

struct process_entry {
    std::uint32_t id = 0;
    std::string executable;  // file name, without folder
};

enum class module_read { listed, open_failed, list_failed, name_failed };

struct module_list {
    module_read status = module_read::listed;
    // Full file names in the system's order; with name_failed, those read before the one that
    // could not be read.
    std::vector<std::string> names;
};

enum class value_read { found, no_key, no_value };

enum class rename_outcome { renamed, open_failed, copy_failed, create_failed, delete_failed, target_exists };

class checker_system {
public:
    virtual ~checker_system() = default;
    // The running processes in the system's order; false when they cannot be listed.
    virtual bool snapshot_processes(std::vector<process_entry>& processes) = 0;
    // The modules the process has loaded, at most 8,000.
    virtual module_list loaded_modules(std::uint32_t process_id) = 0;
    // The names of the first `limit` subkeys of a key below the local machine, in the
    // registry's order; an index whose name cannot be read is empty. Nothing when the key
    // cannot be opened.
    virtual std::optional<std::vector<std::optional<std::string>>> subkey_names(const std::string& key,
                                                                                std::size_t limit) = 0;
    // A 4-byte value of a key below the local machine.
    virtual value_read read_dword(const std::string& key, const std::string& value, std::uint32_t& result) = 0;
    // Moves a key below the local machine, with all its values and subkeys, to a new name that
    // must not exist yet. On a failure the old key is left as it was and no new key is left.
    virtual rename_outcome rename_key(const std::string& from, const std::string& to) = 0;
};

}  // namespace overlay_checker
