// Small node classes for the tests of the node tree, the driver session
// object, the repeated-capability nodes, the value cache and the
// personalities: a test driver over CDriver and a test child over
// _RepCap<TestChild>, both steered by one per-test configuration (child
// classes, physical names, failures to inject) and both recording the hooks
// they run and the number of objects alive.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/Driver.h"
#include "core/RepCap.h"
#include "platform/ComObject.h"

namespace nodetest {

// Everything a test steers, reset by Config::Reset().
struct Config {
  // Child classes per class name ("TestDriver", "TestChannel", ...), in order.
  std::map<std::string, std::vector<const CChildDescriptor*>> descriptors;
  // Physical names each class's GetPhysicalNames appends, by child class name.
  std::map<std::string, std::vector<CString>> physicalNames;
  // A failure GetPhysicalNames returns for a child class.
  std::map<std::string, HRESULT> physicalNamesFailure;
  // Static names per child class, ended by an empty string.
  std::map<std::string, std::vector<CString>> staticNames;
  // The creator returns null on this creation (counted from 0); -1 never.
  int failCreation = -1;
  int creations = 0;
  // OnInitialize / OnClose failures by physical name ("driver" for the driver).
  std::map<std::string, HRESULT> initializeFailure;
  std::map<std::string, HRESULT> closeFailure;
  // Hooks run, in order, as "reset:C1", "init:driver", "close:C2".
  std::vector<std::string> events;
  // Test objects alive.
  int live = 0;

  void Reset() { *this = Config(); }
};

inline Config& Cfg() {
  static Config config;
  return config;
}

inline std::vector<const CChildDescriptor*> Terminated(const std::string& className) {
  std::vector<const CChildDescriptor*> list = Cfg().descriptors[className];
  list.push_back(nullptr);
  return list;
}

inline HRESULT ConfiguredPhysicalNames(const CString& childClass, std::vector<CString>& names) {
  const std::string key(childClass.GetString());
  auto failure = Cfg().physicalNamesFailure.find(key);
  if (failure != Cfg().physicalNamesFailure.end()) return failure->second;
  for (const CString& name : Cfg().physicalNames[key]) names.push_back(name);
  return S_OK;
}

inline HRESULT ConfiguredResult(const std::map<std::string, HRESULT>& results, const std::string& name) {
  auto found = results.find(name);
  return found == results.end() ? S_OK : found->second;
}

// The reference count of a COM object, read by an AddRef/Release pair.
inline ULONG RefCount(CNode* node) {
  node->AddRef();
  return node->Release();
}

class TestDriver : public CDriver, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(TestDriver)
  COM_INTERFACE_ENTRY(IPersonalityHost)
  END_COM_MAP()

  TestDriver() { ++Cfg().live; }
  ~TestDriver() override { --Cfg().live; }

  using ObjectLock = CComObjectLockT<TestDriver>;
  HRESULT Lock() {
    LockTree();
    return S_OK;
  }
  void Unlock() noexcept { UnlockTree(); }

  HRESULT FinalConstruct() {
    m_driverDescription.m_coercionRecordCapacity = 3;
    return FinalConstructNode();
  }
  void FinalRelease() { FinalReleaseNode(); }

  HRESULT OnFinalConstruct() override { return m_finalConstructResult; }
  void OnFinalRelease() override { Cfg().events.push_back("finalrelease:driver"); }
  HRESULT OnInitialize() override {
    Cfg().events.push_back("init:driver");
    return ConfiguredResult(Cfg().initializeFailure, "driver");
  }
  HRESULT OnClose() override {
    Cfg().events.push_back("close:driver");
    return ConfiguredResult(Cfg().closeFailure, "driver");
  }
  void ResetState() override { Cfg().events.push_back("reset:driver"); }
  IIoSession* GetIoSession() override { return nullptr; }
  IErrorReporter* GetErrorReporter() override { return m_reporter; }
  const CString& GetClassName() override {
    static const CString kName("TestDriver");
    return kName;
  }
  const CChildDescriptor* const* GetChildDescriptors() override {
    m_descriptors = Terminated("TestDriver");
    return m_descriptors.data();
  }
  HRESULT GetPhysicalNames(const CString& childClass, std::vector<CString>& names) override {
    return ConfiguredPhysicalNames(childClass, names);
  }
  HRESULT PollInstrumentStatus() override {
    ++m_polls;
    return m_pollResult;
  }

  IErrorReporter* m_reporter = nullptr;
  HRESULT m_finalConstructResult = S_OK;
  HRESULT m_pollResult = S_OK;
  int m_polls = 0;

 private:
  std::vector<const CChildDescriptor*> m_descriptors;
};

class TestChild : public _RepCap<TestChild> {
 public:
  BEGIN_COM_MAP(TestChild)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  TestChild() { ++Cfg().live; }
  ~TestChild() override { --Cfg().live; }

  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }

  HRESULT OnInitialize() override {
    Cfg().events.push_back("init:" + Name());
    return ConfiguredResult(Cfg().initializeFailure, Name());
  }
  HRESULT OnClose() override {
    Cfg().events.push_back("close:" + Name());
    return ConfiguredResult(Cfg().closeFailure, Name());
  }
  void ResetState() override { Cfg().events.push_back("reset:" + Name()); }
  const CString& GetClassName() override { return m_className; }
  const CChildDescriptor* const* GetChildDescriptors() override {
    m_descriptors = Terminated(m_className.GetString());
    return m_descriptors.data();
  }
  HRESULT GetPhysicalNames(const CString& childClass, std::vector<CString>& names) override {
    return ConfiguredPhysicalNames(childClass, names);
  }

  // "G1/L2" for the leaf L2 of the group G1.
  std::string Name() const {
    const auto* parent = dynamic_cast<const TestChild*>(m_pParent);
    return (parent ? parent->Name() + "/" : std::string()) + m_physicalName.GetString();
  }

  CString m_className;

 private:
  std::vector<const CChildDescriptor*> m_descriptors;
};

// The creator of a child class: a TestChild named after the class.
template <const char* kClassName>
CNode* CreateTestChild() {
  const int creation = Cfg().creations++;
  if (creation == Cfg().failCreation) return nullptr;
  CNode* node = TestChild::CreateRepCap();
  if (node) static_cast<TestChild*>(node)->m_className = kClassName;
  return node;
}

template <const char* kClassName>
const CString* ConfiguredStaticNames() {
  std::vector<CString>& names = Cfg().staticNames[kClassName];
  if (names.empty() || !names.back().IsEmpty()) names.emplace_back();
  return names.data();
}

inline constexpr char kChannelClass[] = "TestChannel";
inline constexpr char kGroupClass[] = "TestGroup";
inline constexpr char kLeafClass[] = "TestLeaf";

inline const CChildDescriptor kChannelDescriptor{kChannelClass, &CreateTestChild<kChannelClass>,
                                                 &ConfiguredStaticNames<kChannelClass>};
inline const CChildDescriptor kGroupDescriptor{kGroupClass, &CreateTestChild<kGroupClass>,
                                               &ConfiguredStaticNames<kGroupClass>};
inline const CChildDescriptor kLeafDescriptor{kLeafClass, &CreateTestChild<kLeafClass>,
                                              &ConfiguredStaticNames<kLeafClass>};

// A new test driver holding one reference.
inline TestDriver* NewDriver() {
  CComObject<TestDriver>* driver = nullptr;
  if (FAILED(CComObject<TestDriver>::CreateInstance(&driver))) return nullptr;
  driver->AddRef();
  return driver;
}

// The children of a node by class name.
inline const std::vector<CNode*>& Children(CNode* node, const char* className) {
  static const std::vector<CNode*> kNone;
  auto found = node->m_childMap.find(CString(className));
  return found == node->m_childMap.end() ? kNone : found->second;
}

inline TestChild* Child(CNode* node, const char* className, size_t index) {
  return static_cast<TestChild*>(Children(node, className).at(index));
}

}  // namespace nodetest
