/*
 * Records a status and its text for the zvscope_ functions, on the session or on the calling
 * thread when the handle names no session, and builds the texts for out-of-memory and unexpected
 * failures.
 */
#include "capi/CallGuard.h"

#include <cstdio>

#include "capi/StatusMap.h"
#include "platform/IviSession.h"

namespace zv {

ViStatus RecordError(ViSession vi, ViStatus status, std::string_view text) {
  ViAddr unused = VI_NULL;
  // Only a handle the session table rejects as invalid is turned into VI_NULL; any other result of
  // the probe keeps the handle.
  if (vi != VI_NULL && IviSession_GetDataPtr(vi, &unused) == IVI_ERROR_INVALID_SESSION_HANDLE) vi = VI_NULL;
  return SetSessionError(vi, status, text);
}

ViStatus RecordOutOfMemory(ViSession vi) {
  return RecordError(vi, IVI_ERROR_OUT_OF_MEMORY, GetStatusMessage(IVI_ERROR_OUT_OF_MEMORY));
}

ViStatus RecordException(ViSession vi, HRESULT hr) {
  char text[80];
  // The hex value always has eight digits, so the text fits in 80 bytes.
  std::snprintf(text, sizeof text, "Unexpected failure in the IVI-C interface (HRESULT 0x%08X).",
                static_cast<unsigned>(hr));
  return RecordError(vi, ZVSCOPE_ERROR_GENERAL_FAILURE, text);
}

}  // namespace zv
