// _Driver<T>: the framework base of a driver class T. It joins the session
// object CDriver to the COM object machinery:
//  - the object root (reference count, with CComObject<T>), whose object lock
//    is the driver tree's one re-entrant lock, so the driver's entries and
//    its channels' entries all take the same lock;
//  - FinalConstruct and FinalRelease mapped to the node's final construction
//    and release;
//  - ISupportErrorInfo over the list of interfaces T names
//    (T::ErrorInfoInterfaces());
//  - IProvideClassInfo2. This platform has no type libraries: GetClassInfo
//    answers E_NOTIMPL with no type information, and GetGUID answers the
//    default outgoing dispatch interface as GUID_NULL (the driver fires no
//    events);
//  - IPersonalityHost, which CDriver implements.
//
//   class ZorvekScope : public _Driver<ZorvekScope>, public IZorvekScope, ... {
//     BEGIN_COM_MAP(ZorvekScope)
//       COM_INTERFACE_ENTRY(ISupportErrorInfo) ... END_COM_MAP()
//     static std::span<const IID* const> ErrorInfoInterfaces();
//   };
#pragma once

#include <span>

#include "core/Driver.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"
#include "platform/ComTypes.h"

// Class information of a COM object (its coclass type information).
struct IProvideClassInfo : IUnknown {
  virtual HRESULT GetClassInfo(ITypeInfo** ppTI) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

// What GetGUID is asked for: the object's default outgoing dispatch interface.
constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo2 : IProvideClassInfo {
  virtual HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

ZV_DECLARE_IID(IProvideClassInfo, IID_IProvideClassInfo)
ZV_DECLARE_IID(IProvideClassInfo2, IID_IProvideClassInfo2)

template <class T>
class _Driver : public CDriver,
                public CComObjectRootEx<CComMultiThreadModel>,
                public ISupportErrorInfo,
                public IProvideClassInfo2 {
 public:
  using ObjectLock = CComObjectLockT<_Driver>;

  // Several bases are IUnknown; one declaration of each operation here keeps
  // a call on the object unambiguous (CComObject<T> supplies them).
  HRESULT QueryInterface(REFIID riid, void** ppv) override = 0;
  ULONG AddRef() override = 0;
  ULONG Release() override = 0;

  // The object lock: the tree's lock.
  HRESULT Lock() {
    LockTree();
    return S_OK;
  }
  void Unlock() noexcept { UnlockTree(); }
  bool TryLock() noexcept { return TryLockTree(); }

  HRESULT FinalConstruct() { return FinalConstructNode(); }
  void FinalRelease() { FinalReleaseNode(); }

  // ISupportErrorInfo: S_OK for the interfaces T names, compared in its
  // order; S_FALSE for any other.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    for (const IID* iid : T::ErrorInfoInterfaces()) {
      if (*iid == riid) return S_OK;
    }
    return S_FALSE;
  }

  // IProvideClassInfo: no type library on this platform.
  HRESULT GetClassInfo(ITypeInfo** ppTI) override {
    if (ppTI == nullptr) return E_POINTER;
    *ppTI = nullptr;
    return E_NOTIMPL;
  }

  // IProvideClassInfo2: the driver has no outgoing interface.
  HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) override {
    if (pGUID == nullptr) return E_POINTER;
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *pGUID = GUID_NULL;
    return S_OK;
  }
};
