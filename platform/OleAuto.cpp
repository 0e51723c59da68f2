// OLE automation: BSTR allocation, 8-bit text in the ANSI code page
// (ISO-8859-1), VARIANT life cycle and conversion, SAFEARRAY life cycle and
// element access.
#include "platform/OleAuto.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

// ================================================================ BSTR
// Layout: a 4-byte byte count, the characters, then a terminating null
// character (plus one null byte when the byte count is odd). The BSTR points
// at the first character; malloc's alignment keeps the prefix aligned.
namespace {

// The byte count sits in the four bytes just before the characters; BstrByteCount reads it back
// and SysFreeString steps back by this amount to reach the start of the malloc block.
constexpr std::size_t kBstrPrefix = sizeof(std::uint32_t);
// Largest byte count whose whole allocation (prefix, text, terminator) still
// fits in 32 bits; larger requests fail cleanly with a null BSTR.
constexpr std::uint64_t kBstrMaxBytes = 0xFFFFFFFFull - kBstrPrefix - 2 * sizeof(OLECHAR);

// A buffer for `bytes` bytes of text with its prefix and terminator set;
// the text itself is zeroed when `src` is null, else copied from it.
BSTR AllocBstrBytes(const void* src, std::uint64_t bytes) noexcept {
  // Larger counts return null without allocating, so the addition below cannot wrap and the count
  // always fits the 32-bit prefix.
  if (bytes > kBstrMaxBytes) return nullptr;
  // Example: 3 characters are 6 bytes, so the total is 4 + 6 + 4 = 14. An odd byte count of 5
  // gives 4 + 5 + 4 = 13.
  const std::size_t total = kBstrPrefix + static_cast<std::size_t>(bytes) + 2 * sizeof(OLECHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(total));
  if (!block) return nullptr;
  const auto count = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &count, sizeof count);
  unsigned char* text = block + kBstrPrefix;
  if (src)
    std::memcpy(text, src, static_cast<std::size_t>(bytes));
  else
    std::memset(text, 0, static_cast<std::size_t>(bytes));
  // The terminating null character, and the odd byte before it if any.
  std::memset(text + bytes, 0, total - kBstrPrefix - static_cast<std::size_t>(bytes));
  // The caller gets a pointer past the prefix, so the BSTR can be read as ordinary null-terminated
  // UTF-16 text.
  return reinterpret_cast<BSTR>(text);
}

// Precondition: a non-null BSTR from AllocBstrBytes. The memcpy reads the prefix without assuming
// it is aligned for a 32-bit load.
std::uint32_t BstrByteCount(BSTR bstr) noexcept {
  std::uint32_t count;
  std::memcpy(&count, reinterpret_cast<const unsigned char*>(bstr) - kBstrPrefix, sizeof count);
  return count;
}

// Counts code units up to the first null. The pointer must be non-null.
std::size_t OleStrLen(const OLECHAR* psz) noexcept {
  std::size_t n = 0;
  while (psz[n] != 0) ++n;
  return n;
}

}  // namespace

// A null source gives a null BSTR, not an empty string. Text with embedded nulls is cut at the
// first one.
BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return AllocBstrBytes(psz, static_cast<std::uint64_t>(OleStrLen(psz)) * sizeof(OLECHAR));
}

// With a null strIn the string holds ui zeroed characters, ready to be filled in; AnsiToBstr
// relies on this.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  return AllocBstrBytes(strIn, static_cast<std::uint64_t>(ui) * sizeof(OLECHAR));
}

// The length is in bytes and may be odd; SysStringLen then rounds down, so 5 bytes count as 2
// characters.
BSTR SysAllocStringByteLen(const char* psz, UINT len) { return AllocBstrBytes(psz, len); }

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(reinterpret_cast<unsigned char*>(bstrString) - kBstrPrefix);
}

// Example: a byte count of 6 gives 3. A null BSTR counts as empty.
UINT SysStringLen(BSTR pbstr) { return pbstr ? BstrByteCount(pbstr) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR bstr) { return bstr ? BstrByteCount(bstr) : 0; }

// A null psz reallocates to an empty string. Lengths that do not fit UINT fail rather than being
// truncated.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  const std::size_t len = psz ? OleStrLen(psz) : 0;
  if (len > std::numeric_limits<UINT>::max()) return FALSE;
  return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(len));
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return FALSE;
  // The source may lie inside the old string: copy before freeing.
  BSTR fresh = SysAllocStringLen(psz, len);
  // On failure *pbstr still holds the old string, untouched.
  if (!fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

// ================================================================ ANSI text
std::u16string AnsiToUtf16(std::string_view text) {
  // Each byte becomes the code unit of the same value, so the output has exactly as many units as
  // the input has bytes.
  std::u16string out(text.size(), u'\0');
  // Going through unsigned char keeps bytes of 0x80 and above from sign-extending: 0xE9 becomes
  // U+00E9, not U+FFE9.
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text) {
  std::string out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    out[i] = text[i] <= 0xFF ? static_cast<char>(static_cast<unsigned char>(text[i])) : '?';
  return out;
}

// A null BSTR converts to an empty string. The length comes from the prefix, so embedded nulls are
// converted too.
std::string BstrToAnsi(BSTR bstr) { return Utf16ToAnsi(std::u16string_view(bstr, SysStringLen(bstr))); }

BSTR AnsiToBstr(std::string_view text) {
  // Longer text cannot be described by a UINT length and yields null.
  if (text.size() > std::numeric_limits<UINT>::max()) return nullptr;
  // The buffer is allocated zeroed and then filled byte by byte in place.
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
  if (!out) return nullptr;
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

// ================================================================ VARIANT
namespace {

// The value property that a VARIANT holding an IDispatch stands for.
constexpr DISPID kDispidValue = 0;

// Only these by-value types hold a payload. VT_EMPTY, VT_NULL and VT_VARIANT are not scalars, so
// IsValidVariantVt decides each of them separately.
bool IsScalarVt(VARTYPE vt) noexcept {
  switch (vt) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// A VARTYPE that a VARIANT may carry: a scalar by value, VT_EMPTY or VT_NULL
// by value, a scalar or VT_VARIANT by reference or as an array.
bool IsValidVariantVt(VARTYPE vt) noexcept {
  // Vectors and reserved bits are never accepted, whatever the base type.
  if (vt & (VT_VECTOR | VT_RESERVED)) return false;
  const VARTYPE base = vt & VT_TYPEMASK;
  // By reference or as an array, VT_VARIANT is allowed but VT_EMPTY and VT_NULL are not.
  if (vt & (VT_BYREF | VT_ARRAY)) return IsScalarVt(base) || base == VT_VARIANT;
  // By value, VT_VARIANT itself is rejected.
  return base == VT_EMPTY || base == VT_NULL || IsScalarVt(base);
}

// Copies src into dest, which is treated as uninitialised (nothing freed).
HRESULT CopyVariantInto(VARIANT* dest, const VARIANT& src) noexcept {
  // An invalid source leaves dest unwritten.
  if (!IsValidVariantVt(src.vt)) return DISP_E_BADVARTYPE;
  *dest = src;
  if (src.vt & VT_BYREF) return S_OK;  // the reference is shared, never owned
  // The descriptor is copied deeply, so dest owns its own array. On failure dest is reset to
  // VT_EMPTY, so clearing it later frees nothing twice.
  if (src.vt & VT_ARRAY) {
    const HRESULT hr = SafeArrayCopy(src.parray, &dest->parray);
    if (FAILED(hr)) VariantInit(dest);
    return hr;
  }
  switch (src.vt) {
    case VT_BSTR:
      // A null BSTR stays null in the copy. Copying by byte length keeps odd-length strings
      // intact.
      if (src.bstrVal) {
        dest->bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src.bstrVal),
                                              SysStringByteLen(src.bstrVal));
        if (!dest->bstrVal) {
          VariantInit(dest);
          return E_OUTOFMEMORY;
        }
      }
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // Interface pointers are shared; AddRef gives dest its own reference.
      if (src.punkVal) src.punkVal->AddRef();
      break;
    default:
      break;
  }
  return S_OK;
}

// Puts `value` into *dest, freeing what dest held; `value` is cleared when
// dest cannot be cleared.
HRESULT CommitVariant(VARIANT* dest, VARIANT& value) noexcept {
  // This fails when dest holds an invalid type or a locked array. dest is then left as it was, and
  // `value` is freed so it does not leak.
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  *dest = value;
  return S_OK;
}

}  // namespace

// Zeroing llVal clears the first eight bytes of the value union, so a later pointer read sees
// null.
void VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  pvarg->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  // A bad type or a locked array returns early and leaves the VARIANT unchanged.
  if (!pvarg) return E_INVALIDARG;
  const VARTYPE vt = pvarg->vt;
  if (!IsValidVariantVt(vt)) return DISP_E_BADVARTYPE;
  // By-reference values are never owned, so nothing is freed for them.
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayDestroy(pvarg->parray);
      if (FAILED(hr)) return hr;
    } else if (vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvarg->punkVal) {
      pvarg->punkVal->Release();
    }
  }
  // After success the VARIANT is VT_EMPTY, so a second clear frees nothing again.
  VariantInit(pvarg);
  return S_OK;
}

// Both pointers must be non-null. Nothing changes in the destination until the copy has fully
// succeeded.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  // Copying a VARIANT onto itself leaves it unchanged; the type is only checked.
  if (pvargDest == pvargSrc) return IsValidVariantVt(pvargSrc->vt) ? S_OK : DISP_E_BADVARTYPE;
  // Copy first, then clear: the source may be reachable from the destination.
  VARIANT copy;
  // `copy` is treated as uninitialised by CopyVariantInto. On failure it holds nothing owned, so
  // returning without clearing it leaks nothing.
  const HRESULT hr = CopyVariantInto(&copy, *pvargSrc);
  if (FAILED(hr)) return hr;
  return CommitVariant(pvargDest, copy);
}

// ---------------------------------------------------------------- conversion
namespace {

// A numeric value taken from a VARIANT or parsed from text.
struct Number {
  // The kind decides which of i, u or d holds the value; the other two stay zero.
  enum Kind { kSigned, kUnsigned, kReal } kind = kSigned;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0.0;
  // ToInteger lets this flag bypass range checks for unsigned targets. True converted to VT_UI1
  // becomes 255, not an overflow.
  bool fromBool = false;    // VARIANT_TRUE is -1: it wraps into unsigned targets
  // Set when integral text overflowed the 64-bit path and d holds it as a real. Integer targets
  // then report overflow instead of rounding d.
  bool hugeInteger = false;  // integral text beyond 64 bits: overflows every integer type
};

Number Signed(std::int64_t v) { Number n; n.kind = Number::kSigned; n.i = v; return n; }
Number Unsigned(std::uint64_t v) { Number n; n.kind = Number::kUnsigned; n.u = v; return n; }
Number Real(double v) { Number n; n.kind = Number::kReal; n.d = v; return n; }

// Blanks are the space and the control characters tab through carriage return (0x09 to 0x0D).
bool IsBlank(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

std::u16string_view TrimBlanks(std::u16string_view s) noexcept {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Only ASCII A to Z are folded, so the `ascii` argument must be given in lower case.
bool EqualsNoCase(std::u16string_view s, std::string_view ascii) noexcept {
  if (s.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<unsigned char>(ascii[i])) return false;
  }
  return true;
}

// Parses a decimal number in the C locale's form, the whole text (blanks
// around it allowed): [sign] digits [. digits] [e|E [sign] digits], with
// digits on at least one side of the point.
HRESULT ParseNumber(std::u16string_view text, Number* out) {
  // Blanks are trimmed first, so " 12 " parses as 12. Any non-ASCII unit, such as a full-width
  // digit, is a type mismatch.
  text = TrimBlanks(text);
  std::string ascii;
  ascii.reserve(text.size());
  for (char16_t c : text) {
    if (c > 0x7F) return DISP_E_TYPEMISMATCH;
    ascii.push_back(static_cast<char>(c));
  }
  std::size_t pos = 0;
  const std::size_t n = ascii.size();
  bool negative = false;
  // At most one sign is taken. "+-1" then fails at the end-of-text check.
  if (pos < n && (ascii[pos] == '+' || ascii[pos] == '-')) negative = ascii[pos++] == '-';
  const std::size_t intStart = pos;
  while (pos < n && IsDigit(ascii[pos])) ++pos;
  const std::size_t intDigits = pos - intStart;
  std::size_t fracDigits = 0;
  bool integral = true;
  if (pos < n && ascii[pos] == '.') {
    integral = false;
    ++pos;
    const std::size_t fracStart = pos;
    while (pos < n && IsDigit(ascii[pos])) ++pos;
    fracDigits = pos - fracStart;
  }
  // A lone ".", sign or empty text has no digits and is rejected; "5." and ".5" are both accepted.
  if (intDigits + fracDigits == 0) return DISP_E_TYPEMISMATCH;
  long exponent = 0;
  if (pos < n && (ascii[pos] == 'e' || ascii[pos] == 'E')) {
    integral = false;
    ++pos;
    bool expNegative = false;
    if (pos < n && (ascii[pos] == '+' || ascii[pos] == '-')) expNegative = ascii[pos++] == '-';
    const std::size_t expStart = pos;
    // The exponent is capped at 100000 while it is accumulated, so a long digit run cannot
    // overflow `long`. The cap is still far beyond the range of a double.
    for (; pos < n && IsDigit(ascii[pos]); ++pos)
      exponent = std::min(exponent * 10 + (ascii[pos] - '0'), 100000L);
    if (pos == expStart) return DISP_E_TYPEMISMATCH;
    if (expNegative) exponent = -exponent;
  }
  // Trailing characters such as "12abc" make the whole text a mismatch.
  if (pos != n) return DISP_E_TYPEMISMATCH;

  // Text with no point and no exponent prefers an exact integer: "123" gives Unsigned(123) and
  // "-5" gives Signed(-5).
  if (integral) {
    std::uint64_t magnitude = 0;
    // Leading zeros parse normally. More than 64 bits of value yields an error, and the code falls
    // through to the real path.
    const auto r = std::from_chars(ascii.data() + intStart, ascii.data() + intStart + intDigits, magnitude);
    if (r.ec == std::errc{}) {
      if (!negative) {
        *out = Unsigned(magnitude);
        return S_OK;
      }
      // The limit admits 2^63 for negative text. Then 0 - magnitude wraps to the bit pattern of
      // INT64_MIN, so "-9223372036854775808" parses exactly.
      if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        *out = Signed(static_cast<std::int64_t>(0 - magnitude));
        return S_OK;
      }
    }
    // Too large for a 64-bit integer: fall through to a real.
  }
  // Reaching this point with integral text means the integer path overflowed, for example
  // "18446744073709551616" (2^64).
  const bool hugeInteger = integral;
  // std::from_chars does not accept a leading '+', so it is skipped here; a '-' is left for
  // from_chars to read.
  const char* first = ascii.data() + (ascii[0] == '+' ? 1 : 0);
  double value = 0.0;
  const auto r = std::from_chars(first, ascii.data() + n, value, std::chars_format::general);
  // from_chars gives the same error for overflow and underflow. The decimal exponent of the first
  // significant digit, plus the written exponent, tells which one happened.
  if (r.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow by the decimal magnitude.
    long magnitude10 = 0;
    std::size_t i = intStart;
    while (i < intStart + intDigits && ascii[i] == '0') ++i;
    if (i < intStart + intDigits) {
      // Example: "1e400" has its first significant digit in position 0 before the point, so
      // magnitude10 is 0, and 0 + 400 > 0 means overflow.
      magnitude10 = static_cast<long>(intStart + intDigits - i) - 1;
    } else {
      // With no nonzero integer digit, the zeros after the point are counted. In "0.001e-400" two
      // zeros give magnitude10 = -3, and -3 - 400 is an underflow.
      std::size_t j = intStart + intDigits + 1;
      while (j < n && ascii[j] == '0') ++j;
      magnitude10 = -static_cast<long>(j - (intStart + intDigits + 1)) - 1;
    }
    if (magnitude10 + exponent > 0) return DISP_E_OVERFLOW;
    // Underflow becomes zero and keeps the sign of the text.
    value = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc{} || r.ptr != ascii.data() + n) {
    return DISP_E_TYPEMISMATCH;
  }
  *out = Real(value);
  out->hugeInteger = hugeInteger;
  return S_OK;
}

// Rounds to the nearest integer, halves to the even neighbour, whatever the
// floating-point environment's rounding mode.
double RoundHalfEven(double x) noexcept {
  // Example: 2.5 gives 2, 3.5 gives 4, and -2.5 gives -2, because floor is -3 and fmod(-3, 2) is
  // -1, not 0. Only floor, subtraction and fmod are used, so the result does not depend on the
  // rounding mode.
  const double lower = std::floor(x);
  const double diff = x - lower;
  if (diff > 0.5) return lower + 1.0;
  if (diff < 0.5) return lower;
  return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

template <class T>
HRESULT ToInteger(const Number& n, T* out) noexcept {
  using L = std::numeric_limits<T>;
  // A boolean goes into unsigned types by wrapping; signed targets take the ordinary range check
  // below.
  if (n.fromBool && !L::is_signed) {
    *out = static_cast<T>(n.i);
    return S_OK;
  }
  // Huge integral text overflows even when the target would hold the rounded real.
  if (n.hugeInteger) return DISP_E_OVERFLOW;
  switch (n.kind) {
    case Number::kSigned:
      // Unsigned targets have min() 0, so any negative value overflows; -1 into VT_UI2 fails. The
      // upper test compares as uint64 so that 64-bit unsigned limits are not wrapped.
      if (n.i < static_cast<std::int64_t>(L::min()) ||
          (n.i > 0 && static_cast<std::uint64_t>(n.i) > static_cast<std::uint64_t>(L::max())))
        return DISP_E_OVERFLOW;
      *out = static_cast<T>(n.i);
      return S_OK;
    case Number::kUnsigned:
      if (n.u > static_cast<std::uint64_t>(L::max())) return DISP_E_OVERFLOW;
      *out = static_cast<T>(n.u);
      return S_OK;
    case Number::kReal: {
      // NaN has no integer value and is reported as an overflow.
      if (std::isnan(n.d)) return DISP_E_OVERFLOW;
      const double r = RoundHalfEven(n.d);
      // Exact limits: min() is 0 or a power of two, max() + 1 a power of two.
      const double lo = static_cast<double>(L::min());
      // L::digits is the count of value bits: 7 for int8_t, 8 for uint8_t, 63 for int64_t. So
      // 127.6 rounds to 128, which equals 2^7 and overflows int8_t.
      const double hiExclusive = std::ldexp(1.0, L::digits);
      if (r < lo || r >= hiExclusive) return DISP_E_OVERFLOW;
      *out = static_cast<T>(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

// Integers above 2^53 round to the nearest double.
double ToDouble(const Number& n) noexcept {
  switch (n.kind) {
    case Number::kSigned: return static_cast<double>(n.i);
    case Number::kUnsigned: return static_cast<double>(n.u);
    case Number::kReal: return n.d;
  }
  return 0.0;
}

// Any nonzero value, including NaN, counts as true.
bool IsNonZero(const Number& n) noexcept {
  switch (n.kind) {
    case Number::kSigned: return n.i != 0;
    case Number::kUnsigned: return n.u != 0;
    case Number::kReal: return n.d != 0.0;
  }
  return false;
}

// The number that a by-value VARIANT of a numeric, boolean or empty type holds.
bool NumberOf(const VARIANT& v, Number* out) noexcept {
  // Only by-value types are handled. The caller dereferences first, and VT_NULL, strings and
  // interfaces return false.
  switch (v.vt) {
    case VT_EMPTY: *out = Signed(0); return true;
    // Going through signed char sign-extends whatever the signedness of plain char.
    case VT_I1: *out = Signed(static_cast<signed char>(v.cVal)); return true;
    case VT_UI1: *out = Unsigned(v.bVal); return true;
    case VT_I2: *out = Signed(v.iVal); return true;
    case VT_UI2: *out = Unsigned(v.uiVal); return true;
    case VT_I4: *out = Signed(v.lVal); return true;
    case VT_UI4: *out = Unsigned(v.ulVal); return true;
    case VT_INT: *out = Signed(v.intVal); return true;
    case VT_UINT: *out = Unsigned(v.uintVal); return true;
    case VT_I8: *out = Signed(v.llVal); return true;
    case VT_UI8: *out = Unsigned(v.ullVal); return true;
    case VT_R4: *out = Real(v.fltVal); return true;
    case VT_R8: *out = Real(v.dblVal); return true;
    // Any nonzero boolVal counts as VARIANT_TRUE (-1), so unsigned targets receive the wrapped
    // all-ones value.
    case VT_BOOL:
      *out = Signed(v.boolVal ? VARIANT_TRUE : VARIANT_FALSE);
      out->fromBool = true;
      return true;
    default:
      return false;
  }
}

// Up to `digits` significant digits, no trailing zeros, exponent form for
// very large and very small magnitudes ("1E+20", "1.5E-07"); independent of
// the process locale.
std::string FormatReal(double value, int digits) {
  // The special values get fixed text instead of the library's spellings.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0.0) return "0";
  char buf[64];
  // General format with a precision acts like printf's %g and drops trailing zeros. Example: 1e20
  // with 15 digits becomes "1e+20", then "1E+20".
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
  std::string text(buf, r.ptr);
  // The exponent letter is upper-cased to match the documented forms.
  for (char& c : text)
    if (c == 'e') c = 'E';
  return text;
}

template <class T>
std::string FormatInteger(T value) {
  // 24 bytes hold the 20 digits of the largest 64-bit value and a sign.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Only by-value numeric, boolean and empty types are rendered; anything else is a type mismatch,
// which the caller may remap.
HRESULT ToText(const VARIANT& v, USHORT wFlags, std::string* out) {
  switch (v.vt) {
    case VT_EMPTY: out->clear(); return S_OK;
    // Widening to int makes to_chars print a number instead of a character.
    case VT_I1: *out = FormatInteger(static_cast<int>(static_cast<signed char>(v.cVal))); return S_OK;
    case VT_UI1: *out = FormatInteger(static_cast<unsigned>(v.bVal)); return S_OK;
    case VT_I2: *out = FormatInteger(static_cast<int>(v.iVal)); return S_OK;
    case VT_UI2: *out = FormatInteger(static_cast<unsigned>(v.uiVal)); return S_OK;
    case VT_I4: *out = FormatInteger(v.lVal); return S_OK;
    case VT_UI4: *out = FormatInteger(v.ulVal); return S_OK;
    case VT_INT: *out = FormatInteger(v.intVal); return S_OK;
    case VT_UINT: *out = FormatInteger(v.uintVal); return S_OK;
    case VT_I8: *out = FormatInteger(v.llVal); return S_OK;
    case VT_UI8: *out = FormatInteger(v.ullVal); return S_OK;
    case VT_R4: *out = FormatReal(v.fltVal, 7); return S_OK;
    case VT_R8: *out = FormatReal(v.dblVal, 15); return S_OK;
    // Either flag gives the English words; otherwise true prints as "-1", the value of
    // VARIANT_TRUE.
    case VT_BOOL:
      if (wFlags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
        *out = v.boolVal ? "True" : "False";
      else
        *out = v.boolVal ? "-1" : "0";
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// A shallow by-value view of a by-reference VARIANT (owning nothing).
HRESULT Dereference(const VARIANT& src, VARIANT* view) noexcept {
  *view = src;
  // Each pass removes one level of reference. Chains of VT_BYREF|VT_VARIANT longer than nine
  // levels, or any null reference, fail.
  for (int depth = 0; view->vt & VT_BYREF; ++depth) {
    if (!view->byref || depth > 8) return E_INVALIDARG;
    const VARTYPE base = view->vt & ~VT_BYREF;
    // The referenced VARIANT may itself be by reference; the loop continues with it.
    if (base == VT_VARIANT) {
      *view = *view->pvarVal;
      continue;
    }
    // A reference to an array yields the array pointer. The view does not own it.
    if (base & VT_ARRAY) {
      view->parray = *view->pparray;
    } else {
      void* p = view->byref;
      // The union is zeroed first, so a 1-, 2- or 4-byte copy leaves no stale high bytes behind.
      view->llVal = 0;
      switch (base) {
        case VT_I1: case VT_UI1: std::memcpy(&view->bVal, p, 1); break;
        case VT_I2: case VT_UI2: case VT_BOOL: std::memcpy(&view->iVal, p, 2); break;
        case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
          std::memcpy(&view->lVal, p, 4);
          break;
        case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: std::memcpy(&view->llVal, p, 8); break;
        // Strings and interfaces are borrowed, not copied or AddRef'd, because the view owns
        // nothing.
        case VT_BSTR: view->bstrVal = *static_cast<BSTR*>(p); break;
        case VT_UNKNOWN: case VT_DISPATCH: view->punkVal = *static_cast<IUnknown**>(p); break;
        default: return DISP_E_BADVARTYPE;
      }
    }
    // Clearing VT_BYREF ends the loop unless a VT_VARIANT hop has set a new reference.
    view->vt = base;
  }
  return S_OK;
}

HRESULT ConvertVariant(VARIANT* result, const VARIANT& src, USHORT wFlags, VARTYPE vt, int depth);

// The value property of an IDispatch, converted in turn.
HRESULT ConvertValueProperty(VARIANT* result, IDispatch* disp, USHORT wFlags, VARTYPE vt, int depth) {
  // Recursion through value properties stops after five levels, so objects whose value is
  // themselves cannot loop forever.
  if (!disp || depth > 4) return DISP_E_TYPEMISMATCH;
  // A property get with no arguments.
  DISPPARAMS noArgs{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = disp->Invoke(kDispidValue, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &noArgs, &value,
                            nullptr, nullptr);
  // The property value is converted with the same flags and target, one level deeper.
  if (SUCCEEDED(hr)) hr = ConvertVariant(result, value, wFlags, vt, depth + 1);
  // The fetched value is freed in every case; a successful result has its own copy.
  VariantClear(&value);
  return hr;
}

HRESULT ConvertVariant(VARIANT* result, const VARIANT& src, USHORT wFlags, VARTYPE vt, int depth) {
  if (!IsValidVariantVt(src.vt)) return DISP_E_BADVARTYPE;
  // Equal types are copied as they are, including by-reference and array types, without
  // dereferencing.
  if (src.vt == vt) return CopyVariantInto(result, src);
  // VT_EMPTY is accepted as a target here; the numeric switch below then rejects it as a mismatch.
  if (!IsValidVariantVt(vt) && vt != VT_EMPTY) return DISP_E_BADVARTYPE;
  // Results are always by value.
  if (vt & VT_BYREF) return DISP_E_BADVARTYPE;
  VARIANT view;
  HRESULT hr = Dereference(src, &view);
  if (FAILED(hr)) return hr;
  // A reference whose target already has the wanted type becomes an owned copy of that value.
  if (view.vt == vt) return CopyVariantInto(result, view);
  // Arrays are only copied, never converted element by element.
  if ((vt & VT_ARRAY) || (view.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;

  // An IDispatch source stands for its value property unless the caller forbids this or asks for
  // VT_UNKNOWN.
  if (view.vt == VT_DISPATCH && vt != VT_UNKNOWN && !(wFlags & VARIANT_NOVALUEPROP))
    return ConvertValueProperty(result, view.pdispVal, wFlags, vt, depth);

  switch (vt) {
    case VT_CY:
    case VT_DATE:
      return DISP_E_BADVARTYPE;  // currency and dates are not used by this system
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      // Only interface sources convert to interface targets.
      if (view.vt != VT_UNKNOWN && view.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
      VariantInit(result);
      result->vt = vt;
      // A null interface converts to a null interface of the target type.
      if (!view.punkVal) return S_OK;
      void* itf = nullptr;
      // QueryInterface gives the result its own reference; no AddRef is needed here.
      hr = view.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &itf);
      // A refused interface is reported as a mismatch and leaves the result empty.
      if (FAILED(hr) || !itf) {
        VariantInit(result);
        return DISP_E_TYPEMISMATCH;
      }
      result->punkVal = static_cast<IUnknown*>(itf);
      return S_OK;
    }
    case VT_BSTR: {
      std::string text;
      hr = ToText(view, wFlags, &text);
      // Currency and date sources are reported as unsupported types, not as mismatches.
      if (FAILED(hr)) return view.vt == VT_CY || view.vt == VT_DATE ? DISP_E_BADVARTYPE : hr;
      BSTR b = AnsiToBstr(text);
      if (!b) return E_OUTOFMEMORY;
      VariantInit(result);
      result->vt = VT_BSTR;
      result->bstrVal = b;
      return S_OK;
    }
    default:
      break;
  }

  // Numeric and boolean targets.
  Number n;
  // Text is parsed as a number. For a VT_BOOL target the words "true" and "false", in any case and
  // with blanks around them, are also accepted.
  if (view.vt == VT_BSTR) {
    const std::u16string_view text(view.bstrVal, SysStringLen(view.bstrVal));
    if (vt == VT_BOOL) {
      const std::u16string_view word = TrimBlanks(text);
      if (EqualsNoCase(word, "true") || EqualsNoCase(word, "false")) {
        VariantInit(result);
        result->vt = VT_BOOL;
        result->boolVal = EqualsNoCase(word, "true") ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      }
    }
    // For VT_BOOL a numeric string also works: "0" gives false, "2.5" gives true.
    hr = ParseNumber(text, &n);
    if (FAILED(hr)) return hr;
  } else if (!NumberOf(view, &n)) {
    return view.vt == VT_CY || view.vt == VT_DATE ? DISP_E_BADVARTYPE : DISP_E_TYPEMISMATCH;
  }

  // Conversion goes into a local, so the result is written only on success.
  VARIANT out;
  VariantInit(&out);
  switch (vt) {
    // The value goes through int8_t, so the range checked is -128 to 127 whatever the signedness
    // of CHAR.
    case VT_I1: {
      std::int8_t v;
      hr = ToInteger(n, &v);
      out.cVal = static_cast<CHAR>(v);
      break;
    }
    case VT_UI1: hr = ToInteger(n, &out.bVal); break;
    case VT_I2: hr = ToInteger(n, &out.iVal); break;
    case VT_UI2: hr = ToInteger(n, &out.uiVal); break;
    case VT_I4: hr = ToInteger(n, &out.lVal); break;
    case VT_UI4: hr = ToInteger(n, &out.ulVal); break;
    case VT_INT: hr = ToInteger(n, &out.intVal); break;
    case VT_UINT: hr = ToInteger(n, &out.uintVal); break;
    case VT_I8: hr = ToInteger(n, &out.llVal); break;
    case VT_UI8: hr = ToInteger(n, &out.ullVal); break;
    // Any number converts to VT_R8; huge integers are already reals.
    case VT_R8: out.dblVal = ToDouble(n); hr = S_OK; break;
    case VT_R4: {
      const double d = ToDouble(n);
      // Only finite values outside float's range overflow: 1e39 fails, but infinities and NaN pass
      // through unchanged.
      if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
        hr = DISP_E_OVERFLOW;
      } else {
        out.fltVal = static_cast<float>(d);
        hr = S_OK;
      }
      break;
    }
    case VT_BOOL: out.boolVal = IsNonZero(n) ? VARIANT_TRUE : VARIANT_FALSE; hr = S_OK; break;
    default: return DISP_E_TYPEMISMATCH;  // VT_EMPTY, VT_NULL, VT_ERROR
  }
  // On failure the caller's result is left untouched.
  if (FAILED(hr)) return hr;
  out.vt = vt;
  *result = out;
  return S_OK;
}

}  // namespace

// Both pointers must be non-null.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  // Convert into a temporary first: the source stays intact on failure and
  // may be the destination itself.
  VARIANT result;
  // The temporary starts empty, so a failed conversion leaves nothing in it to free.
  VariantInit(&result);
  const HRESULT hr = ConvertVariant(&result, *pvarSrc, wFlags, vt, 0);
  if (FAILED(hr)) return hr;
  return CommitVariant(pvargDest, result);
}

// ================================================================ SAFEARRAY
// Each descriptor is allocated with a hidden header in front of it that holds
// the element VARTYPE; the descriptor itself keeps the public layout.
namespace {

// The alignment makes the header 16 bytes, so the descriptor after it keeps the 16-byte alignment
// of the calloc block.
struct alignas(16) ArrayHeader {
  VARTYPE vt;
};
constexpr std::size_t kArrayHeader = sizeof(ArrayHeader);

// Largest data block an array may have; larger requests fail cleanly.
constexpr std::uint64_t kMaxArrayBytes = 0xFFFFFFFFull;
// Locks beyond this count are refused.
constexpr ULONG kMaxLocks = 0xFFFF;

// Valid only for descriptors made by AllocDescriptor. VartypeOf reads it only when
// FADF_HAVEVARTYPE is set.
ArrayHeader* HeaderOf(SAFEARRAY* psa) noexcept {
  return reinterpret_cast<ArrayHeader*>(reinterpret_cast<unsigned char*>(psa) - kArrayHeader);
}

// The descriptor's bounds through a plain pointer: the array holds cDims
// entries although it is declared with one.
SAFEARRAYBOUND* BoundsOf(SAFEARRAY* psa) noexcept { return psa->rgsabound + 0; }

// The lock count is updated atomically in place, so locks and unlocks from different threads do
// not lose updates.
std::atomic_ref<ULONG> LockCount(SAFEARRAY* psa) noexcept { return std::atomic_ref<ULONG>(psa->cLocks); }

// Zero marks a type that cannot be an element; SafeArrayCreate refuses it.
ULONG ElementSizeOf(VARTYPE vt) noexcept {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// FADF_HAVEVARTYPE is always set, so arrays made here always keep their exact type in the header.
USHORT FeaturesOf(VARTYPE vt) noexcept {
  switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
  }
}

// Without FADF_HAVEVARTYPE, only the owning-type flags give the type. VT_EMPTY means the type
// cannot be told, and the callers return E_INVALIDARG for it.
VARTYPE VartypeOf(SAFEARRAY* psa) noexcept {
  if (psa->fFeatures & FADF_HAVEVARTYPE) return HeaderOf(psa)->vt;
  if (psa->fFeatures & FADF_BSTR) return VT_BSTR;
  if (psa->fFeatures & FADF_UNKNOWN) return VT_UNKNOWN;
  if (psa->fFeatures & FADF_DISPATCH) return VT_DISPATCH;
  if (psa->fFeatures & FADF_VARIANT) return VT_VARIANT;
  return VT_EMPTY;
}

// The product of all dimensions; a descriptor with no dimensions counts one element.
std::uint64_t ElementCountOf(SAFEARRAY* psa) noexcept {
  std::uint64_t count = 1;
  const SAFEARRAYBOUND* b = BoundsOf(psa);
  for (USHORT d = 0; d < psa->cDims; ++d) count *= b[d].cElements;  // checked at creation
  return count;
}

// Bytes for `count` elements of `size` bytes, or false when beyond the limit.
bool DataBytes(std::uint64_t count, ULONG size, std::uint64_t* bytes) noexcept {
  // Example: 3 elements of 16 bytes give 48. Testing size against the limit divided by count stops
  // the product from passing 0xFFFFFFFF.
  if (count != 0 && size > kMaxArrayBytes / count) return false;
  *bytes = count * size;
  return true;
}

// calloc zero-fills, so BSTR and interface slots start null and VARIANT slots start as VT_EMPTY.
void* AllocData(std::uint64_t bytes) noexcept {
  // Never a null block, even for no elements, so that callers may pass it on.
  return std::calloc(static_cast<std::size_t>(std::max<std::uint64_t>(bytes, 1)), 1);
}

SAFEARRAY* AllocDescriptor(VARTYPE vt, UINT cDims) noexcept {
  // The size covers cDims bounds past the declared one.
  const std::size_t size = offsetof(SAFEARRAY, rgsabound) + cDims * sizeof(SAFEARRAYBOUND);
  // At least sizeof(SAFEARRAY) is allocated, so the one declared bound always exists. calloc
  // leaves cLocks and pvData zero.
  auto* block = static_cast<unsigned char*>(std::calloc(kArrayHeader + std::max(size, sizeof(SAFEARRAY)), 1));
  if (!block) return nullptr;
  reinterpret_cast<ArrayHeader*>(block)->vt = vt;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + kArrayHeader);
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = FeaturesOf(vt);
  psa->cbElements = ElementSizeOf(vt);
  return psa;
}

// Frees the whole block, from the header on.
void FreeDescriptor(SAFEARRAY* psa) noexcept { std::free(HeaderOf(psa)); }

// Frees what `count` elements starting at `data` own.
void DestroyElements(VARTYPE vt, void* data, std::uint64_t count) noexcept {
  // Other types own nothing, so nothing is done for them.
  switch (vt) {
    case VT_BSTR: {
      auto* p = static_cast<BSTR*>(data);
      for (std::uint64_t i = 0; i < count; ++i) SysFreeString(p[i]);
      break;
    }
    case VT_VARIANT: {
      auto* p = static_cast<VARIANT*>(data);
      for (std::uint64_t i = 0; i < count; ++i) VariantClear(&p[i]);
      break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      auto* p = static_cast<IUnknown**>(data);
      for (std::uint64_t i = 0; i < count; ++i)
        if (p[i]) p[i]->Release();
      break;
    }
    default:
      break;
  }
}

// Deep-copies `count` elements into zeroed storage; on failure nothing
// copied is left behind.
HRESULT CopyElements(VARTYPE vt, void* dst, const void* src, std::uint64_t count, ULONG size) noexcept {
  // dst must be zeroed. The cleanup below frees only the first i elements, which are the ones
  // already copied.
  switch (vt) {
    case VT_BSTR: {
      auto* d = static_cast<BSTR*>(dst);
      auto* s = static_cast<const BSTR*>(src);
      for (std::uint64_t i = 0; i < count; ++i) {
        // A null source string leaves the zeroed slot null.
        if (!s[i]) continue;
        d[i] = SysAllocStringByteLen(reinterpret_cast<const char*>(s[i]), SysStringByteLen(s[i]));
        if (!d[i]) {
          DestroyElements(vt, dst, i);
          return E_OUTOFMEMORY;
        }
      }
      return S_OK;
    }
    case VT_VARIANT: {
      auto* d = static_cast<VARIANT*>(dst);
      auto* s = static_cast<const VARIANT*>(src);
      for (std::uint64_t i = 0; i < count; ++i) {
        // Each destination slot is zeroed and reads as VT_EMPTY, so VariantCopy frees nothing
        // there before copying.
        const HRESULT hr = VariantCopy(&d[i], &s[i]);
        if (FAILED(hr)) {
          DestroyElements(vt, dst, i);
          return hr;
        }
      }
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      auto* d = static_cast<IUnknown**>(dst);
      auto* s = static_cast<IUnknown* const*>(src);
      for (std::uint64_t i = 0; i < count; ++i)
        if ((d[i] = s[i]) != nullptr) d[i]->AddRef();
      return S_OK;
    }
    default:
      // Plain values are copied as bytes; count * size was limited when the source was created.
      if (count) std::memcpy(dst, src, static_cast<std::size_t>(count * size));
      return S_OK;
  }
}

// The address of the element at rgIndices (first dimension first; the first
// dimension varies fastest in memory).
HRESULT ElementAddress(SAFEARRAY* psa, const LONG* rgIndices, unsigned char** out) noexcept {
  // The bounds are stored in reverse, so caller index d uses stored bound cDims - 1 - d.
  const SAFEARRAYBOUND* b = BoundsOf(psa);
  std::uint64_t offset = 0;
  std::uint64_t stride = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    // Example: bounds {3, lb 0} and {4, lb 1} are stored as {4,1},{3,0}. Indices {2, 3} give 2 +
    // (3 - 1) * 3 = 8.
    const SAFEARRAYBOUND& bound = b[psa->cDims - 1 - d];
    // The index is widened to 64 bits first, so the subtraction cannot overflow even for extreme
    // LONG values.
    const std::int64_t rel = static_cast<std::int64_t>(rgIndices[d]) - bound.lLbound;
    if (rel < 0 || rel >= static_cast<std::int64_t>(bound.cElements)) return DISP_E_BADINDEX;
    // Each dimension's stride is the product of the sizes of the dimensions before it.
    offset += static_cast<std::uint64_t>(rel) * stride;
    stride *= bound.cElements;
  }
  *out = static_cast<unsigned char*>(psa->pvData) + offset * psa->cbElements;
  return S_OK;
}

}  // namespace

// Returns null for zero dimensions, a null bound list, an unsupported element type, or a total
// size beyond kMaxArrayBytes.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  // cDims is stored as a USHORT, so 0xFFFF dimensions is the most allowed.
  if (cDims == 0 || cDims > 0xFFFF || !rgsabound) return nullptr;
  const ULONG size = ElementSizeOf(vt);
  if (size == 0) return nullptr;
  std::uint64_t count = 1;
  for (UINT d = 0; d < cDims; ++d) {
    // The element count is kept at most kMaxArrayBytes before each multiply, so the 64-bit product
    // cannot wrap. Any zero dimension makes the count zero.
    if (rgsabound[d].cElements != 0 && count > kMaxArrayBytes / rgsabound[d].cElements) return nullptr;
    count *= rgsabound[d].cElements;
  }
  std::uint64_t bytes = 0;
  if (!DataBytes(count, size, &bytes)) return nullptr;
  SAFEARRAY* psa = AllocDescriptor(vt, cDims);
  if (!psa) return nullptr;
  psa->pvData = AllocData(bytes);
  if (!psa->pvData) {
    FreeDescriptor(psa);
    return nullptr;
  }
  // The caller lists the first dimension first; the descriptor stores it last.
  SAFEARRAYBOUND* b = BoundsOf(psa);
  // Example: caller bounds {A, B} are stored as b[0] = B and b[1] = A.
  for (UINT d = 0; d < cDims; ++d) b[cDims - 1 - d] = rgsabound[d];
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  // SAFEARRAYBOUND lists cElements before lLbound.
  SAFEARRAYBOUND bound{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

// Destroying null succeeds. A locked array is refused and left whole.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (LockCount(psa).load() != 0) return DISP_E_ARRAYISLOCKED;
  // Owned elements are released before the data block and descriptor are freed.
  if (psa->pvData) DestroyElements(VartypeOf(psa), psa->pvData, ElementCountOf(psa));
  std::free(psa->pvData);
  FreeDescriptor(psa);
  return S_OK;
}

// A null array reports zero dimensions.
UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  // nDim counts from 1 in the caller's order and maps to stored index cDims - nDim; with two
  // dimensions, nDim 1 reads b[1].
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = BoundsOf(psa)[psa->cDims - nDim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = BoundsOf(psa)[psa->cDims - nDim];
  // An empty dimension has its upper bound one below the lower bound.
  *plUbound = static_cast<LONG>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

// Fails when the type cannot be told from the descriptor.
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  const VARTYPE vt = VartypeOf(psa);
  if (vt == VT_EMPTY) return E_INVALIDARG;
  *pvt = vt;
  return S_OK;
}

// pv receives a copy the caller owns: a new BSTR to free, an interface with an added reference, or
// a plain value of cbElements bytes.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  unsigned char* elem = nullptr;
  const HRESULT hr = ElementAddress(psa, rgIndices, &elem);
  if (FAILED(hr)) return hr;
  switch (VartypeOf(psa)) {
    case VT_BSTR: {
      BSTR s;
      std::memcpy(&s, elem, sizeof s);
      // A null element stays null. Only a failed allocation of a non-null string is an error.
      BSTR copy = nullptr;
      if (s && !(copy = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s))))
        return E_OUTOFMEMORY;
      *static_cast<BSTR*>(pv) = copy;
      return S_OK;
    }
    case VT_VARIANT: {
      // The out VARIANT receives a copy; what it held before is not freed.
      auto* out = static_cast<VARIANT*>(pv);
      VariantInit(out);
      return VariantCopy(out, reinterpret_cast<VARIANT*>(elem));
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* itf;
      std::memcpy(&itf, elem, sizeof itf);
      // The reference added here belongs to the caller.
      if (itf) itf->AddRef();
      *static_cast<IUnknown**>(pv) = itf;
      return S_OK;
    }
    default:
      // pv must have room for cbElements bytes.
      std::memcpy(pv, elem, psa->cbElements);
      return S_OK;
  }
}

// The element's old value is released, and the array keeps its own copy of the new one.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices) return E_INVALIDARG;
  const VARTYPE vt = VartypeOf(psa);
  // A BSTR or interface element is passed by value, and may be null.
  if (!pv && vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH) return E_INVALIDARG;
  unsigned char* elem = nullptr;
  const HRESULT hr = ElementAddress(psa, rgIndices, &elem);
  if (FAILED(hr)) return hr;
  switch (vt) {
    case VT_BSTR: {
      auto src = static_cast<BSTR>(pv);
      BSTR copy = nullptr;
      // The copy is made before the old slot is freed, so storing a slot's own string back into it
      // still works.
      if (src && !(copy = SysAllocStringByteLen(reinterpret_cast<const char*>(src), SysStringByteLen(src))))
        return E_OUTOFMEMORY;
      auto* slot = reinterpret_cast<BSTR*>(elem);
      SysFreeString(*slot);
      *slot = copy;
      return S_OK;
    }
    case VT_VARIANT:
      // VariantCopy clears the old VARIANT in the slot once the new copy has succeeded.
      return VariantCopy(reinterpret_cast<VARIANT*>(elem), static_cast<VARIANT*>(pv));
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      auto* itf = static_cast<IUnknown*>(pv);
      // The new reference is added before the old one is released, so storing the interface
      // already in the slot does not free it.
      if (itf) itf->AddRef();
      auto* slot = reinterpret_cast<IUnknown**>(elem);
      if (*slot) (*slot)->Release();
      *slot = itf;
      return S_OK;
    }
    default:
      std::memcpy(elem, pv, psa->cbElements);
      return S_OK;
  }
}

// Each lock must be matched by an unlock. While the count is above zero, SafeArrayDestroy and
// SafeArrayRedim refuse to work.
HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  auto locks = LockCount(psa);
  ULONG current = locks.load();
  // A failed compare_exchange_weak reloads current, so the cap is checked again on every retry.
  do {
    if (current >= kMaxLocks) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(current, current + 1));
  return S_OK;
}

// Unlocking an array that is not locked is refused, so the count never wraps below zero.
HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  auto locks = LockCount(psa);
  ULONG current = locks.load();
  do {
    if (current == 0) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(current, current - 1));
  return S_OK;
}

// The data pointer stays valid while the lock is held; SafeArrayUnaccessData releases it.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  // Copying a null array succeeds and yields null.
  if (!psa) return S_OK;
  const VARTYPE vt = VartypeOf(psa);
  if (vt == VT_EMPTY) return E_INVALIDARG;
  // The copy's features and element size come from the element type. calloc starts it unlocked,
  // whatever the source's lock count.
  SAFEARRAY* copy = AllocDescriptor(vt, psa->cDims);
  if (!copy) return E_OUTOFMEMORY;
  // Bounds are copied in their stored order, so the copy's index mapping matches the source's.
  std::memcpy(BoundsOf(copy), BoundsOf(psa), psa->cDims * sizeof(SAFEARRAYBOUND));
  const std::uint64_t count = ElementCountOf(psa);
  // The source already passed the size limits when it was created, so this product stays within
  // them.
  copy->pvData = AllocData(count * psa->cbElements);
  if (!copy->pvData) {
    FreeDescriptor(copy);
    return E_OUTOFMEMORY;
  }
  // The fresh data is zeroed, so on failure only the descriptor and block remain and are freed
  // here.
  const HRESULT hr = CopyElements(vt, copy->pvData, psa->pvData, count, psa->cbElements);
  if (FAILED(hr)) {
    std::free(copy->pvData);
    FreeDescriptor(copy);
    return hr;
  }
  *ppsaOut = copy;
  return S_OK;
}

// Only the caller's last dimension, stored in b[0], changes size, and its lower bound is replaced
// too. A locked array is refused. The array is unchanged on any failure.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
  if (!psa || !psaboundNew) return E_INVALIDARG;
  if (LockCount(psa).load() != 0) return DISP_E_ARRAYISLOCKED;
  SAFEARRAYBOUND* b = BoundsOf(psa);
  // The last dimension varies slowest: the elements of the others form one
  // block per index of it, so the data only grows or shrinks at its end.
  std::uint64_t inner = 1;
  // Example: caller bounds {3},{4} give inner 3 and oldCount 12. A new last size of 2 gives
  // newCount 6.
  for (USHORT d = 1; d < psa->cDims; ++d) inner *= b[d].cElements;
  const std::uint64_t oldCount = inner * b[0].cElements;
  std::uint64_t newCount = 0;
  // Same wrap-free limit as SafeArrayCreate. Requests that are too large report E_OUTOFMEMORY.
  if (psaboundNew->cElements != 0 && inner > kMaxArrayBytes / psaboundNew->cElements) return E_OUTOFMEMORY;
  newCount = inner * psaboundNew->cElements;
  std::uint64_t newBytes = 0;
  if (!DataBytes(newCount, psa->cbElements, &newBytes)) return E_OUTOFMEMORY;
  // When the count does not change, as when only the lower bound moves, the data stays where it
  // is.
  if (newCount != oldCount) {
    void* data = AllocData(newBytes);
    if (!data) return E_OUTOFMEMORY;
    // Kept elements move as raw bytes, so their ownership passes to the new block without AddRef
    // or copying; new elements start zeroed.
    const std::uint64_t kept = std::min(oldCount, newCount);
    if (kept) std::memcpy(data, psa->pvData, static_cast<std::size_t>(kept * psa->cbElements));
    // Elements cut off the end are released before the old block is freed.
    if (newCount < oldCount)
      DestroyElements(VartypeOf(psa), static_cast<unsigned char*>(psa->pvData) + kept * psa->cbElements,
                      oldCount - newCount);
    std::free(psa->pvData);
    psa->pvData = data;
  }
  // The bound is updated only after the data is in place.
  b[0] = *psaboundNew;
  return S_OK;
}
