// Number, character, string and enum scanners of the scan engine.
#include "formattedio/Scanners.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "formattedio/FormatRead.h"
#include "formattedio/IeeeNumber.h"
#include "platform/OleAuto.h"

namespace zv {

// Builds a delimiter set from the listed characters, always adding NUL so a zero byte ends a token
// too. The single-space flag is set only when the list is exactly " "; ReadTokenInto uses it to
// also drop the run of spaces after a token cut by its width.
TokenDelimiters TokenDelimiters::FromString(std::string_view chars) noexcept {
  TokenDelimiters d;
  d.Add(0);
  for (const char c : chars) d.Add(static_cast<unsigned char>(c));
  d.m_singleSpace = chars == " ";
  return d;
}

// Builds the delimiters as the complement of the scan set: a character is a delimiter when its
// accepted mark equals `negated`. For example, "0-9" makes every non-digit a delimiter, and "^,;"
// makes only ',', ';' and NUL delimiters. NUL is added last, so it ends a token even when the set
// accepts it.
TokenDelimiters TokenDelimiters::FromScanset(std::string_view set) noexcept {
  bool negated = false;
  if (!set.empty() && set.front() == '^') {
    negated = true;
    set.remove_prefix(1);
  }
  bool accepted[256] = {};
  if (!set.empty()) {
    for (std::size_t i = 0; i < set.size(); ++i) {
      const auto c = static_cast<unsigned char>(set[i]);
      // A '-' between two characters marks a range, and ++i skips the upper bound, which is
      // already marked. A '-' at either end, or between a higher and a lower character such as
      // "z-a", is taken literally.
      if (c == '-' && i > 0 && i + 1 < set.size()) {
        const auto low = static_cast<unsigned char>(set[i - 1]);
        const auto high = static_cast<unsigned char>(set[i + 1]);
        if (low <= high) {
          for (unsigned v = low; v <= high; ++v) accepted[v] = true;
          ++i;
          continue;
        }
      }
      accepted[c] = true;
    }
  } else {
    negated = false;  // an empty set, or a lone caret, accepts nothing
  }
  TokenDelimiters d;
  for (unsigned v = 0; v < 256; ++v) {
    if (accepted[v] == negated) d.Add(static_cast<unsigned char>(v));
  }
  d.Add(0);
  return d;
}

// Reads one byte. `got` is true only when the read succeeded with exactly one byte, and then `c`
// holds it; otherwise `c` is zero. The buffer's HRESULT is returned as it is, and callers keep
// reading only while it is S_MORE_DATA.
HRESULT ReadScanChar(IIoBuffer* buffer, char* c, bool* got) {
  LONG n = 0;
  *c = 0;
  const HRESULT hr = buffer->Read(c, 1, &n, false);
  *got = SUCCEEDED(hr) && n == 1;
  if (!*got) *c = 0;
  return hr;
}

// Returns the last read character to the buffer. On success the status becomes S_MORE_DATA,
// because that character is still pending even when the read that fetched it reported another
// success code.
HRESULT PushBackScanChar(IIoBuffer* buffer, HRESULT* status) {
  const HRESULT hr = buffer->PushBackChar();
  if (SUCCEEDED(hr)) *status = S_MORE_DATA;
  return hr;
}

}  // namespace zv

namespace {

using zv::IsScanSpace;

// Token text with room for ordinary numbers without touching the heap.
class TokenText {
 public:
  // The first 64 characters go into the inline array. The 65th copies them once into the heap
  // string and appends there. m_size keeps counting every character, and View reads the heap
  // string as soon as it holds anything.
  void Push(char c) {
    if (m_size < sizeof(m_inline)) {
      m_inline[m_size++] = c;
      return;
    }
    if (m_heap.empty()) m_heap.assign(m_inline, m_size);
    m_heap.push_back(c);
    ++m_size;
  }
  std::string_view View() const noexcept {
    return m_heap.empty() ? std::string_view(m_inline, m_size) : std::string_view(m_heap);
  }

 private:
  char m_inline[64];
  std::size_t m_size = 0;
  std::string m_heap;
};

// Gives 0 to 35 for digits and letters of either case, and 99 for any other character. The 99
// fails every `d >= base` test and so ends a number in any base up to 36.
int DigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The C library's integer conversion in a base (2 to 36): white space, a sign,
// in base 16 an optional "0x" followed by a hexadecimal digit, digits. An
// overflow gives the largest or smallest value, as the C library does. False
// when no digit converts.
bool ParseInteger(std::string_view text, int base, std::int64_t minValue, std::int64_t maxValue,
                  std::int64_t* value) noexcept {
  std::size_t i = 0;
  while (i < text.size() && IsScanSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // "0x" is skipped only when a hexadecimal digit follows it. "0x" alone, or "0xg", converts just
  // the "0" to 0.
  if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      DigitValue(text[i + 2]) < 16) {
    i += 2;
  }
  // The magnitude allowed for the sign. For a negative value it is computed as -(min+1)+1 so that
  // no signed overflow occurs; for example, min -128 gives 128, and the int64 minimum gives 2^63.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(-(minValue + 1)) + 1 : static_cast<std::uint64_t>(maxValue);
  std::uint64_t magnitude = 0;
  bool overflow = false;
  bool anyDigit = false;
  for (; i < text.size(); ++i) {
    const int d = DigitValue(text[i]);
    if (d >= base) break;
    anyDigit = true;
    if (!overflow) {
      // Tests magnitude*base+d > limit without overflowing. For base 10 and limit 127: magnitude
      // 12 with d 8 gives (127-8)/10 = 11, and 12 > 11 overflows; with d 7 it gives 12, which is
      // allowed and yields 127. Digits after an overflow are still consumed.
      if (magnitude > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
        overflow = true;
      } else {
        magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
      }
    }
  }
  if (!anyDigit) return false;
  // The negative branch subtracts in two steps so that a magnitude of 2^63 gives the int64 minimum
  // without overflowing.
  if (overflow) {
    *value = negative ? minValue : maxValue;
  } else if (negative) {
    *value = magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
  } else {
    *value = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

// The decimal exponent of the leading digit of a real text (sign removed),
// used to tell an overflow from an underflow.
std::int64_t LeadingExponent(std::string_view text) noexcept {
  // The leading zeros are skipped first, so every counted integer digit starts at the first
  // non-zero one. For example, "123.4e5" gives 2+5 = 7, "0.0012" gives -(2+1) = -3, and "100"
  // gives 2.
  std::size_t i = 0;
  std::int64_t integerDigits = 0;
  std::int64_t fractionZeros = 0;
  bool seenNonZero = false;
  while (i < text.size() && text[i] == '0') ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    ++integerDigits;
    seenNonZero = true;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!seenNonZero) {
      while (i < text.size() && text[i] == '0') {
        ++fractionZeros;
        ++i;
      }
    }
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  }
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // The exponent stops growing near 1e9, so a very long exponent cannot overflow the sum.
      if (exponent < 1000000000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (negative) exponent = -exponent;
  }
  return (integerDigits > 0 ? integerDigits - 1 : -(fractionZeros + 1)) + exponent;
}

// kNothing means no number could be read; kOverflow means the value is too large for a double.
enum class RealParse { kOk, kNothing, kOverflow };

// The C library's decimal conversion to double in the C locale: white space,
// a sign, digits with an optional point, an optional exponent. An underflow
// gives 0 with the sign.
RealParse ParseDecimalReal(std::string_view text, double* value) noexcept {
  std::size_t i = 0;
  while (i < text.size() && IsScanSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // std::from_chars accepts neither leading white space nor a '+', so both are stripped here and
  // the sign is applied afterwards.
  const std::string_view rest = text.substr(i);
  // The conversion takes digits and a point only; letters such as "inf" or a
  // hexadecimal prefix are never part of a scanned number.
  if (rest.empty() || !((rest[0] >= '0' && rest[0] <= '9') || rest[0] == '.')) return RealParse::kNothing;
  double v = 0;
  const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), v, std::chars_format::general);
  // from_chars reports out of range both for huge and for tiny values. A positive leading
  // exponent, as in "1e309", is an overflow. Anything else, as in "1e-400", is an underflow and
  // becomes 0.
  if (result.ec == std::errc::result_out_of_range) {
    if (LeadingExponent(rest) > 0) return RealParse::kOverflow;
    v = 0;
  } else if (result.ec != std::errc()) {
    return RealParse::kNothing;
  }
  *value = negative ? -v : v;
  return RealParse::kOk;
}

// Checks that a parsed value fits T. Types not listed, including LONGLONG and the reals, always
// pass, so their range is checked by the callers.
template <class T>
constexpr bool InRange(std::int64_t v) noexcept {
  if constexpr (std::is_same_v<T, BYTE>)
    return v >= 0 && v <= 255;
  else if constexpr (std::is_same_v<T, SHORT>)
    return v >= -32768 && v <= 32767;
  else if constexpr (std::is_same_v<T, LONG>)
    return v >= -2147483647LL - 1 && v <= 2147483647LL;
  else
    return true;
}

// The last character of the conversion chooses the base: 'x' gives 16, 'o' gives 8, and anything
// else (including an empty conversion, read as 'd') gives 10. An upper-case 'X' gives 10.
int BaseOfConversion(const CString& conversion) noexcept {
  const int n = conversion.GetLength();
  const char letter = n > 0 ? conversion.View()[n - 1] : 'd';
  if (letter == 'x') return 16;
  if (letter == 'o') return 8;
  return 10;
}

// A conversion that holds an IEEE-488.2 form ("@" and its letter): `rest`
// receives the conversion without them and `form` the letter. False for any
// other conversion.
bool SplitIeeeForm(const CString& conversion, CString& rest, char& form) {
  // The search starts at index 1, so the conversion's first character is never taken as the '@'.
  // For example, "%@Hd" gives form 'H' and rest "%d".
  const int at = conversion.Find('@', 1);
  if (at < 0) return false;
  rest = conversion;
  form = at + 1 < rest.GetLength() ? rest.View()[at + 1] : '\0';
  rest.Delete(at, 2);
  return true;
}

// The character before the conversion letter: the size letter, if any.
char SizeLetter(const CString& conversion) noexcept {
  // Example: "%hd" gives 'h', while "%d" gives '%', which matches no size letter, so callers fall
  // back to their default type.
  const int n = conversion.GetLength();
  return n >= 2 ? conversion.View()[n - 2] : '\0';
}

// The template of one token reader: what happens to a taken character
// depends on the destination.
class NoSink {
 public:
  // kStores lets ReadTokenInto leave out all storing code at compile time when the token is only
  // skipped.
  static constexpr bool kStores = false;
  void Put(char) noexcept {}
  void Terminate() noexcept {}
  LONG Stored() const noexcept { return 0; }
};

// Writes with no bound of its own. The destination must hold every stored character, including a
// kept delimiter, plus the terminating zero.
class BufferSink {
 public:
  static constexpr bool kStores = true;
  explicit BufferSink(char* target) noexcept : m_target(target) {}
  void Put(char c) noexcept { m_target[m_stored++] = c; }
  void Terminate() noexcept { m_target[m_stored] = '\0'; }
  LONG Stored() const noexcept { return m_stored; }

 private:
  char* m_target;
  LONG m_stored = 0;
};

// Appends to the caller's CString. Terminate does nothing because the CString keeps its own
// length.
class CStringSink {
 public:
  static constexpr bool kStores = true;
  explicit CStringSink(CString* target) noexcept : m_target(target) {}
  void Put(char c) {
    m_target->AppendChar(c);
    ++m_stored;
  }
  void Terminate() noexcept {}
  LONG Stored() const noexcept { return m_stored; }

 private:
  CString* m_target;
  LONG m_stored = 0;
};

// Reads one token until `maxLength` characters are taken, a delimiter outside quotes appears, the
// data ends, or the status leaves S_MORE_DATA. A maxLength of -1 is never reached, so it means no
// limit. `taken` counts every character read, quote marks included, while the sink counts only
// what it stores.
template <class Sink>
HRESULT ReadTokenInto(IIoBuffer* buffer, LONG maxLength, LONG* count, const zv::TokenDelimiters& delimiters,
                      unsigned options, Sink& sink, char* lastChar) {
  if (lastChar != nullptr) *lastChar = 0;
  const bool quoted = (options & zv::kTokenQuoted) != 0;
  const bool dropQuotes = (options & zv::kTokenDropQuotes) != 0;
  LONG taken = 0;
  bool started = false;
  bool inDouble = false;
  bool inSingle = false;
  bool delimiterEnded = false;
  HRESULT status = S_MORE_DATA;
  char c = 0;
  bool got = false;

  while (taken != maxLength && status == S_MORE_DATA) {
    status = zv::ReadScanChar(buffer, &c, &got);
    if (FAILED(status)) return status;
    if (!got) break;
    if (!started) {
      // Leading white space is skipped only before the token's first character; after that, a
      // space ends the token only if it is a delimiter.
      if ((options & zv::kTokenSkipLeading) != 0 && IsScanSpace(c)) continue;
      started = true;
    }
    if (!inDouble && !inSingle && delimiters.Contains(c)) {
      delimiterEnded = true;
      break;
    }
    // In quoted mode, only text inside quotes is stored, together with the quote marks unless they
    // are dropped; other characters are counted but not stored. For example, `"a b" c` read with
    // quotes dropped stores "a b", and the space after the closing quote ends the token.
    if constexpr (Sink::kStores) {
      if (!quoted) {
        sink.Put(c);
      } else if (inDouble) {
        if (c != '"' || !dropQuotes) sink.Put(c);
      } else if (inSingle) {
        if (c != '\'' || !dropQuotes) sink.Put(c);
      } else if ((c == '"' || c == '\'') && !dropQuotes) {
        sink.Put(c);
      }
    }
    // The state is updated after storing, so a closing quote is still stored while inside its
    // quotes when quotes are kept.
    if (quoted) {
      if (inDouble)
        inDouble = c != '"';
      else if (inSingle)
        inSingle = c != '\'';
      else if (c == '"')
        inDouble = true;
      else if (c == '\'')
        inSingle = true;
    }
    ++taken;
  }

  if constexpr (Sink::kStores) {
    // A kept delimiter counts in the stored total and is consumed rather than pushed back.
    if (delimiterEnded && status == S_MORE_DATA && (options & zv::kTokenKeepDelimiter) != 0) sink.Put(c);
    if ((options & zv::kTokenTerminate) != 0) sink.Terminate();
    if (count != nullptr) *count = sink.Stored();
  }

  const bool consume = (options & zv::kTokenConsumeDelimiter) != 0;
  // When the token was cut by its width, the rest of it is read and dropped up to and including
  // the next delimiter. For a lone-space delimiter, the following spaces are dropped too, and the
  // first non-space is pushed back unless the delimiter is to be consumed.
  if (!delimiterEnded && taken == maxLength && status == S_MORE_DATA && (options & zv::kTokenDiscardRest) != 0) {
    // The token was cut by its maximum length: drop the rest of it and its delimiter.
    while (status == S_MORE_DATA) {
      status = zv::ReadScanChar(buffer, &c, &got);
      if (FAILED(status)) return status;
      if (!got || delimiters.Contains(c)) break;
    }
    if (delimiters.IsSingleSpace() && got && status == S_MORE_DATA) {
      while (status == S_MORE_DATA) {
        status = zv::ReadScanChar(buffer, &c, &got);
        if (FAILED(status)) return status;
        if (!got) break;
        if (!IsScanSpace(c)) {
          if (!consume) {
            const HRESULT hr = zv::PushBackScanChar(buffer, &status);
            if (FAILED(hr)) return hr;
          }
          break;
        }
      }
    }
  } else if (delimiterEnded && status == S_MORE_DATA && !consume && (options & zv::kTokenKeepDelimiter) == 0) {
    const HRESULT hr = zv::PushBackScanChar(buffer, &status);
    if (FAILED(hr)) return hr;
  }

  // `lastChar` receives the last character read only while more data may follow; after a push-back
  // the status is S_MORE_DATA again.
  if (status == S_MORE_DATA && lastChar != nullptr) *lastChar = c;
  return status;
}

// Takes the destination of a string item: a pointer of the kind T.
template <class T>
HRESULT TakeDestination(zv::FormatArgs& args, T** target) {
  // E_INVALIDARG when no argument remains, when GetDestination reports false, or when it gives a
  // null pointer. The argument is taken from `args` in every case.
  const zv::FormatArg* arg = args.Next();
  *target = nullptr;
  if (arg == nullptr || !arg->GetDestination(*target) || *target == nullptr) return E_INVALIDARG;
  return S_OK;
}

enum class StringType { kBuffer, kCString, kBstr };

// "$B" or "$C" before the scan set (or anywhere in a string item).
StringType StringTypeOf(std::string_view conversion) noexcept {
  // Only the text before the first '[' is searched, or the whole item when there is none. "$B" is
  // tested first, so it wins if both markers appear.
  const std::size_t bracket = conversion.find('[');
  const std::string_view head = conversion.substr(0, bracket);
  if (head.find("$B") != std::string_view::npos) return StringType::kBstr;
  if (head.find("$C") != std::string_view::npos) return StringType::kCString;
  return StringType::kBuffer;
}

// True when the item took its width from a "#" (before any scan set).
bool WidthFromArgument(std::string_view item) noexcept {
  // The search starts at index 1. When the item has no '[', find returns npos, so any '#' counts.
  const std::size_t hash = item.find('#', 1);
  return hash != std::string_view::npos && hash < item.find('[');
}

template <class T>
HRESULT ScanNumberAndStore(IIoBuffer* buffer, const CString& conversion, LONG width, bool suppressed,
                           zv::FormatArgs& args) {
  // The number is scanned even when suppressed, so its text is consumed. The scan's own HRESULT is
  // returned, so the caller still learns the buffer's state.
  T value{};
  const HRESULT hr = ScanNumber<T>(buffer, conversion, width, &value);
  if (FAILED(hr)) return hr;
  if (!suppressed) {
    const HRESULT stored = StoreArgument<T>(value, args);
    if (FAILED(stored)) return stored;
  }
  return hr;
}

// The enum reply in `text` into the item's destination.
HRESULT StoreEnum(IEnumFormatter* formatter, const CString& name, const CString& text, zv::FormatArgs& args) {
  // A VARIANT_BOOL enum is parsed into a LONG and only its low 16 bits are kept; for example, -1
  // becomes 0xFFFF, which is VARIANT_TRUE. The destination is taken before parsing, so a failed
  // parse has still used up its argument.
  if (zv::IsVariantBoolEnumName(name.View())) {
    VARIANT_BOOL* target = nullptr;
    HRESULT hr = TakeDestination(args, &target);
    if (FAILED(hr)) return hr;
    LONG value = 0;
    hr = formatter->ParseEnum(name, text, &value);
    if (FAILED(hr)) return hr;
    *target = static_cast<VARIANT_BOOL>(static_cast<USHORT>(value & 0xFFFF));
    return S_OK;
  }
  LONG* target = nullptr;
  const HRESULT hr = TakeDestination(args, &target);
  if (FAILED(hr)) return hr;
  return formatter->ParseEnum(name, text, target);
}

HRESULT ScanEnumWith(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args,
                     const zv::TokenDelimiters& delimiters, bool byScanset) {
  CString conversion(item.start, item.length);
  bool suppressed = false;
  LONG* countPointer = nullptr;
  CString name;
  HRESULT hr = PrepareFormatSpec(conversion, args, &suppressed, nullptr, &countPointer, &name);
  if (FAILED(hr)) return hr;

  // A negative maximum becomes 0, and then the token loop reads nothing.
  LONG maxLength = formatter->GetMaxEnumLength(name);
  if (maxLength < 0) maxLength = 0;
  unsigned options = zv::kTokenTerminate;
  if (!byScanset) {
    options |= zv::kTokenSkipLeading;
    const char quoting = SizeLetter(conversion);
    if (quoting == 'Q') options |= zv::kTokenQuoted | zv::kTokenDropQuotes;
    if (quoting == 'q') options |= zv::kTokenQuoted;
    // Both quote marks count toward `taken`, so the maximum grows by 2 to leave room for them
    // around the longest name.
    if (quoting == 'Q' || quoting == 'q') maxLength += 2;
  }

  if (suppressed)
    return ReadToken(buffer, maxLength, countPointer, delimiters, options, static_cast<char*>(nullptr), nullptr);
  CString text;
  hr = ReadToken(buffer, maxLength, countPointer, delimiters, options, &text, nullptr);
  if (FAILED(hr)) return hr;
  const HRESULT stored = StoreEnum(formatter, name, text, args);
  // A failed store is reported first; otherwise the token read's status is returned.
  return FAILED(stored) ? stored : hr;
}

}  // namespace

// ---------------------------------------------------------------- conversions

bool IsDigitInBase(char ch, int base) noexcept {
  // Only bases 2, 8, 10 and 16 are recognised; any other base accepts no digit.
  switch (base) {
    case 2: return ch == '0' || ch == '1';
    case 8: return ch >= '0' && ch <= '7';
    case 10: return ch >= '0' && ch <= '9';
    case 16: return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    default: return false;
  }
}

template <class T>
HRESULT ConvertInteger(std::string_view text, T* value, int base) {
  if (value == nullptr) return E_POINTER;
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The parse covers the whole int64 range. Its two ends are rejected because a clamped overflow
  // cannot be told from them, so "9223372036854775807" itself fails. Each T's own range is then
  // checked, so for example "-1" fails for BYTE.
  if (base < 2 || base > 36 || !ParseInteger(text, base, kMin, kMax, &v)) return E_UNEXPECTED;
  if (v == kMin || v == kMax) return E_UNEXPECTED;
  if (!InRange<T>(v)) return E_UNEXPECTED;
  *value = static_cast<T>(v);
  return S_OK;
}

template <class T>
HRESULT ConvertReal(std::string_view text, T* value, int base) {
  if (value == nullptr) return E_POINTER;
  double v = 0;
  // Base 10 parses a decimal real. Any other base parses an int32 integer, rejecting its two ends
  // for the same reason as above; for example, "7fffffff" in base 16 fails.
  if (base == 10) {
    if (ParseDecimalReal(text, &v) != RealParse::kOk) return E_UNEXPECTED;
  } else {
    std::int64_t i = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (base < 2 || base > 36 || !ParseInteger(text, base, kMin, kMax, &i)) return E_UNEXPECTED;
    if (i == kMin || i == kMax) return E_UNEXPECTED;
    v = static_cast<double>(i);
  }
  if constexpr (std::is_same_v<T, float>) {
    // For float, magnitudes above the largest float fail, as do those between the smallest normal
    // double and the smallest normal float. For example, 1e39 and 1e-40 are rejected, while 0
    // passes.
    const double magnitude = std::fabs(v);
    if (magnitude > 3.4028234663852886e38 ||
        (magnitude > 2.2250738585072014e-308 && magnitude < 1.1754943508222875e-38))
      return E_UNEXPECTED;
  }
  *value = static_cast<T>(v);
  return S_OK;
}

// Explicit instantiations let other files link to these templates for the four integer types and
// the two real types.
template HRESULT ConvertInteger<BYTE>(std::string_view, BYTE*, int);
template HRESULT ConvertInteger<SHORT>(std::string_view, SHORT*, int);
template HRESULT ConvertInteger<LONG>(std::string_view, LONG*, int);
template HRESULT ConvertInteger<LONGLONG>(std::string_view, LONGLONG*, int);
template HRESULT ConvertReal<float>(std::string_view, float*, int);
template HRESULT ConvertReal<double>(std::string_view, double*, int);

// ---------------------------------------------------------------- number scanners

template <class T>
HRESULT ScanInteger(IIoBuffer* buffer, const CString& conversion, LONG width, T* value) {
  CString rest;
  char form = '\0';
  if (SplitIeeeForm(conversion, rest, form)) return ScanIeeeInteger<T>(buffer, rest, form, width, value);
  const int base = BaseOfConversion(conversion);
  // A negative width means no limit; otherwise `count` may not exceed the width. Skipped white
  // space is not counted.
  const auto full = [width](LONG count) { return width >= 0 && count >= width; };

  char c = 0;
  bool got = false;
  HRESULT status = zv::ReadScanChar(buffer, &c, &got);
  if (FAILED(status)) return status;
  while (got && IsScanSpace(c) && status == S_MORE_DATA) {
    status = zv::ReadScanChar(buffer, &c, &got);
    if (FAILED(status)) return status;
  }
  if (!got) return E_UNEXPECTED;

  TokenText text;
  text.Push(c);
  LONG count = 1;
  // A sign must be followed, within the width, by a digit of the base; otherwise E_UNEXPECTED is
  // returned.
  if (c == '+' || c == '-') {
    if (full(count) || status != S_MORE_DATA) return E_UNEXPECTED;
    status = zv::ReadScanChar(buffer, &c, &got);
    if (FAILED(status)) return status;
    if (!got || !IsDigitInBase(c, base)) return E_UNEXPECTED;
    text.Push(c);
    ++count;
  }
  if (base == 16 && c == '0' && !full(count) && status == S_MORE_DATA) {
    status = zv::ReadScanChar(buffer, &c, &got);
    if (FAILED(status)) return status;
    if (got) {
      // The character after a hexadecimal "0" joins the text even when it is no digit. For "0g",
      // the 'g' is pushed back below, and ParseInteger stops at it, giving 0.
      text.Push(c);
      ++count;
      if (c == 'x' || c == 'X') {
        if (full(count) || status != S_MORE_DATA) return E_UNEXPECTED;
        status = zv::ReadScanChar(buffer, &c, &got);
        if (FAILED(status)) return status;
        if (!got || !IsDigitInBase(c, 16)) return E_UNEXPECTED;
        text.Push(c);
        ++count;
      }
    }
  }
  // Each pass reads the next character while the current one is a digit, appending only digits. If
  // the first character is no digit, as with "a" in base 10, nothing more is read, the 'a' is
  // pushed back and conversion fails.
  while (got && status == S_MORE_DATA && !full(count) && IsDigitInBase(c, base)) {
    status = zv::ReadScanChar(buffer, &c, &got);
    if (FAILED(status)) return status;
    if (got && IsDigitInBase(c, base)) {
      text.Push(c);
      ++count;
    }
  }
  // The first non-digit is returned to the buffer so that the next item starts at it.
  if (got && !IsDigitInBase(c, base)) {
    const HRESULT hr = zv::PushBackScanChar(buffer, &status);
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = ConvertInteger<T>(text.View(), value, base);
  return FAILED(hr) ? hr : status;
}

template <class T>
HRESULT ScanReal(IIoBuffer* buffer, const CString& conversion, LONG width, T* value) {
  CString rest;
  char form = '\0';
  if (SplitIeeeForm(conversion, rest, form)) return ScanIeeeReal<T>(buffer, rest, form, width, value);

  // The states let a sign appear only at the start or right after 'e', a point only before the
  // exponent and only once, and 'e' only after a mantissa or fraction. For example, "-1.5e3x"
  // takes "-1.5e3", pushes back 'x' and gives -1500.
  enum class State { kStart, kMantissa, kFraction, kExponentMark, kExponent };
  State state = State::kStart;
  TokenText text;
  LONG count = 0;
  HRESULT status = S_MORE_DATA;
  // A width of -1 never equals `count`, so it means no limit.
  while (status == S_MORE_DATA && count != width) {
    char c = 0;
    bool got = false;
    status = zv::ReadScanChar(buffer, &c, &got);
    if (FAILED(status)) return status;
    if (!got) break;

    bool take = false;
    if (c == '+' || c == '-') {
      if (state == State::kStart)
        take = true, state = State::kMantissa;
      else if (state == State::kExponentMark)
        take = true, state = State::kExponent;
    } else if (c == '.') {
      if (state == State::kStart || state == State::kMantissa) take = true, state = State::kFraction;
    } else if (c == 'e' || c == 'E') {
      if (state == State::kMantissa || state == State::kFraction) take = true, state = State::kExponentMark;
    } else if (c >= '0' && c <= '9') {
      take = true;
      if (state == State::kStart)
        state = State::kMantissa;
      else if (state == State::kExponentMark)
        state = State::kExponent;
    } else if (IsScanSpace(c) && state == State::kStart) {
      continue;  // leading white space is passed over and not counted
    }
    // Any character not fitting the state, such as a second point or a space after digits, is
    // pushed back and ends the number. Incomplete text such as "-" then fails in ConvertReal.
    if (!take) {
      const HRESULT hr = zv::PushBackScanChar(buffer, &status);
      if (FAILED(hr)) return hr;
      break;
    }
    text.Push(c);
    ++count;
  }
  const HRESULT hr = ConvertReal<T>(text.View(), value, 10);
  return FAILED(hr) ? hr : status;
}

template <class T>
HRESULT StoreArgument(T value, zv::FormatArgs& args) {
  T* target = nullptr;
  const HRESULT hr = TakeDestination(args, &target);
  if (FAILED(hr)) return hr;
  *target = value;
  return S_OK;
}

template HRESULT ScanInteger<BYTE>(IIoBuffer*, const CString&, LONG, BYTE*);
template HRESULT ScanInteger<SHORT>(IIoBuffer*, const CString&, LONG, SHORT*);
template HRESULT ScanInteger<LONG>(IIoBuffer*, const CString&, LONG, LONG*);
template HRESULT ScanInteger<LONGLONG>(IIoBuffer*, const CString&, LONG, LONGLONG*);
template HRESULT ScanReal<float>(IIoBuffer*, const CString&, LONG, float*);
template HRESULT ScanReal<double>(IIoBuffer*, const CString&, LONG, double*);
template HRESULT StoreArgument<BYTE>(BYTE, zv::FormatArgs&);
template HRESULT StoreArgument<SHORT>(SHORT, zv::FormatArgs&);
template HRESULT StoreArgument<LONG>(LONG, zv::FormatArgs&);
template HRESULT StoreArgument<LONGLONG>(LONGLONG, zv::FormatArgs&);
template HRESULT StoreArgument<float>(float, zv::FormatArgs&);
template HRESULT StoreArgument<double>(double, zv::FormatArgs&);

// The size letter chooses the type: 'b' gives BYTE, 'h' SHORT and 'I' LONGLONG. Anything else,
// such as the '%' of "%d", gives LONG.
HRESULT ScanIntegerItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  CString conversion(item.start, item.length);
  bool suppressed = false;
  LONG width = -1;
  const HRESULT hr = PrepareFormatSpec(conversion, args, &suppressed, &width, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  switch (SizeLetter(conversion)) {
    case 'b': return ScanNumberAndStore<BYTE>(buffer, conversion, width, suppressed, args);
    case 'h': return ScanNumberAndStore<SHORT>(buffer, conversion, width, suppressed, args);
    case 'I': return ScanNumberAndStore<LONGLONG>(buffer, conversion, width, suppressed, args);
    default: return ScanNumberAndStore<LONG>(buffer, conversion, width, suppressed, args);
  }
}

HRESULT ScanRealItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  CString conversion(item.start, item.length);
  bool suppressed = false;
  LONG width = -1;
  const HRESULT hr = PrepareFormatSpec(conversion, args, &suppressed, &width, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  const char size = SizeLetter(conversion);
  // 'l' or 'L' gives double; any other size gives float.
  if (size == 'l' || size == 'L') return ScanNumberAndStore<double>(buffer, conversion, width, suppressed, args);
  return ScanNumberAndStore<float>(buffer, conversion, width, suppressed, args);
}

// ---------------------------------------------------------------- characters and strings

HRESULT ScanCharacters(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  CString conversion(item.start, item.length);
  bool suppressed = false;
  LONG width = -1;
  LONG* countPointer = nullptr;
  HRESULT hr = PrepareFormatSpec(conversion, args, &suppressed, &width, &countPointer, nullptr);
  if (FAILED(hr)) return hr;
  // With no positive width, exactly one character is read. Characters are read as they come, white
  // space included, and no zero is written after them.
  const LONG n = width > 0 ? width : 1;

  if (!suppressed) {
    char* target = nullptr;
    hr = TakeDestination(args, &target);
    if (FAILED(hr)) return hr;
    LONG read = 0;
    hr = buffer->Read(target, n, &read, false);
    if (SUCCEEDED(hr) && countPointer != nullptr) *countPointer = read;
    return hr;
  }
  // Dropped in pieces: no storage of the item's size is needed.
  char scratch[512];
  LONG left = n;
  hr = S_MORE_DATA;
  // The loop stops on a failed read, a read of no bytes, or a status other than S_MORE_DATA.
  while (left > 0 && hr == S_MORE_DATA) {
    const LONG piece = left < static_cast<LONG>(sizeof(scratch)) ? left : static_cast<LONG>(sizeof(scratch));
    LONG read = 0;
    hr = buffer->Read(scratch, piece, &read, false);
    if (FAILED(hr)) return hr;
    if (read <= 0) break;
    left -= read;
  }
  return hr;
}

HRESULT ReadToken(IIoBuffer* buffer, LONG maxLength, LONG* count, const zv::TokenDelimiters& delimiters,
                  unsigned options, char* destination, char* lastChar) {
  if (buffer == nullptr) return E_INVALIDARG;
  // A null destination skips the token without storing it, so no maximum is needed for it.
  if (destination == nullptr) {
    NoSink sink;
    return ReadTokenInto(buffer, maxLength, count, delimiters, options, sink, lastChar);
  }
  if (maxLength < 0) return E_UNEXPECTED;  // the size of the buffer would be unknown
  BufferSink sink(destination);
  return ReadTokenInto(buffer, maxLength, count, delimiters, options, sink, lastChar);
}

HRESULT ReadToken(IIoBuffer* buffer, LONG maxLength, LONG* count, const zv::TokenDelimiters& delimiters,
                  unsigned options, CString* destination, char* lastChar) {
  if (buffer == nullptr) return E_INVALIDARG;
  if (destination == nullptr) {
    NoSink sink;
    return ReadTokenInto(buffer, maxLength, count, delimiters, options, sink, lastChar);
  }
  // A CString grows as needed, so here a maximum of -1 is allowed.
  CStringSink sink(destination);
  return ReadTokenInto(buffer, maxLength, count, delimiters, options, sink, lastChar);
}

HRESULT ParseScanset(std::string_view item, zv::TokenDelimiters* delimiters) {
  if (delimiters == nullptr) return E_POINTER;
  const std::size_t open = item.find('[');
  if (open == std::string_view::npos) return E_INVALIDARG;
  // The set runs from the first '[' to the first ']' after it, so ']' cannot be a member.
  const std::size_t close = item.find(']', open + 1);
  if (close == std::string_view::npos) return E_INVALIDARG;
  const std::string_view set = item.substr(open + 1, close - open - 1);
  // A two-character "^x" uses FromString, which gives the same delimiters as FromScanset but also
  // sets the single-space flag for "[^ ]".
  if (set.size() == 2 && set[0] == '^') {
    *delimiters = zv::TokenDelimiters::FromString(set.substr(1));
  } else {
    *delimiters = zv::TokenDelimiters::FromScanset(set);
  }
  return S_OK;
}

HRESULT ScanString(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args,
                   const zv::TokenDelimiters& delimiters, unsigned options) {
  const std::string_view itemText(item.start, static_cast<std::size_t>(item.length));
  CString conversion(item.start, item.length);
  bool suppressed = false;
  LONG width = -1;
  LONG* countPointer = nullptr;
  HRESULT hr = PrepareFormatSpec(conversion, args, &suppressed, &width, &countPointer, nullptr);
  if (FAILED(hr)) return hr;

  // The width is the size of an 8-bit destination, its zero included; a scan
  // set's literal width counts characters only.
  LONG maxLength = -1;
  // With no width, or a width of 0, the maximum stays -1, meaning no limit. Otherwise, for
  // example, a width of 10 gives 9 characters plus the zero.
  if (width >= 1) maxLength = (item.kind == 11 && !WidthFromArgument(itemText)) ? width : width - 1;

  if (suppressed)
    return ReadToken(buffer, maxLength, countPointer, delimiters, options, static_cast<char*>(nullptr), nullptr);

  switch (StringTypeOf(conversion.View())) {
    case StringType::kBuffer: {
      // A raw 8-bit buffer has no known size without a width, so it is rejected.
      if (maxLength < 0) return E_UNEXPECTED;  // an 8-bit buffer of unknown size
      char* target = nullptr;
      hr = TakeDestination(args, &target);
      if (FAILED(hr)) return hr;
      return ReadToken(buffer, maxLength, countPointer, delimiters, options, target, nullptr);
    }
    case StringType::kCString: {
      CString* target = nullptr;
      hr = TakeDestination(args, &target);
      if (FAILED(hr)) return hr;
      // The CString is emptied because the sink appends to it. Room is reserved for the maximum
      // plus one, or for 100 characters when there is no maximum.
      target->Empty();
      target->Preallocate(maxLength >= 1 ? maxLength + 1 : 100);
      return ReadToken(buffer, maxLength, countPointer, delimiters, options, target, nullptr);
    }
    case StringType::kBstr: {
      BSTR* target = nullptr;
      hr = TakeDestination(args, &target);
      if (FAILED(hr)) return hr;
      CString text;
      hr = ReadToken(buffer, maxLength, countPointer, delimiters, options, &text, nullptr);
      if (FAILED(hr)) return hr;
      // The old BSTR is freed only after the new one exists, so a failed conversion leaves the
      // caller's string untouched.
      BSTR fresh = AnsiToBstr(text.View());
      if (fresh == nullptr) return E_OUTOFMEMORY;
      if (*target != nullptr) SysFreeString(*target);
      *target = fresh;
      return hr;
    }
  }
  return E_UNEXPECTED;
}

HRESULT ScanLine(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  // A line ends at a line feed or NUL. The line feed is stored with the line, and when the width
  // cuts the line, the rest of it is dropped.
  static const zv::TokenDelimiters kLineFeed = zv::TokenDelimiters::FromString("\n");
  return ScanString(buffer, item, args, kLineFeed,
                    zv::kTokenKeepDelimiter | zv::kTokenTerminate | zv::kTokenDiscardRest);
}

HRESULT ScanRest(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  // Reads with a default-built delimiter set, terminating the text and dropping whatever remains
  // when the width cuts it.
  return ScanString(buffer, item, args, zv::TokenDelimiters(), zv::kTokenTerminate | zv::kTokenDiscardRest);
}

HRESULT ScanWord(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  // A word skips leading white space and ends at a space, which is pushed back. After a cut, the
  // rest of the word and the spaces after it are dropped.
  static const zv::TokenDelimiters kSpace = zv::TokenDelimiters::FromString(" ");
  return ScanString(buffer, item, args, kSpace, zv::kTokenSkipLeading | zv::kTokenTerminate | zv::kTokenDiscardRest);
}

HRESULT ScanScanset(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  zv::TokenDelimiters delimiters;
  const HRESULT hr = ParseScanset(std::string_view(item.start, static_cast<std::size_t>(item.length)), &delimiters);
  if (FAILED(hr)) return hr;
  // Unlike a word, a scan-set string skips no leading white space, and its ending delimiter is
  // pushed back.
  return ScanString(buffer, item, args, delimiters, zv::kTokenTerminate);
}

// ---------------------------------------------------------------- enum replies

HRESULT ScanEnum(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args) {
  // The static delimiter set is built once, on the first call.
  if (formatter == nullptr) return E_INVALIDARG;
  static const zv::TokenDelimiters kSpace = zv::TokenDelimiters::FromString(" ");
  return ScanEnumWith(buffer, formatter, item, args, kSpace, false);
}

// The item's scan set replaces the space delimiter; leading white space is not skipped and no
// quoting applies.
HRESULT ScanEnumScanset(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args) {
  if (formatter == nullptr) return E_INVALIDARG;
  zv::TokenDelimiters delimiters;
  const HRESULT hr = ParseScanset(std::string_view(item.start, static_cast<std::size_t>(item.length)), &delimiters);
  if (FAILED(hr)) return hr;
  return ScanEnumWith(buffer, formatter, item, args, delimiters, true);
}
