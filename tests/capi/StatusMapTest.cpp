/*
 * These tests cover converting COM HRESULTs into IVI-C statuses, the error records those
 * conversions write, the generic status texts, the two 60-entry maps, copying text into caller
 * buffers, and the exported error functions. Most tests plant a COM error object with
 * SetThreadError, then call HresultToViStatus or a related function on a fresh session. They then
 * read the session's record back with ReadError and check that the status, the text and the
 * consumed error object agree. The fixture creates that session and clears both the thread's IVI
 * record and the COM error object before and after each test, so records cannot leak between
 * tests.
 */
#include "capi/StatusMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/MessageTable.h"
#include "platform/ComRuntime.h"
#include "platform/IviSession.h"
#include "platform/OleAuto.h"
#include "tests/capi/FakeDriver.h"

namespace {

using zv::test::SetThreadError;
using zv::test::ThreadHasErrorObject;

// Hex literals with the top bit set become the negative ViStatus values the functions return; for
// example, 0xBFFA0000u compares equal to the status they give.
constexpr ViStatus St(std::uint32_t v) { return static_cast<ViStatus>(v); }

// The status given to every failure HRESULT that has no row in the map; the header's
// ZVSCOPE_ERROR_GENERAL_FAILURE has this value.
constexpr ViStatus kGeneralFailure = St(0x80000000u);

struct Record {
  ViStatus code;
  std::string text;
};

Record ReadError(ViSession vi) {
  // Value-initialised, so code is 0 (VI_SUCCESS) if GetError writes nothing.
  Record r{};
  char buffer[512] = {};
  // The session support takes size before the code pointer, the reverse of zvscope_GetError's
  // order, so the two must not be swapped.
  IviSession_GetError(vi, sizeof buffer, &r.code, buffer);
  r.text = buffer;
  return r;
}

// Runs first in this program: threads that make their first conversions at
// the same time all see complete maps.
TEST(StatusMapFirstUse, ConcurrentFirstCallsSeeCompleteMaps) {
  // Eight threads make their first map and text lookups at the same moment. The test only
  // exercises first use if nothing earlier in the program touched the maps.
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // A vector of int, not of bool, so each thread writes its own element; a packed vector<bool>
  // would share bytes between threads.
  std::vector<int> complete(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&complete, t] {
      const bool hr = GetHresultStatusMap().size() == 60 &&
                      GetHresultStatusMap().count(hr_(0x00044008u)) == 1;
      const bool text = GetStatusMessage(St(0x3FFA4008u)) == "The measurement generated a warning." &&
                        GetStatusMessageMap().size() == 60;
      complete[t] = hr && text;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(complete[t]) << "thread " << t;
}

class StatusMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own new session, disposed again in TearDown.
    ASSERT_EQ(IviSession_New(&vi_), VI_SUCCESS);
    IviSession_ClearError(VI_NULL);
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    IviSession_Dispose(vi_);
    IviSession_ClearError(VI_NULL);
    SetErrorInfo(0, nullptr);
  }
  ViSession vi_ = VI_NULL;
};

// ---------------------------------------------------------------- map boundaries
// Each row of the map, its neighbours just outside it, and codes that are
// not IVI codes at all.
TEST_F(StatusMapTest, HresultsConvertAtTheMapBoundaries) {
  struct Case {
    std::uint32_t hr;
    std::uint32_t status;
  };
  // Inherent errors 0x80047nnn map to 0xBFFA0nnn, class errors 0x80042nnn to 0xBFFA2nnn, and
  // driver errors 0x80044nnn to 0xBFFA4nnn, each only for the listed rows. A neighbour one step
  // outside a row, like 0x80047005, gets the general failure.
  const Case cases[] = {
      // IVI inherent errors 0x80047000 + n -> 0xBFFA0000 + n, only the listed n.
      {0x80047000u, 0xBFFA0000u}, {0x80047004u, 0xBFFA0004u}, {0x80047005u, 0x80000000u},
      {0x8004700Au, 0x80000000u}, {0x8004700Bu, 0xBFFA000Bu}, {0x8004700Cu, 0x80000000u},
      {0x8004700Fu, 0x80000000u}, {0x80047010u, 0xBFFA0010u}, {0x80047013u, 0xBFFA0013u},
      {0x80047014u, 0x80000000u}, {0x8004701Cu, 0x80000000u}, {0x8004701Du, 0xBFFA001Du},
      {0x8004701Eu, 0x80000000u}, {0x80047020u, 0xBFFA0020u}, {0x80047023u, 0xBFFA0023u},
      {0x80047044u, 0xBFFA0044u}, {0x80047045u, 0x80000000u}, {0x80047048u, 0x80000000u},
      {0x80047049u, 0xBFFA0049u}, {0x8004704Cu, 0xBFFA004Cu}, {0x8004704Du, 0x80000000u},
      {0x80047055u, 0x80000000u}, {0x80047056u, 0xBFFA0056u}, {0x80047058u, 0xBFFA0058u},
      {0x80047059u, 0xBFFA0059u}, {0x8004705Au, 0x80000000u}, {0x8004705Bu, 0xBFFA005Bu},
      {0x80047061u, 0xBFFA0061u}, {0x80047067u, 0xBFFA0067u}, {0x80047068u, 0x80000000u},
      // The C-only codes have no COM form.
      {0x80047015u, 0x80000000u},
      // IviScope class errors.
      {0x80042000u, 0x80000000u}, {0x80042001u, 0xBFFA2001u}, {0x80042003u, 0xBFFA2003u},
      {0x80042004u, 0xBFFA2004u}, {0x80042005u, 0x80000000u},
      // Driver errors.
      {0x80044000u, 0x80000000u}, {0x80044001u, 0xBFFA4001u}, {0x80044007u, 0xBFFA4007u},
      {0x80044008u, 0x80000000u}, {0x80044210u, 0x80000000u}, {0x80044211u, 0xBFFA4211u},
      {0x80044212u, 0xBFFA4212u}, {0x80044213u, 0x80000000u}, {0x80044214u, 0xBFFA4214u},
      {0x80044215u, 0xBFFA4215u}, {0x80044216u, 0xBFFA4216u}, {0x80044217u, 0x80000000u},
      {0x80044218u, 0xBFFA4218u}, {0x80044219u, 0x80000000u},
      // Warnings 0x0004nnnn -> 0x3FFAnnnn, only the listed ones.
      {0x00047065u, 0x3FFA0065u}, {0x00047069u, 0x3FFA0069u}, {0x00042001u, 0x3FFA2001u},
      {0x00044008u, 0x3FFA4008u},
      // General COM and VISA failures.
      {0x80004005u, 0x80000000u}, {0x80004002u, 0x80000000u}, {0x8007000Eu, 0x80000000u},
      {0x8004000Eu, 0x80000000u}, {0x80040015u, 0x80000000u}, {0x8000FFFFu, 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "hr 0x" << c.hr);
    IviSession_ClearError(vi_);
    const std::string text = "what the COM side said";
    SetThreadError(text);
    // Whether the status is mapped or the general failure, the planted description is what is
    // recorded.
    EXPECT_EQ(HresultToViStatus(vi_, hr_(c.hr)), St(c.status));
    // A failure must take the error object, or a later failure without one would report this stale
    // text.
    EXPECT_FALSE(ThreadHasErrorObject()) << "the error object was not taken";
    const Record r = ReadError(vi_);
    EXPECT_EQ(r.code, St(c.status));
    EXPECT_EQ(r.text, text);
  }
}

// A success code the map does not know is a success, whatever it is.
TEST_F(StatusMapTest, UnknownSuccessCodesStaySuccess) {
  // S_FALSE, warning-shaped codes without a row, and the largest positive value all give
  // VI_SUCCESS without touching the session's record.
  const std::uint32_t successes[] = {0x00000001u /* S_FALSE */, 0x00047064u, 0x0004706Au, 0x00042002u,
                                     0x00044007u, 0x00040005u, 0x00040006u, 0x7FFFFFFFu};
  for (std::uint32_t hr : successes) {
    SCOPED_TRACE(testing::Message() << std::hex << "hr 0x" << hr);
    ASSERT_EQ(IviSession_SetError(vi_, St(0x3FFA0066u), "earlier warning"), VI_SUCCESS);
    SetThreadError("leftover");
    EXPECT_EQ(HresultToViStatus(vi_, hr_(hr)), VI_SUCCESS);
    const Record r = ReadError(vi_);
    EXPECT_EQ(r.code, St(0x3FFA0066u)) << "the record was touched";
    EXPECT_EQ(r.text, "earlier warning");
  }
}

TEST_F(StatusMapTest, SuccessLeavesTheRecordAndDropsALeftoverErrorObject) {
  ASSERT_EQ(IviSession_SetError(vi_, St(0xBFFA0001u), "unread error"), VI_SUCCESS);
  SetThreadError("left by a failure inside a call that succeeded");
  // S_OK keeps an unread error but throws away the leftover error object.
  EXPECT_EQ(HresultToViStatus(vi_, S_OK), VI_SUCCESS);
  EXPECT_FALSE(ThreadHasErrorObject());
  const Record r = ReadError(vi_);
  EXPECT_EQ(r.code, St(0xBFFA0001u));
  EXPECT_EQ(r.text, "unread error");

  // A later failure that comes without an error object is not described by
  // the dropped one.
  EXPECT_EQ(HresultToViStatus(vi_, E_NOINTERFACE), kGeneralFailure);
  // The dropped object does not describe the later failure; the text is built from the HRESULT as
  // 8 uppercase hex digits.
  EXPECT_EQ(ReadError(vi_).text, "Unknown error (HRESULT 0x80004002).");
}

// ---------------------------------------------------------------- recording
TEST_F(StatusMapTest, FailureWithoutErrorObjectRecordsATextOfItsOwn) {
  struct Case {
    std::uint32_t hr;
    std::uint32_t status;
    const char* text;
  };
  // Without an error object, a mapped status gets its generic text with any %1 left in place, and
  // an unmapped one gets the Unknown error text with its HRESULT.
  const Case cases[] = {
      {0x8004701Du, 0xBFFA001Du, "A connection to the instrument has not been established."},
      {0x80044215u, 0xBFFA4215u, "IO timeout error: %1."},
      {0x80004005u, 0x80000000u, "Unknown error (HRESULT 0x80004005)."},
      {0x8004000Eu, 0x80000000u, "Unknown error (HRESULT 0x8004000E)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HresultToViStatus(vi_, hr_(c.hr)), St(c.status));
    const Record r = ReadError(vi_);
    EXPECT_EQ(r.code, St(c.status));
    EXPECT_EQ(r.text, c.text);
  }
}

TEST_F(StatusMapTest, FailureWithAnEmptyDescriptionRecordsTheGenericText) {
  // An empty description counts as none, so the generic text of 0xBFFA2003 is recorded.
  SetThreadError("");
  EXPECT_EQ(HresultToViStatus(vi_, hr_(0x80042003u)), St(0xBFFA2003u));
  EXPECT_EQ(ReadError(vi_).text, "Maximum time exceeded before the operation completed.");
}

// The record always describes the failure just returned, even when an
// older error was never read.
TEST_F(StatusMapTest, FailureReplacesAnOlderUnreadError) {
  // The older error is unread, yet the new failure replaces both its code and its text.
  ASSERT_EQ(IviSession_SetError(vi_, St(0xBFFA0020u), "older, unrelated"), VI_SUCCESS);
  SetThreadError("ZorvekScope: IO error: VI_ERROR_CONN_LOST.");
  EXPECT_EQ(HresultToViStatus(vi_, hr_(0x80044214u)), St(0xBFFA4214u));
  Record r = ReadError(vi_);
  EXPECT_EQ(r.code, St(0xBFFA4214u));
  EXPECT_EQ(r.text, "ZorvekScope: IO error: VI_ERROR_CONN_LOST.");

  // Also an unmapped failure, and also without an error object.
  ASSERT_EQ(IviSession_SetError(vi_, St(0xBFFA0020u), "older, unrelated"), VI_SUCCESS);
  EXPECT_EQ(HresultToViStatus(vi_, E_FAIL), kGeneralFailure);
  r = ReadError(vi_);
  EXPECT_EQ(r.code, kGeneralFailure);
  EXPECT_EQ(r.text, "Unknown error (HRESULT 0x80004005).");
}

TEST_F(StatusMapTest, WarningsAreRecordedOnlyWithTheComSidesText) {
  // Without an error object nothing is recorded.
  EXPECT_EQ(HresultToViStatus(vi_, hr_(0x00047065u)), St(0x3FFA0065u));
  EXPECT_EQ(ReadError(vi_).code, VI_SUCCESS);

  // With one, its text; a warning does not replace an error.
  SetThreadError("ZorvekScope: ID Query is not supported by this instrument.");
  EXPECT_EQ(HresultToViStatus(vi_, hr_(0x00047065u)), St(0x3FFA0065u));
  Record r = ReadError(vi_);
  EXPECT_EQ(r.code, St(0x3FFA0065u));
  EXPECT_EQ(r.text, "ZorvekScope: ID Query is not supported by this instrument.");

  ASSERT_EQ(IviSession_SetError(vi_, St(0xBFFA0001u), "error first"), VI_SUCCESS);
  SetThreadError("a warning");
  // The warning is returned, but it does not overwrite the error still on the record.
  EXPECT_EQ(HresultToViStatus(vi_, hr_(0x00042001u)), St(0x3FFA2001u));
  r = ReadError(vi_);
  EXPECT_EQ(r.code, St(0xBFFA0001u));
  EXPECT_EQ(r.text, "error first");
}

TEST_F(StatusMapTest, VI_NULLRecordsOnTheCallingThread) {
  ASSERT_EQ(IviSession_SetError(VI_NULL, St(0xBFFA0060u), "older init failure"), VI_SUCCESS);
  SetThreadError("ZorvekScope: Unknown resource.");
  // VI_NULL as the session writes to the calling thread's record and leaves every session
  // untouched.
  EXPECT_EQ(HresultToViStatus(VI_NULL, hr_(0x80047060u)), St(0xBFFA0060u));
  const Record r = ReadError(VI_NULL);
  EXPECT_EQ(r.code, St(0xBFFA0060u));
  EXPECT_EQ(r.text, "ZorvekScope: Unknown resource.");
  EXPECT_EQ(ReadError(vi_).code, VI_SUCCESS) << "no session was named";
}

TEST_F(StatusMapTest, DescriptionsPassThroughTheAnsiCodePageByteForByte) {
  // Bytes above 0x7F, here 0xB5 and 0xE9, must come back unchanged through the conversion to and
  // from the COM string.
  SetThreadError("Grenzwert \xB5V \xE9t\xE9");
  EXPECT_EQ(HresultToViStatus(vi_, hr_(0x80047010u)), St(0xBFFA0010u));
  EXPECT_EQ(ReadError(vi_).text, "Grenzwert \xB5V \xE9t\xE9");
}

TEST_F(StatusMapTest, SetErrorFromErrorInfoAndReportUnmappedHresult) {
  SetThreadError("described");
  // SetErrorFromErrorInfo takes a status, not an HRESULT, and returns it unchanged after recording
  // the planted text.
  EXPECT_EQ(SetErrorFromErrorInfo(vi_, St(0xBFFA0000u)), St(0xBFFA0000u));
  EXPECT_EQ(ReadError(vi_).text, "described");

  // A status without a generic text and without an error object.
  EXPECT_EQ(SetErrorFromErrorInfo(vi_, St(0xBFFA000Cu)), St(0xBFFA000Cu));
  // 0xBFFA000C has no generic text, so without an error object the text is built from the status
  // in hex.
  EXPECT_EQ(ReadError(vi_).text, "Unknown error (status 0xBFFA000C).");

  SetThreadError("VISA: the connection was lost");
  // ReportUnmappedHresult always returns the general failure, but it records the planted
  // description rather than a built text.
  EXPECT_EQ(ReportUnmappedHresult(vi_, hr_(0x80040015u)), kGeneralFailure);
  const Record r = ReadError(vi_);
  EXPECT_EQ(r.code, kGeneralFailure);
  EXPECT_EQ(r.text, "VISA: the connection was lost");
}

TEST_F(StatusMapTest, SetSessionErrorRecordsExactlyTheGivenText) {
  ASSERT_EQ(IviSession_SetError(vi_, St(0xBFFA0001u), "older"), VI_SUCCESS);
  // The given text replaces the older record exactly, returned status included.
  EXPECT_EQ(zv::SetSessionError(vi_, St(0xBFFA0000u), "Could not access global interface table."),
            St(0xBFFA0000u));
  Record r = ReadError(vi_);
  EXPECT_EQ(r.code, St(0xBFFA0000u));
  EXPECT_EQ(r.text, "Could not access global interface table.");

  // An empty text is recorded as empty and is not replaced by a generic one.
  EXPECT_EQ(zv::SetSessionError(vi_, St(0xBFFA000Cu), ""), St(0xBFFA000Cu));
  r = ReadError(vi_);
  EXPECT_EQ(r.code, St(0xBFFA000Cu));
  EXPECT_EQ(r.text, "");

  // VI_SUCCESS is returned without recording anything.
  EXPECT_EQ(zv::SetSessionError(vi_, VI_SUCCESS, "nothing"), VI_SUCCESS);
  EXPECT_EQ(ReadError(vi_).code, VI_SUCCESS);
}

// ---------------------------------------------------------------- tables
TEST(StatusMessages, GenericTextsOfStatuses) {
  struct Case {
    std::uint32_t status;
    const char* text;
  };
  // Statuses with a generic text, then ones with none: the codes reported by the attribute table
  // itself, the general failure, and values outside the table.
  const Case cases[] = {
      {0xBFFA0000u, "Failure cannot recover."},
      {0xBFFA0001u, "Instrument error detected.  Use ErrorQuery() to determine the error(s)."},
      {0xBFFA000Bu, "The pathname is invalid."},
      {0xBFFA0011u, "Does not support this class-compliant feature: method %1"},
      {0xBFFA0013u,
       "Does not support this class-compliant feature:  (enumeration) value %1 passed as the value for parameter %2 "
       "in method %3."},
      {0xBFFA0023u, "Too many files are open."},
      {0xBFFA0058u, "Null pointer passed for method %1, parameter %2."},
      {0xBFFA0059u, "Unexpected response from instrument."},
      {0xBFFA0067u, "Unknown physical repeated capability selector."},
      {0xBFFA2004u, "Invalid acquisition type."},
      {0xBFFA4218u, "Error in call to wrapped driver: ViStatus = %1."},
      {0xBFFA4007u,
       "The record length available (%1) with the current settings is less than the desired minimum number of "
       "points (%2)."},
      {0x00000000u, "Success."},
      {0x3FFA0065u, "ID Query is not supported by this instrument."},
      {0x3FFA0069u, "Firmware revision query is not supported by this instrument."},
      {0x3FFA2001u, "One of the elements in the waveform array is invalid."},
      {0x3FFA4008u, "The measurement generated a warning."},
      // No text: the attribute table's own refusals, the general failure,
      // codes outside the table.
      {0xBFFA000Cu, ""}, {0xBFFA000Du, ""}, {0xBFFA000Eu, ""}, {0xBFFA0015u, ""}, {0x80000000u, ""},
      {0xBFFA4008u, ""}, {0xBFFA1190u, ""}, {0x3FFA0064u, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "status 0x" << c.status);
    EXPECT_EQ(GetStatusMessage(St(c.status)), c.text);
  }
}

TEST(StatusMessages, BothMapsCoverTheSameSixtyStatuses) {
  std::set<ViStatus> converted;
  for (const auto& [hr, status] : GetHresultStatusMap()) {
    converted.insert(status);
    // Each row of the map must agree with the single-code conversion zv::IviCStatusFromHresult.
    EXPECT_EQ(status, zv::IviCStatusFromHresult(hr));
  }
  std::set<ViStatus> described;
  for (const auto& [status, text] : GetStatusMessageMap()) {
    described.insert(status);
    EXPECT_FALSE(text.empty());
  }
  EXPECT_EQ(GetHresultStatusMap().size(), 60u);
  EXPECT_EQ(GetStatusMessageMap().size(), 60u);
  // Both maps hold exactly the same 60 statuses, so every status the conversion can give has a
  // non-empty text.
  EXPECT_EQ(converted, described);
}

// Every message the COM side reports has its own IVI-C status.
TEST(StatusMessages, EveryDriverMessageHasAStatus) {
  for (const zv::MessageEntry& message : zv::GetMessageTable()) {
    SCOPED_TRACE(message.name);
    const auto& map = GetHresultStatusMap();
    auto it = map.find(message.hresult);
    // Every entry of the driver's message table has a row in the map and a generic text for its
    // status.
    ASSERT_NE(it, map.end());
    EXPECT_FALSE(GetStatusMessage(it->second).empty());
  }
}

// The public header's status names stand for what the conversion gives.
TEST(StatusMessages, PublicStatusConstantsMatchTheConversion) {
  struct Case {
    const char* name;
    ViStatus constant;
    std::uint32_t hr;
  };
  const Case cases[] = {
      {"IVI_ERROR_CANNOT_RECOVER", IVI_ERROR_CANNOT_RECOVER, 0x80047000u},
      {"IVI_ERROR_INSTRUMENT_STATUS", IVI_ERROR_INSTRUMENT_STATUS, 0x80047001u},
      {"IVI_ERROR_INVALID_PATHNAME", IVI_ERROR_INVALID_PATHNAME, 0x8004700Bu},
      {"IVI_ERROR_INVALID_VALUE", IVI_ERROR_INVALID_VALUE, 0x80047010u},
      {"IVI_ERROR_VALUE_NOT_SUPPORTED", IVI_ERROR_VALUE_NOT_SUPPORTED, 0x80047013u},
      {"IVI_ERROR_NOT_INITIALIZED", IVI_ERROR_NOT_INITIALIZED, 0x8004701Du},
      {"IVI_ERROR_CHANNEL_NAME_REQUIRED", IVI_ERROR_CHANNEL_NAME_REQUIRED, 0x80047044u},
      {"IVI_ERROR_BAD_OPTION_VALUE", IVI_ERROR_BAD_OPTION_VALUE, 0x8004704Cu},
      {"IVI_ERROR_NULL_POINTER", IVI_ERROR_NULL_POINTER, 0x80047058u},
      {"ZVSCOPE_ERROR_ALREADY_INITIALIZED", ZVSCOPE_ERROR_ALREADY_INITIALIZED, 0x80047061u},
      {"IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER", IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, 0x80047067u},
      {"IVI_WARN_NSUP_ID_QUERY", IVI_WARN_NSUP_ID_QUERY, 0x00047065u},
      {"IVI_WARN_NSUP_REV_QUERY", IVI_WARN_NSUP_REV_QUERY, 0x00047069u},
      {"IVISCOPE_ERROR_CHANNEL_NOT_ENABLED", IVISCOPE_ERROR_CHANNEL_NOT_ENABLED, 0x80042001u},
      {"IVISCOPE_ERROR_INVALID_ACQ_TYPE", IVISCOPE_ERROR_INVALID_ACQ_TYPE, 0x80042004u},
      {"IVISCOPE_WARN_INVALID_WFM_ELEMENT", IVISCOPE_WARN_INVALID_WFM_ELEMENT, 0x00042001u},
      {"ZVSCOPE_ERROR_TRIGGER_TYPE_NOT_EDGE", ZVSCOPE_ERROR_TRIGGER_TYPE_NOT_EDGE, 0x80044001u},
      {"ZVSCOPE_ERROR_RECORD_LENGTH_TOO_SHORT", ZVSCOPE_ERROR_RECORD_LENGTH_TOO_SHORT, 0x80044007u},
      {"ZVSCOPE_WARN_MEASUREMENT", ZVSCOPE_WARN_MEASUREMENT, 0x00044008u},
      {"ZVSCOPE_ERROR_PERSONALITY_NOT_ACTIVE", ZVSCOPE_ERROR_PERSONALITY_NOT_ACTIVE, 0x80044211u},
      {"ZVSCOPE_ERROR_IO_TIMEOUT", ZVSCOPE_ERROR_IO_TIMEOUT, 0x80044215u},
      {"ZVSCOPE_ERROR_WRAPPED_DRIVER", ZVSCOPE_ERROR_WRAPPED_DRIVER, 0x80044218u},
      {"ZVSCOPE_ERROR_GENERAL_FAILURE", ZVSCOPE_ERROR_GENERAL_FAILURE, 0x80004005u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing VI_NULL puts each conversion's record on the thread, which is cleared below because
    // this test has no fixture.
    EXPECT_EQ(HresultToViStatus(VI_NULL, hr_(c.hr)), c.constant);
  }
  IviSession_ClearError(VI_NULL);
  // Published values of the codes the conversion never gives.
  EXPECT_EQ(IVI_ERROR_INVALID_ATTRIBUTE, St(0xBFFA000Cu));
  EXPECT_EQ(IVI_ERROR_ATTR_NOT_WRITEABLE, St(0xBFFA000Du));
  EXPECT_EQ(IVI_ERROR_ATTR_NOT_READABLE, St(0xBFFA000Eu));
  EXPECT_EQ(IVI_ERROR_TYPES_DO_NOT_MATCH, St(0xBFFA0015u));
  EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, St(0xBFFA1190u));
}

TEST(PublicHeader, AttributeIdsAndValuesHaveTheirPublishedNumbers) {
  struct Case {
    const char* name;
    long value;
    long published;
  };
  const Case cases[] = {
      {"IVI_ATTR_RANGE_CHECK", IVI_ATTR_RANGE_CHECK, 1050002},
      {"IVI_ATTR_DRIVER_SETUP", IVI_ATTR_DRIVER_SETUP, 1050007},
      {"IVI_ATTR_INTERCHANGE_CHECK", IVI_ATTR_INTERCHANGE_CHECK, 1050021},
      {"IVI_ATTR_CHANNEL_COUNT", IVI_ATTR_CHANNEL_COUNT, 1050203},
      {"IVI_ATTR_SPECIFIC_DRIVER_PREFIX", IVI_ATTR_SPECIFIC_DRIVER_PREFIX, 1050302},
      {"IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS", IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS, 1050327},
      {"IVI_ATTR_GROUP_CAPABILITIES", IVI_ATTR_GROUP_CAPABILITIES, 1050401},
      {"IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION", IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, 1050510},
      {"IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION", IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION,
       1050516},
      {"IVI_ATTR_SPECIFIC_DRIVER_REVISION", IVI_ATTR_SPECIFIC_DRIVER_REVISION, 1050551},
      {"IVISCOPE_ATTR_VERTICAL_RANGE", IVISCOPE_ATTR_VERTICAL_RANGE, 1250001},
      {"IVISCOPE_ATTR_HORZ_SAMPLE_RATE", IVISCOPE_ATTR_HORZ_SAMPLE_RATE, 1250010},
      {"IVISCOPE_ATTR_TRIGGER_TYPE", IVISCOPE_ATTR_TRIGGER_TYPE, 1250012},
      {"IVISCOPE_ATTR_TRIGGER_HOLDOFF", IVISCOPE_ATTR_TRIGGER_HOLDOFF, 1250016},
      {"IVISCOPE_ATTR_ACQUISITION_START_TIME", IVISCOPE_ATTR_ACQUISITION_START_TIME, 1250109},
      {"IVISCOPE_ATTR_TV_TRIGGER_SIGNAL_FORMAT", IVISCOPE_ATTR_TV_TRIGGER_SIGNAL_FORMAT, 1250201},
      {"IVISCOPE_ATTR_TV_TRIGGER_POLARITY", IVISCOPE_ATTR_TV_TRIGGER_POLARITY, 1250204},
      {"IVISCOPE_ATTR_RUNT_POLARITY", IVISCOPE_ATTR_RUNT_POLARITY, 1250303},
      {"IVISCOPE_ATTR_GLITCH_CONDITION", IVISCOPE_ATTR_GLITCH_CONDITION, 1250403},
      {"IVISCOPE_ATTR_WIDTH_CONDITION", IVISCOPE_ATTR_WIDTH_CONDITION, 1250504},
      {"IVISCOPE_ATTR_MEAS_MID_REF", IVISCOPE_ATTR_MEAS_MID_REF, 1250609},
      {"IVISCOPE_ATTR_AC_LINE_TRIGGER_SLOPE", IVISCOPE_ATTR_AC_LINE_TRIGGER_SLOPE, 1250701},
      {"IVISCOPE_ATTR_CHANNEL_COUNT", IVISCOPE_ATTR_CHANNEL_COUNT, 1050203},
      {"ZVSCOPE_ATTR_ACTIVE_INPUT", ZVSCOPE_ATTR_ACTIVE_INPUT, 1150001},
      {"ZVSCOPE_ATTR_DEFAULT_INPUT", ZVSCOPE_ATTR_DEFAULT_INPUT, 1150002},
      {"ZVSCOPE_ATTR_HBX3_ACTIVE", ZVSCOPE_ATTR_HBX3_ACTIVE, 1150004},
      {"ZVSCOPE_ATTR_NO_OP", ZVSCOPE_ATTR_NO_OP, 1150005},
      {"IVISCOPE_VAL_GND", IVISCOPE_VAL_GND, 2},
      {"IVISCOPE_VAL_NOISE_REJECT", IVISCOPE_VAL_NOISE_REJECT, 5},
      {"IVISCOPE_VAL_AC_LINE_TRIGGER", IVISCOPE_VAL_AC_LINE_TRIGGER, 7},
      {"IVISCOPE_VAL_TRIGGER_TYPE_CLASS_EXT_BASE", IVISCOPE_VAL_TRIGGER_TYPE_CLASS_EXT_BASE, 200},
      {"IVISCOPE_VAL_AVERAGE", IVISCOPE_VAL_AVERAGE, 4},
      {"IVISCOPE_VAL_TV_EVENT_LINE_NUMBER", IVISCOPE_VAL_TV_EVENT_LINE_NUMBER, 5},
      {"IVISCOPE_VAL_PRESHOOT", IVISCOPE_VAL_PRESHOOT, 19},
      {"IVISCOPE_VAL_MAX_TIME_INFINITE", IVISCOPE_VAL_MAX_TIME_INFINITE, -1},
      {"IVISCOPE_VAL_ACQ_STATUS_UNKNOWN", IVISCOPE_VAL_ACQ_STATUS_UNKNOWN, -1},
      {"IVISCOPE_VAL_PROBE_SENSE_ON", IVISCOPE_VAL_PROBE_SENSE_ON, -1},
  };
  // Each identifier must equal its published number; the comparison is done as long.
  for (const Case& c : cases) EXPECT_EQ(c.value, c.published) << c.name;
}

// ---------------------------------------------------------------- text out
TEST(CopyTextToBuffer, FollowsTheStringReturnRule) {
  struct Case {
    const char* what;
    const char* text;
    ViInt32 size;
    bool nullBuffer;
    ViInt32 result;
    const char* copied;  // null: nothing written
  };
  // A result of 0 means the text fitted; otherwise the result is the size needed including the
  // terminator, for example 6 for "abcde". Size 5 copies "abcd" plus the terminator and returns 6.
  // Size 0 or a null buffer writes nothing. A negative size copies the whole text and returns 0.
  const Case cases[] = {
      {"fits exactly", "abcde", 6, false, 0, "abcde"},
      {"one short", "abcde", 5, false, 6, "abcd"},
      {"size 1", "abcde", 1, false, 6, ""},
      {"size 0", "abcde", 0, false, 6, nullptr},
      {"negative size", "abcde", -1, false, 0, "abcde"},
      {"null buffer", "abcde", 10, true, 6, nullptr},
      {"empty, size 0", "", 0, false, 1, nullptr},
      {"empty, null buffer", "", 4, true, 1, nullptr},
      {"empty, size 1", "", 1, false, 0, ""},
      {"empty, negative size", "", -5, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char buffer[16];
    // Filling the buffer with '#' shows exactly which bytes were written.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(zv::CopyTextToBuffer(c.text, c.nullBuffer ? nullptr : buffer, c.size), c.result);
    if (c.copied) {
      EXPECT_STREQ(buffer, c.copied);
      // The byte after the terminator must still be '#', so nothing was written past the copy.
      EXPECT_EQ(buffer[std::strlen(c.copied) + 1], '#') << "wrote past the terminator";
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
  }
}

// ---------------------------------------------------------------- exports
TEST(ErrorExports, ErrorMessageGivesTheGenericText) {
  char buffer[256];
  EXPECT_EQ(zvscope_error_message(VI_NULL, St(0xBFFA0058u), buffer), VI_SUCCESS);
  EXPECT_STREQ(buffer, "Null pointer passed for method %1, parameter %2.");
  // The text depends only on the status; the handle 12345 names no session and still succeeds.
  EXPECT_EQ(zvscope_error_message(12345, VI_SUCCESS, buffer), VI_SUCCESS);
  EXPECT_STREQ(buffer, "Success.");
  std::strcpy(buffer, "old");
  EXPECT_EQ(zvscope_error_message(VI_NULL, St(0xBFFA000Cu), buffer), VI_SUCCESS);
  EXPECT_STREQ(buffer, "");
  // With a null buffer the result is the size needed: 1 for an empty text, and 9 for "Success." (8
  // characters plus the terminator).
  EXPECT_EQ(zvscope_error_message(VI_NULL, St(0xBFFA000Cu), nullptr), 1);
  EXPECT_EQ(zvscope_error_message(VI_NULL, VI_SUCCESS, nullptr), 9);
}

TEST_F(StatusMapTest, GetErrorReadsAndClearsTheSessionsRecord) {
  ASSERT_EQ(IviSession_SetError(vi_, St(0xBFFA001Du), "ZorvekScope: not connected"), VI_SUCCESS);
  ViStatus code = 0;
  char buffer[11];
  // Arguments reach the session support in its own order: a short buffer
  // shows that the size was taken as the size.
  EXPECT_EQ(zvscope_GetError(vi_, &code, sizeof buffer, buffer), 27);
  EXPECT_EQ(code, St(0xBFFA001Du));
  EXPECT_STREQ(buffer, "ZorvekScop");
  // The first read cleared the record, so the second read finds VI_SUCCESS.
  EXPECT_EQ(zvscope_GetError(vi_, &code, sizeof buffer, buffer), VI_SUCCESS);
  EXPECT_EQ(code, VI_SUCCESS);

  ASSERT_EQ(IviSession_SetError(vi_, St(0xBFFA001Du), "again"), VI_SUCCESS);
  EXPECT_EQ(zvscope_ClearError(vi_), VI_SUCCESS);
  EXPECT_EQ(ReadError(vi_).code, VI_SUCCESS);
}

TEST_F(StatusMapTest, GetErrorWithANullCodePointerRecordsThatFailure) {
  // With a null code pointer, GetError records the null-pointer status 0xBFFA0058 on the session
  // itself, with a text naming the parameter.
  EXPECT_EQ(zvscope_GetError(vi_, nullptr, 0, nullptr), St(0xBFFA0058u));
  const Record r = ReadError(vi_);
  EXPECT_EQ(r.code, St(0xBFFA0058u));
  EXPECT_EQ(r.text, "Parameter ErrorCode is VI_NULL.");
}

TEST(ErrorExports, InvalidHandlesReachTheCaller) {
  ViStatus code = 0;
  char buffer[8];
  // A handle that names no session is reported to the caller by both exports.
  EXPECT_EQ(zvscope_GetError(0xFFFFFF00u, &code, sizeof buffer, buffer), IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(zvscope_ClearError(0xFFFFFF00u), IVI_ERROR_INVALID_SESSION_HANDLE);
}

}  // namespace
