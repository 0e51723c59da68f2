/*
 * Buffers formatted instrument I/O between callers and an ILowLevelIo device. The read buffer is
 * filled one device read at a time, and the write buffer collects bytes until a message end
 * flushes them. Fill loads the read buffer and records whether the reply ended and where its data
 * stops before the read terminator; the Read overloads copy out through ReadBytes and CopyOut,
 * refilling only while the reply continues, and DiscardRead drains the rest of a reply from the
 * device. The Write overloads append through WriteBytes, which sends full buffers early with
 * send-END switched off and leaves the terminator and END to FlushWrite(true). A failed device
 * read sets m_readOutOfStep, so the next message start calls m_resync before writing; allocation
 * failures leave null buffers that later calls report again.
 */
#include "io/InstrBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "io/ValidateSafeArray.h"
#include "platform/OleAuto.h"

namespace {

// Passed as the timeout argument on every low-level read and write in this file.
constexpr LONG kKeepTimeout = -2;

// Zero-filled storage, or null when there is no memory for it.
std::unique_ptr<BYTE[]> AllocateZeroed(LONG capacity, std::size_t extra = 0) {
  // A negative capacity yields null, so callers report it as an allocation failure.
  if (capacity < 0) return nullptr;
  // The extra bytes hold the write terminator that FlushWrite appends past the pending data; the
  // trailing () zero-fills the storage.
  return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[static_cast<std::size_t>(capacity) + extra]());
}

CString FormatDetail(const char* format, LONG a) {
  char text[160];
  // snprintf truncates longer text to fit the 160-byte array, so the detail message never overruns
  // it.
  std::snprintf(text, sizeof text, format, static_cast<int>(a));
  return CString(text);
}

CString FormatDetail(const char* format, LONG a, LONG b) {
  char text[160];
  std::snprintf(text, sizeof text, format, static_cast<int>(a), static_cast<int>(b));
  return CString(text);
}

bool EndsWith(const BYTE* data, LONG size, const std::string& tail) {
  const LONG n = static_cast<LONG>(tail.size());
  // An empty tail never matches, so with an empty terminator nothing is stripped or treated as
  // already terminated.
  return n > 0 && size >= n && std::memcmp(data + size - n, tail.data(), static_cast<std::size_t>(n)) == 0;
}

}  // namespace

CInstrBuffer::CInstrBuffer(ILowLevelIo* io, IErrorReporter* reporter, std::string_view readTerminator,
                           std::string_view writeTerminator)
    : m_io(io), m_reporter(reporter), m_writeTerminator(writeTerminator), m_readTerminator(readTerminator) {
  // An allocation failure is only reported here; the object still exists with a null buffer, and
  // Fill, WriteBytes and FlushWrite report again when used.
  m_readBuffer = AllocateZeroed(m_readCapacity);
  if (!m_readBuffer) ReportReadStorage(m_readCapacity);
  m_writeBuffer = AllocateZeroed(m_writeCapacity, m_writeTerminator.size());
  if (!m_writeBuffer) ReportWriteStorage(m_writeCapacity);
}

CInstrBuffer::~CInstrBuffer() = default;

// Only later fills and text reads use the new terminator; the data end of the current fill is not
// recomputed.
void CInstrBuffer::SetReadTerminator(std::string_view terminator) { m_readTerminator.assign(terminator); }

HRESULT CInstrBuffer::SetWriteTerminator(std::string_view terminator) {
  m_writeTerminator.assign(terminator);
  // The new storage keeps the same capacity plus room for the new terminator, so pending bytes
  // always fit when copied across.
  auto storage = AllocateZeroed(m_writeCapacity, m_writeTerminator.size());
  if (!storage) {
    // On failure the pending message is lost and the write side stays unusable until SetBufferSize
    // allocates again.
    m_writeBuffer.reset();
    m_pending = 0;
    m_pendingTailBinary = false;
    return ReportWriteStorage(m_writeCapacity);
  }
  if (m_writeBuffer && m_pending > 0)
    std::memcpy(storage.get(), m_writeBuffer.get(), static_cast<std::size_t>(m_pending));
  m_writeBuffer = std::move(storage);
  return S_OK;
}

// Resets state without any device I/O, so unread reply bytes still waiting on the device are not
// drained here.
void CInstrBuffer::Clear() noexcept {
  ResetReadSide();
  DropPendingOutput();
  m_readOutOfStep = false;
}

void CInstrBuffer::ResetReadSide() noexcept {
  if (m_readBuffer) std::memset(m_readBuffer.get(), 0, static_cast<std::size_t>(m_readCapacity));
  m_fillEnd = 0;
  m_dataEnd = 0;
  m_readPos = 0;
  m_consumedTerminator = 0;
  // With the read side empty the reply counts as ended, so reads start with a fresh Fill.
  m_messageEnded = true;
  m_messageEndedAtFill = true;
}

void CInstrBuffer::DropPendingOutput() noexcept {
  if (m_writeBuffer && m_pending > 0)
    std::memset(m_writeBuffer.get(), 0, static_cast<std::size_t>(m_pending) + m_writeTerminator.size());
  m_pending = 0;
  m_messageOpen = false;
  m_pendingTailBinary = false;
  m_sentTailTerminates = false;
}

HRESULT CInstrBuffer::ReportReadStorage(LONG capacity) {
  return m_reporter->ReportOutOfMemory(
      FormatDetail("Couldn't allocate formatted I/O read buffer with a capacity of %d bytes.", capacity));
}

HRESULT CInstrBuffer::ReportWriteStorage(LONG capacity) {
  return m_reporter->ReportOutOfMemory(
      FormatDetail("Couldn't allocate formatted I/O write buffer with a capacity of %d bytes.", capacity));
}

// ---------------------------------------------------------------- read side

HRESULT CInstrBuffer::Fill() {
  if (!m_readBuffer) return ReportReadStorage(m_readCapacity);
  ULONG received = 0;
  const HRESULT hr =
      m_io->LowLevelReadNoPoll(m_readBuffer.get(), static_cast<ULONG>(m_readCapacity), &received, kKeepTimeout);
  if (FAILED(hr)) {
    // Whatever part of a reply arrived is dropped: the read side starts clean
    // (never trusting the count of a failed read) and the device is cleared
    // before the next message goes out.
    ResetReadSide();
    m_readOutOfStep = true;
    return hr;
  }
  // Clamped so a reported count larger than the buffer can never push later copies past its end.
  m_fillEnd = static_cast<LONG>(std::min<ULONG>(received, static_cast<ULONG>(m_readCapacity)));
  m_readPos = 0;
  m_consumedTerminator = 0;
  // S_MORE_DATA means the reply goes on past this fill; any other success means this fill ends it.
  m_messageEnded = m_messageEndedAtFill = (hr != S_MORE_DATA);
  m_dataEnd = m_fillEnd;
  // The terminator is stripped only from the fill that ends the reply; in an earlier chunk the
  // same bytes remain data. Example: terminator "\r\n" and fill "1.5\r\n" give m_fillEnd 5 and
  // m_dataEnd 3.
  if (m_messageEnded && EndsWith(m_readBuffer.get(), m_fillEnd, m_readTerminator))
    m_dataEnd -= static_cast<LONG>(m_readTerminator.size());
  return hr;
}

void CInstrBuffer::CopyOut(BYTE* dst, LONG n, ReadMode mode) {
  // An out-of-range count copies nothing and moves no position, so callers must size n from
  // Available.
  if (n <= 0 || n > Available(mode)) return;
  std::memcpy(dst, m_readBuffer.get() + m_readPos, static_cast<std::size_t>(n));
  m_readPos += n;
  m_consumedTerminator = 0;
  // A text read that takes the last data byte consumes the terminator too.
  const LONG termLength = static_cast<LONG>(m_readTerminator.size());
  // Example: data "AB\n" with terminator "\n"; a text read of 2 bytes leaves m_readPos at 3 and
  // m_consumedTerminator at 1.
  if (mode == ReadMode::kText && m_messageEnded && termLength > 0 && Unread() == termLength &&
      std::memcmp(m_readBuffer.get() + m_readPos, m_readTerminator.data(), m_readTerminator.size()) == 0) {
    m_readPos += termLength;
    m_consumedTerminator = termLength;
  }
}

HRESULT CInstrBuffer::ReadBytes(BYTE* buffer, LONG count, LONG& done, ReadMode mode) {
  done = 0;
  HRESULT status = S_OK;
  // A zero-count read never touches the device.
  if (count > 0 && Available(mode) == 0) status = Fill();
  while (SUCCEEDED(status)) {
    if (Available(mode) > 0) {
      const LONG n = std::min(count - done, Available(mode));
      CopyOut(buffer + done, n, mode);
      done += n;
    }
    // After a copy either the request is met or nothing is left, so this refills only an exhausted
    // buffer, and never once the reply has ended, so a read never runs into the next reply.
    if (count - done > Available(mode) && !m_messageEnded) status = Fill();
    if (done >= count || Available(mode) == 0) break;
  }
  return status;
}

HRESULT CInstrBuffer::ReadMessage(BYTE* buffer, LONG count, LONG* countRead, bool discard, ReadMode mode) {
  if (buffer == nullptr) return m_reporter->ReportNullPointerForCurrentMethod("pBuf", "");
  LONG done = 0;
  // A negative count is treated as zero.
  const HRESULT status = ReadBytes(buffer, std::max<LONG>(count, 0), done, mode);
  if (countRead != nullptr) *countRead = done;
  if (FAILED(status)) return status;
  if (discard) return DiscardRead();
  // S_MORE_DATA tells the caller that part of this reply is still buffered or still on the device.
  return (Available(mode) > 0 || !m_messageEnded) ? S_MORE_DATA : S_OK;
}

HRESULT CInstrBuffer::Read(BYTE* buffer, LONG count, LONG* countRead, bool discard) {
  return ReadMessage(buffer, count, countRead, discard, ReadMode::kText);
}

HRESULT CInstrBuffer::Read(char* buffer, LONG count, LONG* countRead, bool discard) {
  return Read(reinterpret_cast<BYTE*>(buffer), count, countRead, discard);
}

HRESULT CInstrBuffer::ReadChar(char* ch) { return Read(reinterpret_cast<BYTE*>(ch), 1, nullptr, false); }

HRESULT CInstrBuffer::ReadBinaryChar(char* ch) {
  return ReadMessage(reinterpret_cast<BYTE*>(ch), 1, nullptr, false, ReadMode::kRaw);
}

HRESULT CInstrBuffer::Read(BSTR* text, LONG count, bool discard) {
  if (text == nullptr) return m_reporter->ReportNullPointerForCurrentMethod("pbstrBuf", "");
  *text = nullptr;
  count = std::max<LONG>(count, 0);
  // The extra byte keeps the allocation non-empty when count is zero.
  std::unique_ptr<char[]> storage(new (std::nothrow) char[static_cast<std::size_t>(count) + 1]);
  if (!storage) return m_reporter->ReportOutOfMemory("Could not allocate BSTR memory for Read.");
  LONG done = 0;
  const HRESULT hr = Read(storage.get(), count, &done, discard);
  if (FAILED(hr)) return hr;
  // The BSTR holds exactly the bytes read, with no terminator scan, and the success code returned
  // may be S_MORE_DATA.
  BSTR result = SysAllocStringByteLen(storage.get(), static_cast<UINT>(done));
  if (result == nullptr) return m_reporter->ReportOutOfMemory("Could not allocate BSTR memory for Read.");
  *text = result;
  return hr;
}

HRESULT CInstrBuffer::Read(SAFEARRAY** data, LONG count, bool discard) {
  if (data == nullptr) return m_reporter->ReportNullPointerForCurrentMethod("ppsaBuf", "");
  *data = nullptr;
  count = std::max<LONG>(count, 0);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
  if (array == nullptr) return m_reporter->ReportOutOfMemory("Could not allocate SAFEARRAY memory for Read.");
  void* elements = nullptr;
  HRESULT hr = SafeArrayAccessData(array, &elements);
  LONG done = 0;
  if (SUCCEEDED(hr)) {
    const HRESULT readResult = Read(static_cast<BYTE*>(elements), count, &done, discard);
    const HRESULT unlockResult = SafeArrayUnaccessData(array);
    // A read failure takes precedence over a failure to unlock the array.
    hr = FAILED(readResult) ? readResult : unlockResult;
  }
  // The vector shrinks to the bytes actually read, so a short reply yields a shorter array and a
  // zero count an empty one.
  if (SUCCEEDED(hr) && done < count) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(done), 0};
    hr = SafeArrayRedim(array, &bound);
  }
  if (FAILED(hr)) {
    SafeArrayDestroy(array);
    return hr;
  }
  *data = array;
  return hr;
}

HRESULT CInstrBuffer::PushBackChar() {
  // At least one data byte must have been taken from the current fill; a consumed terminator alone
  // does not count.
  if (m_readPos <= m_consumedTerminator) {
    return m_reporter->ReportOutOfMemory("Can't push character back into read buffer.  Buffer has not been read from.");
  }
  // Once no data is left unread the ended flag may have changed, so it is restored to how the last
  // fill left it.
  if (UnreadData() == 0) m_messageEnded = m_messageEndedAtFill;
  // A terminator consumed with the last data byte becomes unread again, then
  // that data byte: the byte handed back is the one the caller read last.
  m_readPos -= m_consumedTerminator + 1;
  m_consumedTerminator = 0;
  return S_OK;
}

HRESULT CInstrBuffer::ReadBinary(BYTE* buffer, LONG count, LONG* countRead, bool discard) {
  if (buffer == nullptr) return m_reporter->ReportNullPointerForCurrentMethod("pBuf", "");
  count = std::max<LONG>(count, 0);

  bool termCharWasOn = false;
  // The termination character is switched off so the device read is not cut short at a byte
  // matching it, and it is switched back on before returning.
  HRESULT hr = m_io->GetTerminationCharacterEnabled(&termCharWasOn);
  if (FAILED(hr)) return hr;
  if (termCharWasOn) {
    hr = m_io->SetTerminationCharacterEnabled(false);
    if (FAILED(hr)) return hr;
  }

  // Raw mode hands out buffered bytes first, including any terminator still unread.
  const LONG buffered = std::min(count, Unread());
  CopyOut(buffer, buffered, ReadMode::kRaw);
  HRESULT status = S_OK;
  if (count > buffered) {
    ULONG received = 0;
    // The rest is read from the device straight into the caller's buffer, bypassing the read
    // buffer.
    status = m_io->LowLevelReadNoPoll(buffer + buffered, static_cast<ULONG>(count - buffered), &received, kKeepTimeout);
    const LONG got = static_cast<LONG>(std::min<ULONG>(received, static_cast<ULONG>(count - buffered)));
    if (countRead != nullptr) *countRead = buffered + got;
    // The bytes went straight to the caller: nothing of them is in the read
    // buffer to push back.
    m_fillEnd = m_dataEnd = m_readPos = 0;
    m_consumedTerminator = 0;
    if (FAILED(status)) {
      ResetReadSide();
      m_readOutOfStep = true;
    } else {
      // Later discards drain the device only if this direct read left the reply unfinished.
      m_messageEnded = m_messageEndedAtFill = (status != S_MORE_DATA);
    }
  } else if (countRead != nullptr) {
    *countRead = count;
  }

  if (discard) {
    const HRESULT discardResult = DiscardRead();
    // A discard error is returned only when the read itself succeeded.
    if (SUCCEEDED(status)) status = discardResult;
  }
  if (termCharWasOn) {
    hr = m_io->SetTerminationCharacterEnabled(true);
    // The restore failure surfaces only when nothing earlier failed.
    if (FAILED(hr) && SUCCEEDED(status)) status = hr;
  }
  return status;
}

void CInstrBuffer::MessageEndConsumed() {
  // Once every buffered byte is taken, the reply counts as ended, so a later discard or read does
  // not go to the device for it.
  if (Unread() == 0) m_messageEnded = m_messageEndedAtFill = true;
}

HRESULT CInstrBuffer::DiscardRead() {
  HRESULT status = S_OK;
  // Only a reply that the last fill left unfinished still has bytes on the device to drain.
  if (!m_messageEndedAtFill) {
    // The discard buffer is allocated on first need and reused afterwards.
    if (!m_discardBuffer) m_discardBuffer.reset(new BYTE[kDiscardChunk]);
    do {
      ULONG received = 0;
      status = m_io->LowLevelReadNoPoll(m_discardBuffer.get(), kDiscardChunk, &received, kKeepTimeout);
    } while (status == S_MORE_DATA);
    if (FAILED(status)) m_readOutOfStep = true;
  }
  // The buffered part of the reply is dropped whether or not draining succeeded.
  ResetReadSide();
  return status;
}

// ---------------------------------------------------------------- write side

HRESULT CInstrBuffer::WriteBytes(const BYTE* buffer, LONG count, LONG* countWritten, bool end, bool binary) {
  if (buffer == nullptr) return m_reporter->ReportNullPointerForCurrentMethod("pBuf", "");
  if (!m_writeBuffer) return ReportWriteStorage(m_writeCapacity);

  // Only the first bytes of a new message trigger the resync, and only once per failed read;
  // m_resync may be unset.
  if (count > 0 && !m_messageOpen && m_readOutOfStep) {
    // A new message begins after a failed read: let the session clear the
    // device first, so the reply that read missed cannot answer this one.
    m_readOutOfStep = false;
    if (m_resync) m_resync();
  }

  HRESULT hr = S_OK;
  LONG done = 0;
  while (done < count) {
    // A full buffer leaves only now that more bytes follow, so the last piece
    // of a message is never empty and always carries the terminator and END.
    if (m_pending == m_writeCapacity) {
      hr = FlushWrite(false);
      if (FAILED(hr)) break;
    }
    // Example: capacity 4 and 8 bytes with end; 4 are copied, the next pass flushes them without
    // END, and the last 4 go out with the terminator in FlushWrite(true).
    const LONG n = std::min(count - done, m_writeCapacity - m_pending);
    std::memcpy(m_writeBuffer.get() + m_pending, buffer + done, static_cast<std::size_t>(n));
    m_pending += n;
    done += n;
    m_messageOpen = true;
    // Records whether the latest bytes are binary, which decides whether FlushWrite trusts them to
    // end with the terminator.
    m_pendingTailBinary = binary;
  }
  if (FAILED(hr)) return hr;
  if (end) hr = FlushWrite(true);
  // The count is reported only when the final flush also succeeded.
  if (SUCCEEDED(hr) && countWritten != nullptr) *countWritten = done;
  return hr;
}

HRESULT CInstrBuffer::Write(const BYTE* buffer, LONG count, LONG* countWritten, bool end) {
  return WriteBytes(buffer, count, countWritten, end, false);
}

HRESULT CInstrBuffer::WriteBinary(const BYTE* buffer, LONG count, LONG* countWritten, bool end) {
  return WriteBytes(buffer, count, countWritten, end, true);
}

HRESULT CInstrBuffer::WriteChar(char ch, bool end) {
  return Write(reinterpret_cast<const BYTE*>(&ch), 1, nullptr, end);
}

HRESULT CInstrBuffer::Write(const char* text, LONG* countWritten, bool end) {
  if (text == nullptr) return m_reporter->ReportNullPointerForCurrentMethod("pBuf", "");
  // The length comes from strlen, so bytes after an embedded zero are not written.
  return Write(reinterpret_cast<const BYTE*>(text), static_cast<LONG>(std::strlen(text)), countWritten, end);
}

HRESULT CInstrBuffer::Write(BSTR text, LONG* countWritten, bool end) {
  // The BSTR is converted to an ANSI byte string first, and the written count refers to those
  // bytes.
  const std::string bytes = BstrToAnsi(text);
  return Write(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<LONG>(bytes.size()), countWritten, end);
}

HRESULT CInstrBuffer::Write(SAFEARRAY* data, LONG count, LONG* countWritten, bool end) {
  HRESULT hr = ValidateSafeArray(data, VT_UI1, m_reporter);
  if (FAILED(hr)) return hr;
  LONG upper = -1;
  hr = SafeArrayGetUBound(data, 1, &upper);
  if (FAILED(hr)) return hr;
  // Never read past the array: a count beyond its elements is refused.
  if (count < 0 || count > upper + 1) return m_reporter->ReportInvalidValueForCurrentMethod("count", count, "%d", "");
  void* elements = nullptr;
  hr = SafeArrayAccessData(data, &elements);
  if (FAILED(hr)) return hr;
  const HRESULT writeResult = Write(static_cast<const BYTE*>(elements), count, countWritten, end);
  const HRESULT unlockResult = SafeArrayUnaccessData(data);
  return FAILED(writeResult) ? writeResult : unlockResult;
}

bool CInstrBuffer::PendingEndsWithTerminator() const noexcept {
  // With nothing pending, the answer comes from the tail of the last partial flush.
  if (m_pending == 0) return m_sentTailTerminates;
  // Binary tails never count as terminated, so a terminator is appended even when binary data
  // happens to end with its bytes.
  return !m_pendingTailBinary && EndsWith(m_writeBuffer.get(), m_pending, m_writeTerminator);
}

HRESULT CInstrBuffer::FlushWrite(bool end) {
  // Nothing pending and no message begun: nothing is sent, not even END.
  if (m_pending == 0 && !(end && m_messageOpen)) return S_OK;
  if (!m_writeBuffer) return ReportWriteStorage(m_writeCapacity);

  LONG toSend = m_pending;
  if (end && !PendingEndsWithTerminator()) {
    // The storage reserves m_writeTerminator.size() extra bytes past the capacity, so this copy
    // fits even when the buffer is full.
    std::memcpy(m_writeBuffer.get() + m_pending, m_writeTerminator.data(), m_writeTerminator.size());
    toSend += static_cast<LONG>(m_writeTerminator.size());
  }
  if (toSend == 0) {  // a message whose bytes all went out already ends with the terminator
    DropPendingOutput();
    return S_OK;
  }

  bool sendEndSwitchedOff = false;
  HRESULT hr = S_OK;
  // Partial flushes switch send-END off on the device so the piece does not mark the end of the
  // message; it is switched back on below.
  if (!end) {
    bool sendEnd = false;
    hr = m_io->GetSendEndEnabled(&sendEnd);
    if (SUCCEEDED(hr) && sendEnd) {
      hr = m_io->SetSendEndEnabled(false);
      sendEndSwitchedOff = SUCCEEDED(hr);
    }
  }

  ULONG sent = 0;
  if (SUCCEEDED(hr))
    hr = m_io->LowLevelWriteNoPoll(m_writeBuffer.get(), static_cast<ULONG>(toSend), &sent, kKeepTimeout);
  // A short write is reported as a general I/O error rather than retried.
  if (SUCCEEDED(hr) && sent < static_cast<ULONG>(toSend)) {
    hr = m_reporter->ReportIoGeneral(
        FormatDetail("Flush of formatted I/O write buffer only successfully sent %d of %d bytes to the device.",
                     static_cast<LONG>(sent), toSend));
  }

  if (SUCCEEDED(hr) && !end) {
    // A partial flush: the message goes on with the next bytes.
    m_sentTailTerminates = PendingEndsWithTerminator();
    std::memset(m_writeBuffer.get(), 0, static_cast<std::size_t>(toSend));
    m_pending = 0;
    m_pendingTailBinary = false;
  } else {
    // The message is complete, or it failed and is dropped whole rather
    // than glued to the next one.
    DropPendingOutput();
    std::memset(m_writeBuffer.get(), 0, static_cast<std::size_t>(toSend));
  }

  if (sendEndSwitchedOff) {
    const HRESULT restore = m_io->SetSendEndEnabled(true);
    if (FAILED(restore) && SUCCEEDED(hr)) hr = restore;
  }
  return hr;
}

// ---------------------------------------------------------------- sizes

HRESULT CInstrBuffer::SetBufferSize(LONG selector, LONG capacity) {
  // Selector 0 resizes the read buffer, 1 the write buffer and 2 both; other values change
  // nothing.
  if (selector < 0 || selector > 2) return S_OK;
  // A buffer must hold at least one byte, or a read could never make progress.
  if (capacity < 1) return m_reporter->ReportInvalidValueForCurrentMethod("capacity", capacity, "%d", "");

  if (selector == 0 || selector == 2) {
    // The unread reply is drained first; a failure returns with the old buffer and size kept.
    const HRESULT hr = DiscardRead();
    if (FAILED(hr)) return hr;
    m_readBuffer.reset();
    m_readCapacity = capacity;
    m_readBuffer = AllocateZeroed(capacity);
    ResetReadSide();
    // The new capacity stays recorded even when allocation fails, and the null buffer is reported
    // again on the next Fill.
    if (!m_readBuffer) return ReportReadStorage(capacity);
  }
  if (selector == 1 || selector == 2) {
    // Pending bytes go out as a finished message before the storage changes; a failure returns
    // with the old size kept.
    const HRESULT hr = FlushWrite(true);
    if (FAILED(hr)) return hr;
    m_writeBuffer.reset();
    m_writeCapacity = capacity;
    // Room for the current terminator is added, as in the constructor and SetWriteTerminator.
    m_writeBuffer = AllocateZeroed(capacity, m_writeTerminator.size());
    DropPendingOutput();
    if (!m_writeBuffer) return ReportWriteStorage(capacity);
  }
  return S_OK;
}

HRESULT CInstrBuffer::GetReadBufferSize(LONG* capacity) {
  // A null pointer returns E_POINTER directly, without going through the reporter.
  if (capacity == nullptr) return E_POINTER;
  *capacity = m_readCapacity;
  return S_OK;
}

HRESULT CInstrBuffer::GetWriteBufferSize(LONG* capacity) {
  if (capacity == nullptr) return E_POINTER;
  *capacity = m_writeCapacity;
  return S_OK;
}
