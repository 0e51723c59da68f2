// The error reporters of the driver.
//
// CErrorReporter is the generic part: the report by ready HRESULT and text,
// the four message reports (format the message with its inserts, add the
// detail on a line of its own, raise it) and the formatting of a message of
// the table. How a formatted message becomes an error object is left to
// RaiseError.
//
// CZorvekScopeErrorReporter is the driver's reporter: RaiseError, every typed
// report of IErrorReporter and the driver's own reports. RaiseError maps the
// message ID to its HRESULT and help context and sets the calling thread's
// COM error object: the interface of the call in progress, the versioned
// ProgID of the driver's class as source, the help file and context only for
// messages that have a help context, and the text as description.
//
// Reports keep no state, so one reporter serves calls on any thread; the error
// object they set belongs to the calling thread. The reports that name the
// interface or method of the call in progress need one: with none, the call
// context provider's exception (CAtlException with E_FAIL) leaves the report.
#pragma once

#include "core/CallContext.h"
#include "core/IErrorReporter.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

class CErrorReporter : public IErrorReporter {
 public:
  // classId: the driver's COM class, whose registered ProgID is the source of
  // the error objects; callContext: the driver's, not owned.
  CErrorReporter(const CLSID& classId, ICallContextProvider& callContext);
  CErrorReporter(const CErrorReporter&) = delete;
  CErrorReporter& operator=(const CErrorReporter&) = delete;
  virtual ~CErrorReporter();

  using IErrorReporter::ReportMessage;
  using IErrorReporter::ReportMessageWithDetail;

  HRESULT ReportHresult(HRESULT hr, const CString& text) override;
  HRESULT ReportMessage(DWORD messageId, zv::FormatArgs& inserts) override;
  HRESULT ReportMessageV(DWORD messageId, zv::FormatArgs& inserts) override;
  HRESULT ReportMessageWithDetail(DWORD messageId, const CString& detail, zv::FormatArgs& inserts) override;
  HRESULT ReportMessageWithDetailV(DWORD messageId, const CString& detail, zv::FormatArgs& inserts) override;

  // Formats the message with its inserts, trimmed at both ends, into `text`:
  // S_OK. When the table has no such message (or an insert cannot be
  // rendered) the internal-error text naming the ID becomes the thread's
  // error object as ReportHresult would set it, and the result is
  // DISP_E_EXCEPTION.
  virtual HRESULT FormatMessageText(DWORD messageId, zv::FormatArgs& inserts, CString& text);
  // Makes `text` the thread's error object for the message and returns the
  // message's HRESULT (DISP_E_EXCEPTION in place of S_OK).
  virtual HRESULT RaiseError(DWORD messageId, const CString& text) = 0;

 protected:
  const CLSID& GetClassId() const noexcept { return m_classId; }
  ICallContextProvider& GetCallContextProvider() const noexcept { return m_callContext; }
  // The method name of the call in progress, as "get_Initialized".
  CString GetCurrentMethodName() const;
  // The interface of the call in progress.
  IID GetCurrentInterface() const;

  // Creates an error object (source: the ProgID registered for the class
  // identifier, when there is one; help file and context only when the
  // context is not 0; the text through the ANSI code page as description)
  // and makes it the calling thread's error object.
  void SetThreadErrorObject(const IID& iid, const CString& text, DWORD helpContext) const;

 private:
  CLSID m_classId;
  ICallContextProvider& m_callContext;
};

class CZorvekScopeErrorReporter : public CErrorReporter {
 public:
  CZorvekScopeErrorReporter(const CLSID& classId, ICallContextProvider& callContext);
  ~CZorvekScopeErrorReporter() override;

  HRESULT ReportIoGeneral(const CString& detail) override;
  HRESULT ReportIoTimeout(const CString& detail) override;
  HRESULT ReportModelNotSupported(const CString& feature, const CString& detail) override;
  HRESULT ReportPersonalityNotActive(const CString& detail) override;
  HRESULT ReportPersonalityNotInstalled(const CString& detail) override;
  HRESULT ReportMethodNotSupported(const CString& method, const CString& detail) override;
  HRESULT ReportMethodNotSupportedForCurrentMethod(const CString& detail) override;
  HRESULT ReportPropertyNotSupported(const CString& property, const CString& detail) override;
  HRESULT ReportPropertyNotSupportedForCurrentMethod(const CString& detail) override;

  HRESULT ReportInvalidValue(const CString& method, const CString& parameter, bool value,
                             const CString& detail) override;
  HRESULT ReportInvalidValue(const CString& method, const CString& parameter, LONG value, const CString& format,
                             const CString& detail) override;
  HRESULT ReportInvalidValue(const CString& method, const CString& parameter, double value, const CString& format,
                             const CString& detail) override;
  HRESULT ReportInvalidValue(const CString& method, const CString& parameter, const char* value,
                             const CString& detail) override;
  HRESULT ReportInvalidValue(const CString& method, const CString& parameter, BSTR value,
                             const CString& detail) override;
  HRESULT ReportInvalidValue(const CString& method, const CString& parameter, const CString& value,
                             const CString& detail) override;
  HRESULT ReportInvalidValueForCurrentMethod(const CString& parameter, bool value, const CString& detail) override;
  HRESULT ReportInvalidValueForCurrentMethod(const CString& parameter, LONG value, const CString& format,
                                             const CString& detail) override;
  HRESULT ReportInvalidValueForCurrentMethod(const CString& parameter, double value, const CString& format,
                                             const CString& detail) override;
  HRESULT ReportInvalidValueForCurrentMethod(const CString& parameter, const char* value,
                                             const CString& detail) override;
  HRESULT ReportInvalidValueForCurrentMethod(const CString& parameter, BSTR value, const CString& detail) override;
  HRESULT ReportInvalidValueForCurrentMethod(const CString& parameter, const CString& value,
                                             const CString& detail) override;

  HRESULT ReportAlreadyInitialized(const CString& detail) override;
  HRESULT ReportBadOptionName(const CString& name, const CString& detail) override;
  HRESULT ReportBadOptionValue(const CString& value, const CString& detail) override;
  HRESULT ReportBadlyFormedSelector(const CString& detail) override;
  HRESULT ReportCannotChangeSimulationState(const CString& detail) override;
  HRESULT ReportCannotOpenFile(const CString& detail) override;
  HRESULT ReportCannotRecover(const CString& detail) override;
  HRESULT ReportChannelNameRequired(const CString& detail) override;
  HRESULT ReportFileNotFound(const CString& detail) override;
  HRESULT ReportIdQueryFailed(const CString& detail) override;
  HRESULT ReportInstrumentStatus(const CString& detail) override;
  HRESULT ReportInvalidFileFormat(const CString& detail) override;
  HRESULT ReportInvalidNumberOfLevelsInSelector(const CString& repCap, const CString& detail) override;
  HRESULT ReportInvalidPathName(const CString& detail) override;
  HRESULT ReportInvalidRangeInSelector(const CString& range, const CString& repCap, const CString& detail) override;
  HRESULT ReportMissingOptionName(const CString& detail) override;
  HRESULT ReportMissingOptionValue(const CString& detail) override;
  HRESULT ReportNotInitialized(const CString& detail) override;
  HRESULT ReportNullPointerForCurrentMethod(const CString& parameter, const CString& detail) override;
  HRESULT ReportNullPointer(const CString& method, const CString& parameter, const CString& detail) override;
  HRESULT ReportOperationPending(const CString& detail) override;
  HRESULT ReportOutOfMemory(const CString& detail) override;
  HRESULT ReportReadingFile(const CString& detail) override;
  HRESULT ReportResetFailed(const CString& detail) override;
  HRESULT ReportResourceUnknown(const CString& detail) override;
  HRESULT ReportStatusNotAvailable(const CString& detail) override;
  HRESULT ReportTooManyOpenFiles(const CString& detail) override;
  HRESULT ReportUnexpectedResponse(const CString& detail) override;
  HRESULT ReportUnknownChannelName(const CString& detail) override;
  HRESULT ReportUnknownNameInSelector(const CString& detail) override;
  HRESULT ReportUnknownPhysicalIdentifier(const CString& detail) override;
  HRESULT ReportValueNotSupportedForCurrentMethod(const CString& value, const CString& parameter,
                                                  const CString& detail) override;
  HRESULT ReportValueNotSupported(const CString& value, const CString& parameter, const CString& method,
                                  const CString& detail) override;
  HRESULT ReportWritingFile(const CString& detail) override;
  HRESULT ReportErrorQueryNotSupported(const CString& detail) override;
  HRESULT ReportIdQueryNotSupported(const CString& detail) override;
  HRESULT ReportResetNotSupported(const CString& detail) override;
  HRESULT ReportRevisionQueryNotSupported(const CString& detail) override;
  HRESULT ReportSelfTestNotSupported(const CString& detail) override;

  HRESULT RaiseError(DWORD messageId, const CString& text) override;

  // The driver's own reports.
  // A call into a wrapped driver failed; statusText is its ViStatus as text.
  virtual HRESULT ReportWrappedDriverError(const CString& statusText, const CString& detail);
  virtual HRESULT ReportTriggerTypeNotEdge(const CString& detail);
  virtual HRESULT ReportTriggerTypeNotAcLine(const CString& detail);
  virtual HRESULT ReportTriggerTypeNotWidth(const CString& detail);
  virtual HRESULT ReportTriggerTypeNotRunt(const CString& detail);
  virtual HRESULT ReportTriggerTypeNotGlitch(const CString& detail);
  virtual HRESULT ReportTriggerTypeNotTv(const CString& detail);
  // The record length available is below the minimum number of points asked for.
  virtual HRESULT ReportRecordLengthTooShort(const CString& available, const CString& minimum,
                                             const CString& detail);
  // Warning: the measurement generated a warning.
  virtual HRESULT ReportMeasurementWarning(const CString& detail);
  virtual HRESULT ReportChannelNotEnabled(const CString& detail);
  virtual HRESULT ReportUnableToPerformMeasurement(const CString& detail);
  virtual HRESULT ReportMaxTimeExceeded(const CString& detail);
  virtual HRESULT ReportInvalidAcquisitionType(const CString& detail);
  // Warning: an element of the waveform array is invalid.
  virtual HRESULT ReportInvalidWaveformElement(const CString& detail);

 private:
  // Message 45 or 46 with the description of the thread's pending error object.
  HRESULT ReportIo(DWORD messageId, const CString& detail);
};
