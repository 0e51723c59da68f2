// IErrorReporter: the one way a failure on the COM side is reported. Each
// report formats a message of the module's message table with its inserts,
// adds the detail (when not empty) on a line of its own, sets the calling
// thread's COM error object and returns the HRESULT that belongs to the
// message, which the caller returns in turn. A report of the success message
// returns DISP_E_EXCEPTION instead of S_OK. Warnings return success codes and
// still set the error object.
//
// Message inserts are 8-bit strings (const char* or CString). The variadic
// operations take them as a zv::FormatArgs list; the templates below pack C++
// arguments into one, e.g. ReportMessage(22, "ErrorQuery", "ErrorCode").
// A class that overrides ReportMessage or ReportMessageWithDetail hides the
// templates: add `using IErrorReporter::ReportMessage;` (and the other) there.
//
// The interface is not reference counted and is not deleted through this type.
#pragma once

#include "formattedio/FormatArgs.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

class IErrorReporter {
 public:
  // Sets an error object with the given HRESULT and text (no message, no
  // interface, no help); returns hr, or DISP_E_EXCEPTION when hr is 0.
  virtual HRESULT ReportHresult(HRESULT hr, const CString& text) = 0;
  // Reports a message with the inserts taken from the list.
  virtual HRESULT ReportMessage(DWORD messageId, zv::FormatArgs& inserts) = 0;
  // Reports a message with the inserts of a list the caller already holds.
  virtual HRESULT ReportMessageV(DWORD messageId, zv::FormatArgs& inserts) = 0;
  // Reports a message with its inserts and a detail line.
  virtual HRESULT ReportMessageWithDetail(DWORD messageId, const CString& detail, zv::FormatArgs& inserts) = 0;
  // Reports a message with a detail line and the inserts of a held list.
  virtual HRESULT ReportMessageWithDetailV(DWORD messageId, const CString& detail, zv::FormatArgs& inserts) = 0;

  // I/O failure; the insert is the description of the thread's pending error object.
  virtual HRESULT ReportIoGeneral(const CString& detail) = 0;
  // I/O time-out; the insert is the description of the thread's pending error object.
  virtual HRESULT ReportIoTimeout(const CString& detail) = 0;
  // The instrument model lacks the named feature.
  virtual HRESULT ReportModelNotSupported(const CString& feature, const CString& detail) = 0;
  // The personality asked for is not active.
  virtual HRESULT ReportPersonalityNotActive(const CString& detail) = 0;
  // The personality asked for is not installed.
  virtual HRESULT ReportPersonalityNotInstalled(const CString& detail) = 0;
  // The named class-compliant method is not supported.
  virtual HRESULT ReportMethodNotSupported(const CString& method, const CString& detail) = 0;
  // The method of the call in progress is not supported.
  virtual HRESULT ReportMethodNotSupportedForCurrentMethod(const CString& detail) = 0;
  // The named class-compliant property is not supported.
  virtual HRESULT ReportPropertyNotSupported(const CString& property, const CString& detail) = 0;
  // The property of the call in progress is not supported.
  virtual HRESULT ReportPropertyNotSupportedForCurrentMethod(const CString& detail) = 0;

  // Invalid parameter value of the named method; the value is written as "True" or "False".
  virtual HRESULT ReportInvalidValue(const CString& method, const CString& parameter, bool value,
                                     const CString& detail) = 0;
  // Invalid parameter value, written with the caller's printf format.
  virtual HRESULT ReportInvalidValue(const CString& method, const CString& parameter, LONG value, const CString& format,
                                     const CString& detail) = 0;
  // Invalid parameter value, written with the caller's printf format.
  virtual HRESULT ReportInvalidValue(const CString& method, const CString& parameter, double value,
                                     const CString& format, const CString& detail) = 0;
  // Invalid parameter value given as text.
  virtual HRESULT ReportInvalidValue(const CString& method, const CString& parameter, const char* value,
                                     const CString& detail) = 0;
  // Invalid parameter value given as a COM string.
  virtual HRESULT ReportInvalidValue(const CString& method, const CString& parameter, BSTR value,
                                     const CString& detail) = 0;
  // Invalid parameter value given as a CString.
  virtual HRESULT ReportInvalidValue(const CString& method, const CString& parameter, const CString& value,
                                     const CString& detail) = 0;
  // The six invalid-value reports above for the method of the call in progress.
  virtual HRESULT ReportInvalidValueForCurrentMethod(const CString& parameter, bool value, const CString& detail) = 0;
  virtual HRESULT ReportInvalidValueForCurrentMethod(const CString& parameter, LONG value, const CString& format,
                                                     const CString& detail) = 0;
  virtual HRESULT ReportInvalidValueForCurrentMethod(const CString& parameter, double value, const CString& format,
                                                     const CString& detail) = 0;
  virtual HRESULT ReportInvalidValueForCurrentMethod(const CString& parameter, const char* value,
                                                     const CString& detail) = 0;
  virtual HRESULT ReportInvalidValueForCurrentMethod(const CString& parameter, BSTR value, const CString& detail) = 0;
  virtual HRESULT ReportInvalidValueForCurrentMethod(const CString& parameter, const CString& value,
                                                     const CString& detail) = 0;

  // Initialize on a session that is already initialised.
  virtual HRESULT ReportAlreadyInitialized(const CString& detail) = 0;
  // Unknown option name in the option string.
  virtual HRESULT ReportBadOptionName(const CString& name, const CString& detail) = 0;
  // Unknown option value in the option string.
  virtual HRESULT ReportBadOptionValue(const CString& value, const CString& detail) = 0;
  // A repeated-capability selector that is badly formed.
  virtual HRESULT ReportBadlyFormedSelector(const CString& detail) = 0;
  // An attempt to change the simulation state that is not allowed.
  virtual HRESULT ReportCannotChangeSimulationState(const CString& detail) = 0;
  // A file that cannot be opened.
  virtual HRESULT ReportCannotOpenFile(const CString& detail) = 0;
  // A failure the driver cannot recover from.
  virtual HRESULT ReportCannotRecover(const CString& detail) = 0;
  // A channel name was required and not given.
  virtual HRESULT ReportChannelNameRequired(const CString& detail) = 0;
  // A file that does not exist.
  virtual HRESULT ReportFileNotFound(const CString& detail) = 0;
  // The instrument identification query failed.
  virtual HRESULT ReportIdQueryFailed(const CString& detail) = 0;
  // The instrument reports an error in its status.
  virtual HRESULT ReportInstrumentStatus(const CString& detail) = 0;
  // A file whose format is not valid.
  virtual HRESULT ReportInvalidFileFormat(const CString& detail) = 0;
  // A selector with the wrong number of levels for the repeated capability.
  virtual HRESULT ReportInvalidNumberOfLevelsInSelector(const CString& repCap, const CString& detail) = 0;
  // A path name that is not valid.
  virtual HRESULT ReportInvalidPathName(const CString& detail) = 0;
  // A range in a selector that is not valid for the repeated capability.
  virtual HRESULT ReportInvalidRangeInSelector(const CString& range, const CString& repCap, const CString& detail) = 0;
  // An option string entry without a name.
  virtual HRESULT ReportMissingOptionName(const CString& detail) = 0;
  // An option string entry without a value.
  virtual HRESULT ReportMissingOptionValue(const CString& detail) = 0;
  // No connection to the instrument.
  virtual HRESULT ReportNotInitialized(const CString& detail) = 0;
  // A null pointer for a parameter of the method of the call in progress.
  virtual HRESULT ReportNullPointerForCurrentMethod(const CString& parameter, const CString& detail) = 0;
  // A null pointer for a parameter of the named method.
  virtual HRESULT ReportNullPointer(const CString& method, const CString& parameter, const CString& detail) = 0;
  // An operation is still in progress.
  virtual HRESULT ReportOperationPending(const CString& detail) = 0;
  // Memory could not be allocated.
  virtual HRESULT ReportOutOfMemory(const CString& detail) = 0;
  // A file could not be read.
  virtual HRESULT ReportReadingFile(const CString& detail) = 0;
  // The instrument reset failed.
  virtual HRESULT ReportResetFailed(const CString& detail) = 0;
  // The resource is unknown.
  virtual HRESULT ReportResourceUnknown(const CString& detail) = 0;
  // The instrument status cannot be read.
  virtual HRESULT ReportStatusNotAvailable(const CString& detail) = 0;
  // Too many files are open.
  virtual HRESULT ReportTooManyOpenFiles(const CString& detail) = 0;
  // The instrument answered something the driver does not understand.
  virtual HRESULT ReportUnexpectedResponse(const CString& detail) = 0;
  // A channel name that is not known.
  virtual HRESULT ReportUnknownChannelName(const CString& detail) = 0;
  // A name in a selector that is not known.
  virtual HRESULT ReportUnknownNameInSelector(const CString& detail) = 0;
  // A physical repeated-capability identifier that is not known.
  virtual HRESULT ReportUnknownPhysicalIdentifier(const CString& detail) = 0;
  // An enumeration value that the method of the call in progress does not support.
  virtual HRESULT ReportValueNotSupportedForCurrentMethod(const CString& value, const CString& parameter,
                                                          const CString& detail) = 0;
  // An enumeration value that the named method does not support.
  virtual HRESULT ReportValueNotSupported(const CString& value, const CString& parameter, const CString& method,
                                          const CString& detail) = 0;
  // A file could not be written.
  virtual HRESULT ReportWritingFile(const CString& detail) = 0;
  // Warning: the instrument has no error query.
  virtual HRESULT ReportErrorQueryNotSupported(const CString& detail) = 0;
  // Warning: the instrument has no identification query.
  virtual HRESULT ReportIdQueryNotSupported(const CString& detail) = 0;
  // Warning: the instrument has no reset.
  virtual HRESULT ReportResetNotSupported(const CString& detail) = 0;
  // Warning: the instrument has no firmware revision query.
  virtual HRESULT ReportRevisionQueryNotSupported(const CString& detail) = 0;
  // Warning: the instrument has no self-test.
  virtual HRESULT ReportSelfTestNotSupported(const CString& detail) = 0;

  // Reports a message with inserts given as C++ arguments.
  template <class... A>
  HRESULT ReportMessage(DWORD messageId, A&&... inserts) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return ReportMessage(messageId, list); }, inserts...);
  }
  // Reports a message with a detail line and inserts given as C++ arguments.
  template <class... A>
  HRESULT ReportMessageWithDetail(DWORD messageId, const CString& detail, A&&... inserts) {
    return zv::CallWithFormatArgs(
        [&](zv::FormatArgs& list) { return ReportMessageWithDetail(messageId, detail, list); }, inserts...);
  }

 protected:
  ~IErrorReporter() = default;
};

namespace zv {
// Takes the calling thread's pending error object (which clears it) and
// answers its description in 8 bits; empty when there is none or it has none.
CString TakePendingErrorDescription();
}  // namespace zv
