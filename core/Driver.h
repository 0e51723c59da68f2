// CDriver: the session object of one driver instance and the root of its node
// tree. It holds what exists once per session: the six IVI switches and their
// configured copies, the configuration gathered by Initialize (option string,
// logical name, resource descriptor, DriverSetup and their maps), the
// instrument's identification, the identity block that the driver class fills
// at final construction, the XML trace log, the coercion-record queue, the
// call-context stack and the personality maps. Channel objects reach all of
// this through their root.
//
// CDriver is abstract: the driver class supplies the final-construct and
// final-release hooks, the initialise and close hooks, the I/O session, the
// error reporter, the class name and the child descriptors.
//
// Locking: a driver tree has one re-entrant lock, owned by the driver and
// shared (through a counted reference) with every child attached to it, so a
// child that a client still holds after Close keeps a valid lock. The COM
// entries of the driver and of its children all take this one lock, which
// keeps the shared call-context stack, trace log and session consistent.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/DriverDescription.h"
#include "core/IEnumFormatter.h"
#include "core/Node.h"
#include "core/Personality.h"
#include "platform/ComBstr.h"
#include "platform/ComObject.h"

class CMethodInfo;

namespace zv {

// Makes an error reporter for a node that has left its tree (it can no longer
// reach the driver's). The node passes itself as the call-context provider.
using DetachedReporterFactory = std::function<std::shared_ptr<IErrorReporter>(ICallContextProvider*)>;

// What a driver tree shares with every node that was ever attached to it: the
// tree's one re-entrant lock and the way a detached node makes its own error
// reporter. Held through counted references, so it outlives the driver.
class NodeTreeShared {
 public:
  void Lock() { m_mutex.lock(); }
  void Unlock() noexcept { m_mutex.unlock(); }
  bool TryLock() noexcept { return m_mutex.try_lock(); }

  // Set by the driver class (usually at final construction); may stay empty.
  void SetDetachedReporterFactory(DetachedReporterFactory factory);
  // A new reporter for a detached node; null when no factory is set.
  std::shared_ptr<IErrorReporter> MakeDetachedReporter(ICallContextProvider* provider);

 private:
  std::recursive_mutex m_mutex;
  std::mutex m_factoryMutex;
  DetachedReporterFactory m_factory;
};

// Pushes a call context on the root driver of a node for a scope and removes
// it again on every exit, also on an exception. A node outside any tree has no
// root: nothing is pushed and Attached() is false (the entry then refuses the
// call with message 12).
class CallContextScope {
 public:
  CallContextScope(CNode* node, const CMethodInfo& info);
  ~CallContextScope();
  CallContextScope(const CallContextScope&) = delete;
  CallContextScope& operator=(const CallContextScope&) = delete;

  bool Attached() const noexcept { return m_driver != nullptr; }
  CDriver* Driver() const noexcept { return m_driver; }

 private:
  CDriver* m_driver = nullptr;
};

}  // namespace zv

// The coercion records of a session, oldest first, with a fixed capacity.
class CCoercionRecordQueue {
 public:
  explicit CCoercionRecordQueue(ULONG capacity) : m_capacity(capacity) {}

  ULONG GetCapacity() const noexcept { return m_capacity; }
  size_t GetCount() const noexcept { return m_records.size(); }
  bool IsEmpty() const noexcept { return m_records.empty(); }
  // Adds a record; a full queue drops its oldest record first. A queue of
  // capacity 0 keeps nothing.
  void Add(const CString& record);
  // Removes the oldest record into record; false (record untouched) when empty.
  bool RemoveOldest(CString& record);

 private:
  std::deque<CString> m_records;
  ULONG m_capacity;
};

namespace zv {
// Creation and deletion of a driver's trace log; defined with the trace log.
CTraceLog* NewTraceLog();
void DeleteTraceLog(CTraceLog* log) noexcept;
}  // namespace zv

// Two IVI inherent interfaces of the driver object, as the framework calls
// them on its own object: Initialize resets through IIviDriverUtility and
// ApplyInitialSettings writes the switches through IIviDriverOperation, so
// that both calls pass the COM entries (lock, call context, checks, trace)
// and the driver class's bodies. Both derive from IUnknown directly; the
// method order is the interfaces' published order, on which clients that call
// through the table depend. The driver class implements them with forwarders
// to its COM entries.
class IIviDriverOperation : public IUnknown {
 public:
  virtual HRESULT get_LogicalName(BSTR* val) = 0;
  virtual HRESULT get_IoResourceDescriptor(BSTR* val) = 0;
  virtual HRESULT get_Cache(VARIANT_BOOL* val) = 0;
  virtual HRESULT put_Cache(VARIANT_BOOL val) = 0;
  virtual HRESULT get_InterchangeCheck(VARIANT_BOOL* val) = 0;
  virtual HRESULT put_InterchangeCheck(VARIANT_BOOL val) = 0;
  virtual HRESULT get_QueryInstrumentStatus(VARIANT_BOOL* val) = 0;
  virtual HRESULT put_QueryInstrumentStatus(VARIANT_BOOL val) = 0;
  virtual HRESULT get_RangeCheck(VARIANT_BOOL* val) = 0;
  virtual HRESULT put_RangeCheck(VARIANT_BOOL val) = 0;
  virtual HRESULT get_RecordCoercions(VARIANT_BOOL* val) = 0;
  virtual HRESULT put_RecordCoercions(VARIANT_BOOL val) = 0;
  virtual HRESULT get_Simulate(VARIANT_BOOL* val) = 0;
  virtual HRESULT put_Simulate(VARIANT_BOOL val) = 0;
  virtual HRESULT get_DriverSetup(BSTR* val) = 0;
  virtual HRESULT InvalidateAllAttributes() = 0;
  virtual HRESULT ClearInterchangeWarnings() = 0;
  virtual HRESULT GetNextInterchangeWarning(BSTR* val) = 0;
  virtual HRESULT ResetInterchangeCheck() = 0;
  virtual HRESULT GetNextCoercionRecord(BSTR* val) = 0;

 protected:
  ~IIviDriverOperation() = default;
};

class IIviDriverUtility : public IUnknown {
 public:
  virtual HRESULT Reset() = 0;
  virtual HRESULT ResetWithDefaults() = 0;
  virtual HRESULT Disable() = 0;
  virtual HRESULT SelfTest(LONG* TestResult, BSTR* TestMessage) = 0;
  virtual HRESULT ErrorQuery(LONG* ErrorCode, BSTR* ErrorMessage) = 0;
  virtual HRESULT LockObject() = 0;
  virtual HRESULT UnlockObject() = 0;

 protected:
  ~IIviDriverUtility() = default;
};

ZV_DECLARE_IID(IIviDriverOperation, IID_IIviDriverOperation)
ZV_DECLARE_IID(IIviDriverUtility, IID_IIviDriverUtility)

class CDriver : public CNode, public IPersonalityHost, public IEnumFormatter {
 public:
  CDriver();
  CDriver(const CDriver&) = delete;
  CDriver& operator=(const CDriver&) = delete;

  // Two bases are IUnknown; one declaration of each operation here keeps a
  // call on the driver unambiguous (the COM object class supplies them).
  HRESULT QueryInterface(REFIID riid, void** ppv) override = 0;
  ULONG AddRef() override = 0;
  ULONG Release() override = 0;

  // ---------------------------------------------------------------- CNode operations answered by the driver
  ~CDriver() override;
  // OnFinalConstruct, then the coercion-record queue (whatever the hook
  // returned); returns the hook's result.
  HRESULT FinalConstructNode() override;
  // OnFinalRelease, then the node's link release.
  void FinalReleaseNode() override;
  CDriver* GetDriver() override;
  CNode* GetRoot() override;
  CTraceLog* GetTraceLog() override;
  // The instrument model while initialised, else empty.
  CString GetModel() override;
  CString GetResourceDescriptor() override;
  CString GetOptionValue(const CString& name) override;
  CString GetDriverSetupValue(const CString& key) override;
  bool GetInitialSetting(const CString& name, bool* value) override;
  bool GetInitialSetting(const CString& name, double* value) override;
  bool GetInitialSetting(const CString& name, LONG* value) override;
  bool GetInitialSetting(const CString& name, CString& value) override;
  // Copies the stored setting; a failing copy sets VT_ERROR with the code and
  // throws CAtlException with it.
  bool GetInitialSetting(const CString& name, VARIANT* value) override;
  // The physical name of a virtual name (the name itself when unknown); then
  // only the text after the first "!!", when there is one.
  CString MapVirtualName(const CString& name) override;
  // The virtual name of a physical name; the name itself when unknown.
  CString LookupVirtualName(const CString& name) override;
  // The software module's name under "<repCapName>!!<name>" (exact); the name itself when absent.
  CString MapRepCapName(const CString& repCapName, const CString& name) override;
  bool IsInitialized() override;
  bool IsAvailable() override;
  HRESULT CheckAvailable() override;
  bool IsCacheEnabled() override;
  bool IsInterchangeCheckEnabled() override;
  bool IsQueryInstrumentStatusEnabled() override;
  bool IsRangeCheckEnabled() override;
  bool IsRecordCoercionsEnabled() override;
  bool IsSimulating() override;
  CCoercionRecordQueue* GetCoercionRecords() override;

  // IInstrErrorPoller: the default status poll ("*ESR?"); the driver class replaces it.
  HRESULT PollInstrumentStatus() override;
  // ICallContextProvider: the head of the call-context stack; throws
  // CAtlException(E_FAIL) when no call is in progress.
  const CMethodInfo* GetCurrentCallContext() override;

  // IPersonalityHost
  HRESULT ActivatePersonality(BSTR name) override;

  // IEnumFormatter (bodies with the enum-command conversion)
  HRESULT FormatEnum(const CString& enumName, LONG value, CString& command) override;
  HRESULT ParseEnum(const CString& enumName, const CString& response, LONG* value) override;
  LONG GetMaxEnumLength(const CString& enumName) override;

  // ---------------------------------------------------------------- CDriver's own virtual operations
  // Hooks of the driver class: final construction (before the queue is made) and final release.
  virtual HRESULT OnFinalConstruct() = 0;
  virtual void OnFinalRelease() = 0;
  // IVI inherent capabilities. Every operation checks its own out pointers
  // (message 22); text goes out as new BSTRs that the caller frees.
  //
  // Close: message 12 when not initialised; otherwise closes the
  // personalities, asks the trace log to close its file when the record of
  // this call completes, closes the session, empties the driver's value
  // cache, clears the initialised flag and closes and tears down the tree.
  virtual HRESULT Close();
  // Initialize: configuration (LoadConfiguration), the interchange-check
  // refusal, StartTracing, OpenIo, then, initialised: QueryInstrumentIdentity,
  // with idQuery the model check (message 27), InitializeNodeTree and with
  // reset Reset through the driver's own IIviDriverUtility (message 28 when it
  // fails). A failure from OpenIo on (or an exception) closes the session it
  // opened, tears the tree down, closes the trace file it opened and leaves the
  // driver uninitialised, with the thread's error object of that failure.
  virtual HRESULT Initialize(BSTR resourceName, VARIANT_BOOL idQuery, VARIANT_BOOL reset, BSTR optionString);
  virtual HRESULT get_Initialized(VARIANT_BOOL* val);
  virtual HRESULT Disable();
  virtual HRESULT ErrorQuery(LONG* errorCode, BSTR* errorMessage);
  virtual HRESULT LockObject();
  virtual HRESULT Reset();
  virtual HRESULT ResetWithDefaults();
  virtual HRESULT SelfTest(LONG* testResult, BSTR* testMessage);
  virtual HRESULT UnlockObject();
  virtual HRESULT get_Description(BSTR* val);
  virtual HRESULT get_Revision(BSTR* val);
  virtual HRESULT get_Vendor(BSTR* val);
  virtual HRESULT get_GroupCapabilities(BSTR* val);
  virtual HRESULT get_Identifier(BSTR* val);
  virtual HRESULT get_InstrumentFirmwareRevision(BSTR* val);
  virtual HRESULT get_InstrumentManufacturer(BSTR* val);
  virtual HRESULT get_InstrumentModel(BSTR* val);
  virtual HRESULT get_SpecificationMajorVersion(LONG* val);
  virtual HRESULT get_SpecificationMinorVersion(LONG* val);
  virtual HRESULT get_SupportedInstrumentModels(BSTR* val);
  virtual HRESULT get_LogicalName(BSTR* val);
  virtual HRESULT get_IoResourceDescriptor(BSTR* val);
  virtual HRESULT get_Cache(VARIANT_BOOL* val);
  virtual HRESULT put_Cache(VARIANT_BOOL val);
  virtual HRESULT get_InterchangeCheck(VARIANT_BOOL* val);
  virtual HRESULT put_InterchangeCheck(VARIANT_BOOL val);
  virtual HRESULT get_QueryInstrumentStatus(VARIANT_BOOL* val);
  virtual HRESULT put_QueryInstrumentStatus(VARIANT_BOOL val);
  virtual HRESULT get_RangeCheck(VARIANT_BOOL* val);
  virtual HRESULT put_RangeCheck(VARIANT_BOOL val);
  virtual HRESULT get_RecordCoercions(VARIANT_BOOL* val);
  virtual HRESULT put_RecordCoercions(VARIANT_BOOL val);
  virtual HRESULT get_Simulate(VARIANT_BOOL* val);
  virtual HRESULT put_Simulate(VARIANT_BOOL val);
  virtual HRESULT get_DriverSetup(BSTR* val);
  virtual HRESULT InvalidateAllAttributes();
  virtual HRESULT ClearInterchangeWarnings();
  virtual HRESULT GetNextInterchangeWarning(BSTR* warning);
  virtual HRESULT ResetInterchangeCheck();
  virtual HRESULT GetNextCoercionRecord(BSTR* val);
  virtual HRESULT AttachToExistingCSession(LONG session);
  virtual HRESULT get_NativeCHandle(LONG* val);
  // Initialize's steps that the driver class may extend.
  // Unless simulating: "*IDN?" through the session's polling string query;
  // the first four non-empty comma-separated fields, trimmed, become
  // manufacturer, model, serial number and firmware revision.
  virtual HRESULT QueryInstrumentIdentity();
  // Unless simulating: opens the session on the resource descriptor with the
  // driver as status poller and enum formatter and its error reporter; an
  // unknown resource is reported as message 29 naming the descriptor.
  virtual HRESULT OpenIo();
  // Closes the session, simulating or not.
  virtual HRESULT CloseIo();
  // Re-applies the switches configured at Initialize through the driver's own IIviDriverOperation.
  virtual HRESULT ApplyInitialSettings();
  // The serial number of the identification reply.
  virtual CString GetSerialNumber();
  // Stores the QueryInstrumentStatus switch without any instrument I/O.
  virtual void SetQueryInstrumentStatus(bool enabled);
  // The Reset and IdQuery arguments of the last Initialize.
  virtual bool GetResetFlag();
  virtual bool GetIdQueryFlag();

  // ---------------------------------------------------------------- option string and DriverSetup
  HRESULT ParseOptionString(const CString& options);
  // Always S_OK.
  HRESULT SplitNameValuePairs(const CString& text, std::map<CString, CString>& pairs);
  HRESULT ProcessInitOption(const CString& name, const CString& value);
  HRESULT ProcessDriverSetup(const CString& text);
  HRESULT ProcessDriverSetupOption(const CString& key, const CString& value);
  // Always S_OK.
  HRESULT ApplyModelInitialSetting();

  // ---------------------------------------------------------------- Initialize and Close steps
  // Reads the switch defaults, the configuration store and the option string
  // into the session's fields.
  HRESULT LoadConfiguration(BSTR resourceName, BSTR optionString);
  // Builds the tree with the driver as root, then runs the driver's
  // OnInitialize and the children's, each after the step before succeeded; a
  // failure tears the tree down again and is the result.
  HRESULT InitializeNodeTree();
  // Runs the children's OnClose (children first), then the driver's, each
  // after the step before succeeded, and tears the tree down in any case;
  // the first failure is the result.
  HRESULT CloseNodeTree();

  // ---------------------------------------------------------------- Configuration store
  // The readers of the IVI configuration store that LoadConfiguration calls
  // (interfaces of platform/IviConfigStore.h). Server failures are handled as
  // each states; the store and everything taken from it is released before
  // the reader returns.
  // Creates the configuration server and loads its process-default store, or
  // its master store when the process default is empty. Never throws: a
  // server that cannot be created gives E_POINTER, a store that cannot be
  // loaded the server's HRESULT (its error object stays pending).
  HRESULT OpenConfigStore(CComPtr<struct IIviConfigStore>& store);
  // The driver session named by a logical name or a session name; S_OK with
  // no session when there is none (or the server fails). E_INVALIDARG for a
  // null store or name.
  HRESULT FindDriverSession(struct IIviConfigStore* store, BSTR resourceName,
                            CComPtr<struct IIviDriverSession>& session);
  // The software module of that name; null when there is none.
  CComPtr<struct IIviSoftwareModule> FindSoftwareModule(struct IIviConfigStore* store, const CString& moduleName);
  // Virtual names, resource descriptor, switches and DriverSetup of a session.
  // A server failure after the virtual names is thrown (CAtlException).
  HRESULT LoadDriverConfiguration(struct IIviDriverSession* session);
  // The "Configurable Initial Settings" of a session, a module or the
  // structure itself, into the initial-settings map; then the setting "model".
  HRESULT LoadConfigurableInitialSettings(struct IIviDriverSession* session);
  HRESULT LoadConfigurableInitialSettings(struct IIviSoftwareModule* module);
  HRESULT LoadConfigurableInitialSettings(struct IIviStructure* settings);
  // Both virtual-name maps from the session, ranges expanded (64-bit indexes,
  // at most kMaxVirtualNames names per session).
  HRESULT LoadVirtualNames(struct IIviDriverSession* session);
  // The module's physical names into the software-module map.
  HRESULT LoadSoftwareModuleData(struct IIviSoftwareModule* module);
  static constexpr long long kMaxVirtualNames = 65536;

  // ---------------------------------------------------------------- trace
  // Takes the identifier as file-name prefix, creates the listeners and opens the trace file.
  HRESULT StartTracing();

  // ---------------------------------------------------------------- reports
  // Runs report on the driver's error reporter and returns its result. Without
  // a reporter nothing is reported and the result is the message's HRESULT
  // (DISP_E_EXCEPTION in place of S_OK).
  HRESULT ReportWith(DWORD messageId, const std::function<HRESULT(IErrorReporter&)>& report);

  // ---------------------------------------------------------------- call context
  // Adds a call's method record at the head of the stack.
  void PushCallContext(const CMethodInfo* info);
  // Removes the head of the stack; throws CAtlException(E_FAIL) when empty.
  void PopCallContext();

  // ---------------------------------------------------------------- personalities
  // Activates the object, then tells every other active personality, while the results are successes.
  HRESULT RunPersonality(IPersonality* personality, const CPersonalityRegistryEntry& entry);
  // The personality hooks of Close: every active personality is closed and
  // released (results ignored); the map is emptied.
  void ClosePersonalities();
  // Runs op on every active personality, in the map's order, while the results are successes.
  HRESULT ForEachActivePersonality(HRESULT (IPersonality::*op)());

  // ---------------------------------------------------------------- the tree's lock
  // The one re-entrant lock of the tree.
  void LockTree() { m_treeShared->Lock(); }
  void UnlockTree() noexcept { m_treeShared->Unlock(); }
  bool TryLockTree() noexcept { return m_treeShared->TryLock(); }
  // The counted state a child takes when it is attached.
  const std::shared_ptr<zv::NodeTreeShared>& GetTreeShared() const noexcept { return m_treeShared; }

  // ---------------------------------------------------------------- fields
  // The six IVI switches.
  bool m_cache = false;
  bool m_interchangeCheck = false;
  bool m_queryInstrumentStatus = false;
  bool m_rangeCheck = false;
  bool m_recordCoercions = false;
  bool m_simulate = false;
  // The switches as configured at the end of Initialize's configuration step.
  bool m_configuredCache = false;
  bool m_configuredInterchangeCheck = false;
  bool m_configuredQueryInstrumentStatus = false;
  bool m_configuredRangeCheck = false;
  bool m_configuredRecordCoercions = false;
  bool m_configuredSimulate = false;
  // The Reset and IdQuery arguments of the last Initialize.
  bool m_resetFlag = false;
  bool m_idQueryFlag = false;
  bool m_initialized = false;

  // The OptionString argument of Initialize (8-bit).
  CString m_optionString;
  // The resource name when it named a driver session of the configuration store.
  CString m_logicalName;
  CString m_resourceDescriptor;
  // The last DriverSetup text received, unchanged.
  CString m_driverSetup;
  CString m_instrumentManufacturer;
  CString m_instrumentModel;
  CString m_serialNumber;
  CString m_firmwareRevision;
  // The whole reply to "*IDN?".
  CString m_identificationReply;

  // Accepted option-string pairs by lower-cased trimmed name.
  std::unordered_map<CString, CString> m_optionMap;
  // DriverSetup pairs by lower-cased trimmed key.
  std::unordered_map<CString, CString> m_driverSetupMap;
  // Configurable initial settings by lower-cased name.
  std::unordered_map<CString, CComVariant> m_initialSettings;
  // Lower-cased virtual name -> physical name.
  std::unordered_map<CString, CString> m_virtualNames;
  // Lower-cased physical name -> virtual name.
  std::unordered_map<CString, CString> m_physicalToVirtualNames;
  // "<repCapName>!!<name>" as stored -> repeated-capability name of the software module.
  std::unordered_map<CString, CString> m_softwareModuleNames;

  // Identity block; the driver class fills it at final construction.
  CDriverDescription m_driverDescription;
  // Created by FinalConstructNode.
  std::unique_ptr<CCoercionRecordQueue> m_coercionRecords;
  // Created by the constructor, deleted by the destructor; null without a trace log.
  CTraceLog* m_pTraceLog = nullptr;
  // The method records of the calls in progress, innermost first (not owned).
  std::deque<const CMethodInfo*> m_callContextStack;
  // Active personalities by name; one counted reference each.
  std::map<CString, CComPtr<IPersonality>> m_activePersonalities;

 private:
  // Initialize's reset: Reset through the driver's own IIviDriverUtility, so
  // that it passes the COM entry; a failure is reported as message 28.
  HRESULT ResetThroughOwnInterface();
  // Takes down what a failed Initialize set up: the session it opened, the
  // node tree and the trace file; keeps the thread's error object.
  void UndoFailedInitialize(bool sessionOpened, bool treeInitialized) noexcept;
  // The first steps of Reset and ResetWithDefaults: "*RST;*OPC?" unless
  // simulating, then, whatever that returned, every node's remembered state
  // and the value caches; the result of the query.
  HRESULT ResetInstrumentAndState();

  std::shared_ptr<zv::NodeTreeShared> m_treeShared;
};
