// The IEEE-488.2 numeric forms of number items: "@1" (NR1, an integer), "@2"
// (NR2, with a decimal point), "@3" (NR3, with an exponent), and the
// non-decimal forms "@H" ("#H" and hexadecimal digits), "@Q" ("#Q" and octal
// digits) and "@B" ("#B" and binary digits). The prefixes are case-sensitive
// both ways.
//
// Writing rounds to an integer for "@1", "@H", "@Q" and "@B" (add 0.5, round
// down; a real outside the 32-bit range or NaN gives -2147483648); 64-bit
// integers keep all their bits in "@1", "@H" and "@Q" and go through a double
// in "@B". Negative values show as their two's complement in the non-decimal
// forms. Reading takes NRf text for the decimal forms and unsigned digits
// after the prefix for the others.
//
// The conversion is the item's working copy of its text ("%0@H8d"), as the number
// writers and scanners hold it.
#pragma once

#include <cstdint>
#include <string>

#include "io/IIoBuffer.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

// Renders `value` in the form named by the letter after the "@" at `atPos` of
// the conversion, with the conversion's flags, width and precision; the text is appended
// to `text`. E_UNEXPECTED for a letter other than 1, 2, 3, H, Q, B (nothing
// appended). T: BYTE, short, LONG, LONGLONG, float, double.
template <class T>
HRESULT PrintIeeeNumber(const CString& conversion, int atPos, T value, std::string& text);

// The "@B" form: "#B", the rounded value in binary digits (zero flag, width,
// precision and "-" of the conversion applied). Appends to `text`.
template <class T>
HRESULT PrintIeeeBinary(const CString& conversion, T value, std::string& text);

// Reads one integer in the form `form` ('1', '2', '3', 'H', 'Q' or 'B') from
// the buffer; `width` limits the characters of the decimal forms (-1: none).
// The conversion no longer holds the "@" and its letter. S_MORE_DATA or S_OK on
// success (S_OK: the number ended the message); E_UNEXPECTED for an unknown
// letter, a missing prefix or digit, or a value outside T's range (the out
// value is then unchanged); E_POINTER for a null out pointer.
// T: BYTE, short, LONG, LONGLONG.
template <class T>
HRESULT ScanIeeeInteger(IIoBuffer* buffer, CString& conversion, char form, LONG width, T* value);

// The decimal forms of an integer: NRf text, of which the leading integer is
// taken ("12.7" gives 12).
template <class T>
HRESULT ScanIeeeDecimal(IIoBuffer* buffer, CString& conversion, LONG width, T* value);

// Reads one real in the form `form`: NRf text for '1', '2' and '3', else the
// prefix and digits read as a 32-bit number (2147483647 and more refused).
// T: float, double.
template <class T>
HRESULT ScanIeeeReal(IIoBuffer* buffer, CString& conversion, char form, LONG width, T* value);

// Reads white space, then "#" and the form letter; E_UNEXPECTED when either
// differs (the characters read stay consumed).
HRESULT ExpectBasePrefix(IIoBuffer* buffer, char form);

namespace zv {

// The value rounded for the "@1", "@H", "@Q" and "@B" forms: add 0.5, round
// down, as a signed 32-bit integer; out of range or NaN gives INT32_MIN.
std::int32_t RoundIeeeValue(double value) noexcept;

}  // namespace zv
