// What the session's number transfers share with its list transfers: the
// text a number is written as, and the range check of a number read as a
// double before it is stored into a narrower element type.
//
// T is one of the element types BYTE, SHORT, LONG, float and double.
#pragma once

#include <string>

#include "core/IErrorReporter.h"
#include "platform/ComTypes.h"

// Checks that a value read as a double fits T before it is stored (by
// truncation toward zero for the integers, by rounding for float):
//   BYTE  0 to 255, SHORT -32768 to 32767, LONG -2147483648 to 2147483647,
//         all inclusive and compared before truncation (255.5 and -0.5 are
//         refused for a BYTE); not-a-number is refused, since it has no
//         integer value;
//   float a magnitude up to the largest float, and none strictly between
//         the smallest normal double and the smallest normal float (such a
//         value would lose its digits); zero, magnitudes at or below the
//         smallest normal double (stored as 0) and not-a-number pass;
//   double no check.
// A refused value is reported as an I/O failure with the detail
// "Overflow or underflow reading value of '<value as %e>' into a <type>."
// and the report's result is returned; S_OK otherwise.
template <class T>
HRESULT CheckRange(IErrorReporter& reporter, double value);

namespace zv {

// Appends the decimal text of a number as it goes to the instrument:
// integers as "%d" (a BYTE as its unsigned value); reals as the shortest
// "%.<n>g" rendering that reads back as the same value (n from 15 to 17 for
// a double, from 6 to 9 for a float), so that no significant digit is lost
// and a short value stays short: 0.1 as "0.1", 1.5e-9 as "1.5e-009",
// 1e20 as "1e+020". The exponent has at least three digits and the decimal
// point is '.', whatever the process locale.
template <class T>
void AppendNumberText(std::string& out, T value);

}  // namespace zv
