// The print engine: its grammar, its tokenizer and the writers of the single
// value items (literal text, integers, reals, characters, strings and enum
// values). The list, block and raw writers are in formattedio/Writers.h; the
// IEEE-488.2 number forms in formattedio/IeeeNumber.h. CFormattedIo::Printf
// (formattedio/FormattedIo.h) runs them.
//
// Each writer works on its own copy of the item's text, its conversion, which
// it edits (star arguments, "$B", "q", size letters, ...) until the C printf
// rules render it; numbers render through zv::AppendPrintf* with the
// three-digit exponent and "I64".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/IEnumFormatter.h"
#include "formattedio/FormatArgs.h"
#include "formattedio/FormatCache.h"
#include "io/IIoBuffer.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"
#include "platform/NumberFormat.h"
#include "platform/RegExp.h"

namespace zv {

// The item kinds of the print grammar: the index of the pattern that matched.
enum WriteItemKind : UINT {
  kWriteLiteral = 0,
  kWriteInteger = 1,
  kWriteIntegerList = 2,
  kWriteReal = 3,
  kWriteRealList = 4,
  kWriteDefiniteBlock = 5,
  kWriteIndefiniteBlock = 6,
  kWriteRawBinary = 7,
  kWriteCharacter = 8,
  kWriteString = 9,
  kWriteStringList = 10,
  kWriteEnum = 11,
  kWriteEnumList = 12,
};
inline constexpr int kWriteFormatKinds = 13;

// What the print engine works out of a single-value item once, when its
// format is first tokenized. An item whose conversion needs argument-dependent
// editing (a "*") or an IEEE-488.2 form is not `ready` and runs through its
// writer in full each time.
struct WriteItemPlan {
  bool ready = false;
  char size = 0;             // integers: 'b' (BYTE), 'I' (64 bits), 'h' (16 bits), else 0 (32 bits)
  char stringType = 0;       // strings: 'B' (BSTR) or 0 (8-bit text or CString)
  char quote = 0;            // strings and enum values: '\'', '"' or 0
  bool variantBool = false;  // enum values: 16-bit VARIANT_BOOL values
  PrintfSpec conv;           // the parsed printf conversion, once edited
  CString enumName;          // enum values: the name, trimmed
};

using WriteFormat = BasicTokenizedFormat<WriteItemPlan>;
using WriteFormatCacheType = BasicFormatCache<WriteItemPlan>;

// The planner of the print engine's cache: one plan per item.
void PlanWriteItems(WriteFormat& tokens);

}  // namespace zv

// The patterns of the print grammar in the class library's dialect, in kind
// order, ended by a null entry.
extern const char* const WriteFormatGrammar[zv::kWriteFormatKinds + 1];

// The compiled grammar: "^" and every pattern in braces, joined by bars. Built
// once per process (two first uses at the same time build it once); E_FAIL
// when it does not compile, and the next call tries again.
HRESULT CompileWriteGrammar(const CAtlRegExp<char>** grammar);

// Appends one item per item of the text. E_UNEXPECTED when text is left that
// no pattern matches; a grammar failure is passed on.
HRESULT TokenizeWriteFormat(const char* text, std::vector<FormatItem>& items);

// The process-wide cache of tokenized print formats.
zv::WriteFormatCacheType& WriteFormatCache();

// The writers of the single-value kinds. Each takes its arguments from the
// cursor in the item's order and leaves it after the last one it took.
HRESULT PrintLiteral(IIoBuffer* buffer, const FormatItem& item);
HRESULT PrintIntegerItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
HRESULT PrintRealItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
HRESULT PrintCharacter(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
HRESULT PrintString(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);
HRESULT PrintEnum(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args);

// Renders one number with the conversion (an "@" form by formattedio/IeeeNumber.h)
// and writes it in one piece, without the end flag. T: BYTE, short, LONG,
// LONGLONG, float, double.
template <class T>
HRESULT PrintNumber(IIoBuffer* buffer, const CString& conversion, T value);
extern template HRESULT PrintNumber<BYTE>(IIoBuffer*, const CString&, BYTE);
extern template HRESULT PrintNumber<SHORT>(IIoBuffer*, const CString&, SHORT);
extern template HRESULT PrintNumber<LONG>(IIoBuffer*, const CString&, LONG);
extern template HRESULT PrintNumber<LONGLONG>(IIoBuffer*, const CString&, LONGLONG);
extern template HRESULT PrintNumber<float>(IIoBuffer*, const CString&, float);
extern template HRESULT PrintNumber<double>(IIoBuffer*, const CString&, double);

// Renders one string with the conversion ("$B" and "$C" ignored; "q" and "Q" quote
// it; width, "-" and precision apply) and writes it with the end flag. A null
// text counts as empty. T: const char*, BSTR, CString.
template <class T>
HRESULT PrintStringArg(IIoBuffer* buffer, const CString& conversion, const T& text, bool end);
template <>
HRESULT PrintStringArg<const char*>(IIoBuffer* buffer, const CString& conversion, const char* const& text, bool end);
template <>
HRESULT PrintStringArg<BSTR>(IIoBuffer* buffer, const CString& conversion, const BSTR& text, bool end);
template <>
HRESULT PrintStringArg<CString>(IIoBuffer* buffer, const CString& conversion, const CString& text, bool end);

// Writes the command text of an enum value as PrintStringArg<CString> does;
// the formatter's failure is returned and nothing is written.
HRESULT PrintEnumText(IIoBuffer* buffer, IEnumFormatter* formatter, const CString& conversion, const CString& enumName,
                      LONG value, bool end);

// Replaces every "*" of the conversion after its first character, left to right, by
// the decimal text of the next argument (a 32-bit integer). A negative width
// stays in the conversion as its "-" (left alignment); a negative precision means
// none and a negative count (list, block and raw items) means no count: the
// "*" (and the precision's ".") go. With `enumName`, the name in braces is
// first cut out of the conversion into it (trimmed of white space).
HRESULT ExpandStars(CString& conversion, UINT kind, zv::FormatArgs& args, CString* enumName = nullptr);

namespace zv {

// CFormattedIo::Printf on a format of known length (which holds no zero
// character).
HRESULT PrintFormat(IIoBuffer* buffer, IEnumFormatter* formatter, std::string_view format, FormatArgs& args);

// Copies the item's text into `conversion` without the blanks that the grammar
// allows between its parts; spaces directly after the "%", where printf reads
// them as the space flag, stay.
void SetConversionFromItem(CString& conversion, const FormatItem& item);

// Writes rendered text as zero-terminated text: the bytes before its first
// zero character (looked for only when the text may hold one). A write of
// fewer bytes than the rendered length (a short write, or a zero character in
// the text) gives E_UNEXPECTED.
HRESULT WriteText(IIoBuffer* buffer, std::string_view text, bool end, bool mayHoldZero = false);

// The printf conversion of a string or enum item: its conversion without "$B",
// "$C" and the quoting letter, which goes to `quote` ('\'' for q, '"' for Q, else 0).
// E_UNEXPECTED when what remains is no conversion.
HRESULT ParseStringConversion(std::string_view conversion, PrintfSpec& conv, char& quote);

// Renders a string (up to a zero character) with the conversion, wrapped in
// the quote when there is one, and writes it.
HRESULT WriteString(IIoBuffer* buffer, const PrintfSpec& conv, char quote, std::string_view text, bool end);

// Takers of the next argument; E_INVALIDARG when it is missing or of the
// wrong kind.
HRESULT TakeInteger(FormatArgs& args, std::int64_t& value);
HRESULT TakeReal(FormatArgs& args, double& value);
// 8-bit text: char*, const char* or a CString; null when nullptr was passed.
HRESULT TakeText(FormatArgs& args, const char*& text);
HRESULT TakeBstr(FormatArgs& args, BSTR& text);
HRESULT TakeSafeArray(FormatArgs& args, SAFEARRAY*& array);
template <class T>
HRESULT TakeSource(FormatArgs& args, const T*& elements) {
  const FormatArg* arg = args.Next();
  if (arg == nullptr || !arg->GetSource(elements)) return E_INVALIDARG;
  return S_OK;
}

// A string of the calling thread whose storage is reused from call to call,
// so that formatting stops allocating once it has warmed up. Leases nest (a
// writer may call another that leases its own).
class ScratchString {
 public:
  ScratchString();
  ~ScratchString();
  ScratchString(const ScratchString&) = delete;
  ScratchString& operator=(const ScratchString&) = delete;
  std::string& operator*() noexcept { return *m_text; }
  std::string* operator->() noexcept { return m_text; }

 private:
  std::string* m_text;
  std::string m_own;
  bool m_pooled;
};

class ScratchCString {
 public:
  ScratchCString();
  ~ScratchCString();
  ScratchCString(const ScratchCString&) = delete;
  ScratchCString& operator=(const ScratchCString&) = delete;
  CString& operator*() noexcept { return *m_text; }
  CString* operator->() noexcept { return m_text; }

 private:
  CString* m_text;
  CString m_own;
  bool m_pooled;
};

// The printf conversion of a number conversion without an "@" form, for
// values of T (a 64-bit integer prints with "I64"); false when it does not
// parse. Parsed once, it renders any number of values (the elements of a
// list). T: as PrintNumber.
template <class T>
bool ParseNumberConversion(const CString& conversion, PrintfSpec& conv) {
  const std::string_view body = conversion.View().substr(conversion.IsEmpty() ? 0 : 1);
  if (body.empty() || ParsePrintfSpec(body, conv) != body.size()) return false;
  if constexpr (!std::is_floating_point_v<T> && sizeof(T) == 8) conv.length = PrintfLength::I64;
  return true;
}

// Renders one number under a conversion from ParseNumberConversion<T> and
// writes it in one piece, without the end flag.
template <class T>
HRESULT WriteNumber(IIoBuffer* buffer, const PrintfSpec& conv, T value) {
  ScratchString text;
  if constexpr (std::is_floating_point_v<T>) {
    AppendPrintfReal(*text, conv, static_cast<double>(value));
  } else {
    AppendPrintfInteger(*text, conv, static_cast<std::int64_t>(value));
  }
  return WriteText(buffer, *text, false);
}

}  // namespace zv
