// The driver module: the module object, its object map, registration and the
// five entry points through which COM uses an in-process server.
//
// Load. The module object `_AtlModule` is a static object of the library; the
// loader's initialisers construct it. It enters every class of the object
// map into the process's class table (creatable classes with their creator,
// the others with their ProgIDs only) and runs each class's ObjectMain(true).
// Nothing else happens at load; in particular the registry is not touched.
//
// Refusing to load. On the platform the library's DllMain answers FALSE at
// process attach when the module's initialisation failed, and the loader
// unloads the library again. A Linux shared library cannot make dlopen fail
// from its initialisers, so a module whose initialisation failed takes its
// classes out of the class table again (ObjectMain(false) included) and then
// behaves as a library that was not loaded: DllGetClassObject,
// DllRegisterServer, DllUnregisterServer and DllInstall answer
// HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED), what a platform client gets when
// a library's initialisation fails, and CoCreateInstance finds none of its
// classes. Initialisation fails when a class's registry script is missing,
// cannot be read or does not describe the class, or when the class table
// refuses a class.
//
// The object map. A class enters itself with one line after its definition:
//
//   OBJECT_ENTRY_AUTO(CLSID_ZorvekScope, ZorvekScope)                        // creatable
//   OBJECT_ENTRY_NON_CREATEABLE_EX_AUTO(CLSID_ZorvekScopeChannel, ZorvekScopeChannel)
//
// The class names its registry script with DECLARE_REGISTRY_RESOURCEID(id);
// it may have a static ObjectMain(bool bStarting), its class-initialisation
// hook. Creatable classes are created by CComCreator<CComObject<class>>
// (construction, then FinalConstruct; a failure there destroys the object).
// The map lists the creatable classes first, then the others, each group in
// the order the library's initialisers linked them; registration follows
// that order.
//
// Registration. DllRegisterServer writes the module's application-ID script
// (IDR_ZORVEKSCOPEAPP) and then each class's script, with the replacements
// %MODULE% (the module's full path) and %APPID%; DllUnregisterServer removes
// the classes' entries and then the application ID's. After DllInstall with
// the command line "user" (compared without regard to case) the module
// registers per user for the rest of the process: the scripts' HKCR keys go
// under HKEY_CURRENT_USER\Software\Classes. The calling thread runs in the
// "C" locale while it registers or unregisters and gets its own locale back
// afterwards. There is no type library on Linux: registering and
// unregistering it does nothing and succeeds; the class keys still name the
// LIBID.
#pragma once

#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/RegistryScript.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"
#include "platform/Windows.h"

// ---------------------------------------------------------------- resources
// The module's registry scripts.
constexpr UINT IDR_ZORVEKSCOPEAPP = 101;      // application identifier
constexpr UINT IDR_ZORVEKSCOPE = 102;         // the driver class
constexpr UINT IDR_ZORVEKSCOPECHANNEL = 103;  // the channel class

constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// ---------------------------------------------------------------- object map
namespace zv {

// One class of the module's object map.
struct ObjectMapEntry {
  const CLSID* pclsid;
  UINT registryResourceId;  // the class's registry script; 0 when it has none
  // Creates an object (outer unknown, interface, out pointer); null for a
  // class whose objects only the module itself makes.
  HRESULT (*pfnCreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppv);
  void (*pfnObjectMain)(bool bStarting);  // the class-initialisation hook
};

// Links an entry into the library's object map while the library loads.
class ObjectMapLink {
 public:
  explicit ObjectMapLink(const ObjectMapEntry& entry) noexcept;
  ObjectMapLink(const ObjectMapLink&) = delete;
  ObjectMapLink& operator=(const ObjectMapLink&) = delete;

  const ObjectMapEntry& m_entry;
  ObjectMapLink* m_pNext = nullptr;
};

template <class T>
void ObjectMainOf(bool bStarting) {
  if constexpr (requires { T::ObjectMain(bStarting); }) T::ObjectMain(bStarting);
}

}  // namespace zv

#define OBJECT_ENTRY_AUTO(clsid, class)                                                                 \
  static constexpr ::zv::ObjectMapEntry zvObjectMapEntry_##class{                                       \
      &(clsid), class::kRegistryResourceId, &CComCreator<CComObject<class>>::CreateInstance,          \
      &::zv::ObjectMainOf<class>};                                                                      \
  static const ::zv::ObjectMapLink zvObjectMapLink_##class{zvObjectMapEntry_##class};

#define OBJECT_ENTRY_NON_CREATEABLE_EX_AUTO(clsid, class)                                               \
  static constexpr ::zv::ObjectMapEntry zvObjectMapEntry_##class{&(clsid), class::kRegistryResourceId, \
                                                                 nullptr, &::zv::ObjectMainOf<class>};  \
  static const ::zv::ObjectMapLink zvObjectMapLink_##class{zvObjectMapEntry_##class};

// ---------------------------------------------------------------- module
class CZorvekScopeModule : public CAtlModule {
 public:
  // The library's module: its map is every entry the library links.
  CZorvekScopeModule();
  // A module over the given entries only (they must outlive it).
  explicit CZorvekScopeModule(std::span<const zv::ObjectMapEntry* const> entries);
  ~CZorvekScopeModule() override;

  // The process's global interface table, obtained on first use and kept;
  // one counted reference for the caller.
  HRESULT GetGITPtr(IGlobalInterfaceTable** ppGIT) noexcept override;
  // Adds the replacements every registry script of the module may use: APPID.
  virtual void AddCommonRGSReplacements(zv::Registrar& registrar);

  // S_OK, or why the module's initialisation failed.
  HRESULT GetInitResult() const noexcept { return m_hrInit; }
  bool InitFailed() const noexcept { return FAILED(m_hrInit); }

  // Registers or unregisters one registry script of the module, with
  // %MODULE%, the common replacements and the per-user switch.
  HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister);
  HRESULT UpdateRegistryAppId(BOOL bRegister) { return UpdateRegistryFromResource(IDR_ZORVEKSCOPEAPP, bRegister); }
  // Registers the classes' scripts and the application ID, or removes them.
  HRESULT RegisterServer();
  HRESULT UnregisterServer();

  void SetPerUserRegistration(bool perUser) noexcept { m_perUser = perUser; }
  bool GetPerUserRegistration() const noexcept { return m_perUser; }

  // What the entry points of the library do (see below).
  HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
  HRESULT DllRegisterServer();
  HRESULT DllUnregisterServer();
  HRESULT DllInstall(BOOL bInstall, LPCOLESTR pszCmdLine);

  // The classes of the map in registration order.
  std::vector<const zv::ObjectMapEntry*> GetObjectMap() const;
  // A registry script of the module; empty when there is none with that ID.
  static std::string_view FindRegistryScript(UINT nResID) noexcept;

 private:
  friend class zv::ObjectMapLink;

  void AddEntry(const zv::ObjectMapEntry& entry) noexcept;
  HRESULT StartEntry(const zv::ObjectMapEntry& entry);
  void StopEntries() noexcept;

  HRESULT m_hrInit = S_OK;
  std::vector<const zv::ObjectMapEntry*> m_entries;  // every entry of the map
  std::vector<const zv::ObjectMapEntry*> m_started;  // ObjectMain(true) run
  std::vector<CLSID> m_entered;                       // in the class table
  std::atomic<bool> m_perUser{false};
  std::mutex m_registrationMutex;
  std::mutex m_gitMutex;
  CComPtr<IGlobalInterfaceTable> m_pGIT;
};

// The library's module object. The C interface registers its driver objects
// in the global interface table that _AtlModule.GetGITPtr hands out.
extern CZorvekScopeModule _AtlModule;

// A class's registration entry: runs its registry script through the module.
#define DECLARE_REGISTRY_RESOURCEID(id)                                      \
  static constexpr UINT kRegistryResourceId = (id);                          \
  static HRESULT UpdateRegistry(BOOL bRegister) {                            \
    return _AtlModule.UpdateRegistryFromResource(kRegistryResourceId, bRegister); \
  }

// ---------------------------------------------------------------- entry points
// The library's exports for COM (all other symbols of the library are hidden).
#define ZV_DLL_EXPORT __attribute__((visibility("default")))

extern "C" {
// A class factory for a creatable class of the object map asked for riid;
// CLASS_E_CLASSNOTAVAILABLE for any other class, E_POINTER for a null ppv.
ZV_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// S_OK when no object of the module lives and no server lock is held, else S_FALSE.
ZV_DLL_EXPORT HRESULT DllCanUnloadNow();
// Writes the application ID and every class of the object map into the
// registry; the first failure, or S_OK.
ZV_DLL_EXPORT HRESULT DllRegisterServer();
// Removes what DllRegisterServer writes; the first failure, or S_OK.
ZV_DLL_EXPORT HRESULT DllUnregisterServer();
// pszCmdLine "user" (any case, whole text) switches to per-user registration
// for the rest of the process. bInstall: DllRegisterServer, and when that
// fails DllUnregisterServer to take away what was written, returning the
// registration's failure; otherwise DllUnregisterServer.
ZV_DLL_EXPORT HRESULT DllInstall(BOOL bInstall, LPCOLESTR pszCmdLine);
}
