// Owning wrappers of a BSTR and of a VARIANT, with the platform's class names
// and members. Construction and the assignment operators raise CAtlException
// when memory runs out or a copy fails; the named members return an HRESULT.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ComTypes.h"
#include "platform/OleAuto.h"

// ---------------------------------------------------------------- CComBSTR
class CComBSTR {
 public:
  BSTR m_str = nullptr;

  CComBSTR() noexcept = default;
  // A string of nSize null characters.
  explicit CComBSTR(int nSize);
  // The first nSize characters of sz (nSize null characters when sz is null).
  CComBSTR(int nSize, LPCOLESTR sz);
  CComBSTR(LPCOLESTR pSrc);
  // 8-bit text through the ANSI code page (ISO-8859-1).
  CComBSTR(LPCSTR pSrc);
  CComBSTR(const CComBSTR& src);
  CComBSTR(CComBSTR&& src) noexcept : m_str(src.m_str) { src.m_str = nullptr; }
  ~CComBSTR() { SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& src);
  CComBSTR& operator=(CComBSTR&& src) noexcept;
  CComBSTR& operator=(LPCOLESTR pSrc);
  CComBSTR& operator=(LPCSTR pSrc);

  operator BSTR() const noexcept { return m_str; }
  // For an out parameter: the string must be empty (nothing is freed).
  BSTR* operator&() noexcept { return &m_str; }
  bool operator!() const noexcept { return m_str == nullptr; }

  unsigned int Length() const noexcept { return SysStringLen(m_str); }
  unsigned int ByteLength() const noexcept { return SysStringByteLen(m_str); }

  // A new copy of the string (null for a null string or without memory).
  BSTR Copy() const noexcept;
  // E_POINTER for a null out pointer, E_OUTOFMEMORY when the copy fails.
  HRESULT CopyTo(BSTR* pbstr) const noexcept;
  // Puts a copy into the VARIANT as VT_BSTR (what it held is not freed).
  HRESULT CopyTo(VARIANT* pvarDest) const noexcept;

  // Frees the current string and takes ownership of src.
  void Attach(BSTR src) noexcept;
  BSTR Detach() noexcept {
    BSTR s = m_str;
    m_str = nullptr;
    return s;
  }
  void Empty() noexcept {
    SysFreeString(m_str);
    m_str = nullptr;
  }

  HRESULT Append(const CComBSTR& bstrSrc) noexcept { return AppendBSTR(bstrSrc.m_str); }
  HRESULT Append(LPCOLESTR lpsz) noexcept;
  HRESULT Append(LPCOLESTR lpsz, int nLen) noexcept;
  HRESULT Append(LPCSTR lpsz) noexcept;  // through the ANSI code page
  HRESULT Append(char ch) noexcept;
  HRESULT Append(OLECHAR ch) noexcept { return Append(&ch, 1); }
  HRESULT AppendBSTR(BSTR p) noexcept;
  HRESULT AppendBytes(const char* lpsz, int nLen) noexcept;

  CComBSTR& operator+=(const CComBSTR& bstrSrc);
  CComBSTR& operator+=(LPCOLESTR pszSrc);

  // Compares the whole text (embedded nulls included); null equals "".
  bool operator==(const CComBSTR& other) const noexcept { return View() == other.View(); }
  bool operator==(LPCOLESTR psz) const noexcept;
  // A plain pointer (a BSTR among them) compares as null-terminated text.
  bool operator==(LPOLESTR psz) const noexcept { return *this == static_cast<LPCOLESTR>(psz); }
  bool operator==(std::nullptr_t) const noexcept { return m_str == nullptr; }
  bool operator<(const CComBSTR& other) const noexcept { return View() < other.View(); }

 private:
  std::u16string_view View() const noexcept { return std::u16string_view(m_str, Length()); }
  HRESULT AppendChars(const OLECHAR* p, std::size_t n) noexcept;
};

// ---------------------------------------------------------------- CComVariant
class CComVariant : public VARIANT {
 public:
  CComVariant() noexcept { VariantInit(this); }
  ~CComVariant() { Clear(); }

  CComVariant(const VARIANT& varSrc);
  CComVariant(const CComVariant& varSrc);
  CComVariant(CComVariant&& varSrc) noexcept;
  CComVariant(LPCOLESTR lpszSrc);
  CComVariant(LPCSTR lpszSrc);  // through the ANSI code page
  CComVariant(const CComBSTR& bstrSrc);
  CComVariant(bool bSrc) noexcept;
  // VT_I4, VT_INT or VT_ERROR.
  CComVariant(LONG nSrc, VARTYPE vtSrc = VT_I4) noexcept;
  CComVariant(BYTE nSrc) noexcept;
  CComVariant(CHAR cSrc) noexcept;
  CComVariant(SHORT nSrc) noexcept;
  CComVariant(USHORT nSrc) noexcept;
  // VT_UI4 or VT_UINT.
  CComVariant(ULONG nSrc, VARTYPE vtSrc = VT_UI4) noexcept;
  CComVariant(LONGLONG nSrc) noexcept;
  CComVariant(ULONGLONG nSrc) noexcept;
  CComVariant(FLOAT fltSrc) noexcept;
  // VT_R8 or VT_DATE.
  CComVariant(DOUBLE dblSrc, VARTYPE vtSrc = VT_R8) noexcept;
  CComVariant(IDispatch* pSrc) noexcept;  // AddRef'ed
  CComVariant(IUnknown* pSrc) noexcept;   // AddRef'ed
  // A copy of the array, typed VT_ARRAY with its element type.
  CComVariant(const SAFEARRAY* pSrc);

  CComVariant& operator=(const CComVariant& varSrc);
  CComVariant& operator=(CComVariant&& varSrc) noexcept;
  CComVariant& operator=(const VARIANT& varSrc);
  CComVariant& operator=(LPCOLESTR lpszSrc);
  CComVariant& operator=(LPCSTR lpszSrc);
  CComVariant& operator=(const CComBSTR& bstrSrc);
  CComVariant& operator=(bool bSrc);
  CComVariant& operator=(LONG nSrc);
  CComVariant& operator=(SHORT nSrc);
  CComVariant& operator=(DOUBLE dblSrc);

  HRESULT Clear() noexcept { return VariantClear(this); }
  HRESULT Copy(const VARIANT* pSrc) noexcept { return VariantCopy(this, pSrc); }
  // Takes the content of *pSrc, which is left VT_EMPTY.
  HRESULT Attach(VARIANT* pSrc) noexcept;
  // Moves the content into *pDest (cleared first); this one is left VT_EMPTY.
  HRESULT Detach(VARIANT* pDest) noexcept;
  // Converts pSrc (this VARIANT when null) to vtNew, in place.
  HRESULT ChangeType(VARTYPE vtNew, const VARIANT* pSrc = nullptr) noexcept {
    return VariantChangeType(this, pSrc ? pSrc : this, 0, vtNew);
  }

 private:
  // Replaces the value with a copy of src; on failure the value becomes
  // VT_ERROR holding the failure code and CAtlException is raised.
  void InternalCopy(const VARIANT& src);
  void SetBstr(BSTR b, bool failed);
  void Set(VARTYPE type) noexcept {
    Clear();
    vt = type;
  }
};

namespace zv {

// A VT_BOOL VARIANT for a VARIANT_BOOL (any non-zero value is true); the
// VARIANT_BOOL type itself is a 16-bit integer and would make a VT_I2.
inline CComVariant BoolVariant(VARIANT_BOOL value) { return CComVariant(value != VARIANT_FALSE); }

}  // namespace zv
