// The driver's error reporter: the text, HRESULT and COM error object of every
// kind of report.
#include "core/ErrorReporter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/CallContext.h"
#include "core/Guids.h"
#include "core/MethodInfo.h"
#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"
#include "platform/OleAuto.h"

namespace {

// IID of the fixture's call record; every report made for a call in progress must put it in the
// error object.
constexpr IID kCallIid{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// A CLSID that is never registered, used to show an error object without a source.
constexpr CLSID kUnregisteredClsid{0x0BADC0DE, 0x0001, 0x0002, {0, 1, 2, 3, 4, 5, 6, 7}};

// Answers the record it holds, or throws as a driver without a call in progress does.
class TestCallContext : public ICallContextProvider {
 public:
  // Throws E_FAIL through AtlThrow when no record is set, just as a driver with no call in
  // progress does.
  const CMethodInfo* GetCurrentCallContext() override {
    if (!current) AtlThrow(E_FAIL);
    return current;
  }
  // Set by the fixture and cleared by tests that need no call in progress.
  const CMethodInfo* current = nullptr;
};

// What the calling thread's error object holds; taking it empties the slot.
struct ErrorObject {
  GUID iid = GUID_NULL;
  std::optional<std::string> source;
  // nullopt means the error object gave a null string; an empty string stays distinct from it.
  std::optional<std::string> description;
  std::optional<std::string> helpFile;
  DWORD helpContext = 0;
};

// Takes ownership of the BSTR: converts it to ANSI text, then frees it. SysFreeString accepts
// null, so a missing string costs nothing.
std::optional<std::string> ToText(BSTR text) {
  std::optional<std::string> result;
  if (text) result = BstrToAnsi(text);
  SysFreeString(text);
  return result;
}

// GetErrorInfo hands over the thread's error object and clears it, so each report must be read
// exactly once. S_FALSE or a null object means there was none.
std::optional<ErrorObject> TakeErrorObject() {
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return std::nullopt;
  ErrorObject object;
  // The single BSTR is reused for each getter because ToText frees it every time.
  BSTR text = nullptr;
  EXPECT_EQ(info->GetGUID(&object.iid), S_OK);
  EXPECT_EQ(info->GetSource(&text), S_OK);
  object.source = ToText(text);
  EXPECT_EQ(info->GetDescription(&text), S_OK);
  object.description = ToText(text);
  EXPECT_EQ(info->GetHelpFile(&text), S_OK);
  object.helpFile = ToText(text);
  EXPECT_EQ(info->GetHelpContext(&object.helpContext), S_OK);
  return object;
}

// Leaves an error object holding only a description on the current thread, as a failed I/O call
// would before the reporter runs.
void SetPendingErrorObject(const char16_t* description) {
  CComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  // Copied into a buffer of its own because SetDescription takes a pointer that is not const.
  std::u16string text(description);
  create->SetDescription(text.data());
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(create.QueryInterface(&info), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
}

class ErrorReporterTest : public ::testing::Test {
 protected:
  // Registers the class with its ProgIDs so that the reporter can find the versioned ProgID and
  // use it as the error source.
  static void SetUpTestSuite() {
    ASSERT_EQ(zv::RegisterClassEntry(CLSID_ZorvekScope, "ZorvekScope.ZorvekScope", "ZorvekScope.ZorvekScope.1", {}),
              S_OK);
  }
  static void TearDownTestSuite() { zv::RevokeClassEntry(CLSID_ZorvekScope); }

  void SetUp() override {
    // Clears any error object left over from an earlier test on this thread.
    SetErrorInfo(0, nullptr);
    context.current = &method;
  }
  void TearDown() override { SetErrorInfo(0, nullptr); }

  // The method name get_Initialized shows up in every message built for the current method.
  CMethodInfo method{kCallIid, "IIviDriver", "get_Initialized"};
  TestCallContext context;
  // Declared after context, which it is handed at construction.
  CZorvekScopeErrorReporter reporter{CLSID_ZorvekScope, context};
};

// Turns an expected code written as an unsigned literal into the signed HRESULT that the reporter
// returns.
HRESULT Hr(std::uint32_t value) { return static_cast<HRESULT>(value); }

// ------------------------------------------------------------ typed reports

struct ReportCase {
  const char* what;
  // Generic lambdas, so each case can call a different reporter method through one signature.
  std::function<HRESULT(CZorvekScopeErrorReporter&)> report;
  std::uint32_t hresult;
  const char* description;
};

// Each description is the class prefix, then the message with its inserts, then CRLF and the
// detail when the detail is not empty.
TEST_F(ErrorReporterTest, TypedReportsFormatTheirMessageAndSetTheErrorObject) {
  // Holds characters outside ASCII, to show that a BSTR value is converted through the ANSI code
  // page.
  CComBSTR wideValue(u"\u00c5ngstr\u00f6m");
  const CString cstringValue("CStringValue");
  const ReportCase cases[] = {
      {"null pointer without detail",
       [](auto& r) { return r.ReportNullPointer("ErrorQuery", "ErrorCode", ""); }, 0x80047058,
       "ZorvekScope: Null pointer passed for method ErrorQuery, parameter ErrorCode."},
      {"detail on its own line", [](auto& r) { return r.ReportResourceUnknown("TCPIP::1.2.3.4::INSTR"); },
       0x80047060, "ZorvekScope: Unknown resource.\r\nTCPIP::1.2.3.4::INSTR"},
      {"empty detail adds no line break", [](auto& r) { return r.ReportResourceUnknown(""); }, 0x80047060,
       "ZorvekScope: Unknown resource."},
      {"not initialised", [](auto& r) { return r.ReportNotInitialized(""); }, 0x8004701D,
       "ZorvekScope: A connection to the instrument has not been established."},
      {"cannot recover", [](auto& r) { return r.ReportCannotRecover("Unrecognized enum name 'X'."); }, 0x80047000,
       "ZorvekScope: Unrecoverable failure.\r\nUnrecognized enum name 'X'."},
      {"instrument status (two blanks kept)", [](auto& r) { return r.ReportInstrumentStatus(""); }, 0x80047001,
       "ZorvekScope: Instrument error detected.  Use ErrorQuery() to determine error(s)."},
      {"bad option value", [](auto& r) { return r.ReportBadOptionValue("True", "Interchange checking."); },
       0x8004704C, "ZorvekScope: The True value in the option string is unknown.\r\nInterchange checking."},
      {"invalid value, bool false", [](auto& r) { return r.ReportInvalidValue("M", "P", false, ""); }, 0x80047010,
       "ZorvekScope: Invalid value (False) for method M, parameter P."},
      {"invalid value, bool true", [](auto& r) { return r.ReportInvalidValue("M", "P", true, ""); }, 0x80047010,
       "ZorvekScope: Invalid value (True) for method M, parameter P."},
      {"invalid value, long with %d", [](auto& r) { return r.ReportInvalidValue("M", "P", LONG{-5}, "%d", ""); },
       0x80047010, "ZorvekScope: Invalid value (-5) for method M, parameter P."},
      {"invalid value, long with %#x",
       [](auto& r) { return r.ReportInvalidValue("M", "P", LONG{255}, "%#x", ""); }, 0x80047010,
       "ZorvekScope: Invalid value (0xff) for method M, parameter P."},
      {"invalid value, double with %.15g",
       [](auto& r) { return r.ReportInvalidValue("M", "P", 0.1, "%.15g", "d"); }, 0x80047010,
       "ZorvekScope: Invalid value (0.1) for method M, parameter P.\r\nd"},
      {"invalid value, double with a three-digit exponent",
       [](auto& r) { return r.ReportInvalidValue("M", "P", 1500.0, "%e", ""); }, 0x80047010,
       "ZorvekScope: Invalid value (1.500000e+003) for method M, parameter P."},
      {"invalid value, text", [](auto& r) { return r.ReportInvalidValue("M", "P", "abc", ""); }, 0x80047010,
       "ZorvekScope: Invalid value (abc) for method M, parameter P."},
      {"invalid value, null text", [](auto& r) { return r.ReportInvalidValue("M", "P", (const char*)nullptr, ""); },
       0x80047010, "ZorvekScope: Invalid value () for method M, parameter P."},
      {"invalid value, BSTR through the ANSI code page",
       [&](auto& r) { return r.ReportInvalidValue("M", "P", static_cast<BSTR>(wideValue), ""); }, 0x80047010,
       "ZorvekScope: Invalid value (\xc5ngstr\xf6m) for method M, parameter P."},
      {"invalid value, CString", [&](auto& r) { return r.ReportInvalidValue("M", "P", cstringValue, ""); },
       0x80047010, "ZorvekScope: Invalid value (CStringValue) for method M, parameter P."},
      {"value not supported: value, parameter, method",
       [](auto& r) { return r.ReportValueNotSupported("7", "Slope", "Configure", ""); }, 0x80047013,
       "ZorvekScope: Does not support this class-compliant feature: (enumeration) value 7 passed as the value for "
       "parameter Slope in method Configure."},
      {"method not supported", [](auto& r) { return r.ReportMethodNotSupported("LockObject", ""); }, 0x80047011,
       "ZorvekScope: Does not support this class-compliant feature: method LockObject."},
      {"property not supported", [](auto& r) { return r.ReportPropertyNotSupported("Hbx2Active", ""); },
       0x80047012, "ZorvekScope: Does not support this class-compliant feature: property Hbx2Active."},
      {"range in selector: range, repeated capability",
       [](auto& r) { return r.ReportInvalidRangeInSelector("C1-C9", "Channel", ""); }, 0x80047064,
       "ZorvekScope: The range C1-C9 is not valid for the repeated capability Channel."},
      {"levels in selector", [](auto& r) { return r.ReportInvalidNumberOfLevelsInSelector("Channel", ""); },
       0x80047063, "ZorvekScope: The number of levels in the selector is not valid for the Channel repeated capability."},
      {"model not supported", [](auto& r) { return r.ReportModelNotSupported("HBx3", ""); }, 0x80044216,
       "ZorvekScope: Instrument model does not support this feature: HBx3."},
      {"personality not installed", [](auto& r) { return r.ReportPersonalityNotInstalled(""); }, 0x80044212,
       "ZorvekScope: Personality is not installed."},
      {"wrapped driver", [](auto& r) { return r.ReportWrappedDriverError("-1073807343", ""); }, 0x80044218,
       "ZorvekScope: Error in call to wrapped driver: ViStatus = -1073807343."},
      {"trigger type not TV", [](auto& r) { return r.ReportTriggerTypeNotTv(""); }, 0x80044006,
       "ZorvekScope: The Trigger Type attribute is not set to TV Trigger."},
      {"record length: available, minimum",
       [](auto& r) { return r.ReportRecordLengthTooShort("100", "200", ""); }, 0x80044007,
       "ZorvekScope: The record length available (100) with the current settings is less than the desired minimum "
       "number of points (200)."},
      {"warning: ID query", [](auto& r) { return r.ReportIdQueryNotSupported(""); }, 0x00047065,
       "ZorvekScope: ID Query is not supported by this instrument."},
      {"warning: self test", [](auto& r) { return r.ReportSelfTestNotSupported("x"); }, 0x00047067,
       "ZorvekScope: Self test is not supported by this instrument.\r\nx"},
      {"warning: measurement", [](auto& r) { return r.ReportMeasurementWarning(""); }, 0x00044008,
       "ZorvekScope: The measurement generated a warning."},
  };
  // SCOPED_TRACE names the failing case, and the slot is emptied after every report so the next
  // case starts clean.
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.report(reporter), Hr(c.hresult));
    const std::optional<ErrorObject> object = TakeErrorObject();
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->description, c.description);
    EXPECT_EQ(object->iid, kCallIid);
    EXPECT_EQ(object->source, "ZorvekScope.ZorvekScope.1");
    // Reports outside the class group carry no help file and a context of 0.
    EXPECT_EQ(object->helpFile, std::nullopt);
    EXPECT_EQ(object->helpContext, 0u);
  }
}

// This group carries a help file and help context 400, where the earlier group carried none, and
// the last case returns a warning code.
TEST_F(ErrorReporterTest, IviScopeClassMessagesCarryHelpFileAndContext) {
  const ReportCase cases[] = {
      {"57", [](auto& r) { return r.ReportChannelNotEnabled(""); }, 0x80042001,
       "ZorvekScope: Specified channel is not enabled."},
      {"58", [](auto& r) { return r.ReportUnableToPerformMeasurement("d"); }, 0x80042002,
       "ZorvekScope: Unable to perform desired measurement operation.\r\nd"},
      {"59", [](auto& r) { return r.ReportMaxTimeExceeded(""); }, 0x80042003,
       "ZorvekScope: Maximum time exceeded before the operation completed."},
      {"60", [](auto& r) { return r.ReportInvalidAcquisitionType(""); }, 0x80042004,
       "ZorvekScope: Invalid acquisition type."},
      {"61 (a warning)", [](auto& r) { return r.ReportInvalidWaveformElement(""); }, 0x00042001,
       "ZorvekScope: One of the elements in the waveform array is invalid."},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.report(reporter), Hr(c.hresult));
    const std::optional<ErrorObject> object = TakeErrorObject();
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->description, c.description);
    EXPECT_EQ(object->helpFile, "ZorvekScope.chm");
    EXPECT_EQ(object->helpContext, 400u);
    EXPECT_EQ(object->iid, kCallIid);
    EXPECT_EQ(object->source, "ZorvekScope.ZorvekScope.1");
  }
}

// The current-method forms take the method name from the context record. Even the property form
// names get_Initialized as the property.
TEST_F(ErrorReporterTest, CurrentMethodFormsNameTheMethodOfTheCallInProgress) {
  CComBSTR wideValue(u"w");
  const CString cstringValue("c");
  const ReportCase cases[] = {
      {"null pointer", [](auto& r) { return r.ReportNullPointerForCurrentMethod("pVal", ""); }, 0x80047058,
       "ZorvekScope: Null pointer passed for method get_Initialized, parameter pVal."},
      {"method not supported", [](auto& r) { return r.ReportMethodNotSupportedForCurrentMethod(""); }, 0x80047011,
       "ZorvekScope: Does not support this class-compliant feature: method get_Initialized."},
      {"property not supported", [](auto& r) { return r.ReportPropertyNotSupportedForCurrentMethod(""); },
       0x80047012, "ZorvekScope: Does not support this class-compliant feature: property get_Initialized."},
      {"value not supported", [](auto& r) { return r.ReportValueNotSupportedForCurrentMethod("3", "val", ""); },
       0x80047013,
       "ZorvekScope: Does not support this class-compliant feature: (enumeration) value 3 passed as the value for "
       "parameter val in method get_Initialized."},
      {"bool", [](auto& r) { return r.ReportInvalidValueForCurrentMethod("val", true, ""); }, 0x80047010,
       "ZorvekScope: Invalid value (True) for method get_Initialized, parameter val."},
      {"long", [](auto& r) { return r.ReportInvalidValueForCurrentMethod("nVal", LONG{42}, "%d", ""); },
       0x80047010, "ZorvekScope: Invalid value (42) for method get_Initialized, parameter nVal."},
      {"double", [](auto& r) { return r.ReportInvalidValueForCurrentMethod("val", 2.5, "%0.0f", ""); }, 0x80047010,
       "ZorvekScope: Invalid value (2) for method get_Initialized, parameter val."},
      {"text", [](auto& r) { return r.ReportInvalidValueForCurrentMethod("val", "t", ""); }, 0x80047010,
       "ZorvekScope: Invalid value (t) for method get_Initialized, parameter val."},
      {"BSTR", [&](auto& r) { return r.ReportInvalidValueForCurrentMethod("val", static_cast<BSTR>(wideValue), ""); },
       0x80047010, "ZorvekScope: Invalid value (w) for method get_Initialized, parameter val."},
      {"CString", [&](auto& r) { return r.ReportInvalidValueForCurrentMethod("val", cstringValue, ""); },
       0x80047010, "ZorvekScope: Invalid value (c) for method get_Initialized, parameter val."},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.report(reporter), Hr(c.hresult));
    const std::optional<ErrorObject> object = TakeErrorObject();
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->description, c.description);
  }
}

// A format that names no integer conversion must not read an argument that
// was never passed: the value fills the first conversion, whatever its letter.
TEST_F(ErrorReporterTest, CallerFormatIsAppliedToTheValueAlone) {
  // The value fills the first conversion, so "%s" prints 7 and the "%d" after it stays as literal
  // text.
  EXPECT_EQ(reporter.ReportInvalidValue("M", "P", LONG{7}, "%s and %d", ""), Hr(0x80047010));
  EXPECT_EQ(TakeErrorObject()->description, "ZorvekScope: Invalid value (7 and %d) for method M, parameter P.");
  // 3.75 printed with "%5.1f" is "  3.8" (width 5), and "%%" becomes one percent sign.
  EXPECT_EQ(reporter.ReportInvalidValue("M", "P", 3.75, "[%5.1f%%]", ""), Hr(0x80047010));
  EXPECT_EQ(TakeErrorObject()->description, "ZorvekScope: Invalid value ([  3.8%]) for method M, parameter P.");
}

// ------------------------------------------------------------ generic reports

TEST_F(ErrorReporterTest, ReportMessageFillsInsertsAndLeavesPercentOneInsideAnInsertAlone) {
  // Message 22 puts the method in %1 and the parameter in %2. An insert's text is not expanded
  // again, so "Read%1" and "%2%3" appear literally.
  const CString method("Read%1");
  EXPECT_EQ(reporter.ReportMessage(22, method, "%2%3"), Hr(0x80047058));
  EXPECT_EQ(TakeErrorObject()->description, "ZorvekScope: Null pointer passed for method Read%1, parameter %2%3.");

  // Message 12 with a detail gains a CRLF and the detail line.
  EXPECT_EQ(reporter.ReportMessageWithDetail(12, "detail line"), Hr(0x8004701D));
  EXPECT_EQ(TakeErrorObject()->description,
            "ZorvekScope: A connection to the instrument has not been established.\r\ndetail line");
}

TEST_F(ErrorReporterTest, MessageOneReturnsDispException) {
  // ID 1 still sets an error object with its text and the call IID, but the call returns
  // DISP_E_EXCEPTION rather than a code taken from the table.
  EXPECT_EQ(reporter.ReportMessage(1), DISP_E_EXCEPTION);
  const std::optional<ErrorObject> object = TakeErrorObject();
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->description, "ZorvekScope: Success.");
  EXPECT_EQ(object->iid, kCallIid);
}

TEST_F(ErrorReporterTest, UnknownIdSetsTheInternalErrorTextAndReturnsDispException) {
  // For IDs without a message the error object gets internal-error text naming the ID, language 0
  // and a reason. The given detail is dropped, and no IID is set.
  for (DWORD id : {44u, 62u, 100000u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(reporter.ReportMessageWithDetail(id, "never shown", "x"), DISP_E_EXCEPTION);
    const std::optional<ErrorObject> object = TakeErrorObject();
    ASSERT_TRUE(object.has_value());
    ASSERT_TRUE(object->description.has_value());
    EXPECT_TRUE(object->description->starts_with(
        "Internal Error: Unable to retrieve and format error message from message table.\nResource ID = " +
        std::to_string(id) + "\nLanguage ID = 0\nReason = '"))
        << *object->description;
    EXPECT_EQ(object->description->find("never shown"), std::string::npos);
    EXPECT_EQ(object->iid, GUID_NULL);
    EXPECT_EQ(object->source, "ZorvekScope.ZorvekScope.1");
    EXPECT_EQ(object->helpFile, std::nullopt);
    EXPECT_EQ(object->helpContext, 0u);
  }
}

TEST_F(ErrorReporterTest, RaiseErrorMapsTheIdAndAnIdOutsideTheTableToUnexpected) {
  // RaiseError maps 57 to its class code with help context 400, and uses the given text as the
  // description.
  EXPECT_EQ(reporter.RaiseError(57, "text 57"), Hr(0x80042001));
  EXPECT_EQ(TakeErrorObject()->helpContext, 400u);
  // An ID outside the table returns E_UNEXPECTED, and the given text is used as is, with no prefix
  // and no help.
  EXPECT_EQ(reporter.RaiseError(44, "text 44"), E_UNEXPECTED);
  const std::optional<ErrorObject> object = TakeErrorObject();
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->description, "text 44");
  EXPECT_EQ(object->helpFile, std::nullopt);
  EXPECT_EQ(object->helpContext, 0u);
}

TEST_F(ErrorReporterTest, ReportHresultSetsTheTextWithNoInterfaceAndNoHelp) {
  // ReportHresult never asks the context, so it works with no call in progress.
  context.current = nullptr;  // needs no call in progress
  EXPECT_EQ(reporter.ReportHresult(Hr(0xBFFF0015), "Timeout expired before operation completed."),
            Hr(0xBFFF0015));
  std::optional<ErrorObject> object = TakeErrorObject();
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->description, "Timeout expired before operation completed.");
  EXPECT_EQ(object->iid, GUID_NULL);
  EXPECT_EQ(object->source, "ZorvekScope.ZorvekScope.1");
  EXPECT_EQ(object->helpFile, std::nullopt);
  EXPECT_EQ(object->helpContext, 0u);

  // A code that is not a failure is also returned unchanged.
  EXPECT_EQ(reporter.ReportHresult(Hr(0x3FFF0077), "warning"), Hr(0x3FFF0077));
  EXPECT_EQ(TakeErrorObject()->description, "warning");
  // S_OK cannot be returned for an error, so DISP_E_EXCEPTION comes back; the text is still set.
  EXPECT_EQ(reporter.ReportHresult(S_OK, "zero"), DISP_E_EXCEPTION);
  EXPECT_EQ(TakeErrorObject()->description, "zero");
}

TEST_F(ErrorReporterTest, LongTextsAreKeptWhole) {
  // 5000 characters make sure the description is not cut to a fixed buffer size.
  const std::string detail(5000, 'd');
  EXPECT_EQ(reporter.ReportCannotRecover(CString(detail)), Hr(0x80047000));
  EXPECT_EQ(TakeErrorObject()->description, "ZorvekScope: Unrecoverable failure.\r\n" + detail);
}

TEST_F(ErrorReporterTest, ReportWithoutACallInProgressThrows) {
  // Any report tied to the current call asks the context first, so the context's E_FAIL exception
  // passes straight out.
  context.current = nullptr;
  try {
    reporter.ReportUnknownChannelName("");
    FAIL() << "no exception";
  } catch (const CAtlException& e) {
    EXPECT_EQ(e.m_hr, E_FAIL);
  }
  EXPECT_THROW(reporter.ReportNullPointerForCurrentMethod("p", ""), CAtlException);
}

TEST_F(ErrorReporterTest, UnregisteredClassGivesNoSource) {
  // The CLSID has no registered ProgID, so the error object has a null source, while the text is
  // still built.
  CZorvekScopeErrorReporter other(kUnregisteredClsid, context);
  EXPECT_EQ(other.ReportFileNotFound(""), Hr(0x8004705B));
  const std::optional<ErrorObject> object = TakeErrorObject();
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->source, std::nullopt);
  EXPECT_EQ(object->description, "ZorvekScope: File not found.");
}

// ------------------------------------------------------------ I/O reports

TEST_F(ErrorReporterTest, IoReportsTakeThePendingErrorObjectsDescription) {
  // The pending object's description fills the insert; it ends in a period of its own, so the
  // message shows two. The argument follows after CRLF.
  SetPendingErrorObject(u"VI_ERROR_IO: Could not perform operation because of I/O error.");
  EXPECT_EQ(reporter.ReportIoGeneral("viWrite"), Hr(0x80044214));
  EXPECT_EQ(TakeErrorObject()->description,
            "ZorvekScope: IO error: VI_ERROR_IO: Could not perform operation because of I/O error..\r\nviWrite");

  // Each I/O report reads the newest pending object.
  SetPendingErrorObject(u"late");
  EXPECT_EQ(reporter.ReportIoTimeout(""), Hr(0x80044215));
  EXPECT_EQ(TakeErrorObject()->description, "ZorvekScope: IO timeout error: late.");
}

TEST_F(ErrorReporterTest, IoTimeoutWithoutPendingErrorObjectHasAnEmptyInsert) {
  // With no pending object the insert is empty, and ReportIoGeneral's argument still follows as
  // the detail.
  EXPECT_EQ(reporter.ReportIoTimeout(""), Hr(0x80044215));
  EXPECT_EQ(TakeErrorObject()->description, "ZorvekScope: IO timeout error: .");
  EXPECT_EQ(reporter.ReportIoGeneral("the description"), Hr(0x80044214));
  EXPECT_EQ(TakeErrorObject()->description, "ZorvekScope: IO error: .\r\nthe description");
}

// ------------------------------------------------------------ threads

TEST_F(ErrorReporterTest, TheErrorObjectBelongsToTheReportingThread) {
  // COM error objects are per thread, so this report is not seen by the other thread.
  EXPECT_EQ(reporter.ReportUnknownChannelName("main"), Hr(0x80047020));

  bool otherSawNone = false;
  std::optional<std::string> otherDescription;
  std::thread other([&] {
    CComPtr<IErrorInfo> info;
    // A new thread starts with no error object: GetErrorInfo returns S_FALSE and a null pointer.
    otherSawNone = GetErrorInfo(0, &info) == S_FALSE && !info;
    reporter.ReportTooManyOpenFiles("other");
    std::optional<ErrorObject> object = TakeErrorObject();
    if (object) otherDescription = object->description;
  });
  // Joined before the checks, so the flags the thread set are safe to read.
  other.join();

  EXPECT_TRUE(otherSawNone);
  EXPECT_EQ(otherDescription, "ZorvekScope: Too many files are opened.\r\nother");
  // The other thread's report did not touch this thread's slot, so the first report is still there
  // to take.
  EXPECT_EQ(TakeErrorObject()->description, "ZorvekScope: Unknown channel name.\r\nmain");
}

}  // namespace
