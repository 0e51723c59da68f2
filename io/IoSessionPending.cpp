// Placeholders for the typed transfer families of the session (formatted,
// number, list and binary-block transfers) until they are built: each answers
// E_NOTIMPL, never success, so that the session and the classes derived from
// it link.
#include "io/IoSession.h"

// Expands one signature into a definition of that CIoSession member whose whole body returns
// E_NOTIMPL. The parameters stay unnamed, so nothing is read from them. Each signature must match
// its declaration in IoSession.h exactly, including const and the order of the parameters, or the
// definition does not compile. The typed macros below are lists of such expansions, applied once
// per element type. For example, ZV_PENDING_NUMBER(BYTE) defines the eight number members for
// BYTE. A caller testing SUCCEEDED on any of these results gets false.
#define ZV_PENDING(SIGNATURE) \
  HRESULT CIoSession::SIGNATURE { return E_NOTIMPL; }

// ---------------------------------------------------------------- formatted
ZV_PENDING(Printf(const CString&, zv::FormatArgs&))
ZV_PENDING(PrintfNoPoll(const CString&, zv::FormatArgs&))
ZV_PENDING(VPrintf(const CString&, zv::FormatArgs&, LONG))
ZV_PENDING(VPrintfNoPoll(const CString&, zv::FormatArgs&, LONG))
ZV_PENDING(Scanf(const CString&, zv::FormatArgs&))
ZV_PENDING(ScanfNoPoll(const CString&, zv::FormatArgs&))
ZV_PENDING(TimedScanf(const CString&, LONG, zv::FormatArgs&))
ZV_PENDING(TimedScanfNoPoll(const CString&, LONG, zv::FormatArgs&))
ZV_PENDING(VScanf(const CString&, zv::FormatArgs&, LONG))
ZV_PENDING(VScanfNoPoll(const CString&, zv::FormatArgs&, LONG))
ZV_PENDING(Queryf(const CString&, const CString&, zv::FormatArgs&))
ZV_PENDING(QueryfNoPoll(const CString&, const CString&, zv::FormatArgs&))
ZV_PENDING(TimedQueryf(const CString&, const CString&, LONG, zv::FormatArgs&))
ZV_PENDING(TimedQueryfNoPoll(const CString&, const CString&, LONG, zv::FormatArgs&))
ZV_PENDING(VQueryf(const CString&, const CString&, zv::FormatArgs&, LONG))
ZV_PENDING(VQueryfNoPoll(const CString&, const CString&, zv::FormatArgs&, LONG))

// ---------------------------------------------------------------- numbers, per element type
#define ZV_PENDING_NUMBER(T)                                          \
  ZV_PENDING(QueryNumber(const CString&, T*, bool, LONG))             \
  ZV_PENDING(QueryNumberNoPoll(const CString&, T*, bool, LONG))       \
  ZV_PENDING(CommandWriteNumber(const CString&, T, bool, LONG))       \
  ZV_PENDING(WriteNumber(T, bool, LONG))                              \
  ZV_PENDING(CommandWriteNumberNoPoll(const CString&, T, bool, LONG)) \
  ZV_PENDING(WriteNumberNoPoll(T, bool, LONG))                        \
  ZV_PENDING(ReadNumber(T*, bool, LONG))                              \
  ZV_PENDING(ReadNumberNoPoll(T*, bool, LONG))

ZV_PENDING_NUMBER(BYTE)
ZV_PENDING_NUMBER(SHORT)
ZV_PENDING_NUMBER(LONG)
ZV_PENDING_NUMBER(float)
ZV_PENDING_NUMBER(double)

// ---------------------------------------------------------------- lists
#define ZV_PENDING_LIST_READ(T)                                                      \
  ZV_PENDING(QueryList(const CString&, T*, LONG, LONG*, const CString&, LONG))       \
  ZV_PENDING(QueryListNoPoll(const CString&, T*, LONG, LONG*, const CString&, LONG)) \
  ZV_PENDING(ReadList(T*, LONG, LONG*, const CString&, LONG))                        \
  ZV_PENDING(ReadListNoPoll(T*, LONG, LONG*, const CString&, LONG))

#define ZV_PENDING_LIST_WRITE(T)                                                                 \
  ZV_PENDING(CommandWriteList(const CString&, const T*, LONG, const CString&, bool, LONG))       \
  ZV_PENDING(WriteList(const T*, LONG, const CString&, bool, LONG))                              \
  ZV_PENDING(CommandWriteListNoPoll(const CString&, const T*, LONG, const CString&, bool, LONG)) \
  ZV_PENDING(WriteListNoPoll(const T*, LONG, const CString&, bool, LONG))

ZV_PENDING(QueryList(const CString&, SAFEARRAY**, ListElementType, const CString&, LONG))
ZV_PENDING(QueryListNoPoll(const CString&, SAFEARRAY**, ListElementType, const CString&, LONG))
ZV_PENDING(ReadList(SAFEARRAY**, ListElementType, const CString&, LONG))
ZV_PENDING(ReadListNoPoll(SAFEARRAY**, ListElementType, const CString&, LONG))
ZV_PENDING(CommandWriteList(const CString&, SAFEARRAY*, const CString&, bool, LONG))
ZV_PENDING(WriteList(SAFEARRAY*, const CString&, bool, LONG))
ZV_PENDING(CommandWriteListNoPoll(const CString&, SAFEARRAY*, const CString&, bool, LONG))
ZV_PENDING(WriteListNoPoll(SAFEARRAY*, const CString&, bool, LONG))
ZV_PENDING_LIST_READ(BSTR)
ZV_PENDING_LIST_READ(BYTE)
ZV_PENDING_LIST_READ(SHORT)
ZV_PENDING_LIST_READ(LONG)
ZV_PENDING_LIST_READ(float)
ZV_PENDING_LIST_READ(double)
ZV_PENDING_LIST_WRITE(BYTE)
ZV_PENDING_LIST_WRITE(SHORT)
ZV_PENDING_LIST_WRITE(LONG)
ZV_PENDING_LIST_WRITE(float)
ZV_PENDING_LIST_WRITE(double)

// ---------------------------------------------------------------- binary blocks
#define ZV_PENDING_BLOCK(T)                                                             \
  ZV_PENDING(CommandWriteBinaryBlock(const CString&, const T*, LONG, bool, LONG))       \
  ZV_PENDING(WriteBinaryBlock(const T*, LONG, bool, LONG))                              \
  ZV_PENDING(CommandWriteBinaryBlockNoPoll(const CString&, const T*, LONG, bool, LONG)) \
  ZV_PENDING(WriteBinaryBlockNoPoll(const T*, LONG, bool, LONG))                        \
  ZV_PENDING(ReadBinaryBlock(T*, LONG, LONG*, bool, bool, LONG))                        \
  ZV_PENDING(ReadBinaryBlockNoPoll(T*, LONG, LONG*, bool, bool, LONG))

ZV_PENDING(CommandWriteBinaryBlock(const CString&, SAFEARRAY*, bool, LONG))
ZV_PENDING(WriteBinaryBlock(SAFEARRAY*, bool, LONG))
ZV_PENDING(CommandWriteBinaryBlockNoPoll(const CString&, SAFEARRAY*, bool, LONG))
ZV_PENDING(WriteBinaryBlockNoPoll(SAFEARRAY*, bool, LONG))
ZV_PENDING(ReadBinaryBlock(SAFEARRAY**, ListElementType, bool, bool, LONG))
ZV_PENDING(ReadBinaryBlockNoPoll(SAFEARRAY**, ListElementType, bool, bool, LONG))
ZV_PENDING_BLOCK(BYTE)
ZV_PENDING_BLOCK(SHORT)
ZV_PENDING_BLOCK(LONG)
ZV_PENDING_BLOCK(float)
ZV_PENDING_BLOCK(double)
