// An IIoSession whose every operation fails with E_NOTIMPL (and whose few
// operations without an HRESULT answer neutral values): the base of the test
// fakes, which override only what a test needs. The operations are generated
// per family from the type lists below, so that a new overload of the
// interface fails to compile here instead of being copied by hand.
#pragma once

#include "io/IIoSession.h"

// The element types of the typed transfer families.
#define ZV_IOS_NUMBER_TYPES(M) M(BYTE) M(SHORT) M(LONG) M(float) M(double)
// The list query and list read families also have a BSTR element, so they expand over this longer
// list and give six overloads each instead of five. Both type lists stay defined after this
// header, unlike the generator macros undefined at its end, so fakes that include it can expand
// their own families over them.
#define ZV_IOS_LIST_TYPES(M) M(BSTR) ZV_IOS_NUMBER_TYPES(M)

// One operation and its NoPoll twin, both failing.
#define ZV_IOS_NOTIMPL(Name, Params) \
  HRESULT Name Params override { return E_NOTIMPL; }
// Name##NoPoll pastes the suffix onto the name, so ZV_IOS_NOTIMPL_PAIR(ReadString, (BSTR*, LONG))
// yields ReadString and ReadStringNoPoll with identical parameters, both returning E_NOTIMPL.
// Every use therefore declares two overrides, and both must exist as virtuals in IIoSession or
// override fails to compile.
#define ZV_IOS_NOTIMPL_PAIR(Name, Params) \
  ZV_IOS_NOTIMPL(Name, Params)            \
  ZV_IOS_NOTIMPL(Name##NoPoll, Params)

// The typed families, one macro per family and element type.
#define ZV_IOS_QUERY_NUMBER(T) ZV_IOS_NOTIMPL_PAIR(QueryNumber, (const CString&, T*, bool, LONG))
// The element type is substituted into the pointer parameter, so the BSTR expansion gives
// QueryList(const CString&, BSTR*, LONG, LONG*, const CString&, LONG) and its NoPoll twin.
#define ZV_IOS_QUERY_LIST(T) ZV_IOS_NOTIMPL_PAIR(QueryList, (const CString&, T*, LONG, LONG*, const CString&, LONG))
// Each number type gets four overrides here, CommandWriteNumber and WriteNumber each with its
// NoPoll twin, so the five-type expansion declares twenty.
#define ZV_IOS_WRITE_NUMBER(T)                                                 \
  ZV_IOS_NOTIMPL_PAIR(CommandWriteNumber, (const CString&, T, bool, LONG)) \
  ZV_IOS_NOTIMPL_PAIR(WriteNumber, (T, bool, LONG))
// Buffers are const T*, with the element count in the following LONG. Like the number writes, this
// expands to four overrides per type.
#define ZV_IOS_WRITE_LIST(T)                                                                       \
  ZV_IOS_NOTIMPL_PAIR(CommandWriteList, (const CString&, const T*, LONG, const CString&, bool, LONG)) \
  ZV_IOS_NOTIMPL_PAIR(WriteList, (const T*, LONG, const CString&, bool, LONG))
// Unlike the list writes, these take no CString after the count.
#define ZV_IOS_WRITE_BLOCK(T)                                                               \
  ZV_IOS_NOTIMPL_PAIR(CommandWriteBinaryBlock, (const CString&, const T*, LONG, bool, LONG)) \
  ZV_IOS_NOTIMPL_PAIR(WriteBinaryBlock, (const T*, LONG, bool, LONG))
// Expanded over the five number types, this yields ten overrides with a T* destination.
#define ZV_IOS_READ_NUMBER(T) ZV_IOS_NOTIMPL_PAIR(ReadNumber, (T*, bool, LONG))
// The LONG* after the count is shared with the block reads. This family is expanded over the six
// list types, BSTR included.
#define ZV_IOS_READ_LIST(T) ZV_IOS_NOTIMPL_PAIR(ReadList, (T*, LONG, LONG*, const CString&, LONG))
// The two bools sit next to each other, so a fake overriding one of these must keep their order
// exactly. Only the five number types are expanded, so no BSTR block read is declared.
#define ZV_IOS_READ_BLOCK(T) ZV_IOS_NOTIMPL_PAIR(ReadBinaryBlock, (T*, LONG, LONG*, bool, bool, LONG))

// The using-declarations re-expose IIoSession's other Printf, Queryf, Scanf and Timed overloads,
// which declaring those names here would otherwise hide. A derived fake that overrides only some
// overloads of a name needs the same using-declaration to keep the rest callable.
class NotImplIoSession : public IIoSession {
 public:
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

  // Because the destructor is virtual, deleting a derived fake through a NotImplIoSession pointer
  // runs the derived destructor.
  virtual ~NotImplIoSession() = default;

  // Open, close, status byte, clear.
  ZV_IOS_NOTIMPL(Open, (const CString&, IInstrErrorPoller*, IErrorReporter*, IEnumFormatter*))
  ZV_IOS_NOTIMPL(Close, ())
  ZV_IOS_NOTIMPL(ReadStatusBte, (SHORT*))
  ZV_IOS_NOTIMPL(Clear, ())

  // Terminators and byte order have no HRESULT: they answer the defaults.
  CString GetReadTerminator() override { return "\n"; }
  // The setters discard their value, so a get after a set still answers the default. A fake that
  // must remember the terminator overrides both halves, as a get/set pair.
  void SetReadTerminator(const CString&) override {}
  CString GetWriteTerminator() override { return "\n"; }
  void SetWriteTerminator(const CString&) override {}
  // Always answers big-endian, because SetBigEndian on the next line does not change it.
  bool GetBigEndian() override { return true; }
  void SetBigEndian(bool) override {}

  // Time-out, termination character, buffers, flush, discard, lock, poll.
  ZV_IOS_NOTIMPL(SetTimeout, (LONG))
  ZV_IOS_NOTIMPL(GetTimeout, (LONG*))
  ZV_IOS_NOTIMPL(SetTerminationCharacter, (char))
  ZV_IOS_NOTIMPL(GetTerminationCharacter, (char*))
  ZV_IOS_NOTIMPL(SetTerminationCharacterEnabled, (bool))
  ZV_IOS_NOTIMPL(GetTerminationCharacterEnabled, (bool*))
  ZV_IOS_NOTIMPL(SetBufferSize, (LONG, LONG))
  ZV_IOS_NOTIMPL(GetReadBufferSize, (LONG*))
  ZV_IOS_NOTIMPL(GetWriteBufferSize, (LONG*))
  ZV_IOS_NOTIMPL(FlushWrite, (bool, LONG))
  ZV_IOS_NOTIMPL(DiscardRead, (LONG))
  ZV_IOS_NOTIMPL(Lock, (SessionAccessModeEnum, ULONG, const CString&, CString&))
  ZV_IOS_NOTIMPL(Unlock, ())
  ZV_IOS_NOTIMPL(PollStatus, ())

  // Formatted transfers.
  ZV_IOS_NOTIMPL_PAIR(Printf, (const CString&, zv::FormatArgs&))
  ZV_IOS_NOTIMPL_PAIR(VPrintf, (const CString&, zv::FormatArgs&, LONG))
  ZV_IOS_NOTIMPL_PAIR(Scanf, (const CString&, zv::FormatArgs&))
  ZV_IOS_NOTIMPL_PAIR(TimedScanf, (const CString&, LONG, zv::FormatArgs&))
  ZV_IOS_NOTIMPL_PAIR(VScanf, (const CString&, zv::FormatArgs&, LONG))
  ZV_IOS_NOTIMPL_PAIR(Queryf, (const CString&, const CString&, zv::FormatArgs&))
  ZV_IOS_NOTIMPL_PAIR(TimedQueryf, (const CString&, const CString&, LONG, zv::FormatArgs&))
  ZV_IOS_NOTIMPL_PAIR(VQueryf, (const CString&, const CString&, zv::FormatArgs&, LONG))

  // Queries.
  ZV_IOS_NOTIMPL_PAIR(QueryString, (const CString&, BSTR*, LONG))
  ZV_IOS_NOTIMPL_PAIR(QueryString, (const CString&, CString&, LONG))
  ZV_IOS_NUMBER_TYPES(ZV_IOS_QUERY_NUMBER)
  ZV_IOS_NOTIMPL_PAIR(QueryList, (const CString&, SAFEARRAY**, ListElementType, const CString&, LONG))
  ZV_IOS_LIST_TYPES(ZV_IOS_QUERY_LIST)

  // Writes.
  ZV_IOS_NOTIMPL_PAIR(WriteBytes, (SAFEARRAY*, LONG, LONG*, bool, LONG))
  ZV_IOS_NOTIMPL_PAIR(WriteBytes, (const BYTE*, LONG, LONG*, bool, LONG))
  ZV_IOS_NOTIMPL_PAIR(WriteBytes, (char, bool, LONG))
  ZV_IOS_NOTIMPL_PAIR(WriteString, (const char*, bool, LONG))
  ZV_IOS_NOTIMPL_PAIR(WriteString, (BSTR, bool, LONG))
  ZV_IOS_NOTIMPL_PAIR(WriteString, (const CString&, bool, LONG))
  ZV_IOS_NUMBER_TYPES(ZV_IOS_WRITE_NUMBER)
  ZV_IOS_NOTIMPL_PAIR(CommandWriteList, (const CString&, SAFEARRAY*, const CString&, bool, LONG))
  ZV_IOS_NOTIMPL_PAIR(WriteList, (SAFEARRAY*, const CString&, bool, LONG))
  ZV_IOS_NUMBER_TYPES(ZV_IOS_WRITE_LIST)
  ZV_IOS_NOTIMPL_PAIR(CommandWriteBinaryBlock, (const CString&, SAFEARRAY*, bool, LONG))
  ZV_IOS_NOTIMPL_PAIR(WriteBinaryBlock, (SAFEARRAY*, bool, LONG))
  ZV_IOS_NUMBER_TYPES(ZV_IOS_WRITE_BLOCK)

  // Reads.
  ZV_IOS_NOTIMPL_PAIR(ReadBytes, (SAFEARRAY**, LONG, bool, LONG))
  ZV_IOS_NOTIMPL_PAIR(ReadBytes, (BYTE*, LONG, LONG*, bool, LONG))
  ZV_IOS_NOTIMPL_PAIR(ReadBytes, (char*, LONG))
  ZV_IOS_NOTIMPL_PAIR(ReadString, (BSTR*, LONG))
  ZV_IOS_NOTIMPL_PAIR(ReadString, (CString&, LONG))
  ZV_IOS_NUMBER_TYPES(ZV_IOS_READ_NUMBER)
  ZV_IOS_NOTIMPL_PAIR(ReadList, (SAFEARRAY**, ListElementType, const CString&, LONG))
  ZV_IOS_LIST_TYPES(ZV_IOS_READ_LIST)
  ZV_IOS_NOTIMPL_PAIR(ReadBinaryBlock, (SAFEARRAY**, ListElementType, bool, bool, LONG))
  ZV_IOS_NUMBER_TYPES(ZV_IOS_READ_BLOCK)
};

#undef ZV_IOS_QUERY_NUMBER
#undef ZV_IOS_QUERY_LIST
#undef ZV_IOS_WRITE_NUMBER
#undef ZV_IOS_WRITE_LIST
#undef ZV_IOS_WRITE_BLOCK
#undef ZV_IOS_READ_NUMBER
#undef ZV_IOS_READ_LIST
#undef ZV_IOS_READ_BLOCK
#undef ZV_IOS_NOTIMPL_PAIR
#undef ZV_IOS_NOTIMPL
