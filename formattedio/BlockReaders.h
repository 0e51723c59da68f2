// The binary items of the scan engine: an IEEE-488.2 definite-length block
// ("%#hb": "#", one digit N, N digits giving the byte length L, L data bytes)
// and raw binary elements without a header ("%#!olhy"). Either goes into the
// caller's array (the element count is its capacity), into a new SAFEARRAY
// ("$S") that replaces the caller's, or is read and dropped when suppressed.
//
// Element types by the letter before the final "b" or "y": h short, l long,
// I 64-bit integer, z float and Z double (blocks only), none BYTE.
// Block data are big-endian when the buffer's GetBigEndian says so; raw data
// are big-endian unless the item holds "!ol". Big-endian elements are
// byte-reversed on this little-endian host.
//
// Lengths are 64-bit: a header may announce up to 999,999,999 bytes. Only
// what fits the destination is stored; the rest of the block is read and
// dropped in pieces of fixed size, never held whole in memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "formattedio/FormatArgs.h"
#include "formattedio/FormatCache.h"
#include "io/IIoBuffer.h"
#include "platform/ComTypes.h"

// Reverses the bytes of each of `count` elements in place (2, 4 or 8 bytes;
// float and double as 32- and 64-bit words). S_OK.
// T: SHORT, LONG, LONGLONG, float, double (and their unsigned twins).
template <class T>
HRESULT SwapByteOrder(T* elements, std::int64_t count) noexcept {
  static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "elements of 2, 4 or 8 bytes");
  // Eight bytes at a time: two, four or one element per 64-bit word.
  auto* bytes = reinterpret_cast<unsigned char*>(elements);
  const std::int64_t words = count * static_cast<std::int64_t>(sizeof(T)) / 8;
  for (std::int64_t i = 0; i < words; ++i, bytes += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes, 8);
    if constexpr (sizeof(T) == 2) {
      w = ((w & 0x00FF00FF00FF00FFull) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFull);
    } else if constexpr (sizeof(T) == 4) {
      w = __builtin_bswap64(w);
      w = (w << 32) | (w >> 32);
    } else {
      w = __builtin_bswap64(w);
    }
    std::memcpy(bytes, &w, 8);
  }
  const std::int64_t rest = count - words * 8 / static_cast<std::int64_t>(sizeof(T));
  for (std::int64_t i = 0; i < rest; ++i, bytes += sizeof(T)) {
    if constexpr (sizeof(T) == 2) {
      std::uint16_t w;
      std::memcpy(&w, bytes, 2);
      w = __builtin_bswap16(w);
      std::memcpy(bytes, &w, 2);
    } else {
      std::uint32_t w;
      std::memcpy(&w, bytes, 4);
      w = __builtin_bswap32(w);
      std::memcpy(bytes, &w, 4);
    }
  }
  return S_OK;
}

// Puts `count` elements that arrived big-endian (when `bigEndian` says so)
// into host order; single bytes have no order.
template <class T>
void ToHostOrder(T* elements, std::int64_t count, bool bigEndian) noexcept {
  if constexpr (sizeof(T) > 1) {
    if (bigEndian) SwapByteOrder(elements, count);
  }
}

// Kind 5: one definite-length block. E_UNEXPECTED when the reply does not
// start with "#" and a digit at the current position, when a length digit is
// missing or not a digit, or when the message ends after the header although
// the length announces data.
HRESULT ScanBinaryBlockItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);

// Kind 6: raw binary elements; without a count into a SAFEARRAY they are read
// to the end of the message, and a suppressed item without a count drops the
// rest of the message.
HRESULT ScanRawBinaryItem(IIoBuffer* buffer, const FormatItem& item, zv::FormatArgs& args);

namespace zv {

// The state of the current message as a read reports it: S_MORE_DATA while it
// has data buffered or not yet received, S_OK once it has ended and nothing
// of it is left, or the buffer's failure. Reads nothing.
HRESULT MessageState(IIoBuffer* buffer);

// Reads `count` bytes of binary data (fewer when the message ends first) into
// `target`, or drops them when `target` is null, in pieces that each fit one
// buffer read. `countRead` receives the bytes read. The result tells the
// message's state afterwards (S_MORE_DATA or S_OK), not only the last piece's.
HRESULT ReadBinaryData(IIoBuffer* buffer, BYTE* target, std::int64_t count, std::int64_t* countRead);

}  // namespace zv
