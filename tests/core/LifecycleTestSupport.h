// Pieces shared by the tests of Initialize, Close and the inherent
// capabilities:
//  - FakeSession: an IIoSession that records the calls a driver makes, answers
//    them from a script, fails the ones a test asks for and, like the real
//    session, runs the status poll given at Open after each polling transfer;
//  - EntryLayer: the driver's IIviDriverUtility and IIviDriverOperation as the
//    COM entries offer them (lock, call context, initialised check, then the
//    body), recording every entry that ran;
//  - LifecycleDriver: the node tests' driver with the driver's identity block,
//    a real error reporter, a fake session and the entry layer.
// The tests call the driver's operations inside a call context, as a COM
// entry would, so the reporter can name the interface of the call.
#pragma once

#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Driver.h"
#include "core/ErrorReporter.h"
#include "core/MessageTable.h"
#include "core/MethodInfo.h"
#include "platform/ComRuntime.h"
#include "platform/OleAuto.h"
#include "tests/core/NodeTestSupport.h"
#include "tests/support/NotImplIoSession.h"

namespace lifecycle {

// A class identifier for the test driver's error objects (no ProgID is registered for it).
inline constexpr CLSID kTestDriverClsid{0x5a1f0c3e, 0x7b21, 0x4c55, {0x9d, 0x10, 0x42, 0x13, 0x7e, 0x61, 0x0a, 0x2b}};

// Keeps the tests away from whatever a machine has installed: the process
// uses an empty registry and an empty IVI root folder and has no process
// default store, so Initialize finds no configuration store and takes the
// resource name and the option string alone. Runs once, before the first
// registry read; the folder is removed when the process ends.
inline void UseNoInstalledConfiguration() {
  struct Environment {
    Environment() {
      std::string pattern = (std::filesystem::temp_directory_path() / "zv-lifecycle-env-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) folder = pattern;
      const std::string root = folder.empty() ? std::string("/nonexistent-zv-lifecycle") : folder;
      setenv("ZVSCOPE_REGISTRY_FILE", (root + "/registry.txt").c_str(), 1);
      setenv("IVIROOTDIR", root.c_str(), 1);
      unsetenv("IVICONFIGSERVERDEFAULT");
    }
    ~Environment() {
      std::error_code ignored;
      if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
  };
  static const Environment environment;
}

// The text of the calling thread's COM error object, which is taken (cleared);
// empty when there is none.
inline std::string TakeErrorText() {
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info.p) != S_OK || !info) return std::string();
  BSTR description = nullptr;
  info->GetDescription(&description);
  std::string text = BstrToAnsi(description);
  SysFreeString(description);
  return text;
}

// Text of a BSTR; "<null>" for a null one.
inline std::string Text(BSTR text) { return text == nullptr ? std::string("<null>") : BstrToAnsi(text); }

// An owned BSTR made from 8-bit text.
struct Bstr {
  explicit Bstr(const char* text) : value(text ? AnsiToBstr(text) : nullptr) {}
  ~Bstr() { SysFreeString(value); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR value;
};

class FakeSession : public NotImplIoSession {
 public:
  using NotImplIoSession::QueryNumber;
  using NotImplIoSession::Queryf;
  using NotImplIoSession::ReadStringNoPoll;
  using NotImplIoSession::WriteString;
  using NotImplIoSession::WriteStringNoPoll;

  // Calls answered, in order, as "QueryString("*IDN?", -2)".
  std::vector<std::string> calls;
  // Replies of QueryString, ReadStringNoPoll and the string destination of Queryf, in order.
  std::deque<CString> replies;
  // Numbers of QueryNumber and the integer destination of Queryf, in order (0 when none is left).
  std::deque<LONG> numbers;
  // Opens and closes of the session; whether it is open now.
  int opens = 0;
  int closes = 0;
  bool open = false;
  // What Open was given.
  CString resource;
  IInstrErrorPoller* poller = nullptr;
  IErrorReporter* reporter = nullptr;
  IEnumFormatter* formatter = nullptr;
  // When set, "io:Open" and "io:Close" are added to it, to order them among the node hooks.
  std::vector<std::string>* events = nullptr;
  // When set, Close reports this failure through the reporter (and still closes).
  HRESULT closeReport = S_OK;

  // Queues a result for the next call of the operation named ("Open", "QueryString", ...).
  void Fail(const std::string& name, HRESULT hr) { m_results[name].push_back(hr); }
  // The next call of the operation named throws CAtlException(hr).
  void Throw(const std::string& name, HRESULT hr) { m_throws[name] = hr; }

  HRESULT Open(const CString& descriptor, IInstrErrorPoller* p, IErrorReporter* r, IEnumFormatter* f) override {
    const HRESULT hr = Note("Open", "Open(" + Quote(descriptor) + ")");
    if (events) events->push_back("io:Open");
    if (FAILED(hr)) return hr;
    ++opens;
    open = true;
    resource = descriptor;
    poller = p;
    reporter = r;
    formatter = f;
    return hr;
  }
  HRESULT Close() override {
    const HRESULT hr = Note("Close", "Close()");
    if (events) events->push_back("io:Close");
    if (open) ++closes;
    open = false;
    if (closeReport != S_OK && reporter) reporter->ReportHresult(closeReport, CString("the session could not close"));
    poller = nullptr;
    reporter = nullptr;
    formatter = nullptr;
    return hr;
  }
  HRESULT Clear() override { return Note("Clear", "Clear()"); }
  HRESULT QueryString(const CString& command, CString& reply, LONG timeout) override {
    HRESULT hr = Note("QueryString", "QueryString(" + Quote(command) + ", " + std::to_string(timeout) + ")");
    if (SUCCEEDED(hr)) reply = NextReply();
    return Poll(hr);
  }
  HRESULT WriteString(const CString& text, bool end, LONG timeout) override {
    const HRESULT hr = Note("WriteString", "WriteString(" + Quote(text) + ", " + Flag(end) + ", " +
                                               std::to_string(timeout) + ")");
    return end ? Poll(hr) : hr;
  }
  HRESULT WriteStringNoPoll(const CString& text, bool end, LONG timeout) override {
    return Note("WriteStringNoPoll",
                "WriteStringNoPoll(" + Quote(text) + ", " + Flag(end) + ", " + std::to_string(timeout) + ")");
  }
  HRESULT ReadStringNoPoll(CString& reply, LONG timeout) override {
    const HRESULT hr = Note("ReadStringNoPoll", "ReadStringNoPoll(" + std::to_string(timeout) + ")");
    if (SUCCEEDED(hr)) reply = NextReply();
    return hr;
  }
  HRESULT QueryNumber(const CString& command, LONG* value, bool end, LONG timeout) override {
    const HRESULT hr = Note("QueryNumber", "QueryNumber(" + Quote(command) + ", " + Flag(end) + ", " +
                                               std::to_string(timeout) + ")");
    if (SUCCEEDED(hr)) *value = NextNumber();
    return end ? Poll(hr) : hr;
  }
  HRESULT Queryf(const CString& writeFormat, const CString& readFormat, zv::FormatArgs& args) override {
    const HRESULT hr = Note("Queryf", "Queryf(" + Quote(writeFormat) + ", " + Quote(readFormat) + ")");
    if (SUCCEEDED(hr)) {
      for (const zv::FormatArg* arg = args.Next(); arg != nullptr; arg = args.Next()) {
        LONG* number = nullptr;
        CString* text = nullptr;
        if (arg->GetDestination(number) && number) *number = NextNumber();
        else if (arg->GetDestination(text) && text) *text = NextReply();
      }
    }
    return Poll(hr);
  }

 private:
  static std::string Quote(const CString& text) { return "\"" + text.Str() + "\""; }
  static std::string Flag(bool value) { return value ? "true" : "false"; }

  HRESULT Note(const std::string& name, const std::string& line) {
    calls.push_back(line);
    auto thrown = m_throws.find(name);
    if (thrown != m_throws.end()) {
      const HRESULT hr = thrown->second;
      m_throws.erase(thrown);
      AtlThrow(hr);
    }
    auto it = m_results.find(name);
    if (it == m_results.end() || it->second.empty()) return S_OK;
    const HRESULT hr = it->second.front();
    it->second.pop_front();
    return hr;
  }
  HRESULT Poll(HRESULT hr) {
    if (FAILED(hr) || poller == nullptr) return hr;
    return poller->PollInstrumentStatus();
  }
  CString NextReply() {
    if (replies.empty()) return CString();
    CString reply = replies.front();
    replies.pop_front();
    return reply;
  }
  LONG NextNumber() {
    if (numbers.empty()) return 0;
    const LONG number = numbers.front();
    numbers.pop_front();
    return number;
  }

  std::map<std::string, std::deque<HRESULT>> m_results;
  std::map<std::string, HRESULT> m_throws;
};

// The driver's IIviDriverUtility and IIviDriverOperation as the COM entries
// offer them: each call takes the object lock, pushes its call context,
// refuses an uninitialised driver with message 12 and runs its body. T is the
// driver class; it supplies RunEntry.
template <class T>
class EntryLayer : public IIviDriverUtility, public IIviDriverOperation {
 public:
  // IIviDriverUtility
  HRESULT Reset() override { return Run(kUtility, "Reset", "", [](CDriver& d) { return d.Reset(); }); }
  HRESULT ResetWithDefaults() override {
    return Run(kUtility, "ResetWithDefaults", "", [](CDriver& d) { return d.ResetWithDefaults(); });
  }
  HRESULT Disable() override { return Run(kUtility, "Disable", "", [](CDriver& d) { return d.Disable(); }); }
  HRESULT SelfTest(LONG* r, BSTR* m) override {
    return Run(kUtility, "SelfTest", "", [&](CDriver& d) { return d.SelfTest(r, m); });
  }
  HRESULT ErrorQuery(LONG* c, BSTR* m) override {
    return Run(kUtility, "ErrorQuery", "", [&](CDriver& d) { return d.ErrorQuery(c, m); });
  }
  HRESULT LockObject() override { return Run(kUtility, "LockObject", "", [](CDriver& d) { return d.LockObject(); }); }
  HRESULT UnlockObject() override {
    return Run(kUtility, "UnlockObject", "", [](CDriver& d) { return d.UnlockObject(); });
  }

  // IIviDriverOperation
  HRESULT get_LogicalName(BSTR* v) override {
    return Run(kOperation, "get_LogicalName", "", [&](CDriver& d) { return d.get_LogicalName(v); });
  }
  HRESULT get_IoResourceDescriptor(BSTR* v) override {
    return Run(kOperation, "get_IoResourceDescriptor", "", [&](CDriver& d) { return d.get_IoResourceDescriptor(v); });
  }
  HRESULT get_Cache(VARIANT_BOOL* v) override {
    return Run(kOperation, "get_Cache", "", [&](CDriver& d) { return d.get_Cache(v); });
  }
  HRESULT put_Cache(VARIANT_BOOL v) override {
    return Run(kOperation, "put_Cache", Arg(v), [&](CDriver& d) { return d.put_Cache(v); });
  }
  HRESULT get_InterchangeCheck(VARIANT_BOOL* v) override {
    return Run(kOperation, "get_InterchangeCheck", "", [&](CDriver& d) { return d.get_InterchangeCheck(v); });
  }
  HRESULT put_InterchangeCheck(VARIANT_BOOL v) override {
    return Run(kOperation, "put_InterchangeCheck", Arg(v), [&](CDriver& d) { return d.put_InterchangeCheck(v); });
  }
  HRESULT get_QueryInstrumentStatus(VARIANT_BOOL* v) override {
    return Run(kOperation, "get_QueryInstrumentStatus", "",
               [&](CDriver& d) { return d.get_QueryInstrumentStatus(v); });
  }
  HRESULT put_QueryInstrumentStatus(VARIANT_BOOL v) override {
    return Run(kOperation, "put_QueryInstrumentStatus", Arg(v),
               [&](CDriver& d) { return d.put_QueryInstrumentStatus(v); });
  }
  HRESULT get_RangeCheck(VARIANT_BOOL* v) override {
    return Run(kOperation, "get_RangeCheck", "", [&](CDriver& d) { return d.get_RangeCheck(v); });
  }
  HRESULT put_RangeCheck(VARIANT_BOOL v) override {
    return Run(kOperation, "put_RangeCheck", Arg(v), [&](CDriver& d) { return d.put_RangeCheck(v); });
  }
  HRESULT get_RecordCoercions(VARIANT_BOOL* v) override {
    return Run(kOperation, "get_RecordCoercions", "", [&](CDriver& d) { return d.get_RecordCoercions(v); });
  }
  HRESULT put_RecordCoercions(VARIANT_BOOL v) override {
    return Run(kOperation, "put_RecordCoercions", Arg(v), [&](CDriver& d) { return d.put_RecordCoercions(v); });
  }
  HRESULT get_Simulate(VARIANT_BOOL* v) override {
    return Run(kOperation, "get_Simulate", "", [&](CDriver& d) { return d.get_Simulate(v); });
  }
  HRESULT put_Simulate(VARIANT_BOOL v) override {
    return Run(kOperation, "put_Simulate", Arg(v), [&](CDriver& d) { return d.put_Simulate(v); });
  }
  HRESULT get_DriverSetup(BSTR* v) override {
    return Run(kOperation, "get_DriverSetup", "", [&](CDriver& d) { return d.get_DriverSetup(v); });
  }
  HRESULT InvalidateAllAttributes() override {
    return Run(kOperation, "InvalidateAllAttributes", "", [](CDriver& d) { return d.InvalidateAllAttributes(); });
  }
  HRESULT ClearInterchangeWarnings() override {
    return Run(kOperation, "ClearInterchangeWarnings", "", [](CDriver& d) { return d.ClearInterchangeWarnings(); });
  }
  HRESULT GetNextInterchangeWarning(BSTR* v) override {
    return Run(kOperation, "GetNextInterchangeWarning", "",
               [&](CDriver& d) { return d.GetNextInterchangeWarning(v); });
  }
  HRESULT ResetInterchangeCheck() override {
    return Run(kOperation, "ResetInterchangeCheck", "", [](CDriver& d) { return d.ResetInterchangeCheck(); });
  }
  HRESULT GetNextCoercionRecord(BSTR* v) override {
    return Run(kOperation, "GetNextCoercionRecord", "", [&](CDriver& d) { return d.GetNextCoercionRecord(v); });
  }

 private:
  static constexpr const char* kUtility = "IIviDriverUtility";
  static constexpr const char* kOperation = "IIviDriverOperation";

  static std::string Arg(VARIANT_BOOL v) { return v == VARIANT_TRUE ? "true" : v == VARIANT_FALSE ? "false" : "?"; }

  HRESULT Run(const char* interfaceName, const char* method, const std::string& arg,
              const std::function<HRESULT(CDriver&)>& body) {
    return static_cast<T*>(this)->RunEntry(interfaceName, method, arg, body);
  }
};

// The node tests' driver with what Initialize and the inherent capabilities
// need: the driver's identity block, a real error reporter, the fake session
// and the entry layer.
class LifecycleDriver : public nodetest::TestDriver, public EntryLayer<LifecycleDriver> {
 public:
  BEGIN_COM_MAP(LifecycleDriver)
  COM_INTERFACE_ENTRY(IIviDriverUtility)
  COM_INTERFACE_ENTRY(IIviDriverOperation)
  COM_INTERFACE_ENTRY_CHAIN(nodetest::TestDriver)
  END_COM_MAP()

  // Three bases are IUnknown: one declaration of each keeps calls unambiguous.
  HRESULT QueryInterface(REFIID riid, void** ppv) override = 0;
  ULONG AddRef() override = 0;
  ULONG Release() override = 0;

  LifecycleDriver() : m_ownReporter(kTestDriverClsid, *this) {
    CDriverDescription& d = m_driverDescription;
    d.m_driverPrefix = "zvscope";
    d.m_identifier = "ZorvekScope";
    d.m_vendor = "Zorvek";
    d.m_description = "IVI-COM/IVI-C driver for Zorvek oscilloscopes.";
    d.m_revision = "3.2.9.0";
    d.m_groupCapabilities = "IviScopeBase,IviScopeInterpolation";
    d.m_supportedInstrumentModels = "Kelvane,Ostrel,Brimlo";
    d.m_defaultModelForSimulation = "Kelvane";
    d.m_specificationMajorVersion = 3;
    d.m_specificationMinorVersion = 0;
    d.m_interchangeCheckSupported = false;
    // Three different time-outs, so a test sees which one an operation used.
    d.m_selfTestTimeout = 31000;
    d.m_disableTimeout = 32000;
    d.m_resetTimeout = 33000;
    m_reporter = &m_ownReporter;
  }

  IIoSession* GetIoSession() override { return m_session; }
  // The framework's default poll (the node tests' driver counts polls instead).
  HRESULT PollInstrumentStatus() override { return CDriver::PollInstrumentStatus(); }

  // What a COM entry of the driver does around its body.
  HRESULT RunEntry(const char* interfaceName, const char* method, const std::string& arg,
                   const std::function<HRESULT(CDriver&)>& body) {
    ObjectLock lock(this);
    const bool utility = std::string(interfaceName) == "IIviDriverUtility";
    const CMethodInfo info(utility ? IID_IIviDriverUtility : IID_IIviDriverOperation, interfaceName, method);
    zv::CallContextScope scope(this, info);
    entries.push_back(std::string(interfaceName) + "." + method + (arg.empty() ? "" : "(" + arg + ")"));
    if (!IsInitialized()) return ReportError(zv::msg::kNotInitialized);
    auto failure = entryFailures.find(method);
    if (failure != entryFailures.end()) return failure->second;
    return body(*this);
  }

  // The entries that ran, as "IIviDriverOperation.put_Cache(true)".
  std::vector<std::string> entries;
  // Entries that fail with the given result instead of running their body, by method name.
  std::map<std::string, HRESULT> entryFailures;
  FakeSession fakeSession;
  // The session GetIoSession answers; the fake one unless a test sets another (or none).
  IIoSession* m_session = &fakeSession;

 private:
  CZorvekScopeErrorReporter m_ownReporter;
};

// A personality that records each operation it is asked for in the node
// tests' event list, as "personality:reset", and fails the one named.
class RecordingPersonality : public IPersonality, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(RecordingPersonality)
  COM_INTERFACE_ENTRY(IPersonalityHost)
  END_COM_MAP()

  HRESULT ActivatePersonality(BSTR) override { return E_NOTIMPL; }
  HRESULT PersonalityClose() override { return Record("close"); }
  HRESULT PersonalityActivate() override { return Record("activate"); }
  HRESULT PersonalityOtherActivated() override { return Record("other"); }
  HRESULT PersonalityDisable() override { return Record("disable"); }
  HRESULT PersonalityReset() override { return Record("reset"); }
  HRESULT PersonalityResetWithDefaults() override { return Record("resetwithdefaults"); }
  HRESULT PersonalityInvalidateAllAttributes() override { return Record("invalidate"); }
  IEnumFormatter* GetPersonalityEnumFormatter() override { return nullptr; }

  std::string m_failing;
  HRESULT m_failure = E_FAIL;

 private:
  HRESULT Record(const std::string& op) {
    nodetest::Cfg().events.push_back("personality:" + op);
    return op == m_failing ? m_failure : S_OK;
  }
};

// Makes a recording personality active on the driver under the name (the map holds the one reference).
inline RecordingPersonality* AddActivePersonality(CDriver* driver, const char* name) {
  CComObject<RecordingPersonality>* object = nullptr;
  if (FAILED(CComObject<RecordingPersonality>::CreateInstance(&object))) return nullptr;
  driver->m_activePersonalities[CString(name)] = object;
  return object;
}

// A new lifecycle driver holding one reference.
inline LifecycleDriver* NewLifecycleDriver() {
  CComObject<LifecycleDriver>* driver = nullptr;
  if (FAILED(CComObject<LifecycleDriver>::CreateInstance(&driver))) return nullptr;
  driver->AddRef();
  return driver;
}

// The call contexts the tests run the driver's operations in.
inline const CMethodInfo kInitializeCall(IID_IIviDriver, "IIviDriver", "Initialize");
inline const CMethodInfo kCloseCall(IID_IIviDriver, "IIviDriver", "Close");
inline const CMethodInfo kUtilityCall(IID_IIviDriverUtility, "IIviDriverUtility", "Test");

// Runs a driver operation inside a call context, as a COM entry would.
template <class Call>
HRESULT InCall(CDriver* driver, const CMethodInfo& info, Call call) {
  zv::CallContextScope scope(driver, info);
  return call();
}

}  // namespace lifecycle
