// KVCopyHook: the folder copy hook class, the library's entry points and its registration.
#include "CopyHook/core/copy_decision.h"
#include "ShellExtCommon/core/extension_ids.h"
#include "ShellExtCommon/core/tcp_client.h"
#include "ShellExtCommon/win32/com_server.h"
#include "ShellExtCommon/win32/dispatch_base.h"
#include "ShellExtCommon/win32/extension_setup.h"
#include "ShellExtCommon/win32/wide_text.h"
#include "ShellExtCommon/win32/winsock_client_system.h"

#include <windows.h>
#include <shlobj.h>

#include <string>

namespace {

using com::key_entry;
using com::key_mode;
using com::key_root;
using com::wide;

const char* const copy_hook_interface = "{3DBA2C47-6D51-492E-A04E-6C0537D912F4}";

// A null pointer must be caught here, since assigning it to a wstring is undefined. The result
// then keeps given false and both texts empty.
copy_hook::given_path given(LPCWSTR path) {
    copy_hook::given_path out;
    if (!path) return out;
    out.given = true;
    out.logged = path;
    out.utf8 = shellext::wideToUtf8(out.logged);
    return out;
}

// Two COM interfaces sit on one object, ICopyHookW for the shell and IDispatch through
// dispatch_base. Each brings its own IUnknown, so the overrides below serve both, and the single
// count in com::counted covers references taken through either.
class CTLCopyHook final : public ICopyHookW, public com::dispatch_base, private com::counted {
public:
    CTLCopyHook() : com::dispatch_base(com::guid_from(copy_hook_interface)) {}

    // The casts matter because the two bases lie at different addresses. IUnknown is answered with
    // the ICopyHookW pointer every time, as COM compares IUnknown pointers to tell whether two
    // interfaces belong to the same object.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellCopyHookW)) {
            *out = static_cast<ICopyHookW*>(this);
        } else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, com::guid_from(copy_hook_interface))) {
            *out = static_cast<IDispatch*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // Reached only when an interface was found, so a refused request leaves the count
        // unchanged.
        add_ref();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    STDMETHODIMP_(UINT) CopyCallback(HWND, UINT operation, UINT, LPCWSTR source, DWORD, LPCWSTR destination,
                                     DWORD) override {
        // The path conversions run inside the try as well, so a failed allocation there also ends
        // as IDYES. The values of answer_yes and answer_no, 6 and 7, equal IDYES and IDNO, which
        // is why a plain cast is enough.
        try {
            return static_cast<UINT>(copy_hook::copy_callback(operation, given(source), given(destination),
                                                              [] () -> shellext::ShellExtTcpClient& {
                                                                  // Runs only for a move. If building the client
                                                                  // throws, the catch below answers yes and the next
                                                                  // move tries to build it again.
                                                                  return shellext::ShellExtTcpClient::instance();
                                                              }));
        } catch (...) {
            // Nothing may reach the file manager but a yes or a no; a hook that fails lets the
            // operation go ahead.
            return IDYES;
        }
    }
};

// Lists the registry keys for the program identifiers, the COM class and the hook's place in the
// shell. The class identifier ties them together: the program identifiers point to it, and the
// shell finds it as the default value of the TLCopyHook key under CopyHookHandlers. Keys such as
// CLSID and Directory are shared with other software and are listed with key_mode::keep, without a
// value.
com::script module_script() {
    const std::wstring clsid = wide(shellext::ids::copy_hook);
    const std::wstring class_key = L"CLSID\\" + clsid;
    com::script keys = {
        {key_root::classes, L"KVCopyHook.TLCopyHook.1", key_mode::plain, true, L"TLCopyHook Class", {}},
        {key_root::classes, L"KVCopyHook.TLCopyHook.1\\CLSID", key_mode::plain, true, clsid, {}},
        {key_root::classes, L"KVCopyHook.TLCopyHook", key_mode::plain, true, L"TLCopyHook Class", {}},
        {key_root::classes, L"KVCopyHook.TLCopyHook\\CLSID", key_mode::plain, true, clsid, {}},
        {key_root::classes, L"KVCopyHook.TLCopyHook\\CurVer", key_mode::plain, true, L"KVCopyHook.TLCopyHook.1", {}},
        {key_root::classes, L"CLSID", key_mode::keep, false, L"", {}},
        {key_root::classes, class_key, key_mode::replace, true, L"TLCopyHook Class", {}},
        {key_root::classes, class_key + L"\\ProgID", key_mode::plain, true, L"KVCopyHook.TLCopyHook.1", {}},
        {key_root::classes, class_key + L"\\VersionIndependentProgID", key_mode::plain, true, L"KVCopyHook.TLCopyHook", {}},
        {key_root::classes, class_key + L"\\Programmable", key_mode::replace, false, L"", {}},
        {key_root::classes, class_key + L"\\InprocServer32", key_mode::plain, true, com::module_path(),
         {{L"ThreadingModel", L"Apartment"}}},
        {key_root::classes, class_key + L"\\TypeLib", key_mode::plain, true, wide(shellext::ids::copy_hook_library), {}},
        {key_root::classes, L"Directory", key_mode::keep, false, L"", {}},
        {key_root::classes, L"Directory\\ShellEx", key_mode::keep, false, L"", {}},
        {key_root::classes, L"Directory\\ShellEx\\CopyHookHandlers", key_mode::keep, false, L"", {}},
        {key_root::classes, L"Directory\\ShellEx\\CopyHookHandlers\\TLCopyHook", key_mode::plain, true, clsid, {}},
    };
    // The parent grows by one part per pass, giving Software, then Software\Microsoft, and so on
    // down to Shell Extensions, so each level gets its own entry. After the loop it holds the full
    // path needed for Approved.
    std::wstring parent;
    for (const wchar_t* part : {L"Software", L"\\Microsoft", L"\\Windows", L"\\CurrentVersion", L"\\Shell Extensions"})
        keys.push_back({key_root::local_machine, parent += part, key_mode::keep, false, L"", {}});
    // Here the class identifier is the name of a value and not a key, with My Hook as its data.
    keys.push_back({key_root::local_machine, parent + L"\\Approved", key_mode::keep, false, L"", {{clsid, L"My Hook"}}});
    return keys;
}

// Written after the module's script, it replaces the class key: no program identifiers below.
com::script class_script() {
    // InprocServer32 and TypeLib are listed again because replacing the class key drops what the
    // module's script put below it. Without InprocServer32, COM could not find the library for
    // this class.
    const std::wstring class_key = L"CLSID\\" + wide(shellext::ids::copy_hook);
    return {
        {key_root::classes, L"CLSID", key_mode::keep, false, L"", {}},
        {key_root::classes, class_key, key_mode::replace, true, L"TLCopyHook Class", {}},
        {key_root::classes, class_key + L"\\Programmable", key_mode::replace, false, L"", {}},
        {key_root::classes, class_key + L"\\InprocServer32", key_mode::plain, true, com::module_path(),
         {{L"ThreadingModel", L"Apartment"}}},
        {key_root::classes, class_key + L"\\TypeLib", key_mode::plain, true, wide(shellext::ids::copy_hook_library), {}},
        {key_root::classes, class_key + L"\\Version", key_mode::plain, true, L"1.0", {}},
    };
}

// The order of the scripts counts: with the class script first, the module's script would replace
// the class key in turn and Version would be lost.
HRESULT register_all(bool per_user) { return com::register_module({module_script(), class_script()}, per_user); }

// Takes the same two scripts as registration, so a key added to either is covered by both
// directions.
HRESULT unregister_all(bool per_user) { return com::unregister_module({module_script(), class_script()}, per_user); }

}  // namespace

// One client per loaded library, with this hook's own options. The static is built on the first
// call, and the language makes concurrent first calls wait for that one construction.
shellext::ShellExtTcpClient& shellext::ShellExtTcpClient::instance() {
    static ShellExtTcpClient client(copy_hook_options(), make_winsock_client_system());
    return client;
}

// Windows calls this while holding the loader lock, so it only does setup and leaves the network
// client to the first move.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        com::set_module(instance);
        // No work is done per thread, so the thread attach and detach calls are turned off.
        DisableThreadLibraryCalls(instance);
        shellext::configure_extension_log("copyHook");
    }
    return TRUE;
}

// S_OK allows COM to unload the library, so it is given only while com::module_in_use reports
// false.
STDAPI DllCanUnloadNow() { return com::module_in_use() ? S_FALSE : S_OK; }

// The output is cleared before the class is checked, so a caller asking for another class gets
// null along with the error.
STDAPI DllGetClassObject(REFCLSID class_id, REFIID iid, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(class_id, com::guid_from(shellext::ids::copy_hook))) return CLASS_E_CLASSNOTAVAILABLE;
    return com::make_class_factory<CTLCopyHook>(iid, out);
}

// Passing false selects registration for the whole machine; DllInstall is the entry that can take
// another choice from its command line.
STDAPI DllRegisterServer() { return register_all(false); }

STDAPI DllUnregisterServer() { return unregister_all(false); }

STDAPI DllInstall(BOOL install, LPCWSTR command_line) {
    return com::dll_install(install, command_line, register_all, unregister_all);
}
