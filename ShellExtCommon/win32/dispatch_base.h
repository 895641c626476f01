#pragma once

// The extensions' own automation interfaces add no method to IDispatch: type information
// comes from the library's embedded type library, and no member can be called.

#include <oaidl.h>

namespace com {

// Answers IDispatch for the interface `iid` of the embedded type library.
class dispatch_base : public IDispatch {
public:
    explicit dispatch_base(const IID& iid) : iid_(iid) {}
    virtual ~dispatch_base() = default;

    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;

private:
    IID iid_;
};

}  // namespace com
