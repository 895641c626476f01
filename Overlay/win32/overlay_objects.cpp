/*
 * Wraps the overlay rules in COM objects that Explorer can call. A class request goes through
 * handler_class_object() to factory_for(), which finds the matching index and makes the factory
 * for that handler's class. The index then selects the row in both the identifier table and the
 * rule table, so their orders must agree.
 */
#include "Overlay/win32/overlay_objects.h"

#include "Overlay/core/overlay_rules.h"
#include "ShellExtCommon/core/extension_ids.h"
#include "ShellExtCommon/core/tcp_client.h"
#include "ShellExtCommon/win32/com_server.h"
#include "ShellExtCommon/win32/dispatch_base.h"
#include "ShellExtCommon/win32/wide_text.h"

#include <shlobj.h>

namespace overlay {
namespace {

const class_ids ids[7] = {
    {shellext::ids::syncing_overlay, "{29D110D0-21A3-4CB8-A531-1979D559CBD2}"},
    {shellext::ids::checked_overlay, "{C0E32F06-C616-44B6-96A9-6AF0578A0A6E}"},
    {shellext::ids::locked_overlay, "{8F144C63-21E6-414B-9728-80122B2B4F29}"},
    {shellext::ids::someone_else_locked_overlay, "{916DC92F-4535-42BC-87A6-B0363C7CC5E3}"},
    {shellext::ids::offline_overlay, "{A089EB5C-A0BD-4869-9529-1C86FB83D9C5}"},
    {shellext::ids::error_overlay, "{CD22E4D5-A777-49EF-BB22-1DCAA2480567}"},
    {shellext::ids::online_overlay, "{69CA0D7E-FDB0-47DC-B224-777C702E97B9}"},
};

// One class per handler, told apart only by Index; the objects keep no path or state between
// calls.
template <int Index>
class overlay_object final : public IShellIconOverlayIdentifier, public com::dispatch_base, private com::counted {
public:
    overlay_object() : com::dispatch_base(com::guid_from(ids[Index].interface_id)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // COM requires the same pointer for every IUnknown request on an object. Both interface
        // bases contain an IUnknown, so one of them has to be chosen and kept.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellIconOverlayIdentifier)) {
            *out = static_cast<IShellIconOverlayIdentifier*>(this);
        } else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, com::guid_from(ids[Index].interface_id))) {
            *out = static_cast<IDispatch*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // The caller receives a reference of its own and must release it.
        add_ref();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    STDMETHODIMP IsMemberOf(LPCWSTR path, DWORD) override {
        const overlay_handler& handler = overlay_handlers()[Index];
        // The text conversion and the access to the client are inside the guarded call too, so an
        // exception from either ends as false. A null path becomes an empty string.
        const bool member = guarded_decision(handler.class_name, [&] {
            const std::string utf8 = shellext::wideToUtf8(path ? std::wstring(path) : std::wstring());
            return isMemberOfStatus(shellext::ShellExtTcpClient::instance(), utf8, handler);
        });
        // S_FALSE covers both an item without this icon and a decision that failed.
        return member ? S_OK : S_FALSE;
    }

    STDMETHODIMP GetOverlayInfo(LPWSTR file, int size, int* index, DWORD* flags) override {
        // The icons are in this library itself, so its own path is returned with the index; size
        // counts characters, not bytes.
        if (file && size > 0) GetModuleFileNameW(com::module(), file, static_cast<DWORD>(size));
        if (index) *index = overlay_handlers()[Index].icon_index;
        if (flags) *flags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
        return S_OK;
    }

    STDMETHODIMP GetPriority(int* priority) override {
        if (priority) *priority = overlay_handlers()[Index].priority;
        return S_OK;
    }
};

// Tries the indexes 0 to 6 in turn, each step being its own instantiation.
template <int Index>
HRESULT factory_for(REFCLSID class_id, REFIID iid, void** out) {
    if (IsEqualCLSID(class_id, com::guid_from(ids[Index].class_id))) return com::make_class_factory<overlay_object<Index>>(iid, out);
    // Has to be decided at compile time: a plain if would instantiate factory_for<7> and go past
    // the table.
    if constexpr (Index + 1 < 7)
        return factory_for<Index + 1>(class_id, iid, out);
    else
        return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace

const class_ids& handler_ids(int index) { return ids[index]; }

HRESULT handler_class_object(REFCLSID class_id, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return factory_for<0>(class_id, iid, out);
}

}  // namespace overlay
