/*
 * Implements the VISA session: each operation below takes the session lock, refuses while no
 * instrument session is open, calls the library through the entry-point table and turns the
 * returned status into an HRESULT by VisaStatusToHresult, which also reports errors. Open creates
 * the default resource manager first and then the instrument session through it. Close, or a
 * failed Open, closes the manager, which takes the instrument session with it. Typed attribute
 * reads funnel into one 64-bit read and narrow the result, and typed writes widen into one 64-bit
 * write. The array and string transfers convert to and from raw buffers around the single viRead
 * or viWrite of the buffer overloads.
 */
#include "io/VisaSession.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "io/TimeoutScope.h"
#include "platform/OleAuto.h"

// Attribute values are read into a zeroed 64-bit value whose low bytes the
// library fills; narrowing it keeps exactly those bytes on a little-endian host.
static_assert(std::endian::native == std::endian::little, "attribute narrowing assumes a little-endian host");

namespace {

// Results of the reports when the session has no reporter to report through.
constexpr HRESULT kHrIoGeneral = static_cast<HRESULT>(0x80044214u);
// Returned in place of the time-out report when the session has no reporter.
constexpr HRESULT kHrIoTimeout = static_cast<HRESULT>(0x80044215u);
// Returned in place of the unknown-resource report when the session has no reporter.
constexpr HRESULT kHrResourceUnknown = static_cast<HRESULT>(0x80047060u);

// Completion codes of viRead after the status rule.
constexpr HRESULT kHrTermCharRead = 0x00040005;
// The buffer read turns this into S_MORE_DATA and kHrTermCharRead into S_OK; both leave the status
// rule as positive codes.
constexpr HRESULT kHrMaxCountRead = 0x00040006;

// How long viOpen may wait for the resource.
constexpr ViUInt32 kOpenTimeoutMs = 2000;

// Size of the text buffers handed to the library (status descriptions,
// granted lock keys, string attributes).
constexpr std::size_t kTextBufferSize = 1024;

// Storage for count + 1 bytes of a string read: on the stack for short reads,
// on the heap otherwise.
class ReadStorage {
 public:
  // The extra byte holds the NUL that the string reads append after the received bytes.
  explicit ReadStorage(ULONG count) {
    const std::size_t size = static_cast<std::size_t>(count) + 1;
    // Sixteen bytes of the local array are kept as margin: count 1007 gives 1008 + 16 = 1024 and
    // stays on the stack, while count 1008 gives 1025 and goes to the heap.
    if (size + 16 <= sizeof m_local) {
      m_data = m_local;
    } else {
      m_heap.reset(new (std::nothrow) BYTE[size]);
      // A failed allocation throws instead of returning, so the string reads never get a null
      // Data().
      if (!m_heap) AtlThrow(E_OUTOFMEMORY);
      m_data = m_heap.get();
    }
  }
  // Points into m_local or into the heap block, whichever the constructor chose; valid while the
  // object lives.
  BYTE* Data() noexcept { return m_data; }

 private:
  BYTE m_local[kTextBufferSize];
  // Empty for stack storage; frees the heap block when the storage goes out of scope.
  std::unique_ptr<BYTE[]> m_heap;
  BYTE* m_data = nullptr;
};

// Bytes held by an array: elements of every dimension times the element size.
std::uint64_t SafeArrayByteSize(const SAFEARRAY* psa) noexcept {
  // A zero-dimension array counts as holding nothing, so the write check refuses any nonzero count
  // for it.
  if (psa->cDims == 0) return 0;
  std::uint64_t elements = 1;
  // Only element counts matter, not lower bounds: a 3 by 4 array of 2-byte elements gives 12 × 2 =
  // 24 bytes.
  for (USHORT i = 0; i < psa->cDims; ++i) elements *= psa->rgsabound[i].cElements;
  return elements * psa->cbElements;
}

}  // namespace

// ================================================================ CVisaSession

HRESULT CVisaSession::ConfigureTermination() {
  VisaInterfaceTypeEnum type = VisaInterfaceTypeOther;
  const HRESULT hr = GetInterfaceType(&type);
  // Only a failure to read the interface type is passed on; the class and name reads are optional.
  if (FAILED(hr)) return hr;

  // The class and the name only refine the choice: when they cannot be read
  // the placeholders stand in and the failure is not passed on.
  CString resourceClass("OTHER");
  (void)GetResourceClass(resourceClass);
  // A resource whose class and name cannot both be read keeps the library's defaults unless its
  // interface is serial.
  CString name("UNKNOWN");
  (void)GetResourceName(name);
  // Upper-casing lets "::socket" or "::Socket" in the name match the search below.
  name.MakeUpper();

  const bool tcpip = type == VisaInterfaceTypeTcpip;
  // A name containing "::SOCKET" marks a TCPIP resource as a socket even when its class reads
  // otherwise.
  if (tcpip && name.View().find("::SOCKET") != std::string_view::npos) resourceClass = "SOCKET";
  // Only serial resources and TCPIP sockets go on; any other bus, or a TCPIP resource of another
  // class, keeps the library's settings and succeeds.
  if (type != VisaInterfaceTypeSerial && !(tcpip && resourceClass == "SOCKET")) return S_OK;

  // A byte stream has no END of its own: messages end at a line feed.
  if (HRESULT set = SetTerminationCharacter('\n'); FAILED(set)) return set;
  // The settings stop at the first failure; those already applied stay set, and Open then closes
  // the session because of the returned failure.
  if (HRESULT set = SetTerminationCharacterEnabled(true); FAILED(set)) return set;
  if (HRESULT set = SetSendEndEnabled(true); FAILED(set)) return set;
  return S_OK;
}

// ================================================================ CVisaCSession

CVisaCSession::CVisaCSession() noexcept : m_api(&zv::LibraryVisaApi()) {}

// Only the address is kept, so the table must outlive the session.
CVisaCSession::CVisaCSession(const zv::VisaApi& api) noexcept : m_api(&api) {}

// Closes no VISA session itself; m_pendingWrites releases its copies as the vector is destroyed.
CVisaCSession::~CVisaCSession() = default;

// ---------------------------------------------------------------- status rule

HRESULT CVisaCSession::VisaStatusToHresult(ViStatus status) {
  // Only exact success is S_OK; any other non-negative status goes through the mask below.
  if (status == VI_SUCCESS) return S_OK;
  IErrorReporter* reporter = GetReporter();
  // Time-outs bypass the mask and get the dedicated time-out report, or kHrIoTimeout without a
  // reporter.
  if (status == VI_ERROR_TMO) return reporter ? reporter->ReportIoTimeout(CString()) : kHrIoTimeout;

  // Keeps the sign bit and the low 12 bits and sets 0x40000: status 0x3FFF0006 gives 0x00040006
  // (kHrMaxCountRead), while 0xBFFF0015 gives 0x80040015, which is negative and reported.
  const HRESULT hr = static_cast<HRESULT>((static_cast<ViUInt32>(status) & 0x80000FFFu) | 0x00040000u);
  if (hr >= 0) return hr;  // completion codes and warnings pass without a report
  // These two statuses get the unknown-resource report instead of the generic one carrying the
  // mapped HRESULT.
  if (status == VI_ERROR_RSRC_NFOUND || status == VI_ERROR_INV_RSRC_NAME) {
    return reporter ? reporter->ReportResourceUnknown(StatusDescription(status)) : kHrResourceUnknown;
  }
  // The mapped code goes to the reporter with the library's text for the original status; without
  // a reporter the bare mapped code is returned.
  return reporter ? reporter->ReportHresult(hr, StatusDescription(status)) : hr;
}

// Never empty: falls back to the hex form when the library fails or gives an empty text.
CString CVisaCSession::StatusDescription(ViStatus status) {
  // Asked of the instrument session, else of the resource manager (a failed
  // open), else of no session; the library may refuse any of them.
  const ViObject object = m_session != 0 ? m_session : m_resourceManager;
  // Zeroed so that a call that writes nothing leaves an empty string, which selects the fallback.
  char text[kTextBufferSize] = {};
  const ViStatus described = Visa().viStatusDesc(object, status, text);
  // Forces a terminator even if the library filled all 1024 bytes.
  text[kTextBufferSize - 1] = '\0';
  // A warning status from viStatusDesc still counts, since it is not below VI_SUCCESS.
  if (described >= VI_SUCCESS && text[0] != '\0') return CString(text);

  CString fallback;
  // The status is printed as its unsigned bit pattern, so a negative error code shows as eight hex
  // digits.
  fallback.Format("VISA status 0x%08X", static_cast<unsigned>(status));
  return fallback;
}

// Used for null out pointers and buffers; without a reporter the caller sees E_POINTER.
HRESULT CVisaCSession::ReportNull(const char* method, const char* parameter) {
  IErrorReporter* reporter = GetReporter();
  return reporter ? reporter->ReportNullPointer(method, parameter, CString()) : E_POINTER;
}

// Used for enumeration values the library has no mapping for and for a failed array allocation;
// kHrIoGeneral without a reporter.
HRESULT CVisaCSession::ReportIoRefusal(const char* detail) {
  IErrorReporter* reporter = GetReporter();
  return reporter ? reporter->ReportIoGeneral(detail) : kHrIoGeneral;
}

// Unreported and noexcept, so it can run on the failure path of Open without replacing the error
// being returned.
void CVisaCSession::DropVisaSessions() noexcept {
  // Closing the resource manager closes every session opened through it.
  if (m_resourceManager != 0) (void)Visa().viClose(m_resourceManager);
  // Cleared even if viClose failed, so a later Close or Open does not close the same handle again.
  m_resourceManager = 0;
  // The instrument session went with the manager, so its handle is forgotten without a viClose of
  // its own.
  m_session = 0;
}

// ---------------------------------------------------------------- open, close

HRESULT CVisaCSession::Open(const CString& resourceDescriptor, IInstrErrorPoller* poller, IErrorReporter* reporter,
                            IEnumFormatter* formatter) {
  const auto hold = LockSession();
  // The base open runs first and keeps the reporter used by the status rule below; if it fails, no
  // VISA call is made.
  HRESULT hr = CIoSession::Open(resourceDescriptor, poller, reporter, formatter);
  if (FAILED(hr)) return hr;

  // A session opened before is replaced, not leaked.
  DropVisaSessions();

  // Kept local so that m_resourceManager is only set once the manager exists.
  ViSession resourceManager = 0;
  hr = VisaStatusToHresult(Visa().viOpenDefaultRM(&resourceManager));
  if (SUCCEEDED(hr)) {
    // Stored before viOpen, so a failed viOpen takes its status description from the manager, and
    // the failure path closes it.
    m_resourceManager = resourceManager;
    ViSession session = 0;
    // viOpen gets the fixed 2000 ms open time-out, independent of the session's time-out
    // attribute.
    hr = VisaStatusToHresult(
        Visa().viOpen(resourceManager, resourceDescriptor.GetString(), VI_NO_LOCK, kOpenTimeoutMs, &session));
    if (SUCCEEDED(hr)) {
      // Set before ConfigureTermination, whose attribute reads refuse while m_session is 0.
      m_session = session;
      hr = ConfigureTermination();  // a warning of viOpen is not passed on
    }
  }
  // One path for failures of the manager, of viOpen and of the termination settings.
  if (FAILED(hr)) {
    // A failed open leaves nothing open behind it.
    DropVisaSessions();
    (void)CIoSession::Close();
  }
  // Success here is always S_OK, since ConfigureTermination returns S_OK whenever it succeeds.
  return hr;
}

HRESULT CVisaCSession::Close() {
  const auto hold = LockSession();
  HRESULT closed = S_OK;
  // One viClose of the manager ends the instrument session too; an object already closed skips the
  // call.
  if (m_resourceManager != 0) closed = VisaStatusToHresult(Visa().viClose(m_resourceManager));
  m_resourceManager = 0;
  m_session = 0;
  // Copies kept for asynchronous writes belong to the sessions just closed.
  m_pendingWrites.clear();
  // The base close runs even after a failed viClose.
  const HRESULT base = CIoSession::Close();
  // A library failure takes precedence over the base result.
  return FAILED(closed) ? closed : base;
}

// ---------------------------------------------------------------- status byte, clear, lock

HRESULT CVisaCSession::ReadStatusBte(SHORT* psStatusByte) {
  const auto hold = LockSession();
  // The open check comes before the pointer check, so a closed session reports not-open even for a
  // null pointer.
  if (m_session == 0) return ReportNotOpen();
  if (!psStatusByte) return ReportNull("ReadStatusBte", "psStatusByte");
  ViUInt16 statusByte = 0;
  const HRESULT hr = VisaStatusToHresult(Visa().viReadSTB(m_session, &statusByte));
  // The out value is left untouched on failure.
  if (SUCCEEDED(hr)) *psStatusByte = static_cast<SHORT>(statusByte);
  return hr;
}

HRESULT CVisaCSession::Clear() {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  const HRESULT hr = VisaStatusToHresult(Visa().viClear(m_session));
  // Whatever was buffered belongs to the messages the clear ended.
  DropBufferedData();
  // The clear's result is returned, but the buffers are dropped either way.
  return hr;
}

HRESULT CVisaCSession::Lock(SessionAccessModeEnum mode, ULONG timeout, const CString& requestedKey,
                            CString& accessKey) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  ViAccessMode lockType = VI_NO_LOCK;
  switch (mode) {
    case SessionAccessModeExclusive: lockType = VI_EXCLUSIVE_LOCK; break;
    case SessionAccessModeShared: lockType = VI_SHARED_LOCK; break;
    // Any other mode, including no lock, is refused before a library call.
    default: return ReportIoRefusal("Unsupported VISA session access mode.");
  }
  char granted[kTextBufferSize] = {};
  const HRESULT hr =
      VisaStatusToHresult(Visa().viLock(m_session, lockType, timeout, requestedKey.GetString(), granted));
  if (SUCCEEDED(hr)) {
    // Forces a terminator even if the library filled the whole buffer; accessKey stays unchanged
    // on failure.
    granted[kTextBufferSize - 1] = '\0';
    accessKey = granted;
  }
  return hr;
}

HRESULT CVisaCSession::Unlock() {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  return VisaStatusToHresult(Visa().viUnlock(m_session));
}

// ---------------------------------------------------------------- time-out and termination attributes

HRESULT CVisaCSession::SetTimeout(LONG timeout) {
  // The value's bits: -1 is VI_TMO_INFINITE, 0 VI_TMO_IMMEDIATE.
  return SetAttribute(VI_ATTR_TMO_VALUE, static_cast<ULONG>(timeout));
}

HRESULT CVisaCSession::GetTimeout(LONG* plTimeout) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!plTimeout) return ReportNull("GetTimeout", "plTimeout");
  ULONG timeout = 0;
  const HRESULT hr = GetAttribute(VI_ATTR_TMO_VALUE, &timeout);
  // The 32-bit pattern is reinterpreted, so 0xFFFFFFFF comes back as -1.
  if (SUCCEEDED(hr)) *plTimeout = static_cast<LONG>(timeout);
  return hr;
}

HRESULT CVisaCSession::SetTerminationCharacter(char termChar) {
  // Going through unsigned char keeps the value in 0..255: '\xFF' on a signed-char host becomes
  // 255, not 0xFFFFFFFF.
  return SetAttribute(VI_ATTR_TERMCHAR, static_cast<ULONG>(static_cast<unsigned char>(termChar)));
}

HRESULT CVisaCSession::GetTerminationCharacter(char* pcTermChar) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!pcTermChar) return ReportNull("GetTerminationCharacter", "pcTermChar");
  *pcTermChar = 0;
  ULONG termChar = 0;
  const HRESULT hr = GetAttribute(VI_ATTR_TERMCHAR, &termChar);
  // Only the low byte is kept; any higher bits of the attribute are dropped.
  if (SUCCEEDED(hr)) *pcTermChar = static_cast<char>(termChar & 0xFF);
  return hr;
}

HRESULT CVisaCSession::SetTerminationCharacterEnabled(bool enabled) {
  // The bool overload stores 1 or 0.
  return SetAttribute(VI_ATTR_TERMCHAR_EN, enabled);
}

HRESULT CVisaCSession::GetTerminationCharacterEnabled(bool* pbEnabled) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!pbEnabled) return ReportNull("GetTerminationCharacterEnabled", "pbEnabled");
  // The bool read clears *pbValue first, so it reads false on failure.
  return GetAttribute(VI_ATTR_TERMCHAR_EN, pbEnabled);
}

HRESULT CVisaCSession::SetSendEndEnabled(bool enabled) { return SetAttribute(VI_ATTR_SEND_END_EN, enabled); }

// Has no checks of its own: the bool GetAttribute checks the session and the pointer, and a null
// report names "GetAttribute".
HRESULT CVisaCSession::GetSendEndEnabled(bool* pbEnabled) { return GetAttribute(VI_ATTR_SEND_END_EN, pbEnabled); }

// ---------------------------------------------------------------- unbuffered reads

HRESULT CVisaCSession::LowLevelReadNoPoll(BYTE* buffer, ULONG count, ULONG* countRead, LONG timeout) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  // countRead may be null; only the buffer is required.
  if (!buffer) return ReportNull("LowLevelReadNoPoll", "pBuf");
  const CTimeoutScope scope(*this, timeout);
  ViUInt32 received = 0;
  // Warnings come back positive from the status rule and are only remapped below.
  HRESULT hr = VisaStatusToHresult(Visa().viRead(m_session, buffer, count, &received));
  // Also after a failure: a time-out still tells how much arrived.
  if (countRead) *countRead = received;
  // S_OK: this read completed a message; S_MORE_DATA: the message goes on.
  if (hr == kHrMaxCountRead) {
    hr = S_MORE_DATA;
  } else if (hr == kHrTermCharRead) {
    hr = S_OK;
  }
  // Any other positive code passes through unchanged.
  return hr;
}

HRESULT CVisaCSession::LowLevelReadNoPoll(SAFEARRAY** data, ULONG count, LONG timeout) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!data) return ReportNull("LowLevelReadNoPoll", "ppsaBuf");
  *data = nullptr;

  // The array is created at the full count and shrunk later to what arrived.
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
  // An allocation failure is reported as an I/O refusal, leaving *data null.
  if (!array) return ReportIoRefusal("LowLevelReadNoPoll could not allocate SAFEARRAY.");

  void* bytes = nullptr;
  ULONG received = 0;
  HRESULT hr = SafeArrayAccessData(array, &bytes);
  if (SUCCEEDED(hr)) {
    BYTE none = 0;  // an empty array may have no data to point at
    const HRESULT read = LowLevelReadNoPoll(bytes ? static_cast<BYTE*>(bytes) : &none, count, &received, timeout);
    // Unaccess runs even after a failed read, so the array is released before it can be destroyed.
    const HRESULT released = SafeArrayUnaccessData(array);
    // A S_MORE_DATA of the read is not passed on: the array's size tells.
    hr = FAILED(read) ? read : released;
  }
  // Count 100 with 12 bytes received shrinks the array to 12 elements with lower bound 0; a full
  // read keeps its size.
  if (SUCCEEDED(hr) && received < count) {
    SAFEARRAYBOUND bound{received, 0};
    hr = SafeArrayRedim(array, &bound);
  }
  if (FAILED(hr)) {
    // Any failure, a time-out with partial data included, destroys the array, so *data stays null
    // and no partial array is handed out.
    SafeArrayDestroy(array);
    return hr;
  }
  *data = array;
  return hr;
}

HRESULT CVisaCSession::LowLevelReadStringNoPoll(CString& text, ULONG count, LONG timeout) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  // Needs count + 1 bytes; counts up to 1007 stay on the stack.
  ReadStorage storage(count);
  ULONG received = 0;
  // S_MORE_DATA counts as success, so a partial message is still stored.
  const HRESULT hr = LowLevelReadNoPoll(storage.Data(), count, &received, timeout);
  if (SUCCEEDED(hr)) {
    // received never exceeds count, so the terminator lands inside the count + 1 bytes; text stays
    // unchanged on failure.
    storage.Data()[received] = 0;
    text = reinterpret_cast<const char*>(storage.Data());  // the text up to its first NUL
  }
  return hr;
}

HRESULT CVisaCSession::LowLevelReadStringNoPoll(BSTR* text, ULONG count, LONG timeout) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  // *text is cleared next, so it reads null on every later failure.
  if (!text) return ReportNull("LowLevelReadStringNoPoll", "pbstrBuf");
  *text = nullptr;
  ReadStorage storage(count);
  ULONG received = 0;
  const HRESULT hr = LowLevelReadNoPoll(storage.Data(), count, &received, timeout);
  if (SUCCEEDED(hr)) {
    storage.Data()[received] = 0;
    const char* bytes = reinterpret_cast<const char*>(storage.Data());
    // strlen stops at the first NUL, so bytes after an embedded NUL are not converted.
    BSTR converted = AnsiToBstr(std::string_view(bytes, std::strlen(bytes)));
    // A failed conversion throws instead of returning.
    if (!converted) AtlThrow(E_OUTOFMEMORY);
    *text = converted;
  }
  return hr;
}

// ---------------------------------------------------------------- unbuffered writes

HRESULT CVisaCSession::LowLevelWriteNoPoll(const BYTE* buffer, ULONG count, ULONG* countWritten, LONG timeout) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!buffer) return ReportNull("LowLevelWriteNoPoll", "pBuf");
  const CTimeoutScope scope(*this, timeout);
  ViUInt32 sent = 0;
  const HRESULT hr = VisaStatusToHresult(Visa().viWrite(m_session, buffer, count, &sent));
  // countWritten is left untouched on failure, unlike the read, which reports partial counts.
  if (SUCCEEDED(hr) && countWritten) *countWritten = sent;
  return hr;
}

HRESULT CVisaCSession::LowLevelWriteNoPoll(SAFEARRAY* data, ULONG count, ULONG* countWritten, LONG timeout) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!data) return ReportNull("LowLevelWriteNoPoll", "psaBuf");
  // Never send bytes from past the end of the caller's array.
  if (count > SafeArrayByteSize(data)) {
    IErrorReporter* reporter = GetReporter();
    if (!reporter) return E_INVALIDARG;
    // A count of 10 against an 8-byte array is refused here, with the count printed in decimal as
    // the invalid value.
    return reporter->ReportInvalidValue("LowLevelWriteNoPoll", "count", std::to_string(count).c_str(), CString());
  }
  void* bytes = nullptr;
  const HRESULT accessed = SafeArrayAccessData(data, &bytes);
  // An access failure is returned as it is, without a report.
  if (FAILED(accessed)) return accessed;
  const BYTE none = 0;  // an empty array may have no data to point at
  const HRESULT written =
      LowLevelWriteNoPoll(bytes ? static_cast<const BYTE*>(bytes) : &none, count, countWritten, timeout);
  // Unaccess runs even after a failed write; the write's failure wins.
  const HRESULT released = SafeArrayUnaccessData(data);
  return FAILED(written) ? written : released;
}

HRESULT CVisaCSession::LowLevelWriteStringNoPoll(const CString& text, ULONG* countWritten, LONG timeout) {
  // Sends GetLength bytes, embedded NULs included; the open and null checks are those of the
  // buffer overload.
  return LowLevelWriteNoPoll(reinterpret_cast<const BYTE*>(text.GetString()), static_cast<ULONG>(text.GetLength()),
                             countWritten, timeout);
}

HRESULT CVisaCSession::LowLevelWriteStringNoPoll(BSTR text, ULONG* countWritten, LONG timeout) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!text) return ReportNull("LowLevelWriteStringNoPoll", "bstrBuf");
  const std::string bytes = BstrToAnsi(text);
  // strlen ends the data at the first NUL, so text after an embedded NUL is not sent.
  return LowLevelWriteNoPoll(reinterpret_cast<const BYTE*>(bytes.c_str()),
                             static_cast<ULONG>(std::strlen(bytes.c_str())), countWritten, timeout);
}

// ---------------------------------------------------------------- protocol and trigger

HRESULT CVisaCSession::SetProtocol(VisaIoProtocolEnum protocol) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  // Values outside 0..4 are refused before the library sees them.
  if (protocol < VisaIoProtocolNormal || protocol > VisaIoProtocolUsbtmcVendor) {
    return ReportIoRefusal("Unsupported VISA I/O protocol.");
  }
  // VI_PROT_NORMAL (1) to VI_PROT_USBTMC_VENDOR (5) in the order of the enumeration.
  return SetAttribute(VI_ATTR_IO_PROT, static_cast<USHORT>(protocol + 1));
}

HRESULT CVisaCSession::GetProtocol(VisaIoProtocolEnum* peProtocol) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!peProtocol) return ReportNull("GetProtocol", "peProtocol");
  USHORT protocol = 0;
  const HRESULT hr = GetAttribute(VI_ATTR_IO_PROT, &protocol);
  if (FAILED(hr)) return hr;
  // A value read back outside the five known protocols is refused, leaving *peProtocol unchanged.
  if (protocol < VI_PROT_NORMAL || protocol > VI_PROT_USBTMC_VENDOR) {
    return ReportIoRefusal("Unsupported VISA I/O protocol.");
  }
  *peProtocol = static_cast<VisaIoProtocolEnum>(protocol - 1);
  return hr;
}

HRESULT CVisaCSession::AssertTrigger(VisaTriggerProtocolEnum protocol) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  ViUInt16 visaProtocol = VI_TRIG_PROT_DEFAULT;
  switch (protocol) {
    case VisaTriggerProtocolDefault: visaProtocol = VI_TRIG_PROT_DEFAULT; break;
    case VisaTriggerProtocolOn: visaProtocol = VI_TRIG_PROT_ON; break;
    case VisaTriggerProtocolOff: visaProtocol = VI_TRIG_PROT_OFF; break;
    case VisaTriggerProtocolSync: visaProtocol = VI_TRIG_PROT_SYNC; break;
    // Values other than the four listed are refused without a library call.
    default: return ReportIoRefusal("Unsupported VISA trigger protocol.");
  }
  return VisaStatusToHresult(Visa().viAssertTrigger(m_session, visaProtocol));
}

// ---------------------------------------------------------------- attributes

HRESULT CVisaCSession::SetAttribute(ViAttr, const CString&) {
  // VISA defines no writable string attribute.
  return E_NOTIMPL;
}

// true becomes 1 and false 0 before the 64-bit write.
HRESULT CVisaCSession::SetAttribute(ViAttr attribute, bool value) {
  return SetAttribute(attribute, static_cast<ULONGLONG>(value ? 1 : 0));
}

// Every numeric setter ends here, so the open check is made once per call.
HRESULT CVisaCSession::SetAttribute(ViAttr attribute, ULONGLONG value) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  // The value goes to the library as 64 bits whatever the attribute's width.
  return VisaStatusToHresult(Visa().viSetAttribute(m_session, attribute, value));
}

HRESULT CVisaCSession::SetAttribute(ViAttr attribute, ULONG value) {
  return SetAttribute(attribute, static_cast<ULONGLONG>(value));
}

HRESULT CVisaCSession::SetAttribute(ViAttr attribute, USHORT value) {
  return SetAttribute(attribute, static_cast<ULONGLONG>(value));
}

HRESULT CVisaCSession::SetAttribute(ViAttr attribute, BYTE value) {
  return SetAttribute(attribute, static_cast<ULONGLONG>(value));
}

HRESULT CVisaCSession::GetAttribute(ViAttr attribute, CString& value) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  char text[kTextBufferSize] = {};
  // The buffer starts zeroed, so a short string is terminated by the library or by the zeros after
  // it.
  const HRESULT hr = VisaStatusToHresult(Visa().viGetAttribute(m_session, attribute, text));
  if (SUCCEEDED(hr)) {
    text[kTextBufferSize - 1] = '\0';
    // Forced terminator above; value stays unchanged on failure.
    value = text;
  }
  return hr;
}

HRESULT CVisaCSession::GetAttribute(ViAttr attribute, bool* pbValue) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!pbValue) return ReportNull("GetAttribute", "pbValue");
  *pbValue = false;
  ULONGLONG value = 0;
  const HRESULT hr = GetAttribute(attribute, &value);
  // Any nonzero value reads as true.
  if (SUCCEEDED(hr)) *pbValue = value != 0;
  return hr;
}

HRESULT CVisaCSession::GetAttribute(ViAttr attribute, ULONGLONG* pullValue) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!pullValue) return ReportNull("GetAttribute", "pullValue");
  // The library writes as many bytes as the attribute has, which need not be
  // the width the caller asked for: read into a zeroed 64-bit value.
  ViUInt64 value = 0;
  // Only the bytes the attribute has are written; the rest keep the zeros of the initialiser.
  const HRESULT hr = VisaStatusToHresult(Visa().viGetAttribute(m_session, attribute, &value));
  if (SUCCEEDED(hr)) *pullValue = value;
  return hr;
}

HRESULT CVisaCSession::GetAttribute(ViAttr attribute, ULONG* pulValue) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!pulValue) return ReportNull("GetAttribute", "pulValue");
  ULONGLONG value = 0;
  const HRESULT hr = GetAttribute(attribute, &value);
  // Keeps the low 32 bits, which on the little-endian host checked above are the bytes a 32-bit
  // attribute filled.
  if (SUCCEEDED(hr)) *pulValue = static_cast<ULONG>(value);
  return hr;
}

HRESULT CVisaCSession::GetAttribute(ViAttr attribute, USHORT* pusValue) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!pusValue) return ReportNull("GetAttribute", "pusValue");
  ULONGLONG value = 0;
  const HRESULT hr = GetAttribute(attribute, &value);
  // Keeps the low 16 bits of the zero-filled read.
  if (SUCCEEDED(hr)) *pusValue = static_cast<USHORT>(value);
  return hr;
}

HRESULT CVisaCSession::GetAttribute(ViAttr attribute, BYTE* puchValue) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!puchValue) return ReportNull("GetAttribute", "puchValue");
  ULONGLONG value = 0;
  const HRESULT hr = GetAttribute(attribute, &value);
  // Keeps the low 8 bits of the zero-filled read.
  if (SUCCEEDED(hr)) *puchValue = static_cast<BYTE>(value);
  return hr;
}

// ---------------------------------------------------------------- session information used by Open

HRESULT CVisaCSession::GetResourceName(CString& name) { return GetAttribute(VI_ATTR_RSRC_NAME, name); }

// Reads the class through the string GetAttribute; resourceClass stays unchanged on failure.
HRESULT CVisaCSession::GetResourceClass(CString& resourceClass) {
  return GetAttribute(VI_ATTR_RSRC_CLASS, resourceClass);
}

HRESULT CVisaCSession::GetInterfaceType(VisaInterfaceTypeEnum* peType) {
  const auto hold = LockSession();
  if (m_session == 0) return ReportNotOpen();
  if (!peType) return ReportNull("GetInterfaceType", "peType");
  *peType = VisaInterfaceTypeOther;
  USHORT type = 0;
  const HRESULT hr = GetAttribute(VI_ATTR_INTF_TYPE, &type);
  // VI_INTF_GPIB (1) to VI_INTF_USB (7) in the order of the enumeration.
  if (SUCCEEDED(hr) && type >= VI_INTF_GPIB && type <= VI_INTF_USB) {
    *peType = static_cast<VisaInterfaceTypeEnum>(type - 1);
  }
  // A successful read of a type outside 1..7, such as 0 or 8, still returns success with
  // VisaInterfaceTypeOther.
  return hr;
}
