// List items of the scan engine: number, string and enum-name lists.
#include "formattedio/ListScanners.h"

#include <cstring>
#include <string_view>

#include "formattedio/FormatRead.h"
#include "formattedio/ScannedArrays.h"
#include "formattedio/Scanners.h"
#include "platform/OleAuto.h"

namespace {

using zv::IsScanSpace;

// A zero character never counts as a separator, so a `last` of zero (nothing stopped the element)
// and an empty separator set both read as "no separator".
bool IsSeparator(const CString& separators, char c) noexcept {
  return c != '\0' && separators.View().find(c) != std::string_view::npos;
}

// After an element: white space that is not a separator is passed over; a
// separator continues the list (also one that is white space), any other
// character ends it and stays consumed. True when the list goes on.
bool NextSeparator(IIoBuffer* buffer, const CString& separators, HRESULT* status) {
  // Reads one character at a time and stops at the first character that is not white space, or
  // that is a separator, or when the read reports the message ended (status no longer S_MORE_DATA)
  // or no character came. With separators "," and input "  ,5" the spaces are passed over and the
  // comma makes it return true. With " x" the 'x' is consumed and it returns false.
  char c = 0;
  bool got = false;
  do {
    *status = zv::ReadScanChar(buffer, &c, &got);
    if (FAILED(*status)) return false;
  } while (got && IsScanSpace(c) && !IsSeparator(separators, c) && *status == S_MORE_DATA);
  // May return true with *status S_OK when the message ended on the separator; the caller's loop
  // then stops on the status.
  return got && IsSeparator(separators, c);
}

// Reads numbers with ScanNumber<T> until the count is reached, the message ends (S_OK) or no
// separator follows. With a SAFEARRAY destination the count is -1 and is never reached, so only
// the other two stops apply. Elements go straight into the caller's array or are collected for a
// new SAFEARRAY.
template <class T>
HRESULT ScanNumberList(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  CString conversion(item.start, item.length);
  bool suppressed = false;
  LONG width = -1;
  LONG count = -1;
  LONG* countPointer = nullptr;
  const zv::FormatArg* arrayArgument = nullptr;
  SAFEARRAY** safeArray = nullptr;
  CString separators;
  // Strips the list mark, the element count and "$S", so ScanNumber sees a single-value
  // conversion.
  HRESULT hr = PrepareArraySpec(conversion, args, &suppressed, &width, &count, &countPointer, &arrayArgument,
                                &safeArray, &separators, nullptr);
  if (FAILED(hr)) return hr;
  T* array = nullptr;
  // PrepareArraySpec only returns an array argument together with a count of at least zero, so the
  // writes below stay within `count` elements. With a count of 0 the loop never runs.
  if (!suppressed && safeArray == nullptr) {
    if (!arrayArgument->GetDestination(array) || array == nullptr) return E_INVALIDARG;
  }

  std::vector<T> collected;
  HRESULT status = S_MORE_DATA;
  LONG index = 0;
  // With count 3 the loop ends after the third element, even if a separator follows it.
  while (status == S_MORE_DATA && index != count) {
    T value{};
    status = ScanNumber<T>(buffer, conversion, width, &value);
    // Elements already written to the caller's array stay; the SAFEARRAY and the count output are
    // left untouched.
    if (FAILED(status)) return status;
    ++index;
    if (!suppressed) {
      if (safeArray != nullptr)
        collected.push_back(value);
      else
        array[index - 1] = value;
    }
    // S_OK means the number ended the message, so no separator is looked for.
    if (status == S_MORE_DATA && !NextSeparator(buffer, separators, &status)) break;
  }
  if (FAILED(status)) return status;

  if (!suppressed) {
    // When no element was read, the caller's SAFEARRAY is left as it was, unlike text lists, whose
    // Finish replaces it even when empty.
    if (safeArray != nullptr && index > 0) {
      SAFEARRAY* fresh = nullptr;
      hr = zv::CreateSafeArrayOf(collected.data(), static_cast<std::int64_t>(collected.size()), &fresh);
      if (FAILED(hr)) return hr;
      hr = zv::ReplaceSafeArray(safeArray, fresh);
      if (FAILED(hr)) return hr;
    }
    if (countPointer != nullptr) *countPointer = index;
  }
  return status;
}

// Where the elements of a string or enum list go.
class ListTarget {
 public:
  // kBuffers are 8-bit character buffers of width plus 1 bytes each; kEnum16 keeps the low 16 bits
  // of each enum value.
  enum class Kind { kBstr, kCString, kBuffers, kEnum32, kEnum16 };

  ListTarget(Kind kind, LONG width) : m_kind(kind), m_width(width) {}
  // CreateSafeArrayFromList sets the BSTRs it hands to the array to null. Only strings that never
  // reached an array are really freed here; freeing a null BSTR does nothing.
  ~ListTarget() {
    for (BSTR b : m_bstrs) SysFreeString(b);
  }
  // Copying is refused because the object owns the BSTRs in m_bstrs.
  ListTarget(const ListTarget&) = delete;
  ListTarget& operator=(const ListTarget&) = delete;

  // Takes the caller's array (of the kind's element type) from the argument.
  HRESULT SetArray(const zv::FormatArg* argument) {
    bool ok = false;
    // Only the pointer for m_kind is set; the others stay null, and the store methods read only
    // the one that matches the kind.
    switch (m_kind) {
      case Kind::kBstr: ok = argument->GetDestination(m_bstrArray) && m_bstrArray != nullptr; break;
      case Kind::kCString: ok = argument->GetDestination(m_cstringArray) && m_cstringArray != nullptr; break;
      case Kind::kBuffers: ok = argument->GetDestination(m_bufferArray) && m_bufferArray != nullptr; break;
      case Kind::kEnum32: ok = argument->GetDestination(m_longArray) && m_longArray != nullptr; break;
      case Kind::kEnum16: ok = argument->GetDestination(m_shortArray) && m_shortArray != nullptr; break;
    }
    return ok ? S_OK : E_INVALIDARG;
  }
  void SetSafeArray(SAFEARRAY** target) noexcept { m_safeArray = target; }

  // Stores one string element at `index` (or collects it).
  HRESULT StoreText(const CString& text, LONG index) {
    // In SAFEARRAY mode `index` is ignored; the order of the calls gives the order of the
    // elements.
    if (m_safeArray != nullptr) {
      if (m_kind != Kind::kBstr) return E_UNEXPECTED;  // only BSTRs can go into a SAFEARRAY
      BSTR b = AnsiToBstr(text.View());
      if (b == nullptr) return E_OUTOFMEMORY;
      m_bstrs.push_back(b);
      return S_OK;
    }
    switch (m_kind) {
      case Kind::kBstr: {
        BSTR b = AnsiToBstr(text.View());
        if (b == nullptr) return E_OUTOFMEMORY;
        if (m_bstrArray[index] != nullptr) SysFreeString(m_bstrArray[index]);  // the replaced string is freed
        m_bstrArray[index] = b;
        return S_OK;
      }
      case Kind::kCString: m_cstringArray[index] = text; return S_OK;
      // Copies at most m_width characters and a terminating zero into the caller's buffer for this
      // index.
      case Kind::kBuffers: return CopyScannedStrings(text, m_width, index, m_bufferArray);
      // The enum kinds store through StoreValue, not here.
      default: return E_UNEXPECTED;
    }
  }

  // Stores one enum value at `index` (or collects it).
  void StoreValue(LONG value, LONG index) {
    // Value 1 gives 1; -1 (0xFFFFFFFF) and 65535 both give the SHORT -1.
    const auto low16 = static_cast<SHORT>(static_cast<USHORT>(value & 0xFFFF));
    if (m_safeArray != nullptr) {
      if (m_kind == Kind::kEnum16)
        m_shorts.push_back(low16);
      else
        m_longs.push_back(value);
    } else if (m_kind == Kind::kEnum16) {
      m_shortArray[index] = low16;
    } else {
      m_longArray[index] = value;
    }
  }

  // Hands the collected elements to the caller's SAFEARRAY, which is
  // replaced also when nothing was collected.
  HRESULT Finish() {
    // Without a SAFEARRAY the elements are already in the caller's array.
    if (m_safeArray == nullptr) return S_OK;
    // The old array is destroyed before the new one is made; if creating fails, the caller's
    // pointer stays null.
    if (*m_safeArray != nullptr) {
      const HRESULT hr = SafeArrayDestroy(*m_safeArray);
      if (FAILED(hr)) return hr;
      *m_safeArray = nullptr;
    }
    switch (m_kind) {
      case Kind::kBstr: return CreateSafeArrayFromList(m_bstrs, m_safeArray);
      case Kind::kEnum16: return CreateSafeArrayFromList(m_shorts, m_safeArray);
      case Kind::kEnum32: return CreateSafeArrayFromList(m_longs, m_safeArray);
      default: return E_UNEXPECTED;
    }
  }

 private:
  Kind m_kind;
  LONG m_width;
  // Set only by SetSafeArray; the three vectors below are filled only when it is non-null.
  SAFEARRAY** m_safeArray = nullptr;
  BSTR* m_bstrArray = nullptr;
  CString* m_cstringArray = nullptr;
  char** m_bufferArray = nullptr;
  LONG* m_longArray = nullptr;
  SHORT* m_shortArray = nullptr;
  std::vector<BSTR> m_bstrs;
  std::vector<SHORT> m_shorts;
  std::vector<LONG> m_longs;
};

bool IsQuote(char c) noexcept { return c == '"' || c == '\''; }

// String lists (formatter null) and enum lists.
HRESULT ScanTextList(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args) {
  const bool isEnum = formatter != nullptr;
  CString conversion(item.start, item.length);
  bool suppressed = false;
  LONG width = -1;
  LONG count = -1;
  LONG* countPointer = nullptr;
  const zv::FormatArg* arrayArgument = nullptr;
  SAFEARRAY** safeArray = nullptr;
  CString separators;
  CString name;
  HRESULT hr = PrepareArraySpec(conversion, args, &suppressed, &width, &count, &countPointer, &arrayArgument,
                                &safeArray, &separators, isEnum ? &name : nullptr);
  if (FAILED(hr)) return hr;

  // Enum lists named VARIANT_BOOL get 16-bit elements and other enums 32-bit ones. String lists
  // default to char buffers; "$B" selects BSTRs, and otherwise "$C" selects CStrings.
  ListTarget::Kind kind = ListTarget::Kind::kBuffers;
  if (isEnum) {
    kind = zv::IsVariantBoolEnumName(name.View()) ? ListTarget::Kind::kEnum16 : ListTarget::Kind::kEnum32;
  } else if (conversion.Find("$B") >= 0) {
    kind = ListTarget::Kind::kBstr;
  } else if (conversion.Find("$C") >= 0) {
    kind = ListTarget::Kind::kCString;
  }
  // Each char buffer holds width plus 1 bytes, so without a width nothing bounds the copy.
  if (kind == ListTarget::Kind::kBuffers && width < 0) return E_UNEXPECTED;  // 8-bit buffers of unknown size

  ListTarget target(kind, width);
  if (!suppressed) {
    if (safeArray != nullptr) {
      target.SetSafeArray(safeArray);
    } else {
      hr = target.SetArray(arrayArgument);
      if (FAILED(hr)) return hr;
    }
  }

  unsigned options = zv::kTokenConsumeDelimiter;
  if (isEnum) options |= zv::kTokenSkipLeading | zv::kTokenTerminate | zv::kTokenDropQuotes;
  const int length = conversion.GetLength();
  // The character just before the conversion letter: after "$S" is removed, "%,$SQs" becomes "%Qs"
  // and gives 'Q'.
  const char quoting = length >= 2 ? conversion.View()[length - 2] : '\0';
  // 'Q' reads quoted text and drops the quotes; 'q' reads quoted text and keeps them.
  if (quoting == 'Q') options |= zv::kTokenQuoted | zv::kTokenDropQuotes;
  if (quoting == 'q') options |= zv::kTokenQuoted;
  // A space among the separators also turns on skipping leading white space and trimming elements.
  if (separators.Find(' ') >= 0) options |= zv::kTokenSkipLeading;
  const zv::TokenDelimiters delimiters = zv::TokenDelimiters::FromString(separators.View());

  HRESULT status = S_MORE_DATA;
  LONG index = 0;
  while (status == S_MORE_DATA && index != count) {
    CString element;
    char last = 0;
    // Below, `last` is used as the character that stopped the element, zero when none did.
    status = ReadToken(buffer, width, nullptr, delimiters, options, &element, &last);
    if (FAILED(status)) return status;
    ++index;

    if (!suppressed) {
      // Quotes are dropped only when both ends hold the same quote: `" on "` gives `on`, while
      // `'a"` stays as it is.
      if ((options & zv::kTokenSkipLeading) != 0) element.Trim();
      if ((options & zv::kTokenDropQuotes) != 0) {
        const int n = element.GetLength();
        if (n >= 2 && IsQuote(element[0]) && element[n - 1] == element[0]) {
          element = element.Mid(1, n - 2);
          element.Trim();
        }
      }
      if (isEnum) {
        LONG value = 0;
        hr = formatter->ParseEnum(name, element, &value);
        if (FAILED(hr)) return hr;
        // index - 1 is the slot of the element just read.
        target.StoreValue(value, index - 1);
      } else {
        hr = target.StoreText(element, index - 1);
        if (FAILED(hr)) return hr;
      }
    }

    if (status == S_MORE_DATA && last != '\0' && !IsSeparator(separators, last)) {
      // The width cut the element: a separator right after it continues the
      // list; anything else is the rest of a longer element, left unread.
      char c = 0;
      bool got = false;
      status = zv::ReadScanChar(buffer, &c, &got);
      if (FAILED(status)) return status;
      if (!got) break;
      if (!IsSeparator(separators, c)) {
        hr = zv::PushBackScanChar(buffer, &status);
        if (FAILED(hr)) return hr;
        break;
      }
      // If the message ended on this separator, `last` becomes zero and the check below ends the
      // list.
      last = status == S_MORE_DATA ? c : '\0';
    }
    // An element not followed by a separator ends the list.
    if (last == '\0' || !IsSeparator(separators, last)) break;
    if (IsScanSpace(last) && status == S_MORE_DATA) {
      // Past a white-space separator: further white space is passed over; a
      // separator is taken as such, any other character starts the next
      // element.
      char c = 0;
      bool got = false;
      do {
        status = zv::ReadScanChar(buffer, &c, &got);
        if (FAILED(status)) return status;
      } while (got && IsScanSpace(c) && status == S_MORE_DATA);
      if (!got || IsScanSpace(c)) break;  // the message ended in the white space
      // A separator that is not white space is consumed here. With separators " ," (from "(s,)"),
      // "a , b" gives "a" and "b", not an empty element between them.
      if (!IsSeparator(separators, c)) {
        hr = zv::PushBackScanChar(buffer, &status);
        if (FAILED(hr)) return hr;
      }
    }
  }

  // Finish runs even when no element was read, so a "$S" destination is replaced by an empty
  // array.
  if (!suppressed) {
    hr = target.Finish();
    if (FAILED(hr)) return hr;
  }
  // Unlike number lists, the count output is written here even for a suppressed item.
  if (countPointer != nullptr) *countPointer = index;
  return status;
}

}  // namespace

// The search starts at 1 to pass over the '%'. A parenthesised mark is looked for first; otherwise
// the first comma is the mark. "%(;s)5d" gives separators ";" and a space, and the count 5, and
// leaves "%d".
HRESULT ParseListSeparators(CString& conversion, LONG* count, CString* separators) {
  if (count == nullptr || separators == nullptr) return E_POINTER;
  *count = -1;
  separators->Empty();
  int markAt = -1;
  const int open = conversion.Find('(', 1);
  if (open >= 0) {
    const int close = conversion.Find(')', open + 1);
    if (close < 0) return E_UNEXPECTED;
    for (int i = open + 1; i < close; ++i) {
      switch (conversion[i]) {
        case ',':
        case ';':
        case ':': separators->AppendChar(conversion[i]); break;
        case 'n': separators->AppendChar('\n'); break;
        case 'r': separators->AppendChar('\r'); break;
        case 's': separators->AppendChar(' '); break;
        case 't': separators->AppendChar('\t'); break;
        // On a bad letter the separators are cleared and the conversion is left unchanged.
        default: separators->Empty(); return E_INVALIDARG;
      }
    }
    conversion.Delete(open, close - open + 1);
    markAt = open;
  } else {
    const int comma = conversion.Find(',', 1);
    if (comma < 0) return E_UNEXPECTED;
    *separators = ",";
    conversion.Delete(comma, 1);
    markAt = comma;
  }

  const std::string_view text = conversion.View();
  std::size_t digit = static_cast<std::size_t>(markAt);
  while (digit < text.size() && (text[digit] < '0' || text[digit] > '9')) ++digit;
  if (digit < text.size()) {
    std::size_t end = digit;
    std::int64_t value = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      value = value * 10 + (text[end] - '0');
      // Caps the count so it fits a positive LONG: "99999999999" gives 2147483647.
      if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
      ++end;
    }
    *count = static_cast<LONG>(value);
    conversion.Delete(static_cast<int>(digit), static_cast<int>(end - digit));
  }
  return S_OK;
}

HRESULT PrepareArraySpec(CString& conversion, zv::FormatArgs& args, bool* suppressed, LONG* width, LONG* count,
                         LONG** countPointer, const zv::FormatArg** arrayArgument, SAFEARRAY*** safeArray,
                         CString* separators, CString* enumName) {
  if (arrayArgument == nullptr || safeArray == nullptr) return E_POINTER;
  *arrayArgument = nullptr;
  *safeArray = nullptr;
  HRESULT hr = PrepareFormatSpec(conversion, args, suppressed, width, countPointer, enumName);
  if (FAILED(hr)) return hr;
  hr = ParseListSeparators(conversion, count, separators);
  if (FAILED(hr)) return hr;
  // A suppressed item takes no destination argument from the list.
  if (*suppressed) return S_OK;

  const int array = conversion.Find("$S");
  const zv::FormatArg* argument = nullptr;
  if (array < 0) {
    if (*count < 0) return E_UNEXPECTED;  // a caller's array needs an element count
    argument = args.Next();
    if (argument == nullptr || argument->IsNull()) return E_INVALIDARG;
    *arrayArgument = argument;
    return S_OK;
  }
  argument = args.Next();
  SAFEARRAY** target = nullptr;
  if (argument == nullptr || !argument->GetDestination(target) || target == nullptr) return E_INVALIDARG;
  *safeArray = target;
  // "$S" is removed so that the later searches for "$B" and "$C", and the element scanners, see
  // the rest.
  conversion.Delete(array, 2);
  return S_OK;
}

HRESULT CopyScannedStrings(const CString& text, LONG width, LONG index, char* const* buffers) {
  char* target = buffers[index];
  if (target == nullptr) return E_INVALIDARG;
  // "hello" with width 3 gives "hel" and a zero at target[3]; width 0 gives an empty string.
  const LONG length = text.GetLength() < width ? text.GetLength() : width;
  if (length > 0) std::memcpy(target, text.GetString(), static_cast<std::size_t>(length));
  target[length > 0 ? length : 0] = '\0';
  return S_OK;
}

template <class T>
HRESULT CreateSafeArrayFromList(std::vector<T>& elements, SAFEARRAY** array) {
  if (array == nullptr) return E_POINTER;
  const HRESULT hr = zv::CreateSafeArrayOf(elements.data(), static_cast<std::int64_t>(elements.size()), array);
  if (FAILED(hr)) return hr;
  // The BSTRs are nulled only after the array was made, so on failure ListTarget still frees them.
  if constexpr (std::is_same_v<T, BSTR>) {
    for (BSTR& b : elements) b = nullptr;  // the strings now belong to the array
  }
  return S_OK;
}

template HRESULT CreateSafeArrayFromList<BSTR>(std::vector<BSTR>&, SAFEARRAY**);
template HRESULT CreateSafeArrayFromList<SHORT>(std::vector<SHORT>&, SAFEARRAY**);
template HRESULT CreateSafeArrayFromList<LONG>(std::vector<LONG>&, SAFEARRAY**);

HRESULT ScanIntegerListItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  // The letters after the '%' are searched in the order 'b' (BYTE), 'h' (SHORT), 'I' (LONGLONG),
  // and LONG when none of them is present, so the first type found wins.
  const std::string_view letters(item.start + 1, static_cast<std::size_t>(item.length - 1));
  if (letters.find('b') != std::string_view::npos) return ScanNumberList<BYTE>(buffer, item, args);
  if (letters.find('h') != std::string_view::npos) return ScanNumberList<SHORT>(buffer, item, args);
  if (letters.find('I') != std::string_view::npos) return ScanNumberList<LONGLONG>(buffer, item, args);
  return ScanNumberList<LONG>(buffer, item, args);
}

HRESULT ScanRealListItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  const std::string_view letters(item.start + 1, static_cast<std::size_t>(item.length - 1));
  // Either 'L' or 'l' selects double; otherwise the elements are float.
  if (letters.find('L') != std::string_view::npos || letters.find('l') != std::string_view::npos)
    return ScanNumberList<double>(buffer, item, args);
  return ScanNumberList<float>(buffer, item, args);
}

HRESULT ScanStringListItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  return ScanTextList(buffer, nullptr, item, args);
}

HRESULT ScanEnumListItem(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args) {
  // A null formatter would make ScanTextList read a string list, so it is refused here.
  if (formatter == nullptr) return E_INVALIDARG;
  return ScanTextList(buffer, formatter, item, args);
}
