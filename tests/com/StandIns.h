// Stand-ins for the driver and channel classes, for the tests of the entry
// layer: framework bases that are complete nodes of a driver tree (session
// switches, value caches, command stacks, the driver's error reporter, an
// enum formatter that renders any value), and, in namespace standin, the
// classes ZorvekScope and ZorvekScopeChannel built from the variant of the
// generated code in which every row of the table is built. Their bodies only
// record that they ran and then run the test's hook.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "com/EntryFrame.h"
#include "com/IviInterfaces.h"
#include "core/Driver.h"
#include "core/ErrorReporter.h"
#include "core/Guids.h"
#include "core/RepCap.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"
#include "platform/OleAuto.h"
#include "tests/com/EntrySweepSupport.h"

namespace entrytest {

// The channel names every stand-in driver builds its tree with.
inline std::vector<CString>& ChannelNames() {
  static std::vector<CString> names = {"C1", "C2", "F1"};
  return names;
}

// A driver node with everything the entry frame reaches: the session
// switches of CDriver, the driver's error reporter, and an enum formatter
// that writes "<enum>:<value>" and refuses the values in m_refusedValues with
// the invalid-value report for "nVal". Its lock is the tree's lock.
template <class Channel>
class DriverBase : public CDriver, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  DriverBase() : m_reporter(CLSID_ZorvekScope, *this) {}

  HRESULT Lock() {
    LockTree();
    return S_OK;
  }
  void Unlock() noexcept { UnlockTree(); }

  HRESULT FinalConstruct() {
    // A channel that Close detached reports through a reporter of its own.
    GetTreeShared()->SetDetachedReporterFactory([](ICallContextProvider* provider) {
      return std::shared_ptr<IErrorReporter>(std::make_shared<CZorvekScopeErrorReporter>(CLSID_ZorvekScope, *provider));
    });
    return FinalConstructNode();
  }
  void FinalRelease() { FinalReleaseNode(); }

  HRESULT OnFinalConstruct() override { return S_OK; }
  void OnFinalRelease() override {}
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }
  IIoSession* GetIoSession() override { return nullptr; }
  IErrorReporter* GetErrorReporter() override { return &m_reporter; }
  const CString& GetClassName() override {
    static const CString kName("StandInDriver");
    return kName;
  }
  const CChildDescriptor* const* GetChildDescriptors() override {
    static const CChildDescriptor kChannels{"ZorvekScopeChannel", &Channel::CreateRepCap, &NoStaticNames};
    static const CChildDescriptor* const kTable[] = {&kChannels, nullptr};
    return kTable;
  }
  HRESULT GetPhysicalNames(const CString& childClass, std::vector<CString>& names) override {
    if (childClass == "ZorvekScopeChannel") names.insert(names.end(), ChannelNames().begin(), ChannelNames().end());
    return S_OK;
  }

  HRESULT FormatEnum(const CString& enumName, LONG value, CString& command) override {
    if (m_refusedValues.count(value) != 0) {
      const CMethodInfo* current = GetCurrentCallContext();
      return ReportInvalidValue(current->GetMethodName(), CString("nVal"), value);
    }
    command = enumName;
    command += ":";
    command += CString(std::to_string(value).c_str());
    return S_OK;
  }

  // Marks the driver initialised (simulating or not) and builds its channels.
  void StartSession(bool simulate) {
    m_simulate = simulate;
    m_initialized = true;
    ASSERT_HRESULT_OK(InitializeNodeTree());
  }
  // Detaches the channels and marks the driver uninitialised.
  void EndSession() {
    m_initialized = false;
    CloseNodeTree();
  }
  // The channel objects of the tree, in name order.
  std::vector<Channel*> Channels() {
    std::vector<Channel*> channels;
    for (CNode* node : m_childMap["ZorvekScopeChannel"]) channels.push_back(static_cast<Channel*>(node));
    return channels;
  }

  std::set<LONG> m_refusedValues;

 private:
  static void ASSERT_HRESULT_OK(HRESULT hr) {
    if (FAILED(hr)) throw CAtlException(hr);
  }
  static const CString* NoStaticNames() {
    static const CString kNone[] = {CString()};
    return kNone;
  }

  CZorvekScopeErrorReporter m_reporter;
};

// What every stand-in body does: record its name and object, then run the
// test's hook (S_OK without one).
struct BodyLog {
  struct Call {
    std::string body;
    CNode* object;
  };
  std::vector<Call> calls;
  std::function<HRESULT(CNode* object, const std::string& body)> hook;

  void Reset() {
    calls.clear();
    hook = nullptr;
  }
};

inline BodyLog& Bodies() {
  static BodyLog log;
  return log;
}

template <class... A>
HRESULT RunBody(CNode* object, const char* body, const std::tuple<A...>& /*arguments*/) {
  Bodies().calls.push_back({body, object});
  return Bodies().hook ? Bodies().hook(object, body) : S_OK;
}

// The description of the thread's COM error object; "(none)" without one.
inline std::string ErrorText() {
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info.p) != S_OK || !info) return "(none)";
  BSTR description = nullptr;
  info->GetDescription(&description);
  std::string text = BstrToAnsi(description);
  SysFreeString(description);
  return text;
}

}  // namespace entrytest

// A stand-in body: `return ENTRYTEST_BODY(<Interface>_<Method>Impl, (<arguments>));`
#define ENTRYTEST_BODY(name, args) ::entrytest::RunBody(this, #name, std::forward_as_tuple args)

// ---------------------------------------------------------------- the classes from every row of the table
namespace standin {

class ZorvekScopeChannel;

#include "com/allbuilt/ZorvekScopeEntries.h"
#include "com/allbuilt/ZorvekScopeChannelEntries.h"

class ZorvekScope : public entrytest::DriverBase<ZorvekScopeChannel>, ZV_ALLBUILT_ZORVEKSCOPE_BASES {
 public:
  BEGIN_COM_MAP(ZorvekScope)
  ZV_ALLBUILT_ZORVEKSCOPE_COM_MAP_ENTRIES
  END_COM_MAP()

  HRESULT QueryInterface(REFIID riid, void** ppv) override = 0;
  ULONG AddRef() override = 0;
  ULONG Release() override = 0;

  ZV_ALLBUILT_ZORVEKSCOPE_ENTRY_DECLARATIONS
};

class ZorvekScopeChannel : public _RepCap<ZorvekScopeChannel>, ZV_ALLBUILT_ZORVEKSCOPECHANNEL_BASES {
 public:
  BEGIN_COM_MAP(ZorvekScopeChannel)
  ZV_ALLBUILT_ZORVEKSCOPECHANNEL_COM_MAP_ENTRIES
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  HRESULT QueryInterface(REFIID riid, void** ppv) override = 0;
  ULONG AddRef() override = 0;
  ULONG Release() override = 0;

  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  const CString& GetClassName() override {
    static const CString kName("ZorvekScopeChannel");
    return kName;
  }

  ZV_ALLBUILT_ZORVEKSCOPECHANNEL_ENTRY_DECLARATIONS
};

}  // namespace standin

// The entries and bodies of the stand-ins (each test program has one source
// file that includes this header).
namespace standin {
#include "com/allbuilt/ZorvekScopeEntryDefinitions.inc"
#include "com/allbuilt/ZorvekScopeChannelEntryDefinitions.inc"
#include "com/allbuilt/ZorvekScopeEntrySweep.h"
#include "com/allbuilt/ZorvekScopeChannelEntrySweep.h"

ZV_ALLBUILT_ZORVEKSCOPE_BODY_DEFINITIONS(ENTRYTEST_BODY)
ZV_ALLBUILT_ZORVEKSCOPECHANNEL_BODY_DEFINITIONS(ENTRYTEST_BODY)
}  // namespace standin
