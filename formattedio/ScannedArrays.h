// The new SAFEARRAYs of the scan engine's array items ("$S"): made from the
// elements a scan collected, then handed to the caller in place of theirs.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/ComSafeArray.h"
#include "platform/ComTypes.h"
#include "platform/OleAuto.h"

namespace zv {

// A new one-dimensional, zero-based SAFEARRAY of T holding a copy of the
// `count` elements' bytes (BSTRs are not duplicated: they move into it).
// E_OUTOFMEMORY when it cannot be made or holds more than 2^32 - 1 elements.
template <class T>
HRESULT CreateSafeArrayOf(const T* elements, std::int64_t count, SAFEARRAY** array) {
  if (count > 0xFFFFFFFFLL) return E_OUTOFMEMORY;
  SAFEARRAY* created = SafeArrayCreateVector(CVarTypeInfo<T>::VT, 0, static_cast<ULONG>(count));
  if (created == nullptr) return E_OUTOFMEMORY;
  if (count > 0) {
    void* data = nullptr;
    const HRESULT hr = SafeArrayAccessData(created, &data);
    if (FAILED(hr)) {
      SafeArrayDestroy(created);
      return hr;
    }
    std::memcpy(data, elements, static_cast<std::size_t>(count) * sizeof(T));
    SafeArrayUnaccessData(created);
  }
  *array = created;
  return S_OK;
}

// Replaces the caller's SAFEARRAY with a new one: the old one is destroyed
// first, and when that fails the new one is, and the caller's stays.
inline HRESULT ReplaceSafeArray(SAFEARRAY** target, SAFEARRAY* fresh) {
  if (*target != nullptr) {
    const HRESULT hr = SafeArrayDestroy(*target);
    if (FAILED(hr)) {
      SafeArrayDestroy(fresh);
      return hr;
    }
  }
  *target = fresh;
  return S_OK;
}

}  // namespace zv
