// What every zvscope_ function shares at its edges: the record of a failure
// the C interface detects itself, and the frame that keeps exceptions from
// crossing into C.
#pragma once

#include <new>
#include <string_view>

#include "capi/zvscope.h"
#include "platform/ComTypes.h"

namespace zv {

// The text recorded for a handle that names no session.
inline constexpr std::string_view kInvalidSessionText = "The session handle is not valid.";

// Records `status` with `text` on the session so that zvscope_GetError shows
// it, and returns `status`. A handle that names no session (VI_NULL, one
// never issued, one already closed) has no record of its own: the text goes
// to the calling thread's record, where zvscope_GetError(VI_NULL, ...) finds
// it.
ViStatus RecordError(ViSession vi, ViStatus status, std::string_view text);

// The status and text of an exception that reached the edge of a zvscope_
// function, recorded as RecordError does.
ViStatus RecordOutOfMemory(ViSession vi);
ViStatus RecordException(ViSession vi, HRESULT hr);

// Runs the body of a zvscope_ function and returns its status; an exception
// that leaves the body becomes a status with a text.
template <class Body>
ViStatus GuardedCall(ViSession vi, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return RecordOutOfMemory(vi);
  } catch (const CAtlException& e) {
    return e.m_hr == E_OUTOFMEMORY ? RecordOutOfMemory(vi) : RecordException(vi, e.m_hr);
  } catch (...) {
    return RecordException(vi, E_UNEXPECTED);
  }
}

}  // namespace zv
