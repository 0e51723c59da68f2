/*
 * Supplies the process's COM runtime calls: per-thread apartment counts, a per-thread error-object
 * slot, class creation from a process-wide class table, ProgID lookup, task memory on the C heap,
 * a category manager over the table's categories and a cookie-keyed global interface table.
 * CoCreateInstance and CoGetClassObject both get a creator from FindCreator, which checks the
 * built-in classes first and then copies the creator out of the table under its mutex; the creator
 * then runs outside the lock. Creation calls require CoInitialize or CoInitializeEx on the calling
 * thread. Classes enter and leave the table through zv::RegisterClassEntry and
 * zv::RevokeClassEntry.
 */
#include "platform/ComRuntime.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ComObject.h"
#include "platform/OleAuto.h"

namespace {

// ---------------------------------------------------------------- apartments
struct ApartmentState {
  // Counts successful initialise calls on this thread that no CoUninitialize has matched yet; 0
  // means the thread is not initialised.
  ULONG initCount = 0;
  // Only the COINIT_APARTMENTTHREADED bit is stored, so later calls compare models by that bit
  // alone.
  DWORD model = COINIT_MULTITHREADED;
};
// Thread-local: each thread initialises separately, and one thread's CoUninitialize never changes
// another thread's state.
thread_local ApartmentState t_apartment;

// Any bit outside this mask makes CoInitializeEx fail with E_INVALIDARG.
constexpr DWORD kKnownCoInitFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

// ---------------------------------------------------------------- error slot
// The calling thread's error object; released when the thread ends.
struct ErrorSlot {
  // Owns one reference to the current error object, or null when none is set.
  IErrorInfo* info = nullptr;
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (IErrorInfo* p = std::exchange(info, nullptr)) p->Release();
  }
};
thread_local ErrorSlot t_errorSlot;

// Runs f, turning an escaping exception into an HRESULT.
template <class F>
HRESULT Guarded(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return zv::HresultOfCurrentException();
  }
}

// ---------------------------------------------------------------- error object
class CErrorObject : public IErrorInfo, public ICreateErrorInfo, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CErrorObject)
  COM_INTERFACE_ENTRY(IErrorInfo)
  COM_INTERFACE_ENTRY(ICreateErrorInfo)
  END_COM_MAP()

  HRESULT GetGUID(GUID* pGUID) override {
    if (!pGUID) return E_POINTER;
    // Every getter and setter takes the object's lock, so a reader never sees a field that is
    // partly written.
    ObjectLock lock(this);
    *pGUID = m_guid;
    return S_OK;
  }
  HRESULT GetSource(BSTR* p) override { return GetText(m_source, p); }
  HRESULT GetDescription(BSTR* p) override { return GetText(m_description, p); }
  HRESULT GetHelpFile(BSTR* p) override { return GetText(m_helpFile, p); }
  HRESULT GetHelpContext(DWORD* p) override {
    if (!p) return E_POINTER;
    ObjectLock lock(this);
    *p = m_helpContext;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID rguid) override {
    ObjectLock lock(this);
    m_guid = rguid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR text) override { return SetText(m_source, text); }
  HRESULT SetDescription(LPOLESTR text) override { return SetText(m_description, text); }
  HRESULT SetHelpFile(LPOLESTR text) override { return SetText(m_helpFile, text); }
  HRESULT SetHelpContext(DWORD context) override {
    ObjectLock lock(this);
    m_helpContext = context;
    return S_OK;
  }

 private:
  using Text = std::optional<std::u16string>;  // empty: never set, or set to null

  HRESULT GetText(const Text& field, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ObjectLock lock(this);
    // A text that was never set, or was set to null, is returned as a null BSTR with S_OK, not as
    // an empty string.
    if (!field) return S_OK;
    *out = SysAllocStringLen(field->data(), static_cast<UINT>(field->size()));
    // SysAllocStringLen copies the stored length, so embedded null characters are kept; a null
    // result means the allocation failed.
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SetText(Text& field, LPCOLESTR text) {
    return Guarded([&] {
      // The copy is built before the lock is taken. If the string construction throws, the field
      // is left unchanged and Guarded turns the exception into an HRESULT.
      Text value;
      if (text) value.emplace(text);
      ObjectLock lock(this);
      field = std::move(value);
      return S_OK;
    });
  }

  GUID m_guid = GUID_NULL;
  Text m_source;
  Text m_description;
  Text m_helpFile;
  DWORD m_helpContext = 0;
};

// ---------------------------------------------------------------- GUID enumerator
class CEnumGuid : public IEnumGUID, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CEnumGuid)
  COM_INTERFACE_ENTRY(IEnumGUID)
  END_COM_MAP()

  using Items = std::shared_ptr<const std::vector<GUID>>;

  // The enumerator is a no-lock object over a shared, immutable list; clones reuse the list and
  // copy only the position. CreateInstance leaves the count at 0, so the AddRef here is the one
  // reference the caller receives.
  static HRESULT Create(Items items, std::size_t position, IEnumGUID** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComObjectNoLock<CEnumGuid>* e = nullptr;
    const HRESULT hr = CComObjectNoLock<CEnumGuid>::CreateInstance(&e);
    if (FAILED(hr)) return hr;
    e->m_items = std::move(items);
    e->m_position = position;
    e->AddRef();
    *out = e;
    return S_OK;
  }

  HRESULT Next(ULONG celt, GUID* rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    // Counts are zeroed first, so even a rejected call reports 0 fetched. pceltFetched may be null
    // only when exactly one item is requested.
    if (celt > 0 && !rgelt) return E_INVALIDARG;
    if (!pceltFetched && celt != 1) return E_INVALIDARG;
    ObjectLock lock(this);
    ULONG fetched = 0;
    while (fetched < celt && m_position < m_items->size()) rgelt[fetched++] = (*m_items)[m_position++];
    if (pceltFetched) *pceltFetched = fetched;
    // Example: with 3 items, position 1 and celt 5, the loop copies 2 items, *pceltFetched becomes
    // 2 and the result is S_FALSE. A celt of 0 copies nothing and returns S_OK.
    return fetched == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    ObjectLock lock(this);
    // The position never goes beyond the size, so this subtraction cannot wrap. Skipping past the
    // end clamps to the end and returns S_FALSE.
    const std::size_t left = m_items->size() - m_position;
    if (celt > left) {
      m_position = m_items->size();
      return S_FALSE;
    }
    m_position += celt;
    return S_OK;
  }
  HRESULT Reset() override {
    ObjectLock lock(this);
    m_position = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumGUID** ppenum) override {
    if (!ppenum) return E_POINTER;
    ObjectLock lock(this);
    // The clone starts at the current position and moves on its own afterwards.
    return Create(m_items, m_position, ppenum);
  }

 private:
  Items m_items;
  std::size_t m_position = 0;
};

// The list is taken by value and moved into shared storage, so the enumerator and all its clones
// read one copy.
HRESULT EnumerateGuids(std::vector<GUID> items, IEnumGUID** out) noexcept {
  return Guarded([&] {
    return CEnumGuid::Create(std::make_shared<const std::vector<GUID>>(std::move(items)), 0, out);
  });
}

// ---------------------------------------------------------------- class table
struct ClassEntry {
  CLSID clsid;
  std::u16string progId;
  std::u16string versionedProgId;
  zv::ClassCreator creator;
  std::vector<CATID> categories;
};

struct ClassTable {
  std::mutex mutex;
  std::vector<ClassEntry> entries;  // in registration order, which enumeration keeps

  // A linear search by CLSID. Registration replaces an existing entry, so there is at most one
  // entry per CLSID.
  ClassEntry* Find(REFCLSID clsid) {
    for (ClassEntry& e : entries)
      if (e.clsid == clsid) return &e;
    return nullptr;
  }
};

// Lives for the whole process: modules may register from their static
// initialisers and objects may be created until the very end.
ClassTable& Classes() {
  // The table is allocated and never deleted, so it stays usable from static initialisers and
  // during process exit, whatever the destruction order.
  static ClassTable* table = new ClassTable;
  return *table;
}

// Only ASCII letters fold: u'Q' (0x51) becomes 0x51 + 32 = 0x71, u'q'. Every other character
// compares exactly.
char16_t FoldAscii(char16_t c) noexcept { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// True when the class has at least one category from the given list; a class with no categories
// never matches a non-empty list.
bool ImplementsAny(const ClassEntry& e, ULONG count, const CATID* catids) {
  for (ULONG i = 0; i < count; ++i)
    for (const CATID& own : e.categories)
      if (own == catids[i]) return true;
  return false;
}

// ---------------------------------------------------------------- category manager
class CCategoryManager : public ICatInformation, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CCategoryManager)
  COM_INTERFACE_ENTRY(ICatInformation)
  END_COM_MAP()

  HRESULT EnumCategories(LCID, IEnumCATEGORYINFO** pp) override {
    // Category descriptions are not kept, so both calls return E_NOTIMPL and null outputs.
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetCategoryDesc(REFCATID, LCID, LPWSTR* pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }

  HRESULT EnumClassesOfCategories(ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                                  const CATID rgcatidReq[], IEnumGUID** ppenumClsid) override {
    if (!ppenumClsid) return E_POINTER;
    *ppenumClsid = nullptr;
    if (!ValidCategoryList(cImplemented, rgcatidImpl, false) || !ValidCategoryList(cRequired, rgcatidReq, true))
      return E_INVALIDARG;
    return Guarded([&] {
      std::vector<GUID> found;
      {
        ClassTable& table = Classes();
        std::lock_guard lock(table.mutex);
        for (const ClassEntry& e : table.entries)
          if (Matches(e, cImplemented, rgcatidImpl)) found.push_back(e.clsid);
      }
      return EnumerateGuids(std::move(found), ppenumClsid);
    });
  }

  HRESULT IsClassOfCategories(REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                              const CATID rgcatidReq[]) override {
    if (!ValidCategoryList(cImplemented, rgcatidImpl, false) || !ValidCategoryList(cRequired, rgcatidReq, true))
      return E_INVALIDARG;
    ClassTable& table = Classes();
    std::lock_guard lock(table.mutex);
    // An unknown class gives REGDB_E_CLASSNOTREG; otherwise only the implemented list decides
    // between S_OK and S_FALSE.
    const ClassEntry* e = table.Find(rclsid);
    if (!e) return REGDB_E_CLASSNOTREG;
    return Matches(*e, cImplemented, rgcatidImpl) ? S_OK : S_FALSE;
  }

  HRESULT EnumImplCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) override {
    return EnumCategoriesOf(rclsid, true, ppenumCatid);
  }
  HRESULT EnumReqCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) override {
    return EnumCategoriesOf(rclsid, false, ppenumCatid);
  }

 private:
  // The count value that stands for any category.
  static constexpr ULONG kAny = static_cast<ULONG>(-1);

  // A list of categories: (ULONG)-1 for "any", else count entries (at least
  // one for implemented categories).
  static bool ValidCategoryList(ULONG count, const CATID* catids, bool mayBeEmpty) {
    if (count == kAny) return true;
    // Example: cImplemented 0 is rejected, while cRequired 0 is accepted; any other non-sentinel
    // count needs a non-null array.
    if (count == 0) return mayBeEmpty;
    return catids != nullptr;
  }
  // Our classes require no category, so the required list never excludes one.
  static bool Matches(const ClassEntry& e, ULONG cImplemented, const CATID* rgcatidImpl) {
    return cImplemented == kAny || ImplementsAny(e, cImplemented, rgcatidImpl);
  }

  // Required categories are always empty, so EnumReqCategoriesOfClass returns an empty enumerator
  // for a registered class.
  static HRESULT EnumCategoriesOf(REFCLSID rclsid, bool implemented, IEnumGUID** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Guarded([&] {
      std::vector<GUID> categories;
      {
        ClassTable& table = Classes();
        std::lock_guard lock(table.mutex);
        const ClassEntry* e = table.Find(rclsid);
        if (!e) return REGDB_E_CLASSNOTREG;
        if (implemented) categories = e->categories;
      }
      return EnumerateGuids(std::move(categories), out);
    });
  }
};

// ---------------------------------------------------------------- global interface table
// One per process, never destroyed; its AddRef and Release only keep up the form.
class CGlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  // Hands out the single table object without AddRef, which matches the AddRef and Release below
  // that do not count.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
      *ppv = static_cast<IGlobalInterfaceTable*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed results: the object lives for the whole process, so no count is kept.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override {
    if (pdwCookie) *pdwCookie = 0;
    if (!pUnk || !pdwCookie) return E_INVALIDARG;
    // The table keeps the interface asked for, which also proves that the object has it.
    IUnknown* held = nullptr;
    // The reference obtained here is the one the table owns until the cookie is revoked.
    HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&held));
    if (FAILED(hr)) return hr;
    // An object that reports success but returns a null pointer is treated as lacking the
    // interface.
    if (!held) return E_NOINTERFACE;
    hr = Guarded([&] {
      std::lock_guard lock(m_mutex);
      // Cookies are 32 bits and never handed out twice; when they run out,
      // registration fails rather than reuse one.
      if (m_nextCookie > 0xFFFFFFFFull) return E_OUTOFMEMORY;
      // Cookies start at 1, so 0 never names an entry; 0 is also what a failed call leaves in
      // *pdwCookie.
      const auto cookie = static_cast<DWORD>(m_nextCookie);
      m_entries.emplace(cookie, held);
      ++m_nextCookie;
      *pdwCookie = cookie;
      return S_OK;
    });
    // On failure the table took no ownership, so the reference from QueryInterface is dropped
    // here.
    if (FAILED(hr)) held->Release();
    return hr;
  }

  HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) override {
    IUnknown* held = nullptr;
    {
      std::lock_guard lock(m_mutex);
      const auto it = m_entries.find(dwCookie);
      if (it == m_entries.end()) return E_INVALIDARG;
      held = it->second;
      m_entries.erase(it);
    }
    held->Release();  // outside the lock: the object may go now
    return S_OK;
  }

  HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    IUnknown* held = nullptr;
    {
      std::lock_guard lock(m_mutex);
      const auto it = m_entries.find(dwCookie);
      if (it == m_entries.end()) return E_INVALIDARG;
      held = it->second;
      held->AddRef();  // keeps the object alive should another thread revoke it now
    }
    // The object's QueryInterface runs without the table mutex held. The temporary reference is
    // then dropped, which leaves the caller only the reference that QueryInterface returned.
    const HRESULT hr = held->QueryInterface(riid, ppv);
    held->Release();
    return hr;
  }

 private:
  std::mutex m_mutex;
  std::unordered_map<DWORD, IUnknown*> m_entries;
  // This counter is 64 bits wide so the check in RegisterInterfaceInGlobal can see the 32-bit
  // cookie range run out.
  std::uint64_t m_nextCookie = 1;
};

CGlobalInterfaceTable& GlobalTable() {
  // Never destroyed, so cookies and the references the table holds stay valid until the process
  // ends.
  static CGlobalInterfaceTable* table = new CGlobalInterfaceTable;
  return *table;
}

// ---------------------------------------------------------------- system classes
HRESULT CreateGlobalInterfaceTableObject(IUnknown* outer, REFIID riid, void** ppv) {
  // Aggregation is refused; otherwise the one process table answers the request.
  if (outer) return CLASS_E_NOAGGREGATION;
  return GlobalTable().QueryInterface(riid, ppv);
}

HRESULT CreateCategoryManager(IUnknown* outer, REFIID riid, void** ppv) {
  return CComCreator<CComObjectNoLock<CCategoryManager>>::CreateInstance(outer, riid, ppv);
}

bool IsSystemClass(REFCLSID clsid) noexcept {
  // These CLSIDs are served by built-in creators and can never be registered in the class table.
  return clsid == CLSID_StdGlobalInterfaceTable || clsid == CLSID_StdComponentCategoriesMgr;
}

// The creator of a class: REGDB_E_CLASSNOTREG when the class is not known in
// that context; an empty creator for a class that cannot be created.
HRESULT FindCreator(REFCLSID clsid, DWORD clsContext, zv::ClassCreator& creator) {
  // Only in-process creation exists: a context without CLSCTX_INPROC_SERVER finds no class, not
  // even a built-in one.
  if (!(clsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  if (clsid == CLSID_StdGlobalInterfaceTable) {
    creator = &CreateGlobalInterfaceTableObject;
    return S_OK;
  }
  if (clsid == CLSID_StdComponentCategoriesMgr) {
    creator = &CreateCategoryManager;
    return S_OK;
  }
  ClassTable& table = Classes();
  std::lock_guard lock(table.mutex);
  const ClassEntry* e = table.Find(clsid);
  if (!e) return REGDB_E_CLASSNOTREG;
  creator = e->creator;  // a copy: the creator runs outside the lock
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------- apartments
HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit) {
  if (pvReserved || (dwCoInit & ~kKnownCoInitFlags)) return E_INVALIDARG;
  // Only the apartment bit decides the model; flags such as COINIT_DISABLE_OLE1DDE are accepted
  // but not stored.
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  ApartmentState& state = t_apartment;
  if (state.initCount == 0) {
    state.model = model;
    state.initCount = 1;
    return S_OK;
  }
  // Example: CoInitialize followed by CoInitializeEx(nullptr, COINIT_MULTITHREADED) returns
  // RPC_E_CHANGED_MODE and the count stays 1. A second call with the same model returns S_FALSE
  // and raises the count to 2, which then needs two CoUninitialize calls.
  if (state.model != model) return RPC_E_CHANGED_MODE;
  ++state.initCount;
  return S_FALSE;
}

HRESULT CoInitialize(void* pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  ApartmentState& state = t_apartment;
  // Extra calls are ignored instead of taking the count below zero.
  if (state.initCount > 0) --state.initCount;
}

bool zv::IsComInitialized() noexcept { return t_apartment.initCount > 0; }

// ---------------------------------------------------------------- creation
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvServerInfo, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!zv::IsComInitialized()) return CO_E_NOTINITIALIZED;
  if (pvServerInfo) return E_INVALIDARG;
  return Guarded([&] {
    zv::ClassCreator creator;
    const HRESULT hr = FindCreator(rclsid, dwClsContext, creator);
    if (FAILED(hr)) return hr;
    // A registered class whose creator is empty is known but cannot be created.
    if (!creator) return CLASS_E_CLASSNOTAVAILABLE;
    // The factory keeps the copy of the creator that FindCreator made, not a reference into the
    // table.
    return CComClassFactory::Create(std::move(creator), riid, ppv);
  });
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!zv::IsComInitialized()) return CO_E_NOTINITIALIZED;
  return Guarded([&] {
    zv::ClassCreator creator;
    const HRESULT hr = FindCreator(rclsid, dwClsContext, creator);
    if (FAILED(hr)) return hr;
    // What the class's factory would do, without building the factory.
    return CComClassFactory::CreateWith(creator, pUnkOuter, riid, ppv);
  });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  return Guarded([&] {
    std::u16string progId;
    {
      ClassTable& table = Classes();
      std::lock_guard lock(table.mutex);
      const ClassEntry* e = table.Find(clsid);
      if (!e) return REGDB_E_CLASSNOTREG;
      // The versioned ProgID is preferred. A class registered with neither name gets
      // REGDB_E_CLASSNOTREG.
      progId = e->versionedProgId.empty() ? e->progId : e->versionedProgId;
    }
    if (progId.empty()) return REGDB_E_CLASSNOTREG;
    // The terminating null is copied too: a 5-character ProgID needs (5 + 1) * sizeof(OLECHAR)
    // bytes. The caller frees the result with CoTaskMemFree.
    const std::size_t bytes = (progId.size() + 1) * sizeof(OLECHAR);
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!text) return E_OUTOFMEMORY;
    std::memcpy(text, progId.c_str(), bytes);
    *lplpszProgID = text;
    return S_OK;
  });
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  *lpclsid = CLSID_NULL;
  const std::u16string_view wanted(lpszProgID);
  // An empty ProgID never matches, not even a class registered without one.
  if (wanted.empty()) return CO_E_CLASSSTRING;
  ClassTable& table = Classes();
  std::lock_guard lock(table.mutex);
  for (const ClassEntry& e : table.entries) {
    // Matching folds ASCII case only. Registration refuses a name that another class already uses,
    // so at most one class can match.
    if (EqualNoCase(e.progId, wanted) || EqualNoCase(e.versionedProgId, wanted)) {
      *lpclsid = e.clsid;
      return S_OK;
    }
  }
  return CO_E_CLASSSTRING;
}

// Task memory is the C heap, so CoTaskMemFree(nullptr) does nothing and CoTaskMemRealloc follows
// realloc's rules.
void* CoTaskMemAlloc(std::size_t cb) { return std::malloc(cb); }

void* CoTaskMemRealloc(void* pv, std::size_t cb) { return std::realloc(pv, cb); }

void CoTaskMemFree(void* pv) { std::free(pv); }

// ---------------------------------------------------------------- error objects
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  // The error object does not count in the module lock. The caller receives the ICreateErrorInfo
  // reference.
  return CComCreator<CComObjectNoLock<CErrorObject>>::CreateInstance(nullptr, IID_ICreateErrorInfo,
                                                                      reinterpret_cast<void**>(pperrinfo));
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  // The slot takes its own reference, and the caller keeps its own.
  if (perrinfo) perrinfo->AddRef();
  IErrorInfo* old = std::exchange(t_errorSlot.info, perrinfo);
  if (old) old->Release();  // after the swap: its release may set a new error object
  return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = nullptr;
  if (dwReserved != 0) return E_INVALIDARG;
  *pperrinfo = std::exchange(t_errorSlot.info, nullptr);
  return *pperrinfo ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------- class table
HRESULT zv::RegisterClassEntry(REFCLSID clsid, std::string_view progId, std::string_view versionedProgId,
                               ClassCreator creator, std::vector<CATID> categories) {
  // CLSID_NULL and the built-in CLSIDs are refused.
  if (clsid == CLSID_NULL || IsSystemClass(clsid)) return E_INVALIDARG;
  return Guarded([&] {
    // Names are converted before the lock is taken, so an exception during conversion leaves the
    // table untouched.
    ClassEntry entry{clsid, AnsiToUtf16(progId), AnsiToUtf16(versionedProgId), std::move(creator),
                     std::move(categories)};
    ClassTable& table = Classes();
    std::lock_guard lock(table.mutex);
    for (const ClassEntry& other : table.entries) {
      // The entry being replaced is skipped, so registering a class again under its own names
      // succeeds.
      if (other.clsid == clsid) continue;
      for (const std::u16string* mine : {&entry.progId, &entry.versionedProgId}) {
        if (mine->empty()) continue;
        if (EqualNoCase(*mine, other.progId) || EqualNoCase(*mine, other.versionedProgId)) return E_INVALIDARG;
      }
    }
    // Replacing an entry keeps the class's place in registration order, which enumeration follows.
    if (ClassEntry* existing = table.Find(clsid))
      *existing = std::move(entry);
    else
      table.entries.push_back(std::move(entry));
    return S_OK;
  });
}

HRESULT zv::RevokeClassEntry(REFCLSID clsid) {
  // Declared before the lock_guard, so it is destroyed after the guard; whatever the creator owns
  // is released without the table mutex held.
  zv::ClassCreator released;  // destroyed outside the lock
  ClassTable& table = Classes();
  std::lock_guard lock(table.mutex);
  for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
    if (it->clsid == clsid) {
      released = std::move(it->creator);
      table.entries.erase(it);
      return S_OK;
    }
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT zv::GetGlobalInterfaceTable(IGlobalInterfaceTable** ppGit) {
  if (!ppGit) return E_POINTER;
  *ppGit = &GlobalTable();
  (*ppGit)->AddRef();
  return S_OK;
}
