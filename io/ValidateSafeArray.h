// The one check of a SAFEARRAY that a caller hands to the I/O session or the
// format engines: it must exist, have exactly one dimension with lower bound 0
// and, unless VT_NULL is expected, hold elements of the expected type. The
// number of elements is not checked; an empty array passes.
#pragma once

#include "platform/ComTypes.h"

class IErrorReporter;

// S_OK when the array passes. With a reporter, a failure is reported for the
// method of the call in progress and the report's result returned; without
// one, E_POINTER for a null array and E_INVALIDARG for any other failure.
HRESULT ValidateSafeArray(SAFEARRAY* psa, VARTYPE expectedType, IErrorReporter* reporter);
