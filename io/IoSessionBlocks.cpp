// The binary-block transfers of the session: arrays of BYTE, SHORT, LONG,
// float or double elements as IEEE-488.2 definite-length blocks: "#", one
// digit N (1 to 9), N decimal digits giving the number L of data bytes, the L
// data bytes. When the session's byte order is big-endian, every element is
// byte-reversed on the way in and on the way out.
//
// Reading: the header is read (with the seek flag, characters before "#" are
// dropped, also across the end of a reply); a header whose length field is
// not all digits, the indefinite form "#0", and a header cut off by the end
// of its message are refused as "Binary block header not found.". Then up to
// the caller's count of elements go straight from the instrument buffer and
// the bus into the caller's array (or the new SAFEARRAY's data), with no
// intermediate copy, and are byte-reversed in place when needed; a trailing
// partial element is not counted. With the discard flag the rest of the block
// and the one byte after it, the message terminator, are read and dropped.
// Data and discard may hold the termination character, so it is switched off
// once for both. A block that ends early is not an error by itself: the
// elements that arrived are counted; a discard then waits for the missing
// bytes and fails with the read's time-out.
//
// Writing: the header, then the data as block data (the write terminator
// always follows a block that ends the message, even when its last byte
// equals it). Byte-reversed elements go out through a small staging area,
// never as a copy of the whole array. A block must fit a nine-digit length:
// larger ones, negative counts, and a null array for a count above 0 are
// refused before anything is written, and so is a SAFEARRAY of another
// element type, so no half-written command is left behind.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formattedio/BlockReaders.h"
#include "io/InstrBuffer.h"
#include "io/IoSession.h"
#include "io/IoSessionShared.h"
#include "io/TimeoutScope.h"
#include "platform/ComSafeArray.h"
#include "platform/NumberFormat.h"
#include "platform/OleAuto.h"

namespace {

// The most data bytes a header's nine length digits can state.
constexpr std::int64_t kLargestBlock = 999'999'999;
// Discarded data is read in pieces of at most this many bytes.
constexpr std::int64_t kDiscardPiece = 64 * 1024;
// Elements to byte-reverse are read in pieces of this many bytes (a multiple
// of every element size), each reversed right after it arrived.
constexpr std::int64_t kSwapReadPiece = 256 * 1024;
// Byte-reversed elements are written in pieces of this many bytes.
constexpr std::size_t kSwapPiece = 16 * 1024;

using zv::PollAfter;
using zv::VisitNumberArray;

// ---------------------------------------------------------------- argument checks

// A caller's array of `count` elements: a count from 0 up whose bytes a
// header can state, and an array for a count above 0.
template <class T>
HRESULT CheckBlockArguments(IErrorReporter& reporter, const T* values, LONG count) {
  if (count < 0 || std::int64_t{count} * static_cast<std::int64_t>(sizeof(T)) > kLargestBlock)
    return reporter.ReportInvalidValueForCurrentMethod("count", count, "%d", "");
  if (values == nullptr && count > 0) return reporter.ReportNullPointerForCurrentMethod("pValues", "");
  return S_OK;
}

// Element types of the SAFEARRAY block reader ("eType"): lists' strings are
// not among them.
bool IsBlockElementType(ListElementType type) noexcept {
  switch (type) {
    case ListElementByte:
    case ListElementShort:
    case ListElementLong:
    case ListElementFloat:
    case ListElementDouble: return true;
    case ListElementBstr: return false;
  }
  return false;
}

// ---------------------------------------------------------------- block write

HRESULT ReportShortWrite(IErrorReporter& reporter, std::int64_t sent, std::int64_t bytes) {
  std::string detail;
  zv::FormatPrintf(detail, "Binary block write only successfully sent %d of %d data bytes to the device.",
                   static_cast<int>(sent), static_cast<int>(bytes));
  return reporter.ReportIoGeneral(CString(detail));
}

// Writes the data of a block as byte-reversed copies of the elements, a
// staging area at a time; with the end flag the last piece ends the message.
template <class T>
HRESULT WriteSwapped(IIoBuffer& buffer, IErrorReporter& reporter, const T* values, LONG count, bool end) {
  constexpr LONG kStaged = static_cast<LONG>(kSwapPiece / sizeof(T));
  T staged[kStaged];
  HRESULT hr = S_OK;
  for (LONG first = 0; first < count;) {
    const LONG n = std::min(count - first, kStaged);
    std::memcpy(staged, values + first, static_cast<std::size_t>(n) * sizeof(T));
    SwapByteOrder(staged, n);
    const LONG pieceBytes = n * static_cast<LONG>(sizeof(T));
    LONG written = 0;
    hr = buffer.WriteBinary(reinterpret_cast<const BYTE*>(staged), pieceBytes, &written, end && first + n == count);
    if (FAILED(hr)) return hr;
    if (written < pieceBytes) {
      return ReportShortWrite(reporter, std::int64_t{first} * static_cast<std::int64_t>(sizeof(T)) + written,
                              std::int64_t{count} * static_cast<std::int64_t>(sizeof(T)));
    }
    first += n;
  }
  return hr;
}

// Writes one block of elements that passed CheckBlockArguments; with the end
// flag the block completes the message.
template <class T>
HRESULT WriteBlock(IIoBuffer& buffer, IErrorReporter& reporter, const T* values, LONG count, bool end) {
  const LONG bytes = count * static_cast<LONG>(sizeof(T));
  std::string header;
  const std::string length = std::to_string(bytes);
  zv::FormatPrintf(header, "#%d%s", static_cast<int>(length.size()), length.c_str());
  HRESULT hr = buffer.Write(reinterpret_cast<const BYTE*>(header.data()), static_cast<LONG>(header.size()), nullptr,
                            false);
  if (FAILED(hr)) return hr;
  if (count == 0) return end ? buffer.FlushWrite(true) : hr;

  if constexpr (sizeof(T) > 1) {
    if (buffer.GetBigEndian()) return WriteSwapped(buffer, reporter, values, count, end);
  }
  LONG written = 0;
  hr = buffer.WriteBinary(reinterpret_cast<const BYTE*>(values), bytes, &written, end);
  if (SUCCEEDED(hr) && written < bytes) return ReportShortWrite(reporter, written, bytes);
  return hr;
}

// ---------------------------------------------------------------- block read

HRESULT ReportHeaderNotFound(IErrorReporter& reporter) {
  return reporter.ReportUnexpectedResponse("Binary block header not found.");
}

// Reads "#", the digit N and the N length digits; `length` receives L. With
// `seek`, characters before the "#" are dropped.
HRESULT ReadBlockHeader(IIoBuffer& buffer, IErrorReporter& reporter, bool seek, LONG* length) {
  char c = 0;
  HRESULT status = S_OK;
  do {
    c = 0;
    status = buffer.ReadBinaryChar(&c);
    if (FAILED(status)) return status;
  } while (seek && c != '#');
  if (c != '#') return ReportHeaderNotFound(reporter);

  // Each further header character must belong to the same message.
  if (status != S_MORE_DATA) return ReportHeaderNotFound(reporter);
  c = 0;
  status = buffer.ReadBinaryChar(&c);
  if (FAILED(status)) return status;
  if (c < '1' || c > '9') return ReportHeaderNotFound(reporter);

  LONG value = 0;
  for (int digits = c - '0'; digits > 0; --digits) {
    if (status != S_MORE_DATA) return ReportHeaderNotFound(reporter);
    c = 0;
    status = buffer.ReadBinaryChar(&c);
    if (FAILED(status)) return status;
    if (c < '0' || c > '9') return ReportHeaderNotFound(reporter);
    value = value * 10 + (c - '0');
  }
  *length = value;
  return status;
}

// Reads up to `count` bytes of block data into `target`, at most `piece`
// bytes per read, and tells `arrived` the bytes read so far after each read;
// `done` receives the bytes read. Stops early only when the message ended.
// The result tells whether the message has more data.
template <class Arrived>
HRESULT ReadBlockBytes(IIoBuffer& buffer, BYTE* target, std::int64_t count, std::int64_t piece, std::int64_t* done,
                       Arrived arrived) {
  *done = 0;
  HRESULT status = S_OK;
  while (*done < count) {
    const LONG asked = static_cast<LONG>(std::min(count - *done, piece));
    LONG n = 0;
    status = buffer.ReadBinary(target + *done, asked, &n, false);
    if (FAILED(status)) return status;
    n = std::clamp<LONG>(n, 0, asked);
    *done += n;
    arrived(*done);
    // A read served from buffered bytes says S_OK whether or not more of the
    // message follows; one that got less than asked without S_MORE_DATA met
    // the end of the message.
    if (n < asked && status != S_MORE_DATA) break;
    if (n == 0) break;
  }
  // Ask the buffer whether more of the message follows.
  return status == S_MORE_DATA ? status : zv::MessageState(&buffer);
}

// Reads and drops the `rest` of a block and the byte after it, the message
// terminator. When that byte is the termination character that the block
// read switched off (`termChar`, -1 when none was on), it ended the message.
HRESULT DiscardBlockRest(IIoBuffer& buffer, std::int64_t rest, int termChar) {
  std::int64_t remaining = rest + 1;
  std::vector<BYTE> scratch(static_cast<std::size_t>(std::min(remaining, kDiscardPiece)));
  int last = -1;
  while (remaining > 0) {
    LONG n = 0;
    const LONG piece = static_cast<LONG>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(scratch.size())));
    const HRESULT status = buffer.ReadBinary(scratch.data(), piece, &n, false);
    if (FAILED(status)) return status;
    if (n <= 0) break;
    n = std::min(n, piece);
    remaining -= n;
    last = scratch[static_cast<std::size_t>(n) - 1];
  }
  if (remaining == 0 && termChar >= 0 && last == termChar) buffer.MessageEndConsumed();
  return zv::MessageState(&buffer);
}

// What a block read needs of the session.
struct BlockReader {
  CIoSession& session;
  IIoBuffer& buffer;
  IErrorReporter& reporter;

  // Reads the data of a block of `length` bytes whose header was read: at
  // most `count` elements into `values`; with `discard`, the rest of the
  // block and the terminator are dropped.
  template <class T>
  HRESULT ReadData(T* values, LONG count, LONG length, LONG* countRead, bool discard) const {
    const std::int64_t wanted =
        std::min<std::int64_t>(std::int64_t{count} * static_cast<std::int64_t>(sizeof(T)), length);
    if (wanted == 0 && !discard) {
      if (countRead != nullptr) *countRead = 0;
      return zv::MessageState(&buffer);
    }

    // The data may hold the termination character: switch it off once for
    // the data and the discard, not once per read.
    bool termCharOn = false;
    HRESULT hr = session.GetTerminationCharacterEnabled(&termCharOn);
    if (FAILED(hr)) return hr;
    int termChar = -1;
    if (termCharOn) {
      if (discard) {
        char c = 0;
        hr = session.GetTerminationCharacter(&c);
        if (FAILED(hr)) return hr;
        termChar = static_cast<unsigned char>(c);
      }
      hr = session.SetTerminationCharacterEnabled(false);
      if (FAILED(hr)) return hr;
    }

    // Big-endian elements are reversed piece by piece as they arrive, while
    // their bytes are still in the cache.
    const bool swap = sizeof(T) > 1 && buffer.GetBigEndian();
    std::int64_t swapped = 0;
    const auto reverseArrived = [&](std::int64_t bytes) {
      const std::int64_t complete = bytes / static_cast<std::int64_t>(sizeof(T));
      if (swap && complete > swapped) ToHostOrder(values + swapped, complete - swapped, true);
      swapped = complete;
    };
    std::int64_t got = 0;
    HRESULT status = ReadBlockBytes(buffer, reinterpret_cast<BYTE*>(values), wanted, swap ? kSwapReadPiece : wanted,
                                    &got, reverseArrived);
    if (SUCCEEDED(status)) {
      const LONG elements = static_cast<LONG>(got / static_cast<std::int64_t>(sizeof(T)));
      if (countRead != nullptr) *countRead = elements;
      if (discard) status = DiscardBlockRest(buffer, length - got, termChar);
    }

    if (termCharOn) {
      const HRESULT restored = session.SetTerminationCharacterEnabled(true);
      if (FAILED(restored) && SUCCEEDED(status)) status = restored;
    }
    return status;
  }

  template <class T>
  HRESULT ReadIntoArray(T* values, LONG count, LONG* countRead, bool seek, bool discard) const {
    LONG length = 0;
    const HRESULT hr = ReadBlockHeader(buffer, reporter, seek, &length);
    if (FAILED(hr)) return hr;
    return ReadData(values, count, length, countRead, discard);
  }

  // Reads one block into a new SAFEARRAY sized by its header; a trailing
  // partial element stays in the reply (and goes with the discard).
  template <class T>
  HRESULT ReadIntoSafeArray(SAFEARRAY** result, bool seek, bool discard) const {
    LONG length = 0;
    HRESULT status = ReadBlockHeader(buffer, reporter, seek, &length);
    if (FAILED(status)) return status;
    const std::int64_t elements = length / static_cast<std::int64_t>(sizeof(T));
    SAFEARRAY* array = SafeArrayCreateVector(CVarTypeInfo<T>::VT, 0, static_cast<ULONG>(elements));
    if (array == nullptr) return reporter.ReportOutOfMemory("Could not allocate SAFEARRAY memory.");

    void* data = nullptr;
    LONG read = 0;
    status = SafeArrayAccessData(array, &data);
    if (SUCCEEDED(status)) {
      const HRESULT readResult = ReadData(static_cast<T*>(data), static_cast<LONG>(elements), length, &read, discard);
      const HRESULT unlock = SafeArrayUnaccessData(array);
      status = FAILED(readResult) ? readResult : (FAILED(unlock) ? unlock : readResult);
    }
    if (SUCCEEDED(status) && read < elements) {
      SAFEARRAYBOUND bound{static_cast<ULONG>(read), 0};
      const HRESULT cut = SafeArrayRedim(array, &bound);
      if (FAILED(cut)) status = cut;
    }
    if (FAILED(status)) {
      SafeArrayDestroy(array);
      return status;
    }
    *result = array;
    return status;
  }
};

}  // namespace

// ---------------------------------------------------------------- SAFEARRAY forms

HRESULT CIoSession::WriteBinaryBlockNoPoll(SAFEARRAY* values, bool end, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return VisitNumberArray(values, *m_reporter, [&](const auto* data, LONG count) {
    const HRESULT hr = CheckBlockArguments(*m_reporter, data, count);
    if (FAILED(hr)) return hr;
    return WriteBlock(*m_buffer, *m_reporter, data, count, end);
  });
}

HRESULT CIoSession::WriteBinaryBlock(SAFEARRAY* values, bool end, LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, WriteBinaryBlockNoPoll(values, end, timeout), end);
}

// The command goes out only when the array passed its checks.
HRESULT CIoSession::CommandWriteBinaryBlockNoPoll(const CString& command, SAFEARRAY* values, bool end,
                                                  LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return VisitNumberArray(values, *m_reporter, [&](const auto* data, LONG count) {
    HRESULT hr = CheckBlockArguments(*m_reporter, data, count);
    if (FAILED(hr)) return hr;
    hr = WriteStringNoPoll(command, false, CTimeoutScope::kKeep);
    if (FAILED(hr)) return hr;
    return WriteBlock(*m_buffer, *m_reporter, data, count, end);
  });
}

HRESULT CIoSession::CommandWriteBinaryBlock(const CString& command, SAFEARRAY* values, bool end, LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, CommandWriteBinaryBlockNoPoll(command, values, end, timeout), end);
}

HRESULT CIoSession::ReadBinaryBlockNoPoll(SAFEARRAY** ppsaData, ListElementType eType, bool seekHeader, bool discard,
                                          LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  const HRESULT prepared =
      zv::PrepareArrayOut(ppsaData, static_cast<LONG>(eType), IsBlockElementType(eType), *m_reporter);
  if (FAILED(prepared)) return prepared;

  CTimeoutScope scope(*this, timeout);
  const BlockReader reader{*this, *m_buffer, *m_reporter};
  switch (eType) {
    case ListElementByte: return reader.ReadIntoSafeArray<BYTE>(ppsaData, seekHeader, discard);
    case ListElementShort: return reader.ReadIntoSafeArray<SHORT>(ppsaData, seekHeader, discard);
    case ListElementLong: return reader.ReadIntoSafeArray<LONG>(ppsaData, seekHeader, discard);
    case ListElementFloat: return reader.ReadIntoSafeArray<float>(ppsaData, seekHeader, discard);
    default: return reader.ReadIntoSafeArray<double>(ppsaData, seekHeader, discard);
  }
}

HRESULT CIoSession::ReadBinaryBlock(SAFEARRAY** ppsaData, ListElementType eType, bool seekHeader, bool discard,
                                    LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, ReadBinaryBlockNoPoll(ppsaData, eType, seekHeader, discard, timeout), discard);
}

// ---------------------------------------------------------------- plain array forms, per element type

#define ZV_BLOCK_TRANSFERS(T)                                                                                       \
  HRESULT CIoSession::WriteBinaryBlockNoPoll(const T* values, LONG count, bool end, LONG timeout) {                 \
    auto lock = LockSession();                                                                                      \
    if (!m_buffer) return ReportNotOpen();                                                                          \
    const HRESULT hr = CheckBlockArguments(*m_reporter, values, count);                                            \
    if (FAILED(hr)) return hr;                                                                                      \
    CTimeoutScope scope(*this, timeout);                                                                            \
    return WriteBlock(*m_buffer, *m_reporter, values, count, end);                                                  \
  }                                                                                                                 \
  HRESULT CIoSession::WriteBinaryBlock(const T* values, LONG count, bool end, LONG timeout) {                       \
    auto lock = LockSession();                                                                                      \
    return PollAfter(*this, WriteBinaryBlockNoPoll(values, count, end, timeout), end);                              \
  }                                                                                                                 \
  HRESULT CIoSession::CommandWriteBinaryBlockNoPoll(const CString& command, const T* values, LONG count, bool end,  \
                                                    LONG timeout) {                                                 \
    auto lock = LockSession();                                                                                      \
    if (!m_buffer) return ReportNotOpen();                                                                          \
    HRESULT hr = CheckBlockArguments(*m_reporter, values, count);                                                  \
    if (FAILED(hr)) return hr;                                                                                      \
    CTimeoutScope scope(*this, timeout);                                                                            \
    hr = WriteStringNoPoll(command, false, CTimeoutScope::kKeep);                                                   \
    if (FAILED(hr)) return hr;                                                                                      \
    return WriteBlock(*m_buffer, *m_reporter, values, count, end);                                                  \
  }                                                                                                                 \
  HRESULT CIoSession::CommandWriteBinaryBlock(const CString& command, const T* values, LONG count, bool end,        \
                                              LONG timeout) {                                                       \
    auto lock = LockSession();                                                                                      \
    return PollAfter(*this, CommandWriteBinaryBlockNoPoll(command, values, count, end, timeout), end);              \
  }                                                                                                                 \
  HRESULT CIoSession::ReadBinaryBlockNoPoll(T* values, LONG count, LONG* countRead, bool seekHeader, bool discard,  \
                                            LONG timeout) {                                                         \
    auto lock = LockSession();                                                                                      \
    if (!m_buffer) return ReportNotOpen();                                                                          \
    if (count < 0) return m_reporter->ReportInvalidValueForCurrentMethod("count", count, "%d", "");                 \
    if (values == nullptr && count > 0) return m_reporter->ReportNullPointerForCurrentMethod("pValues", "");        \
    CTimeoutScope scope(*this, timeout);                                                                            \
    const BlockReader reader{*this, *m_buffer, *m_reporter};                                                        \
    return reader.ReadIntoArray(values, count, countRead, seekHeader, discard);                                     \
  }                                                                                                                 \
  HRESULT CIoSession::ReadBinaryBlock(T* values, LONG count, LONG* countRead, bool seekHeader, bool discard,        \
                                      LONG timeout) {                                                               \
    auto lock = LockSession();                                                                                      \
    return PollAfter(*this, ReadBinaryBlockNoPoll(values, count, countRead, seekHeader, discard, timeout), discard); \
  }

ZV_BLOCK_TRANSFERS(BYTE)
ZV_BLOCK_TRANSFERS(SHORT)
ZV_BLOCK_TRANSFERS(LONG)
ZV_BLOCK_TRANSFERS(float)
ZV_BLOCK_TRANSFERS(double)

#undef ZV_BLOCK_TRANSFERS
