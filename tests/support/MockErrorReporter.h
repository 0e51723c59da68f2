// A GoogleMock stand-in for IErrorReporter, shared by the tests of every
// subsystem that reports through one.
#pragma once

#include <gmock/gmock.h>

#include "core/IErrorReporter.h"

// Gives IErrorReporter a GoogleMock implementation in which every reporting method is a mock
// method, so a test uses EXPECT_CALL or ON_CALL to state which reports a subsystem must make and
// what HRESULT each returns. Each declaration carries override, so a signature that drifts from
// the interface stops this file compiling instead of quietly adding an unrelated method. A call
// with no expectation still runs and returns gmock's default HRESULT value; a plain mock only
// warns about it, while wrapping the mock in StrictMock turns it into a failure.
class MockErrorReporter : public IErrorReporter {
 public:
  // The mock does not echo the HRESULT it receives. A test that wants the reported code passed
  // back must say so, for example with WillOnce(ReturnArg<0>()).
  MOCK_METHOD(HRESULT, ReportHresult, (HRESULT, const CString&), (override));
  // ReportMessage and its V twin share one signature, so an expectation must name the one the code
  // actually calls. Both take the FormatArgs as a non-const reference, so an expectation usually
  // matches it with _ and inspects it, if at all, from an Invoke action.
  MOCK_METHOD(HRESULT, ReportMessage, (DWORD, zv::FormatArgs&), (override));
  MOCK_METHOD(HRESULT, ReportMessageV, (DWORD, zv::FormatArgs&), (override));
  MOCK_METHOD(HRESULT, ReportMessageWithDetail, (DWORD, const CString&, zv::FormatArgs&), (override));
  MOCK_METHOD(HRESULT, ReportMessageWithDetailV, (DWORD, const CString&, zv::FormatArgs&), (override));
  MOCK_METHOD(HRESULT, ReportIoGeneral, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportIoTimeout, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportModelNotSupported, (const CString&, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportPersonalityNotActive, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportPersonalityNotInstalled, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportMethodNotSupported, (const CString&, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportMethodNotSupportedForCurrentMethod, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportPropertyNotSupported, (const CString&, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportPropertyNotSupportedForCurrentMethod, (const CString&), (override));
  // ReportInvalidValue has six overloads that differ only in the type of the third argument. The
  // bool, const char*, BSTR and CString forms take four arguments, and the LONG and double forms
  // take five. An EXPECT_CALL on this name must pick one overload, for example with An<LONG>() or
  // Matcher<double>(_) in the third place, or it will not compile.
  MOCK_METHOD(HRESULT, ReportInvalidValue, (const CString&, const CString&, bool, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportInvalidValue, (const CString&, const CString&, LONG, const CString&, const CString&),
              (override));
  MOCK_METHOD(HRESULT, ReportInvalidValue, (const CString&, const CString&, double, const CString&, const CString&),
              (override));
  // A string literal passed as the value resolves to this const char* overload rather than the
  // CString one, because it needs no user-defined conversion. An expectation written with a
  // CString matcher will then not match the call.
  MOCK_METHOD(HRESULT, ReportInvalidValue, (const CString&, const CString&, const char*, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportInvalidValue, (const CString&, const CString&, BSTR, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportInvalidValue, (const CString&, const CString&, const CString&, const CString&),
              (override));
  // The ForCurrentMethod overloads mirror ReportInvalidValue with one CString fewer. The bool,
  // const char*, BSTR and CString forms take three arguments, the LONG and double forms take four,
  // and they need the same typed matchers.
  MOCK_METHOD(HRESULT, ReportInvalidValueForCurrentMethod, (const CString&, bool, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportInvalidValueForCurrentMethod, (const CString&, LONG, const CString&, const CString&),
              (override));
  MOCK_METHOD(HRESULT, ReportInvalidValueForCurrentMethod, (const CString&, double, const CString&, const CString&),
              (override));
  MOCK_METHOD(HRESULT, ReportInvalidValueForCurrentMethod, (const CString&, const char*, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportInvalidValueForCurrentMethod, (const CString&, BSTR, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportInvalidValueForCurrentMethod, (const CString&, const CString&, const CString&),
              (override));
  MOCK_METHOD(HRESULT, ReportAlreadyInitialized, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportBadOptionName, (const CString&, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportBadOptionValue, (const CString&, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportBadlyFormedSelector, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportCannotChangeSimulationState, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportCannotOpenFile, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportCannotRecover, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportChannelNameRequired, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportFileNotFound, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportIdQueryFailed, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportInstrumentStatus, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportInvalidFileFormat, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportInvalidNumberOfLevelsInSelector, (const CString&, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportInvalidPathName, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportInvalidRangeInSelector, (const CString&, const CString&, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportMissingOptionName, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportMissingOptionValue, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportNotInitialized, (const CString&), (override));
  // Like the other ForCurrentMethod variants, this takes one CString fewer than its counterpart,
  // ReportNullPointer on the next line.
  MOCK_METHOD(HRESULT, ReportNullPointerForCurrentMethod, (const CString&, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportNullPointer, (const CString&, const CString&, const CString&), (override));
  MOCK_METHOD(HRESULT, ReportOperationPending, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportOutOfMemory, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportReadingFile, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportResetFailed, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportResourceUnknown, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportStatusNotAvailable, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportTooManyOpenFiles, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportUnexpectedResponse, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportUnknownChannelName, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportUnknownNameInSelector, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportUnknownPhysicalIdentifier, (const CString&), (override));
  // Three CStrings here against four for ReportValueNotSupported, the same one-fewer pattern.
  MOCK_METHOD(HRESULT, ReportValueNotSupportedForCurrentMethod, (const CString&, const CString&, const CString&),
              (override));
  MOCK_METHOD(HRESULT, ReportValueNotSupported, (const CString&, const CString&, const CString&, const CString&),
              (override));
  MOCK_METHOD(HRESULT, ReportWritingFile, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportErrorQueryNotSupported, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportIdQueryNotSupported, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportResetNotSupported, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportRevisionQueryNotSupported, (const CString&), (override));
  MOCK_METHOD(HRESULT, ReportSelfTestNotSupported, (const CString&), (override));
};
