// The unformatted transfers of the session: strings and raw bytes through the
// instrument buffer, string queries, and the polling forms of the unbuffered
// channel. Each NoPoll form checks that the session is open, applies the
// call's time-out and does one buffer operation; each polling form adds the
// status poll after a success (with an end or discard flag only when it is
// set).
#include <cstring>
#include <memory>
#include <new>

#include "io/InstrBuffer.h"
#include "io/IoSession.h"
#include "io/IoSessionShared.h"
#include "io/TimeoutScope.h"
#include "platform/OleAuto.h"

using zv::PollAfter;

// ---------------------------------------------------------------- string write

HRESULT CIoSession::WriteStringNoPoll(const char* text, bool end, LONG timeout) {
  // The polling forms call this method while they already hold their own lock, so the same thread
  // takes the session lock a second time here.
  auto lock = LockSession();
  // A null buffer means the session is not open. The check comes before the time-out scope, so the
  // time-out of a closed session is never read or set.
  if (!m_buffer) return ReportNotOpen();
  // The previous time-out comes back when this returns, whether the write succeeded or failed. A
  // timeout of -2 leaves the session's own time-out in force.
  CTimeoutScope scope(*this, timeout);
  // The null count pointer means the number of bytes written is not reported back to the caller.
  return m_buffer->Write(text, nullptr, end);
}

HRESULT CIoSession::WriteStringNoPoll(BSTR text, bool end, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return m_buffer->Write(text, nullptr, end);
}

HRESULT CIoSession::WriteStringNoPoll(const CString& text, bool end, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  // The length is passed explicitly from GetLength, so the byte count comes from the CString
  // rather than being left to the buffer.
  return m_buffer->Write(reinterpret_cast<const BYTE*>(text.GetString()), text.GetLength(), nullptr, end);
}

HRESULT CIoSession::WriteString(const char* text, bool end, LONG timeout) {
  auto lock = LockSession();
  // The end flag is also the message-complete flag. With end false, or after a failed write, the
  // result of the write is returned without a status poll.
  return PollAfter(*this, WriteStringNoPoll(text, end, timeout), end);
}

HRESULT CIoSession::WriteString(BSTR text, bool end, LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, WriteStringNoPoll(text, end, timeout), end);
}

HRESULT CIoSession::WriteString(const CString& text, bool end, LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, WriteStringNoPoll(text, end, timeout), end);
}

// ---------------------------------------------------------------- raw write

HRESULT CIoSession::WriteBytesNoPoll(SAFEARRAY* data, LONG count, LONG* countWritten, bool end, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return m_buffer->Write(data, count, countWritten, end);
}

HRESULT CIoSession::WriteBytesNoPoll(const BYTE* data, LONG count, LONG* countWritten, bool end, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return m_buffer->Write(data, count, countWritten, end);
}

HRESULT CIoSession::WriteBytesNoPoll(char ch, bool end, LONG timeout) {
  // This form takes no lock itself: the delegated call locks, checks that the session is open and
  // applies the time-out. The local ch stays alive until that call returns.
  return WriteBytesNoPoll(reinterpret_cast<const BYTE*>(&ch), 1, nullptr, end, timeout);
}

HRESULT CIoSession::WriteBytes(SAFEARRAY* data, LONG count, LONG* countWritten, bool end, LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, WriteBytesNoPoll(data, count, countWritten, end, timeout), end);
}

HRESULT CIoSession::WriteBytes(const BYTE* data, LONG count, LONG* countWritten, bool end, LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, WriteBytesNoPoll(data, count, countWritten, end, timeout), end);
}

HRESULT CIoSession::WriteBytes(char ch, bool end, LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, WriteBytesNoPoll(ch, end, timeout), end);
}

// ---------------------------------------------------------------- raw read

HRESULT CIoSession::ReadBytesNoPoll(SAFEARRAY** data, LONG count, bool discard, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  // The discard flag plays the part of the end flag of the writes, so it also decides whether
  // ReadBytes polls afterwards.
  return m_buffer->Read(data, count, discard);
}

HRESULT CIoSession::ReadBytesNoPoll(BYTE* buffer, LONG count, LONG* countRead, bool discard, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return m_buffer->Read(buffer, count, countRead, discard);
}

HRESULT CIoSession::ReadBytesNoPoll(char* ch, LONG timeout) {
  // A single-character read never discards, so the rest of the message stays buffered for later
  // reads.
  return ReadBytesNoPoll(reinterpret_cast<BYTE*>(ch), 1, nullptr, false, timeout);
}

HRESULT CIoSession::ReadBytes(SAFEARRAY** data, LONG count, bool discard, LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, ReadBytesNoPoll(data, count, discard, timeout), discard);
}

HRESULT CIoSession::ReadBytes(BYTE* buffer, LONG count, LONG* countRead, bool discard, LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, ReadBytesNoPoll(buffer, count, countRead, discard, timeout), discard);
}

HRESULT CIoSession::ReadBytes(char* ch, LONG timeout) {
  auto lock = LockSession();
  // This form passes true rather than the discard flag, so every successful single-character read
  // is followed by a status poll.
  return PollAfter(*this, ReadBytesNoPoll(ch, timeout), true);
}

// ---------------------------------------------------------------- string read

HRESULT CIoSession::ReadStringNoPoll(CString& reply, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  // The reply is cleared first, so after a failure on a later chunk it holds only the text of the
  // chunks read before that failure.
  reply.Empty();

  LONG capacity = 0;
  // The chunk size is the buffer's read capacity, so a reply longer than that takes several passes
  // of the loop below.
  m_buffer->GetReadBufferSize(&capacity);
  std::unique_ptr<char[]> chunk(new (std::nothrow) char[static_cast<std::size_t>(capacity)]);
  // The reporter's result is returned, and reply is left empty.
  if (!chunk) return m_reporter->ReportOutOfMemory("Couldn't allocate temporary buffer.");

  // The reply arrives in chunks of the read capacity, each taking the rest of
  // the message so far; a chunk's text ends at its first zero byte.
  HRESULT hr = S_OK;
  // The loop repeats while the buffer answers S_MORE_DATA. strnlen is bounded by count, so a chunk
  // with no zero byte adds all count bytes. For example, with count 4 the bytes A, B, zero, C add
  // only "AB".
  do {
    LONG count = 0;
    hr = m_buffer->Read(chunk.get(), capacity, &count, false);
    if (SUCCEEDED(hr))
      reply.Append(chunk.get(), static_cast<int>(strnlen(chunk.get(), static_cast<std::size_t>(count))));
  } while (hr == S_MORE_DATA);
  // S_MORE_DATA never escapes the loop: this is S_OK, another success code, or the failure of the
  // last chunk read.
  return hr;
}

HRESULT CIoSession::ReadStringNoPoll(BSTR* reply, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  // The open check comes first, so a closed session reports not-open even when the out pointer is
  // also null.
  if (reply == nullptr) return m_reporter->ReportNullPointerForCurrentMethod("pbstrResult", "");
  *reply = nullptr;
  CString text;
  // The time-out is applied by the nested call through its own scope. This method opens no scope.
  const HRESULT hr = ReadStringNoPoll(text, timeout);
  if (FAILED(hr)) return hr;
  // A null result from the conversion is treated as an allocation failure. The text already read
  // is then lost, and *reply stays null.
  BSTR result = AnsiToBstr(text.View());
  if (result == nullptr) return m_reporter->ReportOutOfMemory("Could not allocate BSTR memory for Read.");
  *reply = result;
  // This returns the read's success code, which may be another success code rather than S_OK, not
  // a fixed S_OK.
  return hr;
}

HRESULT CIoSession::ReadString(BSTR* reply, LONG timeout) {
  auto lock = LockSession();
  // The result of the read decides the poll: every successful read is followed by a status poll.
  return PollAfter(*this, ReadStringNoPoll(reply, timeout), true);
}

HRESULT CIoSession::ReadString(CString& reply, LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, ReadStringNoPoll(reply, timeout), true);
}

// ---------------------------------------------------------------- string query

// A query with a null out pointer is refused before the command goes out, so
// that no reply is left behind unread.

HRESULT CIoSession::QueryStringNoPoll(const CString& command, BSTR* reply, LONG timeout) {
  auto lock = LockSession();
  // When the session is not open, the null check is skipped, so WriteStringNoPoll below reports
  // not-open instead.
  if (m_buffer && reply == nullptr) return m_reporter->ReportNullPointerForCurrentMethod("pbstrResult", "");
  // The command always goes out with the end flag set. No poll runs between the command and
  // reading its reply.
  const HRESULT hr = WriteStringNoPoll(command, true, timeout);
  if (FAILED(hr)) return hr;
  return ReadStringNoPoll(reply, timeout);
}

// A reference cannot be null, so this form needs no out-pointer check before the command is sent.
HRESULT CIoSession::QueryStringNoPoll(const CString& command, CString& reply, LONG timeout) {
  auto lock = LockSession();
  const HRESULT hr = WriteStringNoPoll(command, true, timeout);
  if (FAILED(hr)) return hr;
  return ReadStringNoPoll(reply, timeout);
}

HRESULT CIoSession::QueryString(const CString& command, BSTR* reply, LONG timeout) {
  auto lock = LockSession();
  if (m_buffer && reply == nullptr) return m_reporter->ReportNullPointerForCurrentMethod("pbstrResult", "");
  const HRESULT hr = WriteStringNoPoll(command, true, timeout);
  if (FAILED(hr)) return hr;
  // The command is written without a poll. ReadString then polls once, after the reply has been
  // read successfully, so the status is never polled between command and reply.
  return ReadString(reply, timeout);
}

HRESULT CIoSession::QueryString(const CString& command, CString& reply, LONG timeout) {
  auto lock = LockSession();
  const HRESULT hr = WriteStringNoPoll(command, true, timeout);
  if (FAILED(hr)) return hr;
  return ReadString(reply, timeout);
}

// ---------------------------------------------------------------- ILowLevelIo polling forms

// They bypass the instrument buffer: buffered input is not seen and pending
// output is not sent first.

#define ZV_LOW_LEVEL_POLLING(CALL)       \
  auto lock = LockSession();             \
  if (!m_buffer) return ReportNotOpen(); \
  return PollAfter(*this, CALL, true)

HRESULT CIoSession::LowLevelRead(SAFEARRAY** data, ULONG count, LONG timeout) {
  // The macro checks that the session is open before the low-level call, and it polls after every
  // successful low-level call, because each one counts as a complete message.
  ZV_LOW_LEVEL_POLLING(LowLevelReadNoPoll(data, count, timeout));
}

HRESULT CIoSession::LowLevelRead(BYTE* buffer, ULONG count, ULONG* countRead, LONG timeout) {
  ZV_LOW_LEVEL_POLLING(LowLevelReadNoPoll(buffer, count, countRead, timeout));
}

HRESULT CIoSession::LowLevelReadString(BSTR* text, ULONG count, LONG timeout) {
  ZV_LOW_LEVEL_POLLING(LowLevelReadStringNoPoll(text, count, timeout));
}

HRESULT CIoSession::LowLevelReadString(CString& text, ULONG count, LONG timeout) {
  ZV_LOW_LEVEL_POLLING(LowLevelReadStringNoPoll(text, count, timeout));
}

HRESULT CIoSession::LowLevelWrite(SAFEARRAY* data, ULONG count, ULONG* countWritten, LONG timeout) {
  ZV_LOW_LEVEL_POLLING(LowLevelWriteNoPoll(data, count, countWritten, timeout));
}

HRESULT CIoSession::LowLevelWrite(const BYTE* buffer, ULONG count, ULONG* countWritten, LONG timeout) {
  ZV_LOW_LEVEL_POLLING(LowLevelWriteNoPoll(buffer, count, countWritten, timeout));
}

HRESULT CIoSession::LowLevelWriteString(BSTR text, ULONG* countWritten, LONG timeout) {
  ZV_LOW_LEVEL_POLLING(LowLevelWriteStringNoPoll(text, countWritten, timeout));
}

HRESULT CIoSession::LowLevelWriteString(const CString& text, ULONG* countWritten, LONG timeout) {
  ZV_LOW_LEVEL_POLLING(LowLevelWriteStringNoPoll(text, countWritten, timeout));
}

#undef ZV_LOW_LEVEL_POLLING
