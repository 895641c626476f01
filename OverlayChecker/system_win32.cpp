/*
 * Answers the checker's questions from the Windows API: processes from a tool-help snapshot,
 * modules from the process-status functions, and keys and values below HKEY_LOCAL_MACHINE. The
 * class keeps no state, so its methods can be called in any order, and each opens what it needs
 * and closes it before returning. Registry handles are closed by key_owner, while snapshot and
 * process handles are closed by hand on the paths that opened them. Failures of the system calls
 * come back as false, an empty optional or an enum value for the checker to interpret.
 */
#include "system_win32.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>

namespace overlay_checker {
namespace {

constexpr DWORD module_capacity = 8000;

// Closes the registry handle at the end of its scope, which covers the early returns below.
// Copying is deleted because two owners would close the same handle twice.
class key_owner {
public:
    key_owner() = default;
    ~key_owner() {
        if (key_) RegCloseKey(key_);
    }
    key_owner(const key_owner&) = delete;
    key_owner& operator=(const key_owner&) = delete;
    // Meant for one open or create call per owner: a second call would overwrite the first handle
    // without closing it.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

class windows_system : public checker_system {
public:
    bool snapshot_processes(std::vector<process_entry>& processes) override {
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return false;
        PROCESSENTRY32 entry{};
        // Process32First fails unless the structure's size is set beforehand.
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
            processes.push_back({entry.th32ProcessID, entry.szExeFile});
        CloseHandle(snapshot);
        return true;
    }

    module_list loaded_modules(std::uint32_t process_id) override {
        module_list result;
        const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
        if (!process) return {module_read::open_failed, {}};
        std::vector<HMODULE> modules(module_capacity);
        DWORD needed = 0;
        // The capacity is passed in bytes, and needed comes back in bytes too.
        if (!K32EnumProcessModules(process, modules.data(), module_capacity * sizeof(HMODULE), &needed)) {
            CloseHandle(process);
            return {module_read::list_failed, {}};
        }
        // needed covers all modules, even those that did not fit. With 8-byte handles, 9,000
        // modules give 72,000 / 8 = 9,000, which is cut to the 8,000 entries the buffer holds.
        const DWORD count = std::min<DWORD>(needed / sizeof(HMODULE), module_capacity);
        for (DWORD i = 0; i < count; ++i) {
            char name[MAX_PATH];
            const DWORD length = K32GetModuleFileNameExA(process, modules[i], name, MAX_PATH);
            if (length == 0) {
                // The names read so far stay in the result, so the caller can still search them.
                result.status = module_read::name_failed;
                break;
            }
            result.names.emplace_back(name, length);
        }
        CloseHandle(process);
        return result;
    }

    std::optional<std::vector<std::optional<std::string>>> subkey_names(const std::string& key,
                                                                        std::size_t limit) override {
        key_owner list;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, list.out()) != ERROR_SUCCESS)
            return std::nullopt;
        DWORD count = 0;
        if (RegQueryInfoKeyA(list.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            count = 0;
        std::vector<std::optional<std::string>> names;
        for (DWORD index = 0; index < count && names.size() < limit; ++index) {
            char name[256];
            // Set anew in each round: the call takes the buffer size in and overwrites it with the
            // length of the name, without its terminator.
            DWORD length = sizeof name;
            // A failed read leaves an empty entry instead of being skipped, so that positions in
            // the result match the registry's; the check of the first places counts on that.
            if (RegEnumKeyExA(list.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
                names.emplace_back(std::string(name, length));
            else
                names.emplace_back(std::nullopt);
        }
        return names;
    }

    value_read read_dword(const std::string& key, const std::string& value, std::uint32_t& result) override {
        key_owner opened;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, opened.out()) != ERROR_SUCCESS)
            return value_read::no_key;
        DWORD data = 0;
        // Data longer than these 4 bytes makes the query fail, which is reported as no_value and
        // leaves result untouched.
        DWORD size = sizeof data;
        if (RegQueryValueExA(opened.get(), value.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) !=
            ERROR_SUCCESS)
            return value_read::no_value;
        result = data;
        return value_read::found;
    }

    // The registry key is copied first and deleted last, so a complete copy exists under one of
    // the two names at each step.
    rename_outcome rename_key(const std::string& from, const std::string& to) override {
        key_owner old_key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, from.c_str(), 0, KEY_READ, old_key.out()) != ERROR_SUCCESS)
            return rename_outcome::open_failed;
        {
            // This test is needed because RegCreateKeyExA opens an existing key without an error,
            // and the copy would then mix into it. The block closes the probing handle before the
            // key is created.
            key_owner existing;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, to.c_str(), 0, KEY_READ, existing.out()) == ERROR_SUCCESS)
                return rename_outcome::target_exists;
        }
        key_owner new_key;
        DWORD disposition = 0;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, to.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, new_key.out(), &disposition) != ERROR_SUCCESS)
            return rename_outcome::create_failed;
        // Values and subkeys move with the key: other software's settings are not lost.
        if (RegCopyTreeA(old_key.get(), nullptr, new_key.get()) != ERROR_SUCCESS) {
            // Removes the partial copy; the old key has not been touched at this point.
            RegDeleteTreeA(HKEY_LOCAL_MACHINE, to.c_str());
            return rename_outcome::copy_failed;
        }
        if (RegDeleteTreeA(HKEY_LOCAL_MACHINE, from.c_str()) != ERROR_SUCCESS) {
            // Whatever the failed deletion removed comes back from the copy.
            key_owner restored;
            // The new key is deleted only after the copy back has succeeded. If recreating or
            // copying fails, it stays, as it may be the one complete copy left. The outcome is
            // delete_failed in both cases.
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, from.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, restored.out(), &disposition) == ERROR_SUCCESS &&
                RegCopyTreeA(new_key.get(), nullptr, restored.get()) == ERROR_SUCCESS)
                RegDeleteTreeA(HKEY_LOCAL_MACHINE, to.c_str());
            return rename_outcome::delete_failed;
        }
        return rename_outcome::renamed;
    }
};

}  // namespace

std::unique_ptr<checker_system> make_windows_system() { return std::make_unique<windows_system>(); }

}  // namespace overlay_checker
