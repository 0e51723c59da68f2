// The node's I/O helpers: the operations through which the driver and channel
// bodies talk to the instrument without touching the I/O session themselves.
// Each takes the node's session and makes one to three calls of it; a later
// call is made only when the earlier one succeeded, and the result is that of
// the last call made. Helpers without a time-out or end flag of their own pass
// -2 (the session's time-out) and true (end of message).
//
// The command on top of the node's stack has already been formatted by the
// COM entry, so it is sent as text ("%s" or WriteString) and never used as a
// format again: a '%' that a caller's value put into it stays a '%'.
#include <utility>

#include "core/EnumCommand.h"
#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "core/MethodInfo.h"
#include "core/Node.h"
#include "core/RepCap.h"
#include "io/IIoSession.h"
#include "platform/OleAuto.h"
#include "platform/visa/visa.h"

namespace {

constexpr LONG kSessionTimeout = -2;  // keep the session's own time-out
constexpr bool kEndOfMessage = true;

// Runs `call` with the node's session; a node without one (a channel that has
// left its tree) reports message 12 instead.
template <class Call>
HRESULT WithSession(CNode& node, Call&& call) {
  IIoSession* session = node.GetIoSession();
  if (session == nullptr) {
    return zv::ReportThrough(&node, zv::msg::kNotInitialized,
                             [](IErrorReporter& r) { return r.ReportNotInitialized(CString()); });
  }
  return std::forward<Call>(call)(*session);
}

// Sends text through the formatted write as the one argument of "%s".
HRESULT VPrintfText(IIoSession& session, const CString& text, LONG timeout, bool poll) {
  const zv::FormatArg argument[] = {zv::FormatArg(text)};
  zv::FormatArgs list{std::span<const zv::FormatArg>(argument)};
  return poll ? session.VPrintf("%s", list, timeout) : session.VPrintfNoPoll("%s", list, timeout);
}

// The element kind that the session's array reads take for a VARIANT type;
// false for a type the read does not offer (BSTR only for lists).
bool ElementKindOf(VARTYPE type, bool bstrAllowed, ListElementType& kind) {
  switch (type) {
    case VT_UI1: kind = ListElementByte; return true;
    case VT_I2: kind = ListElementShort; return true;
    case VT_I4: kind = ListElementLong; return true;
    case VT_R4: kind = ListElementFloat; return true;
    case VT_R8: kind = ListElementDouble; return true;
    case VT_BSTR: kind = ListElementBstr; return bstrAllowed;
    default: return false;
  }
}

// The array a VARIANT holds, through the reference when it holds one; false
// when the VARIANT holds no array.
bool ArrayOf(const VARIANT& value, SAFEARRAY*& array) {
  if ((value.vt & VT_ARRAY) == 0) return false;
  if ((value.vt & VT_BYREF) != 0) {
    array = value.pparray != nullptr ? *value.pparray : nullptr;
  } else {
    array = value.parray;
  }
  return true;
}

// Hands a new array to an out VARIANT: the VARIANT is initialised (an out
// argument's earlier content is not freed) and typed by the array's elements.
// When the element type cannot be read the array is destroyed and the failure
// returned; a null VARIANT gives E_POINTER, also destroying the array.
HRESULT PutArrayInto(SAFEARRAY* array, VARIANT* value) {
  if (value == nullptr) {
    if (array != nullptr) SafeArrayDestroy(array);
    return E_POINTER;
  }
  VARTYPE elementType = VT_EMPTY;
  const HRESULT hr = SafeArrayGetVartype(array, &elementType);
  if (FAILED(hr)) {
    if (array != nullptr) SafeArrayDestroy(array);
    return hr;
  }
  VariantInit(value);
  value->vt = static_cast<VARTYPE>(elementType | VT_ARRAY);
  value->parray = array;
  return S_OK;
}

// Restores the session's read terminator when it goes out of scope.
class ReadTerminatorRestore {
 public:
  ReadTerminatorRestore(IIoSession& session, CString saved) : m_session(session), m_saved(std::move(saved)) {}
  ~ReadTerminatorRestore() { m_session.SetReadTerminator(m_saved); }
  ReadTerminatorRestore(const ReadTerminatorRestore&) = delete;
  ReadTerminatorRestore& operator=(const ReadTerminatorRestore&) = delete;

 private:
  IIoSession& m_session;
  CString m_saved;
};

}  // namespace

// ---------------------------------------------------------------- the command on top of the stack

// The formatted command is sent as it is; arguments a caller passes for it
// find no conversion and are not used.
HRESULT CNode::PrintfCurrentCommand(LONG /*unused*/, zv::FormatArgs& /*args*/) {
  const CString command = GetCurrentCommand();
  return WithSession(*this, [&](IIoSession& s) {
    HRESULT hr = VPrintfText(s, command, kSessionTimeout, true);
    if (FAILED(hr)) return hr;
    return s.FlushWrite(kEndOfMessage, kSessionTimeout);
  });
}

HRESULT CNode::WriteCurrentCommand() {
  const CString command = GetCurrentCommand();
  return WithSession(*this, [&](IIoSession& s) { return s.WriteString(command, kEndOfMessage, kSessionTimeout); });
}

HRESULT CNode::PrintfCurrentCommandNoPoll(LONG /*unused*/, zv::FormatArgs& /*args*/) {
  const CString command = GetCurrentCommand();
  return WithSession(*this, [&](IIoSession& s) {
    HRESULT hr = VPrintfText(s, command, kSessionTimeout, false);
    if (FAILED(hr)) return hr;
    return s.FlushWrite(kEndOfMessage, kSessionTimeout);
  });
}

HRESULT CNode::WriteCurrentCommandNoPoll() {
  const CString command = GetCurrentCommand();
  return WithSession(*this,
                     [&](IIoSession& s) { return s.WriteStringNoPoll(command, kEndOfMessage, kSessionTimeout); });
}

// The command goes out as text, so every argument of the list is a
// destination of the response format.
HRESULT CNode::QueryCurrentCommandFormatted(LONG timeout, zv::FormatArgs& args) {
  const CString command = GetCurrentCommand();
  const CString format = GetCurrentResponseFormat();
  return WithSession(*this, [&](IIoSession& s) {
    HRESULT hr = VPrintfText(s, command, timeout, false);
    if (FAILED(hr)) return hr;
    hr = s.FlushWrite(kEndOfMessage, timeout);
    if (FAILED(hr)) return hr;
    return s.VScanf(format, args, timeout);
  });
}

// ---------------------------------------------------------------- status byte, clear, time-out

HRESULT CNode::Clear() {
  return WithSession(*this, [](IIoSession& s) { return s.Clear(); });
}

HRESULT CNode::ReadStatusByte(LONG* statusByte) {
  if (statusByte == nullptr) return E_POINTER;
  return WithSession(*this, [&](IIoSession& s) {
    SHORT value = 0;
    const HRESULT hr = s.ReadStatusBte(&value);
    if (SUCCEEDED(hr)) *statusByte = value;
    return hr;
  });
}

HRESULT CNode::SetTimeout(LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.SetTimeout(timeout); });
}

HRESULT CNode::GetTimeout(LONG* timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.GetTimeout(timeout); });
}

// ---------------------------------------------------------------- queries of the current command

namespace {

// Writes the current command without the poll, then runs the read.
template <class Read>
HRESULT QueryCommand(CNode& node, Read&& read) {
  const CString command = node.GetCurrentCommand();
  return WithSession(node, [&](IIoSession& s) {
    const HRESULT hr = s.WriteStringNoPoll(command, kEndOfMessage, kSessionTimeout);
    if (FAILED(hr)) return hr;
    return read(s);
  });
}

}  // namespace

HRESULT CNode::QueryCurrentCommand(BSTR* reply, LONG timeout) {
  return QueryCommand(*this, [&](IIoSession& s) { return s.ReadString(reply, timeout); });
}

HRESULT CNode::QueryCurrentCommand(CString& reply, LONG /*count*/, LONG timeout) {
  return QueryCommand(*this, [&](IIoSession& s) { return s.ReadString(reply, timeout); });
}

HRESULT CNode::QueryCurrentCommand(BYTE* value, LONG timeout) {
  return QueryCommand(*this, [&](IIoSession& s) { return s.ReadNumber(value, kEndOfMessage, timeout); });
}

HRESULT CNode::QueryCurrentCommand(SHORT* value, LONG timeout) {
  return QueryCommand(*this, [&](IIoSession& s) { return s.ReadNumber(value, kEndOfMessage, timeout); });
}

HRESULT CNode::QueryCurrentCommand(LONG* value, LONG timeout) {
  return QueryCommand(*this, [&](IIoSession& s) { return s.ReadNumber(value, kEndOfMessage, timeout); });
}

HRESULT CNode::QueryCurrentCommand(float* value, LONG timeout) {
  return QueryCommand(*this, [&](IIoSession& s) { return s.ReadNumber(value, kEndOfMessage, timeout); });
}

HRESULT CNode::QueryCurrentCommand(double* value, LONG timeout) {
  return QueryCommand(*this, [&](IIoSession& s) { return s.ReadNumber(value, kEndOfMessage, timeout); });
}

// The reply is converted with the VARIANT_BOOL table of the property in
// progress; an unknown reply is reported (message 23) and leaves false.
HRESULT CNode::QueryCurrentCommandVariantBool(VARIANT_BOOL* value, LONG timeout) {
  if (value == nullptr) return E_POINTER;
  *value = VARIANT_FALSE;
  CString reply;
  const HRESULT hr = QueryCurrentCommand(reply, 1024, timeout);
  if (FAILED(hr)) return hr;

  const CString key = GetCurrentCallContext()->GetFullName();
  const CEnumCommandConverter<SHORT>* converter = zv::FindVariantBoolConverter(key);
  SHORT parsed = 0;
  if (converter != nullptr && converter->ResponseToEnum(GetModel(), reply, &parsed)) {
    *value = parsed;
    return hr;
  }
  CString detail;
  detail.Format("Method %s received unrecognized string '%s'.", key.GetString(), reply.GetString());
  return zv::ReportThrough(this, zv::msg::kUnexpectedResponse,
                           [&](IErrorReporter& r) { return r.ReportUnexpectedResponse(detail); });
}

// ---------------------------------------------------------------- formatted writes and queries

HRESULT CNode::Printf(const CString& format, zv::FormatArgs& args) {
  return WithSession(*this, [&](IIoSession& s) {
    const HRESULT hr = s.VPrintf(format, args, kSessionTimeout);
    if (FAILED(hr)) return hr;
    return s.FlushWrite(kEndOfMessage, kSessionTimeout);
  });
}

HRESULT CNode::PrintfNoPoll(const CString& format, zv::FormatArgs& args) {
  return WithSession(*this, [&](IIoSession& s) {
    const HRESULT hr = s.VPrintfNoPoll(format, args, kSessionTimeout);
    if (FAILED(hr)) return hr;
    return s.FlushWrite(kEndOfMessage, kSessionTimeout);
  });
}

// The command is sent as text and one word of the reply, at most maxCount
// characters, is read into the string.
HRESULT CNode::QueryString(const CString& command, CString& reply, LONG maxCount, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    LONG count = maxCount;
    const zv::FormatArg arguments[] = {zv::FormatArg(command), zv::FormatArg(&count), zv::FormatArg(&reply)};
    zv::FormatArgs list{std::span<const zv::FormatArg>(arguments)};
    return s.TimedQueryf("%s", "%#$Cs", timeout, list);
  });
}

HRESULT CNode::QueryNumber(const CString& command, BYTE* value, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.QueryNumber(command, value, kEndOfMessage, timeout); });
}

HRESULT CNode::QueryNumber(const CString& command, SHORT* value, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.QueryNumber(command, value, kEndOfMessage, timeout); });
}

HRESULT CNode::QueryNumber(const CString& command, LONG* value, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.QueryNumber(command, value, kEndOfMessage, timeout); });
}

HRESULT CNode::QueryNumber(const CString& command, float* value, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.QueryNumber(command, value, kEndOfMessage, timeout); });
}

HRESULT CNode::QueryNumber(const CString& command, double* value, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.QueryNumber(command, value, kEndOfMessage, timeout); });
}

namespace {

// Formats and sends a command without the poll, flushes it with END, then runs the read.
template <class Read>
HRESULT PrintfThenRead(CNode& node, const CString& format, zv::FormatArgs& args, Read&& read) {
  return WithSession(node, [&](IIoSession& s) {
    HRESULT hr = s.VPrintfNoPoll(format, args, kSessionTimeout);
    if (FAILED(hr)) return hr;
    hr = s.FlushWrite(kEndOfMessage, kSessionTimeout);
    if (FAILED(hr)) return hr;
    return read(s);
  });
}

}  // namespace

HRESULT CNode::PrintfQuery(const CString& format, CString& reply, LONG /*count*/, zv::FormatArgs& args) {
  return PrintfThenRead(*this, format, args, [&](IIoSession& s) { return s.ReadString(reply, kSessionTimeout); });
}

HRESULT CNode::PrintfQuery(const CString& format, BYTE* value, zv::FormatArgs& args) {
  return PrintfThenRead(*this, format, args,
                        [&](IIoSession& s) { return s.ReadNumber(value, kEndOfMessage, kSessionTimeout); });
}

HRESULT CNode::PrintfQuery(const CString& format, SHORT* value, zv::FormatArgs& args) {
  return PrintfThenRead(*this, format, args,
                        [&](IIoSession& s) { return s.ReadNumber(value, kEndOfMessage, kSessionTimeout); });
}

HRESULT CNode::PrintfQuery(const CString& format, LONG* value, zv::FormatArgs& args) {
  return PrintfThenRead(*this, format, args,
                        [&](IIoSession& s) { return s.ReadNumber(value, kEndOfMessage, kSessionTimeout); });
}

HRESULT CNode::PrintfQuery(const CString& format, float* value, zv::FormatArgs& args) {
  return PrintfThenRead(*this, format, args,
                        [&](IIoSession& s) { return s.ReadNumber(value, kEndOfMessage, kSessionTimeout); });
}

HRESULT CNode::PrintfQuery(const CString& format, double* value, zv::FormatArgs& args) {
  return PrintfThenRead(*this, format, args,
                        [&](IIoSession& s) { return s.ReadNumber(value, kEndOfMessage, kSessionTimeout); });
}

// ---------------------------------------------------------------- raw and string transfers

HRESULT CNode::ReadBytes(SAFEARRAY** data, LONG count, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadBytes(data, count, kEndOfMessage, timeout); });
}

// With keepTerminator false the session's read terminator is emptied for the
// read, so the reply keeps its terminating characters, and restored after it
// whatever the read returned.
HRESULT CNode::ReadStringUntil(CString& reply, LONG /*maxCount*/, LONG timeout, bool keepTerminator) {
  return WithSession(*this, [&](IIoSession& s) {
    CString saved = s.GetReadTerminator();
    if (keepTerminator) return s.ReadString(reply, timeout);
    s.SetReadTerminator(CString());
    const ReadTerminatorRestore restore(s, std::move(saved));
    return s.ReadString(reply, timeout);
  });
}

HRESULT CNode::ReadBytes(BYTE* buffer, LONG count, LONG* countRead, LONG timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.ReadBytes(buffer, count, countRead, kEndOfMessage, timeout); });
}

HRESULT CNode::WriteBytes(SAFEARRAY* data, LONG count, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    return s.WriteBytes(data, count, static_cast<LONG*>(nullptr), kEndOfMessage, timeout);
  });
}

HRESULT CNode::WriteCommand(const CString& text, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteString(text, kEndOfMessage, timeout); });
}

HRESULT CNode::WriteBytes(const BYTE* buffer, LONG count, LONG* countWritten, LONG timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.WriteBytes(buffer, count, countWritten, kEndOfMessage, timeout); });
}

HRESULT CNode::WriteBytesNoPoll(SAFEARRAY* data, LONG count, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    return s.WriteBytesNoPoll(data, count, static_cast<LONG*>(nullptr), kEndOfMessage, timeout);
  });
}

HRESULT CNode::WriteCommandNoPoll(const CString& text, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteStringNoPoll(text, kEndOfMessage, timeout); });
}

HRESULT CNode::WriteBytesNoPoll(const BYTE* buffer, LONG count, LONG* countWritten, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    return s.WriteBytesNoPoll(buffer, count, countWritten, kEndOfMessage, timeout);
  });
}

HRESULT CNode::WriteString(const CString& text, bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteString(text, end, timeout); });
}

// ---------------------------------------------------------------- number and list writes

// Writes the number a VARIANT holds, in the width of its type; any type other
// than VT_UI1, VT_I2, VT_I4, VT_R4 and VT_R8 is refused before any I/O.
HRESULT CNode::WriteNumber(const VARIANT& value, VARTYPE /*type*/, bool end, LONG timeout) {
  switch (value.vt) {
    case VT_UI1:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
      break;
    default:
      return E_INVALIDARG;
  }
  return WithSession(*this, [&](IIoSession& s) {
    switch (value.vt) {
      case VT_UI1: return s.WriteNumber(value.bVal, end, timeout);
      case VT_I2: return s.WriteNumber(value.iVal, end, timeout);
      case VT_I4: return s.WriteNumber(value.lVal, end, timeout);
      case VT_R4: return s.WriteNumber(value.fltVal, end, timeout);
      default: return s.WriteNumber(value.dblVal, end, timeout);
    }
  });
}

HRESULT CNode::WriteNumber(BYTE value, bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteNumber(value, end, timeout); });
}

HRESULT CNode::WriteNumber(LONG value, bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteNumber(value, end, timeout); });
}

HRESULT CNode::WriteNumber(double value, bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteNumber(value, end, timeout); });
}

// A VARIANT that holds no array (VT_ARRAY clear) is refused before any I/O.
HRESULT CNode::WriteList(const VARIANT& values, LONG /*count*/, const CString& separator, bool end, LONG timeout) {
  SAFEARRAY* array = nullptr;
  if (!ArrayOf(values, array)) return E_INVALIDARG;
  return WithSession(*this, [&](IIoSession& s) { return s.WriteList(array, separator, end, timeout); });
}

HRESULT CNode::WriteList(SAFEARRAY* values, LONG /*count*/, const CString& separator, bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteList(values, separator, end, timeout); });
}

HRESULT CNode::WriteList(const BYTE* values, LONG count, const CString& separator, bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteList(values, count, separator, end, timeout); });
}

HRESULT CNode::WriteList(const LONG* values, LONG count, const CString& separator, bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteList(values, count, separator, end, timeout); });
}

HRESULT CNode::WriteList(const double* values, LONG count, const CString& separator, bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteList(values, count, separator, end, timeout); });
}

// ---------------------------------------------------------------- block writes

HRESULT CNode::CommandWriteBinaryBlock(const CString& command, SAFEARRAY* values, bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.CommandWriteBinaryBlock(command, values, end, timeout); });
}

// A VARIANT that holds no array (VT_ARRAY clear) is refused before any I/O.
HRESULT CNode::CommandWriteBinaryBlock(const CString& command, const VARIANT& values, bool end, LONG timeout) {
  SAFEARRAY* array = nullptr;
  if (!ArrayOf(values, array)) return E_INVALIDARG;
  return WithSession(*this, [&](IIoSession& s) { return s.CommandWriteBinaryBlock(command, array, end, timeout); });
}

HRESULT CNode::CommandWriteBinaryBlock(const CString& command, const BYTE* values, LONG count, bool end,
                                       LONG timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.CommandWriteBinaryBlock(command, values, count, end, timeout); });
}

HRESULT CNode::CommandWriteBinaryBlock(const CString& command, const SHORT* values, LONG count, bool end,
                                       LONG timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.CommandWriteBinaryBlock(command, values, count, end, timeout); });
}

HRESULT CNode::CommandWriteBinaryBlock(const CString& command, const LONG* values, LONG count, bool end,
                                       LONG timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.CommandWriteBinaryBlock(command, values, count, end, timeout); });
}

HRESULT CNode::CommandWriteBinaryBlock(const CString& command, const double* values, LONG count, bool end,
                                       LONG timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.CommandWriteBinaryBlock(command, values, count, end, timeout); });
}

// ---------------------------------------------------------------- string and number reads

HRESULT CNode::ReadString(BSTR* reply, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadString(reply, timeout); });
}

HRESULT CNode::ReadString(CString& reply, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadString(reply, timeout); });
}

// Reads a double whatever type is asked for; the out VARIANT is cleared and
// receives VT_R8 only after a successful read (E_POINTER for a null one).
HRESULT CNode::ReadNumber(VARTYPE /*type*/, VARIANT* value, bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    double number = 0.0;
    const HRESULT hr = s.ReadNumber(&number, end, timeout);
    if (FAILED(hr)) return hr;
    if (value == nullptr) return E_POINTER;
    VariantClear(value);
    value->vt = VT_R8;
    value->dblVal = number;
    return hr;
  });
}

HRESULT CNode::ReadNumber(BYTE* value, bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadNumber(value, end, timeout); });
}

HRESULT CNode::ReadNumber(LONG* value, bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadNumber(value, end, timeout); });
}

HRESULT CNode::ReadNumber(double* value, bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadNumber(value, end, timeout); });
}

// ---------------------------------------------------------------- list reads

HRESULT CNode::ReadList(VARTYPE elementType, const CString& separators, SAFEARRAY** values, LONG timeout) {
  ListElementType kind{};
  if (!ElementKindOf(elementType, true, kind)) return E_INVALIDARG;
  return WithSession(*this, [&](IIoSession& s) { return s.ReadList(values, kind, separators, timeout); });
}

HRESULT CNode::ReadList(VARTYPE elementType, const CString& separators, VARIANT* values, LONG timeout) {
  ListElementType kind{};
  if (!ElementKindOf(elementType, true, kind)) return E_INVALIDARG;
  return WithSession(*this, [&](IIoSession& s) {
    SAFEARRAY* array = nullptr;
    const HRESULT hr = s.ReadList(&array, kind, separators, timeout);
    if (FAILED(hr)) return hr;
    const HRESULT put = PutArrayInto(array, values);
    return FAILED(put) ? put : hr;
  });
}

HRESULT CNode::ReadList(BSTR* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadList(values, count, countRead, separators, timeout); });
}

HRESULT CNode::ReadList(BYTE* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadList(values, count, countRead, separators, timeout); });
}

HRESULT CNode::ReadList(LONG* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadList(values, count, countRead, separators, timeout); });
}

HRESULT CNode::ReadList(double* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadList(values, count, countRead, separators, timeout); });
}

// ---------------------------------------------------------------- block reads

HRESULT CNode::ReadBinaryBlock(VARTYPE elementType, SAFEARRAY** values, bool seekHeader, bool discard,
                               LONG timeout) {
  ListElementType kind{};
  if (!ElementKindOf(elementType, false, kind)) return E_INVALIDARG;
  return WithSession(*this,
                     [&](IIoSession& s) { return s.ReadBinaryBlock(values, kind, seekHeader, discard, timeout); });
}

HRESULT CNode::ReadBinaryBlock(VARTYPE elementType, VARIANT* values, bool seekHeader, bool discard, LONG timeout) {
  ListElementType kind{};
  if (!ElementKindOf(elementType, false, kind)) return E_INVALIDARG;
  return WithSession(*this, [&](IIoSession& s) {
    SAFEARRAY* array = nullptr;
    const HRESULT hr = s.ReadBinaryBlock(&array, kind, seekHeader, discard, timeout);
    if (FAILED(hr)) return hr;
    const HRESULT put = PutArrayInto(array, values);
    return FAILED(put) ? put : hr;
  });
}

HRESULT CNode::ReadBinaryBlock(BYTE* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                               LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    return s.ReadBinaryBlock(values, count, countRead, seekHeader, discard, timeout);
  });
}

HRESULT CNode::ReadBinaryBlock(LONG* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                               LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    return s.ReadBinaryBlock(values, count, countRead, seekHeader, discard, timeout);
  });
}

HRESULT CNode::ReadBinaryBlock(double* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                               LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    return s.ReadBinaryBlock(values, count, countRead, seekHeader, discard, timeout);
  });
}

// ---------------------------------------------------------------- flush, discard, buffers

HRESULT CNode::FlushWrite(bool end, LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.FlushWrite(end, timeout); });
}

HRESULT CNode::DiscardRead(LONG timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.DiscardRead(timeout); });
}

// VI_IO_IN_BUF (16) is the read buffer, VI_IO_OUT_BUF (32) the write buffer,
// both together (48) both; any other mask is refused before any I/O.
HRESULT CNode::SetBufferSize(LONG bufferMask, LONG size) {
  LONG selector = 0;
  switch (bufferMask) {
    case VI_IO_IN_BUF: selector = 0; break;
    case VI_IO_OUT_BUF: selector = 1; break;
    case VI_IO_IN_BUF | VI_IO_OUT_BUF: selector = 2; break;
    default: return E_INVALIDARG;
  }
  return WithSession(*this, [&](IIoSession& s) { return s.SetBufferSize(selector, size); });
}
