// The printf renderer of the system: every number the driver prints goes
// through it. It produces exactly what C printf produces in the "C" locale,
// with the platform's fixed choices:
//   - the exponent of e, E, g and G has at least three digits ("1.5e+003");
//     width and zero padding apply to the widened text;
//   - "I64" is the 64-bit size prefix and "I32" the 32-bit one ("I" alone is
//     the size of a pointer), and `l` means 32 bits: "%ld" takes an int32_t,
//     "%lx" of -1 is "ffffffff";
//   - "%ls" and "%lc" take UTF-16 text (OLECHAR) and print it through the
//     ANSI code page (ISO-8859-1; a code unit above 0xFF prints as '?');
//   - "%n" is accepted and its pointer taken from the arguments, but nothing
//     is ever stored through it;
//   - "%Lf" and the other `L` reals take a long double and print it as the
//     nearest double.
// The process locale is never consulted: the decimal point is always '.'.
// Rendering appends to the caller's string and allocates nothing else.
//
// The single-conversion functions (AppendPrintfInteger, AppendPrintfReal, ...)
// let other format engines render one already-fetched value under a parsed
// conversion, without a variable argument list.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// The size prefix of a conversion. `None` and `l` read 32 bits, `hh` 8, `h` 16,
// `ll`, `L`, `I64`, `j` 64; `z`, `t` and "I" the size of a pointer.
enum class PrintfLength : std::uint8_t { None, hh, h, l, ll, L, I32, I64, z, j, t };

// One parsed conversion: %[flags][width][.precision][length]conversion.
struct PrintfSpec {
  bool leftAlign = false;         // '-'
  bool plusSign = false;          // '+'
  bool spaceSign = false;         // ' '
  bool alternate = false;         // '#'
  bool zeroPad = false;           // '0'
  bool widthFromArg = false;      // width was "*": the caller supplies it (SetWidthArg)
  bool precisionFromArg = false;  // precision was ".*": the caller supplies it (SetPrecisionArg)
  int width = 0;                  // minimum field width; 0 = none
  int precision = -1;             // -1 = none
  PrintfLength length = PrintfLength::None;
  char conversion = 0;  // one of d i u o x X e E f F g G a A c s p n %

  // The "*" rules: a negative width means '-' with its magnitude; a negative
  // precision means none.
  void SetWidthArg(int value) noexcept;
  void SetPrecisionArg(int value) noexcept;
};

constexpr bool IsPrintfIntegerConversion(char c) noexcept {
  return c == 'd' || c == 'i' || c == 'u' || c == 'o' || c == 'x' || c == 'X';
}
constexpr bool IsPrintfRealConversion(char c) noexcept {
  return c == 'e' || c == 'E' || c == 'f' || c == 'F' || c == 'g' || c == 'G' || c == 'a' || c == 'A';
}

// Parses one conversion from `text`, which starts just after the '%'.
// Returns the number of characters consumed (conversion character included),
// or 0 when `text` does not start with a valid conversion (conv is then unspecified).
std::size_t ParsePrintfSpec(std::string_view text, PrintfSpec& conv) noexcept;

// Integer conversions (d i u o x X). The value is first cut to the width of
// the conv's length (8, 16, 32 or 64 bits), then read as signed (d, i) or
// unsigned (u, o, x, X); an unsigned 64-bit value passes as its bit pattern
// (static_cast<std::int64_t>). With 'c' the value prints as a character, with
// a real conversion as a double; anything else prints as 'd'.
void AppendPrintfInteger(std::string& out, const PrintfSpec& conv, std::int64_t value);

// Real conversions (e E f F g G a A). With an integer conversion the value is
// truncated toward zero (NaN as 0, clamped to the 64-bit range) and printed
// by AppendPrintfInteger; anything else prints as 'g'.
void AppendPrintfReal(std::string& out, const PrintfSpec& conv, double value);

// "%s": the precision limits the characters taken, the width pads with spaces.
void AppendPrintfString(std::string& out, const PrintfSpec& conv, std::string_view text);
// Zero-terminated text; null prints as "(null)" (nothing when the precision is below 6).
void AppendPrintfString(std::string& out, const PrintfSpec& conv, const char* psz);
// UTF-16 text through the ANSI code page.
void AppendPrintfString(std::string& out, const PrintfSpec& conv, std::u16string_view text);

// "%c".
void AppendPrintfChar(std::string& out, const PrintfSpec& conv, char ch);

// "%p": "0x" and the address in hex; null prints as "(nil)".
void AppendPrintfPointer(std::string& out, const PrintfSpec& conv, const void* pointer);

// Renders the format with the arguments and appends the text to `out`. A conv
// that does not parse is copied as literal text. A null format appends nothing.
void FormatPrintfV(std::string& out, const char* format, va_list args);
void FormatPrintf(std::string& out, const char* format, ...);

}  // namespace zv
