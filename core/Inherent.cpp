// The IVI inherent capabilities of a driver session besides Initialize and
// Close: identity and switch properties, the utility operations (Disable,
// Reset, ResetWithDefaults, SelfTest, the default ErrorQuery), the operation
// group (InvalidateAllAttributes, interchange warnings, coercion records),
// the re-application of the configured switches and the default instrument
// status poll.
//
// Every operation checks its own out pointers, so it also holds when it is
// called directly and not through a COM entry. Strings are handed out as new
// BSTRs that the caller frees.
#include <string_view>

#include "core/Driver.h"
#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "core/OptionString.h"
#include "io/IIoSession.h"
#include "platform/OleAuto.h"

namespace {

// Hands out the text as a new BSTR.
HRESULT CopyOut(std::string_view text, BSTR* val) {
  *val = AnsiToBstr(text);
  return *val != nullptr ? S_OK : E_OUTOFMEMORY;
}

VARIANT_BOOL AsVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// The event status register bits of an instrument error: query error (4),
// device-dependent error (8), execution error (16), command error (32).
constexpr LONG kEsrErrorBits = 4 | 8 | 16 | 32;

// Clears a switch for a scope and restores it on every exit.
class SwitchOffScope {
 public:
  explicit SwitchOffScope(bool& value) noexcept : m_value(value), m_saved(value) { m_value = false; }
  ~SwitchOffScope() { m_value = m_saved; }
  SwitchOffScope(const SwitchOffScope&) = delete;
  SwitchOffScope& operator=(const SwitchOffScope&) = delete;

 private:
  bool& m_value;
  bool m_saved;
};

constexpr char kSelfTestPassed[] = "Selftest passed";
constexpr char kSelfTestFailed[] = "Selftest failed";

}  // namespace

// ---------------------------------------------------------------- reports shared by the operations

namespace {

HRESULT ReportNull(CDriver& driver, const char* method, const char* parameter) {
  return driver.ReportWith(zv::msg::kNullPointer, [&](IErrorReporter& r) {
    return r.ReportNullPointer(CString(method), CString(parameter), CString());
  });
}

HRESULT ReportMethodNotSupported(CDriver& driver, const char* method) {
  return driver.ReportWith(zv::msg::kMethodNotSupported,
                           [&](IErrorReporter& r) { return r.ReportMethodNotSupported(CString(method), CString()); });
}

HRESULT ReportNoSession(CDriver& driver) {
  return driver.ReportWith(zv::msg::kNotInitialized,
                           [](IErrorReporter& r) { return r.ReportNotInitialized(CString()); });
}

// A text getter: the null check under the method's name, then a copy of the text.
HRESULT GetText(CDriver& driver, const char* method, std::string_view text, BSTR* val) {
  if (val == nullptr) return ReportNull(driver, method, "val");
  return CopyOut(text, val);
}

HRESULT GetSwitch(CDriver& driver, const char* method, bool value, VARIANT_BOOL* val) {
  if (val == nullptr) return ReportNull(driver, method, "val");
  *val = AsVariantBool(value);
  return S_OK;
}

HRESULT GetNumber(CDriver& driver, const char* method, LONG value, LONG* val) {
  if (val == nullptr) return ReportNull(driver, method, "val");
  *val = value;
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------- identity

HRESULT CDriver::get_Initialized(VARIANT_BOOL* val) { return GetSwitch(*this, "get_Initialized", m_initialized, val); }

HRESULT CDriver::get_Description(BSTR* val) {
  const CString text = m_driverDescription.m_description + " [Compiled for 64-bit.]";
  return GetText(*this, "get_Description", text.View(), val);
}

HRESULT CDriver::get_Revision(BSTR* val) {
  return GetText(*this, "get_Revision", m_driverDescription.m_revision.View(), val);
}

HRESULT CDriver::get_Vendor(BSTR* val) { return GetText(*this, "get_Vendor", m_driverDescription.m_vendor.View(), val); }

HRESULT CDriver::get_GroupCapabilities(BSTR* val) {
  return GetText(*this, "get_GroupCapabilities", m_driverDescription.m_groupCapabilities.View(), val);
}

HRESULT CDriver::get_Identifier(BSTR* val) {
  return GetText(*this, "get_Identifier", m_driverDescription.m_identifier.View(), val);
}

HRESULT CDriver::get_InstrumentFirmwareRevision(BSTR* val) {
  const CString text = m_simulate ? "Sim" + m_driverDescription.m_revision : m_firmwareRevision;
  return GetText(*this, "get_InstrumentFirmwareRevision", text.View(), val);
}

HRESULT CDriver::get_InstrumentManufacturer(BSTR* val) {
  const CString& text = m_simulate ? m_driverDescription.m_vendor : m_instrumentManufacturer;
  return GetText(*this, "get_InstrumentManufacturer", text.View(), val);
}

HRESULT CDriver::get_InstrumentModel(BSTR* val) {
  return GetText(*this, "get_InstrumentModel", m_instrumentModel.View(), val);
}

HRESULT CDriver::get_SpecificationMajorVersion(LONG* val) {
  return GetNumber(*this, "get_SpecificationMajorVersion", m_driverDescription.m_specificationMajorVersion, val);
}

HRESULT CDriver::get_SpecificationMinorVersion(LONG* val) {
  return GetNumber(*this, "get_SpecificationMinorVersion", m_driverDescription.m_specificationMinorVersion, val);
}

HRESULT CDriver::get_SupportedInstrumentModels(BSTR* val) {
  return GetText(*this, "get_SupportedInstrumentModels", m_driverDescription.m_supportedInstrumentModels.View(), val);
}

HRESULT CDriver::get_LogicalName(BSTR* val) { return GetText(*this, "get_LogicalName", m_logicalName.View(), val); }

HRESULT CDriver::get_IoResourceDescriptor(BSTR* val) {
  return GetText(*this, "get_IoResourceDescriptor", m_resourceDescriptor.View(), val);
}

HRESULT CDriver::get_DriverSetup(BSTR* val) { return GetText(*this, "get_DriverSetup", m_driverSetup.View(), val); }

// ---------------------------------------------------------------- switches

HRESULT CDriver::get_Cache(VARIANT_BOOL* val) { return GetSwitch(*this, "get_Cache", m_cache, val); }

HRESULT CDriver::put_Cache(VARIANT_BOOL val) {
  m_cache = val != VARIANT_FALSE;
  if (!m_cache) InvalidateAllAttributes();  // the result is not used
  return S_OK;
}

HRESULT CDriver::get_InterchangeCheck(VARIANT_BOOL* val) {
  return GetSwitch(*this, "get_InterchangeCheck", m_interchangeCheck, val);
}

HRESULT CDriver::put_InterchangeCheck(VARIANT_BOOL val) {
  if (val != VARIANT_FALSE && !m_driverDescription.m_interchangeCheckSupported) {
    return ReportWith(zv::msg::kValueNotSupported, [](IErrorReporter& r) {
      return r.ReportValueNotSupported(CString("VARIANT_TRUE"), CString("val"), CString("put_InterchangeCheck"),
                                       CString());
    });
  }
  m_interchangeCheck = val != VARIANT_FALSE;
  return S_OK;
}

HRESULT CDriver::get_QueryInstrumentStatus(VARIANT_BOOL* val) {
  return GetSwitch(*this, "get_QueryInstrumentStatus", m_queryInstrumentStatus, val);
}

HRESULT CDriver::put_QueryInstrumentStatus(VARIANT_BOOL val) {
  m_queryInstrumentStatus = val != VARIANT_FALSE;
  if (!m_queryInstrumentStatus || m_simulate) return S_OK;
  // Clears the instrument's status first; the write's own poll then reads it.
  IIoSession* session = GetIoSession();
  if (session == nullptr) return ReportNoSession(*this);
  return session->WriteString(CString("*CLS"), true, -2);
}

HRESULT CDriver::get_RangeCheck(VARIANT_BOOL* val) { return GetSwitch(*this, "get_RangeCheck", m_rangeCheck, val); }

HRESULT CDriver::put_RangeCheck(VARIANT_BOOL val) {
  m_rangeCheck = val != VARIANT_FALSE;
  return S_OK;
}

HRESULT CDriver::get_RecordCoercions(VARIANT_BOOL* val) {
  return GetSwitch(*this, "get_RecordCoercions", m_recordCoercions, val);
}

HRESULT CDriver::put_RecordCoercions(VARIANT_BOOL val) {
  m_recordCoercions = val != VARIANT_FALSE;
  return S_OK;
}

HRESULT CDriver::get_Simulate(VARIANT_BOOL* val) { return GetSwitch(*this, "get_Simulate", m_simulate, val); }

// Simulation may be switched on during a session, but not off once the
// session was configured to simulate.
HRESULT CDriver::put_Simulate(VARIANT_BOOL val) {
  if (val == VARIANT_FALSE && m_configuredSimulate) {
    return ReportWith(zv::msg::kCannotChangeSimulationState,
                      [](IErrorReporter& r) { return r.ReportCannotChangeSimulationState(CString()); });
  }
  m_simulate = val != VARIANT_FALSE;
  return S_OK;
}

HRESULT CDriver::ApplyInitialSettings() {
  using Setter = HRESULT (IIviDriverOperation::*)(VARIANT_BOOL);
  const struct {
    Setter setter;
    bool configured;
  } settings[] = {
      {&IIviDriverOperation::put_Cache, m_configuredCache},
      {&IIviDriverOperation::put_InterchangeCheck, m_configuredInterchangeCheck},
      {&IIviDriverOperation::put_QueryInstrumentStatus, m_configuredQueryInstrumentStatus},
      {&IIviDriverOperation::put_RangeCheck, m_configuredRangeCheck},
      {&IIviDriverOperation::put_RecordCoercions, m_configuredRecordCoercions},
      {&IIviDriverOperation::put_Simulate, m_configuredSimulate},
  };
  // Each setter goes through the driver's own interface, so it passes the COM
  // entry and has its side effects (invalidation, "*CLS").
  for (const auto& setting : settings) {
    CComPtr<IIviDriverOperation> operation;
    HRESULT hr = QueryInterface(IID_IIviDriverOperation, reinterpret_cast<void**>(&operation.p));
    if (FAILED(hr)) return hr;
    if (!operation) return E_NOINTERFACE;
    hr = (operation.p->*setting.setter)(AsVariantBool(setting.configured));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// ---------------------------------------------------------------- utility operations

HRESULT CDriver::Disable() {
  HRESULT hr = S_OK;
  if (!m_simulate) {
    IIoSession* session = GetIoSession();
    if (session == nullptr) return ReportNoSession(*this);
    LONG complete = 0;
    hr = session->QueryNumber(CString("*RST;*OPC?"), &complete, true, m_driverDescription.m_disableTimeout);
  }
  if (SUCCEEDED(hr)) hr = ForEachActivePersonality(&IPersonality::PersonalityDisable);
  return hr;
}

// Resets the instrument ("*RST;*OPC?", unless simulating), then, whatever
// that returned, the state every node remembers and the value caches.
HRESULT CDriver::ResetInstrumentAndState() {
  HRESULT hr = S_OK;
  if (!m_simulate) {
    IIoSession* session = GetIoSession();
    if (session == nullptr) {
      hr = ReportNoSession(*this);
    } else {
      LONG complete = 0;
      hr = session->QueryNumber(CString("*RST;*OPC?"), &complete, true, m_driverDescription.m_resetTimeout);
    }
  }
  ResetStateRecursive();
  if (CNode* root = GetRootPointer()) root->InvalidateCache();
  return hr;
}

HRESULT CDriver::Reset() {
  HRESULT hr = ResetInstrumentAndState();
  if (SUCCEEDED(hr)) hr = ForEachActivePersonality(&IPersonality::PersonalityReset);
  return hr;
}

HRESULT CDriver::ResetWithDefaults() {
  HRESULT hr = ResetInstrumentAndState();
  if (SUCCEEDED(hr)) hr = ApplyInitialSettings();
  if (SUCCEEDED(hr)) hr = ForEachActivePersonality(&IPersonality::PersonalityResetWithDefaults);
  return hr;
}

HRESULT CDriver::SelfTest(LONG* testResult, BSTR* testMessage) {
  if (testMessage == nullptr) return ReportNull(*this, "SelfTest", "TestMessage");
  SysFreeString(*testMessage);
  *testMessage = nullptr;
  if (testResult == nullptr) return ReportNull(*this, "SelfTest", "TestResult");
  *testResult = 0;
  if (m_simulate) return CopyOut(kSelfTestPassed, testMessage);

  IIoSession* session = GetIoSession();
  if (session == nullptr) return ReportNoSession(*this);
  const HRESULT hr = session->QueryNumber(CString("*TST?"), testResult, true, m_driverDescription.m_selfTestTimeout);
  if (FAILED(hr)) return hr;
  const HRESULT copied = CopyOut(*testResult != 0 ? kSelfTestFailed : kSelfTestPassed, testMessage);
  return FAILED(copied) ? copied : hr;
}

HRESULT CDriver::ErrorQuery(LONG* errorCode, BSTR* errorMessage) {
  if (errorMessage == nullptr) return ReportNull(*this, "ErrorQuery", "ErrorMessage");
  SysFreeString(*errorMessage);
  *errorMessage = nullptr;
  if (errorCode == nullptr) return ReportNull(*this, "ErrorQuery", "ErrorCode");
  *errorCode = 0;
  if (m_simulate) return CopyOut("No error.", errorMessage);

  IIoSession* session = GetIoSession();
  if (session == nullptr) return ReportNoSession(*this);
  // The query itself must not poll the instrument's status (the poll would
  // read the error queue this query empties).
  HRESULT hr = E_FAIL;
  CString text;
  {
    SwitchOffScope noPoll(m_queryInstrumentStatus);
    hr = session->Queryf(CString(":SYST:ERR?"), CString("%d,%$Ct"), errorCode, &text);
  }
  if (FAILED(hr)) {
    return ReportWith(zv::msg::kUnexpectedResponse,
                      [](IErrorReporter& r) { return r.ReportUnexpectedResponse(CString()); });
  }
  // The instrument quotes its message: "text" with blanks around it.
  text.Trim();
  text.Trim('"');
  text.Trim();
  return CopyOut(text.View(), errorMessage);
}

HRESULT CDriver::LockObject() { return ::ReportMethodNotSupported(*this, "LockObject"); }

HRESULT CDriver::UnlockObject() { return ::ReportMethodNotSupported(*this, "UnlockObject"); }

// ---------------------------------------------------------------- operation group

HRESULT CDriver::InvalidateAllAttributes() {
  if (CNode* root = GetRootPointer()) root->InvalidateCache();
  return ForEachActivePersonality(&IPersonality::PersonalityInvalidateAllAttributes);
}

HRESULT CDriver::ClearInterchangeWarnings() { return ::ReportMethodNotSupported(*this, "ClearInterchangeWarnings"); }

HRESULT CDriver::ResetInterchangeCheck() { return ::ReportMethodNotSupported(*this, "ResetInterchangeCheck"); }

HRESULT CDriver::GetNextInterchangeWarning(BSTR* warning) {
  if (warning == nullptr) return ReportNull(*this, "GetNextInterchangeWarning", "pbstrWarning");
  *warning = nullptr;
  return ::ReportMethodNotSupported(*this, "GetNextInterchangeWarning");
}

HRESULT CDriver::GetNextCoercionRecord(BSTR* val) {
  if (val == nullptr) return ReportNull(*this, "GetNextCoercionRecord", "val");
  *val = nullptr;
  CString record;
  if (m_recordCoercions && m_coercionRecords != nullptr) m_coercionRecords->RemoveOldest(record);
  return CopyOut(record.View(), val);
}

HRESULT CDriver::AttachToExistingCSession(LONG /*session*/) {
  return ::ReportMethodNotSupported(*this, "AttachToExistingCSession");
}

HRESULT CDriver::get_NativeCHandle(LONG* val) {
  if (val == nullptr) return ReportNull(*this, "get_NativeCHandle", "val");
  *val = 0;
  return ReportWith(zv::msg::kPropertyNotSupported, [](IErrorReporter& r) {
    return r.ReportPropertyNotSupported(CString("get_NativeCHandle"), CString());
  });
}

// ---------------------------------------------------------------- status poll

// The default poll: the instrument's event status register ("*ESR?"); an error
// bit fails the operation that polled. Only NoPoll transfers are used, so a
// poll never starts another poll.
HRESULT CDriver::PollInstrumentStatus() {
  if (!m_queryInstrumentStatus) return S_OK;
  IIoSession* session = GetIoSession();
  HRESULT hr = E_POINTER;
  if (session != nullptr) {
    hr = session->WriteStringNoPoll(CString("*ESR?"), true, -2);
    CString reply;
    if (SUCCEEDED(hr)) hr = session->ReadStringNoPoll(reply, -2);
    if (FAILED(hr)) {
      session->Clear();
    } else if ((zv::ParseLeadingDecimal(reply) & kEsrErrorBits) != 0) {
      hr = E_FAIL;
    }
  }
  if (FAILED(hr)) {
    hr = ReportWith(zv::msg::kInstrumentStatus, [](IErrorReporter& r) { return r.ReportInstrumentStatus(CString()); });
  }
  return hr;
}
