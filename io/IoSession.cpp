#include "io/IoSession.h"

#include <new>

#include "io/InstrBuffer.h"
#include "io/TimeoutScope.h"

namespace {

// "A connection to the instrument has not been established.", returned as is
// when the session has no reporter to report it through.
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);

std::string_view Bytes(const CString& text) { return text.View(); }

}  // namespace

CIoSession::CIoSession() : m_readTerminator("\n"), m_writeTerminator("\n") {}

CIoSession::~CIoSession() = default;

HRESULT CIoSession::ConfigureTermination() { return S_OK; }

HRESULT CIoSession::ReportNotOpen() {
  if (m_reporter == nullptr) return kNotInitialized;
  return m_reporter->ReportNotInitialized("");
}

void CIoSession::DropBufferedData() noexcept {
  auto lock = LockSession();
  if (m_buffer) m_buffer->Clear();
}

// ---------------------------------------------------------------- open, close

HRESULT CIoSession::Open(const CString& /*resourceDescriptor*/, IInstrErrorPoller* poller, IErrorReporter* reporter,
                         IEnumFormatter* formatter) {
  if (poller == nullptr || reporter == nullptr || formatter == nullptr) return E_POINTER;
  auto lock = LockSession();

  m_buffer.reset();  // pending output of the old buffer is dropped, not sent
  ILowLevelIo* channel = this;
  std::unique_ptr<CInstrBuffer> buffer(
      new (std::nothrow) CInstrBuffer(channel, reporter, Bytes(m_readTerminator), Bytes(m_writeTerminator)));
  if (!buffer) {
    m_poller = nullptr;
    m_reporter = nullptr;
    m_formatter = nullptr;
    return reporter->ReportOutOfMemory("Failed to create the formatted I/O read and write buffers.");
  }
  // A read that failed leaves a reply possibly on its way; the device is
  // cleared before the next message goes out.
  buffer->SetResyncHandler([this] { Clear(); });
  m_buffer = std::move(buffer);
  m_poller = poller;
  m_reporter = reporter;
  m_formatter = formatter;
  return S_OK;
}

HRESULT CIoSession::Close() {
  auto lock = LockSession();
  m_buffer.reset();
  m_poller = nullptr;
  m_reporter = nullptr;
  m_formatter = nullptr;
  return S_OK;
}

// ---------------------------------------------------------------- terminators, byte order

CString CIoSession::GetReadTerminator() {
  auto lock = LockSession();
  return m_readTerminator;
}

void CIoSession::SetReadTerminator(const CString& terminator) {
  auto lock = LockSession();
  m_readTerminator = terminator;
  if (m_buffer) m_buffer->SetReadTerminator(Bytes(m_readTerminator));
}

CString CIoSession::GetWriteTerminator() {
  auto lock = LockSession();
  return m_writeTerminator;
}

void CIoSession::SetWriteTerminator(const CString& terminator) {
  auto lock = LockSession();
  m_writeTerminator = terminator;
  if (m_buffer) m_buffer->SetWriteTerminator(Bytes(m_writeTerminator));  // a failure is reported by the buffer
}

bool CIoSession::GetBigEndian() {
  auto lock = LockSession();
  // The flag lives in the buffer; every Open starts big-endian.
  return m_buffer ? m_buffer->GetBigEndian() : true;
}

void CIoSession::SetBigEndian(bool bigEndian) {
  auto lock = LockSession();
  if (m_buffer) m_buffer->SetBigEndian(bigEndian);
}

// ---------------------------------------------------------------- buffers, flush, discard, poll

HRESULT CIoSession::SetBufferSize(LONG selector, LONG capacity) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  return m_buffer->SetBufferSize(selector, capacity);
}

HRESULT CIoSession::GetReadBufferSize(LONG* capacity) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  return m_buffer->GetReadBufferSize(capacity);
}

HRESULT CIoSession::GetWriteBufferSize(LONG* capacity) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  return m_buffer->GetWriteBufferSize(capacity);
}

HRESULT CIoSession::FlushWrite(bool end, LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return m_buffer->FlushWrite(end);
}

HRESULT CIoSession::DiscardRead(LONG timeout) {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  CTimeoutScope scope(*this, timeout);
  return m_buffer->DiscardRead();
}

HRESULT CIoSession::PollStatus() {
  auto lock = LockSession();
  if (!m_buffer) return ReportNotOpen();
  return m_poller->PollInstrumentStatus();
}
