#pragma once

// KVOverlayChecker's checks: whether the shell has KVOverlays loaded, whether the seven overlay
// identifier keys exist and stand among the first eleven that the shell uses, and whether the
// runtime the extensions need is installed. Foreign keys that stand before ours are renamed
// behind them. The findings are bits of the exit code.

#include "checker_system.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestro {

class dll_exeption : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class dll_handle_exeption : public dll_exeption {
public:
    using dll_exeption::dll_exeption;
};

class dll_register_exeption : public dll_exeption {
public:
    using dll_exeption::dll_exeption;
};

}  // namespace kestro

namespace overlay_checker {

// Exit-code bits.
constexpr int too_many_overlays = 0x01;
constexpr int dll_not_loaded = 0x02;
constexpr int not_installed = 0x04;
constexpr int install_corrupted = 0x08;
constexpr int no_redistributable = 0x10;

constexpr unsigned all_overlay_keys = 0x7F;
constexpr std::size_t overlay_places = 11;  // identifiers the shell takes into account

// Ends with a backslash: a subkey's path is this followed by its name.
extern const char* const identifier_key_path;
extern const char* const runtime_key_path;
extern const char* const runtime_label;

struct overlay_key {
    unsigned bit;
    const char* name;  // what the subkey's name ends with
};
extern const std::array<overlay_key, 7> overlay_keys;

// The bit of the overlay key the subkey name ends with (byte for byte), 0 for a foreign key.
unsigned overlay_bit_of(const std::string& subkey_name);

struct key_index_result {
    unsigned found = 0;                     // our keys among the first eleven
    std::vector<std::string> foreign_keys;  // foreign keys among them before all of ours were met
};

// 0: the process of that name has KVOverlays loaded; 1: it has not, or no process has that
// name; 2: the processes or that process cannot be examined.
int get_id_from_name(checker_system& system, const std::string& executable);
// 0: KVOverlays loaded; 1: not loaded.
int check_process_by_pid(checker_system& system, std::uint32_t process_id);
unsigned check_overlay_keys(checker_system& system);
bool check_redistributable(checker_system& system, const std::string& key, const std::string& label);
key_index_result check_key_indexes(checker_system& system);
bool rename_key(checker_system& system, const std::string& from, const std::string& to);

// The whole run: the result mask, or -1 when an exception ended the checks. `shell_process`
// is the executable name of the shell whose modules are examined.
int run(checker_system& system, const std::string& shell_process);

}  // namespace overlay_checker
