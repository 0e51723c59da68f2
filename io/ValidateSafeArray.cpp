#include "io/ValidateSafeArray.h"

#include "core/IErrorReporter.h"
#include "platform/OleAuto.h"

namespace {

// An array of the wrong shape or type, reported as an invalid value of the
// parameter "psa" with the reason as detail.
HRESULT InvalidArray(IErrorReporter* reporter, const char* reason) {
  if (reporter == nullptr) return E_INVALIDARG;
  return reporter->ReportInvalidValueForCurrentMethod("psa", "<Unknown Value>", reason);
}

}  // namespace

HRESULT ValidateSafeArray(SAFEARRAY* psa, VARTYPE expectedType, IErrorReporter* reporter) {
  if (psa == nullptr) {
    if (reporter == nullptr) return E_POINTER;
    return reporter->ReportNullPointerForCurrentMethod("SAFEARRAY is NULL.", "");
  }
  if (SafeArrayGetDim(psa) != 1) return InvalidArray(reporter, "SAFEARRAY is not one-dimensional.");

  LONG lowerBound = 0;
  if (FAILED(SafeArrayGetLBound(psa, 1, &lowerBound)) || lowerBound != 0)
    return InvalidArray(reporter, "SAFEARRAY is not zero-based.");

  if (expectedType == VT_NULL) return S_OK;

  VARTYPE elementType = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(psa, &elementType)) || elementType != expectedType)
    return InvalidArray(reporter, "SAFEARRAY was not of the expected type.");
  return S_OK;
}
