// CInstrBuffer: the read and write buffer of an instrument session, an
// IIoBuffer over the session's unbuffered channel ILowLevelIo.
//
// Read side: every fill asks the channel for a whole read buffer (4096 bytes
// by default) in one call. The channel says whether the read ended the
// instrument message (END or the termination character: S_OK or another
// success code) or not (S_MORE_DATA). When a fill ends the message and its
// last bytes equal the read terminator, text reads never hand those bytes out:
// the read that takes the last data byte consumes them and returns S_OK.
// Reads return S_MORE_DATA while bytes of the message remain buffered or
// unreceived. A read that finds nothing buffered starts with a fill, so after
// a message was read to its end the next read waits for the next message.
// ReadBinary and ReadBinaryChar treat the terminator as data (block data and
// block headers).
//
// Write side: bytes collect in the write buffer (4096 bytes by default). A
// full buffer goes out without END only when more bytes of the message
// follow; the end of a message sends the rest with the write terminator
// (unless the text already ends with it; block data written with WriteBinary
// always gets it) and END. A failed transfer drops the pending output, so it
// is never glued to the next message.
//
// After a read from the instrument failed (a time-out, a lost connection) the
// reply it waited for may still arrive. The resynchronisation handler, when
// one is set, runs before the first byte of the next outgoing message is
// buffered (the session clears the device there), so a late reply is not
// taken as the answer to the next query.
//
// Failures of the channel are reported by the channel; the buffer reports its
// own (null pointers, memory, short writes) through the reporter. The buffer
// has no lock: its session serialises the calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/IErrorReporter.h"
#include "io/IIoBuffer.h"
#include "io/IIoSession.h"

class CInstrBuffer : public IIoBuffer {
 public:
  static constexpr LONG kDefaultCapacity = 4096;
  // Largest piece DiscardRead takes from the device at a time.
  static constexpr LONG kDiscardChunk = 64 * 1024;

  // Both capacities 4096, big-endian, nothing buffered. A failed allocation is
  // reported; the buffer then refuses transfers on that side (out of memory)
  // until a SetBufferSize succeeds.
  CInstrBuffer(ILowLevelIo* io, IErrorReporter* reporter, std::string_view readTerminator,
               std::string_view writeTerminator);
  virtual ~CInstrBuffer();
  CInstrBuffer(const CInstrBuffer&) = delete;
  CInstrBuffer& operator=(const CInstrBuffer&) = delete;

  // Replaces the read terminator; nothing else changes.
  void SetReadTerminator(std::string_view terminator);
  // Replaces the write terminator and resizes the write storage, keeping the
  // pending bytes. A failed allocation is reported and returned.
  HRESULT SetWriteTerminator(std::string_view terminator);

  // Drops buffered input and pending output without any I/O (after a device
  // clear): no message in progress on either side.
  void Clear() noexcept;

  // Called before the first byte of an outgoing message is buffered when a
  // read from the device failed since the last such call or Clear.
  void SetResyncHandler(std::function<void()> handler) { m_resync = std::move(handler); }

  // ---------------------------------------------------------------- IIoBuffer
  HRESULT ReadChar(char* ch) override;
  HRESULT Read(BSTR* text, LONG count, bool discard) override;
  HRESULT Read(SAFEARRAY** data, LONG count, bool discard) override;
  HRESULT Read(char* buffer, LONG count, LONG* countRead, bool discard) override;
  HRESULT Read(BYTE* buffer, LONG count, LONG* countRead, bool discard) override;
  HRESULT PushBackChar() override;
  HRESULT ReadBinary(BYTE* buffer, LONG count, LONG* countRead, bool discard) override;
  HRESULT WriteChar(char ch, bool end) override;
  HRESULT Write(BSTR text, LONG* countWritten, bool end) override;
  HRESULT Write(SAFEARRAY* data, LONG count, LONG* countWritten, bool end) override;
  HRESULT Write(const char* text, LONG* countWritten, bool end) override;
  HRESULT Write(const BYTE* buffer, LONG count, LONG* countWritten, bool end) override;
  HRESULT DiscardRead() override;
  HRESULT FlushWrite(bool end) override;
  HRESULT SetBufferSize(LONG selector, LONG capacity) override;
  HRESULT GetReadBufferSize(LONG* capacity) override;
  HRESULT GetWriteBufferSize(LONG* capacity) override;
  bool GetBigEndian() override { return m_bigEndian; }
  void SetBigEndian(bool bigEndian) override { m_bigEndian = bigEndian; }
  HRESULT ReadBinaryChar(char* ch) override;
  HRESULT WriteBinary(const BYTE* buffer, LONG count, LONG* countWritten, bool end) override;
  void MessageEndConsumed() override;

 private:
  enum class ReadMode { kText, kRaw };

  HRESULT Fill();
  HRESULT ReadBytes(BYTE* buffer, LONG count, LONG& done, ReadMode mode);
  HRESULT ReadMessage(BYTE* buffer, LONG count, LONG* countRead, bool discard, ReadMode mode);
  void CopyOut(BYTE* dst, LONG n, ReadMode mode);
  // Bytes of the last fill not yet handed out, a trailing terminator included.
  LONG Unread() const noexcept { return m_fillEnd - m_readPos; }
  // The same without a read terminator that ends the message.
  LONG UnreadData() const noexcept { return m_dataEnd > m_readPos ? m_dataEnd - m_readPos : 0; }
  LONG Available(ReadMode mode) const noexcept { return mode == ReadMode::kText ? UnreadData() : Unread(); }
  void ResetReadSide() noexcept;
  void DropPendingOutput() noexcept;
  HRESULT WriteBytes(const BYTE* buffer, LONG count, LONG* countWritten, bool end, bool binary);
  bool PendingEndsWithTerminator() const noexcept;
  HRESULT ReportReadStorage(LONG capacity);
  HRESULT ReportWriteStorage(LONG capacity);

  ILowLevelIo* m_io;
  IErrorReporter* m_reporter;
  std::unique_ptr<BYTE[]> m_readBuffer;
  std::unique_ptr<BYTE[]> m_writeBuffer;
  std::unique_ptr<BYTE[]> m_discardBuffer;  // made on the first discard that needs the device
  LONG m_readCapacity = kDefaultCapacity;
  LONG m_writeCapacity = kDefaultCapacity;
  // Read buffer: bytes [0, m_fillEnd) came with the last fill, of which
  // [0, m_dataEnd) are data and the rest a read terminator that ended the
  // message; m_readPos is the next byte to hand out.
  LONG m_fillEnd = 0;
  LONG m_dataEnd = 0;
  LONG m_readPos = 0;
  // Length of a terminator that the last text read consumed right before
  // m_readPos (0 when none), so a push-back can step over it.
  LONG m_consumedTerminator = 0;
  // Bytes waiting in the write buffer.
  LONG m_pending = 0;
  bool m_messageEnded = true;
  bool m_messageEndedAtFill = true;
  std::string m_writeTerminator;
  std::string m_readTerminator;
  bool m_bigEndian = true;

  // Write side of the message in progress.
  bool m_messageOpen = false;         // bytes of the outgoing message were buffered or sent
  bool m_pendingTailBinary = false;   // the last pending bytes are block data
  bool m_sentTailTerminates = false;  // a partial flush sent text ending with the terminator

  // A read from the device failed: the instrument may still send that reply.
  bool m_readOutOfStep = false;
  std::function<void()> m_resync;
};
