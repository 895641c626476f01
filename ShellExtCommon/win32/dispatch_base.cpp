/*
 * Answers the four IDispatch calls for an interface that has a description in the module's own
 * type library but no callable member. Type information is loaded anew for each request, while
 * looking up names and invoking members both end in an error.
 */
#include "ShellExtCommon/win32/dispatch_base.h"

#include "ShellExtCommon/win32/com_server.h"

#include <oleauto.h>

namespace com {

STDMETHODIMP dispatch_base::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP dispatch_base::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    ITypeLib* library = nullptr;
    HRESULT result = LoadTypeLibEx(module_path().c_str(), REGKIND_NONE, &library);
    if (FAILED(result)) return result;
    result = library->GetTypeInfoOfGuid(iid_, info);
    // Runs on both outcomes of the lookup; the caller is left to release only the type
    // information.
    library->Release();
    return result;
}

STDMETHODIMP dispatch_base::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
    for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP dispatch_base::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return DISP_E_MEMBERNOTFOUND;
}

}  // namespace com
