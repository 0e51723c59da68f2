// The instrument session over the VISA library: CVisaSession adds the VISA
// interfaces to CIoSession and picks the termination settings of a freshly
// opened resource; CVisaCSession holds the VISA session handles and implements
// every operation that needs the bus (open and close, clear, lock, trigger,
// status byte, attributes, the unbuffered reads and writes).
//
// Every VISA status becomes an HRESULT by one rule (VisaStatusToHresult):
// success stays S_OK; a time-out is the I/O time-out report; any other status s
// gives (s & 0x80000FFF) | 0x40000, so warnings become positive success codes
// returned without a report, and errors are reported with the library's
// description of the status (a resource that is not there or whose name is
// malformed as "Unknown resource.").
//
// A closed session makes no library call: every operation other than Open and
// Close answers "A connection to the instrument has not been established."
// (through the reporter when there is one, else as a bare HRESULT).
//
// None of these interfaces is reference counted; the session takes no lock of
// its own, its callers serialise access.
#pragma once

#include <memory>
#include <vector>

#include "io/IIoSession.h"
#include "io/IoSession.h"
#include "io/VisaApi.h"
#include "platform/ComSafeArray.h"
#include "platform/visa/visa.h"

// ---------------------------------------------------------------- enumerations
// Values outside these lists may arrive from callers and are refused.

// Value of VI_ATTR_IO_PROT.
enum VisaIoProtocolEnum : LONG {
  VisaIoProtocolNormal = 0,        // VI_PROT_NORMAL
  VisaIoProtocolFdc = 1,           // VI_PROT_FDC
  VisaIoProtocolHs488 = 2,         // VI_PROT_HS488
  VisaIoProtocol4882Strings = 3,   // VI_PROT_4882_STRS
  VisaIoProtocolUsbtmcVendor = 4,  // VI_PROT_USBTMC_VENDOR
};

// Protocol of AssertTrigger.
enum VisaTriggerProtocolEnum : LONG {
  VisaTriggerProtocolDefault = 0,  // VI_TRIG_PROT_DEFAULT
  VisaTriggerProtocolOn = 1,       // VI_TRIG_PROT_ON
  VisaTriggerProtocolOff = 2,      // VI_TRIG_PROT_OFF
  VisaTriggerProtocolSync = 3,     // VI_TRIG_PROT_SYNC
};

// The bus of a resource (VI_ATTR_INTF_TYPE); 7 is never produced.
enum VisaInterfaceTypeEnum : LONG {
  VisaInterfaceTypeGpib = 0,
  VisaInterfaceTypeVxi = 1,
  VisaInterfaceTypeGpibVxi = 2,
  VisaInterfaceTypeSerial = 3,
  VisaInterfaceTypePxi = 4,
  VisaInterfaceTypeTcpip = 5,
  VisaInterfaceTypeUsb = 6,
  VisaInterfaceTypeOther = 8,
};

// Address spaces of register and memory access.
enum VisaAddressSpaceEnum : LONG {
  VisaAddressSpaceA16 = 0,
  VisaAddressSpaceA24 = 1,
  VisaAddressSpaceA32 = 2,
  VisaAddressSpaceA64 = 3,
  VisaAddressSpacePxiConfig = 4,
  VisaAddressSpacePxiBar0 = 5,
  VisaAddressSpacePxiBar1 = 6,
  VisaAddressSpacePxiBar2 = 7,
  VisaAddressSpacePxiBar3 = 8,
  VisaAddressSpacePxiBar4 = 9,
  VisaAddressSpacePxiBar5 = 10,
  VisaAddressSpacePxiAllocated = 11,
};

// Element widths of Move and MoveAsync.
enum VisaDataWidthEnum : LONG {
  VisaDataWidth8 = 0,
  VisaDataWidth16 = 1,
  VisaDataWidth32 = 2,
  VisaDataWidth64 = 3,
};

// Event types; 3 is not supported.
enum VisaEventTypeEnum : LONG {
  VisaEventIoCompletion = 0,
  VisaEventTrigger = 1,
  VisaEventServiceRequest = 2,
  VisaEventException = 4,
  VisaEventGpibControllerInCharge = 5,
  VisaEventGpibTalk = 6,
  VisaEventGpibListen = 7,
  VisaEventVxiVmeSysfail = 8,
  VisaEventVxiVmeSysreset = 9,
  VisaEventVxiSignal = 10,
  VisaEventVxiVmeInterrupt = 11,
  VisaEventTcpipConnect = 12,
  VisaEventUsbInterrupt = 13,
  VisaEventAllEnabled = 14,
};

// Event mechanisms.
enum VisaEventMechanismEnum : LONG {
  VisaEventMechanismQueue = 0,
  VisaEventMechanismHandler = 1,
  VisaEventMechanismSuspendHandler = 2,
  VisaEventMechanismAll = 3,
};

// ---------------------------------------------------------------- interfaces

// VISA-specific session operations.
class IVisaIoSession : public virtual IIoSession {
 public:
  // Sets VI_ATTR_IO_PROT.
  virtual HRESULT SetProtocol(VisaIoProtocolEnum protocol) = 0;
  // Reads VI_ATTR_IO_PROT.
  virtual HRESULT GetProtocol(VisaIoProtocolEnum* peProtocol) = 0;
  // Sets an attribute; the string form answers E_NOTIMPL (VISA has no writable string attribute).
  virtual HRESULT SetAttribute(ViAttr attribute, const CString& value) = 0;
  virtual HRESULT SetAttribute(ViAttr attribute, bool value) = 0;
  virtual HRESULT SetAttribute(ViAttr attribute, ULONGLONG value) = 0;
  virtual HRESULT SetAttribute(ViAttr attribute, ULONG value) = 0;
  virtual HRESULT SetAttribute(ViAttr attribute, USHORT value) = 0;
  virtual HRESULT SetAttribute(ViAttr attribute, BYTE value) = 0;
  // A string literal would silently pick the bool form: pass a CString.
  HRESULT SetAttribute(ViAttr attribute, const char* value) = delete;
  // Reads an attribute; the out value is written only on success (the bool form: false on failure).
  virtual HRESULT GetAttribute(ViAttr attribute, CString& value) = 0;
  virtual HRESULT GetAttribute(ViAttr attribute, bool* pbValue) = 0;
  virtual HRESULT GetAttribute(ViAttr attribute, ULONGLONG* pullValue) = 0;
  virtual HRESULT GetAttribute(ViAttr attribute, ULONG* pulValue) = 0;
  virtual HRESULT GetAttribute(ViAttr attribute, USHORT* pusValue) = 0;
  virtual HRESULT GetAttribute(ViAttr attribute, BYTE* puchValue) = 0;

 protected:
  ~IVisaIoSession() = default;
};

// Unbuffered VISA transfers beyond ILowLevelIo.
class IVisaLowLevelIo : public virtual ILowLevelIo {
 public:
  // Starts an asynchronous read; completion comes as an I/O-completion event.
  virtual HRESULT ReadAsync(BYTE* pBuf, ULONG count, ViJobId* jobId) = 0;
  // Starts an asynchronous write from the caller's array; the session keeps
  // its own copy of the bytes, so the array may be freed at once.
  virtual HRESULT WriteAsync(SAFEARRAY** ppsaBuf, ULONG count, ViJobId* jobId) = 0;
  // Starts an asynchronous write from the caller's buffer.
  virtual HRESULT WriteAsync(const BYTE* pBuf, ULONG count, ViJobId* jobId) = 0;
  // Asserts a software or hardware trigger.
  virtual HRESULT AssertTrigger(VisaTriggerProtocolEnum protocol) = 0;

 protected:
  ~IVisaLowLevelIo() = default;
};

// What the library knows about the open resource.
class IVisaSessionInfo {
 public:
  // VI_ATTR_RSRC_NAME; unchanged on failure.
  virtual HRESULT GetResourceName(CString& name) = 0;
  // VI_ATTR_INTF_INST_NAME; unchanged on failure.
  virtual HRESULT GetInterfaceName(CString& name) = 0;
  // VI_ATTR_INTF_TYPE mapped; VisaInterfaceTypeOther on failure.
  virtual HRESULT GetInterfaceType(VisaInterfaceTypeEnum* peType) = 0;
  // VI_ATTR_INTF_NUM; 0 on failure.
  virtual HRESULT GetInterfaceNumber(USHORT* pusNumber) = 0;
  // VI_ATTR_RSRC_CLASS; unchanged on failure.
  virtual HRESULT GetResourceClass(CString& resourceClass) = 0;
  // VI_ATTR_RSRC_MANF_NAME; unchanged on failure.
  virtual HRESULT GetResourceManufacturerName(CString& name) = 0;
  // VI_ATTR_RSRC_MANF_ID; 0 on failure.
  virtual HRESULT GetManufacturerId(USHORT* pusId) = 0;

 protected:
  ~IVisaSessionInfo() = default;
};

// Register and memory access of register-based and memory-mapped instruments.
class IVisaMemoryIo {
 public:
  virtual HRESULT In8(VisaAddressSpaceEnum space, ULONGLONG offset, BYTE* puVal) = 0;
  virtual HRESULT In16(VisaAddressSpaceEnum space, ULONGLONG offset, USHORT* psVal) = 0;
  virtual HRESULT In32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG* plVal) = 0;
  virtual HRESULT In64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONGLONG* pllVal) = 0;
  virtual HRESULT Out8(VisaAddressSpaceEnum space, ULONGLONG offset, BYTE value) = 0;
  virtual HRESULT Out16(VisaAddressSpaceEnum space, ULONGLONG offset, USHORT value) = 0;
  virtual HRESULT Out32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG value) = 0;
  virtual HRESULT Out64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONGLONG value) = 0;
  // Block reads: into a typed array object (replaced by the result), into a new SAFEARRAY, into a buffer.
  virtual HRESULT MoveIn8(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, CComSafeArray<BYTE>& values) = 0;
  virtual HRESULT MoveIn8(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY** ppsaBuf) = 0;
  virtual HRESULT MoveIn8(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, BYTE* pBuf) = 0;
  virtual HRESULT MoveIn16(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,
                           CComSafeArray<USHORT>& values) = 0;
  virtual HRESULT MoveIn16(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY** ppsaBuf) = 0;
  virtual HRESULT MoveIn16(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, USHORT* pBuf) = 0;
  virtual HRESULT MoveIn32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, CComSafeArray<ULONG>& values) = 0;
  virtual HRESULT MoveIn32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY** ppsaBuf) = 0;
  virtual HRESULT MoveIn32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, ULONG* pBuf) = 0;
  virtual HRESULT MoveIn64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,
                           CComSafeArray<ULONGLONG>& values) = 0;
  virtual HRESULT MoveIn64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY** ppsaBuf) = 0;
  virtual HRESULT MoveIn64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, ULONGLONG* pBuf) = 0;
  // Block writes: from a typed array object, from a SAFEARRAY, from a buffer.
  virtual HRESULT MoveOut8(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, CComSafeArray<BYTE>& values) = 0;
  virtual HRESULT MoveOut8(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY* psaBuf) = 0;
  virtual HRESULT MoveOut8(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, const BYTE* pBuf) = 0;
  virtual HRESULT MoveOut16(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,
                            CComSafeArray<USHORT>& values) = 0;
  virtual HRESULT MoveOut16(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY* psaBuf) = 0;
  virtual HRESULT MoveOut16(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, const USHORT* pBuf) = 0;
  virtual HRESULT MoveOut32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,
                            CComSafeArray<ULONG>& values) = 0;
  virtual HRESULT MoveOut32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY* psaBuf) = 0;
  virtual HRESULT MoveOut32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, const ULONG* pBuf) = 0;
  virtual HRESULT MoveOut64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,
                            CComSafeArray<ULONGLONG>& values) = 0;
  virtual HRESULT MoveOut64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY* psaBuf) = 0;
  virtual HRESULT MoveOut64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, const ULONGLONG* pBuf) = 0;
  // Moves count elements between two bus addresses.
  virtual HRESULT Move(VisaAddressSpaceEnum sourceSpace, ULONGLONG sourceOffset, VisaDataWidthEnum sourceWidth,
                       VisaAddressSpaceEnum destinationSpace, ULONGLONG destinationOffset,
                       VisaDataWidthEnum destinationWidth, ULONG count) = 0;
  // The same, asynchronously; completion comes as an I/O-completion event.
  virtual HRESULT MoveAsync(VisaAddressSpaceEnum sourceSpace, ULONGLONG sourceOffset, VisaDataWidthEnum sourceWidth,
                            VisaAddressSpaceEnum destinationSpace, ULONGLONG destinationOffset,
                            VisaDataWidthEnum destinationWidth, ULONG count, ViJobId* jobId) = 0;
  virtual HRESULT SetSourceBigEndian(bool bigEndian) = 0;
  virtual HRESULT GetSourceBigEndian(bool* pbBigEndian) = 0;
  virtual HRESULT SetDestinationBigEndian(bool bigEndian) = 0;
  virtual HRESULT GetDestinationBigEndian(bool* pbBigEndian) = 0;
  virtual HRESULT SetSourceIncrement(LONG increment) = 0;
  virtual HRESULT GetSourceIncrement(LONG* plIncrement) = 0;
  virtual HRESULT SetDestinationIncrement(LONG increment) = 0;
  virtual HRESULT GetDestinationIncrement(LONG* plIncrement) = 0;
  // Shared memory of the instrument.
  virtual HRESULT AllocateMemory(ULONGLONG size, ULONGLONG* pullOffset) = 0;
  virtual HRESULT FreeMemory(ULONGLONG offset) = 0;

 protected:
  ~IVisaMemoryIo() = default;
};

// The same interfaces as reached through IVisaCSession.
class IVisaCLowLevelIo : public virtual IVisaLowLevelIo {
 protected:
  ~IVisaCLowLevelIo() = default;
};
class IVisaCSessionInfo : public virtual IVisaSessionInfo {
 protected:
  ~IVisaCSessionInfo() = default;
};
class IVisaCMemoryIo : public virtual IVisaMemoryIo {
 protected:
  ~IVisaCMemoryIo() = default;
};

// The VISA event machinery of the instrument session.
class IVisaCEventManager {
 public:
  virtual HRESULT SetMaxQueueLength(ULONG length) = 0;
  virtual HRESULT GetMaxQueueLength(ULONG* pulLength) = 0;
  virtual HRESULT EnableEvent(VisaEventTypeEnum type, VisaEventMechanismEnum mechanism) = 0;
  virtual HRESULT DisableEvent(VisaEventTypeEnum type, VisaEventMechanismEnum mechanism) = 0;
  virtual HRESULT DiscardEvents(VisaEventTypeEnum type, VisaEventMechanismEnum mechanism) = 0;
  virtual HRESULT InstallHandler(VisaEventTypeEnum type, ViHndlr handler, ViAddr userHandle) = 0;
  virtual HRESULT UninstallHandler(VisaEventTypeEnum type, ViHndlr handler, ViAddr userHandle) = 0;
  // Waits up to timeout ms (the library's own time-out) for an event; the context may be null.
  virtual HRESULT WaitOnEvent(ULONG timeout, VisaEventTypeEnum type, VisaEventTypeEnum* occurred,
                              ViEvent* context) = 0;

 protected:
  ~IVisaCEventManager() = default;
};

// Direct access to the VISA session handle, for VISA calls of the caller's own.
class IVisaCDirectIo {
 public:
  virtual HRESULT GetSessionHandle(ViSession* handle) = 0;

 protected:
  ~IVisaCDirectIo() = default;
};

// The VISA session as a whole, with access to its other interfaces.
class IVisaCSession : public virtual IVisaIoSession {
 public:
  virtual IVisaCLowLevelIo* GetLowLevelIo() = 0;
  virtual IVisaCSessionInfo* GetSessionInfo() = 0;
  virtual IVisaCMemoryIo* GetMemoryIo() = 0;
  virtual IVisaCDirectIo* GetDirectIo() = 0;
  virtual IVisaCEventManager* GetEventManager() = 0;

 protected:
  ~IVisaCSession() = default;
};

// ---------------------------------------------------------------- classes

namespace zv {

// The shared bodies of the register and memory operations of every width.
struct VisaMemoryAccess;

// The bytes of an asynchronous write from an array, held by the session until
// the library has finished the transfer, so the caller may free its array at once.
struct PendingAsyncWrite {
  ViSession session = 0;  // the instrument session that runs the transfer
  ViJobId job = 0;
  std::unique_ptr<BYTE[]> data;
};

}  // namespace zv

// The VISA side of the session, independent of how the library is reached.
class CVisaSession : public virtual CIoSession,
                     public virtual IVisaIoSession,
                     public virtual IVisaLowLevelIo,
                     public virtual IVisaSessionInfo,
                     public virtual IVisaMemoryIo {
 public:
  // Serial and socket resources end reads at a line feed and send END (a
  // socket resource is a TCPIP one whose class is "SOCKET" or whose name holds
  // "::SOCKET" in any case); every other resource keeps the library's defaults.
  HRESULT ConfigureTermination() override;
};

// The session over the VISA C library. Holds the default resource manager
// session and the instrument session opened through it (0 = none).
class CVisaCSession : public CVisaSession,
                      public IVisaCSession,
                      public IVisaCLowLevelIo,
                      public IVisaCSessionInfo,
                      public IVisaCMemoryIo,
                      public IVisaCEventManager,
                      public IVisaCDirectIo {
 public:
  // A session over the VISA library.
  CVisaCSession() noexcept;
  // A session over the given entry points, which must outlive it (tests).
  explicit CVisaCSession(const zv::VisaApi& api) noexcept;
  // Does not close the VISA sessions: the owner closes first.
  ~CVisaCSession() override;

  CVisaCSession(const CVisaCSession&) = delete;
  CVisaCSession& operator=(const CVisaCSession&) = delete;

  using IVisaIoSession::SetAttribute;  // keeps the refusal of string literals

  // ---- IIoSession
  // Opens the resource: any session this object holds is closed first, and a
  // failure leaves the object closed.
  HRESULT Open(const CString& resourceDescriptor, IInstrErrorPoller* poller, IErrorReporter* reporter,
               IEnumFormatter* formatter) override;
  // Closes the VISA sessions, then the buffered side; a second Close makes no library call.
  HRESULT Close() override;
  HRESULT ReadStatusBte(SHORT* psStatusByte) override;
  HRESULT Clear() override;
  // -1 is VI_TMO_INFINITE, 0 VI_TMO_IMMEDIATE.
  HRESULT SetTimeout(LONG timeout) override;
  HRESULT GetTimeout(LONG* plTimeout) override;
  HRESULT SetTerminationCharacter(char termChar) override;
  HRESULT GetTerminationCharacter(char* pcTermChar) override;
  // Serves both IIoSession and ILowLevelIo.
  HRESULT SetTerminationCharacterEnabled(bool enabled) override;
  HRESULT GetTerminationCharacterEnabled(bool* pbEnabled) override;
  HRESULT Lock(SessionAccessModeEnum mode, ULONG timeout, const CString& requestedKey, CString& accessKey) override;
  HRESULT Unlock() override;

  // ---- ILowLevelIo
  HRESULT SetSendEndEnabled(bool enabled) override;
  HRESULT GetSendEndEnabled(bool* pbEnabled) override;
  // One viRead each: S_MORE_DATA when the count ran out before the message
  // ended, S_OK when END or the termination character ended it.
  HRESULT LowLevelReadNoPoll(SAFEARRAY** data, ULONG count, LONG timeout) override;
  HRESULT LowLevelReadNoPoll(BYTE* buffer, ULONG count, ULONG* countRead, LONG timeout) override;
  HRESULT LowLevelReadStringNoPoll(BSTR* text, ULONG count, LONG timeout) override;
  HRESULT LowLevelReadStringNoPoll(CString& text, ULONG count, LONG timeout) override;
  // One viWrite each; no terminator is added.
  HRESULT LowLevelWriteNoPoll(SAFEARRAY* data, ULONG count, ULONG* countWritten, LONG timeout) override;
  HRESULT LowLevelWriteNoPoll(const BYTE* buffer, ULONG count, ULONG* countWritten, LONG timeout) override;
  HRESULT LowLevelWriteStringNoPoll(BSTR text, ULONG* countWritten, LONG timeout) override;
  HRESULT LowLevelWriteStringNoPoll(const CString& text, ULONG* countWritten, LONG timeout) override;

  // ---- IVisaIoSession
  HRESULT SetProtocol(VisaIoProtocolEnum protocol) override;
  HRESULT GetProtocol(VisaIoProtocolEnum* peProtocol) override;
  HRESULT SetAttribute(ViAttr attribute, const CString& value) override;
  HRESULT SetAttribute(ViAttr attribute, bool value) override;
  HRESULT SetAttribute(ViAttr attribute, ULONGLONG value) override;
  HRESULT SetAttribute(ViAttr attribute, ULONG value) override;
  HRESULT SetAttribute(ViAttr attribute, USHORT value) override;
  HRESULT SetAttribute(ViAttr attribute, BYTE value) override;
  HRESULT GetAttribute(ViAttr attribute, CString& value) override;
  HRESULT GetAttribute(ViAttr attribute, bool* pbValue) override;
  HRESULT GetAttribute(ViAttr attribute, ULONGLONG* pullValue) override;
  HRESULT GetAttribute(ViAttr attribute, ULONG* pulValue) override;
  HRESULT GetAttribute(ViAttr attribute, USHORT* pusValue) override;
  HRESULT GetAttribute(ViAttr attribute, BYTE* puchValue) override;

  // ---- IVisaLowLevelIo
  HRESULT ReadAsync(BYTE* pBuf, ULONG count, ViJobId* jobId) override;
  HRESULT WriteAsync(SAFEARRAY** ppsaBuf, ULONG count, ViJobId* jobId) override;
  HRESULT WriteAsync(const BYTE* pBuf, ULONG count, ViJobId* jobId) override;
  HRESULT AssertTrigger(VisaTriggerProtocolEnum protocol) override;

  // ---- IVisaSessionInfo
  HRESULT GetResourceName(CString& name) override;
  HRESULT GetInterfaceName(CString& name) override;
  HRESULT GetInterfaceType(VisaInterfaceTypeEnum* peType) override;
  HRESULT GetInterfaceNumber(USHORT* pusNumber) override;
  HRESULT GetResourceClass(CString& resourceClass) override;
  HRESULT GetResourceManufacturerName(CString& name) override;
  HRESULT GetManufacturerId(USHORT* pusId) override;

  // ---- IVisaMemoryIo
  HRESULT In8(VisaAddressSpaceEnum space, ULONGLONG offset, BYTE* puVal) override;
  HRESULT In16(VisaAddressSpaceEnum space, ULONGLONG offset, USHORT* psVal) override;
  HRESULT In32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG* plVal) override;
  HRESULT In64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONGLONG* pllVal) override;
  HRESULT Out8(VisaAddressSpaceEnum space, ULONGLONG offset, BYTE value) override;
  HRESULT Out16(VisaAddressSpaceEnum space, ULONGLONG offset, USHORT value) override;
  HRESULT Out32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG value) override;
  HRESULT Out64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONGLONG value) override;
  HRESULT MoveIn8(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, CComSafeArray<BYTE>& values) override;
  HRESULT MoveIn8(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY** ppsaBuf) override;
  HRESULT MoveIn8(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, BYTE* pBuf) override;
  HRESULT MoveIn16(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, CComSafeArray<USHORT>& values) override;
  HRESULT MoveIn16(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY** ppsaBuf) override;
  HRESULT MoveIn16(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, USHORT* pBuf) override;
  HRESULT MoveIn32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, CComSafeArray<ULONG>& values) override;
  HRESULT MoveIn32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY** ppsaBuf) override;
  HRESULT MoveIn32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, ULONG* pBuf) override;
  HRESULT MoveIn64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,
                   CComSafeArray<ULONGLONG>& values) override;
  HRESULT MoveIn64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY** ppsaBuf) override;
  HRESULT MoveIn64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, ULONGLONG* pBuf) override;
  HRESULT MoveOut8(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, CComSafeArray<BYTE>& values) override;
  HRESULT MoveOut8(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY* psaBuf) override;
  HRESULT MoveOut8(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, const BYTE* pBuf) override;
  HRESULT MoveOut16(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,
                    CComSafeArray<USHORT>& values) override;
  HRESULT MoveOut16(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY* psaBuf) override;
  HRESULT MoveOut16(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, const USHORT* pBuf) override;
  HRESULT MoveOut32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, CComSafeArray<ULONG>& values) override;
  HRESULT MoveOut32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY* psaBuf) override;
  HRESULT MoveOut32(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, const ULONG* pBuf) override;
  HRESULT MoveOut64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,
                    CComSafeArray<ULONGLONG>& values) override;
  HRESULT MoveOut64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, SAFEARRAY* psaBuf) override;
  HRESULT MoveOut64(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, const ULONGLONG* pBuf) override;
  HRESULT Move(VisaAddressSpaceEnum sourceSpace, ULONGLONG sourceOffset, VisaDataWidthEnum sourceWidth,
               VisaAddressSpaceEnum destinationSpace, ULONGLONG destinationOffset, VisaDataWidthEnum destinationWidth,
               ULONG count) override;
  HRESULT MoveAsync(VisaAddressSpaceEnum sourceSpace, ULONGLONG sourceOffset, VisaDataWidthEnum sourceWidth,
                    VisaAddressSpaceEnum destinationSpace, ULONGLONG destinationOffset,
                    VisaDataWidthEnum destinationWidth, ULONG count, ViJobId* jobId) override;
  HRESULT SetSourceBigEndian(bool bigEndian) override;
  HRESULT GetSourceBigEndian(bool* pbBigEndian) override;
  HRESULT SetDestinationBigEndian(bool bigEndian) override;
  HRESULT GetDestinationBigEndian(bool* pbBigEndian) override;
  HRESULT SetSourceIncrement(LONG increment) override;
  HRESULT GetSourceIncrement(LONG* plIncrement) override;
  HRESULT SetDestinationIncrement(LONG increment) override;
  HRESULT GetDestinationIncrement(LONG* plIncrement) override;
  HRESULT AllocateMemory(ULONGLONG size, ULONGLONG* pullOffset) override;
  HRESULT FreeMemory(ULONGLONG offset) override;

  // ---- IVisaCEventManager
  HRESULT SetMaxQueueLength(ULONG length) override;
  HRESULT GetMaxQueueLength(ULONG* pulLength) override;
  HRESULT EnableEvent(VisaEventTypeEnum type, VisaEventMechanismEnum mechanism) override;
  HRESULT DisableEvent(VisaEventTypeEnum type, VisaEventMechanismEnum mechanism) override;
  HRESULT DiscardEvents(VisaEventTypeEnum type, VisaEventMechanismEnum mechanism) override;
  HRESULT InstallHandler(VisaEventTypeEnum type, ViHndlr handler, ViAddr userHandle) override;
  HRESULT UninstallHandler(VisaEventTypeEnum type, ViHndlr handler, ViAddr userHandle) override;
  HRESULT WaitOnEvent(ULONG timeout, VisaEventTypeEnum type, VisaEventTypeEnum* occurred, ViEvent* context) override;

  // ---- IVisaCDirectIo
  HRESULT GetSessionHandle(ViSession* handle) override;

  // ---- IVisaCSession
  IVisaCLowLevelIo* GetLowLevelIo() override { return this; }
  IVisaCSessionInfo* GetSessionInfo() override { return this; }
  IVisaCMemoryIo* GetMemoryIo() override { return this; }
  IVisaCDirectIo* GetDirectIo() override { return this; }
  IVisaCEventManager* GetEventManager() override { return this; }

 protected:
  // The one rule from a VISA status to an HRESULT (see the top of this file);
  // reports go to the reporter that Open received.
  HRESULT VisaStatusToHresult(ViStatus status);
  // The library's description of a status, or "VISA status 0x%08X" when the
  // library has none to give.
  CString StatusDescription(ViStatus status);
  // The result of a null out pointer or buffer.
  HRESULT ReportNull(const char* method, const char* parameter);
  // The result of a value outside an enumeration and of other I/O refusals.
  HRESULT ReportIoRefusal(const char* detail);

  // The entry points of the library.
  const zv::VisaApi& Visa() const noexcept { return *m_api; }
  // The instrument session (0 while closed).
  ViSession InstrumentSession() const noexcept { return m_session; }

 private:
  friend struct zv::VisaMemoryAccess;

  ViSession m_resourceManager = 0;
  ViSession m_session = 0;
  const zv::VisaApi* m_api;
  // Asynchronous writes from arrays whose completion has not been seen yet.
  std::vector<zv::PendingAsyncWrite> m_pendingWrites;

  // Closes the VISA sessions this object holds, without a report, and forgets them.
  void DropVisaSessions() noexcept;
};
