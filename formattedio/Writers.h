// The print writers of the items that write many values from one argument:
// number, string and enum lists ("%,3d", "%(;)*.2f", "%,$S$Bs",
// "%{VARIANT_BOOL},2s"), definite and indefinite binary blocks ("%3hb",
// "%$SZb", "%2hB") and raw binary data ("%2!olhy").
//
// The elements come from a pointer with a count (from the item or a "*"
// argument) or, with "$S", from a one-dimensional zero-based SAFEARRAY. A list
// renders each element with the single-value writer and the item's flags,
// width, precision and "@" form, with the separator between elements. A
// definite block writes "#", the number of length digits, the length in bytes
// and the data; an indefinite block "#0", the data and a line feed. Block data
// go out big-endian when the buffer says so (host order otherwise); raw data
// big-endian unless the item says "!ol" (little-endian).
//
// No list, block or raw item ends the message by itself. A SAFEARRAY must be
// of the item's element type (its unsigned twin of the same width is accepted
// for blocks and raw data), so no element is read past the array's data; a
// block cannot announce more than 999,999,999 bytes.
#pragma once

#include "core/IEnumFormatter.h"
#include "formattedio/FormatArgs.h"
#include "formattedio/FormatCache.h"
#include "io/IIoBuffer.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

// Item writers: choose the element type by the item's letters and run the
// family member below.
HRESULT PrintIntegerListItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
HRESULT PrintRealListItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
HRESULT PrintStringListItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
HRESULT PrintEnumListItem(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args);
// Kind 5 with `definite`, kind 6 without.
HRESULT PrintBinaryBlockItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args, bool definite);
HRESULT PrintRawBinaryItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);

// The families, on the item's conversion (edited in place). `kind` is the item's
// kind (for the meaning of its "*" arguments).
// T: BYTE, SHORT, LONG, LONGLONG, float, double.
template <class T>
HRESULT PrintNumberList(IIoBuffer* buffer, CString& conversion, UINT kind, zv::FormatArgs& args);
// T: BSTR, CString, const char*.
template <class T>
HRESULT PrintStringList(IIoBuffer* buffer, CString& conversion, zv::FormatArgs& args);
// T: VARIANT_BOOL, LONG. The enum name has been cut out of the conversion.
template <class T>
HRESULT PrintEnumList(IIoBuffer* buffer, IEnumFormatter* formatter, CString& conversion, zv::FormatArgs& args,
                      const CString& enumName);
// T: BYTE, SHORT, LONG, LONGLONG, float, double.
template <class T>
HRESULT PrintBinaryBlock(IIoBuffer* buffer, CString& conversion, zv::FormatArgs& args, bool definite);
// T: BYTE, SHORT, LONG, LONGLONG.
template <class T>
HRESULT PrintRawBinary(IIoBuffer* buffer, CString& conversion, zv::FormatArgs& args);
