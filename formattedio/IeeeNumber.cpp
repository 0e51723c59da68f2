/*
 * Renders and reads the IEEE-488.2 number forms that an "@" selects in a conversion: "1", "2" and
 * "3" are decimal, "H", "Q" and "B" are base 16, 8 and 2 with a "#H", "#Q" or "#B" prefix.
 * PrintIeeeNumber rewrites a copy of the conversion into a plain printf conversion, renders it
 * through zv::AppendPrintf* and fits the prefix into the padding with PlacePrefix. "@B" goes to
 * PrintIeeeBinary, which builds its digits itself. ScanIeeeInteger and ScanIeeeReal choose by
 * base: decimal goes to ScanIeeeDecimal or ScanReal, other bases to ScanBasedNumber. A read status
 * of S_MORE_DATA means the message has more characters.
 */
#include "formattedio/IeeeNumber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include "formattedio/FormatWrite.h"
#include "formattedio/Scanners.h"
#include "platform/NumberFormat.h"

namespace {

constexpr bool IsWhiteSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool IsDecimalDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// All three decimal forms give 10; an unknown letter gives 0, which both scanners turn into
// E_UNEXPECTED.
int BaseOfForm(char form) noexcept {
  switch (form) {
    case '1':
    case '2':
    case '3': return 10;
    case 'H': return 16;
    case 'Q': return 8;
    case 'B': return 2;
    default: return 0;
  }
}

// Reads the digits of a base after the prefix; the character that ends them is
// pushed back (and the message then has more data). `status` is the status of
// the prefix's last read.
HRESULT ReadBaseDigits(IIoBuffer* buffer, int base, HRESULT status, std::string& digits) {
  // Any status other than S_MORE_DATA means the last read took the message's final character, so
  // nothing more is read.
  while (status == S_MORE_DATA) {
    char ch = 0;
    bool got = false;
    status = zv::ReadScanChar(buffer, &ch, &got);
    if (FAILED(status)) return status;
    if (!got) break;
    // PushBackScanChar also rewrites `status`, so the caller learns that the message still has
    // data.
    if (!IsDigitInBase(ch, base)) {
      const HRESULT hr = zv::PushBackScanChar(buffer, &status);
      if (FAILED(hr)) return hr;
      break;
    }
    digits.push_back(ch);
  }
  return status;
}

// The prefix of "H" and "Q" placed so that a padded rendering keeps its width.
void PlacePrefix(const CString& conversion, std::string_view prefix, std::string_view rendered, std::string& text) {
  // Left-aligned: the prefix goes first and up to two trailing blanks are dropped. "%-8X" of 0x1F
  // renders "1F" plus six blanks and becomes "#H1F" plus four blanks, still 8 wide.
  if (conversion.Find('-') >= 0) {
    const std::size_t blank = rendered.find(' ');
    std::string_view digits = rendered.substr(0, blank);
    std::string_view blanks = blank == std::string_view::npos ? std::string_view() : rendered.substr(blank);
    blanks.remove_prefix(std::min<std::size_t>(2, blanks.size()));
    text.append(prefix).append(digits).append(blanks);
  } else if (!rendered.empty() && rendered.front() == ' ') {
    std::size_t leading = rendered.find_first_not_of(' ');
    if (leading == std::string_view::npos) leading = rendered.size();
    const std::size_t keep = leading - std::min<std::size_t>(2, leading);
    text.append(keep, ' ').append(prefix).append(rendered.substr(leading));
  } else if (!rendered.empty() && rendered.front() == '0' && conversion.Find('.') >= 0) {
    const int dot = conversion.Find('.');
    std::size_t precision = 0;
    for (int i = dot + 1; i < conversion.GetLength() && IsDecimalDigit(conversion[i]); ++i)
      precision = precision * 10 + static_cast<std::size_t>(conversion[i] - '0');
    for (int dropped = 0; dropped < 2 && rendered.size() > precision; ++dropped) rendered.remove_prefix(1);
    text.append(prefix).append(rendered);
  } else if (!rendered.empty() && rendered.front() == '0') {
    std::size_t zeros = rendered.find_first_not_of('0');
    if (zeros == std::string_view::npos) zeros = rendered.size();
    std::size_t give = std::min<std::size_t>(2, zeros);
    if (give == rendered.size()) give = rendered.size() - 1;  // keep one digit
    text.append(prefix).append(rendered.substr(give));
  } else {
    text.append(prefix).append(rendered);
  }
}

// The first character (the "%") is skipped, and the rest must parse to its end.
bool ParseConversion(const CString& conversion, zv::PrintfSpec& conv) {
  const std::string_view body = conversion.View().substr(conversion.IsEmpty() ? 0 : 1);
  return !body.empty() && zv::ParsePrintfSpec(body, conv) == body.size();
}

}  // namespace

namespace zv {

// Rounds half up: 2.5 gives 3 and -2.5 gives -2. A value beyond 32 bits, or NaN (where both
// comparisons fail), gives INT32_MIN.
std::int32_t RoundIeeeValue(double value) noexcept {
  const double rounded = std::floor(value + 0.5);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace zv

// ------------------------------------------------------------------ writing

template <class T>
HRESULT PrintIeeeBinary(const CString& conversion, T value, std::string& text) {
  zv::ScratchCString scratch;
  CString& s = *scratch;
  s = conversion;
  // "I64" is removed so that its digits are not read as a width.
  s.Replace("I64", "");
  const int at = s.Find('@');
  bool zeroFlag = false;
  // The zero flag is any '0' between the "%" and the "@".
  for (int i = 1; i < at && i < s.GetLength(); ++i) zeroFlag = zeroFlag || s[i] == '0';
  std::size_t width = 0;
  // The width follows "@B" and any '-' there. Without an "@" the scan starts at the end, so the
  // width stays 0.
  int i = at >= 0 ? at + 2 : s.GetLength();
  while (i < s.GetLength() && s[i] == '-') ++i;
  for (; i < s.GetLength() && IsDecimalDigit(s[i]); ++i) width = width * 10 + static_cast<std::size_t>(s[i] - '0');
  bool hasPrecision = false;
  std::size_t precision = 0;
  if (const int dot = s.Find('.'); dot >= 0) {
    hasPrecision = true;
    for (int j = dot + 1; j < s.GetLength() && IsDecimalDigit(s[j]); ++j)
      precision = precision * 10 + static_cast<std::size_t>(s[j] - '0');
  }
  const bool left = s.Find('-') >= 0;

  // A LONGLONG rounds through double. The other types round to 32 bits, so a negative value prints
  // as its 32-bit two's-complement bits.
  std::uint64_t bits = 0;
  if constexpr (std::is_same_v<T, LONGLONG>) {
    const double rounded = std::floor(static_cast<double>(value) + 0.5);
    const std::int64_t whole = rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0
                                   ? static_cast<std::int64_t>(rounded)
                                   : std::numeric_limits<std::int64_t>::min();
    bits = static_cast<std::uint64_t>(whole);
  } else {
    bits = static_cast<std::uint32_t>(zv::RoundIeeeValue(static_cast<double>(value)));
  }
  char digits[64];
  std::size_t count = 0;
  // Binary digits are collected least significant first, at least one of them. The 64 slots cover
  // a 64-bit value.
  do {
    digits[count++] = static_cast<char>('0' + (bits & 1u));
    bits >>= 1;
  } while (bits != 0);

  // A worked case: "%@B8d" of 5 gives digits "101", length 5, pad 3, so "   #B101". With "%0@B8d"
  // the pad becomes zeros after the prefix: "#B000101". As in printf, a precision turns the zero
  // flag off.
  const std::size_t zeros = hasPrecision && precision > count ? precision - count : 0;
  const std::size_t length = 2 + zeros + count;
  const std::size_t pad = width > length ? width - length : 0;
  if (pad > 0 && !left && !(zeroFlag && !hasPrecision)) text.append(pad, ' ');
  text.append("#B");
  if (pad > 0 && !left && zeroFlag && !hasPrecision) text.append(pad, '0');
  text.append(zeros, '0');
  for (std::size_t k = count; k > 0; --k) text.push_back(digits[k - 1]);
  if (pad > 0 && left) text.append(pad, ' ');
  return S_OK;
}

template <class T>
HRESULT PrintIeeeNumber(const CString& conversion, int atPos, T value, std::string& text) {
  // The form letter must follow the "@" inside the conversion.
  if (atPos < 0 || atPos + 1 >= conversion.GetLength()) return E_UNEXPECTED;
  const char form = conversion[atPos + 1];
  if (form == 'B') return PrintIeeeBinary<T>(conversion, value, text);

  zv::ScratchCString scratch;
  CString& s = *scratch;
  s = conversion;
  // The size letter before the conversion letter is dropped ("%@H8ld" becomes "%@H8d"), because
  // the length is set below from T.
  if (const int n = s.GetLength(); n >= 3 && std::strchr("hlLbI", s[n - 2]) != nullptr) s.Delete(n - 2, 1);
  std::string_view prefix;
  char letter = 0;
  switch (form) {
    case 'H': prefix = "#H"; letter = 'X'; break;
    case 'Q': prefix = "#Q"; letter = 'o'; break;
    case '1': letter = 'd'; break;
    case '2': letter = 'f'; break;
    case '3': letter = 'E'; break;
    default: return E_UNEXPECTED;
  }
  // The conversion letter becomes the form's letter, and then "@" and the form go. "%@H8d" becomes
  // "%@H8X" and then "%8X".
  s.SetAt(s.GetLength() - 1, letter);
  s.Delete(atPos, 2);
  zv::PrintfSpec conv;
  if (!ParseConversion(s, conv)) return E_UNEXPECTED;

  zv::ScratchString rendered;
  // Real forms render as double. Integer forms keep a LONGLONG whole and round the other types
  // with RoundIeeeValue, so a float 2.5 under "@1" prints 3.
  if (form == '2' || form == '3') {
    conv.length = zv::PrintfLength::None;
    zv::AppendPrintfReal(*rendered, conv, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, LONGLONG>) {
    conv.length = zv::PrintfLength::I64;
    zv::AppendPrintfInteger(*rendered, conv, value);
  } else {
    conv.length = zv::PrintfLength::None;
    zv::AppendPrintfInteger(*rendered, conv, zv::RoundIeeeValue(static_cast<double>(value)));
  }
  if (prefix.empty()) {
    text.append(*rendered);
  } else {
    PlacePrefix(s, prefix, *rendered, text);
  }
  return S_OK;
}

// ------------------------------------------------------------------ reading

HRESULT ExpectBasePrefix(IIoBuffer* buffer, char form) {
  // White space before the prefix is skipped. The '#' must leave more data for the form letter to
  // be read.
  char ch = 0;
  bool got = false;
  HRESULT hr = S_MORE_DATA;
  do {
    hr = zv::ReadScanChar(buffer, &ch, &got);
    if (FAILED(hr)) return hr;
  } while (got && IsWhiteSpace(ch) && hr == S_MORE_DATA);
  // Nothing is read past the end of the message.
  if (!got || ch != '#' || hr != S_MORE_DATA) return E_UNEXPECTED;
  hr = zv::ReadScanChar(buffer, &ch, &got);
  if (FAILED(hr)) return hr;
  // The letter read's status is returned; S_MORE_DATA tells ReadBaseDigits to read digits.
  return got && ch == form ? hr : E_UNEXPECTED;
}

template <class T>
HRESULT ScanIeeeDecimal(IIoBuffer* buffer, CString& conversion, LONG width, T* value) {
  // An "@" form still in the conversion is cut out and its scanner is used. Because the "@" is
  // deleted, "@1" comes back here without one and does not loop.
  if (const int at = conversion.Find('@', 1); at >= 0 && at + 1 < conversion.GetLength()) {
    const char form = conversion[at + 1];
    conversion.Delete(at, 2);
    return ScanIeeeInteger<T>(buffer, conversion, form, width, value);
  }
  // The states allow a sign, digits, one point and an exponent mark with its own sign. A character
  // out of place ends the number.
  enum class State { kStart, kMantissa, kPoint, kExponentMark, kExponent };
  State state = State::kStart;
  zv::ScratchString text;
  HRESULT status = S_MORE_DATA;
  // The width counts only taken characters. With width 2 on "123", "12" is read and "3" stays
  // unread, without a push-back.
  while (status == S_MORE_DATA && (width < 0 || static_cast<LONG>(text->size()) < width)) {
    char ch = 0;
    bool got = false;
    status = zv::ReadScanChar(buffer, &ch, &got);
    if (FAILED(status)) return status;
    if (!got) break;
    bool take = true;
    if (ch == '+' || ch == '-') {
      if (state == State::kStart) state = State::kMantissa;
      else if (state == State::kExponentMark) state = State::kExponent;
      else take = false;
    } else if (ch == '.') {
      if (state == State::kStart || state == State::kMantissa) state = State::kPoint;
      else take = false;
    } else if (ch == 'e' || ch == 'E') {
      if (state == State::kMantissa || state == State::kPoint) state = State::kExponentMark;
      else take = false;
    } else if (IsWhiteSpace(ch) && state == State::kStart) {
      // Only leading white space is skipped; "  -12," takes "-12" and pushes back the ",".
      continue;  // passed over, not counted
    } else if (IsDecimalDigit(ch)) {
      if (state == State::kStart) state = State::kMantissa;
      else if (state == State::kExponentMark) state = State::kExponent;
    } else {
      take = false;
    }
    if (!take) {
      // A character that ends the number without belonging to it is left for
      // the next item (and the message then has more data). When the width
      // or the end of the message ends the number, nothing is pushed back.
      const HRESULT hr = zv::PushBackScanChar(buffer, &status);
      if (FAILED(hr)) return hr;
      break;
    }
    text->push_back(ch);
  }
  const HRESULT hr = ConvertInteger<T>(*text, value, 10);
  // A conversion failure wins; otherwise the read status tells whether the message has more data.
  return FAILED(hr) ? hr : status;
}

namespace {

// A number of a form in base 16, 8 or 2: its prefix, then its digits, which
// `convert` (ConvertInteger<T> or ConvertReal<T>) turns into the value.
template <class T>
HRESULT ScanBasedNumber(IIoBuffer* buffer, char form, int base, T* value,
                        HRESULT (*convert)(std::string_view, T*, int)) {
  // The prefix's status flows into ReadBaseDigits. If the form letter ended the message, no digits
  // are read and `convert` gets an empty string.
  HRESULT status = ExpectBasePrefix(buffer, form);
  if (FAILED(status)) return status;
  zv::ScratchString digits;
  status = ReadBaseDigits(buffer, base, status, *digits);
  if (FAILED(status)) return status;
  const HRESULT hr = convert(*digits, value, base);
  return FAILED(hr) ? hr : status;
}

}  // namespace

template <class T>
HRESULT ScanIeeeInteger(IIoBuffer* buffer, CString& conversion, char form, LONG width, T* value) {
  // Decimal goes back through ScanIeeeDecimal; base 16, 8 and 2 read a prefixed run of digits.
  const int base = BaseOfForm(form);
  if (base == 0) return E_UNEXPECTED;
  if (base == 10) return ScanIeeeDecimal<T>(buffer, conversion, width, value);
  return ScanBasedNumber<T>(buffer, form, base, value, &ConvertInteger<T>);
}

template <class T>
HRESULT ScanIeeeReal(IIoBuffer* buffer, CString& conversion, char form, LONG width, T* value) {
  // The based forms of a real read digits as integers do, but ConvertReal<T> turns them into the
  // value.
  const int base = BaseOfForm(form);
  if (base == 0) return E_UNEXPECTED;
  if (base == 10) return ScanReal<T>(buffer, conversion, width, value);
  return ScanBasedNumber<T>(buffer, form, base, value, &ConvertReal<T>);
}

// PrintIeeeNumber and PrintIeeeBinary are instantiated for the six number types of PrintNumber.
template HRESULT PrintIeeeNumber<BYTE>(const CString&, int, BYTE, std::string&);
template HRESULT PrintIeeeNumber<SHORT>(const CString&, int, SHORT, std::string&);
template HRESULT PrintIeeeNumber<LONG>(const CString&, int, LONG, std::string&);
template HRESULT PrintIeeeNumber<LONGLONG>(const CString&, int, LONGLONG, std::string&);
template HRESULT PrintIeeeNumber<float>(const CString&, int, float, std::string&);
template HRESULT PrintIeeeNumber<double>(const CString&, int, double, std::string&);
template HRESULT PrintIeeeBinary<BYTE>(const CString&, BYTE, std::string&);
template HRESULT PrintIeeeBinary<SHORT>(const CString&, SHORT, std::string&);
template HRESULT PrintIeeeBinary<LONG>(const CString&, LONG, std::string&);
template HRESULT PrintIeeeBinary<LONGLONG>(const CString&, LONGLONG, std::string&);
template HRESULT PrintIeeeBinary<float>(const CString&, float, std::string&);
template HRESULT PrintIeeeBinary<double>(const CString&, double, std::string&);
// The integer scanners exist only for the four integer types, and ScanIeeeReal only for float and
// double.
template HRESULT ScanIeeeInteger<BYTE>(IIoBuffer*, CString&, char, LONG, BYTE*);
template HRESULT ScanIeeeInteger<SHORT>(IIoBuffer*, CString&, char, LONG, SHORT*);
template HRESULT ScanIeeeInteger<LONG>(IIoBuffer*, CString&, char, LONG, LONG*);
template HRESULT ScanIeeeInteger<LONGLONG>(IIoBuffer*, CString&, char, LONG, LONGLONG*);
template HRESULT ScanIeeeDecimal<BYTE>(IIoBuffer*, CString&, LONG, BYTE*);
template HRESULT ScanIeeeDecimal<SHORT>(IIoBuffer*, CString&, LONG, SHORT*);
template HRESULT ScanIeeeDecimal<LONG>(IIoBuffer*, CString&, LONG, LONG*);
template HRESULT ScanIeeeDecimal<LONGLONG>(IIoBuffer*, CString&, LONG, LONGLONG*);
template HRESULT ScanIeeeReal<float>(IIoBuffer*, CString&, char, LONG, float*);
template HRESULT ScanIeeeReal<double>(IIoBuffer*, CString&, char, LONG, double*);
