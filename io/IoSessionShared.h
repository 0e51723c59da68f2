// What the session's transfer files share: the status poll of the polling
// forms, the preparation of an out SAFEARRAY, and the visit of a caller's SAFEARRAY of numbers that the block and
// list writes take.
#pragma once

#include "core/IErrorReporter.h"
#include "io/ValidateSafeArray.h"
#include "platform/ComTypes.h"
#include "platform/OleAuto.h"

namespace zv {

// The poll after a transfer: only after a success, and only when the
// transfer completed the message (its end or discard flag was set).
template <class Session>
HRESULT PollAfter(Session& session, HRESULT transfer, bool messageComplete) {
  if (FAILED(transfer) || !messageComplete) return transfer;
  return session.PollStatus();
}

// Readies a caller's out SAFEARRAY for a read of `eType` elements: the
// pointer must not be null, what it held is freed, and the element type must
// be one the read takes (`typeAccepted`).
inline HRESULT PrepareArrayOut(SAFEARRAY** ppsaData, LONG eType, bool typeAccepted, IErrorReporter& reporter) {
  if (ppsaData == nullptr) return reporter.ReportNullPointerForCurrentMethod("ppsaData", "");
  if (*ppsaData != nullptr) {
    const HRESULT destroyed = SafeArrayDestroy(*ppsaData);
    if (FAILED(destroyed)) return destroyed;
    *ppsaData = nullptr;
  }
  if (!typeAccepted) return reporter.ReportInvalidValueForCurrentMethod("eType", eType, "%d", "");
  return S_OK;
}

// Size of the elements of a number array, 0 for any other element type.
inline UINT NumberElementSize(VARTYPE vt) noexcept {
  switch (vt) {
    case VT_UI1: return 1;
    case VT_I2: return 2;
    case VT_I4:
    case VT_R4: return 4;
    case VT_R8: return 8;
    default: return 0;
  }
}

// Checks a caller's SAFEARRAY of numbers (one dimension, lower bound 0, a
// number type whose size matches the array's elements), locks its data and
// hands the elements and their count to `visit` as the typed pointer of their
// type. The result is visit's failure, else the unlock's result.
template <class Visit>
HRESULT VisitNumberArray(SAFEARRAY* array, IErrorReporter& reporter, Visit visit) {
  HRESULT hr = ValidateSafeArray(array, VT_NULL, &reporter);
  if (FAILED(hr)) return hr;
  VARTYPE vt = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &vt)) || NumberElementSize(vt) == 0 ||
      NumberElementSize(vt) != SafeArrayGetElemsize(array)) {
    return reporter.ReportInvalidValueForCurrentMethod("pszValues", "<Unknown Array Type>",
                                                       "Unknown type of array passed to WriteList function.");
  }
  LONG upper = -1;
  hr = SafeArrayGetUBound(array, 1, &upper);
  if (FAILED(hr)) return hr;
  const LONG count = upper + 1;
  void* data = nullptr;
  hr = SafeArrayAccessData(array, &data);
  if (FAILED(hr)) return hr;
  HRESULT result = S_OK;
  switch (vt) {
    case VT_UI1: result = visit(static_cast<const BYTE*>(data), count); break;
    case VT_I2: result = visit(static_cast<const SHORT*>(data), count); break;
    case VT_I4: result = visit(static_cast<const LONG*>(data), count); break;
    case VT_R4: result = visit(static_cast<const float*>(data), count); break;
    default: result = visit(static_cast<const double*>(data), count); break;
  }
  const HRESULT unlock = SafeArrayUnaccessData(array);
  return FAILED(result) ? result : unlock;
}

}  // namespace zv
