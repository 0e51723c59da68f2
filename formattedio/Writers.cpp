/*
 * Prints the list, binary-block and raw-binary items of the format engine. Each item function
 * copies the item's text into a scratch conversion and picks the element type from its size
 * letters. It then calls a template that takes the "*" arguments with ExpandStars and then the
 * data: a pointer with an explicit count, or a SAFEARRAY when the text holds "$S". Lists print
 * each element through the number, string or enum printers with a separator between two; blocks
 * and raw items write the elements' bytes. ArrayData keeps a SAFEARRAY's data locked while it is
 * read, and Finish unlocks it on every exit.
 */
#include "formattedio/Writers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "formattedio/BlockReaders.h"
#include "formattedio/FormatWrite.h"
#include "formattedio/FormatRead.h"
#include "formattedio/FormattedIo.h"
#include "formattedio/ListScanners.h"
#include "io/ValidateSafeArray.h"
#include "platform/OleAuto.h"

namespace {

// A definite block header states the number of its length digits as a single digit, so the byte
// count can have at most nine digits.
constexpr std::int64_t kMaxBlockBytes = 999'999'999;  // nine length digits

// The VARTYPE that a SAFEARRAY source of T must have. VT_EMPTY marks types that cannot come from a
// SAFEARRAY, and FetchListSource refuses those with E_UNEXPECTED.
template <class T>
constexpr VARTYPE ElementVarType() noexcept {
  if constexpr (std::is_same_v<T, BYTE>) return VT_UI1;
  else if constexpr (std::is_same_v<T, SHORT>) return VT_I2;
  else if constexpr (std::is_same_v<T, LONG>) return VT_I4;
  else if constexpr (std::is_same_v<T, LONGLONG>) return VT_I8;
  else if constexpr (std::is_same_v<T, float>) return VT_R4;
  else if constexpr (std::is_same_v<T, double>) return VT_R8;
  else if constexpr (std::is_same_v<T, BSTR>) return VT_BSTR;
  else return VT_EMPTY;  // no SAFEARRAY source
}

// The unsigned twin of an integer element type (same width, same bits).
template <class T>
constexpr VARTYPE TwinVarType() noexcept {
  // For BYTE the other accepted type is the signed VT_I1; for the wider integers it is the
  // unsigned type of the same width; the other types accept only their own type.
  if constexpr (std::is_same_v<T, BYTE>) return VT_I1;
  else if constexpr (std::is_same_v<T, SHORT>) return VT_UI2;
  else if constexpr (std::is_same_v<T, LONG>) return VT_UI4;
  else if constexpr (std::is_same_v<T, LONGLONG>) return VT_UI8;
  else return ElementVarType<T>();
}

// Access to the data of a SAFEARRAY, released on every exit.
class ArrayData {
 public:
  ArrayData() = default;
  ArrayData(const ArrayData&) = delete;
  ArrayData& operator=(const ArrayData&) = delete;
  ~ArrayData() { Release(); }

  // m_array is set only after the lock succeeds, so a failed Access leaves nothing for Release to
  // unlock.
  HRESULT Access(SAFEARRAY* array, const void** data) {
    void* p = nullptr;
    const HRESULT hr = SafeArrayAccessData(array, &p);
    if (FAILED(hr)) return hr;
    m_array = array;
    *data = p;
    return hr;
  }
  HRESULT Release() {
    if (m_array == nullptr) return S_OK;
    const HRESULT hr = SafeArrayUnaccessData(m_array);
    // Cleared so that a later Release, or the destructor, does not unlock the data a second time.
    m_array = nullptr;
    return hr;
  }

 private:
  SAFEARRAY* m_array = nullptr;
};

// The first failure, else the release's result.
HRESULT Finish(HRESULT hr, ArrayData& data) {
  // The data is unlocked before returning in every case; an earlier failure takes precedence over
  // the unlock's result.
  const HRESULT released = data.Release();
  return FAILED(hr) ? hr : released;
}

HRESULT ArrayLength(SAFEARRAY* array, LONG& length) {
  LONG upper = -1;
  // Only the upper bound of dimension 1 is read, and the length is that bound plus 1: an upper
  // bound of 4 gives 5. A negative bound gives 0, and the largest LONG is kept as is instead of
  // overflowing.
  const HRESULT hr = SafeArrayGetUBound(array, 1, &upper);
  if (FAILED(hr)) return hr;
  length = upper < 0 ? 0 : (upper == std::numeric_limits<LONG>::max() ? upper : upper + 1);
  return S_OK;
}

// Reads the decimal number that starts at `pos`; it saturates at the largest
// LONG. Returns the index after its digits.
int ReadCount(const CString& conversion, int pos, LONG& count) {
  std::int64_t value = 0;
  const int length = conversion.GetLength();
  while (pos < length && conversion[pos] >= '0' && conversion[pos] <= '9') {
    // Clamping at each step keeps the value small: "99999999999" gives 2147483647.
    value = std::min<std::int64_t>(value * 10 + (conversion[pos] - '0'), std::numeric_limits<LONG>::max());
    ++pos;
  }
  count = static_cast<LONG>(value);
  return pos;
}

// The count of a block or raw item: its first run of decimal digits; -1 when
// there is none.
LONG FirstCount(const CString& conversion) {
  const int length = conversion.GetLength();
  // Position 0 is skipped; the first digit found after it starts the count, and later digits
  // elsewhere are ignored.
  for (int i = 1; i < length; ++i) {
    if (conversion[i] >= '0' && conversion[i] <= '9') {
      LONG count = -1;
      ReadCount(conversion, i, count);
      return count;
    }
  }
  return -1;
}

bool HasMark(const CString& conversion, const char* mark) { return conversion.Find(mark, 1) >= 0; }

// Where the elements of a list come from.
template <class T>
struct ListSource {
  // FetchListSource fills either the element pointer (a pointer argument) or the array (a
  // SAFEARRAY argument). The count is the number of elements to print, and the separator is the
  // first list separator.
  const T* elements = nullptr;
  SAFEARRAY* array = nullptr;
  LONG count = 0;
  char separator = ',';
};

template <class T>
HRESULT FetchListSource(CString& conversion, UINT kind, zv::FormatArgs& args, VARTYPE arrayType,
                        ListSource<T>& source) {
  // The star arguments come before the data argument in the argument list, so they are taken
  // first.
  HRESULT hr = ExpandStars(conversion, kind, args);
  if (FAILED(hr)) return hr;
  LONG count = -1;
  zv::ScratchCString separators;
  hr = ParseListSeparators(conversion, &count, &*separators);
  if (FAILED(hr)) return hr;
  // A list needs at least one separator character; only the first one is printed between elements.
  if (separators->IsEmpty()) return E_INVALIDARG;
  source.separator = (*separators)[0];
  const int arrayMark = conversion.Find("$S", 1);
  if (arrayMark < 0) {
    // A pointer source has no length of its own, so a count is required.
    if (count < 0) return E_UNEXPECTED;
    hr = zv::TakeSource<T>(args, source.elements);
    if (FAILED(hr)) return hr;
    if (source.elements == nullptr) return E_INVALIDARG;
    source.count = count;
    return S_OK;
  }
  hr = zv::TakeSafeArray(args, source.array);
  if (FAILED(hr)) return hr;
  if (source.array == nullptr) return E_INVALIDARG;
  // The mark is removed so that the per-element printers do not see it.
  conversion.Delete(arrayMark, 2);
  // By this point the array argument has already been consumed, even when its element type is
  // refused.
  if (arrayType == VT_EMPTY) return E_UNEXPECTED;
  if (FAILED(ValidateSafeArray(source.array, arrayType, nullptr))) return E_INVALIDARG;
  LONG length = 0;
  hr = ArrayLength(source.array, length);
  if (FAILED(hr)) return hr;
  // A count from 1 to length-1 limits the elements; a count of 0, a missing count or one past the
  // end prints the whole array. With a length of 10, count 3 prints 3 and count 20 prints 10.
  source.count = count >= 1 && count < length ? count : length;
  return S_OK;
}

// Prints the elements of a list with `print`, the separator between two; the
// data of a SAFEARRAY source stays locked meanwhile.
template <class T, class Print>
HRESULT PrintListElements(IIoBuffer* buffer, ListSource<T>& source, Print print) {
  ArrayData data;
  if (source.array != nullptr) {
    const void* p = nullptr;
    const HRESULT hr = data.Access(source.array, &p);
    if (FAILED(hr)) return hr;
    // This pointer into the locked data stays valid until Finish unlocks it after the loop.
    source.elements = static_cast<const T*>(p);
  }
  HRESULT hr = S_OK;
  for (LONG i = 0; i < source.count && SUCCEEDED(hr); ++i) {
    hr = print(source.elements[i]);
    // The separator goes only between elements: with a comma, three elements print as "1,2,3".
    if (SUCCEEDED(hr) && i + 1 < source.count) hr = buffer->WriteChar(source.separator, false);
  }
  return Finish(hr, data);
}

// A block or raw SAFEARRAY must hold elements of the item's type, so that the
// writer never reads past its data.
template <class T>
HRESULT CheckBinaryArray(SAFEARRAY* array) {
  if (FAILED(ValidateSafeArray(array, VT_NULL, nullptr))) return E_INVALIDARG;
  VARTYPE type = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &type))) return E_INVALIDARG;
  // An array of the element type or of its twin is accepted, for example VT_I1 data for a BYTE
  // block. The element size must also equal sizeof(T).
  if (type != ElementVarType<T>() && type != TwinVarType<T>()) return E_INVALIDARG;
  if (SafeArrayGetElemsize(array) != sizeof(T)) return E_INVALIDARG;
  return S_OK;
}

// Takes the SAFEARRAY of a block or raw item, checks it and locks its data:
// `elements` and `length` receive its elements and their number.
template <class T>
HRESULT AccessBinaryArray(zv::FormatArgs& args, ArrayData& data, const T*& elements, LONG& length) {
  SAFEARRAY* array = nullptr;
  HRESULT hr = zv::TakeSafeArray(args, array);
  if (FAILED(hr)) return hr;
  if (array == nullptr) return E_INVALIDARG;
  hr = CheckBinaryArray<T>(array);
  if (FAILED(hr)) return hr;
  const void* p = nullptr;
  // Once the data is locked, the caller's ArrayData releases it, also when ArrayLength fails.
  hr = data.Access(array, &p);
  if (FAILED(hr)) return hr;
  elements = static_cast<const T*>(p);
  return ArrayLength(array, length);
}

HRESULT WriteBytes(IIoBuffer* buffer, const BYTE* bytes, LONG count) {
  LONG written = 0;
  const HRESULT hr = buffer->WriteBinary(bytes, count, &written, false);
  if (FAILED(hr)) return hr;
  // A short write counts as a failure.
  return written < count ? E_UNEXPECTED : hr;
}

// Writes the elements' bytes, each reversed when `swap` is set: reversed
// copies go out a piece of a few kilobytes at a time.
template <class T>
HRESULT WriteElements(IIoBuffer* buffer, const T* elements, LONG count, bool swap) {
  HRESULT hr = S_OK;
  if constexpr (sizeof(T) > 1) {
    if (swap) {
      // Reversed elements are copied into a stack piece of at most 4096 bytes. For double that is
      // 512 elements, so 1000 elements go out as 512 and then 488; the caller's elements are never
      // modified.
      constexpr LONG kPerPiece = 4096 / static_cast<LONG>(sizeof(T));
      T piece[kPerPiece];
      for (LONG done = 0; done < count && SUCCEEDED(hr);) {
        const LONG n = std::min(count - done, kPerPiece);
        std::memcpy(piece, elements + done, static_cast<std::size_t>(n) * sizeof(T));
        SwapByteOrder(piece, n);
        hr = WriteBytes(buffer, reinterpret_cast<const BYTE*>(piece), n * static_cast<LONG>(sizeof(T)));
        done += n;
      }
      return hr;
    }
  }
  const BYTE* source = reinterpret_cast<const BYTE*>(elements);
  // The byte total is computed in 64 bits and written in chunks of at most 2^30 bytes, so each
  // chunk size fits a LONG. For example, 600 million LONGLONG elements (4.8e9 bytes) take five
  // writes.
  std::int64_t left = static_cast<std::int64_t>(count) * static_cast<std::int64_t>(sizeof(T));
  constexpr std::int64_t kMaxWrite = std::int64_t{1} << 30;
  while (left > 0 && SUCCEEDED(hr)) {
    const LONG n = static_cast<LONG>(std::min(left, kMaxWrite));
    hr = WriteBytes(buffer, source, n);
    source += n;
    left -= n;
  }
  return hr;
}

constexpr bool kHostBigEndian = std::endian::native == std::endian::big;

}  // namespace

// ------------------------------------------------------------------ lists

template <class T>
HRESULT PrintNumberList(IIoBuffer* buffer, CString& conversion, UINT kind, zv::FormatArgs& args) {
  ListSource<T> source;
  HRESULT hr = FetchListSource(conversion, kind, args, ElementVarType<T>(), source);
  if (FAILED(hr)) return hr;
  if constexpr (std::is_same_v<T, LONGLONG>) {
    // After the count is parsed, so that the "64" is not taken for one.
    if (const int i = conversion.Find('I', 1); i >= 0 && conversion.Mid(i, 3) != "I64") conversion.Insert(i + 1, "64");
  }
  // A conversion without an "@" form is parsed once for the whole list.
  zv::PrintfSpec conv;
  // A conversion with an "@" form, or one that ParseNumberConversion rejects, falls back to
  // PrintNumber, which parses the whole text for each element.
  if (conversion.Find('@', 1) < 0 && zv::ParseNumberConversion<T>(conversion, conv))
    return PrintListElements(buffer, source, [&](T element) { return zv::WriteNumber<T>(buffer, conv, element); });
  return PrintListElements(buffer, source, [&](T element) { return PrintNumber<T>(buffer, conversion, element); });
}

template <class T>
HRESULT PrintStringList(IIoBuffer* buffer, CString& conversion, zv::FormatArgs& args) {
  ListSource<T> source;
  HRESULT hr = FetchListSource(conversion, zv::kWriteStringList, args, ElementVarType<T>(), source);
  if (FAILED(hr)) return hr;
  return PrintListElements(buffer, source,
                           [&](const T& element) { return PrintStringArg<T>(buffer, conversion, element, false); });
}

template <class T>
HRESULT PrintEnumList(IIoBuffer* buffer, IEnumFormatter* formatter, CString& conversion, zv::FormatArgs& args,
                      const CString& enumName) {
  ListSource<T> source;
  HRESULT hr = FetchListSource(conversion, zv::kWriteEnumList, args, ElementVarType<T>(), source);
  if (FAILED(hr)) return hr;
  // Array elements are fetched one at a time with SafeArrayGetElement, using i as the index, so no
  // data lock is held while the formatter runs.
  for (LONG i = 0; i < source.count && SUCCEEDED(hr); ++i) {
    T element{};
    if (source.array != nullptr) {
      LONG index = i;
      hr = SafeArrayGetElement(source.array, &index, &element);
      if (FAILED(hr)) break;
    } else {
      element = source.elements[i];
    }
    // Each element is widened to LONG for PrintEnumText.
    hr = PrintEnumText(buffer, formatter, conversion, enumName, static_cast<LONG>(element), false);
    if (SUCCEEDED(hr) && i + 1 < source.count) hr = buffer->WriteChar(source.separator, false);
  }
  return hr;
}

// ------------------------------------------------------------------ blocks

template <class T>
HRESULT PrintBinaryBlock(IIoBuffer* buffer, CString& conversion, zv::FormatArgs& args, bool definite) {
  HRESULT hr = ExpandStars(conversion, definite ? zv::kWriteDefiniteBlock : zv::kWriteIndefiniteBlock, args);
  if (FAILED(hr)) return hr;
  LONG count = FirstCount(conversion);
  const T* elements = nullptr;
  ArrayData data;
  if (HasMark(conversion, "$S")) {
    LONG length = 0;
    hr = AccessBinaryArray(args, data, elements, length);
    if (FAILED(hr)) return Finish(hr, data);
    // Same rule as for lists: a count of 1 to length-1 limits the block; any other count sends the
    // whole array.
    count = count >= 1 && count < length ? count : length;
  } else {
    if (count < 0) return E_UNEXPECTED;
    hr = zv::TakeSource<T>(args, elements);
    if (FAILED(hr)) return hr;
    if (elements == nullptr) return E_INVALIDARG;
  }

  // Computed in 64 bits, since a LONG count times an 8-byte element can exceed the LONG range.
  const std::int64_t bytes = static_cast<std::int64_t>(count) * static_cast<std::int64_t>(sizeof(T));
  // An indefinite block keeps "#0". A definite block becomes "#", then the number of length
  // digits, then the digits: 1000 LONG elements are 4000 bytes and give "#44000", and an empty
  // block gives "#10".
  char header[16] = "#0";
  if (definite) {
    // A byte count of more than nine digits could not be announced by a single digit.
    if (bytes > kMaxBlockBytes) return Finish(E_INVALIDARG, data);
    char digits[12] = {};
    // The last byte of digits stays zero, and the memcpy copies it as well, which ends the header
    // text for Write.
    const auto r = std::to_chars(digits, digits + sizeof digits - 1, bytes);
    header[1] = static_cast<char>('0' + (r.ptr - digits));
    std::memcpy(header + 2, digits, static_cast<std::size_t>(r.ptr - digits) + 1);
  }
  hr = buffer->Write(header, nullptr, false);
  if (FAILED(hr)) return Finish(hr, data);

  // Elements are reversed only when the buffer reports big-endian order and the host is
  // little-endian.
  hr = WriteElements(buffer, elements, count, buffer->GetBigEndian() && !kHostBigEndian);
  if (!definite) {
    LONG written = 0;
    const HRESULT end = buffer->Write("\n", &written, false);
    // The newline that ends an indefinite block is written even after an element failure, but the
    // first failure is kept. A newline that is not written counts as E_UNEXPECTED.
    if (SUCCEEDED(hr)) hr = FAILED(end) ? end : (written < 1 ? E_UNEXPECTED : end);
  }
  return Finish(hr, data);
}

template <class T>
HRESULT PrintRawBinary(IIoBuffer* buffer, CString& conversion, zv::FormatArgs& args) {
  HRESULT hr = ExpandStars(conversion, zv::kWriteRawBinary, args);
  if (FAILED(hr)) return hr;
  LONG count = FirstCount(conversion);
  const T* elements = nullptr;
  ArrayData data;
  if (HasMark(conversion, "$S")) {
    LONG length = 0;
    hr = AccessBinaryArray(args, data, elements, length);
    if (FAILED(hr)) return Finish(hr, data);
    // Unlike a block, a raw item with a count of 0 sends nothing. Only a missing count (-1) means
    // the whole array, and a larger count is cut to the length.
    count = count < 0 ? length : std::min(count, length);
  } else {
    hr = zv::TakeSource<T>(args, elements);
    if (FAILED(hr)) return hr;
    if (elements == nullptr) return E_INVALIDARG;
    // The pointer argument is taken before the count is checked, so it is consumed even when the
    // item is refused.
    if (count < 0) return E_UNEXPECTED;
  }
  // "!ol" asks for little-endian bytes, which a little-endian host writes unswapped. Without it
  // the output is big-endian, so a little-endian host reverses each element: SHORT 0x0102 goes out
  // as 01 02.
  const bool littleEndian = HasMark(conversion, "!ol");
  hr = WriteElements(buffer, elements, count, littleEndian ? kHostBigEndian : !kHostBigEndian);
  return Finish(hr, data);
}

// ------------------------------------------------------------------ items

HRESULT PrintIntegerListItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  zv::ScratchCString scratch;
  CString& conversion = *scratch;
  zv::SetConversionFromItem(conversion, item);
  // 'b' is looked for first, then 'I', then 'h'. The 'b' size letter is removed before the number
  // printer parses the conversion.
  if (const int b = conversion.Find('b', 1); b >= 0) {
    conversion.Delete(b, 1);
    return PrintNumberList<BYTE>(buffer, conversion, item.kind, args);
  }
  if (conversion.Find('I', 1) >= 0) return PrintNumberList<LONGLONG>(buffer, conversion, item.kind, args);
  if (conversion.Find('h', 1) >= 0) return PrintNumberList<SHORT>(buffer, conversion, item.kind, args);
  return PrintNumberList<LONG>(buffer, conversion, item.kind, args);
}

HRESULT PrintRealListItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  zv::ScratchCString scratch;
  CString& conversion = *scratch;
  zv::SetConversionFromItem(conversion, item);
  if (conversion.FindOneOf("lL") >= 0) return PrintNumberList<double>(buffer, conversion, item.kind, args);
  return PrintNumberList<float>(buffer, conversion, item.kind, args);
}

HRESULT PrintStringListItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  zv::ScratchCString scratch;
  CString& conversion = *scratch;
  zv::SetConversionFromItem(conversion, item);
  const bool bstr = HasMark(conversion, "$B");
  // Only BSTR elements may come from a SAFEARRAY; "$S" without "$B" is refused.
  if (HasMark(conversion, "$S") && !bstr) return E_UNEXPECTED;
  if (bstr) return PrintStringList<BSTR>(buffer, conversion, args);
  if (HasMark(conversion, "$C")) return PrintStringList<CString>(buffer, conversion, args);
  return PrintStringList<const char*>(buffer, conversion, args);
}

HRESULT PrintEnumListItem(IIoBuffer* buffer, IEnumFormatter* formatter, const FormatItem& item, zv::FormatArgs& args) {
  if (formatter == nullptr) return E_INVALIDARG;
  zv::ScratchCString scratchSpec;
  zv::ScratchCString scratchName;
  CString& conversion = *scratchSpec;
  CString& name = *scratchName;
  zv::SetConversionFromItem(conversion, item);
  // ExpandStars also delivers the enum name, which must not be empty.
  const HRESULT hr = ExpandStars(conversion, item.kind, args, &name);
  if (FAILED(hr)) return hr;
  if (name.IsEmpty()) return E_INVALIDARG;
  // A VARIANT_BOOL enum reads 16-bit elements; any other name reads LONG elements.
  if (zv::IsVariantBoolEnumName(name.View())) {
    return PrintEnumList<VARIANT_BOOL>(buffer, formatter, conversion, args, name);
  }
  return PrintEnumList<LONG>(buffer, formatter, conversion, args, name);
}

HRESULT PrintBinaryBlockItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args, bool definite) {
  zv::ScratchCString scratch;
  CString& conversion = *scratch;
  zv::SetConversionFromItem(conversion, item);
  const int length = conversion.GetLength();
  // The size letter is the character before the last one: h, l, I, z and Z pick SHORT, LONG,
  // LONGLONG, float and double. Anything else, or a text shorter than two characters, picks BYTE.
  switch (length >= 2 ? conversion[length - 2] : '\0') {
    case 'h': return PrintBinaryBlock<SHORT>(buffer, conversion, args, definite);
    case 'l': return PrintBinaryBlock<LONG>(buffer, conversion, args, definite);
    case 'I': return PrintBinaryBlock<LONGLONG>(buffer, conversion, args, definite);
    case 'z': return PrintBinaryBlock<float>(buffer, conversion, args, definite);
    case 'Z': return PrintBinaryBlock<double>(buffer, conversion, args, definite);
    default: return PrintBinaryBlock<BYTE>(buffer, conversion, args, definite);
  }
}

HRESULT PrintRawBinaryItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  zv::ScratchCString scratch;
  CString& conversion = *scratch;
  zv::SetConversionFromItem(conversion, item);
  const int length = conversion.GetLength();
  const char size = length >= 2 ? conversion[length - 2] : '\0';
  const char before = length >= 3 ? conversion[length - 3] : '\0';
  if (size == 'h') return PrintRawBinary<SHORT>(buffer, conversion, args);
  // An 'l' preceded by 'o' ends the "!ol" byte-order mark and is not a size letter, so such an
  // item is written as bytes.
  if (size == 'l' && before != 'o') return PrintRawBinary<LONG>(buffer, conversion, args);
  if (size == 'I') return PrintRawBinary<LONGLONG>(buffer, conversion, args);
  return PrintRawBinary<BYTE>(buffer, conversion, args);
}

// Explicit instantiations, so that other files can call these templates, whose definitions exist
// only here.
template HRESULT PrintNumberList<BYTE>(IIoBuffer*, CString&, UINT, zv::FormatArgs&);
template HRESULT PrintNumberList<SHORT>(IIoBuffer*, CString&, UINT, zv::FormatArgs&);
template HRESULT PrintNumberList<LONG>(IIoBuffer*, CString&, UINT, zv::FormatArgs&);
template HRESULT PrintNumberList<LONGLONG>(IIoBuffer*, CString&, UINT, zv::FormatArgs&);
template HRESULT PrintNumberList<float>(IIoBuffer*, CString&, UINT, zv::FormatArgs&);
template HRESULT PrintNumberList<double>(IIoBuffer*, CString&, UINT, zv::FormatArgs&);
template HRESULT PrintStringList<BSTR>(IIoBuffer*, CString&, zv::FormatArgs&);
template HRESULT PrintStringList<CString>(IIoBuffer*, CString&, zv::FormatArgs&);
template HRESULT PrintStringList<const char*>(IIoBuffer*, CString&, zv::FormatArgs&);
template HRESULT PrintEnumList<VARIANT_BOOL>(IIoBuffer*, IEnumFormatter*, CString&, zv::FormatArgs&, const CString&);
template HRESULT PrintEnumList<LONG>(IIoBuffer*, IEnumFormatter*, CString&, zv::FormatArgs&, const CString&);
template HRESULT PrintBinaryBlock<BYTE>(IIoBuffer*, CString&, zv::FormatArgs&, bool);
template HRESULT PrintBinaryBlock<SHORT>(IIoBuffer*, CString&, zv::FormatArgs&, bool);
template HRESULT PrintBinaryBlock<LONG>(IIoBuffer*, CString&, zv::FormatArgs&, bool);
template HRESULT PrintBinaryBlock<LONGLONG>(IIoBuffer*, CString&, zv::FormatArgs&, bool);
template HRESULT PrintBinaryBlock<float>(IIoBuffer*, CString&, zv::FormatArgs&, bool);
template HRESULT PrintBinaryBlock<double>(IIoBuffer*, CString&, zv::FormatArgs&, bool);
template HRESULT PrintRawBinary<BYTE>(IIoBuffer*, CString&, zv::FormatArgs&);
template HRESULT PrintRawBinary<SHORT>(IIoBuffer*, CString&, zv::FormatArgs&);
template HRESULT PrintRawBinary<LONG>(IIoBuffer*, CString&, zv::FormatArgs&);
template HRESULT PrintRawBinary<LONGLONG>(IIoBuffer*, CString&, zv::FormatArgs&);
