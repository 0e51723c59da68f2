// Initialize's configuration step: the switch defaults, the IVI
// configuration store (driver session or the driver's own software module)
// and the option string, in that order, into the session's fields.
//
// Every call on the configuration server goes through the wrappers below: a
// failing call throws CAtlException with its HRESULT, and an interface
// pointer that the next call needs but that came back null throws E_POINTER.
// Each reader says which of these it turns into a result; what it lets pass
// ends LoadConfiguration with that HRESULT.
#include <string>

#include "core/Driver.h"
#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "platform/ComBstr.h"
#include "platform/ComRuntime.h"
#include "platform/IviConfigStore.h"
#include "platform/OleAuto.h"

namespace {

// Detail text for the kCannotRecover report when no session matched the resource name and no
// software module carries the driver's prefix either.
constexpr char kNoSoftwareModule[] = "Software module could not be loaded from the IVI Configuration Store.";
// Name of the data component that LoadSettingsOf looks up in a session's or module's data
// components.
constexpr char kInitialSettingsName[] = "Configurable Initial Settings";

// ---------------------------------------------------------------- server wrappers
void Check(HRESULT hr) {
  // Only failure codes throw; a success code such as S_FALSE passes as success.
  if (FAILED(hr)) AtlThrow(hr);
}

// Guards an interface pointer that the next server call dereferences; a null pointer becomes
// CAtlException(E_POINTER).
template <class I>
I* Need(I* p) {
  if (!p) AtlThrow(E_POINTER);
  return p;
}

template <class I>
I* Need(const CComPtr<I>& p) {
  return Need(p.p);
}

// Reads a string property and answers it as an ANSI CString; the CComBSTR frees the server's
// string on return.
template <class I, class Owner>
CString GetString(I* object, HRESULT (Owner::*getter)(BSTR*)) {
  CComBSTR value;
  Check((object->*getter)(&value));
  return CString(BstrToAnsi(value));
}

// The value starts value-initialised and is answered only when the getter succeeded; a failure
// throws instead.
template <class I, class Owner, class T>
T GetValue(I* object, HRESULT (Owner::*getter)(T*)) {
  T value{};
  Check((object->*getter)(&value));
  return value;
}

// A getter may succeed and still answer null, so callers that go on to use the object wrap it in
// Need.
template <class I, class Owner, class R>
CComPtr<R> GetObject(I* object, HRESULT (Owner::*getter)(R**)) {
  CComPtr<R> value;
  Check((object->*getter)(&value));
  return value;
}

// A null collection throws E_POINTER before get_Count is called.
template <class Item>
LONG GetCount(zv::IviCollectionOf<Item>* collection) {
  LONG count = 0;
  Check(Need(collection)->get_Count(&count));
  return count;
}

// The item of a collection; an item that comes back null throws E_POINTER.
template <class Item>
CComPtr<Item> GetItem(zv::IviCollectionOf<Item>* collection, const VARIANT& index) {
  CComPtr<Item> item;
  Check(Need(collection)->get_Item(index, &item));
  Need(item);
  return item;
}

// A failure that was handled as "not there" leaves no error object behind.
void ForgetServerError() { SetErrorInfo(0, nullptr); }

// Virtual and physical names are stored under lower-cased keys, so look-ups through these maps
// ignore case.
CString Lowered(const CString& text) {
  CString lower(text);
  lower.MakeLower();
  return lower;
}

// The initial settings of a session or module: its "Configurable Initial
// Settings" structure, when it has one. Server failures count as "none".
template <class Owner>
HRESULT LoadSettingsOf(CDriver& driver, Owner* owner) {
  // The item becomes settings only when it answers IIviStructure; any other item leaves settings
  // null and the call ends with S_OK. A missing component or any other server failure is also
  // S_OK, with the error object cleared.
  CComQIPtr<IIviStructure> settings;
  try {
    CComPtr<IIviDataComponentCollection> components = GetObject(owner, &Owner::get_DataComponents);
    CComPtr<IIviDataComponent> item = GetItem(Need(components), CComVariant(kInitialSettingsName));
    settings = item.p;
  } catch (const CAtlException&) {
    ForgetServerError();
    return S_OK;
  }
  return settings ? driver.LoadConfigurableInitialSettings(settings.p) : S_OK;
}

// The store could be created but not loaded: its file is unreadable or
// malformed. Reported with the server's own description, which names the
// file and what is wrong.
HRESULT ReportStoreNotLoaded(CDriver& driver, HRESULT hr) {
  // The server's pending error description is taken so that it becomes the report's detail; when
  // it is empty, the HRESULT is shown in hex instead, e.g. "(0x80004005)".
  CString detail = zv::TakePendingErrorDescription();
  if (detail.IsEmpty())
    detail.Format("The IVI configuration store could not be loaded (0x%08X).", static_cast<unsigned>(hr));
  // kConfigStoreInvalidFile means the file was read but malformed; every other failure is reported
  // as a file that cannot be opened.
  const DWORD message = hr == zv::kConfigStoreInvalidFile ? zv::msg::kInvalidFileFormat : zv::msg::kCannotOpenFile;
  return driver.ReportErrorWithDetail(message, detail);
}

// The store part of the configuration step: session, or the driver's own
// software module, then the option string. Server exceptions pass.
HRESULT ReadConfiguration(CDriver& driver, BSTR resourceName) {
  const CString name(BstrToAnsi(resourceName));
  CComPtr<IIviConfigStore> store;
  HRESULT hr = driver.OpenConfigStore(store);
  // OpenConfigStore answers E_POINTER when the server could not be created; the resource name is
  // then taken as the I/O descriptor, and only the option string is read.
  if (hr == E_POINTER) {  // no configuration server on this system
    driver.m_resourceDescriptor = name;
    return driver.ParseOptionString(driver.m_optionString);
  }
  if (FAILED(hr)) return ReportStoreNotLoaded(driver, hr);

  CComPtr<IIviDriverSession> session;
  // FindDriverSession turns every lookup failure into a null session, so a name that is no logical
  // name falls through to the software-module path below.
  driver.FindDriverSession(store, resourceName, session);
  if (session) {
    driver.m_logicalName = name;
    // Order: session switches and virtual names, then initial settings, then the option string,
    // then the module's physical names; each step runs only when the one before succeeded.
    hr = driver.LoadDriverConfiguration(session.p);
    if (SUCCEEDED(hr)) hr = driver.LoadConfigurableInitialSettings(session.p);
    if (SUCCEEDED(hr)) hr = driver.ParseOptionString(driver.m_optionString);
    if (SUCCEEDED(hr)) {
      // A failing get_SoftwareModule throws and ends LoadConfiguration with its HRESULT; a null
      // module only skips the physical names.
      CComPtr<IIviSoftwareModule> module = GetObject(session.p, &IIviSession::get_SoftwareModule);
      if (module) hr = driver.LoadSoftwareModuleData(module.p);
    }
    return hr;
  }

  // Without a session the resource name is the descriptor, and the module is found by the driver
  // prefix rather than through a session.
  driver.m_resourceDescriptor = name;
  CComPtr<IIviSoftwareModule> module = driver.FindSoftwareModule(store, driver.m_driverDescription.m_driverPrefix);
  if (!module) return driver.ReportErrorWithDetail(zv::msg::kCannotRecover, kNoSoftwareModule);
  hr = driver.LoadConfigurableInitialSettings(module.p);
  if (SUCCEEDED(hr)) hr = driver.ParseOptionString(driver.m_optionString);
  if (SUCCEEDED(hr)) hr = driver.LoadSoftwareModuleData(module.p);
  return hr;
}

}  // namespace

// Resets all configuration state and sets the switch defaults (cache and range check on, the rest
// off) before reading, so nothing from an earlier Initialize remains in these fields.
HRESULT CDriver::LoadConfiguration(BSTR resourceName, BSTR optionString) {
  m_optionString = CString(BstrToAnsi(optionString));
  m_resourceDescriptor.Empty();
  m_logicalName.Empty();
  m_optionMap.clear();
  m_driverSetupMap.clear();
  m_initialSettings.clear();
  m_virtualNames.clear();
  m_physicalToVirtualNames.clear();

  m_cache = true;
  m_interchangeCheck = false;
  m_queryInstrumentStatus = false;
  m_rangeCheck = true;
  m_recordCoercions = false;
  m_simulate = false;

  HRESULT hr = S_OK;
  try {
    // A server exception that ReadConfiguration lets pass returns its HRESULT here, before the
    // model default and the m_configured* copies below are set.
    hr = ReadConfiguration(*this, resourceName);
  } catch (const CAtlException& e) {
    return e.m_hr;
  }

  // A simulating session with no model from the configuration takes the driver's default
  // simulation model.
  if (m_simulate && m_instrumentModel.IsEmpty()) m_instrumentModel = m_driverDescription.m_defaultModelForSimulation;
  // The switch values as configured are kept beside the live ones, which later calls may change.
  m_configuredCache = m_cache;
  m_configuredInterchangeCheck = m_interchangeCheck;
  m_configuredQueryInstrumentStatus = m_queryInstrumentStatus;
  m_configuredRangeCheck = m_rangeCheck;
  m_configuredRecordCoercions = m_recordCoercions;
  m_configuredSimulate = m_simulate;
  return hr;
}

// Answers S_OK with a loaded store, or the failure with store released, so a caller never holds a
// half-opened store.
HRESULT CDriver::OpenConfigStore(CComPtr<IIviConfigStore>& store) {
  store.Release();
  try {
    // A server that cannot be created shows as the null pointer below.
    CoCreateInstance(CLSID_IviConfigStore, nullptr, CLSCTX_ALL, IID_IIviConfigStore, reinterpret_cast<void**>(&store));
    Need(store);
    CComBSTR location;
    Check(store->get_ProcessDefaultLocation(&location));
    // An empty process-default location falls back to the master location.
    if (location.Length() == 0) {
      location.Empty();
      Check(store->get_MasterLocation(&location));
    }
    Check(store->Deserialize(location));
    return S_OK;
  } catch (const CAtlException& e) {
    store.Release();
    return e.m_hr;
  }
}

// Null arguments answer E_INVALIDARG; otherwise always S_OK, with session null when the store has
// no session of that name.
HRESULT CDriver::FindDriverSession(IIviConfigStore* store, BSTR resourceName, CComPtr<IIviDriverSession>& session) {
  session.Release();
  if (!store || !resourceName) return E_INVALIDARG;
  try {
    // The name is copied with its length, so the copy keeps the exact characters of the caller's
    // string.
    CComBSTR name(static_cast<int>(SysStringLen(resourceName)), resourceName);
    Check(store->GetDriverSession(name, &session));
  } catch (const CAtlException&) {
    session.Release();
    ForgetServerError();
  }
  return S_OK;
}

// Answers null for a null store, a missing collection or a missing module, clearing the server's
// error object.
CComPtr<IIviSoftwareModule> CDriver::FindSoftwareModule(IIviConfigStore* store, const CString& moduleName) {
  try {
    CComPtr<IIviSoftwareModuleCollection> modules = GetObject(Need(store), &IIviConfigStore::get_SoftwareModules);
    return GetItem(Need(modules), CComVariant(moduleName.GetString()));
  } catch (const CAtlException&) {
    ForgetServerError();
    return {};
  }
}

// Virtual names are read first; their failure returns before any switch changes. Server exceptions
// raised after that pass to the caller.
HRESULT CDriver::LoadDriverConfiguration(IIviDriverSession* session) {
  if (!session) return ReportInvalidValue("LoadDriverConfiguration", "pDriverSession", static_cast<LONG>(0));
  const HRESULT hr = LoadVirtualNames(session);
  if (FAILED(hr)) return hr;

  m_resourceDescriptor.Empty();
  // Without a hardware asset the descriptor stays empty.
  if (CComPtr<IIviHardwareAsset> asset = GetObject(session, &IIviSession::get_HardwareAsset))
    m_resourceDescriptor = GetString(asset.p, &IIviHardwareAsset::get_IOResourceDescriptor);

  // Any VARIANT_BOOL other than VARIANT_FALSE counts as on.
  m_cache = GetValue(session, &IIviDriverSession::get_Cache) != VARIANT_FALSE;
  m_interchangeCheck = GetValue(session, &IIviDriverSession::get_InterchangeCheck) != VARIANT_FALSE;
  m_queryInstrumentStatus = GetValue(session, &IIviDriverSession::get_QueryInstrStatus) != VARIANT_FALSE;
  m_rangeCheck = GetValue(session, &IIviDriverSession::get_RangeCheck) != VARIANT_FALSE;
  m_recordCoercions = GetValue(session, &IIviDriverSession::get_RecordCoercions) != VARIANT_FALSE;
  m_simulate = GetValue(session, &IIviDriverSession::get_Simulate) != VARIANT_FALSE;

  return ProcessDriverSetup(GetString(session, &IIviDriverSession::get_DriverSetup));
}

HRESULT CDriver::LoadConfigurableInitialSettings(IIviDriverSession* session) {
  if (!session) return ReportInvalidValue("LoadConfigurableInitialSettings", "spDriverSession", static_cast<LONG>(0));
  // The session is passed as IIviSession so that LoadSettingsOf reads
  // IIviSession::get_DataComponents.
  return LoadSettingsOf(*this, static_cast<IIviSession*>(session));
}

HRESULT CDriver::LoadConfigurableInitialSettings(IIviSoftwareModule* module) {
  if (!module) return ReportInvalidValue("LoadConfigurableInitialSettings", "spSoftwareModule", static_cast<LONG>(0));
  return LoadSettingsOf(*this, module);
}

// Each String, Integer, Real or Boolean component is stored under its trimmed, lower-cased name; a
// later duplicate name overwrites an earlier one. The type names are matched case-insensitively.
HRESULT CDriver::LoadConfigurableInitialSettings(IIviStructure* settings) {
  if (!settings) return ReportInvalidValue("LoadConfigurableInitialSettings", "spConfigSettings", static_cast<LONG>(0));
  try {
    CComPtr<IIviDataComponentCollection> components = GetObject(settings, &IIviStructure::get_DataComponents);
    const LONG count = GetCount(Need(components));
    // Collections here are indexed from 1 through their count.
    for (LONG i = 1; i <= count; ++i) {
      CComPtr<IIviDataComponent> item = GetItem(components.p, CComVariant(i, VT_INT));
      CString name = GetString(item.p, &IIviDataComponent::get_Name);
      name.Trim();
      name.MakeLower();
      const CString type = GetString(item.p, &IIviDataComponent::get_Type);

      CComVariant value;
      if (type.CompareNoCase("String") == 0) {
        CComQIPtr<IIviString> setting(item.p);
        CComBSTR text;
        // A component whose type names a kind it does not implement throws E_POINTER through Need;
        // the settings stored so far stay.
        Check(Need(setting)->get_Value(&text));
        value = text;
      } else if (type.CompareNoCase("Integer") == 0) {
        CComQIPtr<IIviInteger> setting(item.p);
        value = CComVariant(GetValue(Need(setting), &IIviInteger::get_Value));
      } else if (type.CompareNoCase("Real") == 0) {
        CComQIPtr<IIviReal> setting(item.p);
        value = CComVariant(GetValue(Need(setting), &IIviReal::get_Value));
      } else if (type.CompareNoCase("Boolean") == 0) {
        CComQIPtr<IIviBoolean> setting(item.p);
        const bool on = GetValue(Need(setting), &IIviBoolean::get_Value) != VARIANT_FALSE;
        // The Boolean is stored as a SHORT VARIANT_TRUE or VARIANT_FALSE, so the variant is VT_I2
        // rather than VT_BOOL.
        value = CComVariant(static_cast<SHORT>(on ? VARIANT_TRUE : VARIANT_FALSE));
      } else {
        continue;  // structures, API references and unknown types are not settings
      }
      m_initialSettings[name] = value;
    }
  } catch (const CAtlException& e) {
    return e.m_hr;
  }
  // The model setting is applied only after every component was read without an exception.
  return ApplyModelInitialSetting();
}

// Both maps are cleared first, so a failure leaves only the names read before it.
HRESULT CDriver::LoadVirtualNames(IIviDriverSession* session) {
  m_virtualNames.clear();
  m_physicalToVirtualNames.clear();
  if (!session) return E_POINTER;

  // The forward map keys the lower-cased virtual name to the physical name as written; the reverse
  // map keys the lower-cased physical name to the virtual name as written.
  const auto add = [this](const CString& virtualName, const CString& physicalName) {
    m_virtualNames[Lowered(virtualName)] = physicalName;
    m_physicalToVirtualNames[Lowered(physicalName)] = virtualName;
  };
  // Refuses a virtual name whose names would pass the cap; the names read so far stay.
  const auto tooMany = [this](const CString& name, const CString& range) {
    const CString detail = "The virtual names of " + name + " would pass the limit of " +
                           CString(std::to_string(kMaxVirtualNames)) + " names.";
    return ReportErrorWithDetail(zv::msg::kInvalidValue, detail, range, "LoadVirtualNames", "VirtualRanges");
  };

  try {
    CComPtr<IIviVirtualNameCollection> names = GetObject(session, &IIviSession::get_VirtualNames);
    const LONG count = GetCount(Need(names));
    // made counts every name added so far, duplicates included, and is checked before each
    // addition.
    long long made = 0;
    for (LONG i = 1; i <= count; ++i) {
      CComPtr<IIviVirtualName> item = GetItem(names.p, CComVariant(i));
      const CString name = GetString(item.p, &IIviVirtualName::get_Name);
      const CString mapTo = GetString(item.p, &IIviVirtualName::get_MapTo);
      CComPtr<IIviVirtualRangeCollection> ranges = GetObject(item.p, &IIviVirtualName::get_VirtualRanges);
      const LONG rangeCount = GetCount(Need(ranges));
      // A virtual name without ranges maps as one name to its MapTo.
      if (rangeCount == 0) {
        if (made + 1 > kMaxVirtualNames) return tooMany(name, name);
        ++made;
        add(name, mapTo);
        continue;
      }
      for (LONG r = 1; r <= rangeCount; ++r) {
        CComPtr<IIviVirtualRange> range = GetItem(ranges.p, CComVariant(r));
        // In 64 bits, so that no index wraps whatever the store holds.
        const long long min = GetValue(range.p, &IIviVirtualRange::get_Min);
        const long long max = GetValue(range.p, &IIviVirtualRange::get_Max);
        const long long start = GetValue(range.p, &IIviVirtualRange::get_StartingPhysicalIndex);
        // A range with max below min adds nothing and is skipped without an error.
        if (max < min) continue;
        // For name "ch", MapTo "CH", min 1, max 3, start 5 this adds ch1→CH5, ch2→CH6, ch3→CH7 and
        // raises made by 3; passing the cap reports the range as "1-3".
        if (made + (max - min + 1) > kMaxVirtualNames)
          return tooMany(name, CString(std::to_string(min) + "-" + std::to_string(max)));
        made += max - min + 1;
        for (long long k = min; k <= max; ++k)
          add(name + CString(std::to_string(k)), mapTo + CString(std::to_string(k + start - min)));
      }
    }
  } catch (const CAtlException& e) {
    return e.m_hr;
  }
  return S_OK;
}

// Each physical name maps to its RC name, with keys as the server returns them, not lower-cased; a
// later duplicate overwrites an earlier one.
HRESULT CDriver::LoadSoftwareModuleData(IIviSoftwareModule* module) {
  if (!module) return E_POINTER;
  try {
    CComPtr<IIviPhysicalNameCollection> names = GetObject(module, &IIviSoftwareModule::get_PhysicalNames);
    const LONG count = GetCount(Need(names));
    for (LONG i = 1; i <= count; ++i) {
      CComPtr<IIviPhysicalName> item = GetItem(names.p, CComVariant(i));
      m_softwareModuleNames[GetString(item.p, &IIviPhysicalName::get_Name)] =
          GetString(item.p, &IIviPhysicalName::get_RCName);
    }
  } catch (const CAtlException& e) {
    return e.m_hr;
  }
  return S_OK;
}
