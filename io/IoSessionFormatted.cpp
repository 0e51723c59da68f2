// The formatted transfers of the session: a message written from a format
// and arguments, a reply read into arguments by a format, and a query that
// does both with one argument list (the write format's values first, then
// the read format's destinations: the engines advance the list as they take
// from it).
//
// Each step runs only when the one before it succeeded; the first failure is
// the result. The writes complete the message with a flush (terminator and
// END) except the NoPoll writes, which leave the text pending for a later
// write; the reads drop the rest of the reply except the NoPoll reads; a
// query first drops what is left of an earlier reply, then sends its command
// as a complete message and reads the reply, leaving its rest unread.
// Formatting or scanning failures are reported by the engines; text already
// formatted by a failed write stays pending, input not consumed by a failed
// read stays buffered until the next discard.
//
// Time-outs: the Timed and V forms run under the call's time-out. TimedScanf
// and TimedQueryf also poll under it; VScanf and VQueryf poll under the
// session's own time-out.
#include "formattedio/FormattedIo.h"
#include "io/InstrBuffer.h"
#include "io/IoSession.h"
#include "io/IoSessionShared.h"
#include "io/TimeoutScope.h"

using zv::PollAfter;

// ---------------------------------------------------------------- formatted write

HRESULT CIoSession::PrintfNoPoll(const CString& format, zv::FormatArgs& args) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  return CFormattedIo::Printf(m_buffer.get(), m_formatter, format.GetString(), args);
}

HRESULT CIoSession::Printf(const CString& format, zv::FormatArgs& args) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  HRESULT hr = CFormattedIo::Printf(m_buffer.get(), m_formatter, format.GetString(), args);
  if (SUCCEEDED(hr)) hr = FlushWrite(true, CTimeoutScope::kKeep);
  return PollAfter(*this, hr, true);
}

HRESULT CIoSession::VPrintfNoPoll(const CString& format, zv::FormatArgs& args, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return CFormattedIo::Printf(m_buffer.get(), m_formatter, format.GetString(), args);
}

HRESULT CIoSession::VPrintf(const CString& format, zv::FormatArgs& args, LONG timeout) {
  auto lock = LockSession();
  HRESULT hr = VPrintfNoPoll(format, args, timeout);
  if (SUCCEEDED(hr)) hr = FlushWrite(true, timeout);
  return PollAfter(*this, hr, true);
}

// ---------------------------------------------------------------- formatted read

HRESULT CIoSession::ScanfNoPoll(const CString& format, zv::FormatArgs& args) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  return CFormattedIo::Scanf(m_buffer.get(), m_formatter, format.GetString(), args);
}

HRESULT CIoSession::Scanf(const CString& format, zv::FormatArgs& args) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  HRESULT hr = CFormattedIo::Scanf(m_buffer.get(), m_formatter, format.GetString(), args);
  if (SUCCEEDED(hr)) hr = DiscardRead(CTimeoutScope::kKeep);
  return PollAfter(*this, hr, true);
}

HRESULT CIoSession::TimedScanfNoPoll(const CString& format, LONG timeout, zv::FormatArgs& args) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return CFormattedIo::Scanf(m_buffer.get(), m_formatter, format.GetString(), args);
}

HRESULT CIoSession::TimedScanf(const CString& format, LONG timeout, zv::FormatArgs& args) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  // The scan, the discard and the poll all run under the call's time-out.
  CTimeoutScope scope(*this, timeout);
  HRESULT hr = CFormattedIo::Scanf(m_buffer.get(), m_formatter, format.GetString(), args);
  if (SUCCEEDED(hr)) hr = DiscardRead(CTimeoutScope::kKeep);
  return PollAfter(*this, hr, true);
}

HRESULT CIoSession::VScanfNoPoll(const CString& format, zv::FormatArgs& args, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return CFormattedIo::Scanf(m_buffer.get(), m_formatter, format.GetString(), args);
}

HRESULT CIoSession::VScanf(const CString& format, zv::FormatArgs& args, LONG timeout) {
  auto lock = LockSession();
  HRESULT hr = VScanfNoPoll(format, args, timeout);
  if (SUCCEEDED(hr)) hr = DiscardRead(timeout);
  return PollAfter(*this, hr, true);  // under the session's own time-out
}

// ---------------------------------------------------------------- formatted query

HRESULT CIoSession::VQueryfNoPoll(const CString& writeFormat, const CString& readFormat, zv::FormatArgs& args,
                                  LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  // What is left of an earlier reply goes before the command is sent, so the
  // scan sees this command's reply.
  HRESULT hr = DiscardRead(CTimeoutScope::kKeep);
  if (SUCCEEDED(hr)) hr = CFormattedIo::Printf(m_buffer.get(), m_formatter, writeFormat.GetString(), args);
  if (SUCCEEDED(hr)) hr = FlushWrite(true, CTimeoutScope::kKeep);
  if (SUCCEEDED(hr)) hr = CFormattedIo::Scanf(m_buffer.get(), m_formatter, readFormat.GetString(), args);
  return hr;
}

HRESULT CIoSession::VQueryf(const CString& writeFormat, const CString& readFormat, zv::FormatArgs& args,
                            LONG timeout) {
  auto lock = LockSession();
  return PollAfter(*this, VQueryfNoPoll(writeFormat, readFormat, args, timeout), true);  // under the session's time-out
}

HRESULT CIoSession::QueryfNoPoll(const CString& writeFormat, const CString& readFormat, zv::FormatArgs& args) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  return VQueryfNoPoll(writeFormat, readFormat, args, CTimeoutScope::kKeep);
}

HRESULT CIoSession::Queryf(const CString& writeFormat, const CString& readFormat, zv::FormatArgs& args) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  return VQueryf(writeFormat, readFormat, args, CTimeoutScope::kKeep);
}

HRESULT CIoSession::TimedQueryfNoPoll(const CString& writeFormat, const CString& readFormat, LONG timeout,
                                      zv::FormatArgs& args) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return VQueryfNoPoll(writeFormat, readFormat, args, CTimeoutScope::kKeep);
}

HRESULT CIoSession::TimedQueryf(const CString& writeFormat, const CString& readFormat, LONG timeout,
                                zv::FormatArgs& args) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  // The whole query and its poll run under the call's time-out.
  CTimeoutScope scope(*this, timeout);
  return VQueryf(writeFormat, readFormat, args, CTimeoutScope::kKeep);
}
