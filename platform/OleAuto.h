// OLE automation: BSTR, VARIANT and SAFEARRAY, with the platform's published
// function names and results, and the conversion between UTF-16 text and the
// 8-bit "ANSI code page", which here is ISO-8859-1 (byte-exact both ways).
#pragma once

#include <string>
#include <string_view>

#include "platform/ComTypes.h"

// ---------------------------------------------------------------- BSTR
// A null source gives an empty BSTR of the given length (SysAllocStringLen) or
// a null BSTR (SysAllocString). Failure to allocate gives a null BSTR.
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// A BSTR holding `len` bytes (the length prefix counts bytes).
BSTR SysAllocStringByteLen(const char* psz, UINT len);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);       // characters; 0 for null
UINT SysStringByteLen(BSTR bstr);    // bytes; 0 for null
// Reallocates *pbstr to hold a copy of psz; TRUE on success.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);

// ---------------------------------------------------------------- ANSI text
// 8-bit text to UTF-16 and back with the ANSI code page (ISO-8859-1): every
// byte maps to the code unit of the same value; a code unit above 0xFF
// becomes '?'.
std::u16string AnsiToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);
// The whole BSTR (embedded nulls included) as 8-bit text; null gives "".
std::string BstrToAnsi(BSTR bstr);
// A new BSTR holding the text; null when no memory is left.
BSTR AnsiToBstr(std::string_view text);

// ---------------------------------------------------------------- VARIANT
void VariantInit(VARIANTARG* pvarg);
// Frees what the VARIANT owns (BSTR, interface reference, SAFEARRAY) and sets VT_EMPTY.
HRESULT VariantClear(VARIANTARG* pvarg);
// Deep copy: BSTRs and arrays are duplicated, interfaces AddRef'ed.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);

constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
constexpr USHORT VARIANT_LOCALBOOL = 0x10;
// Converts to VT_I2, VT_I4, VT_R8, VT_BOOL or VT_BSTR (and between the other
// scalar types). Text is parsed in the C locale and must be consumed whole,
// else DISP_E_TYPEMISMATCH; a value out of the target's range gives
// DISP_E_OVERFLOW. Source and destination may be the same VARIANT.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);

// ---------------------------------------------------------------- SAFEARRAY
// rgsabound lists the bounds first dimension first (the descriptor stores them
// the other way round). Element data starts zeroed. Null for an unknown
// element type, no dimension, or a size beyond 4 GiB.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Refused with DISP_E_ARRAYISLOCKED while the data is accessed or locked.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
// nDim counts from 1; DISP_E_BADINDEX when out of range.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// rgIndices holds one index per dimension, first dimension first. BSTR and
// VARIANT elements are copied out and in (the replaced element is freed);
// a BSTR or interface element is passed to SafeArrayPutElement by value.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
// Changes the bound of the last (least significant) dimension, keeping the
// elements that still fit and freeing or zeroing the rest.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);
