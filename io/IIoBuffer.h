// IIoBuffer: the byte stream under all formatted and buffered instrument I/O.
// The format engines and the session's typed transfers read and write
// instrument messages through it without knowing where the bytes go.
//
// Reads say whether the current message has more data: S_MORE_DATA while
// bytes of it remain buffered or unreceived, S_OK once its last byte has been
// handed out. A discard flag drops the rest of the message after the read; an
// end flag completes the outgoing message (write terminator and END).
// Counts are signed 32-bit byte counts; an out count may be null.
//
// Not reference counted; the owner deletes the implementation, never through
// this type.
#pragma once

#include "platform/ComTypes.h"

class IIoBuffer {
 public:
  // Reads one character of the current message (starting a new one when none is in progress).
  virtual HRESULT ReadChar(char* ch) = 0;
  // Reads up to count bytes into a new BSTR, byte for byte.
  virtual HRESULT Read(BSTR* text, LONG count, bool discard) = 0;
  // Reads up to count bytes into a new zero-based SAFEARRAY of VT_UI1.
  virtual HRESULT Read(SAFEARRAY** data, LONG count, bool discard) = 0;
  // Reads up to count characters into the caller's buffer.
  virtual HRESULT Read(char* buffer, LONG count, LONG* countRead, bool discard) = 0;
  // Reads up to count bytes into the caller's buffer.
  virtual HRESULT Read(BYTE* buffer, LONG count, LONG* countRead, bool discard) = 0;
  // Makes the last character handed out unread again.
  virtual HRESULT PushBackChar() = 0;
  // Reads block data, in which bytes equal to the read terminator are data.
  virtual HRESULT ReadBinary(BYTE* buffer, LONG count, LONG* countRead, bool discard) = 0;
  // Writes one character.
  virtual HRESULT WriteChar(char ch, bool end) = 0;
  // Writes a COM string converted to 8-bit text.
  virtual HRESULT Write(BSTR text, LONG* countWritten, bool end) = 0;
  // Writes count bytes of a one-dimensional, zero-based VT_UI1 array.
  virtual HRESULT Write(SAFEARRAY* data, LONG count, LONG* countWritten, bool end) = 0;
  // Writes zero-terminated text without its terminating zero.
  virtual HRESULT Write(const char* text, LONG* countWritten, bool end) = 0;
  // Writes count bytes.
  virtual HRESULT Write(const BYTE* buffer, LONG count, LONG* countWritten, bool end) = 0;
  // Drops the rest of the current incoming message.
  virtual HRESULT DiscardRead() = 0;
  // Sends the pending output; with the end flag as a complete message.
  virtual HRESULT FlushWrite(bool end) = 0;
  // Resizes the read buffer (selector 0), the write buffer (1) or both (2).
  virtual HRESULT SetBufferSize(LONG selector, LONG capacity) = 0;
  // Capacity of the read buffer.
  virtual HRESULT GetReadBufferSize(LONG* capacity) = 0;
  // Capacity of the write buffer (without the room for the terminator).
  virtual HRESULT GetWriteBufferSize(LONG* capacity) = 0;
  // Whether binary data from the instrument is big-endian.
  virtual bool GetBigEndian() = 0;
  // Sets the byte order of binary data.
  virtual void SetBigEndian(bool bigEndian) = 0;

  // ---------------------------------------------------------------- binary blocks
  // What a binary-block reader or writer needs beyond the text rules. The
  // defaults suit a buffer without a message terminator (a string writer).

  // Reads one character of a block header. Unlike ReadChar, a read terminator
  // that follows it is not swallowed: it may be the block's first data byte.
  virtual HRESULT ReadBinaryChar(char* ch) { return ReadChar(ch); }
  // Writes block data. When these bytes end the outgoing message, the write
  // terminator is added even if the last byte equals it.
  virtual HRESULT WriteBinary(const BYTE* buffer, LONG count, LONG* countWritten, bool end) {
    return Write(buffer, count, countWritten, end);
  }
  // Tells the buffer that the reader consumed the end of the current message
  // (a block reader took the terminator after the data with ReadBinary), so
  // the next discard does not wait for more of it.
  virtual void MessageEndConsumed() {}

 protected:
  ~IIoBuffer() = default;
};
