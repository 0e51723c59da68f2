// The trace log's file, element writer and listeners, and the driver's start
// of tracing at Initialize. The records themselves are core/MethodTrace.cpp.
#include "core/TraceLog.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "core/Driver.h"
#include "core/Guids.h"
#include "platform/AsciiText.h"
#include "platform/ComBstr.h"
#include "platform/ComRuntime.h"
#include "platform/IviRoot.h"
#include "platform/NumberFormat.h"
#include "platform/OleAuto.h"

namespace {

class SystemClock final : public zv::TraceClock {
 public:
  void LocalTime(SYSTEMTIME& time) override { GetLocalTime(&time); }
  std::int64_t Now() override {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
  std::uint64_t Counter() override {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart);
  }
  std::uint64_t Frequency() override {
    static const std::uint64_t frequency = [] {
      LARGE_INTEGER f{};
      QueryPerformanceFrequency(&f);
      return static_cast<std::uint64_t>(f.QuadPart);
    }();
    return frequency;
  }
  DWORD ThreadId() override { return GetCurrentThreadId(); }
};

// Any object of this module: finds the module whose version strings name the
// stylesheet folder.
const char kModuleAnchor = 0;

// A default file name that exists already gets "_2", "_3", ... up to this.
constexpr int kMaxNameSuffix = 1000;

std::string WithExtension(std::string name, std::string_view extension) {
  if (!zv::EqualsNoCase(zv::PathExtension(name), extension)) name += extension;
  return name;
}

}  // namespace

namespace zv {

TraceClock& SystemTraceClock() noexcept {
  static SystemClock clock;
  return clock;
}

void AppendXmlEscaped(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t':
      case '\n':
      case '\r':
        // Character references survive the attribute-value normalisation that
        // would turn the raw characters into blanks.
        out += "&#";
        out += std::to_string(c);
        out += ';';
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += ch;
        } else if (c >= 0x7F) {
          out += "&#";
          out += std::to_string(c);
          out += ';';
        } else {
          out += "&#65533;";  // not a character XML 1.0 can carry
        }
    }
  }
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendXmlEscaped(out, text);
  return out;
}

}  // namespace zv

std::string VartypeName(VARTYPE type, bool array) {
  const char* name = nullptr;
  switch (type & ~(VT_BYREF | VT_ARRAY)) {
    case VT_I1: name = "Char"; break;
    case VT_UI1: name = "Byte"; break;
    case VT_I2: name = "Int16"; break;
    case VT_UI2: name = "UInt16"; break;
    case VT_I4:
    case VT_INT: name = "Int32"; break;
    case VT_UI4: name = "UInt32"; break;
    case VT_I8: name = "Int64"; break;
    case VT_UI8: name = "UInt64"; break;
    case VT_R4: name = "Single"; break;
    case VT_R8: name = "Double"; break;
    case VT_BSTR: name = "String"; break;
    case VT_BOOL: name = "Boolean"; break;
    case VT_VARIANT: name = "VARIANT"; break;
    case VT_DISPATCH: name = "IDispatch"; break;
    case VT_UNKNOWN: name = "IUnknown"; break;
    default: return "(unknown)";
  }
  std::string text(name);
  if (array) text += "[]";
  return text;
}

// ---------------------------------------------------------------- life

CTraceLog::CTraceLog() : m_clock(&zv::SystemTraceClock()), m_processId(::GetProcessId(GetCurrentProcess())) {}

// Listeners released, the file closed without writing anything more: a file
// still open then lacks the root's end tag.
CTraceLog::~CTraceLog() = default;

// ---------------------------------------------------------------- listeners

HRESULT CTraceLog::CreateListeners() {
  // Each session has its own listener objects, one per registered class.
  m_listeners.clear();

  CComPtr<ICatInformation> categories;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                                reinterpret_cast<void**>(&categories));
  if (FAILED(hr)) return hr;
  CComPtr<IEnumGUID> classes;
  hr = categories->EnumClassesOfCategories(1, &CATID_ZorvekScopeTraceListener, 0, nullptr, &classes);
  if (FAILED(hr)) return hr;
  categories.Release();

  constexpr ULONG kBatch = 64;
  GUID batch[kBatch];
  for (;;) {
    ULONG fetched = 0;
    hr = classes->Next(kBatch, batch, &fetched);
    if (FAILED(hr)) break;
    for (ULONG i = 0; i < fetched && i < kBatch; ++i) {
      CComPtr<IUnknown> object;
      if (FAILED(CoCreateInstance(batch[i], nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object))))
        continue;
      CComPtr<IDispatch> listener;
      if (SUCCEEDED(object.QueryInterface(&listener)) && listener) m_listeners.push_back(std::move(listener));
    }
    if (hr != S_OK) break;
  }
  return S_OK;
}

HRESULT CTraceLog::NotifyListeners(LONG kind, const CString& text) {
  if (m_listeners.empty()) return S_OK;
  // A listener may call back into the driver; the list it runs over stays put.
  const std::vector<CComPtr<IDispatch>> listeners = m_listeners;

  // Argument arrays of a dispatch call run from the last declared argument to
  // the first: OnTraceEvent(processId, identifier, kind, record).
  VARIANT args[4];
  for (VARIANT& arg : args) VariantInit(&arg);
  args[0].vt = VT_BSTR;
  args[0].bstrVal = AnsiToBstr(text.View());
  args[1].vt = VT_I4;
  args[1].lVal = kind;
  args[2].vt = VT_BSTR;
  args[2].bstrVal = AnsiToBstr(m_filePrefix.View());
  args[3].vt = VT_UI4;
  args[3].ulVal = m_processId;
  DISPPARAMS params{args, nullptr, 4, 0};

  IErrorInfo* saved = nullptr;
  GetErrorInfo(0, &saved);
  OLECHAR method[] = u"OnTraceEvent";
  LPOLESTR names[] = {method};
  for (const CComPtr<IDispatch>& listener : listeners) {
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(listener->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) continue;
    listener->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }
  SetErrorInfo(0, saved);
  if (saved != nullptr) saved->Release();

  for (VARIANT& arg : args) VariantClear(&arg);
  return S_OK;
}

HRESULT CTraceLog::FireTraceEvent() {
  std::string record;
  record.swap(m_recordBuffer);
  if (!m_listeners.empty()) {
    const size_t start = record.find('<');
    if (start != std::string::npos) NotifyListeners(1, CString(std::string_view(record).substr(start)));
  }
  return S_OK;
}

// ---------------------------------------------------------------- the file

HRESULT CTraceLog::OpenTraceFile() {
  if (m_state == TraceOpen || m_file.IsOpen()) return E_UNEXPECTED;

  const std::string directory = zv::GetCurrentDirectory().value_or(std::string());
  HRESULT hr = S_OK;
  if (m_traceName.IsEmpty()) {
    SYSTEMTIME now{};
    Clock().LocalTime(now);
    std::string base(m_filePrefix.View());
    zv::FormatPrintf(base, "_%04d-%02d-%02d_%02d-%02d-%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                     now.wMinute, now.wSecond);
    for (int n = 1; n <= kMaxNameSuffix; ++n) {
      std::string name = base;
      if (n > 1) zv::FormatPrintf(name, "_%d", n);
      name += ".xml";
      hr = WriteTraceHeader(CString(zv::PathCombine(directory, name)), true);
      if (hr != HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) break;
    }
  } else {
    const std::string name = WithExtension(std::string(m_traceName.View()), ".xml");
    hr = WriteTraceHeader(CString(zv::PathCombine(directory, name)));
  }
  if (SUCCEEDED(hr)) m_state = TraceOpen;
  return hr;
}

HRESULT CTraceLog::CreateTraceFile(const std::string& path, bool onlyNew) {
  zv::File file;
  // Opened without truncation first: a file that another trace log is
  // writing must stay as it is.
  const DWORD error = file.Open(path, FILE_WRITE_DATA, onlyNew ? CREATE_NEW : OPEN_ALWAYS);
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  // Others may read the file while it is written, but nobody else may write
  // it: the lock is held as long as the file is open. A file system without
  // locks leaves the file unlocked.
  if (::flock(file.Descriptor(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
  if (::ftruncate(file.Descriptor(), 0) != 0) return HRESULT_FROM_WIN32(zv::Win32ErrorFromErrno(errno));
  m_file = std::move(file);
  ++m_fileGeneration;
  return S_OK;
}

HRESULT CTraceLog::WriteTraceHeader(const CString& fileName, bool onlyNew) {
  const HRESULT hr = CreateTraceFile(std::string(fileName.View()), onlyNew);
  if (FAILED(hr)) return hr;
  m_fileName = fileName;
  m_elements.clear();
  m_startTagOpen = false;
  m_recordBuffer.clear();

  Put("<?xml version=\"1.0\"?>\r\n", false);

  // A bare name is looked up in the stylesheet folder; a path is taken as it is.
  if (m_traceTransform.IsEmpty())
    m_traceTransform = FindTraceStylesheet("trace.xslt");
  else if (m_traceTransform.FindOneOf(":\\/") < 0)
    m_traceTransform = FindTraceStylesheet(m_traceTransform);
  if (zv::PathExists(std::string(m_traceTransform.View()))) {
    std::string instruction = "<?xml-stylesheet type=\"text/xsl\" href=\"file:\\\\";
    zv::AppendXmlEscaped(instruction, m_traceTransform.View());
    instruction += "\"?>\r\n";
    Put(instruction, false);
  }

  StartElement("TraceRecords", false);
  return S_OK;
}

CString CTraceLog::FindTraceStylesheet(const CString& name) {
  const std::string components = zv::PathCombine(zv::IviStandardRootDir(), "Components");
  const std::optional<std::string> company =
      zv::GetModuleVersionString(zv::ModuleFromAddress(&kModuleAnchor), "CompanyName");
  std::string folder = zv::PathCombine(components, company.value_or(std::string()));
  if (!zv::PathExists(folder)) folder = zv::PathCombine(components, "Thessalind");
  return CString(zv::PathCombine(folder, WithExtension(std::string(name.View()), ".xslt")));
}

HRESULT CTraceLog::Close() {
  if (m_file.IsOpen()) {
    while (!m_elements.empty()) EndElement(false);
    m_file.Close();
    ++m_fileGeneration;
  }
  m_elements.clear();
  m_startTagOpen = false;
  m_recordBuffer.clear();
  m_closeRequested = false;
  m_state = TraceNotOpen;
  return S_OK;
}

HRESULT CTraceLog::SetState(TraceState state) {
  if (state == TraceNotOpen) {
    // Switching tracing off needs no open file; a file that is open is closed
    // properly rather than left behind.
    Close();
    return S_OK;
  }
  if (!m_trace || m_state == TraceNotOpen) return E_UNEXPECTED;
  m_state = state;
  return S_OK;
}

// ---------------------------------------------------------------- element writer

void CTraceLog::Put(std::string_view text, bool copy) {
  m_file.Write(text);
  if (copy && !m_listeners.empty()) m_recordBuffer += text;
}

HRESULT CTraceLog::StartElement(const char* name, bool copy) {
  if (!m_file.IsOpen()) return S_OK;
  std::string text;
  if (m_startTagOpen) {
    text += ">\r\n";
    if (!m_elements.empty()) m_elements.back().hasChildren = true;
  }
  text.append(m_elements.size(), '\t');
  text += '<';
  text += name;
  m_elements.push_back({name, false});
  m_startTagOpen = true;
  Put(text, copy);
  return S_OK;
}

HRESULT CTraceLog::WriteAttribute(const char* name, std::string_view value) {
  if (!m_file.IsOpen() || !m_startTagOpen) return S_OK;
  std::string text(" ");
  text += name;
  text += "=\"";
  zv::AppendXmlEscaped(text, value);
  text += '"';
  Put(text, true);
  return S_OK;
}

HRESULT CTraceLog::EndElement(bool copy) {
  if (!m_file.IsOpen() || m_elements.empty()) return S_OK;
  const OpenElement element = std::move(m_elements.back());
  m_elements.pop_back();
  std::string text;
  if (!element.hasChildren) {
    text = "/>\r\n";
  } else {
    text.assign(m_elements.size(), '\t');
    text += "</";
    text += element.name;
    text += ">\r\n";
  }
  m_startTagOpen = false;
  Put(text, copy);
  return S_OK;
}

// ---------------------------------------------------------------- the driver's start of tracing

HRESULT CDriver::StartTracing() {
  CTraceLog* log = m_pTraceLog;
  if (log == nullptr) return S_OK;
  // A file that an earlier session left open (its Initialize failed after
  // tracing had started) is finished first, so this session gets its own.
  if (log->IsFileOpen()) log->Close();

  CComBSTR identifier;
  HRESULT hr = get_Identifier(&identifier);
  if (FAILED(hr)) return hr;
  log->m_filePrefix = BstrToAnsi(identifier);

  hr = log->CreateListeners();
  if (FAILED(hr)) return hr;
  return log->m_trace ? log->OpenTraceFile() : S_OK;
}

CTraceLog* zv::NewTraceLog() { return new CTraceLog(); }
void zv::DeleteTraceLog(CTraceLog* log) noexcept { delete log; }
