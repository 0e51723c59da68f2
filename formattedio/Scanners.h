// The scanners behind the single-value items of the scan engine: integers,
// reals, characters, lines, the rest of a message, words, scan-set tokens and
// enum replies. Each reads one token of the current message from an IIoBuffer
// and stores it through the destination that the item takes from the
// argument list.
//
// Reading rules shared by every scanner:
//  - A further character is read only while the last read said S_MORE_DATA:
//    nothing reads past the end of the message.
//  - A character that ends a token without belonging to it is pushed back, so
//    the next item reads it; the message then has unread data again, and the
//    status says S_MORE_DATA even when that character was its last.
//  - The result is the status of the last read (S_MORE_DATA, or S_OK when the
//    token took the last character of the message) or the first failure.
//    A failed item leaves a number destination unchanged; characters read
//    before the failure stay consumed.
//
// Numbers are converted by the C library's rules in the C locale, whatever
// the locale of the process: strtoi64 for integers (a value equal to the
// largest or smallest 64-bit integer counts as an overflow and is refused),
// strtod for reals (an overflow to infinity is refused, an underflow reads as
// 0), strtol for reals in another base.
//
// `conversion` is the item's working copy of its text after PrepareFormatSpec
// (formattedio/FormatRead.h): the "#" arguments are taken and the asterisk of
// a suppressed item is gone. `width` counts characters, -1 for no limit.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/IEnumFormatter.h"
#include "formattedio/FormatArgs.h"
#include "formattedio/FormatCache.h"
#include "io/IIoBuffer.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

namespace zv {

// White space of the C library: space, TAB, line feed, vertical tab, form
// feed, carriage return.
constexpr bool IsScanSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The characters that end a token: a set of delimiter characters (the zero
// character always among them), the characters outside a scan set, or none.
class TokenDelimiters {
 public:
  // No character is a delimiter: a token runs to its maximum length or to the
  // end of the message.
  TokenDelimiters() noexcept = default;

  // Each character of `chars` is a delimiter, and so is the zero character.
  static TokenDelimiters FromString(std::string_view chars) noexcept;

  // Every character that the scan set does not accept is a delimiter. `set`
  // is the text between the brackets: a leading caret negates it, a minus
  // sign between two characters is a range (a reversed or open-ended one is
  // the literal characters). An empty set, or a lone caret, accepts nothing.
  // The zero character is never accepted.
  static TokenDelimiters FromScanset(std::string_view set) noexcept;

  bool Contains(char c) const noexcept {
    const auto u = static_cast<unsigned char>(c);
    return ((m_bits[u >> 6] >> (u & 63)) & 1u) != 0;
  }
  // True when the delimiters are exactly the space and the zero character
  // (a word item), after which a discarded rest also drops white space.
  bool IsSingleSpace() const noexcept { return m_singleSpace; }

 private:
  void Add(unsigned char c) noexcept { m_bits[c >> 6] |= std::uint64_t{1} << (c & 63); }

  std::uint64_t m_bits[4] = {0, 0, 0, 0};
  bool m_singleSpace = false;
};

// Options of ReadToken; combine with |.
enum TokenOption : unsigned {
  kTokenSkipLeading = 1u << 0,       // white space before the token is passed over, not counted
  kTokenDiscardRest = 1u << 1,       // a token cut by its maximum length drops the rest of itself
  kTokenTerminate = 1u << 2,         // a zero character follows the stored text (8-bit buffers)
  kTokenQuoted = 1u << 3,            // delimiters inside quotes do not end the token; outside
                                     // quotes only quote characters are stored
  kTokenDropQuotes = 1u << 4,        // in quote mode, the quote characters are not stored
  kTokenConsumeDelimiter = 1u << 5,  // the delimiter that ended the token is not pushed back
  kTokenKeepDelimiter = 1u << 6,     // the delimiter is stored after the token and stays consumed
};

// Reads the next character of the message. `got` is false when the message
// ended without one (an empty reply): the status is then S_OK and `*c` is 0.
HRESULT ReadScanChar(IIoBuffer* buffer, char* c, bool* got);

// Makes the last character read unread again; on success `*status` becomes
// S_MORE_DATA, since the message has that character left. A failure of the
// push-back is returned and `*status` stays.
HRESULT PushBackScanChar(IIoBuffer* buffer, HRESULT* status);

}  // namespace zv

// ---------------------------------------------------------------- conversions

// True when the character is a digit of the base (2, 8, 10 or 16; letters of
// base 16 in either case); false for any other base.
bool IsDigitInBase(char ch, int base) noexcept;

// Converts `text` as the C library's 64-bit conversion does in the base
// (leading white space, a sign, in base 16 an optional "0x" or "0X", digits up
// to the first other character) and checks the range of T: BYTE 0 to 255,
// SHORT, LONG, and LONGLONG without its two extreme values. E_POINTER for a
// null output; E_UNEXPECTED for no digit, an overflow or a value out of range.
// T: BYTE, SHORT, LONG, LONGLONG.
template <class T>
HRESULT ConvertInteger(std::string_view text, T* value, int base);

// Base 10: the C library's decimal conversion to double; E_UNEXPECTED when
// nothing converts or the value overflows to infinity; an underflow gives 0
// (or the nearest subnormal). Other bases: the C library's conversion to a
// signed 32-bit integer, taken as a double; 2147483647 and -2147483648 (that
// conversion's overflow values) are refused. For float, a magnitude above
// 3.4028234663852886e38, or strictly between 2.2250738585072014e-308 and
// 1.1754943508222875e-38, is refused; otherwise the nearest float is stored.
// E_POINTER for a null output. T: float, double.
template <class T>
HRESULT ConvertReal(std::string_view text, T* value, int base);

// ---------------------------------------------------------------- scanners

// Reads one integer token: leading white space, a sign, in base 16 a "0x"
// prefix, digits of the base given by its conversion letter (x: 16,
// o: 8, d, i, u: 10). A conversion holding an IEEE-488.2 form ("@H") is handed to
// ScanIeeeInteger. T: BYTE, SHORT, LONG, LONGLONG.
template <class T>
HRESULT ScanInteger(IIoBuffer* buffer, const CString& conversion, LONG width, T* value);

// Reads one decimal real token (sign, digits, point, fraction, exponent).
// A conversion holding an IEEE-488.2 form is handed to ScanIeeeReal. T: float, double.
template <class T>
HRESULT ScanReal(IIoBuffer* buffer, const CString& conversion, LONG width, T* value);

// ScanReal for float and double, ScanInteger for the integer types.
template <class T>
HRESULT ScanNumber(IIoBuffer* buffer, const CString& conversion, LONG width, T* value) {
  if constexpr (std::is_floating_point_v<T>)
    return ScanReal<T>(buffer, conversion, width, value);
  else
    return ScanInteger<T>(buffer, conversion, width, value);
}

// Takes the next argument as the destination of a T and stores the value.
// E_INVALIDARG for a missing argument, one of another kind or a null pointer.
// T: BYTE, SHORT, LONG, LONGLONG, float, double.
template <class T>
HRESULT StoreArgument(T value, zv::FormatArgs& args);

// Reads one token: up to `maxLength` characters taken (-1: no limit) that end
// at a delimiter, with the options above. The destination (null: read and
// drop) receives the stored characters: an 8-bit buffer must hold maxLength
// plus 1 characters, a CString is appended to. `count` (may be null) receives
// the number of characters stored when there is a destination. `lastChar`
// (may be null) receives the last character read when the message has more
// data, else 0. An 8-bit destination without a maximum length is refused
// (E_UNEXPECTED): its size would be unknown.
HRESULT ReadToken(IIoBuffer* buffer, LONG maxLength, LONG* count, const zv::TokenDelimiters& delimiters,
                  unsigned options, char* destination, char* lastChar);
HRESULT ReadToken(IIoBuffer* buffer, LONG maxLength, LONG* count, const zv::TokenDelimiters& delimiters,
                  unsigned options, CString* destination, char* lastChar);

// The delimiters of a scan-set item: the text between its first "[" and the
// first "]" after it. A set of a caret and one character excludes that one
// character alone; any other set is a scan set. E_INVALIDARG when the item
// has no "[" or no "]".
HRESULT ParseScanset(std::string_view item, zv::TokenDelimiters* delimiters);

// The item handlers. Each takes what its item needs from the argument list:
// first one pointer to a 32-bit integer per "#", then, unless the item is
// suppressed, its destination.

// "%d" family: BYTE (size letter b), SHORT (h), LONGLONG (I), LONG (l or none).
HRESULT ScanIntegerItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
// "%f" family: double (l or L), float (none).
HRESULT ScanRealItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
// "%c": the width's number of characters (1 without a width) into an 8-bit
// buffer of that size, without a terminating zero.
HRESULT ScanCharacters(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
// "%T" (a line: its line feed kept), "%t" (the rest of the message), "%s" (a
// word: up to a space) and "%[...]" (a scan-set token), into an 8-bit buffer,
// a CString ("$C") or a BSTR ("$B", the BSTR held before is freed). The width
// of "%T", "%t", "%s" and of a "%#[...]" is the size of an 8-bit buffer, its
// terminating zero included; a literal width of "%[...]" counts the
// characters, so its buffer holds one more. An 8-bit destination needs such a
// width: without one (or with a "#" value of 0 or less) the item is refused
// with E_UNEXPECTED before anything is read.
HRESULT ScanString(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args,
                   const zv::TokenDelimiters& delimiters, unsigned options);
// The line, rest-of-message and word items with their settings.
HRESULT ScanLine(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
HRESULT ScanRest(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
HRESULT ScanWord(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
HRESULT ScanScanset(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
// "%{Name}s" and "%{Name}[...]": one enum reply converted by the formatter's
// ParseEnum into a LONG, or into a 16-bit VARIANT_BOOL when the name is
// VARIANT_BOOL. E_INVALIDARG without a formatter.
HRESULT ScanEnum(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args);
HRESULT ScanEnumScanset(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args);
