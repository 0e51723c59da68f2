// The IVI inherent functions that act on the driver as a whole. Each fetches
// one inherent interface of the session's driver, makes its COM call and
// converts the HRESULT; text comes out by the IVI string return rule, and
// only after a call that succeeded.
#include <string_view>

#include "capi/CallGuard.h"
#include "capi/InterfaceRetrieval.h"
#include "capi/StatusMap.h"
#include "capi/TextConversion.h"
#include "com/IviInterfaces.h"
#include "platform/ComBstr.h"
#include "platform/IviSession.h"

namespace {

// Buffers without a size parameter are copied to as if they held this many
// bytes (the caller provides at least as many).
constexpr ViInt32 kFixedBufferSize = 256;

constexpr std::string_view kLockNotHeld = "The calling thread does not hold the session lock.";

// One call without arguments on interface I of the session's driver.
template <class I>
ViStatus CallDriver(ViSession vi, HRESULT (I::*method)()) {
  CComPtr<I> itf;
  const ViStatus fetched = GetSessionInterface(vi, itf);
  if (fetched != VI_SUCCESS) return fetched;
  return HresultToViStatus(vi, (itf.p->*method)());
}

// The status of a call that hands out text: the HRESULT's conversion, and
// after a call that succeeded the text copied into the buffer; the copy's
// result (the size the text needs when the buffer was too small) counts only
// when the conversion gave VI_SUCCESS, so a warning wins.
ViStatus ConvertAndCopy(ViSession vi, HRESULT hr, BSTR text, ViChar* buffer, ViInt32 size) {
  ViStatus status = HresultToViStatus(vi, hr);
  if (SUCCEEDED(hr)) {
    const ViInt32 copied = CopyBstrToBuffer(text, buffer, size);
    if (status == VI_SUCCESS) status = copied;
  }
  return status;
}

// One call that hands out text through `val` on IIviDriverOperation.
ViStatus GetOperationText(ViSession vi, HRESULT (IIviDriverOperation::*method)(BSTR*), ViInt32 size,
                          ViChar* buffer) {
  CComPtr<IIviDriverOperation> operation;
  const ViStatus fetched = GetSessionInterface(vi, operation);
  if (fetched != VI_SUCCESS) return fetched;
  CComBSTR text;
  const HRESULT hr = (operation.p->*method)(&text);
  return ConvertAndCopy(vi, hr, text, buffer, size);
}

// The session lock's failures, recorded like any other.
ViStatus LockStatus(ViSession vi, ViStatus status) {
  if (status == IVI_ERROR_INVALID_SESSION_HANDLE) return zv::RecordError(vi, status, zv::kInvalidSessionText);
  if (status == VI_ERROR_SESN_NLOCKED) return zv::RecordError(vi, status, kLockNotHeld);
  if (status < VI_SUCCESS) return zv::RecordError(vi, status, GetStatusMessage(status));
  return status;
}

}  // namespace

ViStatus zvscope_revision_query(ViSession Vi, ViChar DriverRev[], ViChar InstrRev[]) {
  return zv::GuardedCall(Vi, [&] {
    CComPtr<IIviDriverIdentity> identity;
    ViStatus status = GetSessionInterface(Vi, identity);
    if (status != VI_SUCCESS) return status;
    CComBSTR driverRevision;
    const HRESULT hr = identity->get_Revision(&driverRevision);
    status = ConvertAndCopy(Vi, hr, driverRevision, DriverRev, kFixedBufferSize);
    if (FAILED(hr)) return status;
    CComBSTR firmwareRevision;
    const HRESULT firmware = identity->get_InstrumentFirmwareRevision(&firmwareRevision);
    return ConvertAndCopy(Vi, firmware, firmwareRevision, InstrRev, kFixedBufferSize);
  });
}

ViStatus zvscope_GetNextCoercionRecord(ViSession Vi, ViInt32 CoercionRecordBufferSize, ViChar CoercionRecord[]) {
  return zv::GuardedCall(Vi, [&] {
    return GetOperationText(Vi, &IIviDriverOperation::GetNextCoercionRecord, CoercionRecordBufferSize,
                            CoercionRecord);
  });
}

ViStatus zvscope_GetNextInterchangeWarning(ViSession Vi, ViInt32 InterchangeWarningBufferSize,
                                           ViChar InterchangeWarning[]) {
  return zv::GuardedCall(Vi, [&] {
    return GetOperationText(Vi, &IIviDriverOperation::GetNextInterchangeWarning, InterchangeWarningBufferSize,
                            InterchangeWarning);
  });
}

ViStatus zvscope_ClearInterchangeWarnings(ViSession Vi) {
  return zv::GuardedCall(Vi, [&] { return CallDriver(Vi, &IIviDriverOperation::ClearInterchangeWarnings); });
}

ViStatus zvscope_ResetInterchangeCheck(ViSession Vi) {
  return zv::GuardedCall(Vi, [&] { return CallDriver(Vi, &IIviDriverOperation::ResetInterchangeCheck); });
}

ViStatus zvscope_InvalidateAllAttributes(ViSession Vi) {
  return zv::GuardedCall(Vi, [&] { return CallDriver(Vi, &IIviDriverOperation::InvalidateAllAttributes); });
}

ViStatus zvscope_reset(ViSession Vi) {
  return zv::GuardedCall(Vi, [&] { return CallDriver(Vi, &IIviDriverUtility::Reset); });
}

ViStatus zvscope_ResetWithDefaults(ViSession Vi) {
  return zv::GuardedCall(Vi, [&] { return CallDriver(Vi, &IIviDriverUtility::ResetWithDefaults); });
}

ViStatus zvscope_Disable(ViSession Vi) {
  return zv::GuardedCall(Vi, [&] { return CallDriver(Vi, &IIviDriverUtility::Disable); });
}

ViStatus zvscope_self_test(ViSession Vi, ViInt16* TestResult, ViChar TestMessage[]) {
  return zv::GuardedCall(Vi, [&] {
    if (TestResult == nullptr) return zv::RecordError(Vi, IVI_ERROR_NULL_POINTER, "Parameter TestResult is VI_NULL.");
    CComPtr<IIviDriverUtility> utility;
    const ViStatus fetched = GetSessionInterface(Vi, utility);
    if (fetched != VI_SUCCESS) return fetched;
    LONG result = *TestResult;
    CComBSTR message;
    const HRESULT hr = utility->SelfTest(&result, &message);
    if (SUCCEEDED(hr)) *TestResult = static_cast<ViInt16>(result);
    return ConvertAndCopy(Vi, hr, message, TestMessage, kFixedBufferSize);
  });
}

ViStatus zvscope_error_query(ViSession Vi, ViInt32* ErrorCode, ViChar ErrorMessage[]) {
  return zv::GuardedCall(Vi, [&] {
    if (ErrorCode == nullptr) return zv::RecordError(Vi, IVI_ERROR_NULL_POINTER, "Parameter ErrorCode is VI_NULL.");
    CComPtr<IIviDriverUtility> utility;
    const ViStatus fetched = GetSessionInterface(Vi, utility);
    if (fetched != VI_SUCCESS) return fetched;
    LONG code = *ErrorCode;
    CComBSTR message;
    const HRESULT hr = utility->ErrorQuery(&code, &message);
    if (SUCCEEDED(hr)) *ErrorCode = code;
    return ConvertAndCopy(Vi, hr, message, ErrorMessage, kFixedBufferSize);
  });
}

ViStatus zvscope_LockSession(ViSession Vi, ViBoolean* CallerHasLock) {
  return zv::GuardedCall(Vi, [&] { return LockStatus(Vi, IviSession_Lock(Vi, CallerHasLock)); });
}

ViStatus zvscope_UnlockSession(ViSession Vi, ViBoolean* CallerHasLock) {
  return zv::GuardedCall(Vi, [&] { return LockStatus(Vi, IviSession_Unlock(Vi, CallerHasLock)); });
}
