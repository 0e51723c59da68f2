// The scan engine: reads one instrument reply against a format string and
// stores the converted values in the caller's destinations.
//
// A format is cut into FormatItems by the read grammar: 16 patterns in the
// class library's regular-expression dialect, compiled once per process into
// one anchored choice, so that the pattern's index is the item's kind:
//   0 literal text or "%%"      1 integer        2 integer list
//   3 real                      4 real list      5 definite-length block
//   6 raw binary                7 characters     8 line
//   9 rest of the message      10 word          11 scan set
//  12 string list              13 enum name     14 enum name by scan set
//  15 enum-name list
// Where two patterns match at one place the lower kind wins ("%bd" is a BYTE
// integer, "%b" a block of bytes).
//
// CFormattedIo::Scanf (formattedio/FormattedIo.h) runs the items in order for
// as long as the message has more data; an item that consumes the last
// character ends the scan with success, and the items after it leave their
// destinations alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formattedio/FormatArgs.h"
#include "formattedio/FormatCache.h"
#include "io/IIoBuffer.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"
#include "platform/RegExp.h"

// The read grammar: 16 patterns by kind, ended by a null entry.
extern const char* const ReadFormatGrammar[];

// The compiled read grammar, shared by every scan of the process. E_FAIL when
// it does not compile (the next call tries again).
HRESULT CompileReadGrammar(const CAtlRegExp<char>** grammar);

// Appends one item per item of the format text. E_UNEXPECTED when text is
// left that no pattern matches (the items before it stay appended); a grammar
// failure is passed on.
HRESULT TokenizeReadFormat(const char* text, std::vector<FormatItem>& items);

// Matches the compiled grammar (read or write) at `position`. On a match the
// item receives the number and extent of the first match group that recorded
// a non-empty text, `end` (may be null) the end of the whole match, and the
// result is true.
bool MatchFormatItem(const CAtlRegExp<char>* grammar, const char* position, const char** end, FormatItem* item);

// Kind 0: matches the literal against the input. A white-space run in the
// literal matches any amount of input white space (none included) before the
// next literal character; at the end of the literal it consumes at most one
// white-space character. E_UNEXPECTED when a character differs (it stays
// consumed); S_OK when the message ended inside the literal.
HRESULT ScanLiteral(IIoBuffer* buffer, const FormatItem& item);

// Normalises a working copy of an item's text: with `enumName` the enum name
// is cut out first (ExtractFormatterName); an asterisk after the percent sign
// (and blanks) marks the item suppressed and is removed; each "#" before any
// "[" takes the next argument, a pointer to a LONG, and is replaced by its
// decimal value, or removed when the value is negative (no count); the last
// such pointer goes to `countPointer`. `width` receives the number after the
// percent sign (or after the two characters of an IEEE-488.2 form), -1 for
// none or 0. E_POINTER for a null `suppressed`; E_INVALIDARG for a missing,
// mistyped or null "#" argument. `width`, `countPointer` and `enumName` may be
// null.
HRESULT PrepareFormatSpec(CString& conversion, zv::FormatArgs& args, bool* suppressed, LONG* width, LONG** countPointer,
                          CString* enumName);

// Cuts the enum name out of a conversion: when it holds "{" and a "}" after it, the
// text between them, trimmed of white space, goes to `name`, and the braces
// with what is between them leave the conversion. Otherwise both stay as they were.
// E_INVALIDARG for a null output. The print engine uses it too.
HRESULT ExtractFormatterName(CString& conversion, CString* name);

namespace zv {

// The one test of "this enum item is a VARIANT_BOOL": the name trimmed of
// white space equals VARIANT_BOOL without regard to case. Such items carry
// 16-bit values; every other enum item carries 32-bit values.
bool IsVariantBoolEnumName(std::string_view name) noexcept;

// "^" followed by each pattern of the null-terminated table in braces, joined
// by bars: the text of a compiled grammar. Empty for an empty table.
std::string BuildGrammarText(const char* const* patterns);

}  // namespace zv
