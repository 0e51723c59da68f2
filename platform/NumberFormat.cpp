/*
 * Formats printf-style text by appending to a std::string. FormatPrintfV scans the format and
 * passes each '%' spec to ParsePrintfSpec, which fills a PrintfSpec with flags, width, precision,
 * length prefix and conversion letter. It then reads any '*' arguments and the value from the
 * va_list, choosing the type by the length prefix, and calls the matching Append function.
 * Integers are cut to the prefix's bit width and laid out by AppendIntegerDigits. Reals are
 * rendered with std::to_chars and then padded by FinishField. The integer and real appenders hand
 * a value to each other when the conversion letter is of the other kind.
 */
#include "platform/NumberFormat.h"

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace zv {

namespace {

// readNumber, SetWidthArg and SetPrecisionArg clamp every width and precision to this cap, so
// later int and size arithmetic on them stays well below INT_MAX.
constexpr int kMaxField = INT_MAX / 2;  // keeps width and precision arithmetic in range

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

char ToUpperAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Number of bits the length prefix leaves of an integer argument.
int IntegerBits(PrintfLength length) noexcept {
  // No prefix and l both give 32 bits, as with a 32-bit long; z and t follow the pointer width, so
  // 64 on a 64-bit build.
  switch (length) {
    case PrintfLength::hh: return 8;
    case PrintfLength::h: return 16;
    case PrintfLength::None:
    case PrintfLength::l:
    case PrintfLength::I32: return 32;
    case PrintfLength::z:
    case PrintfLength::t: return static_cast<int>(sizeof(void*) * CHAR_BIT);
    case PrintfLength::ll:
    case PrintfLength::L:
    case PrintfLength::I64:
    case PrintfLength::j: return 64;
  }
  // Reached only for a value outside the listed enumerators, which is treated as full width.
  return 64;
}

// Appends `count` copies of `ch`; a count <= 0 appends nothing.
void Pad(std::string& out, long long count, char ch) {
  if (count > 0) out.append(static_cast<std::size_t>(count), ch);
}

// Pads the field that starts at out[start] up to the conversion's width. Zero
// padding (when allowed) goes in at out[zeroAt], after any sign and prefix.
void FinishField(std::string& out, const PrintfSpec& conv, std::size_t start, std::size_t zeroAt, bool zeroAllowed) {
  // Example: width 8 and the field "-1.5" (4 characters) give pad 4. It becomes "-1.5    " when
  // left-aligned, "-00001.5" with zeros at zeroAt, or "    -1.5" otherwise.
  const std::size_t length = out.size() - start;
  // A width of 0, or one the field already fills, adds nothing; left alignment takes priority over
  // zero padding.
  if (conv.width <= 0 || length >= static_cast<std::size_t>(conv.width)) return;
  const std::size_t pad = static_cast<std::size_t>(conv.width) - length;
  if (conv.leftAlign)
    out.append(pad, ' ');
  else if (conv.zeroPad && zeroAllowed)
    out.insert(zeroAt, pad, '0');
  else
    out.insert(start, pad, ' ');
}

// The common integer layout: [spaces][sign or "0x"][zeros][digits][spaces].
void AppendIntegerDigits(std::string& out, const PrintfSpec& conv, std::uint64_t magnitude, bool negative,
                         bool signAllowed, int base, bool upper, bool hexPrefix) {
  // 24 bytes hold the longest output, 22 octal digits of a 64-bit value.
  char digits[24]{};
  std::size_t nDigits = 0;
  // A zero with precision 0 prints no digits, so "%.0d" of 0 gives only any sign and padding.
  if (magnitude != 0 || conv.precision != 0) {
    const auto r = std::to_chars(digits, digits + sizeof digits, magnitude, base);
    nDigits = static_cast<std::size_t>(r.ptr - digits);
    if (upper)
      for (std::size_t i = 0; i < nDigits; ++i) digits[i] = ToUpperAscii(digits[i]);
  }

  // Up to three characters: a sign or space, then "0x" or "0X".
  char prefix[3];
  std::size_t nPrefix = 0;
  if (negative)
    prefix[nPrefix++] = '-';
  else if (signAllowed && conv.plusSign)
    prefix[nPrefix++] = '+';
  else if (signAllowed && conv.spaceSign)
    prefix[nPrefix++] = ' ';
  if (hexPrefix) {
    prefix[nPrefix++] = '0';
    prefix[nPrefix++] = upper ? 'X' : 'x';
  }

  // Precision is the minimum digit count: "%.5d" of 42 adds three zeros, giving "00042".
  std::size_t zeros = 0;
  if (conv.precision > 0 && static_cast<std::size_t>(conv.precision) > nDigits)
    zeros = static_cast<std::size_t>(conv.precision) - nDigits;
  // "%#o": the first digit is always 0.
  if (base == 8 && conv.alternate && zeros == 0 && (nDigits == 0 || digits[0] != '0')) zeros = 1;

  const std::size_t body = nPrefix + zeros + nDigits;
  std::size_t pad = (conv.width > 0 && static_cast<std::size_t>(conv.width) > body)
                        ? static_cast<std::size_t>(conv.width) - body
                        : 0;
  // Zero fill applies only without '-' and without a precision, and then the width padding turns
  // into zeros after the prefix. Example: "%#08x" of 255 has body 4 ("0x" plus "ff"), so the pad
  // of 4 becomes zeros: "0x0000ff".
  const bool zeroFill = conv.zeroPad && !conv.leftAlign && conv.precision < 0;
  if (zeroFill) {
    zeros += pad;
    pad = 0;
  }
  if (!conv.leftAlign && pad) out.append(pad, ' ');
  out.append(prefix, nPrefix);
  if (zeros) out.append(zeros, '0');
  out.append(digits, nDigits);
  if (conv.leftAlign && pad) out.append(pad, ' ');
}

// Room for std::to_chars at the end of `out`; returns where it starts.
char* Reserve(std::string& out, std::size_t pos, std::size_t room) {
  // Grows out by the worst-case room; each caller then shrinks it to where std::to_chars stopped,
  // so no unused tail remains.
  out.resize(pos + room);
  return out.data() + pos;
}

// Widens the exponent of the scientific text ending `out` to three digits.
void WidenExponent(std::string& out, std::size_t from) {
  // Searches only from `from`, so earlier text is ignored; the exponent digits start two
  // characters past the 'e', after the sign. Example: "1.5e+05" has 2 digits and becomes
  // "1.5e+005".
  const std::size_t e = out.find('e', from);
  if (e == std::string::npos) return;
  const std::size_t digits = out.size() - (e + 2);
  if (digits < 3) out.insert(e + 2, 3 - digits, '0');
}

// Fixed notation of a non-negative finite value with `precision` decimals.
void RenderFixed(std::string& out, double value, int precision) {
  const std::size_t pos = out.size();
  // Below 1e17 there are at most 17 integer digits, so 20 bytes cover them and the point; the
  // largest doubles have 309 integer digits, hence 312. The decimals add the precision.
  const std::size_t room = (value < 1e17 ? 20 : 312) + static_cast<std::size_t>(precision);
  char* first = Reserve(out, pos, room);
  const auto r = std::to_chars(first, first + room, value, std::chars_format::fixed, precision);
  out.resize(static_cast<std::size_t>(r.ptr - out.data()));
}

// Scientific notation (two-digit exponent as produced by std::to_chars).
void RenderScientific(std::string& out, double value, int precision) {
  const std::size_t pos = out.size();
  // 16 bytes cover the leading digit, point, 'e', sign and exponent digits; the decimals add the
  // precision.
  const std::size_t room = 16 + static_cast<std::size_t>(precision);
  char* first = Reserve(out, pos, room);
  const auto r = std::to_chars(first, first + room, value, std::chars_format::scientific, precision);
  out.resize(static_cast<std::size_t>(r.ptr - out.data()));
}

// Reads the signed exponent after the 'e' that RenderScientific just wrote at or after `from`:
// "1.23e-05" gives -5.
int ParseExponent(const std::string& out, std::size_t from) {
  const std::size_t e = out.find('e', from);
  int value = 0;
  for (std::size_t i = e + 2; i < out.size(); ++i) value = value * 10 + (out[i] - '0');
  return out[e + 1] == '-' ? -value : value;
}

void RenderGeneral(std::string& out, double value, int precision, bool alternate) {
  // As in C's %g, precision P is 6 when unset and 1 when 0; the notation then depends on the
  // exponent X of the value rounded to P significant digits.
  const int p = precision < 0 ? 6 : (precision == 0 ? 1 : precision);
  const std::size_t pos = out.size();
  if (!alternate) {
    // std::to_chars renders "%.*g" itself, trailing zeros stripped: one pass.
    const std::size_t room = 24 + static_cast<std::size_t>(p);
    char* first = Reserve(out, pos, room);
    const auto r = std::to_chars(first, first + room, value, std::chars_format::general, p);
    out.resize(static_cast<std::size_t>(r.ptr - out.data()));
    WidenExponent(out, pos);
    return;
  }
  // "%#g" keeps its trailing zeros, which std::to_chars cannot: the exponent
  // of the rounded value picks the notation.
  RenderScientific(out, value, p - 1);
  const int x = ParseExponent(out, pos);
  // Fixed form is used when X lies in [-4, P). Example: "%#.3g" of 0.0001234 is scientific
  // "1.23e-04", so X = -4 and 3 - 1 + 4 = 6 decimals give "0.000123".
  if (x >= -4 && x < p) {
    out.resize(pos);
    const int decimals = p - 1 - x;
    RenderFixed(out, value, decimals);
    // Even with no decimals the alternate form keeps the point: "%#.2g" of 12 gives "12.".
    if (decimals == 0) out.push_back('.');
  } else {
    // One significant digit leaves no point in scientific form, so "%#.1g" of 1e10 gets one after
    // the digit: "1.e+10", then widened to "1.e+010".
    if (p == 1) out.insert(pos + 1, 1, '.');
    WidenExponent(out, pos);
  }
}

// "%a": the exact binary value in hex, "1.8p+0"; subnormals keep a leading 0
// and the exponent -1022. A precision rounds to nearest, ties to even.
void RenderHex(std::string& out, double value, int precision, bool alternate, bool upper) {
  // Splits the double into 11 exponent bits and 52 fraction bits. A biased exponent of 0 means
  // zero or subnormal, which keeps lead 0; callers pass a finite non-negative value.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent = 0;
  std::uint64_t lead = 0;
  if (biased != 0) {
    lead = 1;
    exponent = biased - 1023;
  } else if (mantissa != 0) {
    exponent = -1022;
  }

  // Thirteen hex digits hold the 52 fraction bits. Without a precision, trailing zero digits are
  // dropped: 1.5 prints "1.8p+0", and 1.0 drops all 13 and prints "1p+0".
  int nDigits = 13;
  if (precision < 0) {
    while (nDigits > 0 && (mantissa & 0xF) == 0) {
      mantissa >>= 4;
      --nDigits;
    }
  } else if (precision < 13) {
    // shift is the number of bits dropped, rest is their value and half is the midpoint; a tie
    // rounds up only when the kept value is odd. Example: "%.0a" of 1.5 keeps whole = 1 with rest
    // equal to half, so it rounds to 2 and prints "2p+0".
    const int shift = (13 - precision) * 4;
    std::uint64_t whole = (lead << 52) | mantissa;
    const std::uint64_t rest = whole & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    whole >>= shift;
    if (rest > half || (rest == half && (whole & 1))) ++whole;
    nDigits = precision;
    lead = whole >> (precision * 4);
    mantissa = whole & ((std::uint64_t{1} << (precision * 4)) - 1);
  }

  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out.push_back(hex[lead]);
  if (nDigits > 0 || alternate || precision > 0) out.push_back('.');
  for (int i = nDigits - 1; i >= 0; --i) out.push_back(hex[(mantissa >> (i * 4)) & 0xF]);
  // Precisions above 13 need no rounding; the exact fraction is padded with zeros.
  if (precision > 13) out.append(static_cast<std::size_t>(precision - 13), '0');
  out.push_back(upper ? 'P' : 'p');
  // The binary exponent is always signed and written in decimal, with at least one digit.
  out.push_back(exponent < 0 ? '-' : '+');
  char digits[8];
  const auto r = std::to_chars(digits, digits + sizeof digits, exponent < 0 ? -exponent : exponent);
  out.append(digits, r.ptr);
}

// The ANSI code page: a UTF-16 code unit above 0xFF has no byte.
char AnsiChar(char16_t unit) noexcept { return unit <= 0xFF ? static_cast<char>(unit) : '?'; }

// Counts code units up to the first zero but never past `limit`, so text cut by a precision need
// not be terminated within it.
std::size_t WideLength(const char16_t* psz, std::size_t limit) noexcept {
  std::size_t n = 0;
  while (n < limit && psz[n] != 0) ++n;
  return n;
}

}  // namespace

// A negative '*' width means left alignment with its magnitude, as in C. INT_MIN is handled
// separately because negating it overflows int, and every result is clamped to kMaxField.
void PrintfSpec::SetWidthArg(int value) noexcept {
  if (value < 0) {
    leftAlign = true;
    width = value == INT_MIN ? kMaxField : (-value > kMaxField ? kMaxField : -value);
  } else {
    width = value > kMaxField ? kMaxField : value;
  }
}

void PrintfSpec::SetPrecisionArg(int value) noexcept {
  // A negative '*' precision counts as none (-1).
  precision = value < 0 ? -1 : (value > kMaxField ? kMaxField : value);
}

// Returns the number of characters used after the '%', including the conversion letter, or 0 when
// the text ends early or the letter is unknown. Example: "-08.3lf" sets leftAlign, zeroPad, width
// 8, precision 3, length l and conversion 'f', and returns 7.
std::size_t ParsePrintfSpec(std::string_view text, PrintfSpec& conv) noexcept {
  conv = PrintfSpec{};
  const char* p = text.data();
  const char* const end = p + text.size();

  for (; p < end; ++p) {
    if (*p == '-')
      conv.leftAlign = true;
    else if (*p == '+')
      conv.plusSign = true;
    else if (*p == ' ')
      conv.spaceSign = true;
    else if (*p == '#')
      conv.alternate = true;
    else if (*p == '0')
      conv.zeroPad = true;
    else
      break;
  }

  auto readNumber = [&]() {
    int value = 0;
    // Saturates instead of overflowing: once value exceeds kMaxField / 10 it stays at the cap,
    // while the remaining digits are still consumed. The last step can land slightly above
    // kMaxField, which the return clamps.
    for (; p < end && IsDigit(*p); ++p) value = value > kMaxField / 10 ? kMaxField : value * 10 + (*p - '0');
    return value > kMaxField ? kMaxField : value;
  };

  if (p < end && *p == '*') {
    conv.widthFromArg = true;
    ++p;
  } else {
    conv.width = readNumber();
  }

  // A '.' with no digits after it gives precision 0, as in C.
  if (p < end && *p == '.') {
    ++p;
    if (p < end && *p == '*') {
      conv.precisionFromArg = true;
      ++p;
    } else {
      conv.precision = readNumber();
    }
  }

  if (p < end) {
    switch (*p) {
      case 'h':
        ++p;
        if (p < end && *p == 'h') {
          conv.length = PrintfLength::hh;
          ++p;
        } else {
          conv.length = PrintfLength::h;
        }
        break;
      case 'l':
        ++p;
        if (p < end && *p == 'l') {
          conv.length = PrintfLength::ll;
          ++p;
        } else {
          conv.length = PrintfLength::l;
        }
        break;
      case 'L': conv.length = PrintfLength::L; ++p; break;
      case 'q': conv.length = PrintfLength::ll; ++p; break;
      case 'j': conv.length = PrintfLength::j; ++p; break;
      case 'z': conv.length = PrintfLength::z; ++p; break;
      case 't': conv.length = PrintfLength::t; ++p; break;
      // 'I' alone means a pointer-sized length; I64 and I32 set a fixed width.
      case 'I':
        ++p;
        if (end - p >= 2 && p[0] == '6' && p[1] == '4') {
          conv.length = PrintfLength::I64;
          p += 2;
        } else if (end - p >= 2 && p[0] == '3' && p[1] == '2') {
          conv.length = PrintfLength::I32;
          p += 2;
        } else {
          conv.length = PrintfLength::z;
        }
        break;
      default: break;
    }
  }

  // A spec cut off before its letter is treated as not a conversion.
  if (p >= end) return 0;
  switch (*p) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
    case 'c': case 's': case 'p': case 'n': case '%':
      conv.conversion = *p;
      return static_cast<std::size_t>(p + 1 - text.data());
    default:
      return 0;
  }
}

// Values of the other kind are handed over: a real conversion prints the integer as a double, and
// 'c' prints its low byte.
void AppendPrintfInteger(std::string& out, const PrintfSpec& conv, std::int64_t value) {
  const char letter = conv.conversion;
  if (IsPrintfRealConversion(letter)) {
    AppendPrintfReal(out, conv, static_cast<double>(value));
    return;
  }
  if (letter == 'c') {
    AppendPrintfChar(out, conv, static_cast<char>(value));
    return;
  }

  // Example: "%hhd" of 200 is cut to 8 bits and sign-extended to -56, while "%hhu" of 200 stays
  // 200.
  const int bits = IntegerBits(conv.length);
  const std::uint64_t raw = static_cast<std::uint64_t>(value);
  const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << bits) - 1);
  const std::uint64_t cut = raw & mask;

  if (letter == 'u' || letter == 'o' || letter == 'x' || letter == 'X') {
    const int base = letter == 'u' ? 10 : (letter == 'o' ? 8 : 16);
    const bool hex = base == 16;
    // The '#' prefix "0x" is left off for zero, as in C.
    AppendIntegerDigits(out, conv, cut, false, false, base, letter == 'X', hex && conv.alternate && cut != 0);
    return;
  }

  // Signed: sign-extend the cut value.
  const std::int64_t extended =
      bits >= 64 ? value : static_cast<std::int64_t>(cut << (64 - bits)) >> (64 - bits);
  const bool negative = extended < 0;
  // The negation is done in unsigned arithmetic, so INT64_MIN yields magnitude 2^63 without
  // overflow.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(extended) : static_cast<std::uint64_t>(extended);
  AppendIntegerDigits(out, conv, magnitude, negative, true, 10, false, false);
}

void AppendPrintfReal(std::string& out, const PrintfSpec& conv, double value) {
  char letter = conv.conversion;
  // For integer and 'c' conversions the value is truncated toward zero; NaN becomes 0 and
  // out-of-range values saturate at the int64 limits, so the cast cannot overflow.
  if (IsPrintfIntegerConversion(letter) || letter == 'c') {
    std::int64_t whole = 0;
    if (std::isnan(value))
      whole = 0;
    else if (value >= 9223372036854775807.0)
      whole = std::numeric_limits<std::int64_t>::max();
    else if (value <= -9223372036854775808.0)
      whole = std::numeric_limits<std::int64_t>::min();
    else
      whole = static_cast<std::int64_t>(value);
    AppendPrintfInteger(out, conv, whole);
    return;
  }
  // Any other letter, such as 's', prints the value as %g.
  if (!IsPrintfRealConversion(letter)) letter = 'g';
  const bool upper = letter >= 'A' && letter <= 'Z';
  const char kind = static_cast<char>(upper ? letter - 'A' + 'a' : letter);

  const std::size_t start = out.size();
  // The sign comes from the sign bit, so -0.0 keeps its minus and a negative NaN prints "-nan".
  if (std::signbit(value))
    out.push_back('-');
  else if (conv.plusSign)
    out.push_back('+');
  else if (conv.spaceSign)
    out.push_back(' ');

  // Infinity and NaN ignore precision and zero padding; only spaces widen them.
  if (!std::isfinite(value)) {
    out.append(std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"));
    FinishField(out, conv, start, start, false);
    return;
  }

  const double magnitude = std::fabs(value);
  // Marks where zero padding goes: right after the sign, or after "0x" for 'a'.
  std::size_t zeroAt = out.size();
  const std::size_t body = out.size();
  switch (kind) {
    case 'f': {
      const int precision = conv.precision < 0 ? 6 : conv.precision;
      RenderFixed(out, magnitude, precision);
      // '#' with precision 0 keeps the point: "%#.0f" of 3 gives "3.".
      if (conv.alternate && precision == 0) out.push_back('.');
      break;
    }
    case 'e': {
      const int precision = conv.precision < 0 ? 6 : conv.precision;
      RenderScientific(out, magnitude, precision);
      // With precision 0 there is one digit, and the point goes right after it: "%#.0e" of 5 gives
      // "5.e+000" once widened.
      if (conv.alternate && precision == 0) out.insert(body + 1, 1, '.');
      WidenExponent(out, body);
      break;
    }
    case 'g':
      RenderGeneral(out, magnitude, conv.precision, conv.alternate);
      break;
    default:  // 'a'
      out.push_back('0');
      out.push_back(upper ? 'X' : 'x');
      zeroAt = out.size();
      RenderHex(out, magnitude, conv.precision, conv.alternate, upper);
      break;
  }
  // Uppercase only needs 'e' turned into 'E'; 'a' already wrote its own case.
  if (upper && kind != 'a')
    for (std::size_t i = body; i < out.size(); ++i)
      if (out[i] == 'e') out[i] = 'E';
  FinishField(out, conv, start, zeroAt, true);
}

void AppendPrintfString(std::string& out, const PrintfSpec& conv, std::string_view text) {
  // Precision truncates the text, and the width counts what remains.
  if (conv.precision >= 0 && text.size() > static_cast<std::size_t>(conv.precision))
    text = text.substr(0, static_cast<std::size_t>(conv.precision));
  // pad is negative when the text already fills the width, and Pad then adds nothing.
  const long long pad = static_cast<long long>(conv.width) - static_cast<long long>(text.size());
  if (!conv.leftAlign) Pad(out, pad, ' ');
  out.append(text);
  if (conv.leftAlign) Pad(out, pad, ' ');
}

void AppendPrintfString(std::string& out, const PrintfSpec& conv, const char* psz) {
  if (psz == nullptr) {
    // A null string prints "(null)", unless a precision below 6 would cut it, in which case it
    // prints nothing.
    AppendPrintfString(out, conv, std::string_view(conv.precision < 0 || conv.precision >= 6 ? "(null)" : ""));
    return;
  }
  // With a precision, strnlen reads no further than that many bytes, so the array need not be
  // terminated within it.
  const std::size_t length = conv.precision < 0 ? std::strlen(psz) : strnlen(psz, static_cast<std::size_t>(conv.precision));
  AppendPrintfString(out, conv, std::string_view(psz, length));
}

void AppendPrintfString(std::string& out, const PrintfSpec& conv, std::u16string_view text) {
  if (conv.precision >= 0 && text.size() > static_cast<std::size_t>(conv.precision))
    text = text.substr(0, static_cast<std::size_t>(conv.precision));
  const long long pad = static_cast<long long>(conv.width) - static_cast<long long>(text.size());
  if (!conv.leftAlign) Pad(out, pad, ' ');
  const std::size_t at = out.size();
  out.resize(at + text.size());
  // Each UTF-16 unit becomes one byte; units above 0xFF, including each half of a surrogate pair,
  // become '?'.
  for (std::size_t i = 0; i < text.size(); ++i) out[at + i] = AnsiChar(text[i]);
  if (conv.leftAlign) Pad(out, pad, ' ');
}

void AppendPrintfChar(std::string& out, const PrintfSpec& conv, char ch) {
  AppendPrintfString(out, conv, std::string_view(&ch, 1));
}

void AppendPrintfPointer(std::string& out, const PrintfSpec& conv, const void* pointer) {
  if (pointer == nullptr) {
    // The precision is dropped so "(nil)" is never cut; width and alignment still apply.
    PrintfSpec text = conv;
    text.precision = -1;
    AppendPrintfString(out, text, std::string_view("(nil)"));
    return;
  }
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
  // Pointers always carry "0x" and may take '+' or ' ', since signs are allowed here.
  AppendIntegerDigits(out, conv, address, false, true, 16, false, true);
}

void FormatPrintfV(std::string& out, const char* format, va_list args) {
  // A null format appends nothing.
  if (format == nullptr) return;
  const char* p = format;
  const char* const end = format + std::strlen(format);
  while (p < end) {
    // Literal text up to the next '%' is copied in one append.
    const char* percent = static_cast<const char*>(std::memchr(p, '%', static_cast<std::size_t>(end - p)));
    if (percent == nullptr) {
      out.append(p, end);
      break;
    }
    out.append(p, percent);
    PrintfSpec conv;
    const std::size_t used = ParsePrintfSpec(std::string_view(percent + 1, static_cast<std::size_t>(end - percent - 1)), conv);
    if (used == 0) {  // not a conversion: copy the '%' and go on with the text after it
      out.push_back('%');
      p = percent + 1;
      continue;
    }
    p = percent + 1 + used;
    // '*' arguments are read before the value, width first, in the order the format gives them.
    if (conv.widthFromArg) conv.SetWidthArg(va_arg(args, int));
    if (conv.precisionFromArg) conv.SetPrecisionArg(va_arg(args, int));

    const PrintfLength length = conv.length;
    // The length decides which type is read from the va_list; h and hh still read int, the
    // promoted type.
    const bool wide64 = length == PrintfLength::ll || length == PrintfLength::L || length == PrintfLength::I64 ||
                        length == PrintfLength::j;
    const bool pointerSized = length == PrintfLength::z || length == PrintfLength::t;
    switch (conv.conversion) {
      case '%':
        out.push_back('%');
        break;
      case 'd':
      case 'i': {
        std::int64_t v;
        if (wide64)
          v = va_arg(args, long long);
        else if (pointerSized)
          v = va_arg(args, std::ptrdiff_t);
        else
          v = va_arg(args, int);
        AppendPrintfInteger(out, conv, v);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        std::uint64_t v;
        if (wide64)
          v = va_arg(args, unsigned long long);
        else if (pointerSized)
          v = va_arg(args, std::size_t);
        else
          v = va_arg(args, unsigned int);
        // The bits pass through int64 unchanged, and AppendPrintfInteger cuts them back to the
        // length's width.
        AppendPrintfInteger(out, conv, static_cast<std::int64_t>(v));
        break;
      }
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
        // A long double is narrowed to double before formatting.
        const double v = length == PrintfLength::L ? static_cast<double>(va_arg(args, long double))
                                                   : va_arg(args, double);
        AppendPrintfReal(out, conv, v);
        break;
      }
      case 'c':
        // %lc reads a UTF-16 unit promoted to int and maps it to a single byte.
        if (length == PrintfLength::l)
          AppendPrintfChar(out, conv, AnsiChar(static_cast<char16_t>(va_arg(args, int))));
        else
          AppendPrintfChar(out, conv, static_cast<char>(va_arg(args, int)));
        break;
      case 's':
        if (length == PrintfLength::l) {
          // %ls reads UTF-16 text, measured only up to the precision; a null pointer prints as a
          // null narrow string.
          const char16_t* text = va_arg(args, const char16_t*);
          if (text == nullptr)
            AppendPrintfString(out, conv, static_cast<const char*>(nullptr));
          else
            AppendPrintfString(out, conv,
                               std::u16string_view(text, WideLength(text, conv.precision < 0
                                                                              ? std::numeric_limits<std::size_t>::max()
                                                                              : static_cast<std::size_t>(conv.precision))));
        } else {
          AppendPrintfString(out, conv, va_arg(args, const char*));
        }
        break;
      case 'p':
        AppendPrintfPointer(out, conv, va_arg(args, const void*));
        break;
      case 'n':  // the count is never stored: take the pointer and print nothing
        (void)va_arg(args, void*);
        break;
      default:
        break;
    }
  }
}

// The variadic front end appends to out rather than replacing its contents.
void FormatPrintf(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatPrintfV(out, format, args);
  va_end(args);
}

}  // namespace zv
