// Events and asynchronous transfers of the VISA session: the event queue
// length, enabling, disabling and discarding events, event handlers, waiting
// for an event, and asynchronous reads and writes, whose completion the
// library reports as an I/O-completion event.
//
// An event type or mechanism outside its enumeration is refused with
// "Unsupported VISA event type." or "Unsupported VISA event mechanism."
// before any library call; so is a VISA event type that a wait returns and
// the enumeration does not list.
//
// An asynchronous write from an array sends a copy of the array's bytes that
// the session keeps until the transfer is complete: at once when the library
// finished the write before it returned (or refused it), else when a wait of
// this session returns the write's completion event, or when the session that
// ran it is closed. The caller may free or change its array as soon as
// WriteAsync returns. The buffer forms send the caller's memory itself, which
// the caller keeps until the completion.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>

#include "io/VisaSession.h"
#include "platform/OleAuto.h"

namespace {

constexpr const char* kUnsupportedEventType = "Unsupported VISA event type.";
constexpr const char* kUnsupportedMechanism = "Unsupported VISA event mechanism.";

// The status rule's result of VI_SUCCESS_SYNC: the transfer finished before
// the call returned.
constexpr HRESULT kHrCompletedAtOnce = 0x0004009B;

// VISA event type of each VisaEventTypeEnum value; 0 marks the value that
// stands for no event type.
constexpr ViEventType kEventTypes[] = {
    VI_EVENT_IO_COMPLETION,   VI_EVENT_TRIG,        VI_EVENT_SERVICE_REQ,  0,
    VI_EVENT_EXCEPTION,       VI_EVENT_GPIB_CIC,    VI_EVENT_GPIB_TALK,    VI_EVENT_GPIB_LISTEN,
    VI_EVENT_VXI_VME_SYSFAIL, VI_EVENT_VXI_VME_SYSRESET, VI_EVENT_VXI_SIGP, VI_EVENT_VXI_VME_INTR,
    VI_EVENT_TCPIP_CONNECT,   VI_EVENT_USB_INTR,    VI_ALL_ENABLED_EVENTS,
};

// VISA mechanism of each VisaEventMechanismEnum value.
constexpr ViUInt16 kMechanisms[] = {VI_QUEUE, VI_HNDLR, VI_SUSPEND_HNDLR, VI_ALL_MECH};

std::optional<ViEventType> MapVisaEventType(VisaEventTypeEnum type) {
  if (type < 0 || static_cast<std::size_t>(type) >= std::size(kEventTypes)) return std::nullopt;
  const ViEventType visa = kEventTypes[type];
  if (visa == 0) return std::nullopt;
  return visa;
}

std::optional<VisaEventTypeEnum> MapFromVisaEventType(ViEventType visa) {
  if (visa == 0) return std::nullopt;
  const auto* found = std::find(std::begin(kEventTypes), std::end(kEventTypes), visa);
  if (found == std::end(kEventTypes)) return std::nullopt;
  return static_cast<VisaEventTypeEnum>(found - std::begin(kEventTypes));
}

std::optional<ViUInt16> MapVisaEventMechanism(VisaEventMechanismEnum mechanism) {
  if (mechanism < 0 || static_cast<std::size_t>(mechanism) >= std::size(kMechanisms)) return std::nullopt;
  return kMechanisms[mechanism];
}

// Bytes held by an array: elements of every dimension times the element size.
std::uint64_t ByteSize(const SAFEARRAY* psa) {
  if (psa->cDims == 0) return 0;
  std::uint64_t elements = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) elements *= psa->rgsabound[i].cElements;
  return elements * psa->cbElements;
}

}  // namespace

// ---------------------------------------------------------------- queue length

HRESULT CVisaCSession::SetMaxQueueLength(ULONG length) { return SetAttribute(VI_ATTR_MAX_QUEUE_LENGTH, length); }

HRESULT CVisaCSession::GetMaxQueueLength(ULONG* pulLength) { return GetAttribute(VI_ATTR_MAX_QUEUE_LENGTH, pulLength); }

// ---------------------------------------------------------------- enabling, disabling, discarding

HRESULT CVisaCSession::EnableEvent(VisaEventTypeEnum type, VisaEventMechanismEnum mechanism) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  const auto visaType = MapVisaEventType(type);
  if (!visaType) return ReportIoRefusal(kUnsupportedEventType);
  const auto visaMechanism = MapVisaEventMechanism(mechanism);
  if (!visaMechanism) return ReportIoRefusal(kUnsupportedMechanism);
  return VisaStatusToHresult(Visa().viEnableEvent(InstrumentSession(), *visaType, *visaMechanism, VI_NULL));
}

HRESULT CVisaCSession::DisableEvent(VisaEventTypeEnum type, VisaEventMechanismEnum mechanism) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  const auto visaType = MapVisaEventType(type);
  if (!visaType) return ReportIoRefusal(kUnsupportedEventType);
  const auto visaMechanism = MapVisaEventMechanism(mechanism);
  if (!visaMechanism) return ReportIoRefusal(kUnsupportedMechanism);
  return VisaStatusToHresult(Visa().viDisableEvent(InstrumentSession(), *visaType, *visaMechanism));
}

HRESULT CVisaCSession::DiscardEvents(VisaEventTypeEnum type, VisaEventMechanismEnum mechanism) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  const auto visaType = MapVisaEventType(type);
  if (!visaType) return ReportIoRefusal(kUnsupportedEventType);
  const auto visaMechanism = MapVisaEventMechanism(mechanism);
  if (!visaMechanism) return ReportIoRefusal(kUnsupportedMechanism);
  return VisaStatusToHresult(Visa().viDiscardEvents(InstrumentSession(), *visaType, *visaMechanism));
}

// ---------------------------------------------------------------- handlers

HRESULT CVisaCSession::InstallHandler(VisaEventTypeEnum type, ViHndlr handler, ViAddr userHandle) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  const auto visaType = MapVisaEventType(type);
  if (!visaType) return ReportIoRefusal(kUnsupportedEventType);
  return VisaStatusToHresult(Visa().viInstallHandler(InstrumentSession(), *visaType, handler, userHandle));
}

HRESULT CVisaCSession::UninstallHandler(VisaEventTypeEnum type, ViHndlr handler, ViAddr userHandle) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  const auto visaType = MapVisaEventType(type);
  if (!visaType) return ReportIoRefusal(kUnsupportedEventType);
  return VisaStatusToHresult(Visa().viUninstallHandler(InstrumentSession(), *visaType, handler, userHandle));
}

// ---------------------------------------------------------------- waiting

HRESULT CVisaCSession::WaitOnEvent(ULONG timeout, VisaEventTypeEnum type, VisaEventTypeEnum* occurred,
                                   ViEvent* context) {
  auto hold = LockSession();
  const ViSession session = InstrumentSession();
  if (session == 0) return ReportNotOpen();
  const auto visaType = MapVisaEventType(type);
  if (!visaType) return ReportIoRefusal(kUnsupportedEventType);

  // Copies of writes still running are let go when their completion comes
  // by: that needs the event's context, also when the caller wants none.
  const bool watchWrites = std::any_of(m_pendingWrites.begin(), m_pendingWrites.end(),
                                       [&](const zv::PendingAsyncWrite& w) { return w.session == session; });
  ViEvent ownContext = VI_NULL;
  ViEvent* contextOut = context ? context : watchWrites ? &ownContext : nullptr;

  // The wait does not hold the session: other threads go on using it, among
  // them the one whose transfer the wait is for.
  ViEventType visaOccurred = 0;
  hold.unlock();
  const ViStatus status = Visa().viWaitOnEvent(session, *visaType, timeout, &visaOccurred, contextOut);
  hold.lock();

  const HRESULT hr = VisaStatusToHresult(status);
  if (SUCCEEDED(hr) && visaOccurred == VI_EVENT_IO_COMPLETION && contextOut && *contextOut != VI_NULL) {
    ViJobId job = 0;
    if (Visa().viGetAttribute(*contextOut, VI_ATTR_JOB_ID, &job) >= VI_SUCCESS) {
      std::erase_if(m_pendingWrites,
                    [&](const zv::PendingAsyncWrite& w) { return w.session == session && w.job == job; });
    }
  }
  if (ownContext != VI_NULL) (void)Visa().viClose(ownContext);
  if (FAILED(hr)) return hr;

  const auto back = MapFromVisaEventType(visaOccurred);
  if (!back) return ReportIoRefusal(kUnsupportedEventType);
  if (occurred) *occurred = *back;
  return hr;
}

// ---------------------------------------------------------------- asynchronous transfers

HRESULT CVisaCSession::ReadAsync(BYTE* pBuf, ULONG count, ViJobId* jobId) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  if (!pBuf) return ReportNull("ReadAsync", "pBuf");
  return VisaStatusToHresult(Visa().viReadAsync(InstrumentSession(), pBuf, count, jobId));
}

HRESULT CVisaCSession::WriteAsync(const BYTE* pBuf, ULONG count, ViJobId* jobId) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  if (!pBuf) return ReportNull("WriteAsync", "pBuf");
  return VisaStatusToHresult(Visa().viWriteAsync(InstrumentSession(), pBuf, count, jobId));
}

HRESULT CVisaCSession::WriteAsync(SAFEARRAY** ppsaBuf, ULONG count, ViJobId* jobId) {
  const auto hold = LockSession();
  const ViSession session = InstrumentSession();
  if (session == 0) return ReportNotOpen();
  if (!ppsaBuf) return ReportNull("WriteAsync", "ppsaBuf");

  // A null array is refused by the platform, without a report.
  SAFEARRAY* array = *ppsaBuf;
  void* data = nullptr;
  const HRESULT accessed = SafeArrayAccessData(array, &data);
  if (FAILED(accessed)) return accessed;

  // Never send bytes from past the end of the caller's array.
  if (count > ByteSize(array)) {
    (void)SafeArrayUnaccessData(array);
    IErrorReporter* reporter = GetReporter();
    const std::string reason =
        "WriteAsync was asked for " + std::to_string(count) + " bytes of an array of " +
        std::to_string(ByteSize(array)) + ".";
    return reporter ? reporter->ReportHresult(E_INVALIDARG, reason.c_str()) : E_INVALIDARG;
  }

  std::unique_ptr<BYTE[]> copy(new (std::nothrow) BYTE[std::max<ULONG>(count, 1)]);
  if (!copy) {
    (void)SafeArrayUnaccessData(array);
    AtlThrow(E_OUTOFMEMORY);
  }
  if (count > 0) std::memcpy(copy.get(), data, count);
  const HRESULT released = SafeArrayUnaccessData(array);
  if (FAILED(released)) return released;

  // Forget the copies of sessions that are gone: their transfers ended with them.
  std::erase_if(m_pendingWrites, [&](const zv::PendingAsyncWrite& w) { return w.session != session; });

  ViJobId job = 0;
  IVisaLowLevelIo& io = *this;
  const HRESULT written = io.WriteAsync(copy.get(), count, &job);
  if (FAILED(written)) return written;
  if (jobId) *jobId = job;
  if (written != kHrCompletedAtOnce) {
    // Still running: the copy stays until the completion is seen.
    std::erase_if(m_pendingWrites, [&](const zv::PendingAsyncWrite& w) { return w.job == job; });
    m_pendingWrites.push_back({session, job, std::move(copy)});
  }
  return released;
}
