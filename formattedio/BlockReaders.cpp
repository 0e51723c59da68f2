// Definite-length block and raw binary items of the scan engine.
#include "formattedio/BlockReaders.h"

#include <algorithm>
#include <vector>

#include "formattedio/FormatRead.h"
#include "formattedio/ScannedArrays.h"
#include "platform/CString.h"
#include "platform/ComSafeArray.h"
#include "platform/OleAuto.h"

namespace zv {

HRESULT MessageState(IIoBuffer* buffer) {
  // A read of no bytes reads nothing from the device; its status tells
  // whether the current message has more data.
  char probe = 0;
  LONG count = 0;
  return buffer->Read(&probe, 0, &count, false);
}

// Bytes go to the destination in pieces of up to 2^30, which still fit the LONG that ReadBinary
// takes; dropped bytes go in 16 KiB pieces. For example, dropping 40,000 bytes reads 16,384, then
// 16,384, then 7,232, unless the message ends sooner.
HRESULT ReadBinaryData(IIoBuffer* buffer, BYTE* target, std::int64_t count, std::int64_t* countRead) {
  // Kept data goes in large pieces straight into the destination; dropped
  // data passes through a small scratch area.
  constexpr std::int64_t kKeepPiece = std::int64_t{1} << 30;
  constexpr std::int64_t kDropPiece = 16 * 1024;
  // Dropped pieces all overwrite this one stack area, so skipping a large block never needs more
  // memory than this.
  BYTE scratch[kDropPiece];
  *countRead = 0;
  // A count of zero or less reads nothing, leaves `countRead` at 0 and only reports whether the
  // message goes on.
  if (count <= 0) return MessageState(buffer);

  std::int64_t done = 0;
  HRESULT status = S_OK;
  while (done < count) {
    const std::int64_t piece = std::min(count - done, target != nullptr ? kKeepPiece : kDropPiece);
    LONG got = 0;
    status = buffer->ReadBinary(target != nullptr ? target + done : scratch, static_cast<LONG>(piece), &got, false);
    if (FAILED(status)) {
      *countRead = done;
      return status;
    }
    // A negative count from the buffer is treated as zero, so `done` never goes backwards.
    if (got < 0) got = 0;
    done += got;
    // A read served from buffered bytes says S_OK even when the message goes
    // on: ask the buffer for the message's state.
    if (status == S_OK && got == piece) {
      status = MessageState(buffer);
      if (FAILED(status)) {
        *countRead = done;
        return status;
      }
    }
    // The loop stops once the message has ended or a read made no progress. A short piece with
    // S_MORE_DATA loops again: asking for 10 bytes and getting 6 leads to a second read of 4.
    if (status != S_MORE_DATA || got == 0) break;
  }
  *countRead = done;
  return status;
}

}  // namespace zv

namespace {

// The element count of the item: its first decimal number, -1 without one.
LONG ElementCount(const CString& conversion) noexcept {
  // Scanning starts at index 1, skipping the first character. "%#20hb" gives 20, "%hb" gives -1,
  // and a longer run of digits is clamped to 0x7FFFFFFF so the cast to LONG keeps its sign.
  const std::string_view text = conversion.View();
  std::size_t i = 1;
  while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
  if (i >= text.size()) return -1;
  std::int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
    ++i;
  }
  return static_cast<LONG>(value);
}

// Reads "#", the digit N and N length digits. `ended` tells whether the
// header took the last character of the message.
HRESULT ReadBlockHeader(IIoBuffer* buffer, std::int64_t* length, bool* ended) {
  char c = 0;
  HRESULT status = buffer->ReadBinaryChar(&c);
  if (FAILED(status)) return status;
  // If the message ended at the "#", no digit can follow, so that is refused here as well.
  if (c != '#' || status != S_MORE_DATA) return E_UNEXPECTED;
  c = 0;
  status = buffer->ReadBinaryChar(&c);
  if (FAILED(status)) return status;
  if (c < '0' || c > '9') return E_UNEXPECTED;
  // "#3100" gives 3 length digits and a length of 100. "#0" skips the loop and gives length 0,
  // which the readers treat as "no length" and fall back to the count.
  const int digits = c - '0';
  std::int64_t value = 0;
  for (int i = 0; i < digits; ++i) {
    if (status != S_MORE_DATA) return E_UNEXPECTED;  // fewer length digits than announced
    c = 0;
    status = buffer->ReadBinaryChar(&c);
    if (FAILED(status)) return status;
    if (c < '0' || c > '9') return E_UNEXPECTED;
    // At most nine digits are read, so the value stays below 10^9 and cannot overflow.
    value = value * 10 + (c - '0');
  }
  *length = value;
  *ended = status != S_MORE_DATA;
  return S_OK;
}

template <class T>
HRESULT ReadBlockToBuffer(IIoBuffer* buffer, zv::FormatArgs& args, LONG count, LONG* countPointer, std::int64_t length,
                          bool bigEndian, bool ended) {
  // A caller's array has no size of its own. Without a count its capacity is unknown, so the item
  // is refused.
  if (count < 0) return E_UNEXPECTED;  // a caller's array needs an element count
  const zv::FormatArg* argument = args.Next();
  T* array = nullptr;
  if (argument == nullptr || !argument->GetDestination(array) || array == nullptr) return E_INVALIDARG;

  // Capacity is in bytes. For 100 SHORTs and a header length of 500, 200 bytes are stored and the
  // other 300 are dropped below.
  const std::int64_t capacity = std::int64_t{count} * static_cast<std::int64_t>(sizeof(T));
  const std::int64_t wanted = length > 0 ? std::min(length, capacity) : capacity;
  std::int64_t got = 0;
  HRESULT status = S_OK;
  if (!ended) {
    status = zv::ReadBinaryData(buffer, reinterpret_cast<BYTE*>(array), wanted, &got);
    if (FAILED(status)) return status;
    // Skipping happens only when the message still has data. Otherwise there is nothing left to
    // drop.
    if (length > wanted && status == S_MORE_DATA) {
      std::int64_t skipped = 0;
      status = zv::ReadBinaryData(buffer, nullptr, length - wanted, &skipped);
      if (FAILED(status)) return status;
    }
  }
  // A trailing partial element is not counted: 201 bytes read into LONGs give 50 elements.
  const std::int64_t elements = got / static_cast<std::int64_t>(sizeof(T));
  ToHostOrder(array, elements, bigEndian);
  if (countPointer != nullptr) *countPointer = static_cast<LONG>(elements);
  return status;
}

template <class T>
HRESULT ReadBlockToSafeArray(IIoBuffer* buffer, zv::FormatArgs& args, LONG count, LONG* countPointer,
                             std::int64_t length, bool bigEndian, bool ended) {
  const zv::FormatArg* argument = args.Next();
  SAFEARRAY** target = nullptr;
  if (argument == nullptr || !argument->GetDestination(target) || target == nullptr) return E_INVALIDARG;
  constexpr std::int64_t kSize = sizeof(T);

  // Both values are negative only for a raw item (length stays -1) that has no count.
  if (count < 0 && length < 0) {
    // Raw data without a count: to the end of the message, 500 elements at a time.
    constexpr std::int64_t kChunk = 500;
    std::vector<T> elements;
    HRESULT status = S_MORE_DATA;
    std::int64_t total = 0;
    while (status == S_MORE_DATA) {
      const std::size_t kept = elements.size();
      // The vector grows by 500 elements before each read and is cut back to the whole elements
      // actually received.
      elements.resize(kept + kChunk);
      std::int64_t got = 0;
      status = zv::ReadBinaryData(buffer, reinterpret_cast<BYTE*>(elements.data() + kept), kChunk * kSize, &got);
      if (FAILED(status)) return status;
      total += got;
      elements.resize(kept + static_cast<std::size_t>(got / kSize));
      if (got == 0) break;
    }
    ToHostOrder(elements.data(), static_cast<std::int64_t>(elements.size()), bigEndian);
    SAFEARRAY* fresh = nullptr;
    HRESULT hr = zv::CreateSafeArrayOf(elements.data(), static_cast<std::int64_t>(elements.size()), &fresh);
    if (FAILED(hr)) return hr;
    hr = zv::ReplaceSafeArray(target, fresh);
    if (FAILED(hr)) return hr;
    // The count is taken from the byte total, in whole elements.
    if (countPointer != nullptr) *countPointer = static_cast<LONG>(total / kSize);
    return status;
  }

  // A "#0" header with no count leaves nothing to size the array by.
  if (count < 0 && length == 0) return E_UNEXPECTED;  // neither a length nor a count says how much
  // With a count of 100 LONGs and a length of 1000, 400 bytes are wanted. A length of 10 with no
  // count wants 10 bytes, giving a room of 3 elements after rounding up.
  std::int64_t wanted = length > 0 ? length : std::int64_t{count} * kSize;
  if (count > 0) wanted = std::min(wanted, std::int64_t{count} * kSize);  // only what the count keeps
  const std::int64_t room = (wanted + kSize - 1) / kSize;
  // SafeArrayCreateVector takes its element count as a ULONG.
  if (room > 0xFFFFFFFFLL) return E_OUTOFMEMORY;

  SAFEARRAY* fresh = SafeArrayCreateVector(CVarTypeInfo<T>::VT, 0, static_cast<ULONG>(room));
  if (fresh == nullptr) return E_OUTOFMEMORY;
  void* data = nullptr;
  HRESULT hr = SafeArrayAccessData(fresh, &data);
  if (FAILED(hr)) {
    SafeArrayDestroy(fresh);
    return hr;
  }
  std::int64_t got = 0;
  HRESULT status = S_OK;
  if (!ended) status = zv::ReadBinaryData(buffer, static_cast<BYTE*>(data), wanted, &got);
  const std::int64_t kept = got / kSize;
  if (SUCCEEDED(status)) ToHostOrder(static_cast<T*>(data), kept, bigEndian);
  // The data must be unlocked before SafeArrayRedim or SafeArrayDestroy, which refuse a locked
  // array.
  SafeArrayUnaccessData(fresh);
  if (SUCCEEDED(status) && length > wanted && status == S_MORE_DATA) {
    std::int64_t skipped = 0;
    status = zv::ReadBinaryData(buffer, nullptr, length - wanted, &skipped);
  }
  if (FAILED(status)) {
    SafeArrayDestroy(fresh);
    return status;
  }
  // The array is shrunk to the whole elements received. In the 10-byte example, room 3 becomes 2.
  if (kept != room) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(kept), 0};
    hr = SafeArrayRedim(fresh, &bound);
    if (FAILED(hr)) {
      SafeArrayDestroy(fresh);
      return hr;
    }
  }
  hr = zv::ReplaceSafeArray(target, fresh);
  if (FAILED(hr)) return hr;
  if (countPointer != nullptr) *countPointer = static_cast<LONG>(kept);
  return status;
}

HRESULT SkipBinaryBlock(IIoBuffer* buffer, std::int64_t elementSize, LONG count, LONG* countPointer,
                        std::int64_t length, bool ended) {
  // A raw item without a count drops the rest of the message and reports 0 elements.
  if (count < 0 && length < 0) {
    const HRESULT hr = buffer->DiscardRead();
    if (FAILED(hr)) return hr;
    if (countPointer != nullptr) *countPointer = 0;
    return hr;
  }
  if (count < 0 && length == 0) return E_UNEXPECTED;  // neither a length nor a count says how much
  // A positive header length takes precedence over the count. A count of 0 with no length wants 0
  // bytes, so only the message state is read.
  const std::int64_t wanted = length >= 1 ? length : std::int64_t{count} * elementSize;
  std::int64_t got = 0;
  HRESULT status = S_OK;
  if (!ended) {
    status = zv::ReadBinaryData(buffer, nullptr, wanted, &got);
    if (FAILED(status)) return status;
  }
  // The count reports the bytes dropped, in whole elements.
  if (countPointer != nullptr) *countPointer = static_cast<LONG>(got / elementSize);
  return status;
}

template <class T>
HRESULT ScanBinary(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args, bool raw) {
  CString conversion(item.start, item.length);
  bool suppressed = false;
  LONG* countPointer = nullptr;
  HRESULT hr = PrepareFormatSpec(conversion, args, &suppressed, nullptr, &countPointer, nullptr);
  if (FAILED(hr)) return hr;
  // The count is taken only after PrepareFormatSpec has handled the conversion text.
  const LONG count = ElementCount(conversion);

  std::int64_t length = -1;
  bool ended = false;
  bool bigEndian = true;
  if (raw) {
    // Raw data are little-endian only when the item holds "!ol".
    bigEndian = conversion.Find("!ol") < 0;
  } else {
    hr = ReadBlockHeader(buffer, &length, &ended);
    if (FAILED(hr)) return hr;
    // A header that announces data and then ends the message is refused before any destination is
    // touched.
    if (ended && length > 0) return E_UNEXPECTED;  // the message ended where the data should begin
    bigEndian = buffer->GetBigEndian();
  }

  // A suppressed item is dropped whether or not it names "$S", and takes no destination argument.
  if (suppressed) return SkipBinaryBlock(buffer, sizeof(T), count, countPointer, length, ended);
  // "$S" anywhere in the conversion picks the new-SAFEARRAY path over the caller's buffer.
  if (conversion.Find("$S") >= 0)
    return ReadBlockToSafeArray<T>(buffer, args, count, countPointer, length, bigEndian, ended);
  return ReadBlockToBuffer<T>(buffer, args, count, countPointer, length, bigEndian, ended);
}

}  // namespace

// The size letter is the character before the final "b": "%#hb" gives 'h', while "%#b" gives '#'
// and so falls to BYTE.
HRESULT ScanBinaryBlockItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  const char size = item.length >= 2 ? item.start[item.length - 2] : '\0';
  switch (size) {
    case 'h': return ScanBinary<SHORT>(buffer, item, args, false);
    case 'l': return ScanBinary<LONG>(buffer, item, args, false);
    case 'I': return ScanBinary<LONGLONG>(buffer, item, args, false);
    case 'z': return ScanBinary<float>(buffer, item, args, false);
    case 'Z': return ScanBinary<double>(buffer, item, args, false);
    default: return ScanBinary<BYTE>(buffer, item, args, false);
  }
}

// In raw items z and Z have no case and fall to BYTE.
HRESULT ScanRawBinaryItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args) {
  const char size = item.length >= 2 ? item.start[item.length - 2] : '\0';
  const char before = item.length >= 3 ? item.start[item.length - 3] : '\0';
  switch (size) {
    case 'h': return ScanBinary<SHORT>(buffer, item, args, true);
    case 'l':
      // "%#!oly" ends in "ly" after an "o", so its 'l' belongs to the "!ol" flag and the elements
      // are bytes.
      if (before == 'o') return ScanBinary<BYTE>(buffer, item, args, true);  // the "l" of "!ol"
      return ScanBinary<LONG>(buffer, item, args, true);
    case 'I': return ScanBinary<LONGLONG>(buffer, item, args, true);
    default: return ScanBinary<BYTE>(buffer, item, args, true);
  }
}
