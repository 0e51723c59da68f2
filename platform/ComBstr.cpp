// CComBSTR and CComVariant: allocation, copies and appends.
#include "platform/ComBstr.h"

#include <cstring>
#include <limits>
#include <memory>

namespace {

// Copies by byte length, so an odd byte count and embedded nulls survive. A null source gives
// null, which is also the result when memory runs out, so callers tell the two apart by whether
// the source was null.
BSTR CopyBstr(BSTR src) noexcept {
  return src ? SysAllocStringByteLen(reinterpret_cast<const char*>(src), SysStringByteLen(src)) : nullptr;
}

std::size_t OleLength(LPCOLESTR psz) noexcept { return psz ? std::char_traits<char16_t>::length(psz) : 0; }

// `wanted` says whether a null result is a failure: a null source rightly gives a null copy, and
// only a non-null source that comes back null means E_OUTOFMEMORY.
BSTR NewOrThrow(BSTR fresh, bool wanted) {
  if (wanted && !fresh) AtlThrow(E_OUTOFMEMORY);
  return fresh;
}

// Leaves the failure in the VARIANT, as VT_ERROR, and throws it.
[[noreturn]] void ThrowAsError(VARIANT& v, HRESULT hr) {
  // vt is overwritten without a clear, so every caller has already cleared or initialised the
  // VARIANT; a VT_ERROR value owns nothing for the destructor to free.
  v.vt = VT_ERROR;
  v.scode = hr;
  AtlThrow(hr);
}

}  // namespace

// ---------------------------------------------------------------- CComBSTR
CComBSTR::CComBSTR(int nSize) : CComBSTR(nSize, nullptr) {}

CComBSTR::CComBSTR(int nSize, LPCOLESTR sz) {
  // Rejected before the cast to UINT, which would turn -1 into 4294967295 characters.
  if (nSize < 0) AtlThrow(E_INVALIDARG);
  // SysAllocStringLen allocates even for a null sz, so a null result here is always a failure.
  m_str = NewOrThrow(SysAllocStringLen(sz, static_cast<UINT>(nSize)), true);
}

// A null pSrc leaves m_str null rather than throwing.
CComBSTR::CComBSTR(LPCOLESTR pSrc) : m_str(NewOrThrow(SysAllocString(pSrc), pSrc != nullptr)) {}

CComBSTR::CComBSTR(LPCSTR pSrc) : m_str(pSrc ? NewOrThrow(AnsiToBstr(pSrc), true) : nullptr) {}

CComBSTR::CComBSTR(const CComBSTR& src) : m_str(NewOrThrow(CopyBstr(src.m_str), src.m_str != nullptr)) {}

CComBSTR& CComBSTR::operator=(const CComBSTR& src) {
  // The copy is made before Attach frees the old string, so a failed copy throws and leaves the
  // current value in place.
  if (this != std::addressof(src)) Attach(NewOrThrow(CopyBstr(src.m_str), src.m_str != nullptr));
  return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& src) noexcept {
  // Attach frees this string and takes src's, which Detach leaves null.
  if (this != std::addressof(src)) Attach(src.Detach());
  return *this;
}

CComBSTR& CComBSTR::operator=(LPCOLESTR pSrc) {
  // The source may be this string itself: allocate before freeing.
  if (pSrc != m_str) Attach(NewOrThrow(SysAllocString(pSrc), pSrc != nullptr));
  return *this;
}

CComBSTR& CComBSTR::operator=(LPCSTR pSrc) {
  Attach(pSrc ? NewOrThrow(AnsiToBstr(pSrc), true) : nullptr);
  return *this;
}

BSTR CComBSTR::Copy() const noexcept { return CopyBstr(m_str); }

HRESULT CComBSTR::CopyTo(BSTR* pbstr) const noexcept {
  if (!pbstr) return E_POINTER;
  *pbstr = CopyBstr(m_str);
  // A null copy of a null string is success; only a non-null source that yields null is out of
  // memory.
  return (m_str && !*pbstr) ? E_OUTOFMEMORY : S_OK;
}

HRESULT CComBSTR::CopyTo(VARIANT* pvarDest) const noexcept {
  if (!pvarDest) return E_POINTER;
  BSTR copy = CopyBstr(m_str);
  if (m_str && !copy) return E_OUTOFMEMORY;
  // The VARIANT is written only after the copy succeeded, so on failure *pvarDest is untouched.
  pvarDest->vt = VT_BSTR;
  pvarDest->bstrVal = copy;
  return S_OK;
}

void CComBSTR::Attach(BSTR src) noexcept {
  // Without this early return, attaching the held string would free it and leave m_str dangling.
  if (src == m_str) return;
  SysFreeString(m_str);
  m_str = src;
}

HRESULT CComBSTR::AppendChars(const OLECHAR* p, std::size_t n) noexcept {
  // Returning before any allocation lets a null p with zero count through and keeps a null m_str
  // null.
  if (n == 0) return S_OK;
  const std::size_t have = Length();
  // Guards the sum against UINT overflow: with have = 4294967293 and n = 3 the sum would wrap to
  // 0.
  if (n > std::numeric_limits<UINT>::max() - have) return E_OUTOFMEMORY;
  BSTR joined = SysAllocStringLen(nullptr, static_cast<UINT>(have + n));
  if (!joined) return E_OUTOFMEMORY;
  if (have) std::memcpy(joined, m_str, have * sizeof(OLECHAR));
  std::memcpy(joined + have, p, n * sizeof(OLECHAR));  // p may lie in m_str: freed only now
  SysFreeString(m_str);
  m_str = joined;
  return S_OK;
}

HRESULT CComBSTR::Append(LPCOLESTR lpsz) noexcept { return AppendChars(lpsz, OleLength(lpsz)); }

HRESULT CComBSTR::Append(LPCOLESTR lpsz, int nLen) noexcept {
  if (nLen < 0) return E_INVALIDARG;
  // A null pointer is accepted only with nLen 0, which AppendChars turns into S_OK.
  if (!lpsz && nLen > 0) return E_INVALIDARG;
  return AppendChars(lpsz, static_cast<std::size_t>(nLen));
}

HRESULT CComBSTR::Append(LPCSTR lpsz) noexcept {
  if (!lpsz) return S_OK;
  try {
    // The conversion allocates and may throw; the catch maps that to E_OUTOFMEMORY so the member
    // stays noexcept.
    const std::u16string wide = AnsiToUtf16(lpsz);
    return AppendChars(wide.data(), wide.size());
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CComBSTR::Append(char ch) noexcept {
  // Going through unsigned char maps byte 0xE9 to U+00E9 as ISO-8859-1 does, instead of
  // sign-extending it to 0xFFE9.
  const OLECHAR wide = static_cast<unsigned char>(ch);
  return AppendChars(&wide, 1);
}

// SysStringLen gives the full length, so embedded nulls are appended too; a null p has length 0
// and appends nothing.
HRESULT CComBSTR::AppendBSTR(BSTR p) noexcept { return AppendChars(p, SysStringLen(p)); }

HRESULT CComBSTR::AppendBytes(const char* lpsz, int nLen) noexcept {
  if (nLen < 0 || (!lpsz && nLen > 0)) return E_INVALIDARG;
  if (nLen == 0) return S_OK;
  // Works in bytes, so an odd total is kept: 4 bytes held plus 3 appended make 7 bytes, which
  // Length() reports as 3 characters.
  const UINT have = ByteLength();
  if (static_cast<UINT>(nLen) > std::numeric_limits<UINT>::max() - have) return E_OUTOFMEMORY;
  BSTR joined = SysAllocStringByteLen(nullptr, have + static_cast<UINT>(nLen));
  if (!joined) return E_OUTOFMEMORY;
  auto* bytes = reinterpret_cast<char*>(joined);
  if (have) std::memcpy(bytes, m_str, have);
  std::memcpy(bytes + have, lpsz, static_cast<std::size_t>(nLen));
  SysFreeString(m_str);
  m_str = joined;
  return S_OK;
}

CComBSTR& CComBSTR::operator+=(const CComBSTR& bstrSrc) {
  const HRESULT hr = AppendBSTR(bstrSrc.m_str);
  if (FAILED(hr)) AtlThrow(hr);
  return *this;
}

CComBSTR& CComBSTR::operator+=(LPCOLESTR pszSrc) {
  const HRESULT hr = Append(pszSrc);
  if (FAILED(hr)) AtlThrow(hr);
  return *this;
}

bool CComBSTR::operator==(LPCOLESTR psz) const noexcept {
  // A null psz compares as the empty text, so it equals both "" and a null m_str.
  return View() == std::u16string_view(psz ? psz : u"", OleLength(psz));
}

// ---------------------------------------------------------------- CComVariant
CComVariant::CComVariant(const VARIANT& varSrc) {
  // VariantCopy clears the destination first, so it must hold a valid VT_EMPTY, not uninitialised
  // bits.
  VariantInit(this);
  InternalCopy(varSrc);
}

CComVariant::CComVariant(const CComVariant& varSrc) : CComVariant(static_cast<const VARIANT&>(varSrc)) {}

CComVariant::CComVariant(CComVariant&& varSrc) noexcept {
  *static_cast<VARIANT*>(this) = varSrc;
  VariantInit(&varSrc);
}

CComVariant::CComVariant(LPCOLESTR lpszSrc) {
  VariantInit(this);
  *this = lpszSrc;
}

CComVariant::CComVariant(LPCSTR lpszSrc) {
  VariantInit(this);
  *this = lpszSrc;
}

CComVariant::CComVariant(const CComBSTR& bstrSrc) {
  VariantInit(this);
  *this = bstrSrc;
}

CComVariant::CComVariant(bool bSrc) noexcept {
  VariantInit(this);
  vt = VT_BOOL;
  boolVal = bSrc ? VARIANT_TRUE : VARIANT_FALSE;
}

CComVariant::CComVariant(LONG nSrc, VARTYPE vtSrc) noexcept {
  VariantInit(this);
  // Any other type falls back to VT_I4, so VT_I2 here still gives VT_I4.
  vt = (vtSrc == VT_INT || vtSrc == VT_ERROR) ? vtSrc : VARTYPE{VT_I4};
  lVal = nSrc;
}

CComVariant::CComVariant(BYTE nSrc) noexcept {
  VariantInit(this);
  vt = VT_UI1;
  bVal = nSrc;
}

CComVariant::CComVariant(CHAR cSrc) noexcept {
  VariantInit(this);
  vt = VT_I1;
  cVal = cSrc;
}

CComVariant::CComVariant(SHORT nSrc) noexcept {
  VariantInit(this);
  vt = VT_I2;
  iVal = nSrc;
}

CComVariant::CComVariant(USHORT nSrc) noexcept {
  VariantInit(this);
  vt = VT_UI2;
  uiVal = nSrc;
}

CComVariant::CComVariant(ULONG nSrc, VARTYPE vtSrc) noexcept {
  VariantInit(this);
  vt = vtSrc == VT_UINT ? VARTYPE{VT_UINT} : VARTYPE{VT_UI4};
  ulVal = nSrc;
}

CComVariant::CComVariant(LONGLONG nSrc) noexcept {
  VariantInit(this);
  vt = VT_I8;
  llVal = nSrc;
}

CComVariant::CComVariant(ULONGLONG nSrc) noexcept {
  VariantInit(this);
  vt = VT_UI8;
  ullVal = nSrc;
}

CComVariant::CComVariant(FLOAT fltSrc) noexcept {
  VariantInit(this);
  vt = VT_R4;
  fltVal = fltSrc;
}

CComVariant::CComVariant(DOUBLE dblSrc, VARTYPE vtSrc) noexcept {
  VariantInit(this);
  vt = vtSrc == VT_DATE ? VARTYPE{VT_DATE} : VARTYPE{VT_R8};
  dblVal = dblSrc;
}

CComVariant::CComVariant(IDispatch* pSrc) noexcept {
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = pSrc;
  // The destructor's VariantClear releases this reference.
  if (pSrc) pSrc->AddRef();
}

CComVariant::CComVariant(IUnknown* pSrc) noexcept {
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = pSrc;
  if (pSrc) pSrc->AddRef();
}

CComVariant::CComVariant(const SAFEARRAY* pSrc) {
  VariantInit(this);
  auto* src = const_cast<SAFEARRAY*>(pSrc);
  VARTYPE elementType = VT_EMPTY;
  // The element type is read first; if that or the copy fails, the VARIANT becomes VT_ERROR and
  // the failure is thrown.
  HRESULT hr = SafeArrayGetVartype(src, &elementType);
  SAFEARRAY* copy = nullptr;
  if (SUCCEEDED(hr)) hr = SafeArrayCopy(src, &copy);
  if (FAILED(hr)) ThrowAsError(*this, hr);
  // For an array of VT_I4 elements this gives VT_ARRAY | VT_I4.
  vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
  parray = copy;
}

CComVariant& CComVariant::operator=(const CComVariant& varSrc) {
  if (this != std::addressof(varSrc)) InternalCopy(varSrc);
  return *this;
}

CComVariant& CComVariant::operator=(CComVariant&& varSrc) noexcept {
  if (this != std::addressof(varSrc)) {
    // Releases what this VARIANT holds before the source's bits overwrite it.
    Clear();
    *static_cast<VARIANT*>(this) = varSrc;
    VariantInit(&varSrc);
  }
  return *this;
}

CComVariant& CComVariant::operator=(const VARIANT& varSrc) {
  if (static_cast<VARIANT*>(this) != std::addressof(varSrc)) InternalCopy(varSrc);
  return *this;
}

void CComVariant::SetBstr(BSTR b, bool failed) {
  // Clears the old value before storing b; on a failed allocation b is null, and ThrowAsError then
  // turns the VT_BSTR into VT_ERROR.
  Set(VT_BSTR);
  bstrVal = b;
  if (failed) ThrowAsError(*this, E_OUTOFMEMORY);
}

CComVariant& CComVariant::operator=(LPCOLESTR lpszSrc) {
  // The source may be this VARIANT's own string: allocate before clearing.
  BSTR b = SysAllocString(lpszSrc);
  SetBstr(b, lpszSrc && !b);
  return *this;
}

CComVariant& CComVariant::operator=(LPCSTR lpszSrc) {
  BSTR b = lpszSrc ? AnsiToBstr(lpszSrc) : nullptr;
  SetBstr(b, lpszSrc && !b);
  return *this;
}

CComVariant& CComVariant::operator=(const CComBSTR& bstrSrc) {
  BSTR b = bstrSrc.Copy();
  SetBstr(b, bstrSrc.m_str && !b);
  return *this;
}

CComVariant& CComVariant::operator=(bool bSrc) {
  Set(VT_BOOL);
  boolVal = bSrc ? VARIANT_TRUE : VARIANT_FALSE;
  return *this;
}

CComVariant& CComVariant::operator=(LONG nSrc) {
  Set(VT_I4);
  lVal = nSrc;
  return *this;
}

CComVariant& CComVariant::operator=(SHORT nSrc) {
  Set(VT_I2);
  iVal = nSrc;
  return *this;
}

CComVariant& CComVariant::operator=(DOUBLE dblSrc) {
  Set(VT_R8);
  dblVal = dblSrc;
  return *this;
}

HRESULT CComVariant::Attach(VARIANT* pSrc) noexcept {
  if (!pSrc) return E_INVALIDARG;
  if (pSrc == this) return S_OK;
  const HRESULT hr = Clear();
  if (FAILED(hr)) return hr;
  *static_cast<VARIANT*>(this) = *pSrc;
  pSrc->vt = VT_EMPTY;
  return S_OK;
}

HRESULT CComVariant::Detach(VARIANT* pDest) noexcept {
  if (!pDest) return E_POINTER;
  if (pDest == this) return S_OK;
  // If clearing the destination fails, nothing moves and this VARIANT keeps its content.
  const HRESULT hr = VariantClear(pDest);
  if (FAILED(hr)) return hr;
  *pDest = *static_cast<VARIANT*>(this);
  vt = VT_EMPTY;
  return S_OK;
}

void CComVariant::InternalCopy(const VARIANT& src) {
  const HRESULT hr = VariantCopy(this, &src);
  if (FAILED(hr)) {
    // Whatever VariantCopy left behind is cleared before the value becomes VT_ERROR.
    Clear();
    ThrowAsError(*this, hr);
  }
}
