// A minimal registrable library standing in for an Explorer extension: registering it writes
// the class key of the extension whose file name it carries (KVOverlays.dll, KVContextMenu.dll
// or KVCopyHook.dll), with its own path as the in-process server; unregistering removes it.
#include "core/extension_classes.h"

#include <windows.h>

#include <string>

namespace {

// Set on process attach, before the loader hands the library to its caller, so the registration
// functions can rely on it.
HMODULE g_module = nullptr;

// Needs g_module: with a null handle, GetModuleFileNameW would name the program doing the
// registering instead of this library.
std::wstring own_path() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
    return std::wstring(path, length);
}

// The comparison is case-sensitive. A path without a separator works too: npos + 1 is 0, so the
// whole text is the name. Null means an unknown file name, which both entry points turn into
// E_FAIL.
const char* class_of_file(const std::wstring& path) {
    const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    if (name == L"KVOverlays.dll") return helpers::checked_overlay_class_id;
    if (name == L"KVContextMenu.dll") return helpers::context_menu_class_id;
    if (name == L"KVCopyHook.dll") return helpers::copy_hook_class_id;
    return nullptr;
}

std::string class_key(const char* class_id) { return std::string("CLSID\\") + class_id; }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllRegisterServer() {
    const std::wstring path = own_path();
    const char* class_id = class_of_file(path);
    if (!class_id) return E_FAIL;
    HKEY server = nullptr;
    const std::string key = class_key(class_id) + "\\InprocServer32";
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &server, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    // Written wide, so a path outside the ANSI code page survives; the size is in bytes and
    // includes the terminator.
    RegSetValueExW(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    // Ten bytes: nine letters and the terminator.
    RegSetValueExA(server, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>("Apartment"), 10);
    RegCloseKey(server);
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllUnregisterServer() {
    const char* class_id = class_of_file(own_path());
    if (!class_id) return E_FAIL;
    // Deletes the class key with its subkeys. A key already gone counts as success, so
    // unregistering twice works.
    const LSTATUS status = RegDeleteTreeA(HKEY_CLASSES_ROOT, class_key(class_id).c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
}
