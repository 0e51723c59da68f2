// ZorvekScope: the creatable IVI-COM driver class of the Zorvek oscilloscopes
// and the root of the driver's node tree. It adds to the framework's driver
// session what is particular to these instruments:
//  - the identity block (prefix "zvscope", revision "3.2.9.0", ...), filled
//    when the object is created;
//  - the instrument session (a VISA session held by value);
//  - identification and capability detection: the instrument family, the
//    installed options, the acquisition channels and the math, memory and zoom
//    traces that become the channel objects' physical names;
//  - the instrument status poll with its queue of instrument errors, which
//    ErrorQuery hands out;
//  - the instrument state that trigger and acquisition operations remember
//    between calls;
//  - the child-descriptor table from which the framework builds one
//    ZorvekScopeChannel object per physical name.
//
// Every COM method reaches the class through its generated entry
// (<Interface>_<Method>), which takes the object lock, pushes the call
// context, checks and traces, and then calls the body <Interface>_<Method>Impl.
//
// Where the bodies live:
//  - ZorvekScope.cpp: construction, final construction and release, the
//    overrides of the framework hooks, the simulated physical names, the
//    model check;
//  - InherentBodies.cpp: the bodies of the IVI inherent interfaces;
//  - Identification.cpp: family, option, channel and measurement-parameter
//    detection, the physical names of a real instrument;
//  - StatusPoll.cpp: the status poll, the instrument error queue and the
//    ErrorQuery body;
//  - EnumConverters.cpp: the driver's enum-command tables and the typed
//    enum queries;
//  - ChannelCollection.cpp: the channel collection (count and names);
//  - TriggerBodies.cpp: the bodies of the trigger interface.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <unordered_map>
#include <vector>

#include "com/ZorvekScopeEntries.h"
#include "core/DriverTemplate.h"
#include "core/EnumCommand.h"
#include "core/ErrorReporter.h"
#include "core/Guids.h"
#include "core/Module.h"
#include "io/ZorvekScopeIoProvider.h"
#include "platform/CString.h"
#include "platform/IviFloat.h"

class ZorvekScopeChannel;

// The driver's enum-command look-ups, installed at start-up for the
// framework's enum conversion:
//  - GetEnumConverter: the converter of an enum type (its name as a format
//    item writes it, compared without regard to case) for the property of the
//    call in progress (as "IIviScopeChannel.Coupling"); null for a type or
//    property without a table;
//  - GetVariantBoolConverter: the VARIANT_BOOL table of a property; never null.
const IEnumCommandConverter* GetEnumConverter(const CString& enumName, const CString& propertyKey);
const CEnumCommandConverter<SHORT>* GetVariantBoolConverter(const CString& propertyKey);

// One instrument error waiting in the driver's error queue. For a
// device-dependent error the code is the bit value of its register bit, for a
// command or execution error the register's value.
struct ErrorQueueEntry {
  ULONG m_code = 0;
  CString m_message;
};

class ZorvekScope : public _Driver<ZorvekScope>, ZV_ZORVEKSCOPE_BASES {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_ZORVEKSCOPE)

  BEGIN_COM_MAP(ZorvekScope)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  COM_INTERFACE_ENTRY(IProvideClassInfo2)
  COM_INTERFACE_ENTRY(IPersonalityHost)
  ZV_ZORVEKSCOPE_COM_MAP_ENTRIES
  END_COM_MAP()

  // The families the driver supports, in the order the model check tries them.
  static constexpr const char* kSupportedFamilies[] = {"Tasmin",  "Brimlo",  "Ostrel",  "Kelvane",   "Quillet",
                                                       "Pardeen", "Vossik",  "Lumbret", "Dravon",    "Ketra",
                                                       "Ombrel",  "Feltran", "Corvane", "Ispen4000", "Ispen6000"};
  // The most math, memory or zoom traces taken from an instrument's reply,
  // per kind: a bad reply cannot create an unbounded number of channel objects.
  static constexpr LONG kMaxTracesPerKind = 64;
  // The most instrument errors the queue keeps; beyond it the oldest entry is
  // dropped and counted.
  static constexpr std::size_t kMaxErrorQueueEntries = 1000;

  ZorvekScope();
  ~ZorvekScope() override;

  // Several bases are IUnknown; one declaration of each operation here keeps
  // a call on the object unambiguous (CComObject<ZorvekScope> supplies them).
  HRESULT QueryInterface(REFIID riid, void** ppv) override = 0;
  ULONG AddRef() override = 0;
  ULONG Release() override = 0;

  // ---------------------------------------------------------------- COM object life
  // Fills the identity block, creates the error reporter, installs the
  // detached-node reporter factory and runs the framework's final
  // construction (time-outs 30000 ms, coercion-record queue). A failure
  // destroys the object and fails its creation.
  HRESULT FinalConstruct();
  // The framework's final release, then the error reporter is freed.
  void FinalRelease();

  // The interfaces whose failures leave a COM error object (21 of them, in
  // the order InterfaceSupportsErrorInfo compares them).
  static std::span<const IID* const> ErrorInfoInterfaces();
  // Writes the driver's class ID into the buffer and returns the buffer.
  static GUID* GetObjectCLSID(GUID* buffer);
  // The driver object of the node's tree: the driver itself, or an attached
  // channel's root; null for a null or detached node.
  static ZorvekScope* FromNode(CNode* node);
  // "ZorvekScope", built once.
  static const CString& GetClassNameStatic();
  // The class's start-up and shut-down hook, run when the module enters the
  // class into the class table and when it takes it out: installs (removes)
  // the driver's enum-command look-ups.
  static void ObjectMain(bool starting);

  // The driver's enum formatter (the framework's conversion over the driver's tables).
  IEnumFormatter* GetEnumFormatter() { return this; }

  // ---------------------------------------------------------------- framework hooks
  // Unless Initialize resets or simulates: capability detection (not for a
  // Feltran instrument); then, for an instrument, little-endian binary data.
  HRESULT OnInitialize() override;
  // Does nothing; S_OK.
  HRESULT OnClose() override;
  // Forgets the remembered instrument state and empties the error queue; the
  // eight-channel-sync flag and the measurement-parameter set stay.
  void ResetState() override;
  // The I/O provider's session; never null.
  IIoSession* GetIoSession() override;
  IErrorReporter* GetErrorReporter() override;
  const CString& GetClassName() override;
  // True when simulating; otherwise whether the instrument belongs to one of
  // the supported families.
  bool IsModelSupported() override;
  // Whether the instrument's family (learnt once, until ResetState) is the
  // given one, compared without regard to case; never reports.
  bool IsModelInFamily(const CString& family) override;
  // The channel objects' names: simulated "C1".."C8", "F1".."F4", "M1".."M4",
  // "Z1".."Z4"; otherwise the instrument's (GetInstrumentPhysicalNames).
  // Nothing for any class other than "ZorvekScopeChannel".
  HRESULT GetPhysicalNames(const CString& childClassName, std::vector<CString>& names) override;
  // One descriptor: the channel class.
  const CChildDescriptor* const* GetChildDescriptors() override;
  // Sets the self-test, disable and reset time-outs to 30000 ms.
  HRESULT OnFinalConstruct() override;
  // Does nothing.
  void OnFinalRelease() override;
  // The framework's OpenIo; then, for an instrument, "CHDR OFF" (its failure is ignored).
  HRESULT OpenIo() override;

  // ---------------------------------------------------------------- own operations
  // The driver's instrument session object.
  virtual CZorvekScopeIoProvider* GetIoProvider();
  // Whether the instrument reports the option installed ("$$OP_PRESENT? <option>"
  // answers with a 1 somewhere); false when the query fails.
  virtual bool IsOptionPresent(const CString& option);

  // The COM entries (static) and the bodies they call (virtual), one pair per
  // built method of the driver's interfaces.
  ZV_ZORVEKSCOPE_ENTRY_DECLARATIONS

  // ---------------------------------------------------------------- identification and capabilities
  // The physical names of a real instrument's channel objects, appended:
  // C1..Cn from the channel list, then F, M and Z traces from the display
  // counts (each count capped at kMaxTracesPerKind). A failed query ends it
  // with its HRESULT; names appended before stay.
  HRESULT GetInstrumentPhysicalNames(std::vector<CString>& names);
  // Channel count, eight-channel sync, VerScaleVariable per channel, trigger
  // modifier, bandwidth-interleave options, trigger source and type, then a
  // status poll whose result is ignored. The first failing step's HRESULT.
  HRESULT DetectCapabilities();
  // Whether the instrument's parameter engine offers the measurement
  // parameter (the list is queried once and kept for the object's life).
  bool IsMeasurementParameterSupported(const CString& name);

  // ---------------------------------------------------------------- typed enum queries (EnumConverters.cpp)
  // Added with the trigger getters: the typed conversions through the table
  // of the property of the call in progress. Defined for the enum types whose
  // bodies use them (IviScopeTriggerTypeEnum so far).
  // The value of a reply (trimmed, matched exactly); false when the property
  // has no table or the table no such response (value unchanged).
  template <class E>
  bool ResponseToEnum(const CString& response, E* value);
  // Sends the command the entry pushed, reads the reply and converts it. A
  // reply without a row is reported as an unexpected response naming the
  // property and the reply. E_POINTER for a null value, without I/O.
  template <class E>
  HRESULT QueryEnum(E* value, LONG timeout);

  // ---------------------------------------------------------------- channel collection (ChannelCollection.cpp)
  // Added with the channel collection getters.
  // The number of channel objects (acquisition channels and traces).
  // E_POINTER for a null count; E_UNEXPECTED while there are no channel objects.
  HRESULT GetChannelCount(LONG* count);
  // The name of the channel object at the 1-based index, as the configuration
  // store maps it for the repeated capability "Channel". An index outside
  // 1..count is reported as an invalid value for "Index".
  HRESULT GetChannelName(LONG index, BSTR* name);

  // ---------------------------------------------------------------- status poll and error queue
  // The driver's status poll ("*ESR?;DDR?;CMR?;EXR?"): queues the instrument's
  // errors and fails with E_FAIL when the standard event status register
  // shows one. S_OK without I/O while QueryInstrumentStatus is off.
  HRESULT PollInstrumentStatus() override;
  // Appends an instrument error at the tail; a full queue drops its oldest
  // entry first and counts it.
  void AddErrorQueueEntry(ULONG code, const CString& message);
  // Removes the oldest entry into entry; false (entry untouched) when empty.
  bool TakeErrorQueueEntry(ErrorQueueEntry& entry);
  // Empties the queue and zeroes the dropped count.
  void ClearErrorQueue();
  std::size_t GetErrorQueueCount() const noexcept { return m_errorQueue.size(); }
  // Entries dropped because the queue was full, since it was last emptied.
  ULONG GetDroppedErrorCount() const noexcept { return m_droppedErrorCount; }

  // ---------------------------------------------------------------- members
  // The instrument session.
  CZorvekScopeIoProvider m_ioProvider;
  // Created by FinalConstruct, freed by FinalRelease.
  CZorvekScopeErrorReporter* m_errorReporter = nullptr;
  // The instrument family as last learnt; empty = not yet known.
  CString m_family;
  // Option "HBX", "HBX2" or "DHO" installed.
  bool m_bandwidthInterleaveOption = false;
  // Option "8CH-SYNC" installed.
  bool m_eightChannelSync = false;
  // Names of the instrument's measurement parameters (key and value equal).
  std::unordered_map<CString, CString> m_measurementParameters;
  // Instrument errors, oldest first.
  std::deque<ErrorQueueEntry> m_errorQueue;
  // Entries dropped from the full queue since it was last emptied.
  ULONG m_droppedErrorCount = 0;
  // Acquisition channels C1..Cn detected; -1 = not yet learnt.
  LONG m_channelCount = -1;
  // Remembered IviScope acquisition type.
  LONG m_acquisitionType = 0;
  // Remembered minimum number of points; -1 = not yet learnt.
  LONG m_numberOfPointsMin = -1;
  // Physical name of the current trigger source.
  CString m_triggerSource;
  // Remembered IviScope trigger type and modifier; -1 = not yet learnt.
  LONG m_triggerType = -1;
  LONG m_triggerModifier = -1;
  // Reference levels in percent; not-a-number = not set.
  double m_referenceLevelHigh = IviFloat_NaN();
  double m_referenceLevelMid = IviFloat_NaN();
  double m_referenceLevelLow = IviFloat_NaN();
  // Last trigger level set.
  double m_triggerLevel = IviFloat_NaN();
  // Per-trigger-type settings kept for replay; -1 (or not-a-number) = not set.
  LONG m_acLineSlope = -1;
  LONG m_edgeSlope = -1;
  LONG m_glitchPolarity = -1;
  double m_glitchWidth = IviFloat_NaN();
  LONG m_runtPolarity = -1;
  double m_runtThresholdHigh = IviFloat_NaN();
  double m_runtThresholdLow = IviFloat_NaN();
  LONG m_tvPolarity = -1;
  LONG m_tvEvent = -1;
  LONG m_tvLineNumber = -1;
  LONG m_tvSignalFormat = -1;
  LONG m_widthPolarity = -1;
  LONG m_widthCondition = -1;
  double m_widthThresholdHigh = IviFloat_NaN();
  double m_widthThresholdLow = IviFloat_NaN();
};
