// Text across the C boundary: 8-bit text (ANSI code page, ISO-8859-1) at the
// C functions, COM strings (BSTR) at the driver's interfaces.
#pragma once

#include "capi/zvscope.h"
#include "platform/ComTypes.h"

// A new COM string holding the text, which the caller frees; a null text
// gives a null string (an empty one to the COM side). E_OUTOFMEMORY leaves
// *out null.
HRESULT ToBstr(BSTR* out, ViConstString text) noexcept;

// Copies a COM string into a caller's buffer by the IVI string return rule,
// counting bytes of the 8-bit text, terminator included:
// - null buffer or size 0: nothing is written; the result is the size the
//   text needs (length + 1);
// - negative size, or a size of at least length + 1: the whole text and a
//   terminator are copied; the result is 0;
// - a smaller positive size: size - 1 bytes and a terminator are copied; the
//   result is length + 1.
// A null COM string counts as an empty text, as does one that cannot be
// converted.
ViInt32 CopyBstrToBuffer(BSTR text, ViChar* buffer, ViInt32 size) noexcept;
