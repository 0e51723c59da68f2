// CIoSession: the instrument session under every driver node. It keeps the
// session state (status poller, error reporter, enum formatter, the
// instrument buffer and the read and write terminators) and implements every
// operation of IIoSession and ILowLevelIo that does not need the bus: open and
// close, terminators, byte order, buffer sizes, flush and discard, the status
// poll, the per-call time-out and the transfers over the buffer. The
// operations that need the bus (time-out and termination attributes, status
// byte, clear, lock, send END and the unbuffered NoPoll transfers) stay
// abstract here; the VISA session implements them.
//
// Rules every transfer follows:
//  - An operation that needs the buffer on a session that is not open reports
//    "A connection to the instrument has not been established." through the
//    reporter and returns that result (without a reporter, after Close or
//    before the first Open, it returns that result unreported).
//  - A time-out of -1 or more applies to the one call (CTimeoutScope); -2 and
//    below keep the session's time-out.
//  - Polling forms run the NoPoll form and then, on success, PollStatus, only
//    when their end or discard flag is set (always when they have none).
//  - Every public operation holds the session's recursive mutex, so calls made
//    on several threads at once (a channel object and the driver object) run
//    one after the other instead of sharing the buffer. A query that needs
//    several operations to stay together takes LockSession() around them.
//  - After a read from the instrument failed (a time-out, a lost reply), the
//    first byte of the next outgoing message runs Clear() before it is
//    buffered, so a reply that arrives late is not read as the answer to the
//    next query.
//
// The session is not copyable. It is used through its interfaces; the owner
// closes it before destroying it.
#pragma once

#include <memory>
#include <mutex>

#include "io/IIoBuffer.h"
#include "io/IIoSession.h"

// Only declared here. The header holds the buffer through a unique_ptr, so the complete type is
// needed only where the buffer is created or destroyed, and both happen in the source file.
class CInstrBuffer;

// Both interfaces are virtual bases, so a derived session that names either of them again still
// has one subobject of each. Open hands this object to the buffer as its ILowLevelIo channel, so
// the buffer's transfers call back into the derived session's implementation of that interface.
class CIoSession : public virtual IIoSession, public virtual ILowLevelIo {
 public:
  // Sets both terminators to a single line feed and creates no buffer, poller, reporter or
  // formatter. Every operation that needs the buffer therefore reports not open until an Open
  // succeeds.
  CIoSession();
  // Defaulted in the source file, where CInstrBuffer is complete, because the unique_ptr must
  // delete it there. The poller, reporter and formatter are borrowed and are left alone.
  virtual ~CIoSession();
  CIoSession(const CIoSession&) = delete;
  CIoSession& operator=(const CIoSession&) = delete;

  // Chooses the termination settings after the resource was opened; S_OK
  // here, the VISA session replaces it.
  virtual HRESULT ConfigureTermination();

  // The formatted-transfer templates of IIoSession stay visible beside the
  // overrides below.
  using IIoSession::Printf;
  using IIoSession::PrintfNoPoll;
  using IIoSession::Queryf;
  using IIoSession::QueryfNoPoll;
  using IIoSession::Scanf;
  using IIoSession::ScanfNoPoll;
  using IIoSession::TimedQueryf;
  using IIoSession::TimedQueryfNoPoll;
  using IIoSession::TimedScanf;
  using IIoSession::TimedScanfNoPoll;

  // ================================================================ IIoSession

  // ---------------- open, close
  HRESULT Open(const CString& resourceDescriptor, IInstrErrorPoller* poller, IErrorReporter* reporter,
               IEnumFormatter* formatter) override;
  // Always returns S_OK, even on a session that is already closed. Freeing the buffer drops its
  // pending output unsent, just as Open drops the old buffer. The stored terminators are kept for
  // the next Open, but the byte order is lost because it lives in the buffer.
  HRESULT Close() override;

  // ---------------- status byte, clear
  HRESULT ReadStatusBte(SHORT* psStatusByte) override = 0;
  // Open installs a resync handler that calls this, so it can run from inside a buffered write
  // while that write holds the session lock. Because the mutex is recursive, an implementation can
  // take LockSession() again on that thread.
  HRESULT Clear() override = 0;

  // ---------------- terminators
  CString GetReadTerminator() override;
  // The value is stored even while the session is closed and seeds the buffer of the next Open.
  // While the session is open it is also handed to the buffer at once.
  void SetReadTerminator(const CString& terminator) override;
  // Returns the stored value, so the answer is the same whether or not the session is open.
  CString GetWriteTerminator() override;
  // The session keeps the new value even when the buffer fails to resize its write storage for it.
  // Since this method returns nothing, that failure reaches the caller only through the reporter.
  void SetWriteTerminator(const CString& terminator) override;

  // ---------------- byte order
  bool GetBigEndian() override;
  // Without a buffer the call is ignored, so a byte order set while the session is closed is lost.
  // Each Open creates a buffer that starts big-endian again.
  void SetBigEndian(bool bigEndian) override;

  // ---------------- time-out
  HRESULT SetTimeout(LONG timeout) override = 0;
  HRESULT GetTimeout(LONG* plTimeout) override = 0;

  // ---------------- termination character
  HRESULT SetTerminationCharacter(char termChar) override = 0;
  HRESULT GetTerminationCharacter(char* pcTermChar) override = 0;
  HRESULT SetTerminationCharacterEnabled(bool enabled) override = 0;
  HRESULT GetTerminationCharacterEnabled(bool* pbEnabled) override = 0;

  // ---------------- buffers
  HRESULT SetBufferSize(LONG selector, LONG capacity) override;
  // Both getters report not open on a closed session rather than answering with the default
  // capacity.
  HRESULT GetReadBufferSize(LONG* capacity) override;
  HRESULT GetWriteBufferSize(LONG* capacity) override;

  // ---------------- flush, discard
  HRESULT FlushWrite(bool end, LONG timeout) override;
  // Follows the same order of lock, open check and time-out scope as FlushWrite. The buffer's
  // discard can read from the device in pieces of up to kDiscardChunk bytes, and those reads run
  // under the call's time-out.
  HRESULT DiscardRead(LONG timeout) override;

  // ---------------- lock
  HRESULT Lock(SessionAccessModeEnum mode, ULONG timeout, const CString& requestedKey, CString& accessKey) override = 0;
  HRESULT Unlock() override = 0;

  // ---------------- status poll
  HRESULT PollStatus() override;

  // ---------------- formatted write
  HRESULT Printf(const CString& format, zv::FormatArgs& args) override;
  HRESULT PrintfNoPoll(const CString& format, zv::FormatArgs& args) override;
  HRESULT VPrintf(const CString& format, zv::FormatArgs& args, LONG timeout) override;
  HRESULT VPrintfNoPoll(const CString& format, zv::FormatArgs& args, LONG timeout) override;

  // ---------------- formatted read
  HRESULT Scanf(const CString& format, zv::FormatArgs& args) override;
  HRESULT ScanfNoPoll(const CString& format, zv::FormatArgs& args) override;
  HRESULT TimedScanf(const CString& format, LONG timeout, zv::FormatArgs& args) override;
  HRESULT TimedScanfNoPoll(const CString& format, LONG timeout, zv::FormatArgs& args) override;
  HRESULT VScanf(const CString& format, zv::FormatArgs& args, LONG timeout) override;
  HRESULT VScanfNoPoll(const CString& format, zv::FormatArgs& args, LONG timeout) override;

  // ---------------- formatted query
  HRESULT Queryf(const CString& writeFormat, const CString& readFormat, zv::FormatArgs& args) override;
  HRESULT QueryfNoPoll(const CString& writeFormat, const CString& readFormat, zv::FormatArgs& args) override;
  HRESULT TimedQueryf(const CString& writeFormat, const CString& readFormat, LONG timeout,
                      zv::FormatArgs& args) override;
  HRESULT TimedQueryfNoPoll(const CString& writeFormat, const CString& readFormat, LONG timeout,
                            zv::FormatArgs& args) override;
  HRESULT VQueryf(const CString& writeFormat, const CString& readFormat, zv::FormatArgs& args, LONG timeout) override;
  HRESULT VQueryfNoPoll(const CString& writeFormat, const CString& readFormat, zv::FormatArgs& args,
                        LONG timeout) override;

  // ---------------- string query
  HRESULT QueryString(const CString& command, BSTR* reply, LONG timeout) override;
  HRESULT QueryString(const CString& command, CString& reply, LONG timeout) override;
  HRESULT QueryStringNoPoll(const CString& command, BSTR* reply, LONG timeout) override;
  HRESULT QueryStringNoPoll(const CString& command, CString& reply, LONG timeout) override;

  // ---------------- number query
  HRESULT QueryNumber(const CString& command, BYTE* value, bool end, LONG timeout) override;
  HRESULT QueryNumber(const CString& command, SHORT* value, bool end, LONG timeout) override;
  HRESULT QueryNumber(const CString& command, LONG* value, bool end, LONG timeout) override;
  HRESULT QueryNumber(const CString& command, float* value, bool end, LONG timeout) override;
  HRESULT QueryNumber(const CString& command, double* value, bool end, LONG timeout) override;
  HRESULT QueryNumberNoPoll(const CString& command, BYTE* value, bool end, LONG timeout) override;
  HRESULT QueryNumberNoPoll(const CString& command, SHORT* value, bool end, LONG timeout) override;
  HRESULT QueryNumberNoPoll(const CString& command, LONG* value, bool end, LONG timeout) override;
  HRESULT QueryNumberNoPoll(const CString& command, float* value, bool end, LONG timeout) override;
  HRESULT QueryNumberNoPoll(const CString& command, double* value, bool end, LONG timeout) override;

  // ---------------- list query
  HRESULT QueryList(const CString& command, SAFEARRAY** ppsaData, ListElementType eType, const CString& separators,
                    LONG timeout) override;
  HRESULT QueryList(const CString& command, BSTR* values, LONG count, LONG* countRead, const CString& separators,
                    LONG timeout) override;
  HRESULT QueryList(const CString& command, BYTE* values, LONG count, LONG* countRead, const CString& separators,
                    LONG timeout) override;
  HRESULT QueryList(const CString& command, SHORT* values, LONG count, LONG* countRead, const CString& separators,
                    LONG timeout) override;
  HRESULT QueryList(const CString& command, LONG* values, LONG count, LONG* countRead, const CString& separators,
                    LONG timeout) override;
  HRESULT QueryList(const CString& command, float* values, LONG count, LONG* countRead, const CString& separators,
                    LONG timeout) override;
  HRESULT QueryList(const CString& command, double* values, LONG count, LONG* countRead, const CString& separators,
                    LONG timeout) override;
  HRESULT QueryListNoPoll(const CString& command, SAFEARRAY** ppsaData, ListElementType eType,
                          const CString& separators, LONG timeout) override;
  HRESULT QueryListNoPoll(const CString& command, BSTR* values, LONG count, LONG* countRead, const CString& separators,
                          LONG timeout) override;
  HRESULT QueryListNoPoll(const CString& command, BYTE* values, LONG count, LONG* countRead, const CString& separators,
                          LONG timeout) override;
  HRESULT QueryListNoPoll(const CString& command, SHORT* values, LONG count, LONG* countRead, const CString& separators,
                          LONG timeout) override;
  HRESULT QueryListNoPoll(const CString& command, LONG* values, LONG count, LONG* countRead, const CString& separators,
                          LONG timeout) override;
  HRESULT QueryListNoPoll(const CString& command, float* values, LONG count, LONG* countRead, const CString& separators,
                          LONG timeout) override;
  HRESULT QueryListNoPoll(const CString& command, double* values, LONG count, LONG* countRead,
                          const CString& separators, LONG timeout) override;

  // ---------------- raw write
  HRESULT WriteBytes(SAFEARRAY* data, LONG count, LONG* countWritten, bool end, LONG timeout) override;
  HRESULT WriteBytes(const BYTE* data, LONG count, LONG* countWritten, bool end, LONG timeout) override;
  HRESULT WriteBytes(char ch, bool end, LONG timeout) override;
  HRESULT WriteBytesNoPoll(SAFEARRAY* data, LONG count, LONG* countWritten, bool end, LONG timeout) override;
  HRESULT WriteBytesNoPoll(const BYTE* data, LONG count, LONG* countWritten, bool end, LONG timeout) override;
  HRESULT WriteBytesNoPoll(char ch, bool end, LONG timeout) override;

  // ---------------- string write
  HRESULT WriteString(const char* text, bool end, LONG timeout) override;
  HRESULT WriteString(BSTR text, bool end, LONG timeout) override;
  HRESULT WriteString(const CString& text, bool end, LONG timeout) override;
  HRESULT WriteStringNoPoll(const char* text, bool end, LONG timeout) override;
  HRESULT WriteStringNoPoll(BSTR text, bool end, LONG timeout) override;
  HRESULT WriteStringNoPoll(const CString& text, bool end, LONG timeout) override;

  // ---------------- number write
  HRESULT CommandWriteNumber(const CString& command, BYTE value, bool end, LONG timeout) override;
  HRESULT CommandWriteNumber(const CString& command, SHORT value, bool end, LONG timeout) override;
  HRESULT CommandWriteNumber(const CString& command, LONG value, bool end, LONG timeout) override;
  HRESULT CommandWriteNumber(const CString& command, float value, bool end, LONG timeout) override;
  HRESULT CommandWriteNumber(const CString& command, double value, bool end, LONG timeout) override;
  HRESULT WriteNumber(BYTE value, bool end, LONG timeout) override;
  HRESULT WriteNumber(SHORT value, bool end, LONG timeout) override;
  HRESULT WriteNumber(LONG value, bool end, LONG timeout) override;
  HRESULT WriteNumber(float value, bool end, LONG timeout) override;
  HRESULT WriteNumber(double value, bool end, LONG timeout) override;
  HRESULT CommandWriteNumberNoPoll(const CString& command, BYTE value, bool end, LONG timeout) override;
  HRESULT CommandWriteNumberNoPoll(const CString& command, SHORT value, bool end, LONG timeout) override;
  HRESULT CommandWriteNumberNoPoll(const CString& command, LONG value, bool end, LONG timeout) override;
  HRESULT CommandWriteNumberNoPoll(const CString& command, float value, bool end, LONG timeout) override;
  HRESULT CommandWriteNumberNoPoll(const CString& command, double value, bool end, LONG timeout) override;
  HRESULT WriteNumberNoPoll(BYTE value, bool end, LONG timeout) override;
  HRESULT WriteNumberNoPoll(SHORT value, bool end, LONG timeout) override;
  HRESULT WriteNumberNoPoll(LONG value, bool end, LONG timeout) override;
  HRESULT WriteNumberNoPoll(float value, bool end, LONG timeout) override;
  HRESULT WriteNumberNoPoll(double value, bool end, LONG timeout) override;

  // ---------------- list write
  HRESULT CommandWriteList(const CString& command, SAFEARRAY* values, const CString& separator, bool end,
                           LONG timeout) override;
  HRESULT CommandWriteList(const CString& command, const BYTE* values, LONG count, const CString& separator, bool end,
                           LONG timeout) override;
  HRESULT CommandWriteList(const CString& command, const SHORT* values, LONG count, const CString& separator, bool end,
                           LONG timeout) override;
  HRESULT CommandWriteList(const CString& command, const LONG* values, LONG count, const CString& separator, bool end,
                           LONG timeout) override;
  HRESULT CommandWriteList(const CString& command, const float* values, LONG count, const CString& separator, bool end,
                           LONG timeout) override;
  HRESULT CommandWriteList(const CString& command, const double* values, LONG count, const CString& separator, bool end,
                           LONG timeout) override;
  HRESULT WriteList(SAFEARRAY* values, const CString& separator, bool end, LONG timeout) override;
  HRESULT WriteList(const BYTE* values, LONG count, const CString& separator, bool end, LONG timeout) override;
  HRESULT WriteList(const SHORT* values, LONG count, const CString& separator, bool end, LONG timeout) override;
  HRESULT WriteList(const LONG* values, LONG count, const CString& separator, bool end, LONG timeout) override;
  HRESULT WriteList(const float* values, LONG count, const CString& separator, bool end, LONG timeout) override;
  HRESULT WriteList(const double* values, LONG count, const CString& separator, bool end, LONG timeout) override;
  HRESULT CommandWriteListNoPoll(const CString& command, SAFEARRAY* values, const CString& separator, bool end,
                                 LONG timeout) override;
  HRESULT CommandWriteListNoPoll(const CString& command, const BYTE* values, LONG count, const CString& separator,
                                 bool end, LONG timeout) override;
  HRESULT CommandWriteListNoPoll(const CString& command, const SHORT* values, LONG count, const CString& separator,
                                 bool end, LONG timeout) override;
  HRESULT CommandWriteListNoPoll(const CString& command, const LONG* values, LONG count, const CString& separator,
                                 bool end, LONG timeout) override;
  HRESULT CommandWriteListNoPoll(const CString& command, const float* values, LONG count, const CString& separator,
                                 bool end, LONG timeout) override;
  HRESULT CommandWriteListNoPoll(const CString& command, const double* values, LONG count, const CString& separator,
                                 bool end, LONG timeout) override;
  HRESULT WriteListNoPoll(SAFEARRAY* values, const CString& separator, bool end, LONG timeout) override;
  HRESULT WriteListNoPoll(const BYTE* values, LONG count, const CString& separator, bool end, LONG timeout) override;
  HRESULT WriteListNoPoll(const SHORT* values, LONG count, const CString& separator, bool end, LONG timeout) override;
  HRESULT WriteListNoPoll(const LONG* values, LONG count, const CString& separator, bool end, LONG timeout) override;
  HRESULT WriteListNoPoll(const float* values, LONG count, const CString& separator, bool end, LONG timeout) override;
  HRESULT WriteListNoPoll(const double* values, LONG count, const CString& separator, bool end, LONG timeout) override;

  // ---------------- block write
  HRESULT CommandWriteBinaryBlock(const CString& command, SAFEARRAY* values, bool end, LONG timeout) override;
  HRESULT CommandWriteBinaryBlock(const CString& command, const BYTE* values, LONG count, bool end,
                                  LONG timeout) override;
  HRESULT CommandWriteBinaryBlock(const CString& command, const SHORT* values, LONG count, bool end,
                                  LONG timeout) override;
  HRESULT CommandWriteBinaryBlock(const CString& command, const LONG* values, LONG count, bool end,
                                  LONG timeout) override;
  HRESULT CommandWriteBinaryBlock(const CString& command, const float* values, LONG count, bool end,
                                  LONG timeout) override;
  HRESULT CommandWriteBinaryBlock(const CString& command, const double* values, LONG count, bool end,
                                  LONG timeout) override;
  HRESULT WriteBinaryBlock(SAFEARRAY* values, bool end, LONG timeout) override;
  HRESULT WriteBinaryBlock(const BYTE* values, LONG count, bool end, LONG timeout) override;
  HRESULT WriteBinaryBlock(const SHORT* values, LONG count, bool end, LONG timeout) override;
  HRESULT WriteBinaryBlock(const LONG* values, LONG count, bool end, LONG timeout) override;
  HRESULT WriteBinaryBlock(const float* values, LONG count, bool end, LONG timeout) override;
  HRESULT WriteBinaryBlock(const double* values, LONG count, bool end, LONG timeout) override;
  HRESULT CommandWriteBinaryBlockNoPoll(const CString& command, SAFEARRAY* values, bool end, LONG timeout) override;
  HRESULT CommandWriteBinaryBlockNoPoll(const CString& command, const BYTE* values, LONG count, bool end,
                                        LONG timeout) override;
  HRESULT CommandWriteBinaryBlockNoPoll(const CString& command, const SHORT* values, LONG count, bool end,
                                        LONG timeout) override;
  HRESULT CommandWriteBinaryBlockNoPoll(const CString& command, const LONG* values, LONG count, bool end,
                                        LONG timeout) override;
  HRESULT CommandWriteBinaryBlockNoPoll(const CString& command, const float* values, LONG count, bool end,
                                        LONG timeout) override;
  HRESULT CommandWriteBinaryBlockNoPoll(const CString& command, const double* values, LONG count, bool end,
                                        LONG timeout) override;
  HRESULT WriteBinaryBlockNoPoll(SAFEARRAY* values, bool end, LONG timeout) override;
  HRESULT WriteBinaryBlockNoPoll(const BYTE* values, LONG count, bool end, LONG timeout) override;
  HRESULT WriteBinaryBlockNoPoll(const SHORT* values, LONG count, bool end, LONG timeout) override;
  HRESULT WriteBinaryBlockNoPoll(const LONG* values, LONG count, bool end, LONG timeout) override;
  HRESULT WriteBinaryBlockNoPoll(const float* values, LONG count, bool end, LONG timeout) override;
  HRESULT WriteBinaryBlockNoPoll(const double* values, LONG count, bool end, LONG timeout) override;

  // ---------------- raw read
  HRESULT ReadBytes(SAFEARRAY** data, LONG count, bool discard, LONG timeout) override;
  HRESULT ReadBytes(BYTE* buffer, LONG count, LONG* countRead, bool discard, LONG timeout) override;
  HRESULT ReadBytes(char* ch, LONG timeout) override;
  HRESULT ReadBytesNoPoll(SAFEARRAY** data, LONG count, bool discard, LONG timeout) override;
  HRESULT ReadBytesNoPoll(BYTE* buffer, LONG count, LONG* countRead, bool discard, LONG timeout) override;
  HRESULT ReadBytesNoPoll(char* ch, LONG timeout) override;

  // ---------------- string read
  HRESULT ReadString(BSTR* reply, LONG timeout) override;
  HRESULT ReadString(CString& reply, LONG timeout) override;
  HRESULT ReadStringNoPoll(BSTR* reply, LONG timeout) override;
  HRESULT ReadStringNoPoll(CString& reply, LONG timeout) override;

  // ---------------- number read
  HRESULT ReadNumber(BYTE* value, bool end, LONG timeout) override;
  HRESULT ReadNumber(SHORT* value, bool end, LONG timeout) override;
  HRESULT ReadNumber(LONG* value, bool end, LONG timeout) override;
  HRESULT ReadNumber(float* value, bool end, LONG timeout) override;
  HRESULT ReadNumber(double* value, bool end, LONG timeout) override;
  HRESULT ReadNumberNoPoll(BYTE* value, bool end, LONG timeout) override;
  HRESULT ReadNumberNoPoll(SHORT* value, bool end, LONG timeout) override;
  HRESULT ReadNumberNoPoll(LONG* value, bool end, LONG timeout) override;
  HRESULT ReadNumberNoPoll(float* value, bool end, LONG timeout) override;
  HRESULT ReadNumberNoPoll(double* value, bool end, LONG timeout) override;

  // ---------------- list read
  HRESULT ReadList(SAFEARRAY** ppsaData, ListElementType eType, const CString& separators, LONG timeout) override;
  HRESULT ReadList(BSTR* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) override;
  HRESULT ReadList(BYTE* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) override;
  HRESULT ReadList(SHORT* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) override;
  HRESULT ReadList(LONG* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) override;
  HRESULT ReadList(float* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) override;
  HRESULT ReadList(double* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) override;
  HRESULT ReadListNoPoll(SAFEARRAY** ppsaData, ListElementType eType, const CString& separators, LONG timeout) override;
  HRESULT ReadListNoPoll(BSTR* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) override;
  HRESULT ReadListNoPoll(BYTE* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) override;
  HRESULT ReadListNoPoll(SHORT* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) override;
  HRESULT ReadListNoPoll(LONG* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) override;
  HRESULT ReadListNoPoll(float* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) override;
  HRESULT ReadListNoPoll(double* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) override;

  // ---------------- block read
  HRESULT ReadBinaryBlock(SAFEARRAY** ppsaData, ListElementType eType, bool seekHeader, bool discard,
                          LONG timeout) override;
  HRESULT ReadBinaryBlock(BYTE* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                          LONG timeout) override;
  HRESULT ReadBinaryBlock(SHORT* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                          LONG timeout) override;
  HRESULT ReadBinaryBlock(LONG* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                          LONG timeout) override;
  HRESULT ReadBinaryBlock(float* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                          LONG timeout) override;
  HRESULT ReadBinaryBlock(double* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                          LONG timeout) override;
  HRESULT ReadBinaryBlockNoPoll(SAFEARRAY** ppsaData, ListElementType eType, bool seekHeader, bool discard,
                                LONG timeout) override;
  HRESULT ReadBinaryBlockNoPoll(BYTE* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                LONG timeout) override;
  HRESULT ReadBinaryBlockNoPoll(SHORT* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                LONG timeout) override;
  HRESULT ReadBinaryBlockNoPoll(LONG* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                LONG timeout) override;
  HRESULT ReadBinaryBlockNoPoll(float* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                LONG timeout) override;
  HRESULT ReadBinaryBlockNoPoll(double* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                LONG timeout) override;

  // ================================================================ ILowLevelIo
  // (SetTerminationCharacterEnabled and GetTerminationCharacterEnabled are the
  // IIoSession pair above; one declaration overrides both.)
  HRESULT SetSendEndEnabled(bool enabled) override = 0;
  HRESULT GetSendEndEnabled(bool* pbEnabled) override = 0;
  // Implemented here over the pure LowLevelReadNoPoll. The low-level forms have no end or discard
  // flag, so each polling form runs its NoPoll form and then polls after every success.
  HRESULT LowLevelRead(SAFEARRAY** data, ULONG count, LONG timeout) override;
  HRESULT LowLevelRead(BYTE* buffer, ULONG count, ULONG* countRead, LONG timeout) override;
  HRESULT LowLevelReadNoPoll(SAFEARRAY** data, ULONG count, LONG timeout) override = 0;
  HRESULT LowLevelReadNoPoll(BYTE* buffer, ULONG count, ULONG* countRead, LONG timeout) override = 0;
  HRESULT LowLevelReadString(BSTR* text, ULONG count, LONG timeout) override;
  HRESULT LowLevelReadString(CString& text, ULONG count, LONG timeout) override;
  HRESULT LowLevelReadStringNoPoll(BSTR* text, ULONG count, LONG timeout) override = 0;
  HRESULT LowLevelReadStringNoPoll(CString& text, ULONG count, LONG timeout) override = 0;
  // Like the reads, these polling writes are implemented in this class over their pure NoPoll
  // forms. Their counts are ULONG, unlike the LONG counts of the buffered transfers.
  HRESULT LowLevelWrite(SAFEARRAY* data, ULONG count, ULONG* countWritten, LONG timeout) override;
  HRESULT LowLevelWrite(const BYTE* buffer, ULONG count, ULONG* countWritten, LONG timeout) override;
  HRESULT LowLevelWriteNoPoll(SAFEARRAY* data, ULONG count, ULONG* countWritten, LONG timeout) override = 0;
  HRESULT LowLevelWriteNoPoll(const BYTE* buffer, ULONG count, ULONG* countWritten, LONG timeout) override = 0;
  HRESULT LowLevelWriteString(BSTR text, ULONG* countWritten, LONG timeout) override;
  HRESULT LowLevelWriteString(const CString& text, ULONG* countWritten, LONG timeout) override;
  HRESULT LowLevelWriteStringNoPoll(BSTR text, ULONG* countWritten, LONG timeout) override = 0;
  HRESULT LowLevelWriteStringNoPoll(const CString& text, ULONG* countWritten, LONG timeout) override = 0;

 protected:
  // Whether Open succeeded and no Close followed (the buffer exists).
  bool IsOpen() const noexcept { return m_buffer != nullptr; }
  // The objects given to Open; null while the session is not open.
  IInstrErrorPoller* GetPoller() const noexcept { return m_poller; }
  IErrorReporter* GetReporter() const noexcept { return m_reporter; }
  IEnumFormatter* GetEnumFormatter() const noexcept { return m_formatter; }
  // The instrument buffer; null while the session is not open.
  CInstrBuffer* GetBuffer() const noexcept { return m_buffer.get(); }

  // Reports that the session is not open (message 12 with an empty detail)
  // and returns the report's result.
  HRESULT ReportNotOpen();

  // Drops buffered input and pending output without any I/O; a device clear
  // (Clear of the VISA session) calls it after the clear went out. Nothing
  // happens while the session is not open.
  void DropBufferedData() noexcept;

  // Holds the session for the caller's scope (recursive: the operations it
  // calls take it again on the same thread).
  [[nodiscard]] std::unique_lock<std::recursive_mutex> LockSession() const {
    return std::unique_lock<std::recursive_mutex>(m_mutex);
  }

 private:
  // Set by a successful Open and cleared by Close or a failed Open.
  IInstrErrorPoller* m_poller = nullptr;
  IErrorReporter* m_reporter = nullptr;
  IEnumFormatter* m_formatter = nullptr;
  // Created by Open from the stored terminators and freed by the next Open, by Close and by the
  // destructor. A non-null value means the session is open.
  std::unique_ptr<CInstrBuffer> m_buffer;
  // Both start as a line feed and survive Close. The byte order does not, because it is reset with
  // every new buffer.
  CString m_readTerminator;
  CString m_writeTerminator;
  // Mutable so that the const LockSession can lock it.
  mutable std::recursive_mutex m_mutex;
};
