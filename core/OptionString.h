// The option string of Initialize and its DriverSetup part.
//
// An option string is a list of name=value pairs separated by commas; it sets
// the six IVI switches ("cache", "interchangecheck", "queryinstrstatus",
// "rangecheck", "recordcoercions", "simulate", each with one of the words
// true, VI_TRUE, 1, false, VI_FALSE, 0 in any letter case). It may carry a
// DriverSetup part: everything after the first "DriverSetup=" (any letter
// case, blanks allowed before the "="), with keys of its own: Model, Trace,
// TraceName, TraceSizeMax, TraceArray, TraceArraySizeMax, TraceSaveInterval,
// TraceTransform; "NumPhases:" may be written for "NumPhases=". The
// DriverSetup part is applied first, then the switch pairs.
//
// The operations themselves are members of CDriver (ParseOptionString,
// SplitNameValuePairs, ProcessInitOption, ProcessDriverSetup,
// ProcessDriverSetupOption, ApplyModelInitialSetting); this header holds the
// pieces of their grammar.
#pragma once

#include "platform/CString.h"
#include "platform/ComTypes.h"

namespace zv {

// Finds the DriverSetup marker: the first "DRIVERSETUP=" of the upper-cased
// options, or else the first "DRIVERSETUP " followed by white space and "="
// (the marker then runs to the end when only white space follows). On success
// [start, end) is the marker, "=" included.
bool FindDriverSetupMarker(const CString& options, int& start, int& end);

// Reads an option value as a boolean: true, VI_TRUE, 1 or false, VI_FALSE, 0,
// without regard to case; false for any other text.
bool ParseOptionBoolean(const CString& text, bool& value);

// Reads a decimal integer as atoi does: leading white space, one optional
// sign, then digits up to the first other character; 0 without digits. A
// value beyond the 32-bit range gives the nearest limit.
LONG ParseLeadingDecimal(const CString& text);

}  // namespace zv
