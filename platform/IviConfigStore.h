// The IVI Configuration Server on Linux: a COM class (CLSID_IviConfigStore)
// whose store object reads the IVI configuration store, the XML file that the
// IVI shared components keep, and answers through the configuration server's
// interfaces under their published names and interface IDs: the store
// (IIviConfigStore), driver sessions (IIviSession, IIviDriverSession),
// hardware assets, software modules, data components (the configurable
// initial settings: IIviStructure, IIviString, IIviInteger, IIviReal,
// IIviBoolean), virtual names and ranges, physical names, and their
// collections (Count, and Item by 1-based index or by name).
//
// Which file. The store object's ProcessDefaultLocation is the environment
// variable IVICONFIGSERVERDEFAULT, where the configuration server keeps a
// process's default location (read with secure_getenv: a process running
// with raised privileges never takes it). Its MasterLocation is the registry
// value "MasterStore" under HKEY_LOCAL_MACHINE "SOFTWARE\IVI\CONFIGURATIONSERVER"
// when set, else "IviConfigurationStore.xml" in the IVI data folder
// (zv::IviDataDir: the "Data" folder of the IVI root folder unless the
// registry names another). A client loads the process default when it is not
// empty and the master otherwise; a process default that cannot be read is an
// error, not a reason to load the master.
//
// Installed or not. The class is entered into the class table when the
// platform library is loaded. Creating an object succeeds only while a store
// file is there to load: the process default is set, or the master file
// exists. Otherwise creation fails with REGDB_E_CLASSNOTREG, as on a system
// without the IVI shared components.
//
// The file. XML 1.0 in UTF-8 (a byte-order mark is allowed) or in the
// encodings US-ASCII and ISO-8859-1 when the XML declaration names them;
// elements, attributes, character data, the five predefined entities,
// character references, comments, CDATA sections and processing
// instructions. A document type declaration is refused (no entity can be
// defined). At most kMaxConfigStoreFileSize bytes and kMaxConfigStoreDepth
// levels of elements. The layout is the one the configuration server writes:
// the root IviConfigStore with its collections SoftwareModules,
// HardwareAssets, DriverSessions and LogicalNames; each object owned where it
// is written in full with an "id" attribute, referred to elsewhere by an empty
// element with an "idref" attribute (a driver session names its software
// module with IviSoftwareModuleRef). Ids are resolved after the whole file is
// read. Elements the store does not use are skipped, so newer files load.
// Values: booleans 0, 1, true or false; integers decimal and 32 bits; reals
// in the C form (strtod without locale); strings as written, except that a
// string of white space only is empty. Missing switches of a driver session
// take the IVI defaults (Cache and RangeCheck on, the others off).
//
// Errors. A file that cannot be read, or that breaks any rule above, fails
// Deserialize with an HRESULT (HRESULT_FROM_WIN32 of the system error for
// reading, kConfigStoreInvalidFile for content) and sets the thread's error
// object, whose description names the file and, for content, the line and
// what is wrong: "IVI configuration store /x/IviConfigurationStore.xml,
// line 12: the end tag </Name> does not match the start tag <Description> of
// line 11". A failed Deserialize keeps what the store held before.
//
// Names. GetDriverSession looks at the logical names first (following one to
// its driver session) and then at the driver sessions' names; Item by name
// takes the first item of that name. Names are compared exactly, case
// included.
//
// Virtual ranges. Min, Max and StartingPhysicalIndex are 32-bit; the number
// of names a range gives (Max - Min + 1, counted in 64 bits; none when Max is
// below Min) may not exceed kMaxVirtualRangeNames.
//
// Every object is safe to use from any thread. An object handed out keeps the
// store contents it came from alive, also after a later Deserialize.
#pragma once

#include <cstddef>
#include <string>

#include "core/Guids.h"
#include "platform/ComObject.h"

struct IIviDataComponent;
struct IIviDataComponentCollection;
struct IIviHardwareAsset;
struct IIviSoftwareModule;
struct IIviSoftwareModuleCollection;
struct IIviPhysicalName;
struct IIviPhysicalNameCollection;
struct IIviVirtualName;
struct IIviVirtualNameCollection;
struct IIviVirtualRange;
struct IIviVirtualRangeCollection;

namespace zv {

// A collection of the configuration server: its Count and its Item, by a
// 1-based index (any integer VARIANT type) or by name (VT_BSTR). An index out
// of range or an unknown name gives DISP_E_BADINDEX, another VARIANT type
// DISP_E_TYPEMISMATCH.
template <class Item>
struct IviCollectionOf : IUnknown {
  virtual HRESULT get_Count(LONG* pVal) = 0;
  virtual HRESULT get_Item(VARIANT index, Item** pVal) = 0;

 protected:
  ~IviCollectionOf() = default;
};

}  // namespace zv

// Every getter below gives E_POINTER for a null out pointer. A string comes
// back as a new BSTR that the caller frees; an interface with one reference,
// or null where the store has no such object (a session without a hardware
// asset or software module).

// ---------------------------------------------------------------- data components
struct IIviDataComponent : IUnknown {
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT get_Description(BSTR* pVal) = 0;
  // "Structure", "Boolean", "Real", "Integer", "String" or "APIReference".
  virtual HRESULT get_Type(BSTR* pVal) = 0;
  virtual HRESULT get_ReadOnly(VARIANT_BOOL* pVal) = 0;
  // "Required", "Optional" or "None" as the file says.
  virtual HRESULT get_UsedInSession(BSTR* pVal) = 0;
  virtual HRESULT get_HelpContextID(LONG* pVal) = 0;
  virtual HRESULT get_HelpFilePath(BSTR* pVal) = 0;
  virtual HRESULT get_SoftwareModuleKey(BSTR* pVal) = 0;

 protected:
  ~IIviDataComponent() = default;
};

struct IIviDataComponentCollection : zv::IviCollectionOf<IIviDataComponent> {
 protected:
  ~IIviDataComponentCollection() = default;
};

struct IIviStructure : IIviDataComponent {
  virtual HRESULT get_DataComponents(IIviDataComponentCollection** pVal) = 0;

 protected:
  ~IIviStructure() = default;
};

struct IIviString : IIviDataComponent {
  virtual HRESULT get_Value(BSTR* pVal) = 0;

 protected:
  ~IIviString() = default;
};

struct IIviInteger : IIviDataComponent {
  virtual HRESULT get_Value(LONG* pVal) = 0;
  virtual HRESULT get_Units(BSTR* pVal) = 0;

 protected:
  ~IIviInteger() = default;
};

struct IIviReal : IIviDataComponent {
  virtual HRESULT get_Value(DOUBLE* pVal) = 0;
  virtual HRESULT get_Units(BSTR* pVal) = 0;

 protected:
  ~IIviReal() = default;
};

struct IIviBoolean : IIviDataComponent {
  // VARIANT_TRUE or VARIANT_FALSE.
  virtual HRESULT get_Value(VARIANT_BOOL* pVal) = 0;

 protected:
  ~IIviBoolean() = default;
};

// ---------------------------------------------------------------- names
struct IIviVirtualRange : IUnknown {
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT get_Min(LONG* pVal) = 0;
  virtual HRESULT get_Max(LONG* pVal) = 0;
  virtual HRESULT get_StartingPhysicalIndex(LONG* pVal) = 0;

 protected:
  ~IIviVirtualRange() = default;
};

struct IIviVirtualRangeCollection : zv::IviCollectionOf<IIviVirtualRange> {
 protected:
  ~IIviVirtualRangeCollection() = default;
};

struct IIviVirtualName : IUnknown {
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT get_MapTo(BSTR* pVal) = 0;
  virtual HRESULT get_VirtualRanges(IIviVirtualRangeCollection** pVal) = 0;

 protected:
  ~IIviVirtualName() = default;
};

struct IIviVirtualNameCollection : zv::IviCollectionOf<IIviVirtualName> {
 protected:
  ~IIviVirtualNameCollection() = default;
};

struct IIviPhysicalName : IUnknown {
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT get_RCName(BSTR* pVal) = 0;
  // The nested physical names (child repeated capabilities).
  virtual HRESULT get_PhysicalNames(IIviPhysicalNameCollection** pVal) = 0;

 protected:
  ~IIviPhysicalName() = default;
};

struct IIviPhysicalNameCollection : zv::IviCollectionOf<IIviPhysicalName> {
 protected:
  ~IIviPhysicalNameCollection() = default;
};

// ---------------------------------------------------------------- global objects
struct IIviHardwareAsset : IUnknown {
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT get_Description(BSTR* pVal) = 0;
  virtual HRESULT get_DataComponents(IIviDataComponentCollection** pVal) = 0;
  virtual HRESULT get_IOResourceDescriptor(BSTR* pVal) = 0;

 protected:
  ~IIviHardwareAsset() = default;
};

struct IIviSoftwareModule : IUnknown {
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT get_Description(BSTR* pVal) = 0;
  virtual HRESULT get_DataComponents(IIviDataComponentCollection** pVal) = 0;
  virtual HRESULT get_ModulePath(BSTR* pVal) = 0;
  virtual HRESULT get_Prefix(BSTR* pVal) = 0;
  virtual HRESULT get_ProgID(BSTR* pVal) = 0;
  virtual HRESULT get_SupportedInstrumentModels(BSTR* pVal) = 0;
  virtual HRESULT get_PhysicalNames(IIviPhysicalNameCollection** pVal) = 0;

 protected:
  ~IIviSoftwareModule() = default;
};

struct IIviSoftwareModuleCollection : zv::IviCollectionOf<IIviSoftwareModule> {
 protected:
  ~IIviSoftwareModuleCollection() = default;
};

struct IIviSession : IUnknown {
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT get_Description(BSTR* pVal) = 0;
  virtual HRESULT get_DataComponents(IIviDataComponentCollection** pVal) = 0;
  virtual HRESULT get_HardwareAsset(IIviHardwareAsset** pVal) = 0;
  virtual HRESULT get_SoftwareModule(IIviSoftwareModule** pVal) = 0;
  virtual HRESULT get_SoftwareModuleName(BSTR* pVal) = 0;
  virtual HRESULT get_VirtualNames(IIviVirtualNameCollection** pVal) = 0;

 protected:
  ~IIviSession() = default;
};

// A driver session: a session with the IVI switches and a DriverSetup string.
struct IIviDriverSession : IIviSession {
  virtual HRESULT get_Cache(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT get_DriverSetup(BSTR* pVal) = 0;
  virtual HRESULT get_InterchangeCheck(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT get_QueryInstrStatus(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT get_RangeCheck(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT get_RecordCoercions(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT get_Simulate(VARIANT_BOOL* pVal) = 0;

 protected:
  ~IIviDriverSession() = default;
};

struct IIviConfigStore : IUnknown {
  // The store's own header elements, from the file last loaded.
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT get_Description(BSTR* pVal) = 0;
  virtual HRESULT get_Vendor(BSTR* pVal) = 0;
  virtual HRESULT get_Revision(BSTR* pVal) = 0;
  virtual HRESULT get_SpecificationMajorVersion(LONG* pVal) = 0;
  virtual HRESULT get_SpecificationMinorVersion(LONG* pVal) = 0;
  // Where the store files are (see the top of this file); read anew each time.
  virtual HRESULT get_MasterLocation(BSTR* pVal) = 0;
  virtual HRESULT get_ProcessDefaultLocation(BSTR* pVal) = 0;
  // The file last loaded; empty before.
  virtual HRESULT get_ActualLocation(BSTR* pVal) = 0;
  // Loads the store file at location (8-bit path bytes widened one to one);
  // E_INVALIDARG for a null or empty location.
  virtual HRESULT Deserialize(BSTR location) = 0;
  virtual HRESULT get_SoftwareModules(IIviSoftwareModuleCollection** pVal) = 0;
  // The driver session of a logical name or of a driver session's name;
  // zv::kConfigStoreSessionNotFound when there is none.
  virtual HRESULT GetDriverSession(BSTR name, IIviDriverSession** pVal) = 0;

 protected:
  ~IIviConfigStore() = default;
};

ZV_DECLARE_IID(IIviConfigStore, IID_IIviConfigStore)
ZV_DECLARE_IID(IIviSession, IID_IIviSession)
ZV_DECLARE_IID(IIviDriverSession, IID_IIviDriverSession)
ZV_DECLARE_IID(IIviHardwareAsset, IID_IIviHardwareAsset)
ZV_DECLARE_IID(IIviSoftwareModule, IID_IIviSoftwareModule)
ZV_DECLARE_IID(IIviSoftwareModuleCollection, IID_IIviSoftwareModuleCollection)
ZV_DECLARE_IID(IIviDataComponent, IID_IIviDataComponent)
ZV_DECLARE_IID(IIviDataComponentCollection, IID_IIviDataComponentCollection)
ZV_DECLARE_IID(IIviStructure, IID_IIviStructure)
ZV_DECLARE_IID(IIviString, IID_IIviString)
ZV_DECLARE_IID(IIviInteger, IID_IIviInteger)
ZV_DECLARE_IID(IIviReal, IID_IIviReal)
ZV_DECLARE_IID(IIviBoolean, IID_IIviBoolean)
ZV_DECLARE_IID(IIviVirtualName, IID_IIviVirtualName)
ZV_DECLARE_IID(IIviVirtualNameCollection, IID_IIviVirtualNameCollection)
ZV_DECLARE_IID(IIviVirtualRange, IID_IIviVirtualRange)
ZV_DECLARE_IID(IIviVirtualRangeCollection, IID_IIviVirtualRangeCollection)
ZV_DECLARE_IID(IIviPhysicalName, IID_IIviPhysicalName)
ZV_DECLARE_IID(IIviPhysicalNameCollection, IID_IIviPhysicalNameCollection)

namespace zv {

// The environment variable that holds the process default location.
inline constexpr const char* kIviConfigServerDefaultVariable = "IVICONFIGSERVERDEFAULT";
// The registry value that names the master store, under HKEY_LOCAL_MACHINE.
inline constexpr const char* kIviConfigServerRegistryKey = "SOFTWARE\\IVI\\CONFIGURATIONSERVER";
inline constexpr const char* kIviMasterStoreValueName = "MasterStore";
// The file name of the master store in the IVI data folder.
inline constexpr const char* kIviConfigStoreFileName = "IviConfigurationStore.xml";

// Limits of a store file.
inline constexpr std::size_t kMaxConfigStoreFileSize = std::size_t{16} << 20;  // 16 MiB
inline constexpr int kMaxConfigStoreDepth = 64;                                // element levels
inline constexpr long long kMaxVirtualRangeNames = 65536;                      // names per virtual range

// A driver session or logical name that the store does not hold: the COM form
// of the configuration server's SESSION_NOT_FOUND (0xBFFA1203).
inline constexpr HRESULT kConfigStoreSessionNotFound = hr_(0x80041203u);
// A store file whose content is not valid: HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
inline constexpr HRESULT kConfigStoreInvalidFile = hr_(0x8007000Du);

// The process default location: the environment variable's value, empty when unset.
std::string IviConfigStoreProcessDefaultLocation();
// The master location (see the top of this file).
std::string IviConfigStoreMasterLocation();
// Whether a configuration server counts as installed: the process default
// is set or the master file exists.
bool IsIviConfigServerInstalled();

// A new, empty store object (nothing loaded), whatever IsIviConfigServerInstalled says.
HRESULT CreateIviConfigStore(IIviConfigStore** ppStore);
// Enters the configuration server class into the class table (done when the
// platform library is loaded; again after a test revoked it).
HRESULT RegisterIviConfigServer();

}  // namespace zv
