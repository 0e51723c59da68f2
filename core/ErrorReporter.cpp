/*
 * Turns driver failures into a thread error object and a failing HRESULT. CErrorReporter formats a
 * message-table entry with its inserts and appends an optional detail after a CRLF. It then hands
 * the text to the virtual RaiseError. CZorvekScopeErrorReporter's RaiseError maps the message id
 * to its HRESULT and help context, and tags the error object with the interface of the call in
 * progress. Its many Report methods each choose one message id and pass their inserts in the order
 * that message expects; the ForCurrentMethod forms take the method name from the call-context
 * provider. Numeric invalid values are first rendered by FormatValue with the caller's printf
 * format.
 */
#include "core/ErrorReporter.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "core/MessageTable.h"
#include "core/MethodInfo.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"
#include "platform/NumberFormat.h"
#include "platform/OleAuto.h"

namespace {

// Renders a number with the caller's printf format. The value fills the first
// conversion of the format whatever its letter (a "%s" renders the number as
// "%d" would); later conversions have no argument and stay as they are
// written, as does a '%' that starts no conversion. "%%" is one '%'.
template <class AppendValue>
CString FormatValue(const CString& format, AppendValue&& appendValue) {
  // The format is scanned one '%' at a time. "%d V" with 5 gives "5 V". "%d to %d" with 5 gives "5
  // to %d", because the value has been used. "100%%" gives "100%".
  const std::string_view text = format.View();
  std::string out;
  bool valueUsed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // Text up to the next '%' is copied unchanged; with no '%' left, the rest is copied and the
    // loop ends.
    const std::size_t percent = text.find('%', i);
    if (percent == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, percent - i);
    i = percent + 1;
    // "%%" is collapsed to one '%' and does not use up the value, so "%%%d" with 5 gives "%5".
    if (i < text.size() && text[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    zv::PrintfSpec conv;
    const std::size_t length = zv::ParsePrintfSpec(text.substr(i), conv);
    // A '%' that starts no conversion, or any conversion after the first, is copied as written
    // together with the text ParsePrintfSpec measured, and the scan moves past it.
    if (length == 0 || valueUsed) {
      out += text.substr(percent, length + 1);
      i += length;
      continue;
    }
    // The parsed spec goes to the appender, so its flags, width and precision apply; its letter
    // does not pick the argument type.
    appendValue(out, conv);
    valueUsed = true;
    i += length;
  }
  return CString(out);
}

}  // namespace

// GetErrorInfo hands over the thread's pending error object and clears it, so a second call finds
// nothing. With none pending (S_FALSE) the result is empty. SysFreeString is called even when
// GetDescription failed, and does nothing on null.
CString zv::TakePendingErrorDescription() {
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return CString();
  BSTR description = nullptr;
  CString text;
  if (SUCCEEDED(info->GetDescription(&description))) text = CString(BstrToAnsi(description));
  SysFreeString(description);
  return text;
}

// ============================================================ CErrorReporter

CErrorReporter::CErrorReporter(const CLSID& classId, ICallContextProvider& callContext)
    : m_classId(classId), m_callContext(callContext) {}

CErrorReporter::~CErrorReporter() = default;

// The error object gets no interface and no help context. S_OK would read as success, so it
// becomes DISP_E_EXCEPTION. Every other code is passed back unchanged, success codes other than
// S_OK included.
HRESULT CErrorReporter::ReportHresult(HRESULT hr, const CString& text) {
  SetThreadErrorObject(GUID_NULL, text, 0);
  return hr == S_OK ? DISP_E_EXCEPTION : hr;
}

HRESULT CErrorReporter::ReportMessage(DWORD messageId, zv::FormatArgs& inserts) {
  return ReportMessageV(messageId, inserts);
}

HRESULT CErrorReporter::ReportMessageV(DWORD messageId, zv::FormatArgs& inserts) {
  return ReportMessageWithDetailV(messageId, CString(), inserts);
}

HRESULT CErrorReporter::ReportMessageWithDetail(DWORD messageId, const CString& detail, zv::FormatArgs& inserts) {
  return ReportMessageWithDetailV(messageId, detail, inserts);
}

// When formatting fails, that failure is returned as it is and RaiseError never runs. The detail
// is appended only when non-empty: text "Invalid value" with detail "x" becomes "Invalid
// value\r\nx".
HRESULT CErrorReporter::ReportMessageWithDetailV(DWORD messageId, const CString& detail, zv::FormatArgs& inserts) {
  CString text;
  const HRESULT hr = FormatMessageText(messageId, inserts, text);
  if (FAILED(hr)) return hr;
  if (!detail.IsEmpty()) {
    text += "\r\n";
    text += detail;
  }
  return RaiseError(messageId, text);
}

// When the table cannot format the id, the error object carries whatever text FormatTableMessage
// left in formatted. ReportHresult(S_OK, ...) then returns a failure, which stops
// ReportMessageWithDetailV.
HRESULT CErrorReporter::FormatMessageText(DWORD messageId, zv::FormatArgs& inserts, CString& text) {
  CString formatted;
  if (zv::FormatTableMessage(messageId, inserts, formatted)) {
    text = std::move(formatted);
    return S_OK;
  }
  return ReportHresult(S_OK, formatted);  // the internal-error text; DISP_E_EXCEPTION
}

// Outside a call there is no context, so the method name is empty and the interface below is
// GUID_NULL.
CString CErrorReporter::GetCurrentMethodName() const {
  const CMethodInfo* info = m_callContext.GetCurrentCallContext();
  return info ? info->GetMethodName() : CString();
}

IID CErrorReporter::GetCurrentInterface() const {
  const CMethodInfo* info = m_callContext.GetCurrentCallContext();
  return info ? info->GetIid() : GUID_NULL;
}

// Every step is best effort. If CreateErrorInfo fails, nothing is set. If the class has no ProgID,
// the source stays unset; CoTaskMemFree accepts the null pointer. The help file and context are
// set only for a non-zero context. The UTF-16 buffers are locals that live until their setters
// have returned.
void CErrorReporter::SetThreadErrorObject(const IID& iid, const CString& text, DWORD helpContext) const {
  CComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(&create)) || !create) return;
  create->SetGUID(iid);

  LPOLESTR progId = nullptr;
  if (SUCCEEDED(ProgIDFromCLSID(m_classId, &progId)) && progId) create->SetSource(progId);
  CoTaskMemFree(progId);

  if (helpContext != 0) {
    std::u16string helpFile = AnsiToUtf16(zv::kMessageHelpFile);
    create->SetHelpFile(helpFile.data());
    create->SetHelpContext(helpContext);
  }

  std::u16string description = AnsiToUtf16(text.View());
  create->SetDescription(description.data());

  CComPtr<IErrorInfo> info;
  // SetErrorInfo replaces the thread's error object, which the caller reads after receiving the
  // failing HRESULT.
  if (SUCCEEDED(create.QueryInterface(&info))) SetErrorInfo(0, info);
}

// ================================================= CZorvekScopeErrorReporter

CZorvekScopeErrorReporter::CZorvekScopeErrorReporter(const CLSID& classId, ICallContextProvider& callContext)
    : CErrorReporter(classId, callContext) {}

CZorvekScopeErrorReporter::~CZorvekScopeErrorReporter() = default;

// The HRESULT and help context both come from the message table for this id. S_OK is turned into
// DISP_E_EXCEPTION so a report never reads as success.
HRESULT CZorvekScopeErrorReporter::RaiseError(DWORD messageId, const CString& text) {
  const HRESULT hr = zv::GetMessageHresult(messageId);
  const DWORD helpContext = zv::GetMessageHelpContext(messageId);
  SetThreadErrorObject(GetCurrentInterface(), text, helpContext);
  return hr == S_OK ? DISP_E_EXCEPTION : hr;
}

// The pending error description becomes the message's insert. Reading it clears the pending object
// before the new one is set; it is empty when nothing was pending.
HRESULT CZorvekScopeErrorReporter::ReportIo(DWORD messageId, const CString& detail) {
  const CString pending = zv::TakePendingErrorDescription();
  return ReportMessageWithDetail(messageId, detail, pending);
}

HRESULT CZorvekScopeErrorReporter::ReportIoGeneral(const CString& detail) {
  return ReportIo(zv::msg::kIoGeneral, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportIoTimeout(const CString& detail) {
  return ReportIo(zv::msg::kIoTimeout, detail);
}

// The feature is the message's only insert; the detail follows the message text.
HRESULT CZorvekScopeErrorReporter::ReportModelNotSupported(const CString& feature, const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kModelNotSupported, detail, feature);
}

HRESULT CZorvekScopeErrorReporter::ReportPersonalityNotActive(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kPersonalityNotActive, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportPersonalityNotInstalled(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kPersonalityNotInstalled, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportMethodNotSupported(const CString& method, const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kMethodNotSupported, detail, method);
}

// Outside a call the method name insert is empty.
HRESULT CZorvekScopeErrorReporter::ReportMethodNotSupportedForCurrentMethod(const CString& detail) {
  return ReportMethodNotSupported(GetCurrentMethodName(), detail);
}

HRESULT CZorvekScopeErrorReporter::ReportPropertyNotSupported(const CString& property, const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kPropertyNotSupported, detail, property);
}

// The method name of the call in progress is used as the property insert.
HRESULT CZorvekScopeErrorReporter::ReportPropertyNotSupportedForCurrentMethod(const CString& detail) {
  return ReportPropertyNotSupported(GetCurrentMethodName(), detail);
}

// ------------------------------------------------------------ invalid values

HRESULT CZorvekScopeErrorReporter::ReportInvalidValue(const CString& method, const CString& parameter, bool value,
                                                      const CString& detail) {
  // A bool is rendered as the text "True" or "False" before the text overload is used.
  return ReportInvalidValue(method, parameter, value ? "True" : "False", detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidValue(const CString& method, const CString& parameter, LONG value,
                                                      const CString& format, const CString& detail) {
  // The number is rendered through FormatValue. With format "%d" and value 7 the insert is "7";
  // with "%s" it is still rendered as an integer.
  const CString text = FormatValue(
      format, [value](std::string& out, const zv::PrintfSpec& conv) { zv::AppendPrintfInteger(out, conv, value); });
  return ReportInvalidValue(method, parameter, text.GetString(), detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidValue(const CString& method, const CString& parameter, double value,
                                                      const CString& format, const CString& detail) {
  // The real is rendered the same way, through AppendPrintfReal, with the caller's format; later
  // conversions in the format stay as written.
  const CString text = FormatValue(
      format, [value](std::string& out, const zv::PrintfSpec& conv) { zv::AppendPrintfReal(out, conv, value); });
  return ReportInvalidValue(method, parameter, text.GetString(), detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidValue(const CString& method, const CString& parameter,
                                                      const char* value, const CString& detail) {
  // Every invalid-value overload ends here. The inserts go in the order value, method, parameter,
  // which differs from the argument order.
  return ReportMessageWithDetail(zv::msg::kInvalidValue, detail, value, method, parameter);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidValue(const CString& method, const CString& parameter, BSTR value,
                                                      const CString& detail) {
  // The BSTR is converted to ANSI so it can reach the same text overload as the others.
  const CString text(BstrToAnsi(value));
  return ReportInvalidValue(method, parameter, text.GetString(), detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidValue(const CString& method, const CString& parameter,
                                                      const CString& value, const CString& detail) {
  return ReportInvalidValue(method, parameter, value.GetString(), detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidValueForCurrentMethod(const CString& parameter, bool value,
                                                                      const CString& detail) {
  // The bool overload is chosen here, so the value is rendered as "True" or "False".
  return ReportInvalidValue(GetCurrentMethodName(), parameter, value, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidValueForCurrentMethod(const CString& parameter, LONG value,
                                                                      const CString& format, const CString& detail) {
  return ReportInvalidValue(GetCurrentMethodName(), parameter, value, format, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidValueForCurrentMethod(const CString& parameter, double value,
                                                                      const CString& format, const CString& detail) {
  return ReportInvalidValue(GetCurrentMethodName(), parameter, value, format, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidValueForCurrentMethod(const CString& parameter, const char* value,
                                                                      const CString& detail) {
  return ReportInvalidValue(GetCurrentMethodName(), parameter, value, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidValueForCurrentMethod(const CString& parameter, BSTR value,
                                                                      const CString& detail) {
  return ReportInvalidValue(GetCurrentMethodName(), parameter, value, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidValueForCurrentMethod(const CString& parameter,
                                                                      const CString& value, const CString& detail) {
  return ReportInvalidValue(GetCurrentMethodName(), parameter, value, detail);
}

// ------------------------------------------------------------ the other reports

HRESULT CZorvekScopeErrorReporter::ReportAlreadyInitialized(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kAlreadyInitialized, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportBadOptionName(const CString& name, const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kBadOptionName, detail, name);
}

HRESULT CZorvekScopeErrorReporter::ReportBadOptionValue(const CString& value, const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kBadOptionValue, detail, value);
}

HRESULT CZorvekScopeErrorReporter::ReportBadlyFormedSelector(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kBadlyFormedSelector, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportCannotChangeSimulationState(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kCannotChangeSimulationState, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportCannotOpenFile(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kCannotOpenFile, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportCannotRecover(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kCannotRecover, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportChannelNameRequired(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kChannelNameRequired, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportFileNotFound(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kFileNotFound, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportIdQueryFailed(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kIdQueryFailed, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInstrumentStatus(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kInstrumentStatus, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidFileFormat(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kInvalidFileFormat, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidNumberOfLevelsInSelector(const CString& repCap,
                                                                         const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kInvalidNumberOfLevelsInSelector, detail, repCap);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidPathName(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kInvalidPathName, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidRangeInSelector(const CString& range, const CString& repCap,
                                                                const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kInvalidRangeInSelector, detail, range, repCap);
}

HRESULT CZorvekScopeErrorReporter::ReportMissingOptionName(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kMissingOptionName, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportMissingOptionValue(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kMissingOptionValue, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportNotInitialized(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kNotInitialized, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportNullPointerForCurrentMethod(const CString& parameter,
                                                                     const CString& detail) {
  // The method name comes from the call in progress, then the parameter; the inserts go in the
  // order method, parameter.
  return ReportNullPointer(GetCurrentMethodName(), parameter, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportNullPointer(const CString& method, const CString& parameter,
                                                     const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kNullPointer, detail, method, parameter);
}

HRESULT CZorvekScopeErrorReporter::ReportOperationPending(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kOperationPending, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportOutOfMemory(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kOutOfMemory, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportReadingFile(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kReadingFile, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportResetFailed(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kResetFailed, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportResourceUnknown(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kResourceUnknown, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportStatusNotAvailable(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kStatusNotAvailable, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportTooManyOpenFiles(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kTooManyOpenFiles, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportUnexpectedResponse(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kUnexpectedResponse, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportUnknownChannelName(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kUnknownChannelName, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportUnknownNameInSelector(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kUnknownNameInSelector, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportUnknownPhysicalIdentifier(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kUnknownPhysicalIdentifier, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportValueNotSupportedForCurrentMethod(const CString& value,
                                                                           const CString& parameter,
                                                                           const CString& detail) {
  // The arguments are value, parameter, then method, and the method name of the call in progress
  // fills the last insert.
  return ReportValueNotSupported(value, parameter, GetCurrentMethodName(), detail);
}

HRESULT CZorvekScopeErrorReporter::ReportValueNotSupported(const CString& value, const CString& parameter,
                                                           const CString& method, const CString& detail) {
  // The inserts go in the order value, parameter, method, matching the argument order here.
  return ReportMessageWithDetail(zv::msg::kValueNotSupported, detail, value, parameter, method);
}

HRESULT CZorvekScopeErrorReporter::ReportWritingFile(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kWritingFile, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportErrorQueryNotSupported(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kErrorQueryNotSupported, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportIdQueryNotSupported(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kIdQueryNotSupported, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportResetNotSupported(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kResetNotSupported, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportRevisionQueryNotSupported(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kRevisionQueryNotSupported, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportSelfTestNotSupported(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kSelfTestNotSupported, detail);
}

// ------------------------------------------------------------ the driver's own reports

HRESULT CZorvekScopeErrorReporter::ReportWrappedDriverError(const CString& statusText, const CString& detail) {
  // The status text is the only insert, ahead of the optional detail.
  return ReportMessageWithDetail(zv::msg::kWrappedDriverError, detail, statusText);
}

HRESULT CZorvekScopeErrorReporter::ReportTriggerTypeNotEdge(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kTriggerTypeNotEdge, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportTriggerTypeNotAcLine(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kTriggerTypeNotAcLine, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportTriggerTypeNotWidth(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kTriggerTypeNotWidth, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportTriggerTypeNotRunt(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kTriggerTypeNotRunt, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportTriggerTypeNotGlitch(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kTriggerTypeNotGlitch, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportTriggerTypeNotTv(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kTriggerTypeNotTv, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportRecordLengthTooShort(const CString& available, const CString& minimum,
                                                              const CString& detail) {
  // Two inserts, in the order available length, then minimum.
  return ReportMessageWithDetail(zv::msg::kRecordLengthTooShort, detail, available, minimum);
}

HRESULT CZorvekScopeErrorReporter::ReportMeasurementWarning(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kMeasurementWarning, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportChannelNotEnabled(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kChannelNotEnabled, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportUnableToPerformMeasurement(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kUnableToPerformMeasurement, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportMaxTimeExceeded(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kMaxTimeExceeded, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidAcquisitionType(const CString& detail) {
  return ReportMessageWithDetail(zv::msg::kInvalidAcquisitionType, detail);
}

HRESULT CZorvekScopeErrorReporter::ReportInvalidWaveformElement(const CString& detail) {
  // Like most reports here, the message has no inserts; only the optional detail adds text.
  return ReportMessageWithDetail(zv::msg::kInvalidWaveformElement, detail);
}
