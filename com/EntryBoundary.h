// The boundary between a COM client and the driver's code: every interface
// method of the driver and channel objects runs its entry through Forward,
// so that no exception ever leaves an interface method. An exception becomes
// the HRESULT the client receives: running out of memory E_OUTOFMEMORY, the
// framework's CAtlException its code (a thrown success code E_FAIL, so that a
// failure never reaches the client as a success), anything else E_UNEXPECTED.
#pragma once

#include <new>

#include "platform/ComTypes.h"

namespace zv::entry {

// The HRESULT of the exception being handled; call only inside a catch block.
inline HRESULT HresultOfCurrentException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const CAtlException& e) {
    return FAILED(e.m_hr) ? e.m_hr : E_FAIL;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Runs one call of an interface method and answers its HRESULT, or the
// HRESULT of the exception that left it.
template <class Call>
HRESULT Forward(Call&& call) noexcept {
  try {
    return call();
  } catch (...) {
    return HresultOfCurrentException();
  }
}

}  // namespace zv::entry
