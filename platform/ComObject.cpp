/*
 * Keeps the process-wide module lock counter and runs the map-driven QueryInterface behind every
 * BEGIN_COM_MAP class. It also gives the class factory its two creation paths: Create builds a
 * no-lock factory that holds a creator and returns the interface asked for, and CreateWith runs a
 * creator under the aggregation and exception rules.
 */
#include "platform/ComObject.h"

namespace zv {
namespace {

std::atomic<LONG> g_moduleLocks{0};

}  // namespace

LONG LockModule() noexcept { return g_moduleLocks.fetch_add(1, std::memory_order_relaxed) + 1; }

LONG UnlockModule() noexcept { return g_moduleLocks.fetch_sub(1, std::memory_order_acq_rel) - 1; }

LONG GetModuleLockCount() noexcept { return g_moduleLocks.load(std::memory_order_acquire); }

HRESULT QueryInterfaceFromTable(void* pThis, const ComMapEntry* entries, REFIID riid, void** ppv) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // IUnknown always comes from the first row's cast, so the object hands back one pointer for
  // IUnknown whichever interface was used to ask.
  if (riid == IID_IUnknown && entries->cast) {
    IUnknown* unk = entries->cast(pThis);
    unk->AddRef();
    *ppv = unk;
    return S_OK;
  }
  // The search stops at the all-null terminator row. A chain row that does not find the interface
  // clears *ppv before the later rows are tried.
  for (const ComMapEntry* e = entries; e->cast || e->chain; ++e) {
    if (e->chain) {
      if (e->chain(pThis, riid, ppv) == S_OK) return S_OK;
      *ppv = nullptr;
    } else if (*e->piid == riid) {
      IUnknown* unk = e->cast(pThis);
      unk->AddRef();
      *ppv = unk;
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

}  // namespace zv

HRESULT CComClassFactory::Create(zv::ClassCreator creator, REFIID riid, void** ppv) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CComObjectNoLock<CComClassFactory>* factory = nullptr;
  // CreateInstance leaves the count at 0. The AddRef/Release pair around QueryInterface therefore
  // destroys the factory when riid is not supported.
  const HRESULT hr = CComObjectNoLock<CComClassFactory>::CreateInstance(&factory);
  if (FAILED(hr)) return hr;
  factory->SetCreator(std::move(creator));
  factory->AddRef();
  const HRESULT qi = factory->QueryInterface(riid, ppv);
  factory->Release();
  return qi;
}

HRESULT CComClassFactory::CreateWith(const zv::ClassCreator& creator, IUnknown* pUnkOuter, REFIID riid,
                                     void** ppv) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  if (!creator) return CLASS_E_CLASSNOTAVAILABLE;
  try {
    return creator(pUnkOuter, riid, ppv);
  } catch (...) {
    *ppv = nullptr;
    return zv::HresultOfCurrentException();
  }
}
