// The scan engine: the read grammar, the tokenizer, the item interpreter and
// the preparation of an item's working copy.
#include "formattedio/FormatRead.h"

#include <charconv>
#include <cstring>
#include <new>

#include "formattedio/BlockReaders.h"
#include "formattedio/FormattedIo.h"
#include "formattedio/ListScanners.h"
#include "formattedio/Scanners.h"

// The patterns, by kind. Each backslash is one character of the pattern.
const char* const ReadFormatGrammar[] = {
    R"([^%]+|(%%))",
    R"(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?[lhbI]?[dioux])",
    R"(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?[lhbI]?[dioux])",
    R"(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?[lL]?[feEgG])",
    R"(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?[lL]?[feEgG])",
    R"(%\b*(\*\b*)?(\z|#\b*)?(\$S\b*)?[hlzZI]?b)",
    R"(%\b*(\*\b*)?(\z|#\b*)?((\!ob)|(\!ol)\b*)?(\$S\b*)?[hlI]?y)",
    R"(%\b*(\*\b*)?(\z|#\b*)?c)",
    R"(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?T)",
    R"(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?t)",
    R"(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?s)",
    R"(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?\[(\^)?[^\]]*\])",
    R"(%\b*(\*\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?(\$B|C\b*)?[qQ]?s)",
    R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*(\*\b*)?(\z|#\b*)?[qQ]?s)",
    R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*(\*\b*)?(\z|#\b*)?\[(\^)?[^\]]*\])",
    R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*(\*\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?[qQ]?s)",
    nullptr,
};

namespace zv {

// Each pattern becomes one brace-delimited match group of the ATL regular-expression dialect, so
// the number of the group that matched is the pattern's index, which is the item's kind. For
// example, the patterns "a" and "b" give "^{a}|{b}". A null table, or one whose first entry is
// null, gives empty text.
std::string BuildGrammarText(const char* const* patterns) {
  std::string text;
  if (patterns == nullptr || patterns[0] == nullptr) return text;
  text.push_back('^');
  for (const char* const* p = patterns; *p != nullptr; ++p) {
    text += '{';
    text += *p;
    text += "}|";
  }
  while (!text.empty() && text.back() == '|') text.pop_back();
  return text;
}

// After trimming, the name must have exactly twelve characters, and only ASCII lower-case letters
// are folded, so " variant_bool " matches while "VARIANT_BOOLX" fails the size test.
bool IsVariantBoolEnumName(std::string_view name) noexcept {
  while (!name.empty() && IsScanSpace(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsScanSpace(name.back())) name.remove_suffix(1);
  static constexpr std::string_view kName = "VARIANT_BOOL";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace zv

HRESULT CompileReadGrammar(const CAtlRegExp<char>** grammar) {
  if (grammar == nullptr) return E_POINTER;
  *grammar = nullptr;
  // The function-local statics are built once, on the first call, and the language makes that
  // initialisation thread-safe, so every thread shares one compiled grammar.
  static const std::string text = zv::BuildGrammarText(ReadFormatGrammar);
  if (text.empty()) return E_FAIL;
  static const zv::CompiledPattern<char> compiled(text, true);
  const CAtlRegExp<char>* re = compiled.Get();
  if (re == nullptr) return E_FAIL;
  *grammar = re;
  return S_OK;
}

bool MatchFormatItem(const CAtlRegExp<char>* grammar, const char* position, const char** end, FormatItem* item) {
  if (grammar == nullptr || position == nullptr || item == nullptr) return false;
  // Each thread reuses its own match context; a match overwrites all of it.
  thread_local CAtlREMatchContext<char> context;
  const char* matchEnd = nullptr;
  if (!grammar->Match(position, &context, &matchEnd)) return false;
  // Groups are tried in pattern order, and only a group that recorded at least one character
  // counts, so when two patterns match at one place the lower kind is reported. A successful Match
  // with no such group still returns false.
  for (UINT group = 0; group < context.m_uNumGroups; ++group) {
    const char* start = nullptr;
    const char* stop = nullptr;
    context.GetMatch(group, &start, &stop);
    if (start != nullptr && stop > start) {
      item->kind = group;
      item->start = start;
      item->length = static_cast<LONG>(stop - start);
      if (end != nullptr) *end = matchEnd;
      return true;
    }
  }
  return false;
}

HRESULT TokenizeReadFormat(const char* text, std::vector<FormatItem>& items) {
  if (text == nullptr) return E_INVALIDARG;
  const CAtlRegExp<char>* grammar = nullptr;
  const HRESULT hr = CompileReadGrammar(&grammar);
  if (FAILED(hr)) return hr;
  const char* cursor = text;
  while (*cursor != '\0') {
    FormatItem item;
    const char* end = nullptr;
    // A match that ends where it began would loop forever, so it is treated like text no pattern
    // matches.
    if (!MatchFormatItem(grammar, cursor, &end, &item) || end <= cursor) return E_UNEXPECTED;
    items.push_back(item);
    cursor = end;
  }
  return S_OK;
}

HRESULT ScanLiteral(IIoBuffer* buffer, const FormatItem& item) {
  const char* p = item.start;
  const char* const end = item.start + item.length;
  // S_MORE_DATA means the message has characters left. Each read replaces it, and any other status
  // ends the loop, so a message that ends partway through the literal returns that status instead
  // of E_UNEXPECTED.
  HRESULT status = S_MORE_DATA;
  while (p < end && status == S_MORE_DATA) {
    // "%%" matches one percent sign.
    if (*p == '%' && p > item.start && p[-1] == '%') {
      ++p;
      continue;
    }
    char c = 0;
    bool got = false;
    status = zv::ReadScanChar(buffer, &c, &got);
    if (FAILED(status)) return status;
    if (!got) return status;  // the message ended without another character

    if (!zv::IsScanSpace(*p)) {
      if (c != *p) return E_UNEXPECTED;
      ++p;
      continue;
    }
    // A white-space run: its further white space in the literal is passed over.
    while (p < end && zv::IsScanSpace(*p)) ++p;
    // For example, the literal ", b" against the input ",   b": ',' matches, the blank run in the
    // literal is passed over, and input blanks are read until 'b', which must equal 'b'.
    if (p < end) {
      // The run matches any amount of input white space before the next literal character.
      while (zv::IsScanSpace(c) && status == S_MORE_DATA) {
        status = zv::ReadScanChar(buffer, &c, &got);
        if (FAILED(status)) return status;
        if (!got) return status;
      }
      if (zv::IsScanSpace(c)) return status;  // the message ended inside the literal
      if (c != *p) return E_UNEXPECTED;
      ++p;
    } else if (!zv::IsScanSpace(c)) {
      // A run at the end of the literal leaves a non-blank character for the next item.
      const HRESULT hr = zv::PushBackScanChar(buffer, &status);
      if (FAILED(hr)) return hr;
    }
  }
  return status;
}

// For example, "%{ Mode }s" gives the name "Mode" and leaves the conversion "%s".
HRESULT ExtractFormatterName(CString& conversion, CString* name) {
  if (name == nullptr) return E_INVALIDARG;
  const int open = conversion.Find('{');
  if (open < 0) return S_OK;
  const int close = conversion.Find('}', open + 1);
  if (close < 0) return S_OK;
  CString text = conversion.Mid(open + 1, close - open - 1);
  text.Trim();
  *name = text;
  conversion.Delete(open, close - open + 1);
  return S_OK;
}

namespace {

// The decimal number at `pos` after white space; -1 when there is none. A
// number too large for a LONG reads as the largest LONG.
LONG ReadDecimal(std::string_view text, std::size_t pos) {
  while (pos < text.size() && zv::IsScanSpace(text[pos])) ++pos;
  // For example, " 12x" reads as 12 and "x" as -1. Clamping after every digit also keeps the
  // 64-bit total from overflowing on a long run of digits.
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return -1;
  std::int64_t value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
    ++pos;
  }
  return static_cast<LONG>(value);
}

}  // namespace

HRESULT PrepareFormatSpec(CString& conversion, zv::FormatArgs& args, bool* suppressed, LONG* width, LONG** countPointer,
                          CString* enumName) {
  if (suppressed == nullptr) return E_POINTER;
  *suppressed = false;
  if (enumName != nullptr) {
    const HRESULT hr = ExtractFormatterName(conversion, enumName);
    if (FAILED(hr)) return hr;
  }

  // Index 1 skips the '%'. Only the first non-blank character after it is tested for a star, and
  // only the star is deleted, so "% *d" becomes "% d".
  int pos = 1;
  while (pos < conversion.GetLength() && zv::IsScanSpace(conversion[pos])) ++pos;
  if (pos < conversion.GetLength() && conversion[pos] == '*') {
    *suppressed = true;
    conversion.Delete(pos, 1);
  }

  // Counts from the argument list: each "#" before any "[" (a "#" inside a
  // scan set is a member of the set).
  for (;;) {
    // The search restarts at the front on each pass; every "#" found is deleted or replaced by
    // digits, so the loop ends when none is left before a "[". For example, "%#s" with a
    // destination holding 20 becomes "%20s"; holding -1, it becomes "%s".
    const int hash = conversion.Find('#', 1);
    if (hash < 0) break;
    const int bracket = conversion.Find('[');
    if (bracket >= 0 && bracket < hash) break;
    const zv::FormatArg* arg = args.Next();
    LONG* pointer = nullptr;
    if (arg == nullptr || !arg->GetDestination(pointer) || pointer == nullptr) return E_INVALIDARG;
    if (countPointer != nullptr) *countPointer = pointer;
    const LONG value = *pointer;
    conversion.Delete(hash, 1);
    if (value >= 0) {
      char digits[16];
      // One byte is held back from to_chars so the terminator always fits; 16 bytes hold any LONG
      // with its sign.
      const auto result = std::to_chars(digits, digits + sizeof(digits) - 1, value);
      *result.ptr = '\0';
      conversion.Insert(hash, digits);
    }
    // A negative value means "no count": the "#" is simply gone.
  }

  if (width != nullptr) {
    const std::string_view text = conversion.View();
    // An IEEE-488.2 form stands before any scan set; a "@" in a set is a member.
    const std::size_t at = text.substr(0, text.find('[')).find('@', 1);
    LONG w = at != std::string_view::npos ? ReadDecimal(text, at + 2) : ReadDecimal(text, 1);
    *width = w > 0 ? w : -1;
  }
  return S_OK;
}

namespace {

HRESULT RunItem(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args) {
  // The case numbers follow the order of ReadFormatGrammar; only kinds 13 to 15 receive the enum
  // formatter.
  switch (item.kind) {
    case 0: return ScanLiteral(buffer, item);
    case 1: return ScanIntegerItem(buffer, item, args);
    case 2: return ScanIntegerListItem(buffer, item, args);
    case 3: return ScanRealItem(buffer, item, args);
    case 4: return ScanRealListItem(buffer, item, args);
    case 5: return ScanBinaryBlockItem(buffer, item, args);
    case 6: return ScanRawBinaryItem(buffer, item, args);
    case 7: return ScanCharacters(buffer, item, args);
    case 8: return ScanLine(buffer, item, args);
    case 9: return ScanRest(buffer, item, args);
    case 10: return ScanWord(buffer, item, args);
    case 11: return ScanScanset(buffer, item, args);
    case 12: return ScanStringListItem(buffer, item, args);
    case 13: return ScanEnum(buffer, formatter, item, args);
    case 14: return ScanEnumScanset(buffer, formatter, item, args);
    case 15: return ScanEnumListItem(buffer, formatter, item, args);
    default: return E_UNEXPECTED;
  }
}

}  // namespace

HRESULT CFormattedIo::Scanf(IIoBuffer* buffer, IEnumFormatter* formatter, const char* format, zv::FormatArgs& args) {
  if (buffer == nullptr || format == nullptr) return E_INVALIDARG;
  // An empty format returns before the buffer is touched.
  if (*format == '\0') return S_OK;
  try {
    // Built on the first call, with no planner, so its entries carry no plans.
    static zv::FormatCache cache(&TokenizeReadFormat);
    zv::TokenizedFormat scratch;
    // On success `tokens` points into the cache or into `scratch`, which stays alive until the
    // loop below is done.
    const zv::TokenizedFormat* tokens = nullptr;
    const HRESULT hr = cache.Find(format, scratch, tokens);
    if (FAILED(hr)) return hr;
    // Starting at S_MORE_DATA lets the first item run. After that, any other status, whether a
    // failure or the end of the message, stops the scan and is returned unchanged.
    HRESULT status = S_MORE_DATA;
    for (const FormatItem& item : tokens->items) {
      if (status != S_MORE_DATA) break;
      status = RunItem(buffer, formatter, item, args);
    }
    return status;
  } catch (const CAtlException& e) {
    return e.m_hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
