#pragma once

// The seven overlay-icon handler classes: one COM class per row of the handlers' table, each
// with the shell's overlay identifier interface and an automation interface of its own.

#include <windows.h>
#include <unknwn.h>

namespace overlay {

struct class_ids {
    const char* class_id;
    const char* interface_id;
};

// In the order of overlay_handlers().
const class_ids& handler_ids(int index);

// DllGetClassObject for the handler whose class identifier this is; CLASS_E_CLASSNOTAVAILABLE
// for any other.
HRESULT handler_class_object(REFCLSID class_id, REFIID iid, void** out);

}  // namespace overlay
