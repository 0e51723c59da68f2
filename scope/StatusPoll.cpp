// The instrument status poll and the instrument error queue.
//
// One query reads the four status registers at once: the standard event
// status register decides whether the operation failed, and the three
// device-specific error registers become numbered messages in the driver's
// error queue, which ErrorQuery hands out one per call, oldest first. The
// queue keeps at most kMaxErrorQueueEntries entries; when it is full the
// oldest entry is dropped and counted, so the newest errors are never lost.
//
// The poll uses only transfers without a poll of their own, so it never
// starts another poll. The queue is guarded by the driver tree's lock, which
// every COM entry of the driver and its channels holds; the queue operations
// take it again (it is re-entrant) for callers outside an entry.
#include <limits>
#include <span>

#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "core/OptionString.h"
#include "io/IIoSession.h"
#include "scope/ZorvekScope.h"

namespace {

// Keeps the session's time-out for the call.
constexpr LONG kSessionTimeout = -2;

constexpr char kRegisterQuery[] = "*ESR?;DDR?;CMR?;EXR?\n";
// The reply's fields: ESR, DDR, CMR, EXR.
constexpr int kRegisterCount = 4;
constexpr char kFieldCountDetail[] = "The register query returned an expected number of register values.";
// Event status register bits of an instrument error: query error (4),
// device-dependent error (8), execution error (16), command error (32).
constexpr LONG kEsrErrorBits = 4 | 8 | 16 | 32;

constexpr char kNoErrorMessage[] = "No error.";

struct RegisterMessage {
  ULONG code;
  const char* message;
};

// Device-dependent error register: one entry per set bit, in this order; the
// other bits make none.
constexpr RegisterMessage kDeviceDependentErrors[] = {
    {1, "Channel 1 overload condition detected."},
    {2, "Channel 2 overload condition detected."},
    {4, "Channel 3 overload condition detected."},
    {8, "Channel 4 overload condition detected."},
    {128, "External input overload condition detected."},
    {256, "Channel 1 hardware failure detected."},
    {512, "Channel 2 hardware failure detected."},
    {1024, "Channel 3 hardware failure detected."},
    {2048, "Channel 4 hardware failure detected."},
    {4096, "Trigger hardware failure detected."},
    {8192, "Timebase hardware failure detected."},
};

// Command error register: one entry for a value of the table.
constexpr RegisterMessage kCommandErrors[] = {
    {1, "Unrecognized command/query header."},
    {2, "Illegal header path."},
    {3, "Illegal number."},
    {4, "Illegal number suffix."},
    {5, "Unrecognized keyword."},
    {6, "String error."},
    {7, "GET embedded in another message."},
    {10, "Arbitrary data block expected."},
    {11, "Non-digit character in byte count field of arbitrary data block."},
    {12, "EOI detected during definite length data block transfer."},
    {13, "Extra bytes detected during definite length data block transfer."},
};

// Execution error register: one entry for a value of the table.
constexpr RegisterMessage kExecutionErrors[] = {
    {21, "Permission error. The command cannot be executed in local mode."},
    {22,
     "Environment error. The oscilloscope is not configured to correctly process a command. For instance, the "
     "oscilloscope cannot be set to RIS at a slow timebase."},
    {23, "Option error. The command applies to an option which has not been installed."},
    {24, "Unresolved parsing error."},
    {25, "Parameter error. Too many parameters specified."},
    {26, "Non-implemented command."},
    {27, "Parameter missing. A parameter was expected by the command."},
    {30, "Hex data error. A non-hexadecimal character has been detected in a hex data block."},
    {31, "Waveform error. The amount of data received does not correspond to descriptor indicators."},
    {32, "Waveform descriptor error. An invalid waveform descriptor has been detected."},
    {33, "Waveform text error. A corrupted waveform user text has been detected."},
    {34, "Waveform time error. Invalid RIS or TRIG time data has been detected."},
    {35, "Waveform data error. Invalid waveform data have been detected."},
    {36, "Panel setup error. An invalid panel setup data block has been detected."},
    {50, "No mass storage present when user attempted to access it."},
    {51, "Mass storage not formatted when user attempted to access it."},
    {53,
     "Mass storage was write protected when user attempted to create a file, to delete a file, or to format the "
     "device."},
    {54, "Bad mass storage detected during formatting."},
    {55, "Mass storage root directory full. Cannot add directory."},
    {56, "Mass storage full when user attempted to write to it."},
    {57, "Mass storage file sequence numbers exhausted (999 reached)."},
    {58, "Mass storage file not found."},
    {59, "Requested directory not found."},
    {61, "Mass storage filename not DOS compatible, or illegal filename."},
    {62, "Cannot write on mass storage because filename already exists."},
};

// The table's entry of a register value; null when the table has none.
const RegisterMessage* FindRegisterValue(std::span<const RegisterMessage> table, LONG value) {
  for (const RegisterMessage& entry : table) {
    if (static_cast<LONG>(entry.code) == value) return &entry;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- status poll

HRESULT ZorvekScope::PollInstrumentStatus() {
  if (!IsQueryInstrumentStatusEnabled()) return S_OK;

  IIoSession* session = GetIoSession();
  HRESULT hr = session->WriteStringNoPoll(kRegisterQuery, true, kSessionTimeout);
  CString reply;
  if (SUCCEEDED(hr)) hr = session->ReadStringNoPoll(reply, kSessionTimeout);
  if (FAILED(hr)) {
    session->Clear();
    return hr;
  }

  // Runs of ";" count as one; the fields end at the first empty one. One
  // field past the four tells a longer reply.
  LONG registers[kRegisterCount] = {};
  int fieldCount = 0;
  int position = 0;
  while (fieldCount <= kRegisterCount && position >= 0) {
    const CString field = reply.Tokenize(";", position);
    if (field.IsEmpty()) break;
    if (fieldCount < kRegisterCount) registers[fieldCount] = zv::ParseLeadingDecimal(field);
    ++fieldCount;
  }

  HRESULT result = S_OK;
  if (fieldCount != kRegisterCount) {
    const CString detail(kFieldCountDetail);
    result = ReportWith(zv::msg::kUnexpectedResponse,
                        [&](IErrorReporter& reporter) { return reporter.ReportUnexpectedResponse(detail); });
    session->Clear();
    if (fieldCount < kRegisterCount) return result;
  }

  const auto [esr, ddr, cmr, exr] = registers;
  if ((esr & kEsrErrorBits) != 0) result = E_FAIL;
  if (ddr != 0) {
    for (const RegisterMessage& bit : kDeviceDependentErrors) {
      if ((static_cast<ULONG>(ddr) & bit.code) != 0) AddErrorQueueEntry(bit.code, CString(bit.message));
    }
  }
  if (cmr != 0) {
    if (const RegisterMessage* entry = FindRegisterValue(kCommandErrors, cmr)) {
      AddErrorQueueEntry(entry->code, CString(entry->message));
    }
  }
  if (exr != 0) {
    if (const RegisterMessage* entry = FindRegisterValue(kExecutionErrors, exr)) {
      AddErrorQueueEntry(entry->code, CString(entry->message));
    }
  }
  return result;
}

// ---------------------------------------------------------------- error queue

void ZorvekScope::AddErrorQueueEntry(ULONG code, const CString& message) {
  ObjectLock lock(this);
  if (m_errorQueue.size() >= kMaxErrorQueueEntries) {
    m_errorQueue.pop_front();
    if (m_droppedErrorCount < std::numeric_limits<ULONG>::max()) ++m_droppedErrorCount;
  }
  m_errorQueue.push_back(ErrorQueueEntry{code, message});
}

bool ZorvekScope::TakeErrorQueueEntry(ErrorQueueEntry& entry) {
  ObjectLock lock(this);
  if (m_errorQueue.empty()) return false;
  entry = std::move(m_errorQueue.front());
  m_errorQueue.pop_front();
  return true;
}

void ZorvekScope::ClearErrorQueue() {
  ObjectLock lock(this);
  m_errorQueue.clear();
  m_droppedErrorCount = 0;
}

// ---------------------------------------------------------------- ErrorQuery

HRESULT ZorvekScope::IIviDriverUtility_ErrorQueryImpl(LONG* ErrorCode, BSTR* ErrorMessage) {
  *ErrorCode = 0;
  *ErrorMessage = nullptr;
  // The poll's own result does not matter here: what it found is queued.
  if (!IsSimulating()) static_cast<IInstrErrorPoller*>(this)->PollInstrumentStatus();

  ObjectLock lock(this);
  if (m_errorQueue.empty()) {
    *ErrorMessage = CString(kNoErrorMessage).AllocSysString();
    return S_OK;
  }
  // The text is copied out before the entry leaves the queue, so a failed
  // allocation (which throws) keeps the entry for the next call.
  const ErrorQueueEntry& oldest = m_errorQueue.front();
  *ErrorMessage = oldest.m_message.AllocSysString();
  *ErrorCode = static_cast<LONG>(oldest.m_code);
  m_errorQueue.pop_front();
  return S_OK;
}
