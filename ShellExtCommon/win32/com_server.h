#pragma once

// What the three extensions share as in-process COM servers, without a class library: the
// module's count of live objects and locks, a class factory, and a table-driven registrar.
//
// Registration scripts are lists of keys, parents before children, each marked plain, keep or
// replace. Registering creates every key and writes its values; a replace key is first deleted
// with everything beneath it. Unregistering walks the list backwards: a replace key goes with
// everything beneath it, the values the script wrote are deleted from the others, and a plain
// key goes when nothing remains in it; keep keys stay.

#include <windows.h>
#include <unknwn.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

namespace com {

void set_module(HINSTANCE module);
HINSTANCE module();
// The library file's full path.
std::wstring module_path();

void add_module_reference();
void release_module_reference();
bool module_in_use();

// "{...}" of the identifiers' header in both forms.
GUID guid_from(const char* text);
std::wstring wide(const char* text);

enum class key_root { classes, local_machine };
enum class key_mode { plain, keep, replace };

struct key_entry {
    key_root root = key_root::classes;
    std::wstring path;
    key_mode mode = key_mode::plain;
    bool has_default = false;
    std::wstring default_value;
    std::vector<std::pair<std::wstring, std::wstring>> values;  // REG_SZ values by name
};
using script = std::vector<key_entry>;

// The classes root is HKEY_CLASSES_ROOT, or the current user's classes key per user.
HRESULT register_script(const script& keys, bool per_user);
HRESULT unregister_script(const script& keys, bool per_user);
// The type library embedded in the module (TYPELIB 1).
HRESULT register_type_library(bool per_user);
HRESULT unregister_type_library(bool per_user);
// A module's scripts in order, then its type library; the first failure stops and is returned.
HRESULT register_module(const std::vector<script>& scripts, bool per_user);
// The type library, then the scripts in reverse order; removal goes on past failures.
HRESULT unregister_module(const std::vector<script>& scripts, bool per_user);

// DllInstall: "user" (any case) registers per user; a failed registration is undone.
HRESULT dll_install(BOOL install, LPCWSTR command_line, HRESULT (*do_register)(bool per_user),
                    HRESULT (*do_unregister)(bool per_user));

// An object counted by the module, with a plain reference count that starts at 1.
class counted {
public:
    counted() { add_module_reference(); }
    virtual ~counted() { release_module_reference(); }
    counted(const counted&) = delete;
    counted& operator=(const counted&) = delete;

protected:
    ULONG add_ref() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG release() {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

private:
    LONG references_ = 1;
};

// Creates objects of T, which has a default constructor, starts with one reference and
// answers QueryInterface, AddRef and Release.
template <class T>
class class_factory final : public IClassFactory, private counted {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        T* object = new (std::nothrow) T;
        if (!object) return E_OUTOFMEMORY;
        const HRESULT result = object->QueryInterface(iid, out);
        object->Release();
        return result;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock)
            add_module_reference();
        else
            release_module_reference();
        return S_OK;
    }
};

template <class T>
HRESULT make_class_factory(REFIID iid, void** out) {
    auto* factory = new (std::nothrow) class_factory<T>;
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT result = factory->QueryInterface(iid, out);
    factory->Release();
    return result;
}

}  // namespace com
