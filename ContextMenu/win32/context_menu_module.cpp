// KVContextMenu: the context-menu handler class, the library's entry points and its
// registration.
#include "ContextMenu/core/menu_builder.h"
#include "ContextMenu/core/menu_commands.h"
#include "ContextMenu/win32/menu_window_sink.h"
#include "ShellExtCommon/core/command_protocol.h"
#include "ShellExtCommon/core/extension_ids.h"
#include "ShellExtCommon/core/tcp_client.h"
#include "ShellExtCommon/win32/com_server.h"
#include "ShellExtCommon/win32/extension_setup.h"
#include "ShellExtCommon/win32/wide_text.h"
#include "ShellExtCommon/win32/winsock_client_system.h"
#include "core/log.h"

#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

using com::key_mode;
using com::key_root;
using com::wide;
using context_menu::MenuItem;
using helpers::LogEntry;
using helpers::level_info;

// The selected paths, in UTF-8 so that names outside the ANSI code page reach the client.
std::vector<std::string> dropped_paths(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // With a null buffer the call returns the length without the terminating zero. The buffer
        // gets one character more for it, and resize takes that off again.
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0) continue;
        std::wstring path(length + 1, L'\0');
        if (DragQueryFileW(drop, i, path.data(), length + 1) == 0) continue;
        path.resize(length);
        paths.push_back(shellext::wideToUtf8(path));
    }
    return paths;
}

// Initialize fills selection_, then QueryContextMenu fills the menu and items_; InvokeCommand and
// GetCommandString afterwards look items up by command offset. Each of these four catches all
// exceptions, since none may cross a COM call into the file manager.
class CTessalyMenuShlExt final : public IShellExtInit, public IContextMenu3, private com::counted {
public:
    ~CTessalyMenuShlExt() override {
        // The menus do not own these bitmaps but draw from them while shown, so they are kept for
        // the object's whole life, even when a second QueryContextMenu clears items_.
        for (HBITMAP bitmap : bitmaps_) DeleteObject(bitmap);
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // IUnknown can be reached through two bases; answering with the same one each time keeps
        // constant the pointer that COM compares for identity.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellExtInit)) {
            *out = static_cast<IShellExtInit*>(this);
        } else if (IsEqualIID(iid, IID_IContextMenu)) {
            *out = static_cast<IContextMenu*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        add_ref();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) override {
        try {
            return initialize(data);
        } catch (...) {
            return E_INVALIDARG;
        }
    }

    STDMETHODIMP QueryContextMenu(HMENU menu, UINT index, UINT first_id, UINT last_id, UINT flags) override {
        try {
            return query_context_menu(menu, index, first_id, last_id, flags);
        } catch (...) {
            // Entries inserted before the exception stay in the menu with their identifiers, so
            // their number is still reported.
            return MAKE_HRESULT(SEVERITY_SUCCESS, 0, static_cast<USHORT>(items_.size()));
        }
    }

    STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) override {
        try {
            if (!info) return E_INVALIDARG;
            const int offset = context_menu::command_offset(reinterpret_cast<std::uintptr_t>(info->lpVerb), items_.size());
            if (offset < 0) return E_INVALIDARG;
            // With a first identifier of 100, a click on item 101 arrives as offset 1 and picks
            // items_[1]; the command number found there is the client's own and need not be 1.
            const MenuItem& item = items_[static_cast<std::size_t>(offset)];
            LogEntry(level_info) << "click '" << item.text << "' -> command " << item.command;
            shellext::ShellExtTcpClient::instance().sendCommand(item.command, selection_);
            return S_OK;
        } catch (...) {
            return E_INVALIDARG;
        }
    }

    STDMETHODIMP GetCommandString(UINT_PTR offset, UINT type, UINT*, LPSTR name, UINT size) override {
        try {
            if (!context_menu::command_string_answered(type)) return E_INVALIDARG;
            if (offset >= items_.size() || !name) return E_INVALIDARG;
            const std::string& text = items_[offset].text;
            // Unicode callers pass a wide buffer through the LPSTR parameter. size counts
            // characters, and a longer label is cut to size - 1 of them plus the terminating zero.
            if (type & context_menu::request_unicode)
                lstrcpynW(reinterpret_cast<LPWSTR>(name), shellext::utf8ToWide(text).c_str(), static_cast<int>(size));
            else
                lstrcpynA(name, text.c_str(), static_cast<int>(size));
            return S_OK;
        } catch (...) {
            return E_INVALIDARG;
        }
    }

    STDMETHODIMP HandleMenuMsg(UINT, WPARAM, LPARAM) override { return S_OK; }
    STDMETHODIMP HandleMenuMsg2(UINT, WPARAM, LPARAM, LRESULT*) override { return S_OK; }

private:
    HRESULT initialize(IDataObject* data) {
        shellext::ShellExtTcpClient& client = shellext::ShellExtTcpClient::instance();
        // Clearing comes before the first return, so that a failed call cannot leave an earlier
        // selection behind.
        items_.clear();
        selection_.clear();
        if (!client.ensureConnected()) return E_INVALIDARG;
        FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        if (!data || FAILED(data->GetData(&format, &medium))) {
            // The connection opened to see whether the client answers is not left open.
            client.disconnect();
            return E_INVALIDARG;
        }
        HDROP drop = static_cast<HDROP>(GlobalLock(medium.hGlobal));
        if (!drop) {
            ReleaseStgMedium(&medium);
            client.disconnect();
            return E_INVALIDARG;
        }
        std::string root;
        // When the root cannot be had, selection_ stays empty and the call ends in E_INVALIDARG,
        // as for a selection wholly outside the folder.
        if (client.getRootFolder(root)) {
            const std::vector<std::string> paths = dropped_paths(drop);
            selection_ = context_menu::paths_inside(root, paths);
            // The log shows the whole selection, while selection_ holds the part inside the
            // folder: a mixed selection gets a menu for that part alone.
            LogEntry(level_info) << context_menu::selection_log_line(paths);
        }
        GlobalUnlock(medium.hGlobal);
        ReleaseStgMedium(&medium);
        return selection_.empty() ? E_INVALIDARG : S_OK;
    }

    HRESULT query_context_menu(HMENU menu, UINT index, UINT first_id, UINT last_id, UINT flags) {
        // The caller wants the default action alone, and this handler adds none.
        if (flags & CMF_DEFAULTONLY) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
        // A second call numbers its items from the first identifier again.
        items_.clear();
        std::string definition;
        if (!shellext::sendable_paths(selection_)) {
            // The client would read such a name as another entry: the user is told, nothing is asked.
            LogEntry(helpers::level_error) << "selection refusee : un nom contient un separateur du protocole";
            // The refusal is a definition like any other: it goes through the same parser and
            // builder, and its greyed entry takes one identifier.
            definition = context_menu::refused_selection_definition(PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_FRENCH);
        } else if (!shellext::ShellExtTcpClient::instance().getMenus(selection_, definition)) {
            return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
        }
        context_menu::MenuParser parser(definition);
        context_menu::menu_window_sink sink(menu, bitmaps_);
        context_menu::menu_builder builder(items_, first_id, last_id);
        // The result is not needed: entries inserted before an error stay, and items_ counts them.
        builder.buildMenu(parser, sink, index);
        // The file manager expects the highest offset used plus one. Identifiers are given without
        // gaps, those inside submenus included, so this is the item count: 100 to 102 return 3.
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, static_cast<USHORT>(items_.size()));
    }

    // Sent with both getMenus and sendCommand, so a command applies to the same paths the menu was
    // made for.
    std::vector<std::string> selection_;
    std::vector<MenuItem> items_;
    std::vector<HBITMAP> bitmaps_;
};

com::script module_script() {
    const std::wstring app = wide(shellext::ids::context_menu_application);
    return {
        {key_root::classes, L"AppID", key_mode::keep, false, L"", {}},
        {key_root::classes, L"AppID\\" + app, key_mode::plain, true, L"TessalyContextMenu", {}},
        {key_root::classes, L"AppID\\TessalyContextMenu.DLL", key_mode::plain, false, L"", {{L"AppID", app}}},
    };
}

// Keys shared with other software, such as CLSID and ContextMenuHandlers, are marked keep; the
// class key and the handler's own key are marked replace. The Apartment model has COM run an
// object's calls on one thread, which is why its members have no lock.
com::script class_script() {
    const std::wstring clsid = wide(shellext::ids::context_menu);
    const std::wstring class_key = L"CLSID\\" + clsid;
    return {
        {key_root::classes, L"CLSID", key_mode::keep, false, L"", {}},
        {key_root::classes, class_key, key_mode::replace, true, L"TessalyMenuShlExt Class", {}},
        {key_root::classes, class_key + L"\\InprocServer32", key_mode::plain, true, com::module_path(),
         {{L"ThreadingModel", L"Apartment"}}},
        {key_root::classes, L"AllFileSystemObjects", key_mode::keep, false, L"", {}},
        {key_root::classes, L"AllFileSystemObjects\\ShellEx", key_mode::keep, false, L"", {}},
        {key_root::classes, L"AllFileSystemObjects\\ShellEx\\ContextMenuHandlers", key_mode::keep, false, L"", {}},
        {key_root::classes, L"AllFileSystemObjects\\ShellEx\\ContextMenuHandlers\\TessalyContextMenu",
         key_mode::replace, true, clsid, {}},
    };
}

// Registering and unregistering take the same two scripts, so a key added to one of them is known
// to both.
HRESULT register_all(bool per_user) { return com::register_module({module_script(), class_script()}, per_user); }

HRESULT unregister_all(bool per_user) { return com::unregister_module({module_script(), class_script()}, per_user); }

}  // namespace

shellext::ShellExtTcpClient& shellext::ShellExtTcpClient::instance() {
    // Built on first use rather than while the library loads, then shared by the handler objects
    // of the process.
    static ShellExtTcpClient client(context_menu_options(), make_winsock_client_system());
    return client;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        com::set_module(instance);
        DisableThreadLibraryCalls(instance);
        shellext::configure_extension_log("contextMenu");
        shellext::install_extension_crash_handler("contextMenu");
    } else if (reason == DLL_PROCESS_DETACH && !reserved) {
        // reserved is null when the library is unloaded from a running process: the handler must
        // go then, because its code goes too. At process exit it is left in place.
        shellext::remove_extension_crash_handler();
    }
    return TRUE;
}

// S_OK lets COM unload the library, whose code the live objects still need.
STDAPI DllCanUnloadNow() { return com::module_in_use() ? S_FALSE : S_OK; }

STDAPI DllGetClassObject(REFCLSID class_id, REFIID iid, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(class_id, com::guid_from(shellext::ids::context_menu))) return CLASS_E_CLASSNOTAVAILABLE;
    return com::make_class_factory<CTessalyMenuShlExt>(iid, out);
}

STDAPI DllRegisterServer() { return register_all(false); }

STDAPI DllUnregisterServer() { return unregister_all(false); }

// The two entry points above fix per_user to false; here dll_install receives both functions
// together with the command line.
STDAPI DllInstall(BOOL install, LPCWSTR command_line) {
    return com::dll_install(install, command_line, register_all, unregister_all);
}
