// The instrument session as the rest of the driver sees it: IIoSession says
// what to send and read (formats, strings, numbers, lists, blocks, raw bytes,
// with time-outs and status polling); ILowLevelIo is the unbuffered channel
// under it.
//
// Conventions shared by every transfer:
//  - Time-out: milliseconds; -2 or below keeps the session's time-out, -1
//    (infinite) and above applies to this call only and is restored after it.
//  - Every transfer has a NoPoll form and a polling form. The polling form runs
//    the NoPoll form and, when that succeeded, the status poll, whose result
//    becomes the result. Forms with an end flag (writes) or a discard flag
//    (reads) poll only when the flag is set; the others poll after every
//    success.
//  - Reads return S_MORE_DATA while the current message has more data and S_OK
//    once its last byte has been handed out.
//  - An operation that needs the buffer on a session that is not open reports
//    "A connection to the instrument has not been established." and returns
//    that result.
//  - Text is 8-bit; BSTRs are converted with the ANSI code page.
//  - Out values are pointers, except out strings, which are CString references.
//
// The formatted transfers take their arguments as a zv::FormatArgs list. The
// templates at the end of IIoSession pack C++ arguments into one, e.g.
// session.Printf("%s:TRSL %s", source, slope) or session.Scanf("%ld", &value).
// A class that overrides one of those operations hides the template of the
// same name: add `using IIoSession::Printf;` (and the others) there.
//
// Neither interface is reference counted nor deleted through its own type.
#pragma once

#include "core/CallContext.h"
#include "core/IEnumFormatter.h"
#include "core/IErrorReporter.h"
#include "formattedio/FormatArgs.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

// Element type of the array reads of lists and blocks ("eType"). Other values
// may arrive from callers and are refused by the reads.
enum ListElementType : LONG {
  ListElementByte = 0,
  ListElementShort = 1,
  ListElementLong = 2,
  ListElementFloat = 4,
  ListElementDouble = 5,
  ListElementBstr = 6,  // lists only
};

// Access mode of Lock. Other values may arrive from callers and are refused.
enum SessionAccessModeEnum : LONG {
  SessionAccessModeExclusive = 0,
  SessionAccessModeShared = 1,
};

class IIoSession {
 public:
  // ---------------------------------------------------------------- open, close
  // Opens the session on the resource, with a fresh buffer, keeping the poller, reporter and formatter.
  virtual HRESULT Open(const CString& resourceDescriptor, IInstrErrorPoller* poller, IErrorReporter* reporter,
                       IEnumFormatter* formatter) = 0;
  // Closes the session; pending output is dropped.
  virtual HRESULT Close() = 0;

  // ---------------------------------------------------------------- status byte, clear
  // Reads the instrument's status byte.
  virtual HRESULT ReadStatusBte(SHORT* psStatusByte) = 0;
  // Sends a device clear.
  virtual HRESULT Clear() = 0;

  // ---------------------------------------------------------------- terminators
  // Text removed from the end of each incoming message ("\n" by default).
  virtual CString GetReadTerminator() = 0;
  // Sets the read terminator (taking effect at once when open).
  virtual void SetReadTerminator(const CString& terminator) = 0;
  // Text added to the end of each outgoing message ("\n" by default).
  virtual CString GetWriteTerminator() = 0;
  // Sets the write terminator (taking effect at once when open).
  virtual void SetWriteTerminator(const CString& terminator) = 0;

  // ---------------------------------------------------------------- byte order
  // Whether binary numbers and blocks travel big-endian (true after every Open).
  virtual bool GetBigEndian() = 0;
  // Sets the byte order of binary numbers and blocks.
  virtual void SetBigEndian(bool bigEndian) = 0;

  // ---------------------------------------------------------------- time-out
  // Sets the session's I/O time-out in milliseconds (-1 infinite).
  virtual HRESULT SetTimeout(LONG timeout) = 0;
  // Reads the session's I/O time-out in milliseconds.
  virtual HRESULT GetTimeout(LONG* plTimeout) = 0;

  // ---------------------------------------------------------------- termination character
  // Sets the character that ends an incoming message.
  virtual HRESULT SetTerminationCharacter(char termChar) = 0;
  // Reads the termination character.
  virtual HRESULT GetTerminationCharacter(char* pcTermChar) = 0;
  // Switches ending reads at the termination character.
  virtual HRESULT SetTerminationCharacterEnabled(bool enabled) = 0;
  // Reads that switch.
  virtual HRESULT GetTerminationCharacterEnabled(bool* pbEnabled) = 0;

  // ---------------------------------------------------------------- buffers
  // Resizes the read buffer (selector 0), the write buffer (1) or both (2).
  virtual HRESULT SetBufferSize(LONG selector, LONG capacity) = 0;
  // Capacity of the read buffer.
  virtual HRESULT GetReadBufferSize(LONG* capacity) = 0;
  // Capacity of the write buffer.
  virtual HRESULT GetWriteBufferSize(LONG* capacity) = 0;

  // ---------------------------------------------------------------- flush, discard
  // Sends the pending output; with the end flag as a complete message.
  virtual HRESULT FlushWrite(bool end, LONG timeout) = 0;
  // Drops the rest of the current incoming message.
  virtual HRESULT DiscardRead(LONG timeout) = 0;

  // ---------------------------------------------------------------- lock
  // Locks the resource; the granted key is stored on success.
  virtual HRESULT Lock(SessionAccessModeEnum mode, ULONG timeout, const CString& requestedKey, CString& accessKey) = 0;
  // Releases the lock.
  virtual HRESULT Unlock() = 0;

  // ---------------------------------------------------------------- status poll
  // Runs the instrument status poll given at Open.
  virtual HRESULT PollStatus() = 0;

  // ---------------------------------------------------------------- formatted write
  // Formats a complete message, sends it with END and polls.
  virtual HRESULT Printf(const CString& format, zv::FormatArgs& args) = 0;
  // Formats into the write buffer without sending or polling.
  virtual HRESULT PrintfNoPoll(const CString& format, zv::FormatArgs& args) = 0;
  // As Printf with a held list and a time-out.
  virtual HRESULT VPrintf(const CString& format, zv::FormatArgs& args, LONG timeout) = 0;
  // As PrintfNoPoll with a held list and a time-out.
  virtual HRESULT VPrintfNoPoll(const CString& format, zv::FormatArgs& args, LONG timeout) = 0;

  // ---------------------------------------------------------------- formatted read
  // Scans the reply, drops its rest and polls.
  virtual HRESULT Scanf(const CString& format, zv::FormatArgs& args) = 0;
  // Scans the reply and leaves its rest unread.
  virtual HRESULT ScanfNoPoll(const CString& format, zv::FormatArgs& args) = 0;
  // As Scanf under the given time-out.
  virtual HRESULT TimedScanf(const CString& format, LONG timeout, zv::FormatArgs& args) = 0;
  // As ScanfNoPoll under the given time-out.
  virtual HRESULT TimedScanfNoPoll(const CString& format, LONG timeout, zv::FormatArgs& args) = 0;
  // As TimedScanf with a held list; the poll keeps the session's time-out.
  virtual HRESULT VScanf(const CString& format, zv::FormatArgs& args, LONG timeout) = 0;
  // As TimedScanfNoPoll with a held list.
  virtual HRESULT VScanfNoPoll(const CString& format, zv::FormatArgs& args, LONG timeout) = 0;

  // ---------------------------------------------------------------- formatted query
  // Drops unread input, sends the formatted command, scans the reply and polls; one list feeds both formats.
  virtual HRESULT Queryf(const CString& writeFormat, const CString& readFormat, zv::FormatArgs& args) = 0;
  // As Queryf without the poll.
  virtual HRESULT QueryfNoPoll(const CString& writeFormat, const CString& readFormat, zv::FormatArgs& args) = 0;
  // As Queryf under the given time-out.
  virtual HRESULT TimedQueryf(const CString& writeFormat, const CString& readFormat, LONG timeout,
                              zv::FormatArgs& args) = 0;
  // As QueryfNoPoll under the given time-out.
  virtual HRESULT TimedQueryfNoPoll(const CString& writeFormat, const CString& readFormat, LONG timeout,
                                    zv::FormatArgs& args) = 0;
  // As TimedQueryf with a held list; the poll keeps the session's time-out.
  virtual HRESULT VQueryf(const CString& writeFormat, const CString& readFormat, zv::FormatArgs& args,
                          LONG timeout) = 0;
  // As TimedQueryfNoPoll with a held list.
  virtual HRESULT VQueryfNoPoll(const CString& writeFormat, const CString& readFormat, zv::FormatArgs& args,
                                LONG timeout) = 0;

  // ---------------------------------------------------------------- string query
  // Sends the command as a message and reads the whole reply as a BSTR, then polls.
  virtual HRESULT QueryString(const CString& command, BSTR* reply, LONG timeout) = 0;
  // The same into an 8-bit string.
  virtual HRESULT QueryString(const CString& command, CString& reply, LONG timeout) = 0;
  // Sends the command as a message and reads the whole reply as a BSTR, without the poll.
  virtual HRESULT QueryStringNoPoll(const CString& command, BSTR* reply, LONG timeout) = 0;
  // The same into an 8-bit string.
  virtual HRESULT QueryStringNoPoll(const CString& command, CString& reply, LONG timeout) = 0;

  // ---------------------------------------------------------------- number query
  // Sends the command as a message and reads one number of the reply, polling with the end flag.
  virtual HRESULT QueryNumber(const CString& command, BYTE* value, bool end, LONG timeout) = 0;
  virtual HRESULT QueryNumber(const CString& command, SHORT* value, bool end, LONG timeout) = 0;
  virtual HRESULT QueryNumber(const CString& command, LONG* value, bool end, LONG timeout) = 0;
  virtual HRESULT QueryNumber(const CString& command, float* value, bool end, LONG timeout) = 0;
  virtual HRESULT QueryNumber(const CString& command, double* value, bool end, LONG timeout) = 0;
  // Sends the command as a message and reads one number of the reply, without the poll.
  virtual HRESULT QueryNumberNoPoll(const CString& command, BYTE* value, bool end, LONG timeout) = 0;
  virtual HRESULT QueryNumberNoPoll(const CString& command, SHORT* value, bool end, LONG timeout) = 0;
  virtual HRESULT QueryNumberNoPoll(const CString& command, LONG* value, bool end, LONG timeout) = 0;
  virtual HRESULT QueryNumberNoPoll(const CString& command, float* value, bool end, LONG timeout) = 0;
  virtual HRESULT QueryNumberNoPoll(const CString& command, double* value, bool end, LONG timeout) = 0;

  // ---------------------------------------------------------------- list query
  // Sends the command as a message and reads the reply's list into a new array, then polls.
  virtual HRESULT QueryList(const CString& command, SAFEARRAY** ppsaData, ListElementType eType,
                            const CString& separators, LONG timeout) = 0;
  // The same into the caller's array of count elements.
  virtual HRESULT QueryList(const CString& command, BSTR* values, LONG count, LONG* countRead,
                            const CString& separators, LONG timeout) = 0;
  virtual HRESULT QueryList(const CString& command, BYTE* values, LONG count, LONG* countRead,
                            const CString& separators, LONG timeout) = 0;
  virtual HRESULT QueryList(const CString& command, SHORT* values, LONG count, LONG* countRead,
                            const CString& separators, LONG timeout) = 0;
  virtual HRESULT QueryList(const CString& command, LONG* values, LONG count, LONG* countRead,
                            const CString& separators, LONG timeout) = 0;
  virtual HRESULT QueryList(const CString& command, float* values, LONG count, LONG* countRead,
                            const CString& separators, LONG timeout) = 0;
  virtual HRESULT QueryList(const CString& command, double* values, LONG count, LONG* countRead,
                            const CString& separators, LONG timeout) = 0;
  // Sends the command as a message and reads the reply's list into a new array, without the poll.
  virtual HRESULT QueryListNoPoll(const CString& command, SAFEARRAY** ppsaData, ListElementType eType,
                                  const CString& separators, LONG timeout) = 0;
  // The same into the caller's array of count elements.
  virtual HRESULT QueryListNoPoll(const CString& command, BSTR* values, LONG count, LONG* countRead,
                                  const CString& separators, LONG timeout) = 0;
  virtual HRESULT QueryListNoPoll(const CString& command, BYTE* values, LONG count, LONG* countRead,
                                  const CString& separators, LONG timeout) = 0;
  virtual HRESULT QueryListNoPoll(const CString& command, SHORT* values, LONG count, LONG* countRead,
                                  const CString& separators, LONG timeout) = 0;
  virtual HRESULT QueryListNoPoll(const CString& command, LONG* values, LONG count, LONG* countRead,
                                  const CString& separators, LONG timeout) = 0;
  virtual HRESULT QueryListNoPoll(const CString& command, float* values, LONG count, LONG* countRead,
                                  const CString& separators, LONG timeout) = 0;
  virtual HRESULT QueryListNoPoll(const CString& command, double* values, LONG count, LONG* countRead,
                                  const CString& separators, LONG timeout) = 0;

  // ---------------------------------------------------------------- raw write
  // Writes count bytes of a VT_UI1 array, polling with the end flag.
  virtual HRESULT WriteBytes(SAFEARRAY* data, LONG count, LONG* countWritten, bool end, LONG timeout) = 0;
  // Writes count bytes.
  virtual HRESULT WriteBytes(const BYTE* data, LONG count, LONG* countWritten, bool end, LONG timeout) = 0;
  // Writes one byte.
  virtual HRESULT WriteBytes(char ch, bool end, LONG timeout) = 0;
  // Writes count bytes of a VT_UI1 array, without the poll.
  virtual HRESULT WriteBytesNoPoll(SAFEARRAY* data, LONG count, LONG* countWritten, bool end, LONG timeout) = 0;
  // Writes count bytes.
  virtual HRESULT WriteBytesNoPoll(const BYTE* data, LONG count, LONG* countWritten, bool end, LONG timeout) = 0;
  // Writes one byte.
  virtual HRESULT WriteBytesNoPoll(char ch, bool end, LONG timeout) = 0;

  // ---------------------------------------------------------------- string write
  // Writes zero-terminated text, polling with the end flag.
  virtual HRESULT WriteString(const char* text, bool end, LONG timeout) = 0;
  // Writes a COM string as 8-bit text.
  virtual HRESULT WriteString(BSTR text, bool end, LONG timeout) = 0;
  // Writes the string's bytes.
  virtual HRESULT WriteString(const CString& text, bool end, LONG timeout) = 0;
  // Writes zero-terminated text, without the poll.
  virtual HRESULT WriteStringNoPoll(const char* text, bool end, LONG timeout) = 0;
  // Writes a COM string as 8-bit text.
  virtual HRESULT WriteStringNoPoll(BSTR text, bool end, LONG timeout) = 0;
  // Writes the string's bytes.
  virtual HRESULT WriteStringNoPoll(const CString& text, bool end, LONG timeout) = 0;

  // ---------------------------------------------------------------- number write
  // Writes the command followed by the value as decimal text, polling with the end flag.
  virtual HRESULT CommandWriteNumber(const CString& command, BYTE value, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteNumber(const CString& command, SHORT value, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteNumber(const CString& command, LONG value, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteNumber(const CString& command, float value, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteNumber(const CString& command, double value, bool end, LONG timeout) = 0;
  // Writes the value as decimal text (reals with six decimals), polling with the end flag.
  virtual HRESULT WriteNumber(BYTE value, bool end, LONG timeout) = 0;
  virtual HRESULT WriteNumber(SHORT value, bool end, LONG timeout) = 0;
  virtual HRESULT WriteNumber(LONG value, bool end, LONG timeout) = 0;
  virtual HRESULT WriteNumber(float value, bool end, LONG timeout) = 0;
  virtual HRESULT WriteNumber(double value, bool end, LONG timeout) = 0;
  // Writes the command followed by the value as decimal text, without the poll.
  virtual HRESULT CommandWriteNumberNoPoll(const CString& command, BYTE value, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteNumberNoPoll(const CString& command, SHORT value, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteNumberNoPoll(const CString& command, LONG value, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteNumberNoPoll(const CString& command, float value, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteNumberNoPoll(const CString& command, double value, bool end, LONG timeout) = 0;
  // Writes the value as decimal text (reals with six decimals), without the poll.
  virtual HRESULT WriteNumberNoPoll(BYTE value, bool end, LONG timeout) = 0;
  virtual HRESULT WriteNumberNoPoll(SHORT value, bool end, LONG timeout) = 0;
  virtual HRESULT WriteNumberNoPoll(LONG value, bool end, LONG timeout) = 0;
  virtual HRESULT WriteNumberNoPoll(float value, bool end, LONG timeout) = 0;
  virtual HRESULT WriteNumberNoPoll(double value, bool end, LONG timeout) = 0;

  // ---------------------------------------------------------------- list write
  // Writes the command followed by the array's values as text joined by the separator, polling with the end flag.
  virtual HRESULT CommandWriteList(const CString& command, SAFEARRAY* values, const CString& separator, bool end,
                                   LONG timeout) = 0;
  virtual HRESULT CommandWriteList(const CString& command, const BYTE* values, LONG count, const CString& separator,
                                   bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteList(const CString& command, const SHORT* values, LONG count, const CString& separator,
                                   bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteList(const CString& command, const LONG* values, LONG count, const CString& separator,
                                   bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteList(const CString& command, const float* values, LONG count, const CString& separator,
                                   bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteList(const CString& command, const double* values, LONG count, const CString& separator,
                                   bool end, LONG timeout) = 0;
  // Writes the array's values as text joined by the separator, polling with the end flag.
  virtual HRESULT WriteList(SAFEARRAY* values, const CString& separator, bool end, LONG timeout) = 0;
  virtual HRESULT WriteList(const BYTE* values, LONG count, const CString& separator, bool end, LONG timeout) = 0;
  virtual HRESULT WriteList(const SHORT* values, LONG count, const CString& separator, bool end, LONG timeout) = 0;
  virtual HRESULT WriteList(const LONG* values, LONG count, const CString& separator, bool end, LONG timeout) = 0;
  virtual HRESULT WriteList(const float* values, LONG count, const CString& separator, bool end, LONG timeout) = 0;
  virtual HRESULT WriteList(const double* values, LONG count, const CString& separator, bool end, LONG timeout) = 0;
  // Writes the command followed by the array's values as text joined by the separator, without the poll.
  virtual HRESULT CommandWriteListNoPoll(const CString& command, SAFEARRAY* values, const CString& separator, bool end,
                                         LONG timeout) = 0;
  virtual HRESULT CommandWriteListNoPoll(const CString& command, const BYTE* values, LONG count,
                                         const CString& separator, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteListNoPoll(const CString& command, const SHORT* values, LONG count,
                                         const CString& separator, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteListNoPoll(const CString& command, const LONG* values, LONG count,
                                         const CString& separator, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteListNoPoll(const CString& command, const float* values, LONG count,
                                         const CString& separator, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteListNoPoll(const CString& command, const double* values, LONG count,
                                         const CString& separator, bool end, LONG timeout) = 0;
  // Writes the array's values as text joined by the separator, without the poll.
  virtual HRESULT WriteListNoPoll(SAFEARRAY* values, const CString& separator, bool end, LONG timeout) = 0;
  virtual HRESULT WriteListNoPoll(const BYTE* values, LONG count, const CString& separator, bool end, LONG timeout) = 0;
  virtual HRESULT WriteListNoPoll(const SHORT* values, LONG count, const CString& separator, bool end,
                                  LONG timeout) = 0;
  virtual HRESULT WriteListNoPoll(const LONG* values, LONG count, const CString& separator, bool end, LONG timeout) = 0;
  virtual HRESULT WriteListNoPoll(const float* values, LONG count, const CString& separator, bool end,
                                  LONG timeout) = 0;
  virtual HRESULT WriteListNoPoll(const double* values, LONG count, const CString& separator, bool end,
                                  LONG timeout) = 0;

  // ---------------------------------------------------------------- block write
  // Writes the command followed by the array as a definite-length binary block, polling with the end flag.
  virtual HRESULT CommandWriteBinaryBlock(const CString& command, SAFEARRAY* values, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteBinaryBlock(const CString& command, const BYTE* values, LONG count, bool end,
                                          LONG timeout) = 0;
  virtual HRESULT CommandWriteBinaryBlock(const CString& command, const SHORT* values, LONG count, bool end,
                                          LONG timeout) = 0;
  virtual HRESULT CommandWriteBinaryBlock(const CString& command, const LONG* values, LONG count, bool end,
                                          LONG timeout) = 0;
  virtual HRESULT CommandWriteBinaryBlock(const CString& command, const float* values, LONG count, bool end,
                                          LONG timeout) = 0;
  virtual HRESULT CommandWriteBinaryBlock(const CString& command, const double* values, LONG count, bool end,
                                          LONG timeout) = 0;
  // Writes the array as a definite-length binary block, polling with the end flag.
  virtual HRESULT WriteBinaryBlock(SAFEARRAY* values, bool end, LONG timeout) = 0;
  virtual HRESULT WriteBinaryBlock(const BYTE* values, LONG count, bool end, LONG timeout) = 0;
  virtual HRESULT WriteBinaryBlock(const SHORT* values, LONG count, bool end, LONG timeout) = 0;
  virtual HRESULT WriteBinaryBlock(const LONG* values, LONG count, bool end, LONG timeout) = 0;
  virtual HRESULT WriteBinaryBlock(const float* values, LONG count, bool end, LONG timeout) = 0;
  virtual HRESULT WriteBinaryBlock(const double* values, LONG count, bool end, LONG timeout) = 0;
  // Writes the command followed by the array as a definite-length binary block, without the poll.
  virtual HRESULT CommandWriteBinaryBlockNoPoll(const CString& command, SAFEARRAY* values, bool end, LONG timeout) = 0;
  virtual HRESULT CommandWriteBinaryBlockNoPoll(const CString& command, const BYTE* values, LONG count, bool end,
                                                LONG timeout) = 0;
  virtual HRESULT CommandWriteBinaryBlockNoPoll(const CString& command, const SHORT* values, LONG count, bool end,
                                                LONG timeout) = 0;
  virtual HRESULT CommandWriteBinaryBlockNoPoll(const CString& command, const LONG* values, LONG count, bool end,
                                                LONG timeout) = 0;
  virtual HRESULT CommandWriteBinaryBlockNoPoll(const CString& command, const float* values, LONG count, bool end,
                                                LONG timeout) = 0;
  virtual HRESULT CommandWriteBinaryBlockNoPoll(const CString& command, const double* values, LONG count, bool end,
                                                LONG timeout) = 0;
  // Writes the array as a definite-length binary block, without the poll.
  virtual HRESULT WriteBinaryBlockNoPoll(SAFEARRAY* values, bool end, LONG timeout) = 0;
  virtual HRESULT WriteBinaryBlockNoPoll(const BYTE* values, LONG count, bool end, LONG timeout) = 0;
  virtual HRESULT WriteBinaryBlockNoPoll(const SHORT* values, LONG count, bool end, LONG timeout) = 0;
  virtual HRESULT WriteBinaryBlockNoPoll(const LONG* values, LONG count, bool end, LONG timeout) = 0;
  virtual HRESULT WriteBinaryBlockNoPoll(const float* values, LONG count, bool end, LONG timeout) = 0;
  virtual HRESULT WriteBinaryBlockNoPoll(const double* values, LONG count, bool end, LONG timeout) = 0;

  // ---------------------------------------------------------------- raw read
  // Reads up to count bytes of the current message into a new VT_UI1 array, polling with the discard flag.
  virtual HRESULT ReadBytes(SAFEARRAY** data, LONG count, bool discard, LONG timeout) = 0;
  // Reads up to count bytes into the caller's buffer.
  virtual HRESULT ReadBytes(BYTE* buffer, LONG count, LONG* countRead, bool discard, LONG timeout) = 0;
  // Reads one byte, polling after every byte.
  virtual HRESULT ReadBytes(char* ch, LONG timeout) = 0;
  // Reads up to count bytes of the current message into a new VT_UI1 array, without the poll.
  virtual HRESULT ReadBytesNoPoll(SAFEARRAY** data, LONG count, bool discard, LONG timeout) = 0;
  // Reads up to count bytes into the caller's buffer.
  virtual HRESULT ReadBytesNoPoll(BYTE* buffer, LONG count, LONG* countRead, bool discard, LONG timeout) = 0;
  // Reads one byte.
  virtual HRESULT ReadBytesNoPoll(char* ch, LONG timeout) = 0;

  // ---------------------------------------------------------------- string read
  // Reads the rest of the current message as a BSTR, then polls.
  virtual HRESULT ReadString(BSTR* reply, LONG timeout) = 0;
  // The same into an 8-bit string.
  virtual HRESULT ReadString(CString& reply, LONG timeout) = 0;
  // Reads the rest of the current message as a BSTR, without the poll.
  virtual HRESULT ReadStringNoPoll(BSTR* reply, LONG timeout) = 0;
  // The same into an 8-bit string.
  virtual HRESULT ReadStringNoPoll(CString& reply, LONG timeout) = 0;

  // ---------------------------------------------------------------- number read
  // Reads one number of the current reply (the rest dropped with the end flag), polling with the end flag.
  virtual HRESULT ReadNumber(BYTE* value, bool end, LONG timeout) = 0;
  virtual HRESULT ReadNumber(SHORT* value, bool end, LONG timeout) = 0;
  virtual HRESULT ReadNumber(LONG* value, bool end, LONG timeout) = 0;
  virtual HRESULT ReadNumber(float* value, bool end, LONG timeout) = 0;
  virtual HRESULT ReadNumber(double* value, bool end, LONG timeout) = 0;
  // Reads one number of the current reply (the rest dropped with the end flag), without the poll.
  virtual HRESULT ReadNumberNoPoll(BYTE* value, bool end, LONG timeout) = 0;
  virtual HRESULT ReadNumberNoPoll(SHORT* value, bool end, LONG timeout) = 0;
  virtual HRESULT ReadNumberNoPoll(LONG* value, bool end, LONG timeout) = 0;
  virtual HRESULT ReadNumberNoPoll(float* value, bool end, LONG timeout) = 0;
  virtual HRESULT ReadNumberNoPoll(double* value, bool end, LONG timeout) = 0;

  // ---------------------------------------------------------------- list read
  // Reads the reply's list into a new array and drops the rest of the reply, then polls.
  virtual HRESULT ReadList(SAFEARRAY** ppsaData, ListElementType eType, const CString& separators, LONG timeout) = 0;
  // The same into the caller's array of count elements.
  virtual HRESULT ReadList(BSTR* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) = 0;
  virtual HRESULT ReadList(BYTE* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) = 0;
  virtual HRESULT ReadList(SHORT* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) = 0;
  virtual HRESULT ReadList(LONG* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) = 0;
  virtual HRESULT ReadList(float* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) = 0;
  virtual HRESULT ReadList(double* values, LONG count, LONG* countRead, const CString& separators, LONG timeout) = 0;
  // Reads the reply's list into a new array and drops the rest of the reply, without the poll.
  virtual HRESULT ReadListNoPoll(SAFEARRAY** ppsaData, ListElementType eType, const CString& separators,
                                 LONG timeout) = 0;
  // The same into the caller's array of count elements.
  virtual HRESULT ReadListNoPoll(BSTR* values, LONG count, LONG* countRead, const CString& separators,
                                 LONG timeout) = 0;
  virtual HRESULT ReadListNoPoll(BYTE* values, LONG count, LONG* countRead, const CString& separators,
                                 LONG timeout) = 0;
  virtual HRESULT ReadListNoPoll(SHORT* values, LONG count, LONG* countRead, const CString& separators,
                                 LONG timeout) = 0;
  virtual HRESULT ReadListNoPoll(LONG* values, LONG count, LONG* countRead, const CString& separators,
                                 LONG timeout) = 0;
  virtual HRESULT ReadListNoPoll(float* values, LONG count, LONG* countRead, const CString& separators,
                                 LONG timeout) = 0;
  virtual HRESULT ReadListNoPoll(double* values, LONG count, LONG* countRead, const CString& separators,
                                 LONG timeout) = 0;

  // ---------------------------------------------------------------- block read
  // Reads one definite-length binary block into a new array, polling with the discard flag.
  virtual HRESULT ReadBinaryBlock(SAFEARRAY** ppsaData, ListElementType eType, bool seekHeader, bool discard,
                                  LONG timeout) = 0;
  virtual HRESULT ReadBinaryBlock(BYTE* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                  LONG timeout) = 0;
  virtual HRESULT ReadBinaryBlock(SHORT* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                  LONG timeout) = 0;
  virtual HRESULT ReadBinaryBlock(LONG* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                  LONG timeout) = 0;
  virtual HRESULT ReadBinaryBlock(float* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                  LONG timeout) = 0;
  virtual HRESULT ReadBinaryBlock(double* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                  LONG timeout) = 0;
  // Reads one definite-length binary block into a new array, without the poll.
  virtual HRESULT ReadBinaryBlockNoPoll(SAFEARRAY** ppsaData, ListElementType eType, bool seekHeader, bool discard,
                                        LONG timeout) = 0;
  virtual HRESULT ReadBinaryBlockNoPoll(BYTE* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                        LONG timeout) = 0;
  virtual HRESULT ReadBinaryBlockNoPoll(SHORT* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                        LONG timeout) = 0;
  virtual HRESULT ReadBinaryBlockNoPoll(LONG* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                        LONG timeout) = 0;
  virtual HRESULT ReadBinaryBlockNoPoll(float* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                        LONG timeout) = 0;
  virtual HRESULT ReadBinaryBlockNoPoll(double* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                        LONG timeout) = 0;

  // ---------------------------------------------------------------- variadic helpers
  // Pack C++ arguments into a list and call the operation of the same name.
  template <class... A>
  HRESULT Printf(const CString& format, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return Printf(format, list); }, args...);
  }
  template <class... A>
  HRESULT PrintfNoPoll(const CString& format, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return PrintfNoPoll(format, list); }, args...);
  }
  template <class... A>
  HRESULT Scanf(const CString& format, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return Scanf(format, list); }, args...);
  }
  template <class... A>
  HRESULT ScanfNoPoll(const CString& format, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return ScanfNoPoll(format, list); }, args...);
  }
  template <class... A>
  HRESULT TimedScanf(const CString& format, LONG timeout, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return TimedScanf(format, timeout, list); }, args...);
  }
  template <class... A>
  HRESULT TimedScanfNoPoll(const CString& format, LONG timeout, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return TimedScanfNoPoll(format, timeout, list); },
                                  args...);
  }
  template <class... A>
  HRESULT Queryf(const CString& writeFormat, const CString& readFormat, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return Queryf(writeFormat, readFormat, list); }, args...);
  }
  template <class... A>
  HRESULT QueryfNoPoll(const CString& writeFormat, const CString& readFormat, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return QueryfNoPoll(writeFormat, readFormat, list); },
                                  args...);
  }
  template <class... A>
  HRESULT TimedQueryf(const CString& writeFormat, const CString& readFormat, LONG timeout, A&&... args) {
    return zv::CallWithFormatArgs(
        [&](zv::FormatArgs& list) { return TimedQueryf(writeFormat, readFormat, timeout, list); }, args...);
  }
  template <class... A>
  HRESULT TimedQueryfNoPoll(const CString& writeFormat, const CString& readFormat, LONG timeout, A&&... args) {
    return zv::CallWithFormatArgs(
        [&](zv::FormatArgs& list) { return TimedQueryfNoPoll(writeFormat, readFormat, timeout, list); }, args...);
  }

 protected:
  ~IIoSession() = default;
};

// The unbuffered channel under the session. The NoPoll forms go straight to
// the bus; the polling forms add the status poll after a success. Counts are
// unsigned 32-bit; an out count may be null.
class ILowLevelIo {
 public:
  // Switches ending reads at the termination character.
  virtual HRESULT SetTerminationCharacterEnabled(bool enabled) = 0;
  // Reads that switch.
  virtual HRESULT GetTerminationCharacterEnabled(bool* pbEnabled) = 0;
  // Switches sending END with the last byte of a write.
  virtual HRESULT SetSendEndEnabled(bool enabled) = 0;
  // Reads that switch.
  virtual HRESULT GetSendEndEnabled(bool* pbEnabled) = 0;
  // One unbuffered read of up to count bytes into a new VT_UI1 array, then the poll.
  virtual HRESULT LowLevelRead(SAFEARRAY** data, ULONG count, LONG timeout) = 0;
  // One unbuffered read of up to count bytes into the caller's buffer, then the poll.
  virtual HRESULT LowLevelRead(BYTE* buffer, ULONG count, ULONG* countRead, LONG timeout) = 0;
  // The same two reads without the poll; S_MORE_DATA when the count ran out before the message ended.
  virtual HRESULT LowLevelReadNoPoll(SAFEARRAY** data, ULONG count, LONG timeout) = 0;
  virtual HRESULT LowLevelReadNoPoll(BYTE* buffer, ULONG count, ULONG* countRead, LONG timeout) = 0;
  // One unbuffered read of up to count bytes as text, then the poll.
  virtual HRESULT LowLevelReadString(BSTR* text, ULONG count, LONG timeout) = 0;
  virtual HRESULT LowLevelReadString(CString& text, ULONG count, LONG timeout) = 0;
  // The same two reads without the poll.
  virtual HRESULT LowLevelReadStringNoPoll(BSTR* text, ULONG count, LONG timeout) = 0;
  virtual HRESULT LowLevelReadStringNoPoll(CString& text, ULONG count, LONG timeout) = 0;
  // One unbuffered write of count bytes, then the poll.
  virtual HRESULT LowLevelWrite(SAFEARRAY* data, ULONG count, ULONG* countWritten, LONG timeout) = 0;
  virtual HRESULT LowLevelWrite(const BYTE* buffer, ULONG count, ULONG* countWritten, LONG timeout) = 0;
  // The same two writes without the poll.
  virtual HRESULT LowLevelWriteNoPoll(SAFEARRAY* data, ULONG count, ULONG* countWritten, LONG timeout) = 0;
  virtual HRESULT LowLevelWriteNoPoll(const BYTE* buffer, ULONG count, ULONG* countWritten, LONG timeout) = 0;
  // One unbuffered write of the text (no terminator added), then the poll.
  virtual HRESULT LowLevelWriteString(BSTR text, ULONG* countWritten, LONG timeout) = 0;
  virtual HRESULT LowLevelWriteString(const CString& text, ULONG* countWritten, LONG timeout) = 0;
  // The same two writes without the poll.
  virtual HRESULT LowLevelWriteStringNoPoll(BSTR text, ULONG* countWritten, LONG timeout) = 0;
  virtual HRESULT LowLevelWriteStringNoPoll(const CString& text, ULONG* countWritten, LONG timeout) = 0;

 protected:
  ~ILowLevelIo() = default;
};
