// A stand-in for the driver class, entered into the class table under the
// driver's class ID, so that the C interface's session and driver functions
// can be tested against scripted COM results without an instrument or the
// real driver. It implements the four inherent interfaces the C functions
// use and records what they were called with.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "com/IviInterfaces.h"
#include "core/Guids.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"
#include "platform/OleAuto.h"

namespace zv::test {

// Leaves an error object with the description on the calling thread, as a
// failing COM call does.
inline void SetThreadError(const std::string& description) {
  // Creates an error object, sets its description converted to UTF-16, and installs it as the
  // calling thread's error object; the thread then holds its own reference, so both local
  // references are released.
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  std::u16string wide = AnsiToUtf16(description);
  ASSERT_EQ(create->SetDescription(wide.data()), S_OK);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();
  create->Release();
}

// Whether the calling thread holds an error object (which stays there).
inline bool ThreadHasErrorObject() {
  IErrorInfo* info = nullptr;
  // GetErrorInfo takes the object off the thread, so it is set back before this reference is
  // released.
  if (GetErrorInfo(0, &info) != S_OK) return false;
  SetErrorInfo(0, info);  // put it back
  info->Release();
  return true;
}

// A COM result with the text of the error object that goes with a failure
// (none when empty).
struct Result {
  // A failure together with its text; an S_OK with empty text is a plain success.
  HRESULT hr = S_OK;
  std::string text;
};

// Text handed out by a getter: nullopt is a null BSTR.
using OutText = std::optional<std::string>;

// The script of the fake drivers and what they observed. One per test.
struct FakeDriverScript {
  // What Initialize and Close answer, kept separate from method so that session creation and
  // teardown can be scripted on their own.
  Result initialize;
  Result close;
  // After a successful Initialize the object refuses IUnknown, so that the
  // global interface table cannot register it.
  bool refuseUnknownOnceInitialized = false;
  // Every method of the operation and utility interfaces, and the identity
  // getters, answer this (their out values are written on success only).
  Result method;
  // A separate result for the firmware getter, so it can fail while get_Revision succeeds.
  Result firmwareRevision;
  OutText revisionText = "3.2.9.0";
  OutText firmwareRevisionText = "Sim3.2.9.0";
  OutText operationText = "";  // GetNextCoercionRecord, GetNextInterchangeWarning
  LONG selfTestCode = 0;
  OutText selfTestMessage = "Selftest passed";
  LONG errorQueryCode = 0;
  OutText errorQueryMessage = "No error.";

  // Observations.
  std::atomic<int> created{0};
  std::atomic<int> alive{0};
  // Guards calls, which Count updates from any thread.
  std::mutex mutex;
  std::map<std::string, int> calls;
  // The arguments of the last Initialize, copied so a test can check what the session passed.
  std::optional<std::u16string> resourceName;  // nullopt: a null BSTR
  std::optional<std::u16string> optionString;
  VARIANT_BOOL idQuery = 0;
  VARIANT_BOOL reset = 0;
  // The in values of SelfTest and ErrorQuery, recorded before the driver overwrites the out
  // parameters.
  LONG selfTestResultIn = 0;
  LONG errorCodeIn = 0;

  // Looks the name up without inserting it, so a method that was never called reads 0.
  int Calls(const std::string& method) {
    std::lock_guard lock(mutex);
    auto it = calls.find(method);
    return it == calls.end() ? 0 : it->second;
  }
  int TotalCalls() {
    std::lock_guard lock(mutex);
    int total = 0;
    for (const auto& [name, count] : calls) total += count;
    return total;
  }
};

class FakeDriver final : public IIviDriver,
                         public IIviDriverIdentity,
                         public IIviDriverOperation,
                         public IIviDriverUtility {
 public:
  // The reference count starts at 0, so whoever creates the fake must take the first reference.
  explicit FakeDriver(FakeDriverScript& script) : m_script(script) {
    ++m_script.created;
    ++m_script.alive;
  }
  ~FakeDriver() { --m_script.alive; }

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // *ppv is cleared before anything else, so every failing path leaves the caller a null
    // pointer.
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      // Only while Initialize has succeeded and the script asks for it; every other IID is still
      // served.
      if (m_initialized && m_script.refuseUnknownOnceInitialized) return E_NOINTERFACE;
      *ppv = static_cast<IIviDriver*>(this);
    } else if (riid == IID_IIviDriver) {
      *ppv = static_cast<IIviDriver*>(this);
    } else if (riid == IID_IIviDriverIdentity || riid == IID_IIviComponentIdentity) {
      *ppv = static_cast<IIviDriverIdentity*>(this);
    } else if (riid == IID_IIviDriverOperation) {
      *ppv = static_cast<IIviDriverOperation*>(this);
    } else if (riid == IID_IIviDriverUtility) {
      *ppv = static_cast<IIviDriverUtility*>(this);
    } else {
      return E_NOINTERFACE;
    }
    // Each successful query hands out its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The count is copied before the object can be deleted, because the return must not read a
    // member of a deleted object.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  // IIviDriver
  HRESULT get_DriverOperation(IIviDriverOperation** val) override {
    // Each getter goes through QueryInterface, so each returned pointer carries a reference of its
    // own.
    return QueryInterface(IID_IIviDriverOperation, reinterpret_cast<void**>(val));
  }
  HRESULT get_Identity(IIviDriverIdentity** val) override {
    return QueryInterface(IID_IIviDriverIdentity, reinterpret_cast<void**>(val));
  }
  HRESULT get_Utility(IIviDriverUtility** val) override {
    return QueryInterface(IID_IIviDriverUtility, reinterpret_cast<void**>(val));
  }
  HRESULT Initialize(BSTR ResourceName, VARIANT_BOOL IdQuery, VARIANT_BOOL Reset, BSTR OptionString) override {
    Count("Initialize");
    m_script.resourceName = Text(ResourceName);
    m_script.optionString = Text(OptionString);
    m_script.idQuery = IdQuery;
    m_script.reset = Reset;
    const HRESULT hr = Answer(m_script.initialize);
    // Set only when Initialize succeeds; this flag drives get_Initialized and the IUnknown
    // refusal.
    if (SUCCEEDED(hr)) m_initialized = true;
    return hr;
  }
  HRESULT get_Initialized(VARIANT_BOOL* val) override {
    *val = m_initialized ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Close() override {
    Count("Close");
    // Cleared before the scripted answer, so even a failing Close leaves the fake uninitialised.
    m_initialized = false;
    return Answer(m_script.close);
  }

  // IIviComponentIdentity
  HRESULT get_Description(BSTR* val) override { return Getter("get_Description", m_script.method, "fake", val); }
  HRESULT get_Revision(BSTR* val) override {
    return Getter("get_Revision", m_script.method, m_script.revisionText, val);
  }
  HRESULT get_Vendor(BSTR* val) override { return Getter("get_Vendor", m_script.method, "fake", val); }

  // IIviDriverIdentity
  HRESULT get_InstrumentManufacturer(BSTR* val) override {
    return Getter("get_InstrumentManufacturer", m_script.method, "fake", val);
  }
  HRESULT get_InstrumentModel(BSTR* val) override {
    return Getter("get_InstrumentModel", m_script.method, "fake", val);
  }
  HRESULT get_InstrumentFirmwareRevision(BSTR* val) override {
    return Getter("get_InstrumentFirmwareRevision", m_script.firmwareRevision, m_script.firmwareRevisionText, val);
  }
  HRESULT get_Identifier(BSTR* val) override { return Getter("get_Identifier", m_script.method, "fake", val); }
  HRESULT get_SupportedInstrumentModels(BSTR* val) override {
    return Getter("get_SupportedInstrumentModels", m_script.method, "fake", val);
  }
  HRESULT get_SpecificationMajorVersion(LONG* val) override {
    // Counted, but the script's method result is ignored: these always succeed with 3 and 0.
    Count("get_SpecificationMajorVersion");
    *val = 3;
    return S_OK;
  }
  HRESULT get_SpecificationMinorVersion(LONG* val) override {
    Count("get_SpecificationMinorVersion");
    *val = 0;
    return S_OK;
  }
  HRESULT get_GroupCapabilities(BSTR* val) override {
    return Getter("get_GroupCapabilities", m_script.method, "fake", val);
  }

  // IIviDriverOperation
  HRESULT get_LogicalName(BSTR* val) override { return Getter("get_LogicalName", m_script.method, "", val); }
  HRESULT get_IoResourceDescriptor(BSTR* val) override {
    return Getter("get_IoResourceDescriptor", m_script.method, "", val);
  }
  // Flag getters always succeed with VARIANT_FALSE, whatever method says; the setters answer
  // method through Call.
  HRESULT get_Cache(VARIANT_BOOL* val) override { return Flag("get_Cache", val); }
  HRESULT put_Cache(VARIANT_BOOL) override { return Call("put_Cache"); }
  HRESULT get_InterchangeCheck(VARIANT_BOOL* val) override { return Flag("get_InterchangeCheck", val); }
  HRESULT put_InterchangeCheck(VARIANT_BOOL) override { return Call("put_InterchangeCheck"); }
  HRESULT get_QueryInstrumentStatus(VARIANT_BOOL* val) override { return Flag("get_QueryInstrumentStatus", val); }
  HRESULT put_QueryInstrumentStatus(VARIANT_BOOL) override { return Call("put_QueryInstrumentStatus"); }
  HRESULT get_RangeCheck(VARIANT_BOOL* val) override { return Flag("get_RangeCheck", val); }
  HRESULT put_RangeCheck(VARIANT_BOOL) override { return Call("put_RangeCheck"); }
  HRESULT get_RecordCoercions(VARIANT_BOOL* val) override { return Flag("get_RecordCoercions", val); }
  HRESULT put_RecordCoercions(VARIANT_BOOL) override { return Call("put_RecordCoercions"); }
  HRESULT get_Simulate(VARIANT_BOOL* val) override { return Flag("get_Simulate", val); }
  HRESULT put_Simulate(VARIANT_BOOL) override { return Call("put_Simulate"); }
  HRESULT get_DriverSetup(BSTR* val) override { return Getter("get_DriverSetup", m_script.method, "", val); }
  HRESULT InvalidateAllAttributes() override { return Call("InvalidateAllAttributes"); }
  HRESULT ClearInterchangeWarnings() override { return Call("ClearInterchangeWarnings"); }
  HRESULT GetNextInterchangeWarning(BSTR* val) override {
    return Getter("GetNextInterchangeWarning", m_script.method, m_script.operationText, val);
  }
  HRESULT ResetInterchangeCheck() override { return Call("ResetInterchangeCheck"); }
  HRESULT GetNextCoercionRecord(BSTR* val) override {
    return Getter("GetNextCoercionRecord", m_script.method, m_script.operationText, val);
  }

  // IIviDriverUtility
  HRESULT Reset() override { return Call("Reset"); }
  HRESULT ResetWithDefaults() override { return Call("ResetWithDefaults"); }
  HRESULT Disable() override { return Call("Disable"); }
  HRESULT SelfTest(LONG* TestResult, BSTR* TestMessage) override {
    // The caller's value is recorded before the answer, and the out code is written only on
    // success, so a failure leaves the caller's value in place.
    m_script.selfTestResultIn = *TestResult;
    const HRESULT hr = Getter("SelfTest", m_script.method, m_script.selfTestMessage, TestMessage);
    if (SUCCEEDED(hr)) *TestResult = m_script.selfTestCode;
    return hr;
  }
  HRESULT ErrorQuery(LONG* ErrorCode, BSTR* ErrorMessage) override {
    m_script.errorCodeIn = *ErrorCode;
    const HRESULT hr = Getter("ErrorQuery", m_script.method, m_script.errorQueryMessage, ErrorMessage);
    if (SUCCEEDED(hr)) *ErrorCode = m_script.errorQueryCode;
    return hr;
  }
  HRESULT LockObject() override { return Call("LockObject"); }
  HRESULT UnlockObject() override { return Call("UnlockObject"); }

 private:
  static std::optional<std::u16string> Text(BSTR s) {
    // A null BSTR is kept as nullopt, apart from an empty string; SysStringLen gives the length,
    // so embedded nulls are kept as well.
    if (s == nullptr) return std::nullopt;
    return std::u16string(s, SysStringLen(s));
  }
  void Count(const std::string& method) {
    std::lock_guard lock(m_script.mutex);
    ++m_script.calls[method];
  }
  static HRESULT Answer(const Result& result) {
    // The error object is set whenever there is text, even for a success HRESULT such as a
    // warning.
    if (!result.text.empty()) SetThreadError(result.text);
    return result.hr;
  }
  HRESULT Call(const std::string& method) {
    Count(method);
    return Answer(m_script.method);
  }
  HRESULT Flag(const std::string& method, VARIANT_BOOL* val) {
    Count(method);
    *val = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Getter(const std::string& method, const Result& result, const OutText& text, BSTR* val) {
    Count(method);
    const HRESULT hr = Answer(result);
    // On failure the out BSTR is left untouched; a nullopt text is handed out as a null BSTR.
    if (SUCCEEDED(hr)) *val = text ? AnsiToBstr(*text) : nullptr;
    return hr;
  }

  // A reference, so the script must outlive every fake that reads or writes it.
  FakeDriverScript& m_script;
  std::atomic<ULONG> m_refs{0};
  bool m_initialized = false;
};

// Enters the fake driver class under the driver's class ID for as long as it
// lives.
class FakeDriverClass {
 public:
  explicit FakeDriverClass(FakeDriverScript& script) {
    const HRESULT hr = zv::RegisterClassEntry(
        CLSID_ZorvekScope, "ZorvekScope.ZorvekScope", "ZorvekScope.ZorvekScope.1",
        [&script](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
          // Aggregation is refused, so outer stays null.
          if (outer != nullptr) return CLASS_E_NOAGGREGATION;
          auto* driver = new FakeDriver(script);
          // The reference taken before the query keeps the fake alive through it. On success the
          // count goes 1, 2, then 1 after Release, and the caller holds that one reference; on
          // failure Release brings it from 1 to 0 and deletes the fake.
          driver->AddRef();
          const HRESULT created = driver->QueryInterface(riid, ppv);
          driver->Release();
          return created;
        });
    EXPECT_EQ(hr, S_OK);
  }
  // The entry is revoked when this object is destroyed, so the fake class is registered only for
  // the lifetime of the test.
  ~FakeDriverClass() { zv::RevokeClassEntry(CLSID_ZorvekScope); }
  // Copying is deleted, since each copy's destructor would revoke the same class entry.
  FakeDriverClass(const FakeDriverClass&) = delete;
  FakeDriverClass& operator=(const FakeDriverClass&) = delete;
};

}  // namespace zv::test
