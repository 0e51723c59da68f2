// The trace record of one COM call. A COM entry builds one CMethodTraceParam
// per traced parameter and then a local CMethodTrace with the driver's trace
// log: constructing it writes the start of a "Method" element with the call's
// In parameters; destroying it, when the entry returns by any path, writes the
// Out parameters, the result (with the error object's text when the call
// failed) and the execution time, and runs the log's periodic size check.
//
//   HRESULT hr = S_OK;
//   CMethodTrace trace(GetTraceLog(), "IIviScopeAcquisition", "get_RecordLength", &hr,
//                      CMethodTraceParam::OutLong("val", val));
//   ... hr = implementation ...
//   return hr;
//
// A record is written only when the log is open for records when the call
// begins; otherwise the objects are built and dropped without any output.
// Calls made from inside a traced call write their whole records inside the
// outer "Method" element, after its In parameters.
#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/TraceLog.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

namespace zv {
// When a parameter is written: In when the call begins, Out when it ends,
// InOut at both times.
enum class TraceDirection : ULONG { In = 0, Out = 1, InOut = 2 };
// The attribute text of a direction: "In", "Out" or "InOut".
const char* TraceDirectionName(TraceDirection direction) noexcept;
}  // namespace zv

// One traced parameter. An In record holds a copy of the value; an Out record
// holds a by-reference VARIANT that points at the caller's variable, so the
// record shows what the implementation stored there. A by-reference record
// never owns what it points at. An array parameter is a default-constructed
// record whose m_array holds the caller's array at the time of the call and
// whose m_callerArray points at the caller's array variable (read when the
// record is written); neither array is owned.
class CMethodTraceParam {
 public:
  // An empty VARIANT, direction In: the entry fills the fields itself (an
  // enumeration value as VT_I4, a double as VT_R8, an array output).
  CMethodTraceParam() noexcept;
  CMethodTraceParam(CMethodTraceParam&& other) noexcept;
  CMethodTraceParam& operator=(CMethodTraceParam&& other) noexcept;
  CMethodTraceParam(const CMethodTraceParam&) = delete;
  CMethodTraceParam& operator=(const CMethodTraceParam&) = delete;
  ~CMethodTraceParam();

  // In by value: VT_BSTR (a copy; a null string stays null), VT_R8, VT_I4, VT_BOOL.
  static CMethodTraceParam InBstr(std::string_view name, BSTR value);
  static CMethodTraceParam InDouble(std::string_view name, double value);
  static CMethodTraceParam InLong(std::string_view name, LONG value);
  static CMethodTraceParam InBool(std::string_view name, VARIANT_BOOL value);
  // Out by reference to the caller's variable.
  static CMethodTraceParam OutBstr(std::string_view name, BSTR* value);
  static CMethodTraceParam OutDouble(std::string_view name, double* value);
  static CMethodTraceParam OutLong(std::string_view name, LONG* value);
  static CMethodTraceParam OutBool(std::string_view name, VARIANT_BOOL* value);
  // Any interface pointer variable; written as "(interface)" of type IUnknown.
  template <class I>
    requires std::is_base_of_v<IUnknown, I>
  static CMethodTraceParam OutUnknown(std::string_view name, I** value) {
    return OutByReference(name, VT_UNKNOWN, reinterpret_cast<IUnknown**>(value));
  }

  CString m_name;
  VARIANT m_value;
  SAFEARRAY* m_array = nullptr;
  SAFEARRAY** m_callerArray = nullptr;
  zv::TraceDirection m_direction = zv::TraceDirection::In;

 private:
  static CMethodTraceParam OutByReference(std::string_view name, VARTYPE type, void* variable);
};

class CMethodTrace {
 public:
  // At most this many parameter records are traced.
  static constexpr size_t kMaxParams = 25;

  // Begins the record when the log is given and open for records (TraceOpen).
  // The names are written at once and need not outlive the call. `result` is
  // the entry's HRESULT variable, read when the record is completed. The
  // records follow in the order of the method's declared parameters.
  template <class... Params>
    requires(std::same_as<std::remove_cvref_t<Params>, CMethodTraceParam> && ...)
  CMethodTrace(CTraceLog* log, std::string_view interfaceName, std::string_view methodName, const HRESULT* result,
               Params&&... params)
      : m_log(log), m_result(result) {
    static_assert(sizeof...(Params) <= kMaxParams, "a traced method has at most 25 parameters");
    m_params.reserve(sizeof...(Params));
    (m_params.push_back(std::move(params)), ...);
    Start(interfaceName, methodName);
  }
  CMethodTrace(CTraceLog* log, std::string_view interfaceName, std::string_view methodName, const HRESULT* result,
               std::vector<CMethodTraceParam> params);
  // Completes an active record (End, then the log's size check); then, when
  // nothing failed, no record of an enclosing call is still open and the
  // driver's Close asked for it, closes the file.
  ~CMethodTrace();
  CMethodTrace(const CMethodTrace&) = delete;
  CMethodTrace& operator=(const CMethodTrace&) = delete;

  // The start of the record: the "Method" start tag with Name, Interface,
  // StartTime, Thread and Timestamp, then the In and InOut parameters.
  HRESULT Begin(std::string_view interfaceName, std::string_view methodName);
  // The Out and InOut parameters, the "HRESULT" element (with "Message", the
  // description of the thread's error object, for a failure; the error object
  // is given back to the thread), the "Execution" element and the end tag;
  // then, when only the root is still open, the record goes to the listeners.
  HRESULT End();

  bool IsActive() const noexcept { return m_active; }

 private:
  void Start(std::string_view interfaceName, std::string_view methodName) noexcept;
  HRESULT WriteParams(bool atEnd);

  CTraceLog* m_log;
  const HRESULT* m_result;
  std::vector<CMethodTraceParam> m_params;
  bool m_active = false;
  std::uint64_t m_fileGeneration = 0;
  std::uint64_t m_startCounter = 0;
};
