/*
 * Collects the object-map entries that static initialisers link, and turns them into one module
 * object. Each entry is started by running its ObjectMain(true) and adding the class to the class
 * table, with ProgIDs read from its compiled-in registry script. The globals g_firstLink,
 * g_lastLink and g_libraryModule let a link reach the library's module whichever of the two is
 * constructed first. The first failure is stored in m_hrInit and every started entry is undone,
 * after which the exported entry points answer kNotLoaded. Registration runs each script through a
 * Registrar under m_registrationMutex and the "C" locale.
 */
#include "core/Module.h"

#include <locale.h>

#include <algorithm>
#include <optional>

#include "core/Guids.h"
#include "platform/Guid.h"

namespace {

// The module's registry scripts, compiled in from resources/*.rgs: one
// kScript<name> per script file.
#define ZV_REGISTRY_SCRIPT(name, text) constexpr std::string_view kScript##name = text;
#include "resources/RegistryScripts.inc"
#undef ZV_REGISTRY_SCRIPT

// Pairs a resource ID with its script text; FindRegistryScript searches the table below linearly.
struct RegistryResource {
  UINT id;
  std::string_view script;
};

// An ID missing from this table makes FindRegistryScript return empty, which StartEntry and
// UpdateRegistryFromResource report as ERROR_RESOURCE_NAME_NOT_FOUND.
constexpr RegistryResource kRegistryResources[] = {
    {IDR_ZORVEKSCOPEAPP, kScriptZorvekScopeApp},
    {IDR_ZORVEKSCOPE, kScriptZorvekScope},
    {IDR_ZORVEKSCOPECHANNEL, kScriptZorvekScopeChannel},
};

// What every entry point answers when the module's initialisation failed.
constexpr HRESULT kNotLoaded = HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED);

// The entries linked by the library's initialisers, in link order, and the
// library's module once it is constructed (entries linked after it go
// straight to it). Both are constant-initialised, so they are valid whichever
// initialiser runs first.
constinit zv::ObjectMapLink* g_firstLink = nullptr;
// Points at the m_pNext slot to fill next, starting at g_firstLink itself, so appending to an
// empty list needs no special case.
constinit zv::ObjectMapLink** g_lastLink = &g_firstLink;
// Set only by the default constructor, and cleared by the destructor only when it still points at
// that module.
constinit CZorvekScopeModule* g_libraryModule = nullptr;

// Folds ASCII letters only; the four-iterator std::equal also requires equal lengths, so "clsid"
// matches "CLSID" but "CLSIDs" does not.
bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return fold(x) == fold(y);
  });
}

// Whether a command line is "user", without regard to case; the whole text
// must match.
bool IsUserCommandLine(LPCOLESTR text) noexcept {
  // A null command line never selects per-user registration.
  if (text == nullptr) return false;
  constexpr std::u16string_view kUser = u"user";
  // Stops at the first mismatch, and a terminating nul counts as one, so "us" fails at its third
  // character without reading past it; "USER" passes.
  for (const char16_t expected : kUser) {
    char16_t c = *text++;
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != expected) return false;
  }
  // Rejects longer text such as "users".
  return *text == u'\0';
}

// Runs the calling thread in the "C" locale for a scope, so that nothing the
// registration formats depends on the caller's locale; the thread's own
// locale comes back at the end.
class ThreadLocaleScope {
 public:
  ThreadLocaleScope() noexcept {
    // The "C" locale is created once per process and kept; if newlocale fails, m_previous stays
    // zero and the scope changes nothing.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale != static_cast<locale_t>(0)) m_previous = ::uselocale(cLocale);
  }
  ~ThreadLocaleScope() {
    // Restores only when the constructor actually switched locales.
    if (m_previous != static_cast<locale_t>(0)) ::uselocale(m_previous);
  }
  ThreadLocaleScope(const ThreadLocaleScope&) = delete;
  ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

 private:
  locale_t m_previous = static_cast<locale_t>(0);
};

// The default value of a key of a parsed script, as written.
std::string DefaultValueOf(const zv::RegistryScriptKey& key) {
  // Takes the first unnamed REG_SZ value; a key without one yields an empty string, so that ProgID
  // stays empty.
  for (const zv::RegistryScriptValue& v : key.values)
    if (v.name.empty() && v.type == REG_SZ) return v.data;
  return {};
}

// Both strings stay empty unless the class's script names them; StartEntry passes them to
// RegisterClassEntry.
struct ClassProgIds {
  std::string versioned;
  std::string versionIndependent;
};

// The ProgIDs that a class's script registers under HKCR\CLSID\{clsid};
// SELFREG_E_CLASS when the script has no key for the class.
HRESULT FindClassProgIds(std::string_view text, REFCLSID clsid, ClassProgIds& ids) {
  // Walks HKCR, then a key named CLSID in any case, then the subkey whose name parses as clsid; a
  // parse failure of the script is returned as is.
  zv::RegistryScript script;
  if (const HRESULT hr = zv::ParseRegistryScript(text, script); FAILED(hr)) return hr;
  for (const zv::RegistryScriptRoot& root : script.roots) {
    if (root.root != HKEY_CLASSES_ROOT) continue;
    for (const zv::RegistryScriptKey& clsidKey : root.keys) {
      if (!EqualNoCase(clsidKey.name, "CLSID")) continue;
      for (const zv::RegistryScriptKey& classKey : clsidKey.subkeys) {
        const std::optional<GUID> guid = zv::ParseGuid(classKey.name);
        // Subkey names that do not parse as a GUID are skipped.
        if (!guid || *guid != clsid) continue;
        for (const zv::RegistryScriptKey& sub : classKey.subkeys) {
          if (EqualNoCase(sub.name, "ProgID")) ids.versioned = DefaultValueOf(sub);
          if (EqualNoCase(sub.name, "VersionIndependentProgID")) ids.versionIndependent = DefaultValueOf(sub);
        }
        // The first matching class key succeeds even when it has neither ProgID subkey.
        return S_OK;
      }
    }
  }
  return SELFREG_E_CLASS;
}

}  // namespace

// ---------------------------------------------------------------- object map
zv::ObjectMapLink::ObjectMapLink(const ObjectMapEntry& entry) noexcept : m_entry(entry) {
  *g_lastLink = this;
  // Appends at the tail, so the list keeps link order.
  g_lastLink = &m_pNext;
  // A link made after the library's module was constructed is added directly, because the
  // constructor's walk of the list has already run.
  if (g_libraryModule != nullptr) g_libraryModule->AddEntry(entry);
}

// ---------------------------------------------------------------- module
CZorvekScopeModule _AtlModule;

CZorvekScopeModule::CZorvekScopeModule() {
  m_libid = LIBID_ZorvekScopeLib;
  g_libraryModule = this;
  // Links made so far are added in link order.
  for (const zv::ObjectMapLink* link = g_firstLink; link != nullptr; link = link->m_pNext) AddEntry(link->m_entry);
}

// Leaves g_libraryModule alone, so links made later never reach this module.
CZorvekScopeModule::CZorvekScopeModule(std::span<const zv::ObjectMapEntry* const> entries) {
  m_libid = LIBID_ZorvekScopeLib;
  for (const zv::ObjectMapEntry* entry : entries) AddEntry(*entry);
}

CZorvekScopeModule::~CZorvekScopeModule() {
  // Detaches the global before stopping entries, so no later link adds to a module being
  // destroyed.
  if (g_libraryModule == this) g_libraryModule = nullptr;
  StopEntries();
}

// The entry is recorded even when starting fails or is skipped, so GetObjectMap still lists it.
// Once m_hrInit holds a failure, later entries are never started.
void CZorvekScopeModule::AddEntry(const zv::ObjectMapEntry& entry) noexcept {
  try {
    m_entries.push_back(&entry);
    if (InitFailed()) return;  // a module that failed stays unloaded
    const HRESULT hr = StartEntry(entry);
    if (SUCCEEDED(hr)) return;
    m_hrInit = hr;
  } catch (const CAtlException& e) {
    // An exception carrying a non-failure code is stored as E_FAIL, so InitFailed still becomes
    // true.
    m_hrInit = FAILED(e.m_hr) ? e.m_hr : E_FAIL;
  } catch (...) {
    m_hrInit = E_OUTOFMEMORY;
  }
  // Reached only on failure; it undoes every entry started so far, not just this one.
  StopEntries();
}

HRESULT CZorvekScopeModule::StartEntry(const zv::ObjectMapEntry& entry) {
  // Recorded in m_started before any check, so a failure later in this entry still gets
  // ObjectMain(false) from StopEntries.
  entry.pfnObjectMain(true);
  m_started.push_back(&entry);
  ClassProgIds ids;
  // An entry with ID 0 is entered with empty ProgIDs.
  if (entry.registryResourceId != 0) {
    const std::string_view script = FindRegistryScript(entry.registryResourceId);
    if (script.empty()) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    if (const HRESULT hr = FindClassProgIds(script, *entry.pclsid, ids); FAILED(hr)) return hr;
  }
  zv::ClassCreator creator;
  if (entry.pfnCreateInstance != nullptr) creator = entry.pfnCreateInstance;
  const HRESULT hr = zv::RegisterClassEntry(*entry.pclsid, ids.versionIndependent, ids.versioned, std::move(creator));
  // Only classes the table accepted are revoked later.
  if (SUCCEEDED(hr)) m_entered.push_back(*entry.pclsid);
  return hr;
}

void CZorvekScopeModule::StopEntries() noexcept {
  // Undoes in reverse: classes are revoked newest first, then ObjectMain(false) runs newest first.
  for (auto it = m_entered.rbegin(); it != m_entered.rend(); ++it) zv::RevokeClassEntry(*it);
  m_entered.clear();
  for (auto it = m_started.rbegin(); it != m_started.rend(); ++it) (*it)->pfnObjectMain(false);
  m_started.clear();
}

std::vector<const zv::ObjectMapEntry*> CZorvekScopeModule::GetObjectMap() const {
  std::vector<const zv::ObjectMapEntry*> map = m_entries;
  // Creatable entries come first, and each group keeps m_entries order; for example [Channel
  // (non-creatable), Scope] becomes [Scope, Channel].
  std::stable_partition(map.begin(), map.end(),
                        [](const zv::ObjectMapEntry* e) { return e->pfnCreateInstance != nullptr; });
  return map;
}

std::string_view CZorvekScopeModule::FindRegistryScript(UINT nResID) noexcept {
  for (const RegistryResource& r : kRegistryResources)
    if (r.id == nResID) return r.script;
  return {};
}

HRESULT CZorvekScopeModule::GetGITPtr(IGlobalInterfaceTable** ppGIT) noexcept {
  if (ppGIT == nullptr) return E_POINTER;
  *ppGIT = nullptr;
  // The lock makes concurrent first calls fetch the table once; after a failure m_pGIT stays null
  // and the next call retries.
  std::lock_guard lock(m_gitMutex);
  if (!m_pGIT) {
    if (const HRESULT hr = zv::GetGlobalInterfaceTable(&m_pGIT); FAILED(hr)) return hr;
  }
  return m_pGIT.CopyTo(ppGIT);
}

void CZorvekScopeModule::AddCommonRGSReplacements(zv::Registrar& registrar) {
  registrar.AddReplacement("APPID", zv::FormatGuid(APPID_ZorvekScope));
}

HRESULT CZorvekScopeModule::UpdateRegistryFromResource(UINT nResID, BOOL bRegister) {
  const std::string_view script = FindRegistryScript(nResID);
  if (script.empty()) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
  // The module is the file that holds the scripts.
  const std::optional<std::string> path = zv::ModulePathFromAddress(&kRegistryResources);
  if (!path) return E_UNEXPECTED;
  zv::Registrar registrar;
  registrar.SetPerUser(m_perUser);
  registrar.AddReplacement("MODULE", *path);
  AddCommonRGSReplacements(registrar);
  return bRegister ? registrar.StringRegister(script) : registrar.StringUnregister(script);
}

HRESULT CZorvekScopeModule::RegisterServer() {
  // The application ID comes first, then the classes in GetObjectMap order. It stops at the first
  // failure and leaves earlier writes in place.
  HRESULT hr = UpdateRegistryAppId(TRUE);
  if (FAILED(hr)) return hr;
  for (const zv::ObjectMapEntry* entry : GetObjectMap()) {
    if (entry->registryResourceId == 0) continue;
    hr = UpdateRegistryFromResource(entry->registryResourceId, TRUE);
    if (FAILED(hr)) return hr;
  }
  // No type library exists on Linux: nothing to register.
  return S_OK;
}

HRESULT CZorvekScopeModule::UnregisterServer() {
  HRESULT first = S_OK;
  // Keeps only the first failure, while every later step still runs.
  auto note = [&first](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  };
  for (const zv::ObjectMapEntry* entry : GetObjectMap())
    if (entry->registryResourceId != 0) note(UpdateRegistryFromResource(entry->registryResourceId, FALSE));
  // No type library exists on Linux: nothing to unregister.
  note(UpdateRegistryAppId(FALSE));
  return first;
}

HRESULT CZorvekScopeModule::DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Checked after *ppv is cleared, so a failed module still hands back null.
  if (InitFailed()) return kNotLoaded;
  // A matching CLSID without a creator is skipped, which yields CLASS_E_CLASSNOTAVAILABLE.
  for (const zv::ObjectMapEntry* entry : m_entries)
    if (*entry->pclsid == rclsid && entry->pfnCreateInstance != nullptr)
      return CComClassFactory::Create(entry->pfnCreateInstance, riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CZorvekScopeModule::DllRegisterServer() {
  if (InitFailed()) return kNotLoaded;
  std::lock_guard lock(m_registrationMutex);
  // Switched inside the lock, and restored before the lock is released.
  ThreadLocaleScope locale;
  return RegisterServer();
}

HRESULT CZorvekScopeModule::DllUnregisterServer() {
  if (InitFailed()) return kNotLoaded;
  std::lock_guard lock(m_registrationMutex);
  ThreadLocaleScope locale;
  return UnregisterServer();
}

HRESULT CZorvekScopeModule::DllInstall(BOOL bInstall, LPCOLESTR pszCmdLine) {
  if (InitFailed()) return kNotLoaded;
  // The per-user switch is set before locking and stays on; a later call without "user" does not
  // turn it off.
  if (IsUserCommandLine(pszCmdLine)) SetPerUserRegistration(true);
  std::lock_guard lock(m_registrationMutex);
  ThreadLocaleScope locale;
  if (!bInstall) return UnregisterServer();
  const HRESULT hr = RegisterServer();
  // The cleanup's own result is ignored, so the caller sees the registration's failure.
  if (FAILED(hr)) UnregisterServer();  // take away what was written
  return hr;
}

// ---------------------------------------------------------------- entry points
extern "C" {

// Each export forwards to _AtlModule, so the InitFailed checks above apply to all of them except
// DllCanUnloadNow.
HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}

HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }

HRESULT DllRegisterServer() { return _AtlModule.DllRegisterServer(); }

HRESULT DllUnregisterServer() { return _AtlModule.DllUnregisterServer(); }

HRESULT DllInstall(BOOL bInstall, LPCOLESTR pszCmdLine) { return _AtlModule.DllInstall(bInstall, pszCmdLine); }

}  // extern "C"
