// The node's error-report helpers: each takes the node's error reporter and
// makes one call of it. A node without a reporter (a detached child whose
// driver set no detached-reporter factory) still answers with the HRESULT of
// the message it would have reported, without an error object.
#include <string>

#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "core/Node.h"
#include "core/RepCap.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"
#include "platform/OleAuto.h"

namespace {

// Calls report on the node's reporter, or answers the message's HRESULT when there is none.
template <class Report>
HRESULT ReportThrough(CNode* node, DWORD messageId, Report report) {
  IErrorReporter* reporter = zv::ReporterOf(node);
  if (!reporter) {
    const HRESULT hr = zv::GetMessageHresult(messageId);
    return hr == S_OK ? DISP_E_EXCEPTION : hr;
  }
  return report(*reporter);
}

// Takes the calling thread's pending error object (which clears it) and
// answers its description in 8 bits; empty when there is none or it has none.
CString TakePendingErrorDescription() {
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info.p) != S_OK || !info) return CString();
  BSTR description = nullptr;
  CString text;
  if (SUCCEEDED(info->GetDescription(&description))) text = CString(BstrToAnsi(description));
  SysFreeString(description);
  return text;
}

HRESULT ReportLong(CNode* node, const CString& method, const CString& parameter, LONG value) {
  return ReportThrough(node, zv::msg::kInvalidValue, [&](IErrorReporter& r) {
    return r.ReportInvalidValue(method, parameter, value, CString("%d"), CString());
  });
}

HRESULT ReportDouble(CNode* node, const CString& method, const CString& parameter, double value) {
  return ReportThrough(node, zv::msg::kInvalidValue, [&](IErrorReporter& r) {
    return r.ReportInvalidValue(method, parameter, value, CString("%.15g"), CString());
  });
}

HRESULT ReportText(CNode* node, const CString& method, const CString& parameter, const char* value) {
  return ReportThrough(node, zv::msg::kInvalidValue,
                       [&](IErrorReporter& r) { return r.ReportInvalidValue(method, parameter, value, CString()); });
}

}  // namespace

HRESULT CNode::ReportError(DWORD messageId, zv::FormatArgs& inserts) {
  return ReportThrough(this, messageId, [&](IErrorReporter& r) { return r.ReportMessageV(messageId, inserts); });
}

HRESULT CNode::ReportErrorWithDetail(DWORD messageId, const CString& detail, zv::FormatArgs& inserts) {
  return ReportThrough(this, messageId,
                       [&](IErrorReporter& r) { return r.ReportMessageWithDetailV(messageId, detail, inserts); });
}

HRESULT CNode::ReportInvalidValue(const CString& method, const CString& parameter, BYTE value) {
  return ReportLong(this, method, parameter, static_cast<LONG>(value));
}

HRESULT CNode::ReportInvalidValue(const CString& method, const CString& parameter, SHORT value) {
  return ReportLong(this, method, parameter, static_cast<LONG>(value));
}

HRESULT CNode::ReportInvalidValue(const CString& method, const CString& parameter, LONG value) {
  return ReportLong(this, method, parameter, value);
}

HRESULT CNode::ReportInvalidValue(const CString& method, const CString& parameter, float value) {
  return ReportDouble(this, method, parameter, static_cast<double>(value));
}

HRESULT CNode::ReportInvalidValue(const CString& method, const CString& parameter, double value) {
  return ReportDouble(this, method, parameter, value);
}

HRESULT CNode::ReportInvalidValue(const CString& method, const CString& parameter, const char* value) {
  return ReportText(this, method, parameter, value);
}

HRESULT CNode::ReportInvalidValue(const CString& method, const CString& parameter, BSTR value) {
  const std::string text = BstrToAnsi(value);
  return ReportText(this, method, parameter, text.c_str());
}

HRESULT CNode::ReportIoGeneral() {
  const CString detail = TakePendingErrorDescription();
  return ReportThrough(this, zv::msg::kIoGeneral, [&](IErrorReporter& r) { return r.ReportIoGeneral(detail); });
}

HRESULT CNode::ReportIoTimeout() {
  const CString detail = TakePendingErrorDescription();
  return ReportThrough(this, zv::msg::kIoTimeout, [&](IErrorReporter& r) { return r.ReportIoTimeout(detail); });
}
