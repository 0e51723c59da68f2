// CComSafeArray<T>: an owning wrapper of one one-dimensional SAFEARRAY whose
// elements are of type T, with the platform's class and member names. The
// array stays locked while the wrapper holds it, so its data cannot move or be
// destroyed behind the wrapper's back; Detach hands it over unlocked.
//
// The element VARTYPE comes from CVarTypeInfo<T>. VARIANT_BOOL is the same C++
// type as SHORT, so an array of VT_BOOL is written CComSafeArray<VARIANT_BOOL,
// VT_BOOL>.
//
// GetAt, operator[], GetLowerBound, GetUpperBound and the constructors raise
// CAtlException with the HRESULT on failure; the other members return it.
#pragma once

#include <cstring>
#include <memory>

#include "platform/ComTypes.h"
#include "platform/OleAuto.h"

template <class T>
struct CVarTypeInfo;
template <> struct CVarTypeInfo<CHAR> { static constexpr VARTYPE VT = VT_I1; };
template <> struct CVarTypeInfo<BYTE> { static constexpr VARTYPE VT = VT_UI1; };
template <> struct CVarTypeInfo<SHORT> { static constexpr VARTYPE VT = VT_I2; };
template <> struct CVarTypeInfo<USHORT> { static constexpr VARTYPE VT = VT_UI2; };
template <> struct CVarTypeInfo<LONG> { static constexpr VARTYPE VT = VT_I4; };
template <> struct CVarTypeInfo<ULONG> { static constexpr VARTYPE VT = VT_UI4; };
template <> struct CVarTypeInfo<LONGLONG> { static constexpr VARTYPE VT = VT_I8; };
template <> struct CVarTypeInfo<ULONGLONG> { static constexpr VARTYPE VT = VT_UI8; };
template <> struct CVarTypeInfo<FLOAT> { static constexpr VARTYPE VT = VT_R4; };
template <> struct CVarTypeInfo<DOUBLE> { static constexpr VARTYPE VT = VT_R8; };
template <> struct CVarTypeInfo<BSTR> { static constexpr VARTYPE VT = VT_BSTR; };
template <> struct CVarTypeInfo<VARIANT> { static constexpr VARTYPE VT = VT_VARIANT; };
template <> struct CVarTypeInfo<IUnknown*> { static constexpr VARTYPE VT = VT_UNKNOWN; };
template <> struct CVarTypeInfo<IDispatch*> { static constexpr VARTYPE VT = VT_DISPATCH; };

template <class T, VARTYPE VarType = CVarTypeInfo<T>::VT>
class CComSafeArray {
  static_assert(sizeof(T) == (VarType == VT_I1 || VarType == VT_UI1   ? 1
                              : VarType == VT_I2 || VarType == VT_UI2 || VarType == VT_BOOL ? 2
                              : VarType == VT_I4 || VarType == VT_UI4 || VarType == VT_R4 ? 4
                              : VarType == VT_I8 || VarType == VT_UI8 || VarType == VT_R8 ? 8
                              : VarType == VT_VARIANT                 ? sizeof(VARIANT)
                                                                      : sizeof(void*)),
                "element type and VARTYPE disagree in size");

 public:
  LPSAFEARRAY m_psa = nullptr;

  CComSafeArray() noexcept = default;
  explicit CComSafeArray(ULONG ulCount, LONG lLBound = 0) { ThrowIfFailed(Create(ulCount, lLBound)); }
  explicit CComSafeArray(const SAFEARRAYBOUND& bound) { ThrowIfFailed(Create(bound.cElements, bound.lLbound)); }
  // A copy of the array.
  explicit CComSafeArray(const SAFEARRAY* psaSrc) { ThrowIfFailed(CopyFrom(psaSrc)); }
  CComSafeArray(const CComSafeArray& saSrc) {
    if (saSrc.m_psa) ThrowIfFailed(CopyFrom(saSrc.m_psa));
  }
  CComSafeArray(CComSafeArray&& saSrc) noexcept : m_psa(saSrc.m_psa) { saSrc.m_psa = nullptr; }
  ~CComSafeArray() { Destroy(); }

  CComSafeArray& operator=(const CComSafeArray& saSrc) {
    if (this != std::addressof(saSrc)) ThrowIfFailed(saSrc.m_psa ? CopyFrom(saSrc.m_psa) : Destroy());
    return *this;
  }
  CComSafeArray& operator=(CComSafeArray&& saSrc) noexcept {
    if (this != std::addressof(saSrc)) {
      Destroy();
      m_psa = saSrc.m_psa;
      saSrc.m_psa = nullptr;
    }
    return *this;
  }
  CComSafeArray& operator=(const SAFEARRAY* psaSrc) {
    ThrowIfFailed(CopyFrom(psaSrc));
    return *this;
  }

  operator LPSAFEARRAY() const noexcept { return m_psa; }
  LPSAFEARRAY* GetSafeArrayPtr() noexcept { return &m_psa; }

  // A new zeroed array of ulCount elements, replacing the one held.
  HRESULT Create(ULONG ulCount = 0, LONG lLBound = 0) {
    HRESULT hr = Destroy();
    if (FAILED(hr)) return hr;
    SAFEARRAY* psa = SafeArrayCreateVector(VarType, lLBound, ulCount);
    if (!psa) return E_OUTOFMEMORY;
    hr = SafeArrayLock(psa);
    if (FAILED(hr)) {
      SafeArrayDestroy(psa);
      return hr;
    }
    m_psa = psa;
    return S_OK;
  }

  // Destroys the array held (freeing its elements). Refused, keeping the
  // array, while someone else still has it locked.
  HRESULT Destroy() {
    if (!m_psa) return S_OK;
    HRESULT hr = SafeArrayUnlock(m_psa);
    if (FAILED(hr)) return hr;
    hr = SafeArrayDestroy(m_psa);
    if (FAILED(hr)) {
      SafeArrayLock(m_psa);
      return hr;
    }
    m_psa = nullptr;
    return S_OK;
  }

  // Takes ownership of psaSrc, which must be one-dimensional with elements of
  // this wrapper's VARTYPE (else E_INVALIDARG).
  HRESULT Attach(const SAFEARRAY* psaSrc) {
    auto* psa = const_cast<SAFEARRAY*>(psaSrc);
    if (!psa) return E_INVALIDARG;
    if (psa == m_psa) return S_OK;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(psa, &vt)) || vt != VarType || SafeArrayGetDim(psa) != 1) return E_INVALIDARG;
    HRESULT hr = Destroy();
    if (FAILED(hr)) return hr;
    hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    m_psa = psa;
    return S_OK;
  }

  // Hands the array over, unlocked; the wrapper is left empty.
  LPSAFEARRAY Detach() {
    if (!m_psa) return nullptr;
    SafeArrayUnlock(m_psa);
    LPSAFEARRAY psa = m_psa;
    m_psa = nullptr;
    return psa;
  }

  // Replaces the array held with a deep copy of psa.
  HRESULT CopyFrom(const SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    SAFEARRAY* copy = nullptr;
    HRESULT hr = SafeArrayCopy(const_cast<SAFEARRAY*>(psa), &copy);
    if (FAILED(hr)) return hr;
    hr = Attach(copy);
    if (FAILED(hr)) SafeArrayDestroy(copy);
    return hr;
  }

  // A deep copy for the caller (null when nothing is held).
  HRESULT CopyTo(LPSAFEARRAY* ppArray) const {
    if (!ppArray) return E_POINTER;
    return SafeArrayCopy(m_psa, ppArray);
  }

  VARTYPE GetType() const noexcept { return VarType; }
  UINT GetDimensions() const noexcept { return SafeArrayGetDim(m_psa); }
  ULONG GetCount(UINT uDim = 0) const noexcept {
    (void)uDim;
    return m_psa ? Bound().cElements : 0;
  }
  LONG GetLowerBound(UINT uDim = 0) const {
    LONG lb = 0;
    ThrowIfFailed(SafeArrayGetLBound(m_psa, uDim + 1, &lb));
    return lb;
  }
  LONG GetUpperBound(UINT uDim = 0) const {
    LONG ub = 0;
    ThrowIfFailed(SafeArrayGetUBound(m_psa, uDim + 1, &ub));
    return ub;
  }
  bool IsSizable() const noexcept { return m_psa && !(m_psa->fFeatures & FADF_FIXEDSIZE); }

  // The element itself (no copy); E_INVALIDARG out of range.
  T& GetAt(LONG lIndex) const {
    const std::int64_t offset = Offset(lIndex);  // checks m_psa before Data() reads it
    return Data()[offset];
  }
  T& operator[](LONG lIndex) const { return GetAt(lIndex); }

  // Stores t at lIndex, freeing the element it replaces. A BSTR, VARIANT or
  // interface is copied (AddRef'ed) unless bCopy is false, in which case the
  // array takes ownership of it.
  HRESULT SetAt(LONG lIndex, const T& t, bool bCopy = true) {
    if (!m_psa) return E_INVALIDARG;
    const std::int64_t rel = static_cast<std::int64_t>(lIndex) - Bound().lLbound;
    if (rel < 0 || rel >= static_cast<std::int64_t>(Bound().cElements)) return E_INVALIDARG;
    T& slot = Data()[rel];
    if constexpr (VarType == VT_BSTR) {
      BSTR value = t;
      if (bCopy && t) {
        value = SysAllocStringByteLen(reinterpret_cast<const char*>(t), SysStringByteLen(t));
        if (!value) return E_OUTOFMEMORY;
      }
      if (slot != value) SysFreeString(slot);
      slot = value;
    } else if constexpr (VarType == VT_VARIANT) {
      if (bCopy) return VariantCopy(&slot, &t);
      if (&slot == &t) return S_OK;
      const HRESULT hr = VariantClear(&slot);
      if (FAILED(hr)) return hr;
      std::memcpy(static_cast<void*>(&slot), &t, sizeof(VARIANT));
    } else if constexpr (VarType == VT_UNKNOWN || VarType == VT_DISPATCH) {
      if (bCopy && t) t->AddRef();
      if (slot) slot->Release();
      slot = t;
    } else {
      (void)bCopy;
      slot = t;
    }
    return S_OK;
  }

  // Appends one element (creating a zero-based array when none is held).
  HRESULT Add(const T& t, bool bCopy = true) {
    // t may be an element of this array, whose storage the resize moves; the
    // value (a BSTR or interface pointer, a VARIANT's bits) stays valid.
    const T value = t;
    HRESULT hr = m_psa ? Resize(GetCount() + 1, Bound().lLbound) : Create(1, 0);
    if (FAILED(hr)) return hr;
    return SetAt(GetUpperBound(), value, bCopy);
  }

  // Appends ulCount elements from pT.
  HRESULT Add(ULONG ulCount, const T* pT, bool bCopy = true) {
    if (!pT && ulCount) return E_INVALIDARG;
    const ULONG start = GetCount();
    HRESULT hr = m_psa ? Resize(start + ulCount, Bound().lLbound) : Create(ulCount, 0);
    if (FAILED(hr)) return hr;
    const LONG lb = Bound().lLbound;
    for (ULONG i = 0; i < ulCount; ++i) {
      hr = SetAt(static_cast<LONG>(static_cast<std::int64_t>(lb) + start + i), pT[i], bCopy);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // Appends copies of every element of psaSrc, which must have this VARTYPE.
  HRESULT Add(const SAFEARRAY* psaSrc) {
    auto* src = const_cast<SAFEARRAY*>(psaSrc);
    VARTYPE vt = VT_EMPTY;
    if (!src || FAILED(SafeArrayGetVartype(src, &vt)) || vt != VarType || SafeArrayGetDim(src) != 1)
      return E_INVALIDARG;
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(src, &data);
    if (FAILED(hr)) return hr;
    hr = Add(src->rgsabound[0].cElements, static_cast<const T*>(data), true);
    SafeArrayUnaccessData(src);
    return hr;
  }

  // Changes the element count (and lower bound), keeping the elements that
  // still fit; new elements are zeroed, dropped ones freed.
  HRESULT Resize(ULONG ulCount, LONG lLBound = 0) {
    if (!m_psa) return Create(ulCount, lLBound);
    SAFEARRAYBOUND bound{ulCount, lLBound};
    HRESULT hr = SafeArrayUnlock(m_psa);
    if (FAILED(hr)) return hr;
    hr = SafeArrayRedim(m_psa, &bound);
    SafeArrayLock(m_psa);
    return hr;
  }
  HRESULT Resize(const SAFEARRAYBOUND* pBound) {
    if (!pBound) return E_INVALIDARG;
    return Resize(pBound->cElements, pBound->lLbound);
  }

 private:
  static void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr)) AtlThrow(hr);
  }
  const SAFEARRAYBOUND& Bound() const noexcept { return m_psa->rgsabound[0]; }
  T* Data() const noexcept { return static_cast<T*>(m_psa->pvData); }
  std::int64_t Offset(LONG lIndex) const {
    if (!m_psa) AtlThrow(E_INVALIDARG);
    const std::int64_t rel = static_cast<std::int64_t>(lIndex) - Bound().lLbound;
    if (rel < 0 || rel >= static_cast<std::int64_t>(Bound().cElements)) AtlThrow(E_INVALIDARG);
    return rel;
  }
};
