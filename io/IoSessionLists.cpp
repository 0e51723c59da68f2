// The list transfers of the session: lists of numbers (BYTE, SHORT, LONG,
// float, double) written as text, and lists of numbers or strings (BSTR) read
// from a reply, into the caller's array or into a new SAFEARRAY.
//
// Writing: each number is written as a single number is (no significant
// digit of a real is lost), with the caller's separator string between two
// numbers. Without the end flag the text stays in the write buffer for what
// follows.
//
// Reading numbers: each element is scanned as a double, checked against the
// element type and stored (float rounded, the integers truncated toward
// zero). White space that is not a separator may stand around a separator;
// after an element, a separator continues the list and any other character
// ends it (and is consumed).
//
// Reading strings: each element runs up to the next separator; empty elements
// ("a,,b") are dropped. After a white-space separator further white space is
// passed over; then a separator continues the list and any other character
// begins the next string.
//
// Every read ends by dropping the rest of the reply, so the polling forms poll
// whenever the read succeeded. A SAFEARRAY read does not know the length of
// the list: its array starts with 4096 bytes of elements, doubles its room
// whenever it is full and the list goes on, and is cut to the elements read
// once at the end.
//
// Arguments are checked before anything is written or read: a negative count,
// a null array for a count above 0, an unknown element type, or a SAFEARRAY
// whose element size does not match its type are refused, so a failed check
// leaves no half-written command behind.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "formattedio/BlockReaders.h"
#include "formattedio/Scanners.h"
#include "io/InstrBuffer.h"
#include "io/IoSession.h"
#include "io/IoSessionShared.h"
#include "io/NumberTransfer.h"
#include "io/TimeoutScope.h"
#include "platform/ComSafeArray.h"
#include "platform/OleAuto.h"

namespace {

// Characters the real scanner takes for one element at most.
constexpr LONG kNumberWidth = 100;
// Room of a new SAFEARRAY read, in bytes of elements.
constexpr LONG kFirstRoomBytes = 4096;
// Largest room of a SAFEARRAY read, in elements.
constexpr LONG kMostElements = 0x7FFFFFFF;
// List text goes to the write buffer in pieces of about this many bytes.
constexpr std::size_t kWritePiece = 8192;

using zv::PollAfter;
using zv::VisitNumberArray;

// ---------------------------------------------------------------- argument checks

template <class T>
HRESULT CheckListArguments(IErrorReporter& reporter, const T* values, LONG count) {
  if (count < 0) return reporter.ReportInvalidValueForCurrentMethod("count", count, "%d", "");
  if (values == nullptr && count > 0) return reporter.ReportNullPointerForCurrentMethod("pValues", "");
  return S_OK;
}

bool IsListElementType(ListElementType type) noexcept {
  switch (type) {
    case ListElementByte:
    case ListElementShort:
    case ListElementLong:
    case ListElementFloat:
    case ListElementDouble:
    case ListElementBstr: return true;
  }
  return false;
}

HRESULT CheckSafeArrayReadArguments(IErrorReporter& reporter, SAFEARRAY** ppsaData, ListElementType eType) {
  if (ppsaData == nullptr) return reporter.ReportNullPointerForCurrentMethod("ppsaData", "");
  if (!IsListElementType(eType))
    return reporter.ReportInvalidValueForCurrentMethod("eType", static_cast<LONG>(eType), "%d", "");
  return S_OK;
}

// ---------------------------------------------------------------- list write

// Writes the numbers with the separator between two of them; with the end
// flag the message is completed afterwards.
template <class T>
HRESULT WriteNumberList(IIoBuffer& buffer, const T* values, LONG count, std::string_view separator, bool end) {
  std::string text;
  const auto writeText = [&]() -> HRESULT {
    const HRESULT hr =
        buffer.Write(reinterpret_cast<const BYTE*>(text.data()), static_cast<LONG>(text.size()), nullptr, false);
    text.clear();
    return hr;
  };
  for (LONG i = 0; i < count; ++i) {
    if (i > 0) text.append(separator);
    zv::AppendNumberText(text, values[i]);
    if (text.size() >= kWritePiece) {
      const HRESULT hr = writeText();
      if (FAILED(hr)) return hr;
    }
  }
  if (!text.empty()) {
    const HRESULT hr = writeText();
    if (FAILED(hr)) return hr;
  }
  return end ? buffer.FlushWrite(true) : S_OK;
}

// ---------------------------------------------------------------- list read

// How far a read of up to `room` elements got.
struct ListProgress {
  LONG count = 0;      // elements stored
  bool ended = false;  // the list ended (the reply did, or a character that is no separator)
};

// Reads up to `room` numbers of the list, continuing where an earlier call
// stopped.
template <class T>
HRESULT ReadNumberList(IIoBuffer& buffer, IErrorReporter& reporter, const zv::TokenDelimiters& separators, T* values,
                       LONG room, ListProgress& progress) {
  const CString conversion("%e");
  HRESULT status = S_MORE_DATA;
  while (progress.count < room && status == S_MORE_DATA) {
    double number = 0.0;
    status = ScanReal<double>(&buffer, conversion, kNumberWidth, &number);
    if (FAILED(status)) return status;
    const HRESULT range = CheckRange<T>(reporter, number);
    if (FAILED(range)) return range;
    values[progress.count++] = static_cast<T>(number);
    if (status != S_MORE_DATA) break;

    // The scanner left the character after the number unread. White space
    // that is no separator is passed over; then a separator continues the
    // list and anything else ends it.
    char c = 0;
    bool got = false;
    do {
      status = zv::ReadScanChar(&buffer, &c, &got);
      if (FAILED(status)) return status;
    } while (got && zv::IsScanSpace(c) && !separators.Contains(c) && status == S_MORE_DATA);
    if (!got || !separators.Contains(c)) {
      progress.ended = true;
      return status;
    }
  }
  if (status != S_MORE_DATA) progress.ended = true;
  return status;
}

// Reads up to `room` strings of the list into `values`, each replacing (and
// freeing) what the element held, continuing where an earlier call stopped.
// `roomIsCount`: the string that fills the room is the last one read.
HRESULT ReadStringList(IIoBuffer& buffer, std::string_view readTerminator, const zv::TokenDelimiters& separators,
                       BSTR* values, LONG room, bool roomIsCount, ListProgress& progress) {
  HRESULT status = S_MORE_DATA;
  while (progress.count < room && status == S_MORE_DATA) {
    CString token;
    char separator = 0;  // the separator that ended the token; 0 at the end of the reply
    status = ReadToken(&buffer, -1, nullptr, separators, zv::kTokenConsumeDelimiter, &token, &separator);
    if (FAILED(status)) return status;

    if (!token.IsEmpty()) {
      std::string_view text = token.View();
      // The last string read loses a read terminator at its end.
      const bool last = (roomIsCount && progress.count + 1 == room) || status != S_MORE_DATA;
      if (last && !readTerminator.empty() && text.ends_with(readTerminator)) text.remove_suffix(readTerminator.size());
      BSTR string = AnsiToBstr(text);
      if (string == nullptr) return E_OUTOFMEMORY;
      SysFreeString(values[progress.count]);
      values[progress.count++] = string;
    }

    if (status != S_MORE_DATA || separator == '\0') {
      progress.ended = true;
      return status;
    }
    if (!zv::IsScanSpace(separator)) continue;

    // After a white-space separator: further white space is passed over; a
    // separator then continues the list, and any other character begins the
    // next string.
    char c = 0;
    bool got = false;
    do {
      status = zv::ReadScanChar(&buffer, &c, &got);
      if (FAILED(status)) return status;
    } while (got && zv::IsScanSpace(c) && status == S_MORE_DATA);
    if (!got || zv::IsScanSpace(c)) {
      progress.ended = true;
      return status;
    }
    if (!separators.Contains(c)) {
      const HRESULT pushed = zv::PushBackScanChar(&buffer, &status);
      if (FAILED(pushed)) return pushed;
    }
  }
  if (status != S_MORE_DATA) progress.ended = true;
  return status;
}

// What a list read needs of the session, and the reader of one element type.
struct ListReader {
  IIoBuffer& buffer;
  IErrorReporter& reporter;
  std::string_view readTerminator;
  zv::TokenDelimiters separators;

  template <class T>
  HRESULT ReadSome(T* values, LONG room, bool roomIsCount, ListProgress& progress) const {
    if constexpr (std::is_same_v<T, BSTR>) {
      return ReadStringList(buffer, readTerminator, separators, values, room, roomIsCount, progress);
    } else {
      return ReadNumberList<T>(buffer, reporter, separators, values, room, progress);
    }
  }

  // Reads up to `count` elements into the caller's array, stores how many
  // and drops the rest of the reply. A count of 0 stores nothing but still
  // takes the reply off the bus (starting it when none is in progress).
  template <class T>
  HRESULT ReadIntoArray(T* values, LONG count, LONG* countRead) const {
    ListProgress progress;
    HRESULT status = S_OK;
    if (count > 0) {
      status = ReadSome(values, count, true, progress);
    } else if (zv::MessageState(&buffer) == S_OK) {
      char c = 0;
      bool got = false;
      status = zv::ReadScanChar(&buffer, &c, &got);
    }
    if (FAILED(status)) return status;
    if (countRead != nullptr) *countRead = progress.count;
    return buffer.DiscardRead();
  }

  // Reads the whole list of the reply into a new SAFEARRAY of T.
  template <class T>
  HRESULT ReadIntoSafeArray(SAFEARRAY** result) const {
    LONG room = kFirstRoomBytes / static_cast<LONG>(sizeof(T));
    SAFEARRAY* array = SafeArrayCreateVector(CVarTypeInfo<T>::VT, 0, static_cast<ULONG>(room));
    if (array == nullptr) return reporter.ReportOutOfMemory("Could not allocate SAFEARRAY memory.");

    LONG total = 0;
    HRESULT status = S_OK;
    for (;;) {
      void* data = nullptr;
      status = SafeArrayAccessData(array, &data);
      if (FAILED(status)) break;
      ListProgress progress{total, false};
      const HRESULT read = ReadSome(static_cast<T*>(data), room, false, progress);
      const HRESULT unlock = SafeArrayUnaccessData(array);
      total = progress.count;
      status = FAILED(read) ? read : (FAILED(unlock) ? unlock : read);
      if (FAILED(status) || progress.ended) break;

      // Full, and the list goes on: double the room.
      const LONG grown = room > kMostElements / 2 ? kMostElements : room * 2;
      SAFEARRAYBOUND bound{static_cast<ULONG>(grown), 0};
      if (grown == room || FAILED(SafeArrayRedim(array, &bound))) {
        status = reporter.ReportOutOfMemory("Could not allocate SAFEARRAY memory.");
        break;
      }
      room = grown;
    }
    if (SUCCEEDED(status) && total != room) {
      SAFEARRAYBOUND bound{static_cast<ULONG>(total), 0};
      const HRESULT cut = SafeArrayRedim(array, &bound);
      if (FAILED(cut)) status = cut;
    }
    if (SUCCEEDED(status)) status = buffer.DiscardRead();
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

HRESULT CIoSession::ReadListNoPoll(SAFEARRAY** ppsaData, ListElementType eType, const CString& separators,
                                   LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  const HRESULT prepared =
      zv::PrepareArrayOut(ppsaData, static_cast<LONG>(eType), IsListElementType(eType), *m_reporter);
  if (FAILED(prepared)) return prepared;

  CTimeoutScope scope(*this, timeout);
  const ListReader reader{*m_buffer, *m_reporter, m_readTerminator.View(),
                          zv::TokenDelimiters::FromString(separators.View())};
  switch (eType) {
    case ListElementByte: return reader.ReadIntoSafeArray<BYTE>(ppsaData);
    case ListElementShort: return reader.ReadIntoSafeArray<SHORT>(ppsaData);
    case ListElementLong: return reader.ReadIntoSafeArray<LONG>(ppsaData);
    case ListElementFloat: return reader.ReadIntoSafeArray<float>(ppsaData);
    case ListElementDouble: return reader.ReadIntoSafeArray<double>(ppsaData);
    default: return reader.ReadIntoSafeArray<BSTR>(ppsaData);
  }
}

HRESULT CIoSession::ReadList(SAFEARRAY** ppsaData, ListElementType eType, const CString& separators, LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, ReadListNoPoll(ppsaData, eType, separators, timeout), true);
}

// A query whose arguments are refused sends no command, so that no reply is
// left behind unread.
HRESULT CIoSession::QueryListNoPoll(const CString& command, SAFEARRAY** ppsaData, ListElementType eType,
                                    const CString& separators, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  HRESULT hr = CheckSafeArrayReadArguments(*m_reporter, ppsaData, eType);
  if (FAILED(hr)) return hr;
  CTimeoutScope scope(*this, timeout);
  hr = WriteStringNoPoll(command, true, CTimeoutScope::kKeep);
  if (FAILED(hr)) return hr;
  return ReadListNoPoll(ppsaData, eType, separators, CTimeoutScope::kKeep);
}

HRESULT CIoSession::QueryList(const CString& command, SAFEARRAY** ppsaData, ListElementType eType,
                              const CString& separators, LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, QueryListNoPoll(command, ppsaData, eType, separators, timeout), true);
}

HRESULT CIoSession::WriteListNoPoll(SAFEARRAY* values, const CString& separator, bool end, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return VisitNumberArray(values, *m_reporter, [&](const auto* data, LONG count) {
    return WriteNumberList(*m_buffer, data, count, separator.View(), end);
  });
}

HRESULT CIoSession::WriteList(SAFEARRAY* values, const CString& separator, bool end, LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, WriteListNoPoll(values, separator, end, timeout), end);
}

// The command goes out only when the array passed its checks.
HRESULT CIoSession::CommandWriteListNoPoll(const CString& command, SAFEARRAY* values, const CString& separator,
                                           bool end, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return VisitNumberArray(values, *m_reporter, [&](const auto* data, LONG count) {
    const HRESULT hr = WriteStringNoPoll(command, false, CTimeoutScope::kKeep);
    if (FAILED(hr)) return hr;
    return WriteNumberList(*m_buffer, data, count, separator.View(), end);
  });
}

HRESULT CIoSession::CommandWriteList(const CString& command, SAFEARRAY* values, const CString& separator, bool end,
                                     LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, CommandWriteListNoPoll(command, values, separator, end, timeout), end);
}

// ---------------------------------------------------------------- plain array forms, per element type

#define ZV_LIST_READ(T)                                                                                          \
  HRESULT CIoSession::ReadListNoPoll(T* values, LONG count, LONG* countRead, const CString& separators,          \
                                     LONG timeout) {                                                             \
    auto lock = LockSession();                                                                                   \
    if (!m_buffer) return ReportNotOpen();                                                                       \
    const HRESULT hr = CheckListArguments(*m_reporter, values, count);                                          \
    if (FAILED(hr)) return hr;                                                                                   \
    CTimeoutScope scope(*this, timeout);                                                                         \
    const ListReader reader{*m_buffer, *m_reporter, m_readTerminator.View(),                                     \
                            zv::TokenDelimiters::FromString(separators.View())};                                 \
    return reader.ReadIntoArray(values, count, countRead);                                                       \
  }                                                                                                              \
  HRESULT CIoSession::ReadList(T* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) { \
    auto lock = LockSession();                                                                                   \
    return PollAfter(*this, ReadListNoPoll(values, count, countRead, separators, timeout), true);                \
  }                                                                                                              \
  HRESULT CIoSession::QueryListNoPoll(const CString& command, T* values, LONG count, LONG* countRead,           \
                                      const CString& separators, LONG timeout) {                                 \
    auto lock = LockSession();                                                                                   \
    if (!m_buffer) return ReportNotOpen();                                                                       \
    HRESULT hr = CheckListArguments(*m_reporter, values, count);                                                \
    if (FAILED(hr)) return hr;                                                                                   \
    CTimeoutScope scope(*this, timeout);                                                                         \
    hr = WriteStringNoPoll(command, true, CTimeoutScope::kKeep);                                                 \
    if (FAILED(hr)) return hr;                                                                                   \
    return ReadListNoPoll(values, count, countRead, separators, CTimeoutScope::kKeep);                           \
  }                                                                                                              \
  HRESULT CIoSession::QueryList(const CString& command, T* values, LONG count, LONG* countRead,                 \
                                const CString& separators, LONG timeout) {                                       \
    auto lock = LockSession();                                                                                   \
    return PollAfter(*this, QueryListNoPoll(command, values, count, countRead, separators, timeout), true);      \
  }

#define ZV_LIST_WRITE(T)                                                                                        \
  HRESULT CIoSession::WriteListNoPoll(const T* values, LONG count, const CString& separator, bool end,          \
                                      LONG timeout) {                                                           \
    auto lock = LockSession();                                                                                  \
    if (!m_buffer) return ReportNotOpen();                                                                      \
    const HRESULT hr = CheckListArguments(*m_reporter, values, count);                                         \
    if (FAILED(hr)) return hr;                                                                                  \
    CTimeoutScope scope(*this, timeout);                                                                        \
    return WriteNumberList(*m_buffer, values, count, separator.View(), end);                                    \
  }                                                                                                             \
  HRESULT CIoSession::WriteList(const T* values, LONG count, const CString& separator, bool end, LONG timeout) { \
    auto lock = LockSession();                                                                                  \
    return PollAfter(*this, WriteListNoPoll(values, count, separator, end, timeout), end);                      \
  }                                                                                                             \
  HRESULT CIoSession::CommandWriteListNoPoll(const CString& command, const T* values, LONG count,              \
                                             const CString& separator, bool end, LONG timeout) {                \
    auto lock = LockSession();                                                                                  \
    if (!m_buffer) return ReportNotOpen();                                                                      \
    HRESULT hr = CheckListArguments(*m_reporter, values, count);                                               \
    if (FAILED(hr)) return hr;                                                                                  \
    CTimeoutScope scope(*this, timeout);                                                                        \
    hr = WriteStringNoPoll(command, false, CTimeoutScope::kKeep);                                               \
    if (FAILED(hr)) return hr;                                                                                  \
    return WriteListNoPoll(values, count, separator, end, CTimeoutScope::kKeep);                                \
  }                                                                                                             \
  HRESULT CIoSession::CommandWriteList(const CString& command, const T* values, LONG count,                    \
                                       const CString& separator, bool end, LONG timeout) {                      \
    auto lock = LockSession();                                                                                  \
    return PollAfter(*this, CommandWriteListNoPoll(command, values, count, separator, end, timeout), end);      \
  }

ZV_LIST_READ(BSTR)
ZV_LIST_READ(BYTE)
ZV_LIST_READ(SHORT)
ZV_LIST_READ(LONG)
ZV_LIST_READ(float)
ZV_LIST_READ(double)
ZV_LIST_WRITE(BYTE)
ZV_LIST_WRITE(SHORT)
ZV_LIST_WRITE(LONG)
ZV_LIST_WRITE(float)
ZV_LIST_WRITE(double)

#undef ZV_LIST_READ
#undef ZV_LIST_WRITE
