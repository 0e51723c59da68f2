// The object framework of our COM classes, in the style of ATL: the object
// root with its atomic reference count and FinalConstruct/FinalRelease hooks,
// a table-driven QueryInterface (BEGIN_COM_MAP ... END_COM_MAP), the
// CComObject wrappers that create and destroy objects, the class factory, the
// module lock count, the smart pointers CComPtr and CComQIPtr and a re-entrant
// critical section with scoped locks.
//
// A class is written as
//
//   class CThing : public IThing, public IOther, public CComObjectRootEx<CComMultiThreadModel> {
//    public:
//     BEGIN_COM_MAP(CThing)
//       COM_INTERFACE_ENTRY(IThing)      // the first entry also answers IUnknown
//       COM_INTERFACE_ENTRY(IOther)
//     END_COM_MAP()
//     HRESULT FinalConstruct();          // optional
//     void FinalRelease();               // optional
//     ...
//   };
//
// and created with CComObject<CThing>::CreateInstance or, as a class of the
// class table, through CComCreator<CComObject<CThing>>::CreateInstance.
// The interface ID of a type comes from zv::IidOf<I>, declared once per
// interface with ZV_DECLARE_IID(I, IID_I) at global scope.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/ComRuntime.h"

// ---------------------------------------------------------------- interface IDs
namespace zv {
// zv::IidOf<I>::value is the interface ID of I, declared per interface by ZV_DECLARE_IID.
template <class I>
struct IidOf;
}  // namespace zv

#define ZV_DECLARE_IID(Interface, iid)                  \
  namespace zv {                                        \
  template <>                                           \
  struct IidOf<Interface> {                             \
    static constexpr const IID& value = iid;            \
  };                                                    \
  }

ZV_DECLARE_IID(IUnknown, IID_IUnknown)
ZV_DECLARE_IID(IDispatch, IID_IDispatch)
ZV_DECLARE_IID(IClassFactory, IID_IClassFactory)
ZV_DECLARE_IID(IGlobalInterfaceTable, IID_IGlobalInterfaceTable)
ZV_DECLARE_IID(IErrorInfo, IID_IErrorInfo)
ZV_DECLARE_IID(ICreateErrorInfo, IID_ICreateErrorInfo)
ZV_DECLARE_IID(ISupportErrorInfo, IID_ISupportErrorInfo)
ZV_DECLARE_IID(IEnumGUID, IID_IEnumGUID)
ZV_DECLARE_IID(ICatInformation, IID_ICatInformation)

// ---------------------------------------------------------------- critical sections
// A re-entrant lock: the thread that holds it may take it again and must
// release it as often as it took it.
class CComAutoCriticalSection {
 public:
  HRESULT Lock() {
    m_mutex.lock();
    return S_OK;
  }
  HRESULT Unlock() noexcept {
    m_mutex.unlock();
    return S_OK;
  }
  // Takes the lock when no other thread holds it.
  bool TryLock() noexcept { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

// The same lock with the explicit set-up and tear-down calls of its ATL
// counterpart (both do nothing here).
class CComCriticalSection : public CComAutoCriticalSection {
 public:
  HRESULT Init() noexcept { return S_OK; }
  HRESULT Term() noexcept { return S_OK; }
};

// Holds a lock for a scope: taken by the constructor (unless bInitialLock is
// false), released by the destructor when held.
template <class TLock>
class CComCritSecLock {
 public:
  explicit CComCritSecLock(TLock& cs, bool bInitialLock = true) : m_cs(cs) {
    if (bInitialLock) Lock();
  }
  ~CComCritSecLock() {
    if (m_locked) m_cs.Unlock();
  }
  CComCritSecLock(const CComCritSecLock&) = delete;
  CComCritSecLock& operator=(const CComCritSecLock&) = delete;

  HRESULT Lock() {
    if (m_locked) return S_OK;
    const HRESULT hr = m_cs.Lock();
    m_locked = SUCCEEDED(hr);
    return hr;
  }
  void Unlock() noexcept {
    if (!m_locked) return;
    m_cs.Unlock();
    m_locked = false;
  }

 private:
  TLock& m_cs;
  bool m_locked = false;
};

// The only threading model: objects may be called from any thread at once.
struct CComMultiThreadModel {
  using AutoCriticalSection = CComAutoCriticalSection;
  using CriticalSection = CComCriticalSection;
  static ULONG Increment(std::atomic<ULONG>& v) noexcept { return v.fetch_add(1, std::memory_order_relaxed) + 1; }
  static ULONG Decrement(std::atomic<ULONG>& v) noexcept { return v.fetch_sub(1, std::memory_order_acq_rel) - 1; }
};

// ---------------------------------------------------------------- module lock
namespace zv {
// The module's lock count: one per live CComObject and one per LockServer(TRUE).
// It is process-wide: a process holds one driver module.
LONG LockModule() noexcept;
LONG UnlockModule() noexcept;
LONG GetModuleLockCount() noexcept;
}  // namespace zv

// The module object's base: lock count and the global interface table accessor.
class CAtlModule {
 public:
  CAtlModule() = default;
  virtual ~CAtlModule() = default;
  CAtlModule(const CAtlModule&) = delete;
  CAtlModule& operator=(const CAtlModule&) = delete;

  virtual LONG Lock() noexcept { return zv::LockModule(); }
  virtual LONG Unlock() noexcept { return zv::UnlockModule(); }
  virtual LONG GetLockCount() noexcept { return zv::GetModuleLockCount(); }
  // The process's global interface table, one counted reference.
  virtual HRESULT GetGITPtr(IGlobalInterfaceTable** ppGIT) noexcept { return zv::GetGlobalInterfaceTable(ppGIT); }

  // DllCanUnloadNow's answer: S_OK when the lock count is 0, else S_FALSE.
  HRESULT DllCanUnloadNow() noexcept { return GetLockCount() == 0 ? S_OK : S_FALSE; }

  GUID m_libid = GUID_NULL;  // the type library of the module
};

// ---------------------------------------------------------------- interface map
namespace zv {

// One row of a class's interface map. A plain row names an interface and the
// function that finds it in the object; a chain row (piid null) hands the
// query to a base class's map. The table ends with an all-null row.
struct ComMapEntry {
  const IID* piid;
  IUnknown* (*cast)(void* pThis) noexcept;
  HRESULT (*chain)(void* pThis, REFIID riid, void** ppv) noexcept;
};

template <class T, class I>
IUnknown* CastToInterface(void* pThis) noexcept {
  return static_cast<I*>(static_cast<T*>(pThis));
}
template <class T, class Via, class I>
IUnknown* CastThrough(void* pThis) noexcept {
  return static_cast<I*>(static_cast<Via*>(static_cast<T*>(pThis)));
}
template <class T, class Base>
HRESULT ChainToBase(void* pThis, REFIID riid, void** ppv) noexcept {
  return static_cast<Base*>(static_cast<T*>(pThis))->InternalQueryInterface(riid, ppv);
}

// QueryInterface over a map: IUnknown is answered by the first row, any other
// interface by its row (rows are searched in order). On success the interface
// is AddRef'ed; E_NOINTERFACE sets *ppv to null; a null ppv gives E_POINTER.
HRESULT QueryInterfaceFromTable(void* pThis, const ComMapEntry* entries, REFIID riid, void** ppv) noexcept;

}  // namespace zv

// The first row should be a plain one: it also answers IUnknown and gives the
// object's identity (GetUnknown).
#define BEGIN_COM_MAP(x)                                \
 public:                                                \
  using ComMapClass = x;                                \
  static const ::zv::ComMapEntry* GetComMap() noexcept { \
    static const ::zv::ComMapEntry kComMapEntries[] = {
// The interface I, by its zv::IidOf ID.
#define COM_INTERFACE_ENTRY(I) {&::zv::IidOf<I>::value, &::zv::CastToInterface<ComMapClass, I>, nullptr},
// The interface I under another ID.
#define COM_INTERFACE_ENTRY_IID(iid, I) {&(iid), &::zv::CastToInterface<ComMapClass, I>, nullptr},
// The interface I reached through the base Via (for I inherited more than once, as IDispatch).
#define COM_INTERFACE_ENTRY2(I, Via) {&::zv::IidOf<I>::value, &::zv::CastThrough<ComMapClass, Via, I>, nullptr},
// Every interface of a base class's map.
#define COM_INTERFACE_ENTRY_CHAIN(Base) {nullptr, nullptr, &::zv::ChainToBase<ComMapClass, Base>},
#define END_COM_MAP()                                                     \
      {nullptr, nullptr, nullptr}};                                       \
    return kComMapEntries;                                                \
  }                                                                       \
  HRESULT InternalQueryInterface(REFIID riid, void** ppv) noexcept {      \
    return ::zv::QueryInterfaceFromTable(this, GetComMap(), riid, ppv);   \
  }                                                                       \
  /* The object's identity, not AddRef'ed. */                             \
  IUnknown* GetUnknown() noexcept {                                       \
    const ::zv::ComMapEntry* first = GetComMap();                         \
    return first->cast ? first->cast(this) : nullptr;                     \
  }

// ---------------------------------------------------------------- object root
template <class T>
class CComObjectLockT;

// Reference count and construction hooks; the CComObject wrappers use them.
class CComObjectRootBase {
 public:
  // Run once after the object is built; a failure destroys the object and is
  // the result of the creation. The object holds one reference meanwhile.
  HRESULT FinalConstruct() { return S_OK; }
  // Run when the object is destroyed (also after a failed FinalConstruct).
  void FinalRelease() {}

  ULONG InternalAddRef() noexcept { return CComMultiThreadModel::Increment(m_dwRef); }
  ULONG InternalRelease() noexcept { return CComMultiThreadModel::Decrement(m_dwRef); }

 protected:
  CComObjectRootBase() = default;
  ~CComObjectRootBase() = default;

  std::atomic<ULONG> m_dwRef{0};
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  using ThreadModelType = ThreadModel;
  using ObjectLock = CComObjectLockT<CComObjectRootEx>;

  // The object's own critical section (re-entrant).
  HRESULT Lock() { return m_critsec.Lock(); }
  void Unlock() noexcept { m_critsec.Unlock(); }
  bool TryLock() noexcept { return m_critsec.TryLock(); }

 protected:
  typename ThreadModel::AutoCriticalSection m_critsec;
};

using CComObjectRoot = CComObjectRootEx<CComMultiThreadModel>;

// Holds an object's critical section for a scope: ObjectLock lock(this);
template <class T>
class CComObjectLockT {
 public:
  explicit CComObjectLockT(T* p) : m_p(p) {
    if (m_p) m_p->Lock();
  }
  ~CComObjectLockT() {
    if (m_p) m_p->Unlock();
  }
  CComObjectLockT(const CComObjectLockT&) = delete;
  CComObjectLockT& operator=(const CComObjectLockT&) = delete;

 private:
  T* m_p;
};

// ---------------------------------------------------------------- CComObject
namespace zv {

// The most derived class of a COM object: implements IUnknown over the
// object's map and deletes the object when its last reference goes.
// kLocksModule: whether a live object counts in the module's lock count.
template <class Base, bool kLocksModule>
class ComObjectImpl : public Base {
 public:
  ComObjectImpl() {
    if constexpr (kLocksModule) LockModule();
  }
  virtual ~ComObjectImpl() {
    // References taken and dropped by FinalRelease must not delete again.
    this->m_dwRef.store(kDestroying, std::memory_order_relaxed);
    this->FinalRelease();
    if constexpr (kLocksModule) UnlockModule();
  }
  ComObjectImpl(const ComObjectImpl&) = delete;
  ComObjectImpl& operator=(const ComObjectImpl&) = delete;

  ULONG AddRef() override { return this->InternalAddRef(); }
  ULONG Release() override {
    const ULONG n = this->InternalRelease();
    if (n == 0) delete this;
    return n;
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->InternalQueryInterface(riid, ppv); }

  // Builds an object with a reference count of 0 and runs FinalConstruct; a
  // failure (or an exception) destroys the object and is returned.
  static HRESULT CreateInstance(ComObjectImpl** pp) noexcept {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    ComObjectImpl* p = nullptr;
    try {
      p = new ComObjectImpl();
    } catch (...) {
      return zv::HresultOfCurrentException();
    }
    HRESULT hr = E_FAIL;
    p->InternalAddRef();  // a Release inside FinalConstruct must not destroy the object
    try {
      hr = p->FinalConstruct();
    } catch (...) {
      hr = zv::HresultOfCurrentException();
    }
    p->InternalRelease();
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    *pp = p;
    return S_OK;
  }

 private:
  static constexpr ULONG kDestroying = 0x40000000u;
};

}  // namespace zv

// A COM object that counts in the module's lock count while it lives.
template <class Base>
using CComObject = zv::ComObjectImpl<Base, true>;
// A COM object that does not (class factories and the runtime's own objects).
template <class Base>
using CComObjectNoLock = zv::ComObjectImpl<Base, false>;

// Creates an object of T1 (a CComObject type) and asks it for riid. An outer
// unknown gives CLASS_E_NOAGGREGATION; an object without riid is destroyed and
// E_NOINTERFACE returned.
template <class T1>
struct CComCreator {
  static HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    T1* p = nullptr;
    HRESULT hr = T1::CreateInstance(&p);
    if (FAILED(hr)) return hr;
    p->AddRef();
    hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
  }
};

// ---------------------------------------------------------------- class factory
// The class object of a creatable class: creates objects with its creator.
// It does not count in the module's lock count itself; LockServer does.
class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CComClassFactory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  void SetCreator(zv::ClassCreator creator) noexcept { m_creator = std::move(creator); }

  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    return CreateWith(m_creator, pUnkOuter, riid, ppv);
  }
  HRESULT LockServer(BOOL fLock) override {
    if (fLock)
      zv::LockModule();
    else
      zv::UnlockModule();
    return S_OK;
  }

  // A new factory for creator, asked for riid.
  static HRESULT Create(zv::ClassCreator creator, REFIID riid, void** ppv) noexcept;
  // What CreateInstance does for a creator: E_POINTER for a null ppv,
  // CLASS_E_NOAGGREGATION for an outer unknown that asks for an interface other
  // than IUnknown, CLASS_E_CLASSNOTAVAILABLE for an empty creator, else the
  // creator's result (an exception from it becomes E_OUTOFMEMORY or E_FAIL).
  static HRESULT CreateWith(const zv::ClassCreator& creator, IUnknown* pUnkOuter, REFIID riid, void** ppv) noexcept;

 private:
  zv::ClassCreator m_creator;
};

// ---------------------------------------------------------------- smart pointers
// Holds one reference to an interface.
template <class T>
class CComPtr {
 public:
  CComPtr() noexcept = default;
  CComPtr(std::nullptr_t) noexcept {}
  CComPtr(T* lp) noexcept : p(lp) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  ~CComPtr() { Release(); }

  CComPtr& operator=(T* lp) noexcept {
    if (lp) lp->AddRef();
    T* old = std::exchange(p, lp);
    if (old) old->Release();
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != std::addressof(other)) {
      T* old = std::exchange(p, std::exchange(other.p, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(std::nullptr_t) noexcept {
    Release();
    return *this;
  }

  operator T*() const noexcept { return p; }
  T& operator*() const noexcept { return *p; }
  T* operator->() const noexcept { return p; }
  // The address of the held pointer, for an out parameter; what was held is
  // released first.
  T** operator&() noexcept {
    Release();
    return &p;
  }
  bool operator!() const noexcept { return p == nullptr; }

  // Drops the reference and holds null.
  void Release() noexcept {
    if (T* old = std::exchange(p, nullptr)) old->Release();
  }
  // Takes over a reference without AddRef.
  void Attach(T* lp) noexcept {
    T* old = std::exchange(p, lp);
    if (old) old->Release();
  }
  // Gives up the reference without Release.
  T* Detach() noexcept { return std::exchange(p, nullptr); }
  // A new reference for the caller.
  HRESULT CopyTo(T** pp) const noexcept {
    if (!pp) return E_POINTER;
    *pp = p;
    if (p) p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) const noexcept {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!p) return E_POINTER;
    return p->QueryInterface(zv::IidOf<Q>::value, reinterpret_cast<void**>(pp));
  }
  HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) noexcept {
    Release();
    return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, zv::IidOf<T>::value, reinterpret_cast<void**>(&p));
  }
  // Whether both name the same object (compared by their IUnknown).
  bool IsEqualObject(IUnknown* other) const noexcept {
    if (!p || !other) return p == nullptr && other == nullptr;
    CComPtr<IUnknown> a, b;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a.p));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b.p));
    return a.p != nullptr && a.p == b.p;
  }

  T* p = nullptr;
};

// A CComPtr filled by QueryInterface from any interface of the object.
template <class T, const IID* piid = &zv::IidOf<T>::value>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() noexcept = default;
  CComQIPtr(std::nullptr_t) noexcept {}
  CComQIPtr(T* lp) noexcept
    requires(!std::is_same_v<T, IUnknown>)
      : CComPtr<T>(lp) {}
  CComQIPtr(IUnknown* unk) noexcept { QueryFrom(unk); }
  CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
  CComQIPtr(CComQIPtr&& other) noexcept : CComPtr<T>(std::move(other)) {}

  CComQIPtr& operator=(T* lp) noexcept
    requires(!std::is_same_v<T, IUnknown>)
  {
    CComPtr<T>::operator=(lp);
    return *this;
  }
  CComQIPtr& operator=(IUnknown* unk) noexcept {
    CComQIPtr fresh(unk);
    CComPtr<T>::operator=(std::move(fresh));
    return *this;
  }
  CComQIPtr& operator=(const CComQIPtr& other) noexcept {
    CComPtr<T>::operator=(other.p);
    return *this;
  }
  CComQIPtr& operator=(CComQIPtr&& other) noexcept {
    CComPtr<T>::operator=(std::move(other));
    return *this;
  }

 private:
  void QueryFrom(IUnknown* unk) noexcept {
    if (unk) unk->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
  }
};
