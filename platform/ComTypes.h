// Basic types of the COM and OLE automation platform, by their published names
// and values: integer widths, HRESULT and its codes, GUIDs, BSTR, VARIANT,
// SAFEARRAY, IUnknown and IDispatch. Every other header of the system builds on
// this one. `long` of the platform is 32 bits wide: LONG and ULONG are int32_t
// and uint32_t here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>

// ---------------------------------------------------------------- integers
using BYTE = std::uint8_t;
using CHAR = char;
using UCHAR = std::uint8_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using FLOAT = float;
using DOUBLE = double;
using DATE = double;
using BOOL = std::int32_t;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using MEMBERID = std::int32_t;

// Structures such as SAFEARRAYBOUND and VARIANT depend on these widths. The build stops if one of
// the aliases above is changed to a type of another width.
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4, "the platform's long is 32 bits");
static_assert(sizeof(SHORT) == 2 && sizeof(LONGLONG) == 8);

// BOOL's true is 1, unlike VARIANT_BOOL's, which is -1.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// ---------------------------------------------------------------- HRESULT
using HRESULT = std::int32_t;
using SCODE = std::int32_t;

// Only the sign bit decides. S_FALSE (1) and other positive codes count as success, so code that
// may get S_FALSE must test with SUCCEEDED or FAILED rather than compare with S_OK.
constexpr bool SUCCEEDED(HRESULT hr) noexcept { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) noexcept { return hr < 0; }
// The fields are not masked. Example: MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, 5) = 0x80000000
// | 0x00070000 | 5 = 0x80070005, which is E_ACCESSDENIED. A code above 0xFFFF would spill into the
// facility bits.
constexpr HRESULT MAKE_HRESULT(unsigned sev, unsigned fac, unsigned code) noexcept {
  return static_cast<HRESULT>((static_cast<std::uint32_t>(sev) << 31) |
                              (static_cast<std::uint32_t>(fac) << 16) |
                              static_cast<std::uint32_t>(code));
}
// The low 16 bits. For 0x80070057 this is 0x57, which is 87.
constexpr unsigned HRESULT_CODE(HRESULT hr) noexcept { return static_cast<std::uint32_t>(hr) & 0xFFFFu; }
// Takes the 13 bits from 16 to 28. For 0x80070057 this gives 7, FACILITY_WIN32.
constexpr unsigned HRESULT_FACILITY(HRESULT hr) noexcept {
  return (static_cast<std::uint32_t>(hr) >> 16) & 0x1FFFu;
}
// 1 for every failure code, since bit 31 is the sign bit that FAILED tests.
constexpr unsigned HRESULT_SEVERITY(HRESULT hr) noexcept { return (static_cast<std::uint32_t>(hr) >> 31) & 1u; }

// The values for MAKE_HRESULT's sev argument; only bit 0 of sev is kept, at bit 31.
constexpr unsigned SEVERITY_SUCCESS = 0;
constexpr unsigned SEVERITY_ERROR = 1;
// Facility numbers as MAKE_HRESULT places them in bits 16 and up, and as HRESULT_FACILITY reads
// them back.
constexpr unsigned FACILITY_NULL = 0;
constexpr unsigned FACILITY_RPC = 1;
constexpr unsigned FACILITY_DISPATCH = 2;
constexpr unsigned FACILITY_ITF = 4;
constexpr unsigned FACILITY_WIN32 = 7;

// Lets the codes below be written as the usual unsigned hex literals. Anything from 0x80000000 up
// becomes negative, which is what FAILED checks.
constexpr HRESULT hr_(std::uint32_t v) noexcept { return static_cast<HRESULT>(v); }

// S_FALSE is a success code, not a failure.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = hr_(0x8000FFFFu);
constexpr HRESULT E_NOTIMPL = hr_(0x80004001u);
constexpr HRESULT E_NOINTERFACE = hr_(0x80004002u);
constexpr HRESULT E_POINTER = hr_(0x80004003u);
constexpr HRESULT E_ABORT = hr_(0x80004004u);
constexpr HRESULT E_FAIL = hr_(0x80004005u);
constexpr HRESULT E_BOUNDS = hr_(0x8000000Bu);
constexpr HRESULT E_ACCESSDENIED = hr_(0x80070005u);
constexpr HRESULT E_HANDLE = hr_(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = hr_(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = hr_(0x80070057u);

// Codes of facility 2 (FACILITY_DISPATCH) that IDispatch::Invoke and automation helpers return.
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hr_(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hr_(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = hr_(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = hr_(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = hr_(0x80020006u);
constexpr HRESULT DISP_E_BADVARTYPE = hr_(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = hr_(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = hr_(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = hr_(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = hr_(0x8002000Du);
constexpr HRESULT DISP_E_BADPARAMCOUNT = hr_(0x8002000Eu);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = hr_(0x8002802Bu);

// Facility 4 codes of class factories, registration and runtime start-up.
constexpr HRESULT CLASS_E_NOAGGREGATION = hr_(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr_(0x80040111u);
constexpr HRESULT REGDB_E_READREGDB = hr_(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = hr_(0x80040151u);
constexpr HRESULT REGDB_E_KEYMISSING = hr_(0x80040152u);
constexpr HRESULT REGDB_E_CLASSNOTREG = hr_(0x80040154u);
constexpr HRESULT SELFREG_E_TYPELIB = hr_(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = hr_(0x80040201u);
constexpr HRESULT CO_E_NOTINITIALIZED = hr_(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = hr_(0x800401F3u);
constexpr HRESULT RPC_E_CHANGED_MODE = hr_(0x80010106u);

// The success status by which a read says that the current message has more data.
constexpr HRESULT S_MORE_DATA = 0x00040102;

// A value that reads as zero or negative as an HRESULT is returned unchanged, so ERROR_SUCCESS
// becomes S_OK and an existing HRESULT passes through. Any other value keeps only its low 16 bits
// under the Win32 facility. Example: ERROR_INVALID_PARAMETER (87 = 0x57) gives 0x80070057,
// E_INVALIDARG.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t err) noexcept {
  return static_cast<HRESULT>(err) <= 0 ? static_cast<HRESULT>(err)
                                        : MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, err & 0xFFFFu);
}
// Win32 error numbers, turned into HRESULTs by HRESULT_FROM_WIN32. For example, ERROR_MORE_DATA
// (234 = 0xEA) gives 0x800700EA.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;

// The exception that string, container and helper classes raise on allocation
// and index failures; it carries the HRESULT that the COM call should return.
class CAtlException : public std::exception {
 public:
  // With no argument the exception carries E_FAIL.
  explicit CAtlException(HRESULT hr = E_FAIL) noexcept : m_hr(hr) {}
  // The conversion lets a catch block `return e;` from a function that returns HRESULT.
  operator HRESULT() const noexcept { return m_hr; }
  const char* what() const noexcept override { return "COM failure"; }
  HRESULT m_hr;
};
// The helper always throws, so callers need no return statement after it.
[[noreturn]] inline void AtlThrow(HRESULT hr) { throw CAtlException(hr); }

namespace zv {
// The HRESULT of the exception being handled; call only inside a catch block.
// A CAtlException gives its code (E_FAIL when that is no failure),
// std::bad_alloc E_OUTOFMEMORY, anything else E_FAIL.
inline HRESULT HresultOfCurrentException() noexcept {
  // A bare rethrow outside an active handler calls std::terminate, which is why the function may
  // only be called from inside a catch block.
  try {
    throw;
  } catch (const CAtlException& e) {
    // A success code carried by the exception is replaced with E_FAIL, so a caught exception can
    // never turn into a success result.
    return FAILED(e.m_hr) ? e.m_hr : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}
}  // namespace zv

// ---------------------------------------------------------------- GUID
struct GUID {
  // Data1 to Data4 add up to 16 bytes: 4 + 2 + 2 + 8.
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compares field by field; the member arrays are compared one byte at a time.
constexpr bool operator==(const GUID& a, const GUID& b) noexcept {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
// All three forms share operator== above; the names only mark which kind of identifier is
// compared.
inline bool IsEqualGUID(REFGUID a, REFGUID b) noexcept { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) noexcept { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) noexcept { return a == b; }
inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

// ---------------------------------------------------------------- strings
// OLECHAR text is UTF-16. A BSTR points at the first character of a
// length-prefixed, null-terminated UTF-16 buffer; embedded nulls are allowed
// and a null BSTR counts as the empty string.
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using LPSTR = char*;
using LPCSTR = const char*;

using VARIANT_BOOL = std::int16_t;
// All 16 bits are set for true. Truth tests should compare against VARIANT_FALSE, not against 1.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// ---------------------------------------------------------------- VARTYPE
using VARTYPE = std::uint16_t;
// The low 12 bits (VT_TYPEMASK) hold the base type, and VT_VECTOR, VT_ARRAY and VT_BYREF are flags
// above them. Example: VT_ARRAY | VT_I4 is 0x2003, and 0x2003 & VT_TYPEMASK gives back 3, VT_I4.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  // The flag bits combine with one base type by bitwise or; they are not types of their own.
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_RESERVED = 0x8000,
  VT_ILLEGAL = 0xFFFF,
  VT_ILLEGALMASKED = 0x0FFF,
  VT_TYPEMASK = 0x0FFF,
};

struct IUnknown;
struct IDispatch;
struct SAFEARRAY;
struct VARIANT;

// ---------------------------------------------------------------- VARIANT
struct VARIANT {
  // Selects which member of the union below holds the value. With VT_BYREF set, it selects one of
  // the pointer members instead.
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  // Only the member chosen by vt may be read. For example, IndexOf in the store code reads lVal
  // only when vt is VT_I4.
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// ---------------------------------------------------------------- SAFEARRAY
struct SAFEARRAYBOUND {
  // Elements of this dimension run from lLbound to lLbound + cElements - 1. Example: lLbound 1 and
  // cElements 3 give the indexes 1, 2 and 3.
  ULONG cElements;
  LONG lLbound;
};

// Feature flags of a SAFEARRAY.
constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_RECORD = 0x0020;
constexpr USHORT FADF_HAVEIID = 0x0040;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

// A descriptor with cDims bounds; rgsabound holds cDims entries (the array is
// allocated past its declared size). Bounds are stored in the platform's
// order: rgsabound[0] is the last dimension.
struct SAFEARRAY {
  // The number of entries in rgsabound.
  USHORT cDims;
  // A combination of the FADF_ flags above.
  USHORT fFeatures;
  // The size in bytes of one element.
  ULONG cbElements;
  // The count of outstanding locks on the array's data.
  ULONG cLocks;
  // The element data.
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

// ---------------------------------------------------------------- IUnknown
struct IUnknown {
  // On success stores an interface pointer that carries a new reference. On failure it returns a
  // failure code such as E_NOINTERFACE.
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // The protected destructor forbids delete through an interface pointer; an object's lifetime
  // ends only through Release.
  ~IUnknown() = default;
};

struct ITypeInfo;

struct DISPPARAMS {
  VARIANTARG* rgvarg;       // arguments in reverse order
  // The DISPIDs of the named arguments, which are the first cNamedArgs entries of rgvarg.
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// Filled by Invoke when it returns DISP_E_EXCEPTION. Either wCode or scode carries the error code.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  // When set, the caller calls it to fill in the remaining fields later.
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// Bit flags for Invoke's wFlags. A caller may pass DISPATCH_METHOD | DISPATCH_PROPERTYGET when it
// cannot tell a method from a property.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
// The ID that GetIDsOfNames stores for a name it does not know.
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

// The late-bound calling interface: names are turned into DISPIDs by GetIDsOfNames and then called
// through Invoke with DISPPARAMS.
struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                DISPID* rgDispId) = 0;
  // pVarResult, pExcepInfo and puArgErr are outputs.
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                         DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                         UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

// Interface IDs of the platform's own interfaces, by their published values.
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo{0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ISupportErrorInfo{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_IProvideClassInfo{0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IProvideClassInfo2{0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_IGlobalInterfaceTable{0x00000146, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ICatInformation{0x0002E013, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IEnumCLSID{0x0002E000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
