/*
 * Writes and removes the registry entries and type library of an in-process COM module, and keeps
 * the module's handle and reference count. Registration runs forwards and stops at the first
 * failure, while removal runs backwards and carries on, so it can also clear up a registration
 * that stopped half way. The handle must be set before the type library is handled, because the
 * library is loaded from the module's own path. The per-user choice is passed down through the
 * calls and selects both the registry root and the type library functions.
 */
#include "ShellExtCommon/win32/com_server.h"

#include <oleauto.h>
#include <olectl.h>

#include <atomic>

// Exported by oleaut32 but not declared by the cross compiler's headers.
extern "C" {
HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* library, OLECHAR* path, OLECHAR* help_folder);
HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID library, WORD major, WORD minor, LCID locale, SYSKIND kind);
}

namespace com {
namespace {

HINSTANCE module_handle = nullptr;
// Atomic because objects may be created and released on different threads.
std::atomic<long> module_references{0};

// The returned root is borrowed. Only a key handed back in opened belongs to the caller, who must
// close it; for the predefined roots opened stays null. The per-user choice has no effect on
// local_machine entries.
HKEY open_root(key_root root, bool per_user, bool for_writing, HKEY& opened) {
    opened = nullptr;
    if (root == key_root::local_machine) return HKEY_LOCAL_MACHINE;
    if (!per_user) return HKEY_CLASSES_ROOT;
    const REGSAM access = for_writing ? KEY_ALL_ACCESS : KEY_READ;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, access, nullptr, &opened, nullptr) !=
        ERROR_SUCCESS)
        return nullptr;
    return opened;
}

LSTATUS write_entry(HKEY key, const key_entry& entry) {
    auto set = [key](const wchar_t* name, const std::wstring& value) {
        // The size is in bytes and includes the terminating null, as REG_SZ requires: "abc" takes
        // (3 + 1) * 2 = 8 bytes. A null name writes the key's default value.
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    if (entry.has_default) {
        const LSTATUS status = set(nullptr, entry.default_value);
        if (status != ERROR_SUCCESS) return status;
    }
    for (const auto& [name, value] : entry.values) {
        const LSTATUS status = set(name.c_str(), value);
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

bool key_is_empty(HKEY key) {
    DWORD subkeys = 0;
    DWORD values = 0;
    // A key that cannot be queried counts as not empty, so remove_entry leaves it in place.
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    return subkeys == 0 && values == 0;
}

void remove_entry(HKEY root, const key_entry& entry) {
    if (entry.mode == key_mode::replace) {
        RegDeleteTreeW(root, entry.path.c_str());
        RegDeleteKeyW(root, entry.path.c_str());
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, entry.path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    if (entry.has_default) RegDeleteValueW(key, nullptr);
    for (const auto& value : entry.values) RegDeleteValueW(key, value.first.c_str());
    // Checked after the script's own values are gone, so whatever is left belongs to someone else
    // or to a subkey, and the key then stays.
    const bool empty = key_is_empty(key);
    RegCloseKey(key);
    if (entry.mode == key_mode::plain && empty) RegDeleteKeyW(root, entry.path.c_str());
}

}  // namespace

void set_module(HINSTANCE handle) { module_handle = handle; }
HINSTANCE module() { return module_handle; }

std::wstring module_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetModuleFileNameW(module_handle, path.data(), static_cast<DWORD>(path.size()));
        if (size == 0) return {};
        // A path that does not fit is cut off and the buffer's full size returned, so only a
        // smaller result is complete. The buffer then doubles, from 260 to 520 characters and so
        // on. An empty string means that the call failed.
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void add_module_reference() { ++module_references; }
void release_module_reference() { --module_references; }
bool module_in_use() { return module_references.load() != 0; }

GUID guid_from(const char* text) {
    GUID guid{};
    CLSIDFromString(wide(text).c_str(), &guid);
    return guid;
}

std::wstring wide(const char* text) {
    std::wstring out;
    // The step through unsigned char prevents sign extension: where char is signed, byte 0xE9
    // would otherwise become 0xFFE9 instead of 0x00E9. Bytes are widened singly, with no UTF-8
    // decoding.
    for (const char* c = text; *c; ++c) out += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return out;
}

HRESULT register_script(const script& keys, bool per_user) {
    for (const key_entry& entry : keys) {
        HKEY opened = nullptr;
        const HKEY root = open_root(entry.root, per_user, true, opened);
        if (!root) return SELFREG_E_CLASS;
        // Clears what an earlier registration left beneath the key. A replace entry must therefore
        // come before its children in the script, or it would delete them again.
        if (entry.mode == key_mode::replace) RegDeleteTreeW(root, entry.path.c_str());
        HKEY key = nullptr;
        LSTATUS status = RegCreateKeyExW(root, entry.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                         nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS) {
            status = write_entry(key, entry);
            RegCloseKey(key);
        }
        if (opened) RegCloseKey(opened);
        // Entries already written stay; undoing them is left to dll_install. Error 5, access
        // denied, is returned as 0x80070005.
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    }
    return S_OK;
}

HRESULT unregister_script(const script& keys, bool per_user) {
    // Going backwards removes children before their parent, so that a plain parent can be found
    // empty and deleted too.
    for (auto entry = keys.rbegin(); entry != keys.rend(); ++entry) {
        // Such an entry wrote no values and its key is to stay, so there is nothing to remove.
        if (entry->mode == key_mode::keep && !entry->has_default && entry->values.empty()) continue;
        HKEY opened = nullptr;
        const HKEY root = open_root(entry->root, per_user, true, opened);
        if (!root) continue;
        remove_entry(root, *entry);
        if (opened) RegCloseKey(opened);
    }
    return S_OK;
}

HRESULT register_type_library(bool per_user) {
    const std::wstring path = module_path();
    ITypeLib* library = nullptr;
    // REGKIND_NONE only loads the library; the registration is done explicitly below, where the
    // per-user form can be chosen.
    HRESULT result = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(result)) return result;
    // The registration functions take a non-const path, hence the copy.
    std::wstring writable = path;
    result = per_user ? RegisterTypeLibForUser(library, writable.data(), nullptr)
                      : RegisterTypeLib(library, writable.data(), nullptr);
    library->Release();
    return result;
}

HRESULT unregister_type_library(bool per_user) {
    ITypeLib* library = nullptr;
    HRESULT result = LoadTypeLibEx(module_path().c_str(), REGKIND_NONE, &library);
    if (FAILED(result)) return result;
    TLIBATTR* attributes = nullptr;
    result = library->GetLibAttr(&attributes);
    if (SUCCEEDED(result)) {
        // The attributes belong to the library and are invalid after ReleaseTLibAttr, so they are
        // copied first.
        const TLIBATTR copy = *attributes;
        library->ReleaseTLibAttr(attributes);
        result = per_user ? UnRegisterTypeLibForUser(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid,
                                                      copy.syskind)
                          : UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid, copy.syskind);
    }
    library->Release();
    return result;
}

HRESULT register_module(const std::vector<script>& scripts, bool per_user) {
    HRESULT result = S_OK;
    for (const script& keys : scripts)
        if (SUCCEEDED(result)) result = register_script(keys, per_user);
    if (SUCCEEDED(result)) result = register_type_library(per_user);
    return result;
}

HRESULT unregister_module(const std::vector<script>& scripts, bool per_user) {
    // The result is ignored so that a type library that is missing or was never registered does
    // not keep the keys from being removed.
    unregister_type_library(per_user);
    for (auto keys = scripts.rbegin(); keys != scripts.rend(); ++keys) unregister_script(*keys, per_user);
    return S_OK;
}

HRESULT dll_install(BOOL install, LPCWSTR command_line, HRESULT (*do_register)(bool), HRESULT (*do_unregister)(bool)) {
    // A null command line, or any text other than "user", selects the machine-wide registration.
    const bool per_user = command_line && _wcsicmp(command_line, L"user") == 0;
    if (!install) return do_unregister(per_user);
    const HRESULT result = do_register(per_user);
    // The undo's own result is dropped, so the caller sees why the registration failed.
    if (FAILED(result)) do_unregister(per_user);
    return result;
}

}  // namespace com
