// The node's error-report helpers: each takes the node's error reporter and
// makes one call of it. A node without a reporter (a detached child whose
// driver set no detached-reporter factory) still answers with the HRESULT of
// the message it would have reported, without an error object.
#include <string>

#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "core/Node.h"
#include "core/RepCap.h"
#include "platform/OleAuto.h"

namespace {

// Integer values reach the reporter as a LONG with the "%d" format, which is why the BYTE and
// SHORT overloads widen before calling here; kInvalidValue is the message ReportThrough falls back
// to.
HRESULT ReportLong(CNode* node, const CString& method, const CString& parameter, LONG value) {
  return zv::ReportThrough(node, zv::msg::kInvalidValue, [&](IErrorReporter& r) {
    return r.ReportInvalidValue(method, parameter, value, CString("%d"), CString());
  });
}

// "%.15g" keeps 15 significant digits. A float is widened first, so 0.1f is reported as
// 0.100000001490116, while a double 0.1 is reported as 0.1.
HRESULT ReportDouble(CNode* node, const CString& method, const CString& parameter, double value) {
  return zv::ReportThrough(node, zv::msg::kInvalidValue, [&](IErrorReporter& r) {
    return r.ReportInvalidValue(method, parameter, value, CString("%.15g"), CString());
  });
}

// Text values go to the reporter's string overload, which takes no format argument.
HRESULT ReportText(CNode* node, const CString& method, const CString& parameter, const char* value) {
  return zv::ReportThrough(node, zv::msg::kInvalidValue, [&](IErrorReporter& r) {
    return r.ReportInvalidValue(method, parameter, value, CString());
  });
}

}  // namespace

// The one messageId both selects the text the reporter formats and gives the fallback HRESULT, so
// the two always match.
HRESULT CNode::ReportError(DWORD messageId, zv::FormatArgs& inserts) {
  return zv::ReportThrough(this, messageId, [&](IErrorReporter& r) { return r.ReportMessageV(messageId, inserts); });
}

HRESULT CNode::ReportErrorWithDetail(DWORD messageId, const CString& detail, zv::FormatArgs& inserts) {
  return zv::ReportThrough(this, messageId,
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
  // The converted string outlives the ReportText call, so the pointer from c_str() stays valid for
  // the whole report.
  const std::string text = BstrToAnsi(value);
  return ReportText(this, method, parameter, text.c_str());
}

HRESULT CNode::ReportIoGeneral() {
  // The pending description is taken before ReportThrough, so it is fetched whether or not a
  // reporter exists to receive it.
  const CString detail = zv::TakePendingErrorDescription();
  return zv::ReportThrough(this, zv::msg::kIoGeneral, [&](IErrorReporter& r) { return r.ReportIoGeneral(detail); });
}

HRESULT CNode::ReportIoTimeout() {
  const CString detail = zv::TakePendingErrorDescription();
  return zv::ReportThrough(this, zv::msg::kIoTimeout, [&](IErrorReporter& r) { return r.ReportIoTimeout(detail); });
}
