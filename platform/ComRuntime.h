// The in-process COM runtime: apartments per thread, the process-wide class
// table behind CoCreateInstance and CoGetClassObject, ProgIDs, component
// categories, the global interface table and the per-thread error object.
// Functions and interfaces keep the platform's names, argument orders and
// result codes.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/ComTypes.h"

// ---------------------------------------------------------------- constants
// Concurrency models of CoInitializeEx. COINIT_DISABLE_OLE1DDE and
// COINIT_SPEED_OVER_MEMORY are accepted and have no effect.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Class contexts. Every class of the table is an in-process server: a request
// whose context lacks CLSCTX_INPROC_SERVER finds no class.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;  // 23

// The system's own classes, by their published identifiers.
inline constexpr CLSID CLSID_StdGlobalInterfaceTable{
    0x00000323, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr CLSID CLSID_StdComponentCategoriesMgr{
    0x0002E005, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IEnumGUID = IID_IEnumCLSID;

using REFCATID = const CATID&;
using LPWSTR = OLECHAR*;

// ---------------------------------------------------------------- interfaces
struct IClassFactory : IUnknown {
  // pUnkOuter non-null asks for aggregation, which no class of ours supports.
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  // TRUE adds one to the module's lock count, FALSE takes one away.
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Holds interface pointers so that any thread of the process can fetch them
// back by cookie. Cookies are never 0 and never handed out twice.
struct IGlobalInterfaceTable : IUnknown {
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) = 0;
  virtual HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};

// The getters give E_POINTER for a null out pointer; a text that was never
// set (or was set to null) comes back as a null BSTR, any other as a new BSTR
// that the caller frees.
struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* pGUID) = 0;
  virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID rguid) = 0;
  virtual HRESULT SetSource(LPOLESTR szSource) = 0;
  virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
  // S_OK when the object sets error objects for calls on riid, else S_FALSE.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

struct IEnumGUID : IUnknown {
  // S_OK when celt items were delivered, S_FALSE when fewer were left.
  // pceltFetched may be null only when celt is 1.
  virtual HRESULT Next(ULONG celt, GUID* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumGUID** ppenum) = 0;

 protected:
  ~IEnumGUID() = default;
};
using IEnumCLSID = IEnumGUID;
using IEnumCATID = IEnumGUID;

struct IEnumCATEGORYINFO;

// The component-category manager's read side. Each class of the class table
// implements the categories it was registered with and requires none.
// EnumCategories and GetCategoryDesc are not served (E_NOTIMPL): categories
// carry no descriptions here.
struct ICatInformation : IUnknown {
  virtual HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) = 0;
  virtual HRESULT GetCategoryDesc(REFCATID rcatid, LCID lcid, LPWSTR* pszDesc) = 0;
  // A class is listed when it implements at least one of rgcatidImpl
  // (cImplemented (ULONG)-1: any class) and requires no category outside
  // rgcatidReq (cRequired (ULONG)-1: requirements are not looked at).
  virtual HRESULT EnumClassesOfCategories(ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                                          const CATID rgcatidReq[], IEnumGUID** ppenumClsid) = 0;
  virtual HRESULT IsClassOfCategories(REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[],
                                      ULONG cRequired, const CATID rgcatidReq[]) = 0;
  virtual HRESULT EnumImplCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;
  virtual HRESULT EnumReqCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;

 protected:
  ~ICatInformation() = default;
};

// ---------------------------------------------------------------- apartments
// Joins the calling thread to an apartment. The first call of a thread gives
// S_OK, a further call in the same model S_FALSE (both must be balanced by
// CoUninitialize); a call in the other model gives RPC_E_CHANGED_MODE and
// changes nothing. A non-null reserved pointer gives E_INVALIDARG.
HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(void* pvReserved);  // single-threaded apartment
// Undoes one successful CoInitializeEx; the last one leaves the apartment.
// Without a matching initialisation it does nothing.
void CoUninitialize();

// ---------------------------------------------------------------- creation
// Both need an initialised calling thread (else CO_E_NOTINITIALIZED) and fail
// with E_POINTER for a null out pointer, REGDB_E_CLASSNOTREG for a class that
// is not in the table (or a context without CLSCTX_INPROC_SERVER) and
// CLASS_E_CLASSNOTAVAILABLE for a registered class that cannot be created.
// CLSID_StdGlobalInterfaceTable and CLSID_StdComponentCategoriesMgr are
// always available. pvServerInfo must be null.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvServerInfo, REFIID riid, void** ppv);
// Creation through the class's factory: CLASS_E_NOAGGREGATION with an outer
// unknown, E_NOINTERFACE when the new object lacks riid (it is destroyed).
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);

// The versioned ProgID of a class (its version-independent one when it has no
// versioned one), allocated with CoTaskMemAlloc. REGDB_E_CLASSNOTREG for a
// class without ProgID, E_INVALIDARG for a null out pointer.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
// Either ProgID of a class, compared without regard to ASCII case.
// CO_E_CLASSSTRING for an unknown ProgID, E_INVALIDARG for null arguments.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);

void* CoTaskMemAlloc(std::size_t cb);
void* CoTaskMemRealloc(void* pv, std::size_t cb);
void CoTaskMemFree(void* pv);

// ---------------------------------------------------------------- error objects
// A new, empty error object with one reference.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Puts perrinfo (null clears) into the calling thread's slot, releasing what
// was there. The slot keeps its own reference.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Takes the object out of the calling thread's slot: S_OK and the reference,
// or S_FALSE and null when the slot is empty.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

// ---------------------------------------------------------------- class table
namespace zv {

// Creates a new object of a class: (outer unknown, interface, out pointer).
using ClassCreator = std::function<HRESULT(IUnknown* pUnkOuter, REFIID riid, void** ppv)>;

// Enters a class into the process-wide class table, as the object map of a
// module does when the module is loaded. An empty creator enters a class that
// has ProgIDs and categories but cannot be created
// (CLASS_E_CLASSNOTAVAILABLE). Registering a class again replaces its entry.
// E_INVALIDARG for CLSID_NULL or for a ProgID that another class holds.
HRESULT RegisterClassEntry(REFCLSID clsid, std::string_view progId, std::string_view versionedProgId,
                           ClassCreator creator, std::vector<CATID> categories = {});
// Removes a class; REGDB_E_CLASSNOTREG when it is not in the table.
HRESULT RevokeClassEntry(REFCLSID clsid);

// The process's global interface table (one counted reference); works on any
// thread, initialised or not. E_POINTER for a null out pointer.
HRESULT GetGlobalInterfaceTable(IGlobalInterfaceTable** ppGit);

// Whether the calling thread has joined an apartment.
bool IsComInitialized() noexcept;

}  // namespace zv
