// Method trace records: the parameter records, the record of one call, the
// trace log's writers of parameter values and its periodic size check.
#include "core/MethodTrace.h"

#include <cstring>

#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"
#include "platform/NumberFormat.h"
#include "platform/OleAuto.h"

namespace {

template <class T>
T Load(const void* address) noexcept {
  // Copying through memcpy reads a T from any address, whatever its alignment.
  T value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

std::string Printf(const char* format, auto... args) {
  std::string text;
  zv::FormatPrintf(text, format, args...);
  return text;
}

// The Value text of a VARIANT; a by-reference VARIANT is read from the
// variable it points at.
std::string VariantText(const VARIANT& value) {
  const VARTYPE type = value.vt & VT_TYPEMASK;
  const bool byReference = (value.vt & VT_BYREF) != 0;
  // An array is never rendered here; array parameters go through WriteSafeArray.
  if (value.vt & VT_ARRAY) return "(unknown)";
  // The empty and null checks apply only to direct values; for a by-reference VARIANT the type is
  // that of the variable pointed at.
  if (!byReference && type == VT_EMPTY) return "(empty)";
  if (!byReference && type == VT_NULL) return "(null)";
  // A VARIANT's value members share one union, so the address of llVal is also the address of
  // whichever member the type names.
  const void* p = byReference ? value.byref : static_cast<const void*>(&value.llVal);
  // A by-reference VARIANT with no target is shown as "(null)".
  if (p == nullptr) return "(null)";

  switch (type) {
    case VT_I1: return Printf("%d", static_cast<int>(Load<signed char>(p)));
    case VT_UI1: return Printf("%u", static_cast<unsigned>(Load<BYTE>(p)));
    case VT_I2: return Printf("%d", static_cast<int>(Load<SHORT>(p)));
    case VT_UI2: return Printf("%u", static_cast<unsigned>(Load<USHORT>(p)));
    case VT_I4: return Printf("%d", Load<LONG>(p));
    case VT_INT: return Printf("%d", Load<INT>(p));
    case VT_UI4: return Printf("%u", Load<ULONG>(p));
    case VT_I8: return Printf("%I64d", Load<LONGLONG>(p));
    case VT_UI8: return Printf("%I64u", Load<ULONGLONG>(p));
    // A float is widened to double so that it uses the same "%.15g" format as VT_R8.
    case VT_R4: return Printf("%.15g", static_cast<double>(Load<FLOAT>(p)));
    case VT_R8: return Printf("%.15g", Load<DOUBLE>(p));
    case VT_BSTR: return BstrToAnsi(Load<BSTR>(p));
    // Any nonzero VARIANT_BOOL counts as true, not only VARIANT_TRUE.
    case VT_BOOL: return Load<VARIANT_BOOL>(p) != 0 ? "true" : "false";
    case VT_VARIANT: return "(variant)";
    case VT_DISPATCH:
    case VT_UNKNOWN: return "(interface)";
    default: return "(unknown)";
  }
}

// Element types that SafeArrayGetElement can copy into a VARIANT's value.
bool IsScalarElementType(VARTYPE type) noexcept {
  switch (type) {
    // WriteArrayElements uses this list together with an element-size check, so an element is
    // copied straight into llVal only when it is a plain value, a BSTR or an interface pointer.
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_ERROR: case VT_BOOL:
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH:
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* zv::TraceDirectionName(TraceDirection direction) noexcept {
  switch (direction) {
    case TraceDirection::In: return "In";
    case TraceDirection::Out: return "Out";
    case TraceDirection::InOut: return "InOut";
  }
  // Reached only for a value outside the three enumerators.
  return "(unknown)";
}

// ---------------------------------------------------------------- CMethodTraceParam

CMethodTraceParam::CMethodTraceParam() noexcept { VariantInit(&m_value); }

CMethodTraceParam::CMethodTraceParam(CMethodTraceParam&& other) noexcept
    : m_name(std::move(other.m_name)),
      m_value(other.m_value),
      m_array(other.m_array),
      m_callerArray(other.m_callerArray),
      m_direction(other.m_direction) {
  // The VARIANT was copied bitwise, so the source is reset; otherwise both destructors would clear
  // the same BSTR.
  VariantInit(&other.m_value);
}

CMethodTraceParam& CMethodTraceParam::operator=(CMethodTraceParam&& other) noexcept {
  if (this != &other) {
    // Any value this record already owns is released before it is overwritten.
    VariantClear(&m_value);
    m_name = std::move(other.m_name);
    m_value = other.m_value;
    VariantInit(&other.m_value);
    m_array = other.m_array;
    m_callerArray = other.m_callerArray;
    m_direction = other.m_direction;
  }
  return *this;
}

// For a by-reference record VariantClear leaves the caller's variable untouched, so only an In
// copy is freed.
CMethodTraceParam::~CMethodTraceParam() { VariantClear(&m_value); }

namespace {

// A record named `name` whose VARIANT is of `type`; the value is the caller's
// to store.
CMethodTraceParam NamedParam(std::string_view name, VARTYPE type) {
  CMethodTraceParam param;
  param.m_name = name;
  param.m_value.vt = type;
  return param;
}

}  // namespace

CMethodTraceParam CMethodTraceParam::InBstr(std::string_view name, BSTR value) {
  CMethodTraceParam param = NamedParam(name, VT_BSTR);
  // Copying by length keeps embedded null characters, and the copy belongs to this record until
  // its destructor runs.
  param.m_value.bstrVal = value != nullptr ? SysAllocStringLen(value, SysStringLen(value)) : nullptr;
  return param;
}

CMethodTraceParam CMethodTraceParam::InDouble(std::string_view name, double value) {
  CMethodTraceParam param = NamedParam(name, VT_R8);
  param.m_value.dblVal = value;
  return param;
}

CMethodTraceParam CMethodTraceParam::InLong(std::string_view name, LONG value) {
  CMethodTraceParam param = NamedParam(name, VT_I4);
  param.m_value.lVal = value;
  return param;
}

CMethodTraceParam CMethodTraceParam::InBool(std::string_view name, VARIANT_BOOL value) {
  CMethodTraceParam param = NamedParam(name, VT_BOOL);
  param.m_value.boolVal = value;
  return param;
}

CMethodTraceParam CMethodTraceParam::OutByReference(std::string_view name, VARTYPE type, void* variable) {
  // The VT_BYREF flag makes VariantText read the caller's variable at the moment the record is
  // written.
  CMethodTraceParam param = NamedParam(name, static_cast<VARTYPE>(type | VT_BYREF));
  param.m_value.byref = variable;
  param.m_direction = zv::TraceDirection::Out;
  return param;
}

CMethodTraceParam CMethodTraceParam::OutBstr(std::string_view name, BSTR* value) {
  return OutByReference(name, VT_BSTR, value);
}
CMethodTraceParam CMethodTraceParam::OutDouble(std::string_view name, double* value) {
  return OutByReference(name, VT_R8, value);
}
CMethodTraceParam CMethodTraceParam::OutLong(std::string_view name, LONG* value) {
  return OutByReference(name, VT_I4, value);
}
CMethodTraceParam CMethodTraceParam::OutBool(std::string_view name, VARIANT_BOOL* value) {
  return OutByReference(name, VT_BOOL, value);
}

// ---------------------------------------------------------------- CMethodTrace

CMethodTrace::CMethodTrace(CTraceLog* log, std::string_view interfaceName, std::string_view methodName,
                           const HRESULT* result, std::vector<CMethodTraceParam> params)
    : m_log(log), m_result(result), m_params(std::move(params)) {
  Start(interfaceName, methodName);
}

void CMethodTrace::Start(std::string_view interfaceName, std::string_view methodName) noexcept {
  // Only the vector constructor can pass more than kMaxParams records, because the template
  // constructor checks its count at compile time.
  if (m_params.size() > kMaxParams) m_params.erase(m_params.begin() + kMaxParams, m_params.end());
  // When the log is absent or not in TraceOpen, the record stays inactive and nothing is written.
  // The destructor can still close a log that has a pending close request.
  if (m_log == nullptr || m_log->m_state != TraceOpen) return;
  m_active = true;
  // The generation is noted so that the destructor can tell whether the file it began in has since
  // been replaced.
  m_fileGeneration = m_log->GetFileGeneration();
  try {
    Begin(interfaceName, methodName);
  } catch (...) {
    // Out of memory part way: End still completes what was begun.
  }
}

CMethodTrace::~CMethodTrace() {
  if (m_log == nullptr) return;
  try {
    HRESULT hr = S_OK;
    // A record whose file was closed in the meantime is not continued in
    // another one.
    if (m_active && m_log->GetFileGeneration() == m_fileGeneration) {
      // The size check runs only after End succeeds.
      hr = End();
      if (SUCCEEDED(hr)) hr = m_log->CheckSize();
    }
    // The close that the driver's Close asked for waits for the outermost
    // record: the root is then the only element still open.
    if (SUCCEEDED(hr) && m_log->m_closeRequested && m_log->GetOpenElementCount() <= 1) m_log->Close();
  } catch (...) {
    // Running out of memory while writing leaves the record unfinished; the
    // call's own result is not affected.
  }
}

HRESULT CMethodTrace::WriteParams(bool atEnd) {
  for (const CMethodTraceParam& param : m_params) {
    // InOut parameters are written at both ends of the call, In parameters only by Begin (atEnd
    // false) and Out parameters only by End.
    const bool due = param.m_direction == zv::TraceDirection::InOut ||
                     param.m_direction == (atEnd ? zv::TraceDirection::Out : zv::TraceDirection::In);
    if (!due) continue;
    m_log->StartElement("Parameter", true);
    m_log->WriteParameter(param);
    m_log->EndElement(true);
  }
  return S_OK;
}

HRESULT CMethodTrace::Begin(std::string_view interfaceName, std::string_view methodName) {
  CTraceLog& log = *m_log;
  zv::TraceClock& clock = log.Clock();
  log.StartElement("Method", true);
  log.WriteAttribute("Name", methodName);
  log.WriteAttribute("Interface", interfaceName);
  SYSTEMTIME now{};
  clock.LocalTime(now);
  // The fields are not zero-padded, so 09:05:03.007 is written "9:5:3:7".
  log.WriteAttribute("StartTime", Printf("%d:%d:%d:%d", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds));
  log.WriteAttribute("Thread", Printf("%d", static_cast<int>(clock.ThreadId())));
  // End measures the execution time from this counter value.
  m_startCounter = clock.Counter();
  log.WriteAttribute("Timestamp", Printf("%llu", static_cast<unsigned long long>(m_startCounter)));
  WriteParams(false);
  return S_OK;
}

HRESULT CMethodTrace::End() {
  CTraceLog& log = *m_log;
  zv::TraceClock& clock = log.Clock();
  const std::uint64_t frequency = clock.Frequency();
  const auto elapsed = static_cast<std::int64_t>(clock.Counter() - m_startCounter);
  // For example, 3000 ticks at a frequency of 1000000 give 0.003 and are written "3.000000e-03". A
  // frequency of 0 gives 0.
  const double seconds = frequency != 0 ? static_cast<double>(elapsed) / static_cast<double>(frequency) : 0.0;

  WriteParams(true);

  // With no result variable the call is recorded as S_OK, written "0x00000000".
  const HRESULT callResult = m_result != nullptr ? *m_result : S_OK;
  log.StartElement("HRESULT", true);
  log.WriteAttribute("Value", Printf("0x%08X", static_cast<unsigned>(callResult)));
  HRESULT hr = S_OK;
  if (FAILED(callResult)) {
    // The error text comes from the thread's error object, which the caller
    // must still find there afterwards.
    CComPtr<IErrorInfo> error;
    // GetErrorInfo takes the error object off the thread, so each path after it puts the object
    // back with SetErrorInfo.
    if (GetErrorInfo(0, &error) == S_OK && error) {
      try {
        CComBSTR description;
        if (SUCCEEDED(error->GetDescription(&description)))
          log.WriteAttribute("Message", BstrToAnsi(description));
      } catch (...) {
        // The error object is restored even when writing fails part way, and the exception then
        // goes on to the destructor.
        SetErrorInfo(0, error);
        throw;
      }
      hr = SetErrorInfo(0, error);
    }
  }
  log.EndElement(true);

  log.StartElement("Execution", true);
  log.WriteAttribute("ExecutionTime", Printf("%e", seconds));
  log.EndElement(true);
  log.EndElement(true);  // Method

  // A count of 1 means only the root element is open, so this was an outermost call. Nested
  // records reach the listeners inside their outer record.
  if (log.GetOpenElementCount() == 1) log.FireTraceEvent();
  return hr;
}

// ---------------------------------------------------------------- the log's record writers

HRESULT CTraceLog::WriteParameter(const CMethodTraceParam& param) {
  WriteAttribute("Name", param.m_name.View());
  WriteAttribute("Direction", zv::TraceDirectionName(param.m_direction));
  return WriteParameterValue(param);
}

HRESULT CTraceLog::WriteParameterValue(const CMethodTraceParam& param) {
  // The caller's array variable is preferred because it is read when the record is written, so an
  // Out array shows what the implementation stored.
  if (param.m_callerArray != nullptr) return WriteSafeArray(*param.m_callerArray);
  if (param.m_array != nullptr) return WriteSafeArray(param.m_array);
  return WriteVariant(param.m_value);
}

HRESULT CTraceLog::WriteVariant(const VARIANT& value) {
  WriteAttribute("Value", VariantText(value));
  // VT_ARRAY is masked off before the type name is taken.
  WriteAttribute("DataType", VartypeName(static_cast<VARTYPE>(value.vt & ~VT_ARRAY), false));
  return S_OK;
}

HRESULT CTraceLog::WriteSafeArray(SAFEARRAY* array) {
  // A null array is written with only NumDims "0", without DimSizes or DataType.
  if (array == nullptr) {
    WriteAttribute("NumDims", "0");
    return S_OK;
  }
  const UINT dims = SafeArrayGetDim(array);
  WriteAttribute("NumDims", Printf("%d", static_cast<int>(dims)));
  std::string sizes;
  for (UINT i = 0; i < dims; ++i) {
    if (i > 0) sizes += ',';
    // The element counts are joined by commas, as "3,4" for a two-dimensional array.
    zv::FormatPrintf(sizes, "%d", static_cast<int>(array->rgsabound[i].cElements));
  }
  WriteAttribute("DimSizes", sizes);

  VARTYPE type = VT_EMPTY;
  const HRESULT hr = SafeArrayGetVartype(array, &type);
  // When the element type cannot be read, the attributes already written stay and no elements
  // follow.
  if (FAILED(hr)) return hr;
  WriteAttribute("DataType", VartypeName(type, true));

  // Elements are listed only for one-dimensional arrays, and only when m_traceArray is set.
  if (dims == 1 && m_traceArray) WriteArrayElements(array, type);
  return S_OK;
}

// The first TraceArraySizeMax elements, counted from the array's lower bound;
// the first element that cannot be read ends the list.
HRESULT CTraceLog::WriteArrayElements(SAFEARRAY* array, VARTYPE type) {
  const bool variants = type == VT_VARIANT;
  // Types other than VARIANT that are not in the scalar list, or whose elements do not fit in
  // llVal, get no element list.
  if (!variants && (!IsScalarElementType(type) || SafeArrayGetElemsize(array) > sizeof(VARIANT::llVal)))
    return S_OK;
  const LONG lower = array->rgsabound[0].lLbound;
  const LONGLONG count = array->rgsabound[0].cElements;
  // With a lower bound of 1, five elements and m_traceArraySizeMax 3, the elements at indexes 1, 2
  // and 3 are written.
  for (LONG i = 0; i < count && i < m_traceArraySizeMax; ++i) {
    LONG index = lower + i;
    VARIANT element;
    VariantInit(&element);
    HRESULT hr;
    if (variants) {
      hr = SafeArrayGetElement(array, &index, &element);
    } else {
      // The element's type is set only after a successful copy, so VariantClear releases exactly
      // what SafeArrayGetElement copied, such as a BSTR.
      hr = SafeArrayGetElement(array, &index, &element.llVal);
      if (SUCCEEDED(hr)) element.vt = type;
    }
    if (FAILED(hr)) break;
    StartElement("Element", true);
    WriteVariant(element);
    EndElement(true);
    // Each element's copy is freed before the next one is read.
    VariantClear(&element);
  }
  return S_OK;
}

HRESULT CTraceLog::CheckSize() {
  const std::int64_t now = Clock().Now();
  // For example, with m_traceSaveInterval 5, an elapsed value of 299 gives 4 and returns at once,
  // while 300 gives 5 and runs the check.
  if ((now - m_lastCheckTime) / 60 < m_traceSaveInterval) return S_OK;

  HRESULT hr = S_OK;
  if (m_file.IsOpen()) {
    std::uint64_t size = 0;
    // The file is flushed first so that buffered text counts toward the size.
    if (const DWORD error = m_file.Flush(); error != ERROR_SUCCESS) {
      hr = HRESULT_FROM_WIN32(error);
    } else if (const DWORD sizeError = m_file.Size(size); sizeError != ERROR_SUCCESS) {
      hr = HRESULT_FROM_WIN32(sizeError);
    } else if (m_traceSizeMax >= 0 && size > static_cast<std::uint64_t>(m_traceSizeMax)) {
      // A negative limit is never passed.
      if (!m_trace || m_state == TraceNotOpen)
        hr = E_UNEXPECTED;
      else
        m_state = TraceStopped;
    }
  }
  // The check time is advanced even when the check failed, so the next attempt waits a full
  // interval.
  m_lastCheckTime = now;
  return hr;
}
