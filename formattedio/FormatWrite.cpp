/*
 * Prints a format string and its arguments onto an IIoBuffer. The text is cut into items by the
 * write grammar through a process-wide cache whose planner, PlanWriteItems, works out a parsed
 * printf conversion, size letter, quote and enum name once for plain single-value items.
 * PrintFormat runs the items in order. An item with a ready plan goes to RunPlannedItem, which
 * only takes its argument and writes. Every other item goes to RunWriteItem, which copies the
 * item's text into a working conversion, expands its stars from the arguments and dispatches by
 * kind. Thread-local pools of scratch strings let these steps reuse storage from call to call,
 * provided leases end in reverse order of lending, as scoped locals do.
 */
#include "formattedio/FormatWrite.h"

#include <charconv>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "formattedio/FormatRead.h"
#include "formattedio/FormattedIo.h"
#include "formattedio/IeeeNumber.h"
#include "formattedio/Writers.h"
#include "platform/NumberFormat.h"
#include "platform/OleAuto.h"

// The index of the pattern that matches becomes FormatItem::kind, which RunWriteItem, PlanItem and
// the star helpers compare with the zv::kWrite constants. Where two patterns match at one place,
// the lower index is reported.
const char* const WriteFormatGrammar[zv::kWriteFormatKinds + 1] = {
    R"([^%]+|(%%))",
    R"(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?[lhbI]?[dioux])",
    R"(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?[lhbI]?[dioux])",
    R"(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?[lL]?[feEgG])",
    R"(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?[lL]?[feEgG])",
    R"(%\b*(\z|\*\b*)?(\$S\b*)?[hlzZI]?b)",
    R"(%\b*(\z|\*\b*)?(\$S\b*)?[hlzZI]?B)",
    R"(%\b*(\z|\*\b*)?((\!ob)|(\!ol)\b*)?(\$S\b*)?[hlI]?y)",
    R"(%\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?c)",
    R"(%\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?(\$B|C\b*)?[qQ]?s)",
    R"(%\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?(\$B|C\b*)?[qQ]?s)",
    R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?[qQ]?s)",
    R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?[qQ]?s)",
    nullptr,
};

namespace {

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

}  // namespace

// The function-local statics are built once, on the first call, and the language makes that
// initialisation thread-safe, so every thread shares one compiled grammar.
HRESULT CompileWriteGrammar(const CAtlRegExp<char>** grammar) {
  if (grammar == nullptr) return E_POINTER;
  *grammar = nullptr;
  static const std::string text = zv::BuildGrammarText(WriteFormatGrammar);
  if (text.empty()) return E_FAIL;
  static const zv::CompiledPattern<char> compiled(text, true);
  const CAtlRegExp<char>* re = compiled.Get();
  if (re == nullptr) return E_FAIL;
  *grammar = re;
  return S_OK;
}

// The grammar is compiled before the null check, so a grammar failure is reported even for a null
// text. A null text otherwise gives S_OK and no items. The `end <= pos` test treats an empty match
// as unmatched text, since it would never advance the loop.
HRESULT TokenizeWriteFormat(const char* text, std::vector<FormatItem>& items) {
  const CAtlRegExp<char>* grammar = nullptr;
  const HRESULT hr = CompileWriteGrammar(&grammar);
  if (FAILED(hr)) return hr;
  if (text == nullptr) return S_OK;
  const char* pos = text;
  while (*pos != '\0') {
    const char* end = nullptr;
    FormatItem item;
    if (!MatchFormatItem(grammar, pos, &end, &item) || end == nullptr || end <= pos) return E_UNEXPECTED;
    items.push_back(item);
    pos = end;
  }
  return S_OK;
}

// Built on the first call. Because it has a planner, every text it tokenizes successfully gets
// plans, including a text tokenized into the caller's scratch entry.
zv::WriteFormatCacheType& WriteFormatCache() {
  static zv::WriteFormatCacheType cache(&TokenizeWriteFormat, &zv::PlanWriteItems);
  return cache;
}

// ------------------------------------------------------------------ scratch

namespace zv {
namespace {

// The number of leases of each string kind that one thread can hold at a time. A further lease
// falls back to the object's own member string, which starts with no reusable storage.
constexpr int kScratchDepth = 16;
// A lent string whose capacity grows past this is emptied of its storage when its lease ends, so
// one very long text does not keep a large buffer on every thread that printed it.
constexpr std::size_t kScratchKeep = 64 * 1024;  // storage kept between calls

// The scratch strings of one kind of the calling thread; leases nest, so the
// innermost one is always the last lent.
template <class Text>
struct ScratchPool {
  // Slots [0, used) are lent out; the next lease takes items[used].
  Text items[kScratchDepth];
  int used = 0;

  // The next free string, or `own` when all of them are lent.
  Text* Lend(Text& own, bool& pooled) {
    // With used at 16, pooled is false and `own` is returned; `used` stays 16, and the destructor
    // of that lease then leaves the count alone.
    pooled = used < kScratchDepth;
    return pooled ? &items[used++] : &own;
  }
};
thread_local ScratchPool<std::string> t_strings;
thread_local ScratchPool<CString> t_cstrings;

}  // namespace

ScratchString::ScratchString() {
  // clear() below keeps the capacity of earlier leases, so a reused slot usually needs no
  // allocation.
  m_text = t_strings.Lend(m_own, m_pooled);
  m_text->clear();
}

ScratchString::~ScratchString() {
  // Only the count goes down, not a particular slot, which is correct only while leases end in
  // reverse order of lending on the same thread.
  if (!m_pooled) return;
  // Swapping with an empty string frees the storage, for example after a 100 KiB command has been
  // built in this slot.
  if (m_text->capacity() > kScratchKeep) std::string().swap(*m_text);
  --t_strings.used;
}

ScratchCString::ScratchCString() {
  m_text = t_cstrings.Lend(m_own, m_pooled);
  m_text->Empty();
}

ScratchCString::~ScratchCString() {
  // Same rule as ScratchString: an over-large CString buffer is moved into `released` and freed
  // when it leaves scope.
  if (!m_pooled) return;
  if (static_cast<std::size_t>(m_text->GetAllocLength()) > kScratchKeep) {
    CString released;
    std::swap(*m_text, released);
  }
  --t_cstrings.used;
}

// ------------------------------------------------------------------ helpers

void SetConversionFromItem(CString& conversion, const FormatItem& item) {
  // A negative item length is treated as empty text. Without blanks the item's text is the
  // conversion unchanged.
  const std::string_view text(item.start, item.length > 0 ? static_cast<std::size_t>(item.length) : 0);
  bool blanks = false;
  for (const char c : text) blanks = blanks || IsBlank(c);
  if (!blanks) {
    conversion.SetString(text.data(), static_cast<int>(text.size()));
    return;
  }
  // The run of flags and blanks after the "%": spaces are printf's space flag.
  char copy[256];
  std::string longCopy;
  // At most text.size() characters are copied, so a stack buffer serves items up to 256 characters
  // and longer ones use a heap copy.
  char* out = text.size() <= sizeof copy ? copy : (longCopy.resize(text.size()), longCopy.data());
  std::size_t n = 0;
  std::size_t i = 0;
  // For example, "% -5 d" keeps the '%', keeps the space and '-' of the flag run (a tab there
  // would be dropped), and drops the blank after "5", giving "% -5d".
  if (!text.empty()) out[n++] = text[i++];
  for (; i < text.size() && (text[i] == '-' || text[i] == '+' || text[i] == '0' || IsBlank(text[i])); ++i) {
    if (text[i] != '\t') out[n++] = text[i];
  }
  for (; i < text.size(); ++i) {
    if (!IsBlank(text[i])) out[n++] = text[i];
  }
  conversion.SetString(out, static_cast<int>(n));
}

HRESULT WriteText(IIoBuffer* buffer, std::string_view text, bool end, bool mayHoldZero) {
  // As zero-terminated text: the bytes up to a zero character go out.
  std::size_t zero = std::string_view::npos;
  if (mayHoldZero) zero = text.find('\0');
  const auto length = static_cast<LONG>(zero == std::string_view::npos ? text.size() : zero);
  LONG written = 0;
  // `end` is handed to the buffer as its end flag, the same flag PrintLiteral sets at a line feed.
  const HRESULT hr = buffer->Write(reinterpret_cast<const BYTE*>(text.data()), length, &written, end);
  if (FAILED(hr)) return hr;
  if (written < 0 || static_cast<std::size_t>(written) < text.size()) return E_UNEXPECTED;
  return hr;
}

// The conversion starts after the '%' at index 0. For example, "%-8$Bqs" drops "$B", takes 'q' as
// a single quote and leaves the body "-8s". ParsePrintfSpec must consume the whole body, or the
// result is E_UNEXPECTED.
HRESULT ParseStringConversion(std::string_view conversion, PrintfSpec& conv, char& quote) {
  // The conversion without "$B", "$C" and the quoting letters.
  char copy[64];
  std::string longCopy;
  // Only removals happen, so the body never outgrows the conversion; a 64-byte stack buffer serves
  // short conversions and a heap copy serves longer ones.
  char* out = conversion.size() <= sizeof copy ? copy : (longCopy.resize(conversion.size()), longCopy.data());
  std::size_t n = 0;
  quote = 0;
  for (std::size_t i = 1; i < conversion.size(); ++i) {
    const char c = conversion[i];
    if (c == '$' && i + 1 < conversion.size() && (conversion[i + 1] == 'B' || conversion[i + 1] == 'C')) {
      ++i;
    } else if (c == 'q') {
      quote = '\'';
    } else if (c == 'Q') {
      // 'q' always sets a single quote and 'Q' only fills an empty quote, so "%qQs" and "%Qqs"
      // both quote with single quotes.
      if (quote == 0) quote = '"';
    } else {
      out[n++] = c;
    }
  }
  const std::string_view body(out, n);
  if (body.empty() || ParsePrintfSpec(body, conv) != body.size()) return E_UNEXPECTED;
  return S_OK;
}

HRESULT WriteString(IIoBuffer* buffer, const PrintfSpec& conv, char quote, std::string_view text, bool end) {
  // The text form of a string stops at its first zero character.
  const std::size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  // With no quote, width or precision, the text is written as it stands with no scratch copy.
  if (quote == 0 && conv.width <= 0 && conv.precision < 0) return WriteText(buffer, text, end);
  ScratchString quoted;
  if (quote != 0) {
    quoted->reserve(text.size() + 2);
    quoted->push_back(quote);
    quoted->append(text);
    quoted->push_back(quote);
    // `text` now views the quoted scratch string, which lives until the function returns.
    text = *quoted;
  }
  ScratchString rendered;
  // The quoted text, not the bare one, is what AppendPrintfString formats with the conversion's
  // width and precision.
  AppendPrintfString(*rendered, conv, text);
  return WriteText(buffer, *rendered, end);
}

// TakeInteger, TakeReal, TakeText, TakeBstr and TakeSafeArray each call args.Next() once and
// return E_INVALIDARG when no argument is left or it cannot be read as the wanted type.
HRESULT TakeInteger(FormatArgs& args, std::int64_t& value) {
  const FormatArg* arg = args.Next();
  if (arg == nullptr || !arg->GetInteger(value)) return E_INVALIDARG;
  return S_OK;
}

HRESULT TakeReal(FormatArgs& args, double& value) {
  const FormatArg* arg = args.Next();
  if (arg == nullptr || !arg->GetReal(value)) return E_INVALIDARG;
  return S_OK;
}

HRESULT TakeText(FormatArgs& args, const char*& text) {
  const FormatArg* arg = args.Next();
  if (arg == nullptr) return E_INVALIDARG;
  const CString* object = nullptr;
  // A CString argument is preferred; the pointer returned is its own buffer, so it stays valid
  // only while that CString does.
  if (arg->GetCString(object)) {
    text = object->GetString();
    return S_OK;
  }
  if (!arg->GetSource(text)) return E_INVALIDARG;
  return S_OK;
}

HRESULT TakeBstr(FormatArgs& args, BSTR& text) {
  const FormatArg* arg = args.Next();
  if (arg == nullptr || !arg->GetBstr(text)) return E_INVALIDARG;
  return S_OK;
}

HRESULT TakeSafeArray(FormatArgs& args, SAFEARRAY*& array) {
  const FormatArg* arg = args.Next();
  if (arg == nullptr || !arg->GetSafeArray(array)) return E_INVALIDARG;
  return S_OK;
}

}  // namespace zv

// ------------------------------------------------------------------ stars

namespace {

// In list kinds only a star after the first ',' or '(' is a count; stars before it are width or
// precision.
bool IsListKind(UINT kind) noexcept {
  return kind == zv::kWriteIntegerList || kind == zv::kWriteRealList || kind == zv::kWriteStringList ||
         kind == zv::kWriteEnumList;
}

bool IsCountOnlyKind(UINT kind) noexcept {
  // Block and raw-binary kinds take every star as a count.
  return kind == zv::kWriteDefiniteBlock || kind == zv::kWriteIndefiniteBlock || kind == zv::kWriteRawBinary;
}

}  // namespace

// Each star after the '%' takes one integer argument, cut to 32 bits. For example, "%*.*f" with 8
// and -1 becomes "%8.*f" and then, because the second star follows a '.' and its value is
// negative, "%8f". A negative count deletes just the star. Stars are expanded before the item's
// value is taken, so star arguments come first in the argument list.
HRESULT ExpandStars(CString& conversion, UINT kind, zv::FormatArgs& args, CString* enumName) {
  if (enumName != nullptr) {
    const HRESULT hr = ExtractFormatterName(conversion, enumName);
    if (FAILED(hr)) return hr;
  }
  const bool listKind = IsListKind(kind);
  const bool countOnly = IsCountOnlyKind(kind);
  // The search restarts at the front on each pass; every star found is deleted or replaced by
  // digits, so the loop ends when none is left.
  for (int pos = conversion.Find('*', 1); pos >= 0; pos = conversion.Find('*', 1)) {
    std::int64_t raw = 0;
    const HRESULT hr = zv::TakeInteger(args, raw);
    if (FAILED(hr)) return hr;
    const auto value = static_cast<std::int32_t>(raw);
    bool isCount = countOnly;
    if (listKind) {
      const int mark = conversion.FindOneOf(",(");
      isCount = mark >= 0 && mark < pos;
    }
    const bool isPrecision = !isCount && conversion[pos - 1] == '.';
    if (value < 0 && isCount) {
      conversion.Delete(pos, 1);  // no count
    } else if (value < 0 && isPrecision) {
      conversion.Delete(pos - 1, 2);  // no precision
    } else {
      // The zeroed buffer and the byte held back from to_chars keep the digits terminated for
      // Insert; 16 bytes hold any 32-bit value with its sign.
      char digits[16] = {};
      std::to_chars(digits, digits + sizeof digits - 1, value);
      conversion.Delete(pos, 1);
      conversion.Insert(pos, digits);
    }
  }
  return S_OK;
}

// ------------------------------------------------------------------ numbers

template <class T>
HRESULT PrintNumber(IIoBuffer* buffer, const CString& conversion, T value) {
  // A '@' after the percent sign selects the IEEE-488.2 number form, built by PrintIeeeNumber into
  // a scratch string. Any other conversion is parsed as a printf conversion for T and written by
  // WriteNumber.
  const int at = conversion.Find('@', 1);
  if (at < 0) {
    zv::PrintfSpec conv;
    if (!zv::ParseNumberConversion<T>(conversion, conv)) return E_UNEXPECTED;
    return zv::WriteNumber<T>(buffer, conv, value);
  }
  zv::ScratchString text;
  const HRESULT hr = PrintIeeeNumber<T>(conversion, at, value, *text);
  if (FAILED(hr)) return hr;
  return zv::WriteText(buffer, *text, false);
}

// Explicit instantiations for the six value types, so callers in other files can link to
// PrintNumber without seeing its body.
template HRESULT PrintNumber<BYTE>(IIoBuffer*, const CString&, BYTE);
template HRESULT PrintNumber<SHORT>(IIoBuffer*, const CString&, SHORT);
template HRESULT PrintNumber<LONG>(IIoBuffer*, const CString&, LONG);
template HRESULT PrintNumber<LONGLONG>(IIoBuffer*, const CString&, LONGLONG);
template HRESULT PrintNumber<float>(IIoBuffer*, const CString&, float);
template HRESULT PrintNumber<double>(IIoBuffer*, const CString&, double);

// ------------------------------------------------------------------ strings

namespace {

// A BSTR through the ANSI code page (ISO-8859-1: a code unit above 0xFF
// becomes '?'), all of its characters.
void AppendAnsi(std::string& out, BSTR text) {
  // A null BSTR appends nothing, so it prints as empty text.
  if (text == nullptr) return;
  const std::u16string_view wide(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
  out.reserve(out.size() + wide.size());
  for (const char16_t c : wide) out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
}

HRESULT PrintText(IIoBuffer* buffer, const CString& conversion, std::string_view text, bool end) {
  zv::PrintfSpec conv;
  char quote = 0;
  // The conversion is parsed afresh on every call; planned items skip this by keeping the parsed
  // result in their plan.
  const HRESULT hr = zv::ParseStringConversion(conversion.View(), conv, quote);
  if (FAILED(hr)) return hr;
  return zv::WriteString(buffer, conv, quote, text, end);
}

}  // namespace

template <>
HRESULT PrintStringArg<const char*>(IIoBuffer* buffer, const CString& conversion, const char* const& text, bool end) {
  // A null pointer prints as empty text.
  return PrintText(buffer, conversion, text != nullptr ? std::string_view(text) : std::string_view(), end);
}

template <>
HRESULT PrintStringArg<BSTR>(IIoBuffer* buffer, const CString& conversion, const BSTR& text, bool end) {
  // The BSTR is narrowed into a pooled scratch string, which must outlive the PrintText call that
  // reads it.
  zv::ScratchString ansi;
  AppendAnsi(*ansi, text);
  return PrintText(buffer, conversion, *ansi, end);
}

template <>
HRESULT PrintStringArg<CString>(IIoBuffer* buffer, const CString& conversion, const CString& text, bool end) {
  return PrintText(buffer, conversion, text.View(), end);
}

HRESULT PrintEnumText(IIoBuffer* buffer, IEnumFormatter* formatter, const CString& conversion, const CString& enumName,
                      LONG value, bool end) {
  // The formatter turns the enum name and value into command text in a scratch CString, which is
  // then printed as a string with the item's conversion, quoting and padding included.
  if (formatter == nullptr) return E_INVALIDARG;
  zv::ScratchCString command;
  const HRESULT hr = formatter->FormatEnum(enumName, value, *command);
  if (FAILED(hr)) return hr;
  return PrintStringArg<CString>(buffer, conversion, *command, end);
}

// ------------------------------------------------------------------ writers

HRESULT PrintLiteral(IIoBuffer* buffer, const FormatItem& item) {
  const char* p = item.start;
  const char* const end = p + item.length;
  if (item.length == 2 && p[0] == '%' && p[1] == '%') ++p;  // "%%" writes one "%"
  // One write per line: a line feed goes with the end flag and so ends the
  // outgoing message there.
  while (p < end) {
    const char* const run = p;
    // For example, the literal "A\nB" makes two writes: "A\n" with the end flag set and "B"
    // without it.
    const void* lineFeed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const bool lineEnd = lineFeed != nullptr;
    p = lineEnd ? static_cast<const char*>(lineFeed) + 1 : end;
    const LONG count = static_cast<LONG>(p - run);
    LONG written = 0;
    const HRESULT hr = buffer->Write(reinterpret_cast<const BYTE*>(run), count, &written, lineEnd);
    if (FAILED(hr)) return hr;
    // A short write is reported as E_UNEXPECTED; bytes already accepted by the buffer stay
    // written.
    if (written < count) return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT PrintIntegerItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  zv::ScratchCString scratch;
  CString& conversion = *scratch;
  zv::SetConversionFromItem(conversion, item);
  // Stars are expanded before the value is taken, so their arguments precede the value.
  HRESULT hr = ExpandStars(conversion, item.kind, args);
  if (FAILED(hr)) return hr;
  std::int64_t value = 0;
  hr = zv::TakeInteger(args, value);
  if (FAILED(hr)) return hr;
  // The size letter, looked for in the order b, I, h.
  int sizeB = -1;
  int sizeI = -1;
  bool sizeH = false;
  const std::string_view text = conversion.View();
  // 'b' wins over 'I' and 'I' over 'h', wherever each stands. For example, "%bd" becomes "%d"
  // printed as a BYTE, so 300 prints as 44; "%Id" becomes "%I64d" printed as a LONGLONG; "%hd" is
  // kept as it is and printed as a SHORT.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == 'b' && sizeB < 0) sizeB = static_cast<int>(i);
    if (text[i] == 'I' && sizeI < 0) sizeI = static_cast<int>(i);
    sizeH = sizeH || text[i] == 'h';
  }
  if (sizeB >= 0) {
    conversion.Delete(sizeB, 1);
    return PrintNumber<BYTE>(buffer, conversion, static_cast<BYTE>(value));
  }
  if (sizeI >= 0) {
    conversion.Insert(sizeI + 1, "64");
    return PrintNumber<LONGLONG>(buffer, conversion, static_cast<LONGLONG>(value));
  }
  if (sizeH) return PrintNumber<SHORT>(buffer, conversion, static_cast<SHORT>(value));
  // Any other conversion, including one with 'l', prints the value as a LONG.
  return PrintNumber<LONG>(buffer, conversion, static_cast<LONG>(value));
}

HRESULT PrintRealItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  zv::ScratchCString scratch;
  CString& conversion = *scratch;
  zv::SetConversionFromItem(conversion, item);
  HRESULT hr = ExpandStars(conversion, item.kind, args);
  if (FAILED(hr)) return hr;
  double value = 0;
  hr = zv::TakeReal(args, value);
  if (FAILED(hr)) return hr;
  return PrintNumber<double>(buffer, conversion, value);
}

HRESULT PrintCharacter(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  zv::ScratchCString scratch;
  CString& conversion = *scratch;
  zv::SetConversionFromItem(conversion, item);
  HRESULT hr = ExpandStars(conversion, item.kind, args);
  if (FAILED(hr)) return hr;
  std::int64_t value = 0;
  hr = zv::TakeInteger(args, value);
  if (FAILED(hr)) return hr;
  // The body after the '%' must parse completely as a printf conversion, or the item fails with
  // E_UNEXPECTED.
  const std::string_view body = conversion.View().substr(1);
  zv::PrintfSpec conv;
  if (body.empty() || zv::ParsePrintfSpec(body, conv) != body.size()) return E_UNEXPECTED;
  zv::ScratchString text;
  zv::AppendPrintfChar(*text, conv, static_cast<char>(value));
  // The character conversion is written with mayHoldZero set, so WriteText first looks for a zero
  // character in it.
  return zv::WriteText(buffer, *text, false, true);
}

HRESULT PrintString(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  zv::ScratchCString scratch;
  CString& conversion = *scratch;
  zv::SetConversionFromItem(conversion, item);
  HRESULT hr = ExpandStars(conversion, item.kind, args);
  if (FAILED(hr)) return hr;
  // "$B" in the conversion means the argument is a BSTR; otherwise it is text from a CString or a
  // character pointer. A null string of either kind is E_INVALIDARG.
  if (conversion.Find("$B", 1) >= 0) {
    BSTR text = nullptr;
    hr = zv::TakeBstr(args, text);
    if (FAILED(hr)) return hr;
    if (text == nullptr) return E_INVALIDARG;
    return PrintStringArg<BSTR>(buffer, conversion, text, false);
  }
  const char* text = nullptr;
  hr = zv::TakeText(args, text);
  if (FAILED(hr)) return hr;
  if (text == nullptr) return E_INVALIDARG;
  return PrintStringArg<const char*>(buffer, conversion, text, false);
}

HRESULT PrintEnum(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args) {
  // The formatter is checked before any argument is taken.
  if (formatter == nullptr) return E_INVALIDARG;
  zv::ScratchCString scratchSpec;
  zv::ScratchCString scratchName;
  CString& conversion = *scratchSpec;
  CString& name = *scratchName;
  zv::SetConversionFromItem(conversion, item);
  // Passing `name` makes ExpandStars cut the "{...}" name out before it looks for stars.
  HRESULT hr = ExpandStars(conversion, item.kind, args, &name);
  if (FAILED(hr)) return hr;
  std::int64_t raw = 0;
  hr = zv::TakeInteger(args, raw);
  if (FAILED(hr)) return hr;
  // A VARIANT_BOOL item keeps only 16 bits and sign-extends them, so a raw 65535 is passed to the
  // formatter as -1.
  const LONG value = zv::IsVariantBoolEnumName(name.View()) ? static_cast<LONG>(static_cast<VARIANT_BOOL>(raw))
                                                            : static_cast<LONG>(raw);
  return PrintEnumText(buffer, formatter, conversion, name, value, false);
}

// ------------------------------------------------------------------ plans

namespace {

// The plan of one single-value item; not ready when the conversion needs editing
// at every use.
zv::WriteItemPlan PlanItem(const FormatItem& item) {
  zv::WriteItemPlan plan;
  // Literal, list, block and raw-binary kinds get the default plan and so always go through
  // RunWriteItem.
  if (item.kind != zv::kWriteInteger && item.kind != zv::kWriteReal && item.kind != zv::kWriteCharacter &&
      item.kind != zv::kWriteString && item.kind != zv::kWriteEnum) {
    return plan;
  }
  CString conversion;
  zv::SetConversionFromItem(conversion, item);
  if (item.kind == zv::kWriteEnum) {
    // The enum name is cut out before the star and '@' tests, so the braces and the name itself
    // are not searched; variantBool is set even when the plan ends up not ready.
    if (FAILED(ExtractFormatterName(conversion, &plan.enumName))) return plan;
    plan.variantBool = zv::IsVariantBoolEnumName(plan.enumName.View());
  }
  // Stars need fresh arguments on every use, and '@' forms go through PrintIeeeNumber, so such
  // items are left to RunWriteItem.
  if (conversion.Find('*', 1) >= 0 || conversion.Find('@', 1) >= 0) return plan;

  if (item.kind == zv::kWriteString || item.kind == zv::kWriteEnum) {
    if (item.kind == zv::kWriteString && conversion.Find("$B", 1) >= 0) plan.stringType = 'B';
    plan.ready = SUCCEEDED(zv::ParseStringConversion(conversion.View(), plan.conv, plan.quote));
    return plan;
  }
  if (item.kind == zv::kWriteInteger) {
    const std::string_view text = conversion.View();
    // The same size rules as PrintIntegerItem: 'b' is removed, 'I' gets "64" after it, and 'h'
    // stays in place.
    if (const std::size_t b = text.find('b', 1); b != std::string_view::npos) {
      plan.size = 'b';
      conversion.Delete(static_cast<int>(b), 1);
    } else if (const std::size_t i = text.find('I', 1); i != std::string_view::npos) {
      plan.size = 'I';
      conversion.Insert(static_cast<int>(i) + 1, "64");
    } else if (text.find('h', 1) != std::string_view::npos) {
      plan.size = 'h';
    }
  }
  const std::string_view body = conversion.View().substr(1);
  plan.ready = !body.empty() && zv::ParsePrintfSpec(body, plan.conv) == body.size();
  // For 'I' the I64 length is also set directly on the parsed conversion.
  if (plan.ready && plan.size == 'I') plan.conv.length = zv::PrintfLength::I64;
  return plan;
}

HRESULT RunPlannedItem(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item,
                       const zv::WriteItemPlan& plan, zv::FormatArgs& args) {
  HRESULT hr = S_OK;
  switch (item.kind) {
    // Each case does what the matching Print function does at run time, minus the conversion
    // editing, which the plan has already done.
    case zv::kWriteInteger: {
      std::int64_t value = 0;
      hr = zv::TakeInteger(args, value);
      if (FAILED(hr)) return hr;
      switch (plan.size) {
        // The value is cut to the planned size and widened back: with 'b', 300 becomes 44; with
        // 'h', 40000 becomes -25536; with no size letter it is cut to a LONG.
        case 'b': value = static_cast<BYTE>(value); break;
        case 'I': break;
        case 'h': value = static_cast<SHORT>(value); break;
        default: value = static_cast<LONG>(value); break;
      }
      return zv::WriteNumber(buffer, plan.conv, value);
    }
    case zv::kWriteReal: {
      double value = 0;
      hr = zv::TakeReal(args, value);
      if (FAILED(hr)) return hr;
      return zv::WriteNumber(buffer, plan.conv, value);
    }
    case zv::kWriteCharacter: {
      std::int64_t value = 0;
      hr = zv::TakeInteger(args, value);
      if (FAILED(hr)) return hr;
      zv::ScratchString text;
      zv::AppendPrintfChar(*text, plan.conv, static_cast<char>(value));
      return zv::WriteText(buffer, *text, false, true);
    }
    case zv::kWriteString: {
      if (plan.stringType == 'B') {
        BSTR text = nullptr;
        hr = zv::TakeBstr(args, text);
        if (FAILED(hr)) return hr;
        if (text == nullptr) return E_INVALIDARG;
        zv::ScratchString ansi;
        AppendAnsi(*ansi, text);
        return zv::WriteString(buffer, plan.conv, plan.quote, *ansi, false);
      }
      const char* text = nullptr;
      hr = zv::TakeText(args, text);
      if (FAILED(hr)) return hr;
      if (text == nullptr) return E_INVALIDARG;
      // The char pointer becomes a string_view here, so WriteString stops at its first zero
      // character as for any other text.
      return zv::WriteString(buffer, plan.conv, plan.quote, text, false);
    }
    case zv::kWriteEnum: {
      if (formatter == nullptr) return E_INVALIDARG;
      std::int64_t raw = 0;
      hr = zv::TakeInteger(args, raw);
      if (FAILED(hr)) return hr;
      const LONG value = plan.variantBool ? static_cast<LONG>(static_cast<VARIANT_BOOL>(raw)) : static_cast<LONG>(raw);
      zv::ScratchCString command;
      hr = formatter->FormatEnum(plan.enumName, value, *command);
      if (FAILED(hr)) return hr;
      // The formatter's text goes straight to WriteString with the plan's parsed conversion and
      // quote, the same steps PrintEnumText takes after parsing.
      return zv::WriteString(buffer, plan.conv, plan.quote, command->View(), false);
    }
    default:
      return E_INVALIDARG;
  }
}

}  // namespace

// Exactly one plan per item, in item order, which lets PrintFormat index plans by item. Any
// exception from reserving or pushing back propagates to the cache's caller.
void zv::PlanWriteItems(WriteFormat& tokens) {
  tokens.plans.clear();
  tokens.plans.reserve(tokens.items.size());
  for (const FormatItem& item : tokens.items) tokens.plans.push_back(PlanItem(item));
}

// ------------------------------------------------------------------ engine

namespace {

HRESULT RunWriteItem(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args) {
  switch (item.kind) {
    case zv::kWriteLiteral: return PrintLiteral(buffer, item);
    case zv::kWriteInteger: return PrintIntegerItem(buffer, item, args);
    case zv::kWriteIntegerList: return PrintIntegerListItem(buffer, item, args);
    case zv::kWriteReal: return PrintRealItem(buffer, item, args);
    case zv::kWriteRealList: return PrintRealListItem(buffer, item, args);
    // Both block kinds use PrintBinaryBlockItem; the flag is true for the definite-length kind.
    case zv::kWriteDefiniteBlock: return PrintBinaryBlockItem(buffer, item, args, true);
    case zv::kWriteIndefiniteBlock: return PrintBinaryBlockItem(buffer, item, args, false);
    case zv::kWriteRawBinary: return PrintRawBinaryItem(buffer, item, args);
    case zv::kWriteCharacter: return PrintCharacter(buffer, item, args);
    case zv::kWriteString: return PrintString(buffer, item, args);
    case zv::kWriteStringList: return PrintStringListItem(buffer, item, args);
    case zv::kWriteEnum: return PrintEnum(buffer, formatter, item, args);
    case zv::kWriteEnumList: return PrintEnumListItem(buffer, formatter, item, args);
    default: return E_INVALIDARG;
  }
}

}  // namespace

HRESULT zv::PrintFormat(IIoBuffer* buffer, IEnumFormatter* formatter, std::string_view format, FormatArgs& args) {
  if (buffer == nullptr) return E_INVALIDARG;
  if (format.empty()) return S_OK;
  try {
    WriteFormat scratch;
    const WriteFormat* tokens = nullptr;
    HRESULT hr = WriteFormatCache().Find(format, scratch, tokens);
    if (FAILED(hr)) return hr;
    const std::size_t count = tokens->items.size();
    // Plans are used only when there is one per item; otherwise every item goes through
    // RunWriteItem.
    const bool planned = tokens->plans.size() == count;
    for (std::size_t i = 0; i < count; ++i) {
      const FormatItem& item = tokens->items[i];
      hr = planned && tokens->plans[i].ready ? RunPlannedItem(buffer, formatter, item, tokens->plans[i], args)
                                             : RunWriteItem(buffer, formatter, item, args);
      // The first failing item ends the print; whatever earlier items wrote stays in the buffer.
      if (FAILED(hr)) return hr;
    }
    // The result is that of the last item, which may be a success code other than S_OK.
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const CAtlException& e) {
    return static_cast<HRESULT>(e);
  }
}

HRESULT CFormattedIo::Printf(IIoBuffer* buffer, IEnumFormatter* formatter, const char* format, zv::FormatArgs& args) {
  // A null format is passed as empty text, which prints nothing and returns S_OK.
  return zv::PrintFormat(buffer, formatter, format != nullptr ? std::string_view(format) : std::string_view(), args);
}
