// shellext_harness: loads the file-manager extensions through COM, as the file manager does,
// and prints what they answer, one line each, in UTF-8.
//
//   shellext_harness [--appdata DIR] [--no-client] [--port N] COMMAND ...
//     overlay PATH...                  IsMemberOf of the seven handlers for each path, then
//                                      each handler's GetOverlayInfo and GetPriority
//     copy OPERATION SOURCE|- DESTINATION|-   CopyCallback ("-": no path)
//     menu INDEX FIRST LAST FLAGS PATH... [-- ACTION...]
//                                      Initialize with the paths, QueryContextMenu on a menu
//                                      holding INDEX items already, the menu's items, then
//                                      the actions: invoke=N, invoketext, helpw=N, verba=N,
//                                      again (a second QueryContextMenu)
//     unload                           DllCanUnloadNow of two libraries after their use
//     filter LIBRARY                   loads and unloads the library, and tells whether it put
//                                      its crash handler in and the host's back
//
// --port writes the client's "Port" value; unless --no-client, the client's per-user mutex is
// created first, as the running client holds it.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The position in this array is the handler number in the output: digit i of a "member" line and
// the number in an "info" line both belong to entry i, so reordering the entries changes what the
// printed lines mean.
const wchar_t* const overlay_classes[7] = {
    L"{E3FF3243-1FD8-407B-83F0-05EA3C22457B}", L"{5E4FF4E7-8FA7-497E-A152-69397C2B95A1}",
    L"{E51199A4-4A1C-44C3-ABAA-62D63C5340C1}", L"{7B4AE590-DB9D-491E-B0C9-BDBBA1BC16EB}",
    L"{918D178D-A148-4574-9172-31B4459CC37D}", L"{AE5FB9F2-E915-4B5E-91C3-F02640214E05}",
    L"{69F55B7D-C188-4A6F-8620-70CEA193FEAE}"};
const wchar_t* const copy_hook_class = L"{9C1DE2C7-79EF-42C0-A05F-1CF501745000}";
const wchar_t* const context_menu_class = L"{6A36470A-1D5A-4C29-9FC3-E778E34ED790}";

// Both calls get an explicit length, so no terminator is counted or written, and the first returns
// exactly the number of bytes the second fills. Three UTF-16 units of which two need two bytes
// each give a size of 5. Empty text returns early because the conversion fails on a length of 0.
std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// WriteFile goes past the C runtime, so the line end stays a single LF and no output waits in a
// buffer while an extension's code runs.
void say(const std::string& line) {
    const std::string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

// The cast to unsigned keeps failure codes, which are negative as HRESULT, in eight digits:
// E_INVALIDARG prints as 0x80070057 and a success code of 2 as 0x00000002.
std::string hex(long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(value));
    return text;
}

CLSID class_id(const wchar_t* text) {
    CLSID id{};
    CLSIDFromString(text, &id);
    return id;
}

template <class T>
T* create(const wchar_t* clsid, REFIID iid) {
    // The object arrives as void* and is cast unchecked, so iid has to be the identifier of T. The
    // caller owns the reference it gets. A failure is printed here, which is why callers simply
    // return on null. COM must be initialised before, as main does.
    void* object = nullptr;
    const HRESULT result = CoCreateInstance(class_id(clsid), nullptr, CLSCTX_INPROC_SERVER, iid, &object);
    if (FAILED(result)) {
        say("create_failed " + hex(result));
        return nullptr;
    }
    return static_cast<T*>(object);
}

// The selection as the file manager hands it: a CF_HDROP in global memory.
class drop_data final : public IDataObject {
public:
    explicit drop_data(const std::vector<std::wstring>& paths) : paths_(paths) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is kept but nothing is deleted at zero: the object is a local of run_menu and goes
    // away when that function returns, whatever references are still counted.
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override { return --references_; }
    STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
        // Counting starts at 1 for the extra terminator that ends the whole list. Two paths of one
        // and two characters need 1 + 2 + 3 = 6 characters.
        std::size_t characters = 1;
        for (const auto& path : paths_) characters += path.size() + 1;
        // GHND gives movable, zeroed memory, so the header fields not set below read as zero.
        HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + characters * sizeof(wchar_t));
        auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
        // pFiles is a byte offset from the start of the block, so the list begins right behind the
        // header; fWide tells the reader that the names are wide characters.
        header->pFiles = sizeof(DROPFILES);
        header->fWide = TRUE;
        auto* at = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES));
        for (const auto& path : paths_) {
            std::wmemcpy(at, path.c_str(), path.size() + 1);
            at += path.size() + 1;
        }
        *at = L'\0';
        GlobalUnlock(memory);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = memory;
        // With no release object, the receiver owns the memory and frees it through
        // ReleaseStgMedium; each call therefore has to allocate a new block.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    // An extension must ask GetData for CF_HDROP directly: probing or enumerating the formats gets
    // E_NOTIMPL.
    STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP DUnadvise(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
    std::vector<std::wstring> paths_;
    ULONG references_ = 1;
};

void run_overlays(const std::vector<std::wstring>& paths) {
    IShellIconOverlayIdentifier* handlers[7] = {};
    // All seven handlers are created before a path is asked about, so a "member" line always has
    // seven digits; one that cannot be created ends the command after its "create_failed" line.
    for (int i = 0; i < 7; ++i)
        if (!(handlers[i] = create<IShellIconOverlayIdentifier>(overlay_classes[i], IID_IShellIconOverlayIdentifier)))
            return;
    for (const auto& path : paths) {
        std::string answers;
        // Compared with S_OK and not tested with SUCCEEDED, because S_FALSE, the usual "not a
        // member" answer, is a success code too.
        for (int i = 0; i < 7; ++i) answers += handlers[i]->IsMemberOf(path.c_str(), 0) == S_OK ? "1" : "0";
        say("member " + answers + " " + utf8(path));
    }
    for (int i = 0; i < 7; ++i) {
        wchar_t file[MAX_PATH] = {};
        // The index and the priority start at -1, so a handler that leaves them unset shows up in
        // the "info" line instead of passing for 0.
        int index = -1;
        DWORD flags = 0;
        int priority = -1;
        handlers[i]->GetOverlayInfo(file, MAX_PATH, &index, &flags);
        handlers[i]->GetPriority(&priority);
        say("info " + std::to_string(i) + " index=" + std::to_string(index) + " flags=" + std::to_string(flags) +
            " priority=" + std::to_string(priority) + " file=" + utf8(file));
        handlers[i]->Release();
    }
}

void run_copy(UINT operation, const std::wstring& source, const std::wstring& destination) {
    ICopyHookW* hook = create<ICopyHookW>(copy_hook_class, IID_IShellCopyHookW);
    if (!hook) return;
    // A lone "-" becomes a null path, since the shell may call the hook without a destination. The
    // answer is a message-box result: 6 is IDYES, 7 is IDNO.
    const UINT answer = hook->CopyCallback(nullptr, operation, 0, source == L"-" ? nullptr : source.c_str(), 0,
                                           destination == L"-" ? nullptr : destination.c_str(), 0);
    say("copy " + std::to_string(answer));
    hook->Release();
}

void list_menu(HMENU menu, const std::string& indent) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        // The structure is set up afresh for each item because GetMenuItemInfoW overwrites cch
        // with the length of the text it found; reusing it would shorten the room for the next
        // one. The 255 leaves space for the terminator.
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_SUBMENU | MIIM_BITMAP;
        item.dwTypeData = text;
        item.cch = 255;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &item);
        if (item.fType & MFT_SEPARATOR) {
            say(indent + "item " + std::to_string(i) + " separator");
            continue;
        }
        say(indent + "item " + std::to_string(i) + (item.hSubMenu ? " submenu" : " choice") + " id=" +
            std::to_string(item.wID) + " disabled=" + ((item.fState & MFS_DISABLED) ? "1" : "0") +
            " bitmap=" + (item.hbmpItem ? "1" : "0") + " text=" + utf8(text));
        // Items of a submenu follow their parent's line, indented by two more spaces, and are
        // numbered from 0 again.
        if (item.hSubMenu) list_menu(item.hSubMenu, indent + "  ");
    }
}

void run_menu(UINT index, UINT first, UINT last, UINT flags, const std::vector<std::wstring>& paths,
              const std::vector<std::wstring>& actions) {
    IShellExtInit* init = create<IShellExtInit>(context_menu_class, IID_IShellExtInit);
    if (!init) return;
    // The selection must stay alive through Initialize, which reads the paths from it by calling
    // GetData. A failed Initialize does not stop the run: the menu is still queried, so the output
    // also shows how the extension behaves after refusing a selection.
    drop_data data(paths);
    say("initialize " + hex(init->Initialize(nullptr, &data, nullptr)));
    IContextMenu* menu = nullptr;
    init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu));
    void* refused = nullptr;
    say(std::string("context_menu2 ") + (SUCCEEDED(init->QueryInterface(IID_IContextMenu2, &refused)) ? "answered" : "refused"));
    HMENU popup = CreatePopupMenu();
    // The host's own items get identifiers from 1000 up, which keeps them apart from the
    // extension's as long as the caller chooses a range below that. They fill positions 0 to index
    // - 1, so the extension's items start at position index.
    for (UINT i = 0; i < index; ++i) AppendMenuW(popup, MF_STRING, 1000 + i, L"host");
    say("query " + hex(menu->QueryContextMenu(popup, index, first, last, flags)));
    list_menu(popup, "");
    for (const auto& action : actions) {
        // "helpw=1" splits into the name "helpw" and the number 1. Without "=", the whole text is
        // the name and the number is 0. Names not handled below are passed over without a line.
        const std::size_t equals = action.find(L'=');
        const std::wstring name = action.substr(0, equals);
        const UINT number = equals == std::wstring::npos ? 0 : static_cast<UINT>(std::wcstoul(action.c_str() + equals + 1, nullptr, 10));
        if (name == L"invoke" || name == L"invoketext") {
            CMINVOKECOMMANDINFO info{};
            info.cbSize = sizeof info;
            // A menu choice is sent as a small integer in place of the verb pointer: the item's
            // offset from first, not its identifier. With first = 100, invoke=0 means item 100.
            // "invoketext" passes a real string instead, to see how a verb by name is answered.
            info.lpVerb = name == L"invoke" ? MAKEINTRESOURCEA(number) : "open";
            say(utf8(action) + " " + hex(menu->InvokeCommand(&info)));
        } else if (name == L"helpw" || name == L"verba") {
            wchar_t buffer[128] = {};
            // GCS_HELPTEXTW makes the extension write wide text although the parameter is declared
            // LPSTR, hence the cast; 128 counts characters, not bytes.
            const HRESULT result = menu->GetCommandString(number, name == L"helpw" ? GCS_HELPTEXTW : GCS_VERBA, nullptr,
                                                          reinterpret_cast<LPSTR>(buffer), 128);
            say(utf8(action) + " " + hex(result) + (SUCCEEDED(result) ? " " + utf8(buffer) : ""));
        } else if (name == L"again") {
            // The same object fills a second, empty menu with the same identifier range, which
            // shows whether state from the first build leaks into the numbering.
            HMENU second = CreatePopupMenu();
            say("again " + hex(menu->QueryContextMenu(second, 0, first, last, flags)));
            list_menu(second, "again ");
            DestroyMenu(second);
        }
    }
    menu->Release();
    init->Release();
    DestroyMenu(popup);
}

// Exists for its address, which run_filter compares with the filter in force.
LONG WINAPI host_filter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

// SetUnhandledExceptionFilter reports the current filter only as the return value of replacing it,
// so it is swapped for null and put straight back. Between the two calls the process has no filter
// of its own.
LPTOP_LEVEL_EXCEPTION_FILTER current_filter() {
    const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(current);
    return current;
}

void run_filter(const std::wstring& library) {
    // The order matters: the host's filter must be in place before the load, so that a library
    // saving the previous one while loading saves this one and can put it back on unload.
    SetUnhandledExceptionFilter(host_filter);
    HMODULE module = LoadLibraryW(library.c_str());
    if (!module) {
        say("load_failed " + std::to_string(GetLastError()));
        return;
    }
    const bool installed = current_filter() != host_filter;
    FreeLibrary(module);
    // This works only if FreeLibrary dropped the last reference, so that the library really ran
    // its unload code; the "filter" command loads nothing through COM for that reason.
    const bool restored = current_filter() == host_filter;
    say(std::string("filter installed=") + (installed ? "1" : "0") + " restored=" + (restored ? "1" : "0"));
}

}  // namespace

int main() {
    int argc = 0;
    // The arguments are taken from the wide command line because those of a plain main are
    // converted to the ANSI code page and lose characters outside it.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    bool client = true;
    std::size_t at = 0;
    // Options end at the first argument without a leading "--", so a later "--" still reaches the
    // "menu" command as its separator. An option missing its value matches no branch and is
    // skipped.
    for (; at < args.size() && args[at].rfind(L"--", 0) == 0; ++at) {
        if (args[at] == L"--no-client") {
            client = false;
        } else if (args[at] == L"--appdata" && at + 1 < args.size()) {
            // Set before a library is loaded, so the extensions find the changed variable from
            // their first instruction on.
            SetEnvironmentVariableW(L"LOCALAPPDATA", args[++at].c_str());
        } else if (args[at] == L"--port" && at + 1 < args.size()) {
            const DWORD port = std::wcstoul(args[++at].c_str(), nullptr, 10);
            HKEY key = nullptr;
            RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Classes\\KestrovaRozur", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            RegSetValueExW(key, L"Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
            RegCloseKey(key);
        }
    }
    if (at >= args.size()) return 2;
    // Kept open until the command is done: the mutex exists only while a handle to it does, and
    // closing it earlier would look to the extensions like the client ending.
    HANDLE instance_mutex = nullptr;
    if (client) {
        wchar_t user[257] = {};
        DWORD size = 257;
        GetUserNameW(user, &size);
        instance_mutex = CreateMutexW(nullptr, FALSE, (std::wstring(L"Global\\KestrovaRozur") + user).c_str());
    }
    // A single-threaded apartment matches the "Apartment" threading model of the classes, so COM
    // hands out direct pointers and calls run on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring command = args[at++];
    const std::vector<std::wstring> rest(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    if (command == L"overlay") {
        run_overlays(rest);
    } else if (command == L"copy" && rest.size() == 3) {
        run_copy(static_cast<UINT>(std::wcstoul(rest[0].c_str(), nullptr, 10)), rest[1], rest[2]);
    } else if (command == L"menu" && rest.size() >= 4) {
        std::vector<std::wstring> paths;
        std::vector<std::wstring> actions;
        // The first four arguments are the numbers; from the fifth on, everything before "--" is a
        // path and everything after it an action.
        bool in_actions = false;
        for (std::size_t i = 4; i < rest.size(); ++i) {
            if (rest[i] == L"--") in_actions = true;
            else (in_actions ? actions : paths).push_back(rest[i]);
        }
        run_menu(static_cast<UINT>(std::wcstoul(rest[0].c_str(), nullptr, 10)),
                 static_cast<UINT>(std::wcstoul(rest[1].c_str(), nullptr, 10)),
                 static_cast<UINT>(std::wcstoul(rest[2].c_str(), nullptr, 10)),
                 static_cast<UINT>(std::wcstoul(rest[3].c_str(), nullptr, 10)), paths, actions);
    } else if (command == L"filter" && rest.size() == 1) {
        run_filter(rest[0]);
    } else if (command == L"unload") {
        // One call to each library makes COM load it, and the objects are released again, so
        // DllCanUnloadNow is asked when no object should be left. It must be asked before
        // CoUninitialize, which unloads the libraries.
        run_copy(2, L"-", L"-");
        run_overlays({});
        for (const wchar_t* name : {L"KVOverlays.dll", L"KVCopyHook.dll"}) {
            HMODULE module = GetModuleHandleW(name);
            using can_unload_function = HRESULT(WINAPI*)();
            FARPROC found = module ? GetProcAddress(module, "DllCanUnloadNow") : nullptr;
            can_unload_function can_unload = nullptr;
            static_assert(sizeof found == sizeof can_unload);
            // The bits are copied because the two function pointer types differ and a direct cast
            // draws a warning; the assertion guards the size.
            std::memcpy(&can_unload, &found, sizeof found);
            say(utf8(name) + " " + (can_unload ? hex(can_unload()) : std::string("not loaded")));
        }
    } else {
        return 2;
    }
    CoUninitialize();
    if (instance_mutex) CloseHandle(instance_mutex);
    return 0;
}
