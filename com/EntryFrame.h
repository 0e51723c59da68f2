// The frame that every COM entry function of the driver and channel objects
// runs. An entry is one statement (generated from com/ZorvekScope.entries):
//
//   HRESULT ZorvekScope::IIviScopeTrigger_put_Level(ZorvekScope* pThis, double val) {
//     static const CMethodInfo info(IID_IIviScopeTrigger, "IIviScopeTrigger", "put_Level");
//     return zv::entry::Run(pThis, info, zv::entry::kInitCheck,
//         zv::entry::SimulatedPut<double>{val},
//         zv::entry::MakeCommand([&](CString& command, IEnumFormatter* formatter) {
//           return CFormattedIo::FormatToString(&command, formatter, "... = %.15lg", val);
//         }, nullptr),
//         [&] { return pThis->IIviScopeTrigger_put_LevelImpl(val); },
//         zv::entry::In<double>{"val", val});
//   }
//
// Run takes the steps below in this order; the row chooses which of the
// optional ones (marked *) apply:
//
//    1 lock            the object's lock (re-entrant), held for the whole call
//    2 method record   the entry's function-static CMethodInfo, built once
//    3 call context    the record pushed on the root driver's stack
//    4 init check*     not initialised: message 12, nothing traced
//    5 error-info reset  the thread's COM error object cleared
//    6 null check      the first null out pointer: message 22 with the method
//                      and parameter names, nothing traced; then an out value
//                      named "val" is set to zero
//    7 trace           one record per parameter, the method trace begun
//    8 simulation*     while simulating, a setter stores its value in the
//                      object's value cache and a getter answers the stored
//                      value or its default; the call ends with S_OK
//    9 template push*  the command template formatted and pushed on the
//                      object's command stack (pushed also when the
//                      formatting failed), then the response format
//   10 body call       the implementation, unless the formatting failed
//   11 pops            what step 9 pushed
//   12 trace end       Out values and result recorded
//   13 unlock         call context removed, lock left
//
// The leaving steps run in the order pops, trace end, call-context pop,
// unlock on every path, also when an exception passes through the entry; the
// trace then records the HRESULT the client will receive (see
// com/EntryBoundary.h, where the exception becomes that HRESULT).
#pragma once

#include <type_traits>
#include <utility>

#include "com/EntryBoundary.h"
#include "core/CacheEntry.h"
#include "core/Driver.h"
#include "core/IEnumFormatter.h"
#include "core/MessageTable.h"
#include "core/MethodInfo.h"
#include "core/MethodTrace.h"
#include "core/Node.h"
#include "formattedio/FormattedIo.h"
#include "platform/CString.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"
#include "platform/ComTypes.h"
#include "platform/OleAuto.h"

namespace zv::entry {

// ---------------------------------------------------------------- what a row selects

enum class InitCheck : bool { kNo = false, kYes = true };
inline constexpr InitCheck kInitCheck = InitCheck::kYes;
inline constexpr InitCheck kNoInitCheck = InitCheck::kNo;

// A row without a simulation step.
struct NoSimulation {};
inline constexpr NoSimulation kNoSimulation{};

// A simulated property getter: the out value and the default answered while
// the cache entry holds no value. T is the cache type of the property (LONG,
// double, VARIANT_BOOL, BSTR or the enumeration).
template <class T>
struct SimulatedGet {
  T* out;
  T fallback;
};
template <>
struct SimulatedGet<BSTR> {
  BSTR* out;
  const OLECHAR* fallback;  // copied into a new string for the caller
};

// A simulated property setter: the value to store.
template <class T>
struct SimulatedPut {
  T value;
};

// A row without a command template.
struct NoCommand {};
inline constexpr NoCommand kNoCommand{};

// The template push: format(command, enum formatter) appends the formatted
// template to command and answers the HRESULT of the formatting; the response
// format, when not null, is pushed after the command.
template <class Format>
struct Command {
  Format format;
  const char* responseFormat;
};
template <class Format>
Command<Format> MakeCommand(Format format, const char* responseFormat) {
  return Command<Format>{std::move(format), responseFormat};
}

// ---------------------------------------------------------------- parameters

// An In parameter: traced by value.
template <class T>
struct In {
  const char* name;
  T value;
};

// An out parameter: null-checked, traced through the caller's variable, and
// set to zero after the null check when `zero` (the out value named "val").
template <class T>
struct Out {
  const char* name;
  T* pointer;
  bool zero;
};

// An out array parameter (SAFEARRAY(double)*): null-checked; its trace record
// holds the array the caller passed and the caller's variable.
struct OutArray {
  const char* name;
  SAFEARRAY** pointer;
};

namespace detail {

template <class T>
inline constexpr bool kIsOut = false;
template <class T>
inline constexpr bool kIsOut<Out<T>> = true;
template <>
inline constexpr bool kIsOut<OutArray> = true;

// Step 6 for one parameter: false (with the report's HRESULT in hr) when the
// parameter is a null out pointer.
template <class Object, class P>
bool PassesNullCheck(Object* object, const CMethodInfo& info, const P& param, HRESULT& hr) {
  if constexpr (kIsOut<P>) {
    if (param.pointer == nullptr) {
      hr = object->ReportError(zv::msg::kNullPointer, info.GetMethodName(), param.name);
      return false;
    }
  }
  return true;
}

template <class P>
void ZeroOutValue(const P& param) noexcept {
  if constexpr (requires { param.zero; }) {
    if (param.zero) *param.pointer = {};
  }
}

inline CMethodTraceParam EnumRecord(const char* name, LONG value) {
  CMethodTraceParam record;
  record.m_name = name;
  record.m_value.vt = VT_I4;
  record.m_value.lVal = value;
  return record;
}

// Step 7 for one parameter: its trace record.
template <class T>
CMethodTraceParam TraceRecord(const In<T>& param) {
  if constexpr (std::is_same_v<T, BSTR>)
    return CMethodTraceParam::InBstr(param.name, param.value);
  else if constexpr (std::is_same_v<T, double>)
    return CMethodTraceParam::InDouble(param.name, param.value);
  else if constexpr (std::is_same_v<T, VARIANT_BOOL>)
    return CMethodTraceParam::InBool(param.name, param.value);
  else if constexpr (std::is_same_v<T, LONG>)
    return CMethodTraceParam::InLong(param.name, param.value);
  else {
    static_assert(std::is_enum_v<T> && sizeof(T) == sizeof(LONG), "an In parameter is a number, a string or an enum");
    return EnumRecord(param.name, static_cast<LONG>(param.value));
  }
}

template <class T>
CMethodTraceParam TraceRecord(const Out<T>& param) {
  if constexpr (std::is_same_v<T, BSTR>)
    return CMethodTraceParam::OutBstr(param.name, param.pointer);
  else if constexpr (std::is_same_v<T, double>)
    return CMethodTraceParam::OutDouble(param.name, param.pointer);
  else if constexpr (std::is_same_v<T, VARIANT_BOOL>)
    return CMethodTraceParam::OutBool(param.name, param.pointer);
  else if constexpr (std::is_same_v<T, LONG>)
    return CMethodTraceParam::OutLong(param.name, param.pointer);
  else if constexpr (std::is_enum_v<T>) {
    // An enumeration travels as its 32-bit value: the record reads the
    // caller's variable as VT_I4.
    static_assert(sizeof(T) == sizeof(LONG), "an enumeration is 32 bits wide");
    return CMethodTraceParam::OutLong(param.name, reinterpret_cast<LONG*>(param.pointer));
  } else {
    static_assert(std::is_pointer_v<T>, "an out parameter is a number, a string, an enum or an interface");
    return CMethodTraceParam::OutUnknown(param.name, param.pointer);
  }
}

inline CMethodTraceParam TraceRecord(const OutArray& param) {
  CMethodTraceParam record;
  record.m_name = param.name;
  record.m_direction = zv::TraceDirection::Out;
  record.m_array = *param.pointer;
  record.m_callerArray = param.pointer;
  return record;
}

// Step 8 while simulating.
template <class Object, class T>
void Simulate(Object* object, const CMethodInfo& info, const SimulatedPut<T>& put) {
  FindOrCreateCacheEntry<T>(object, info.GetFullName()).Set(put.value);
}

template <class Object, class T>
void Simulate(Object* object, const CMethodInfo& info, const SimulatedGet<T>& get) {
  if (FindOrCreateCacheEntry<T>(object, info.GetFullName()).Get(get.out)) return;
  if constexpr (std::is_same_v<T, BSTR>) {
    BSTR copy = SysAllocString(get.fallback);
    if (copy == nullptr && get.fallback != nullptr) AtlThrow(E_OUTOFMEMORY);
    *get.out = copy;
  } else {
    *get.out = get.fallback;
  }
}

// Steps 9 and 11: what is pushed here is popped when the scope ends, command
// first, whatever happened in between.
class StackScope {
 public:
  explicit StackScope(CNode* node) noexcept : m_node(node) {}
  ~StackScope() {
    CString popped;
    // Every pop matches a push of this scope, so the stacks cannot be empty;
    // should they be anyway, there is nothing left to undo.
    try {
      if (m_command) PopCommand(m_node, popped);
      if (m_responseFormat) PopResponseFormat(m_node, popped);
    } catch (const CAtlException&) {
    }
  }
  StackScope(const StackScope&) = delete;
  StackScope& operator=(const StackScope&) = delete;

  void PushCommandText(const CString& command) {
    PushCommand(m_node, command);
    m_command = true;
  }
  void PushResponseFormatText(const CString& format) {
    PushResponseFormat(m_node, format);
    m_responseFormat = true;
  }

 private:
  CNode* m_node;
  bool m_command = false;
  bool m_responseFormat = false;
};

}  // namespace detail

// The enum formatter of the object's root driver, which serves the enum and
// VARIANT_BOOL directives of the command templates.
inline IEnumFormatter* EnumFormatterOf(CNode* object) {
  CDriver* driver = object->GetDriver();
  return driver ? static_cast<IEnumFormatter*>(driver) : nullptr;
}

// One entry call: the steps above over the object called. Object is the
// driver or channel class (it has Lock/Unlock and the CNode operations);
// simulation is NoSimulation, SimulatedGet or SimulatedPut; command is
// NoCommand or a Command; body calls the implementation; params describe the
// method's parameters in declaration order.
template <class Object, class Simulation, class CommandStep, class Body, class... Params>
HRESULT Run(Object* object, const CMethodInfo& info, InitCheck initCheck, [[maybe_unused]] const Simulation& simulation,
            [[maybe_unused]] const CommandStep& command, Body&& body, const Params&... params) {
  if (object == nullptr) return E_POINTER;
  CComObjectLockT<Object> lock(object);
  zv::CallContextScope context(object, info);

  // A channel that Close detached has no root driver to push the context on:
  // it counts as not initialised, whatever its row says.
  if (!context.Attached() || (initCheck == kInitCheck && !object->IsInitialized()))
    return object->ReportError(zv::msg::kNotInitialized);

  SetErrorInfo(0, nullptr);

  HRESULT hr = S_OK;
  if (!(detail::PassesNullCheck(object, info, params, hr) && ...)) return hr;
  (detail::ZeroOutValue(params), ...);

  CMethodTrace trace(object->GetTraceLog(), info.GetInterfaceName().View(), info.GetMethodName().View(), &hr,
                     detail::TraceRecord(params)...);
  try {
    if constexpr (!std::is_same_v<Simulation, NoSimulation>) {
      if (object->IsSimulating()) {
        detail::Simulate(object, info, simulation);
        return hr;
      }
    }
    detail::StackScope stacks(object);
    if constexpr (!std::is_same_v<CommandStep, NoCommand>) {
      CString text;
      hr = command.format(text, EnumFormatterOf(object));
      stacks.PushCommandText(text);
      if (command.responseFormat != nullptr) stacks.PushResponseFormatText(CString(command.responseFormat));
    }
    if (SUCCEEDED(hr)) hr = body();
    return hr;
  } catch (...) {
    // The exception leaves the entry (the forwarder turns it into the
    // result); the trace records that result.
    hr = HresultOfCurrentException();
    throw;
  }
}

}  // namespace zv::entry
