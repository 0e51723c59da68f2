// The formatted I/O engines: the print engine that turns a format string and
// its arguments into the bytes of an instrument message, the scan engine that
// reads a reply against a format string into the caller's destinations, and
// the formatter that prints into a CString (command templates).
//
// Formats use the printf grammar with the instrument extensions: IEEE-488.2
// number forms ("%@H8d"), lists with separators ("%,3d", "%(;)*f"), definite
// and indefinite binary blocks ("%3hb", "%$SB"), raw binary ("%2!olhy"), and
// the system's own COM string, CString, SAFEARRAY and enum items ("%$Bs",
// "%$Cs", "%,$Sd", "%{VARIANT_BOOL}s").
//
// Arguments come from a typed list (formattedio/FormatArgs.h) in the order of
// the items: for each item first one 32-bit integer per "*" (print) or one
// pointer to a 32-bit integer per "#" (scan), then its value or destination.
// An argument of the wrong kind, or a missing one, fails the call with
// E_INVALIDARG; nothing is read from memory that was not passed.
//
// A format is tokenized the first time it is used and kept in a process-wide
// cache (formattedio/FormatCache.h); the engines keep no other state.
#pragma once

#include <utility>

#include "core/IEnumFormatter.h"
#include "formattedio/FormatArgs.h"
#include "formattedio/FormatCache.h"
#include "io/IIoBuffer.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

class CFormattedIo {
 public:
  CFormattedIo() = delete;

  // Writes the message described by the format into the buffer, without
  // flushing it (a line feed in literal text aside, which ends the message
  // there). E_INVALIDARG for a null buffer; S_OK for an empty format;
  // E_UNEXPECTED, with nothing written, for a format that does not tokenize.
  // Otherwise the first failure of an item (what earlier items wrote stays).
  static HRESULT Printf(IIoBuffer* buffer, IEnumFormatter* formatter, const char* format, zv::FormatArgs& args);

  // Reads the current message against the format. S_MORE_DATA when every item
  // ran and the message has unread data, S_OK (or another success) when an
  // item consumed its last character, otherwise the first failure.
  static HRESULT Scanf(IIoBuffer* buffer, IEnumFormatter* formatter, const char* format, zv::FormatArgs& args);

  // Appends the text that the format and arguments give to *target (which is
  // not emptied first). Every failure of the print engine is returned; after
  // one the target keeps the text of the items before it.
  static HRESULT FormatToString(CString* target, IEnumFormatter* formatter, const char* format, zv::FormatArgs& args);
  static HRESULT FormatToString(CString* target, IEnumFormatter* formatter, const CString& format,
                                zv::FormatArgs& args) {
    return FormatToString(target, formatter, format.GetString(), args);
  }

  // Convenience forms taking the arguments directly:
  //   CFormattedIo::FormatToString(&cmd, formatter, "C%d:VDIV %.15lg", 2, 0.05);
  template <class... A>
  static HRESULT FormatToString(CString* target, IEnumFormatter* formatter, const char* format, A&&... args) {
    return zv::CallWithFormatArgs(
        [&](zv::FormatArgs& list) { return FormatToString(target, formatter, format, list); },
        std::forward<A>(args)...);
  }
  template <class... A>
  static HRESULT Printf(IIoBuffer* buffer, IEnumFormatter* formatter, const char* format, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return Printf(buffer, formatter, format, list); },
                                  std::forward<A>(args)...);
  }
  template <class... A>
  static HRESULT Scanf(IIoBuffer* buffer, IEnumFormatter* formatter, const char* format, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return Scanf(buffer, formatter, format, list); },
                                  std::forward<A>(args)...);
  }

  // The IIoBuffer of FormatToString: writes append to a CString, reads and
  // buffer management are not implemented (E_NOTIMPL), the byte order is
  // always host order (GetBigEndian is false).
  class CCStringWriter : public IIoBuffer {
   public:
    explicit CCStringWriter(CString* target) noexcept : m_target(target) {}

    HRESULT ReadChar(char* ch) override;
    HRESULT Read(BSTR* text, LONG count, bool discard) override;
    HRESULT Read(SAFEARRAY** data, LONG count, bool discard) override;
    HRESULT Read(char* buffer, LONG count, LONG* countRead, bool discard) override;
    HRESULT Read(BYTE* buffer, LONG count, LONG* countRead, bool discard) override;
    HRESULT PushBackChar() override;
    HRESULT ReadBinary(BYTE* buffer, LONG count, LONG* countRead, bool discard) override;
    HRESULT WriteChar(char ch, bool end) override;
    HRESULT Write(BSTR text, LONG* countWritten, bool end) override;
    HRESULT Write(SAFEARRAY* data, LONG count, LONG* countWritten, bool end) override;
    HRESULT Write(const char* text, LONG* countWritten, bool end) override;
    HRESULT Write(const BYTE* buffer, LONG count, LONG* countWritten, bool end) override;
    HRESULT DiscardRead() override;
    HRESULT FlushWrite(bool end) override;
    HRESULT SetBufferSize(LONG selector, LONG capacity) override;
    HRESULT GetReadBufferSize(LONG* capacity) override;
    HRESULT GetWriteBufferSize(LONG* capacity) override;
    bool GetBigEndian() override;
    void SetBigEndian(bool bigEndian) override;

   private:
    CString* m_target;
  };
};
