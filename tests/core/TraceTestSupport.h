// Shared pieces of the trace log tests: a fixed clock, a scratch folder that
// is also the current directory, file reading, the golden files, and trace
// listener classes registered in the trace-listener category that record
// every "OnTraceEvent" call.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/Guids.h"
#include "core/TraceLog.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"
#include "platform/OleAuto.h"

namespace tracetest {

// Times and ids that do not change from run to run: every record begins at
// 14:05:03.027, the counter advances by 2500 counts (2.5 ms) at each read.
class FixedClock : public zv::TraceClock {
 public:
  void LocalTime(SYSTEMTIME& time) override { time = m_time; }
  std::int64_t Now() override { return m_now; }
  std::uint64_t Counter() override {
    const std::uint64_t value = m_counter;
    m_counter += m_step;
    return value;
  }
  std::uint64_t Frequency() override { return 1000000; }
  DWORD ThreadId() override { return 4242; }

  SYSTEMTIME m_time{2024, 3, 6, 9, 14, 5, 3, 27};
  std::int64_t m_now = 1700000000;
  std::uint64_t m_counter = 1000000;
  std::uint64_t m_step = 2500;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string GoldenPath(const std::string& name) {
  const char* folder = std::getenv("ZV_TEST_SOURCE_DIR");
  EXPECT_NE(folder, nullptr) << "ZV_TEST_SOURCE_DIR is not set: run the test through ctest";
  return (std::filesystem::path(folder != nullptr ? folder : ".") / "golden" / name).string();
}

inline std::string Golden(const std::string& name) {
  const std::string text = ReadFile(GoldenPath(name));
  EXPECT_FALSE(text.empty()) << "missing golden file " << name;
  return text;
}

// A fresh folder under the system's temporary folder, made the current
// directory and the IVI root folder for the test's lifetime.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zvtrace-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(m_path);
    std::filesystem::create_directories(m_path + "/ivi/Components");
    ::setenv("IVIROOTDIR", (m_path + "/ivi").c_str(), 1);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  // The names of the files directly in the folder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string m_path;
  std::filesystem::path m_previous;
};

// The process runs in the multithreaded apartment and with a registry of its
// own (an empty file in the temporary folder), so nothing outside is read or
// written. Installed before any test runs.
class TraceEnvironment : public ::testing::Environment {
 public:
  TraceEnvironment() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zvtrace-reg-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) m_folder = pattern;
    ::setenv("ZVSCOPE_REGISTRY_FILE", (m_folder + "/registry.txt").c_str(), 1);
  }
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override {
    CoUninitialize();
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
  }

 private:
  std::string m_folder;
};

inline ::testing::Environment* InstallEnvironment() {
  return ::testing::AddGlobalTestEnvironment(new TraceEnvironment);
}

// ---------------------------------------------------------------- listeners

// One "OnTraceEvent" call as the listener saw it.
struct ListenerCall {
  int listener = 0;
  DISPID id = 0;
  LCID lcid = 0;
  WORD flags = 0;
  UINT namedArgs = 0;
  bool wantedResult = false;
  // The arguments in declared order: process id, identifier, kind, record.
  std::vector<VARTYPE> types;
  DWORD processId = 0;
  std::string identifier;
  LONG kind = 0;
  std::string record;
};

struct ListenerLog {
  std::vector<ListenerCall> calls;
  int live = 0;
};

inline ListenerLog& Log() {
  static ListenerLog log;
  return log;
}

struct ListenerBehaviour {
  bool unknownName = false;       // GetIDsOfNames refuses "OnTraceEvent"
  HRESULT invokeResult = S_OK;    // what Invoke answers
  bool setsErrorObject = false;   // Invoke leaves an error object of its own
};

class RecordingListener : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
 public:
  BEGIN_COM_MAP(RecordingListener)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  RecordingListener() { ++Log().live; }
  virtual ~RecordingListener() { --Log().live; }

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    if (m_behaviour.unknownName || !(riid == IID_NULL) || count != 1 || lcid != LOCALE_USER_DEFAULT ||
        std::u16string_view(names[0]) != u"OnTraceEvent")
      return DISP_E_UNKNOWNNAME;
    ids[0] = 7;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    ListenerCall call;
    call.listener = m_index;
    call.id = id;
    call.lcid = lcid;
    call.flags = flags;
    call.namedArgs = params->cNamedArgs;
    call.wantedResult = result != nullptr;
    for (UINT i = params->cArgs; i-- > 0;) call.types.push_back(params->rgvarg[i].vt);
    if (params->cArgs == 4) {
      call.processId = params->rgvarg[3].ulVal;
      call.identifier = BstrToAnsi(params->rgvarg[2].bstrVal);
      call.kind = params->rgvarg[1].lVal;
      call.record = BstrToAnsi(params->rgvarg[0].bstrVal);
    }
    Log().calls.push_back(call);
    if (m_behaviour.setsErrorObject) {
      CComPtr<ICreateErrorInfo> create;
      CreateErrorInfo(&create);
      OLECHAR text[] = u"listener failed";
      create->SetDescription(text);
      CComPtr<IErrorInfo> info;
      create.QueryInterface(&info);
      SetErrorInfo(0, info);
    }
    return m_behaviour.invokeResult;
  }

  int m_index = 0;
  ListenerBehaviour m_behaviour;
};

// An object of the category that has no IDispatch.
class NotADispatch : public CComObjectRootEx<CComMultiThreadModel>, public ISupportErrorInfo {
 public:
  BEGIN_COM_MAP(NotADispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
};

inline CLSID ListenerClsid(int index) {
  return CLSID{0x7E57CA70u + static_cast<std::uint32_t>(index), 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// Registers listener classes in the category for its lifetime.
class ListenerClasses {
 public:
  ListenerClasses() = default;
  ListenerClasses(const ListenerClasses&) = delete;
  ListenerClasses& operator=(const ListenerClasses&) = delete;
  ~ListenerClasses() {
    for (const CLSID& clsid : m_registered) zv::RevokeClassEntry(clsid);
  }

  // A recording listener with the given index and behaviour.
  void AddListener(int index, ListenerBehaviour behaviour = {}) {
    Register(ListenerClsid(index), [index, behaviour](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
      if (outer != nullptr) return CLASS_E_NOAGGREGATION;
      CComObject<RecordingListener>* object = nullptr;
      const HRESULT hr = CComObject<RecordingListener>::CreateInstance(&object);
      if (FAILED(hr)) return hr;
      object->m_index = index;
      object->m_behaviour = behaviour;
      return QueryNew(object, riid, ppv);
    });
  }
  // A class of the category that cannot be created.
  void AddUncreatable(int index) { Register(ListenerClsid(index), zv::ClassCreator()); }
  // A class of the category without IDispatch.
  void AddNotADispatch(int index) {
    Register(ListenerClsid(index), [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
      if (outer != nullptr) return CLASS_E_NOAGGREGATION;
      CComObject<NotADispatch>* object = nullptr;
      const HRESULT hr = CComObject<NotADispatch>::CreateInstance(&object);
      if (FAILED(hr)) return hr;
      return QueryNew(object, riid, ppv);
    });
  }

 private:
  template <class T>
  static HRESULT QueryNew(T* object, REFIID riid, void** ppv) {
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  void Register(const CLSID& clsid, zv::ClassCreator creator) {
    ASSERT_EQ(zv::RegisterClassEntry(clsid, "", "", std::move(creator), {CATID_ZorvekScopeTraceListener}), S_OK);
    m_registered.push_back(clsid);
  }

  std::vector<CLSID> m_registered;
};

// Opens a trace file named `name` in the current directory with the fixed
// clock; no stylesheet instruction (the IVI root has no stylesheet).
inline void OpenWithClock(CTraceLog& log, FixedClock& clock, const char* name) {
  log.SetClock(&clock);
  log.m_trace = true;
  log.m_traceName = name;
  ASSERT_EQ(log.OpenTraceFile(), S_OK);
}

}  // namespace tracetest
