// KVOverlays: the library's entry points and its registration.
#include "Overlay/core/overlay_rules.h"
#include "Overlay/win32/overlay_objects.h"
#include "ShellExtCommon/core/extension_ids.h"
#include "ShellExtCommon/core/tcp_client.h"
#include "ShellExtCommon/win32/com_server.h"
#include "ShellExtCommon/win32/extension_setup.h"
#include "ShellExtCommon/win32/winsock_client_system.h"

#include <windows.h>

#include <string>

namespace {

using com::key_entry;
using com::key_mode;
using com::key_root;
using com::wide;

// Windows has few overlay slots and fills them in the name order of the keys below this one, so
// the leading spaces in the handlers' key names matter.
const wchar_t* const overlay_keys = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";

com::script module_script() {
    const std::wstring app = wide(shellext::ids::overlay_application);
    return {
        {key_root::classes, L"AppID", key_mode::keep, false, L"", {}},
        {key_root::classes, L"AppID\\" + app, key_mode::plain, true, L"KVOverlays", {}},
        {key_root::classes, L"AppID\\KVOverlays.DLL", key_mode::plain, false, L"", {{L"AppID", app}}},
    };
}

// Program identifiers are at most 39 characters long.
std::wstring program_id(const std::wstring& name, const std::wstring& suffix) {
    // The prefix takes 16 characters and "SomeoneElseLockedOverlay" 24, so that name is too long.
    // With ".1" it is cut to 37 and ends as "TessalyOverlays.SomeoneElseLockedOver.1", exactly 39;
    // without a suffix it loses only its last letter. The suffix itself is never cut, so the two
    // identifiers stay distinct.
    std::wstring id = L"TessalyOverlays." + name;
    if (id.size() + suffix.size() > 39) id.resize(39 - suffix.size());
    return id + suffix;
}

// Lists the registry keys of one handler. The index is used both for the rule table and for the
// identifier table, so the two must keep the same order.
com::script handler_script(int index) {
    const overlay::overlay_handler& handler = overlay::overlay_handlers()[index];
    // Skips the leading "C" of the class name: "CSyncingOverlay" gives "SyncingOverlay".
    const std::wstring name = wide(handler.class_name + 1);
    const std::wstring description = name + L" Class";
    const std::wstring clsid = wide(overlay::handler_ids(index).class_id);
    const std::wstring versioned = program_id(name, L".1");
    const std::wstring independent = program_id(name, L"");
    const std::wstring class_key = L"CLSID\\" + clsid;
    std::vector<std::pair<std::wstring, std::wstring>> class_values;
    // Only the first handler's class carries the AppID value.
    if (index == 0) class_values.push_back({L"AppID", wide(shellext::ids::overlay_application)});
    com::script keys = {
        {key_root::classes, versioned, key_mode::plain, true, description, {}},
        {key_root::classes, versioned + L"\\CLSID", key_mode::plain, true, clsid, {}},
        {key_root::classes, independent, key_mode::plain, true, description, {}},
        {key_root::classes, independent + L"\\CLSID", key_mode::plain, true, clsid, {}},
        {key_root::classes, independent + L"\\CurVer", key_mode::plain, true, versioned, {}},
        {key_root::classes, L"CLSID", key_mode::keep, false, L"", {}},
        {key_root::classes, class_key, key_mode::replace, true, description, class_values},
        {key_root::classes, class_key + L"\\ProgID", key_mode::plain, true, versioned, {}},
        {key_root::classes, class_key + L"\\VersionIndependentProgID", key_mode::plain, true, independent, {}},
        {key_root::classes, class_key + L"\\Programmable", key_mode::replace, false, L"", {}},
        {key_root::classes, class_key + L"\\InprocServer32", key_mode::plain, true, com::module_path(),
         {{L"ThreadingModel", L"Apartment"}}},
        {key_root::classes, class_key + L"\\TypeLib", key_mode::plain, true, wide(shellext::ids::overlay_library), {}},
    };
    std::wstring parent;
    // Adds one entry per level, "SOFTWARE", then "SOFTWARE\Microsoft" and so on; the sixth equals
    // overlay_keys, the parent of the handler's own key.
    for (const wchar_t* part : {L"SOFTWARE", L"\\Microsoft", L"\\Windows", L"\\CurrentVersion", L"\\Explorer",
                                L"\\ShellIconOverlayIdentifiers"}) {
        parent += part;
        keys.push_back({key_root::local_machine, parent, key_mode::keep, false, L"", {}});
    }
    // Explorer reads the class identifier from this key's default value and creates the handler
    // from it.
    keys.push_back({key_root::local_machine, std::wstring(overlay_keys) + L"\\" + wide(handler.key_name),
                    key_mode::replace, true, clsid, {}});
    return keys;
}

std::vector<com::script> scripts() {
    std::vector<com::script> all{module_script()};
    // The bound has to match the size of the handler table.
    for (int i = 0; i < 7; ++i) all.push_back(handler_script(i));
    return all;
}

// Registering and unregistering pass the same scripts, so a key added above is known to both.
HRESULT register_all(bool per_user) { return com::register_module(scripts(), per_user); }

HRESULT unregister_all(bool per_user) { return com::unregister_module(scripts(), per_user); }

}  // namespace

// Built on the first call rather than at load time, and shared by all handlers in the process. C++
// makes this first construction happen once even when several threads arrive together.
shellext::ShellExtTcpClient& shellext::ShellExtTcpClient::instance() {
    static ShellExtTcpClient client(overlay_options(), make_winsock_client_system());
    return client;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Kept because GetOverlayInfo later needs the module handle to name the icon file.
        com::set_module(instance);
        // Nothing here handles thread attach or detach, so Windows need not call for them.
        DisableThreadLibraryCalls(instance);
        shellext::configure_extension_log("overlay");
        shellext::install_extension_crash_handler("overlay");
    } else if (reason == DLL_PROCESS_DETACH && !reserved) {
        shellext::remove_extension_crash_handler();
    }
    return TRUE;
}

// S_FALSE tells COM to keep the library loaded while it is in use.
STDAPI DllCanUnloadNow() { return com::module_in_use() ? S_FALSE : S_OK; }

STDAPI DllGetClassObject(REFCLSID class_id, REFIID iid, LPVOID* out) {
    return overlay::handler_class_object(class_id, iid, out);
}

// False asks for the registration that is not per user.
STDAPI DllRegisterServer() { return register_all(false); }

STDAPI DllUnregisterServer() { return unregister_all(false); }

// Hands over both functions with the per_user choice still open, unlike the two entry points
// above, which fix it.
STDAPI DllInstall(BOOL install, LPCWSTR command_line) {
    return com::dll_install(install, command_line, register_all, unregister_all);
}
