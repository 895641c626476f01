/*
 * Turns the state of the shell, the overlay keys and the runtime into one exit-code mask. run()
 * drives the checks through the checker_system it is handed: it looks for the module in the shell
 * process, reads the whole identifier list, checks the runtime and then judges the first places of
 * the list. The mask from the whole list decides whether foreign keys may be renamed, so it has to
 * be known before that step. The places are read again afterwards, because the first reading may
 * be stale by then. Exceptions that leave a check end in run(), which turns them into -1.
 */
#include "checker.h"

#include "core/log.h"

#include <limits>

namespace overlay_checker {

using helpers::LogEntry;

const char* const identifier_key_path =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";
// The path spells out the WOW6432Node branch, so a 64-bit program reads the entry there without
// asking for another registry view.
const char* const runtime_key_path = "SOFTWARE\\WOW6432Node\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\X64";
const char* const runtime_label = "2022 x64";

// The bits are distinct and add up to 0x7F, the value of all_overlay_keys, so a change to the
// table needs a matching change there. The numbers in the names do not follow the bits: 0x01
// belongs to 02_KV_Syncing. No name is the end of another, so a subkey matches at most one row.
const std::array<overlay_key, 7> overlay_keys = {{
    {0x01, "02_KV_Syncing"},
    {0x02, "01_KV_Checked"},
    {0x04, "04_KV_Locked"},
    {0x08, "05_KV_LockedByOther"},
    {0x10, "06_KV_Offline"},
    {0x20, "03_KV_Online"},
    {0x40, "07_KV_Error"},
}};

namespace {

// The identifier list's own path, without the backslash at its end.
std::string identifier_list() {
    const std::string path = identifier_key_path;
    return path.substr(0, path.size() - 1);
}

// The size test comes first: without it the subtraction would wrap round for a text shorter than
// the end.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const char* name_of_bit(unsigned bit) {
    for (const overlay_key& key : overlay_keys)
        if (key.bit == bit) return key.name;
    return "";
}

}  // namespace

// Comparing the end lets a key carry a prefix: " 01_KV_Checked" gives 0x02, while
// "01_KV_Checked_old" gives 0.
unsigned overlay_bit_of(const std::string& subkey_name) {
    for (const overlay_key& key : overlay_keys)
        if (ends_with(subkey_name, key.name)) return key.bit;
    return 0;
}

int get_id_from_name(checker_system& system, const std::string& executable) {
    std::vector<process_entry> processes;
    if (!system.snapshot_processes(processes)) return 2;
    for (const process_entry& process : processes) {
        // The first process with exactly this name decides; later ones of the same name are not
        // examined.
        if (process.executable != executable) continue;
        try {
            // A handle exception becomes 2. A failed module listing throws the base class
            // dll_exeption instead, which passes the handler below and makes run() return -1.
            return check_process_by_pid(system, process.id);
        } catch (const kestro::dll_handle_exeption&) {
            return 2;
        }
    }
    return 1;
}

int check_process_by_pid(checker_system& system, std::uint32_t process_id) {
    const module_list modules = system.loaded_modules(process_id);
    switch (modules.status) {
    case module_read::open_failed:
        throw kestro::dll_handle_exeption("[check_process_by_pid] An error occured while trying to open the process");
    case module_read::list_failed:
        throw kestro::dll_exeption("[check_process_by_pid] An error occured while trying list loaded modules");
    case module_read::listed:
    // An unreadable name is no failure yet: the names read before it may already hold the answer.
    case module_read::name_failed:
        break;
    }
    // The 32-bit and the 64-bit file both hold this text.
    for (const std::string& name : modules.names)
        if (name.find("KVOverlays") != std::string::npos) return 0;
    // Without a hit, a list that was cut short proves nothing, so this is an error and not a plain
    // "not loaded".
    if (modules.status == module_read::name_failed)
        throw kestro::dll_handle_exeption(
            "[check_process_by_pid] An error occured while trying to get a loaded module name");
    return 1;
}

unsigned check_overlay_keys(checker_system& system) {
    LogEntry(helpers::level_info) << "Vérification overlay";
    unsigned mask = 0;
    // No limit here: the question is whether the keys exist at all, not whether they stand early
    // enough.
    const auto names = system.subkey_names(identifier_list(), std::numeric_limits<std::size_t>::max());
    if (!names) {
        // The mask stays 0, so all seven keys are then logged as missing and run() reports
        // not_installed.
        LogEntry(helpers::level_error) << "Vérification overlay : erreur ouverture clé";
    } else {
        for (const std::optional<std::string>& name : *names) {
            if (!name) continue;
            const unsigned bit = overlay_bit_of(*name);
            if (bit == 0) continue;
            LogEntry(helpers::level_info) << "clé '" << name_of_bit(bit) << "' trouvée";
            mask |= bit;
        }
    }
    for (const overlay_key& key : overlay_keys)
        if (!(mask & key.bit)) LogEntry(helpers::level_warn) << "clé '" << key.name << "' manquante";
    return mask;
}

bool check_redistributable(checker_system& system, const std::string& key, const std::string& label) {
    LogEntry(helpers::level_info) << "check redistribuable " << label;
    std::uint32_t installed = 0;
    switch (system.read_dword(key, "Installed", installed)) {
    case value_read::no_key:
        LogEntry(helpers::level_error) << "erreur redistribuable " << label << " : clé '" << key << "' absente";
        return false;
    case value_read::no_value:
        LogEntry(helpers::level_error) << "erreur redistribuable " << label << " : valeur 'Installed' absente";
        return false;
    case value_read::found:
        break;
    }
    if (installed == 0) {
        LogEntry(helpers::level_warn) << "redistribuable " << label << " NON installé";
        return false;
    }
    LogEntry(helpers::level_info) << "redistribuable " << label << " installé";
    return true;
}

key_index_result check_key_indexes(checker_system& system) {
    const auto names = system.subkey_names(identifier_list(), overlay_places);
    // Unlike check_overlay_keys, a list that cannot be opened throws here, since no place can be
    // judged without it.
    if (!names) throw kestro::dll_register_exeption("[check_key_indexes] Impossible to open the Overlays Register key");
    key_index_result result;
    for (std::size_t index = 0; index < names->size() && index < overlay_places; ++index) {
        const std::optional<std::string>& name = (*names)[index];
        // An unreadable name still uses up one of the eleven places, but it cannot be renamed.
        if (!name) continue;
        const unsigned bit = overlay_bit_of(*name);
        // With three foreign keys, then our seven, then another foreign one, found reaches 0x7F at
        // index 9. The first three are collected, and the one at index 10 is left alone because it
        // pushes none of ours out.
        if (bit != 0)
            result.found |= bit;
        else if (result.found != all_overlay_keys)
            result.foreign_keys.push_back(*name);
    }
    return result;
}

// False means that the new name was taken and nothing changed; the other failures throw, so the
// caller's remaining renames are not tried.
bool rename_key(checker_system& system, const std::string& from, const std::string& to) {
    switch (system.rename_key(from, to)) {
    case rename_outcome::renamed:
        return true;
    case rename_outcome::target_exists:
        // Another key already has the new name: merging into it would overwrite its values.
        LogEntry(helpers::level_warn) << "clé '" << from << "' non renommée : '" << to << "' existe déjà";
        return false;
    case rename_outcome::open_failed:
        throw kestro::dll_register_exeption("[rename_key] An error occured while trying to open the old key");
    case rename_outcome::copy_failed:
        throw kestro::dll_register_exeption("[rename_key] An error occured while trying to access key value");
    case rename_outcome::create_failed:
        throw kestro::dll_register_exeption("[rename_key] An error occured while trying to create the new key");
    case rename_outcome::delete_failed:
        break;
    }
    throw kestro::dll_register_exeption("[rename_key] An error occured while trying to delete the old key");
}

int run(checker_system& system, const std::string& shell_process) {
    try {
        // Both 1 (not loaded) and 2 (could not be examined) set the bit.
        int mask = get_id_from_name(system, shell_process) != 0 ? dll_not_loaded : 0;
        const unsigned present = check_overlay_keys(system);
        // No key at all gives not_installed; a part of them, such as 0x3F, gives
        // install_corrupted.
        if (present != all_overlay_keys) mask |= present != 0 ? install_corrupted : not_installed;
        if (!check_redistributable(system, runtime_key_path, runtime_label)) mask |= no_redistributable;

        const key_index_result first = check_key_indexes(system);
        // Renaming helps only when all our keys exist; otherwise it would rename other
        // software's keys at every run and gain nothing.
        if (first.found != all_overlay_keys && present == all_overlay_keys)
            for (const std::string& name : first.foreign_keys)
                rename_key(system, identifier_key_path + name, identifier_key_path + ("z" + name));
        // Reads the places again so that the renames count. Keys that do not exist are missing
        // here as well, so an empty list yields this bit beside not_installed: 0x04 | 0x01 = 0x05.
        if (check_key_indexes(system).found != all_overlay_keys) mask |= too_many_overlays;
        return mask;
    } catch (...) {
        // The bits gathered so far are dropped. As -1 has all its bits set, a caller must compare
        // for it before testing single bits.
        return -1;
    }
}

}  // namespace overlay_checker
