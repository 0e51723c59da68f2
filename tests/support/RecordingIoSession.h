// A fake IIoSession that records every call it answers as one line of text,
// "Name(arg, arg, ...)", so that a test can compare the calls an object made
// with a table. Operations it does not answer fail with E_NOTIMPL (see
// NotImplIoSession), so an unexpected call shows up as a failure.
//
// Rendering of the arguments:
//   CString, const char*      "text" (with \r \n \t \" \\ escaped); null pointer: null
//   BSTR                      B"text"
//   bool                      true / false
//   LONG / int                12          SHORT   (short)12      BYTE  (BYTE)12
//   char                      (char)65    double  1.5            float (float)1.5
//   ListElementType           eType=2
//   SAFEARRAY* value          array[N] (N elements of the first dimension); null
//   other pointers            (LONG*), (const double*), (SAFEARRAY**), ... ; null
//   an out string             (CString&)
//   zv::FormatArgs            {a, b, ...}: the arguments left in the list, each
//                             as above; a writable char buffer is (char*)
//
// Answers: every call returns S_OK unless results were queued for its name
// with Fail (each call takes the next queued result). A successful read fills
// its destination from the script: ReadString and the "(CString*)"
// destination of a formatted query take the next reply (empty when none is
// left), number reads store `number` in their type, ReadStatusBte stores
// `statusByte`, GetTimeout `timeout`, and the array reads create a new vector
// of two elements of the requested element kind.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/OleAuto.h"
#include "tests/support/NotImplIoSession.h"

namespace zv::fake {

// Marks an out string parameter in a record.
struct OutString {};

inline std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

inline std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

template <class T>
constexpr const char* TypeName() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, BYTE>) return "BYTE";
  else if constexpr (std::is_same_v<U, SHORT>) return "short";
  else if constexpr (std::is_same_v<U, LONG>) return "LONG";
  else if constexpr (std::is_same_v<U, float>) return "float";
  else if constexpr (std::is_same_v<U, double>) return "double";
  else if constexpr (std::is_same_v<U, char>) return "char";
  else if constexpr (std::is_same_v<U, BSTR>) return "BSTR";
  else if constexpr (std::is_same_v<U, SAFEARRAY*>) return "SAFEARRAY*";
  else if constexpr (std::is_same_v<U, CString>) return "CString";
  else return "?";
}

inline std::string Render(const CString& text) { return Quote(text.View()); }
inline std::string Render(const char* text) { return text == nullptr ? "null" : Quote(text); }
inline std::string Render(BSTR text) { return "B" + Quote(BstrToAnsi(text)); }
inline std::string Render(bool value) { return value ? "true" : "false"; }
inline std::string Render(LONG value) { return std::to_string(value); }
inline std::string Render(SHORT value) { return "(short)" + std::to_string(value); }
inline std::string Render(BYTE value) { return "(BYTE)" + std::to_string(value); }
inline std::string Render(char value) { return "(char)" + std::to_string(static_cast<int>(value)); }
inline std::string Render(double value) { return Number(value); }
inline std::string Render(float value) { return "(float)" + Number(value); }
inline std::string Render(ListElementType kind) { return "eType=" + std::to_string(static_cast<int>(kind)); }
inline std::string Render(OutString) { return "(CString&)"; }
inline std::string Render(SAFEARRAY* array) {
  if (array == nullptr) return "null";
  return "array[" + std::to_string(array->rgsabound[0].cElements) + "]";
}
template <class T>
std::string Render(T* pointer) {
  if (pointer == nullptr) return "null";
  return std::string("(") + (std::is_const_v<T> ? "const " : "") + TypeName<T>() + "*)";
}

inline std::string Render(const FormatArg& arg) {
  std::int64_t integer = 0;
  double real = 0;
  BSTR bstr = nullptr;
  const CString* cstring = nullptr;
  char* buffer = nullptr;
  const char* text = nullptr;
  switch (arg.Kind()) {
    case FormatArgKind::kNull: return "null";
    case FormatArgKind::kInteger8: arg.GetInteger(integer); return "(BYTE)" + std::to_string(integer);
    case FormatArgKind::kInteger16: arg.GetInteger(integer); return "(short)" + std::to_string(integer);
    case FormatArgKind::kInteger32: arg.GetInteger(integer); return std::to_string(integer);
    case FormatArgKind::kInteger64: arg.GetInteger(integer); return "(int64)" + std::to_string(integer);
    case FormatArgKind::kReal: arg.GetReal(real); return Number(real);
    case FormatArgKind::kBstr: arg.GetBstr(bstr); return Render(bstr);
    case FormatArgKind::kCString: arg.GetCString(cstring); return Render(*cstring);
    case FormatArgKind::kSafeArray: return "(SAFEARRAY*)";
    case FormatArgKind::kText:
      if (arg.GetDestination(buffer)) return "(char*)";
      arg.GetSource(text);
      return Render(text);
    case FormatArgKind::kPtrInteger8: return "(BYTE*)";
    case FormatArgKind::kPtrInteger16: return "(short*)";
    case FormatArgKind::kPtrInteger32: return "(LONG*)";
    case FormatArgKind::kPtrInteger64: return "(int64*)";
    case FormatArgKind::kPtrFloat: return "(float*)";
    case FormatArgKind::kPtrDouble: return "(double*)";
    case FormatArgKind::kPtrText: return "(char**)";
    case FormatArgKind::kPtrBstr: return "(BSTR*)";
    case FormatArgKind::kPtrCString: return "(CString*)";
    case FormatArgKind::kPtrSafeArray: return "(SAFEARRAY**)";
    case FormatArgKind::kNone: break;
  }
  return "?";
}

// The arguments left in the list; the list itself is not advanced.
inline std::string Render(const FormatArgs& args) {
  FormatArgs copy = args;
  std::string out = "{";
  for (const FormatArg* arg = copy.Next(); arg != nullptr; arg = copy.Next()) {
    if (out.size() > 1) out += ", ";
    out += Render(*arg);
  }
  return out + "}";
}

}  // namespace zv::fake

// Records the calls of one typed family for every element type.
#define ZV_REC_QUERY_NUMBER(T)                                                        \
  HRESULT QueryNumber(const CString& c, T* v, bool e, LONG t) override {              \
    return Store(Record("QueryNumber", c, v, e, t), v);                               \
  }
#define ZV_REC_WRITE_NUMBER(T) \
  HRESULT WriteNumber(T v, bool e, LONG t) override { return Record("WriteNumber", v, e, t); }
#define ZV_REC_WRITE_LIST(T)                                                                        \
  HRESULT WriteList(const T* v, LONG n, const CString& s, bool e, LONG t) override {                \
    return Record("WriteList", v, n, s, e, t);                                                      \
  }
#define ZV_REC_WRITE_BLOCK(T)                                                                       \
  HRESULT CommandWriteBinaryBlock(const CString& c, const T* v, LONG n, bool e, LONG t) override {  \
    return Record("CommandWriteBinaryBlock", c, v, n, e, t);                                        \
  }
#define ZV_REC_READ_NUMBER(T) \
  HRESULT ReadNumber(T* v, bool e, LONG t) override { return Store(Record("ReadNumber", v, e, t), v); }
#define ZV_REC_READ_LIST(T)                                                                 \
  HRESULT ReadList(T* v, LONG n, LONG* r, const CString& s, LONG t) override {              \
    return Record("ReadList", v, n, r, s, t);                                               \
  }
#define ZV_REC_READ_BLOCK(T)                                                                     \
  HRESULT ReadBinaryBlock(T* v, LONG n, LONG* r, bool h, bool d, LONG t) override {              \
    return Record("ReadBinaryBlock", v, n, r, h, d, t);                                          \
  }

class RecordingIoSession : public NotImplIoSession {
 public:
  // The calls made, in order.
  std::vector<std::string> calls;
  // Replies handed out by the string reads, in order.
  std::deque<CString> replies;
  // Stored by every successful number read, in the read's type.
  double number = 0;
  SHORT statusByte = 0;
  LONG timeout = 0;
  CString readTerminator = "\n";

  // Queues a result for the next call of the operation named.
  void Fail(const std::string& name, HRESULT hr) { m_results[name].push_back(hr); }

  // ---------------------------------------------------------------- answered operations
  HRESULT Clear() override { return Record("Clear"); }
  HRESULT ReadStatusBte(SHORT* v) override { return Store(Record("ReadStatusBte", v), v, statusByte); }
  HRESULT SetTimeout(LONG t) override { return Record("SetTimeout", t); }
  HRESULT GetTimeout(LONG* v) override { return Store(Record("GetTimeout", v), v, timeout); }
  CString GetReadTerminator() override {
    Record("GetReadTerminator");
    return readTerminator;
  }
  void SetReadTerminator(const CString& text) override {
    Record("SetReadTerminator", text);
    readTerminator = text;
  }
  HRESULT SetBufferSize(LONG k, LONG n) override { return Record("SetBufferSize", k, n); }
  HRESULT FlushWrite(bool e, LONG t) override { return Record("FlushWrite", e, t); }
  HRESULT DiscardRead(LONG t) override { return Record("DiscardRead", t); }

  HRESULT VPrintf(const CString& f, zv::FormatArgs& a, LONG t) override { return Record("VPrintf", f, a, t); }
  HRESULT VPrintfNoPoll(const CString& f, zv::FormatArgs& a, LONG t) override {
    return Record("VPrintfNoPoll", f, a, t);
  }
  HRESULT VScanf(const CString& f, zv::FormatArgs& a, LONG t) override { return Record("VScanf", f, a, t); }
  HRESULT TimedQueryf(const CString& w, const CString& r, LONG t, zv::FormatArgs& a) override {
    const HRESULT hr = Record("TimedQueryf", w, r, t, a);
    if (SUCCEEDED(hr)) {
      zv::FormatArgs copy = a;
      for (const zv::FormatArg* arg = copy.Next(); arg != nullptr; arg = copy.Next()) {
        CString* destination = nullptr;
        if (arg->Kind() == zv::FormatArgKind::kPtrCString && arg->GetDestination(destination)) {
          *destination = NextReply();
        }
      }
    }
    return hr;
  }

  ZV_IOS_NUMBER_TYPES(ZV_REC_QUERY_NUMBER)

  HRESULT WriteBytes(SAFEARRAY* a, LONG n, LONG* w, bool e, LONG t) override {
    return Record("WriteBytes", a, n, w, e, t);
  }
  HRESULT WriteBytes(const BYTE* b, LONG n, LONG* w, bool e, LONG t) override {
    return Record("WriteBytes", b, n, w, e, t);
  }
  HRESULT WriteBytesNoPoll(SAFEARRAY* a, LONG n, LONG* w, bool e, LONG t) override {
    return Record("WriteBytesNoPoll", a, n, w, e, t);
  }
  HRESULT WriteBytesNoPoll(const BYTE* b, LONG n, LONG* w, bool e, LONG t) override {
    return Record("WriteBytesNoPoll", b, n, w, e, t);
  }
  HRESULT WriteString(const CString& s, bool e, LONG t) override { return Record("WriteString", s, e, t); }
  HRESULT WriteStringNoPoll(const CString& s, bool e, LONG t) override {
    return Record("WriteStringNoPoll", s, e, t);
  }
  ZV_IOS_NUMBER_TYPES(ZV_REC_WRITE_NUMBER)
  HRESULT WriteList(SAFEARRAY* a, const CString& s, bool e, LONG t) override { return Record("WriteList", a, s, e, t); }
  ZV_IOS_NUMBER_TYPES(ZV_REC_WRITE_LIST)
  HRESULT CommandWriteBinaryBlock(const CString& c, SAFEARRAY* a, bool e, LONG t) override {
    return Record("CommandWriteBinaryBlock", c, a, e, t);
  }
  ZV_IOS_NUMBER_TYPES(ZV_REC_WRITE_BLOCK)

  HRESULT ReadBytes(SAFEARRAY** a, LONG n, bool d, LONG t) override {
    return NewArray(Record("ReadBytes", a, n, d, t), a, ListElementByte);
  }
  HRESULT ReadBytes(BYTE* b, LONG n, LONG* r, bool d, LONG t) override { return Record("ReadBytes", b, n, r, d, t); }
  HRESULT ReadString(BSTR* s, LONG t) override {
    const HRESULT hr = Record("ReadString", s, t);
    if (SUCCEEDED(hr) && s != nullptr) *s = NextReply().AllocSysString();
    return hr;
  }
  HRESULT ReadString(CString& s, LONG t) override {
    const HRESULT hr = Record("ReadString", zv::fake::OutString{}, t);
    if (SUCCEEDED(hr)) s = NextReply();
    return hr;
  }
  ZV_IOS_NUMBER_TYPES(ZV_REC_READ_NUMBER)
  HRESULT ReadList(SAFEARRAY** a, ListElementType k, const CString& s, LONG t) override {
    return NewArray(Record("ReadList", a, k, s, t), a, k);
  }
  ZV_IOS_LIST_TYPES(ZV_REC_READ_LIST)
  HRESULT ReadBinaryBlock(SAFEARRAY** a, ListElementType k, bool h, bool d, LONG t) override {
    return NewArray(Record("ReadBinaryBlock", a, k, h, d, t), a, k);
  }
  ZV_IOS_NUMBER_TYPES(ZV_REC_READ_BLOCK)

 private:
  template <class... A>
  HRESULT Record(const char* name, const A&... args) {
    std::string line = std::string(name) + "(";
    bool first = true;
    ((line += (first ? "" : ", ") + zv::fake::Render(args), first = false), ...);
    calls.push_back(line + ")");
    auto it = m_results.find(name);
    if (it == m_results.end() || it->second.empty()) return S_OK;
    const HRESULT hr = it->second.front();
    it->second.pop_front();
    return hr;
  }

  CString NextReply() {
    if (replies.empty()) return CString();
    CString reply = replies.front();
    replies.pop_front();
    return reply;
  }

  template <class T>
  HRESULT Store(HRESULT hr, T* destination) {
    if (SUCCEEDED(hr) && destination != nullptr) *destination = static_cast<T>(number);
    return hr;
  }
  template <class T, class V>
  HRESULT Store(HRESULT hr, T* destination, V value) {
    if (SUCCEEDED(hr) && destination != nullptr) *destination = static_cast<T>(value);
    return hr;
  }

  static HRESULT NewArray(HRESULT hr, SAFEARRAY** array, ListElementType kind) {
    if (FAILED(hr) || array == nullptr) return hr;
    VARTYPE type = VT_EMPTY;
    switch (kind) {
      case ListElementByte: type = VT_UI1; break;
      case ListElementShort: type = VT_I2; break;
      case ListElementLong: type = VT_I4; break;
      case ListElementFloat: type = VT_R4; break;
      case ListElementDouble: type = VT_R8; break;
      case ListElementBstr: type = VT_BSTR; break;
    }
    *array = SafeArrayCreateVector(type, 0, 2);
    return hr;
  }

  std::map<std::string, std::deque<HRESULT>> m_results;
};

#undef ZV_REC_QUERY_NUMBER
#undef ZV_REC_WRITE_NUMBER
#undef ZV_REC_WRITE_LIST
#undef ZV_REC_WRITE_BLOCK
#undef ZV_REC_READ_NUMBER
#undef ZV_REC_READ_LIST
#undef ZV_REC_READ_BLOCK
