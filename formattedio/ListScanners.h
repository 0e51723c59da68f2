// The list items of the scan engine: integer lists ("%,3d"), real lists
// ("%(;)#lf"), string lists ("%10,4s", "%,$S$Bs") and enum-name lists
// ("%{VARIANT_BOOL},#s"), read into the caller's array (which holds the
// item's element count) or into a new SAFEARRAY ("$S") that replaces the
// caller's.
//
// A list mark is a comma (the comma is the only separator) or a parenthesised
// set of separator letters: comma, semicolon and colon stand for themselves,
// s for a space, t for a TAB, r for a carriage return and n for a line feed.
// After an element, white space that is not a separator is passed over; a
// separator continues the list, any other character ends it and stays
// consumed. A separator that is itself white space continues the list like
// any other separator.
#pragma once

#include <vector>

#include "core/IEnumFormatter.h"
#include "formattedio/FormatArgs.h"
#include "formattedio/FormatCache.h"
#include "io/IIoBuffer.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

// Parses and removes the list mark of a list conversion, and the element count that
// follows it: `count` receives the count (-1 without one), `separators` the
// separator characters. What remains is a single-value conversion ("%,3$Sld" leaves
// "%$Sld"). E_POINTER for a null count or separator output; E_INVALIDARG for
// a letter in the parentheses that names no separator; E_UNEXPECTED for a
// conversion without a list mark. The list writers use it too.
HRESULT ParseListSeparators(CString& conversion, LONG* count, CString* separators);

// Prepares a list item: PrepareFormatSpec (formattedio/FormatRead.h), then
// ParseListSeparators, then, unless the item is suppressed, the destination:
// with "$S" (removed from the conversion) a pointer to the caller's SAFEARRAY
// pointer, else the caller's array, which needs an element count
// (E_UNEXPECTED without one). E_INVALIDARG for a missing or null destination.
// `width`, `countPointer` and `enumName` may be null.
HRESULT PrepareArraySpec(CString& conversion, zv::FormatArgs& args, bool* suppressed, LONG* width, LONG* count,
                         LONG** countPointer, const zv::FormatArg** arrayArgument, SAFEARRAY*** safeArray,
                         CString* separators, CString* enumName);

// Copies at most `width` characters of the text and a terminating zero into
// the buffer that buffers[index] names (width plus 1 bytes). E_INVALIDARG when
// that pointer is null.
HRESULT CopyScannedStrings(const CString& text, LONG width, LONG index, char* const* buffers);

// A new one-dimensional, zero-based SAFEARRAY of VT_BSTR, VT_I2 or VT_I4 with
// the collected elements (none included); collected BSTRs move into it.
// E_POINTER for a null output. T: BSTR, SHORT, LONG.
template <class T>
HRESULT CreateSafeArrayFromList(std::vector<T>& elements, SAFEARRAY** array);

// The list item handlers.
HRESULT ScanIntegerListItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
HRESULT ScanRealListItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
HRESULT ScanStringListItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
HRESULT ScanEnumListItem(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args);
