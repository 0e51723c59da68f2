// Operations of the VISA session that are not built yet: asynchronous
// transfers, the rest of the session information, register and memory
// access, events and the direct session handle. Each answers E_NOTIMPL and
// makes no library call.
#include "io/VisaSession.h"

// clang-format off
#define ZV_PENDING(signature) HRESULT CVisaCSession::signature { return E_NOTIMPL; }

// The three forms of one block move, for one element type.
#define ZV_PENDING_MOVES(name, type)                                                                  \
  ZV_PENDING(name(VisaAddressSpaceEnum, ULONGLONG, ULONG, CComSafeArray<type>&))                      \
  ZV_PENDING(name(VisaAddressSpaceEnum, ULONGLONG, ULONG, SAFEARRAY**))                               \
  ZV_PENDING(name(VisaAddressSpaceEnum, ULONGLONG, ULONG, type*))
// Defines the three forms of one block write for one element type, each answering E_NOTIMPL. It
// differs from ZV_PENDING_MOVES in two ways. The array is passed as SAFEARRAY* rather than
// SAFEARRAY**, because the caller supplies it. The buffer is passed as const type*, because a
// write only reads it. These signatures are what the MoveOut declarations of the session need.
#define ZV_PENDING_MOVES_OUT(name, type)                                                              \
  ZV_PENDING(name(VisaAddressSpaceEnum, ULONGLONG, ULONG, CComSafeArray<type>&))                      \
  ZV_PENDING(name(VisaAddressSpaceEnum, ULONGLONG, ULONG, SAFEARRAY*))                                \
  ZV_PENDING(name(VisaAddressSpaceEnum, ULONGLONG, ULONG, const type*))

// Asynchronous transfers.
ZV_PENDING(ReadAsync(BYTE*, ULONG, ViJobId*))
ZV_PENDING(WriteAsync(SAFEARRAY**, ULONG, ViJobId*))
ZV_PENDING(WriteAsync(const BYTE*, ULONG, ViJobId*))

// Session information.
ZV_PENDING(GetInterfaceName(CString&))
ZV_PENDING(GetInterfaceNumber(USHORT*))
ZV_PENDING(GetResourceManufacturerName(CString&))
ZV_PENDING(GetManufacturerId(USHORT*))

// Register and memory access.
ZV_PENDING(In8(VisaAddressSpaceEnum, ULONGLONG, BYTE*))
ZV_PENDING(In16(VisaAddressSpaceEnum, ULONGLONG, USHORT*))
ZV_PENDING(In32(VisaAddressSpaceEnum, ULONGLONG, ULONG*))
ZV_PENDING(In64(VisaAddressSpaceEnum, ULONGLONG, ULONGLONG*))
ZV_PENDING(Out8(VisaAddressSpaceEnum, ULONGLONG, BYTE))
ZV_PENDING(Out16(VisaAddressSpaceEnum, ULONGLONG, USHORT))
ZV_PENDING(Out32(VisaAddressSpaceEnum, ULONGLONG, ULONG))
ZV_PENDING(Out64(VisaAddressSpaceEnum, ULONGLONG, ULONGLONG))
ZV_PENDING_MOVES(MoveIn8, BYTE)
ZV_PENDING_MOVES(MoveIn16, USHORT)
ZV_PENDING_MOVES(MoveIn32, ULONG)
ZV_PENDING_MOVES(MoveIn64, ULONGLONG)
ZV_PENDING_MOVES_OUT(MoveOut8, BYTE)
ZV_PENDING_MOVES_OUT(MoveOut16, USHORT)
ZV_PENDING_MOVES_OUT(MoveOut32, ULONG)
ZV_PENDING_MOVES_OUT(MoveOut64, ULONGLONG)
ZV_PENDING(Move(VisaAddressSpaceEnum, ULONGLONG, VisaDataWidthEnum, VisaAddressSpaceEnum, ULONGLONG,
                VisaDataWidthEnum, ULONG))
ZV_PENDING(MoveAsync(VisaAddressSpaceEnum, ULONGLONG, VisaDataWidthEnum, VisaAddressSpaceEnum, ULONGLONG,
                     VisaDataWidthEnum, ULONG, ViJobId*))
ZV_PENDING(SetSourceBigEndian(bool))
ZV_PENDING(GetSourceBigEndian(bool*))
ZV_PENDING(SetDestinationBigEndian(bool))
ZV_PENDING(GetDestinationBigEndian(bool*))
ZV_PENDING(SetSourceIncrement(LONG))
ZV_PENDING(GetSourceIncrement(LONG*))
ZV_PENDING(SetDestinationIncrement(LONG))
ZV_PENDING(GetDestinationIncrement(LONG*))
ZV_PENDING(AllocateMemory(ULONGLONG, ULONGLONG*))
ZV_PENDING(FreeMemory(ULONGLONG))

// Events.
ZV_PENDING(SetMaxQueueLength(ULONG))
ZV_PENDING(GetMaxQueueLength(ULONG*))
ZV_PENDING(EnableEvent(VisaEventTypeEnum, VisaEventMechanismEnum))
ZV_PENDING(DisableEvent(VisaEventTypeEnum, VisaEventMechanismEnum))
ZV_PENDING(DiscardEvents(VisaEventTypeEnum, VisaEventMechanismEnum))
ZV_PENDING(InstallHandler(VisaEventTypeEnum, ViHndlr, ViAddr))
ZV_PENDING(UninstallHandler(VisaEventTypeEnum, ViHndlr, ViAddr))
ZV_PENDING(WaitOnEvent(ULONG, VisaEventTypeEnum, VisaEventTypeEnum*, ViEvent*))

// Direct access.
ZV_PENDING(GetSessionHandle(ViSession*))
// clang-format on
