// The driver-level C functions against a scripted stand-in of the driver
// class: which COM call each makes, how its HRESULT and text come back, how
// out values and buffers are written, and the session lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "capi/zvscope.h"
#include "platform/IviSession.h"
#include "tests/capi/FakeDriver.h"

namespace {

using zv::test::FakeDriverClass;
using zv::test::FakeDriverScript;
using zv::test::Result;

// Turns a status written as an unsigned hex value into a ViStatus, so that codes with the top bit
// set, such as 0xBFFA0011, compare as the negative error statuses the C functions return.
constexpr ViStatus St(std::uint32_t v) { return static_cast<ViStatus>(v); }

// One error as read back through zvscope_GetError: the status code and the description text.
struct Record {
  ViStatus code = VI_SUCCESS;
  std::string text;
};

// The 512-byte buffer starts zeroed, so the text comes back empty when GetError writes nothing
// into it.
Record ReadError(ViSession vi) {
  Record r;
  char buffer[512] = {};
  zvscope_GetError(vi, &r.code, sizeof buffer, buffer);
  r.text = buffer;
  return r;
}

// A buffer filled with a marker, to tell what a call wrote.
struct Buffer {
  // Every byte starts as '#', so Untouched can tell whether a call wrote even one byte.
  Buffer() { std::memset(bytes, '#', sizeof bytes); }
  bool Untouched() const {
    for (char c : bytes) {
      if (c != '#') return false;
    }
    return true;
  }
  // Reads up to the first terminator but never past the buffer, so a buffer that was never written
  // reads back as 400 '#' characters.
  std::string Text() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }
  char bytes[400];
};

// The failing HRESULT together with the text of its error object; the C functions should turn this
// into kFailureStatus and pass the text on to GetError unchanged.
const Result kFailure{hr_(0x80047011u), "ZorvekScope: Does not support this class-compliant feature: method Reset."};
constexpr ViStatus kFailureStatus = St(0xBFFA0011u);

class DriverFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session creates the driver through the class table, so it gets the FakeDriver that
    // class_ has entered and talks to the fake.
    ASSERT_EQ(zvscope_InitWithOptions("TCPIP0::127.0.0.1::inst0::INSTR", VI_FALSE, VI_FALSE, "Simulate=True", &vi_),
              VI_SUCCESS);
  }
  void TearDown() override {
    // Scripted failures are cleared so that close succeeds whatever the test left behind; after
    // that, alive at 0 shows that the session released every reference it held to the fake.
    script_.method = {};
    script_.close = {};
    EXPECT_EQ(zvscope_close(vi_), VI_SUCCESS);
    EXPECT_EQ(script_.alive, 0);
    IviSession_ClearError(VI_NULL);
  }

  // script_ is declared before class_, and members are destroyed in reverse order, so the class
  // entry is revoked before the script its factory holds by reference goes away.
  FakeDriverScript script_;
  FakeDriverClass class_{script_};
  ViSession vi_ = VI_NULL;
};

// ---------------------------------------------------------------- one call, no text
TEST_F(DriverFunctionsTest, EachFunctionMakesItsOneCall) {
  struct Case {
    const char* method;
    ViStatus (*function)(ViSession);
  };
  // Each function must make exactly one COM call, the one with its own name; on failure the
  // scripted status and text must come back.
  const Case cases[] = {
      {"Reset", zvscope_reset},
      {"ResetWithDefaults", zvscope_ResetWithDefaults},
      {"Disable", zvscope_Disable},
      {"InvalidateAllAttributes", zvscope_InvalidateAllAttributes},
      {"ClearInterchangeWarnings", zvscope_ClearInterchangeWarnings},
      {"ResetInterchangeCheck", zvscope_ResetInterchangeCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Comparing the total count, and not only this method's count, also shows that no other COM
    // call was made.
    const int before = script_.TotalCalls();
    script_.method = {};
    EXPECT_EQ(c.function(vi_), VI_SUCCESS);
    EXPECT_EQ(script_.Calls(c.method), 1);
    EXPECT_EQ(script_.TotalCalls(), before + 1);

    script_.method = kFailure;
    EXPECT_EQ(c.function(vi_), kFailureStatus);
    const Record r = ReadError(vi_);
    EXPECT_EQ(r.code, kFailureStatus);
    EXPECT_EQ(r.text, kFailure.text);
  }
}

// ---------------------------------------------------------------- revision query
TEST_F(DriverFunctionsTest, RevisionQueryFillsBothBuffers) {
  Buffer driver, firmware;
  EXPECT_EQ(zvscope_revision_query(vi_, driver.bytes, firmware.bytes), VI_SUCCESS);
  EXPECT_EQ(driver.Text(), "3.2.9.0");
  EXPECT_EQ(firmware.Text(), "Sim3.2.9.0");
}

TEST_F(DriverFunctionsTest, RevisionQueryStopsAtTheFirstFailure) {
  // The firmware query fails: its status, the driver revision already out.
  script_.firmwareRevision = {hr_(0x8004701Du), "ZorvekScope: A connection to the instrument has not been established."};
  Buffer driver, firmware;
  EXPECT_EQ(zvscope_revision_query(vi_, driver.bytes, firmware.bytes), IVI_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(driver.Text(), "3.2.9.0");
  EXPECT_TRUE(firmware.Untouched());
  EXPECT_EQ(ReadError(vi_).text, script_.firmwareRevision.text);

  // The driver revision fails: no firmware query, nothing written.
  script_.firmwareRevision = {};
  script_.method = kFailure;
  Buffer driver2, firmware2;
  EXPECT_EQ(zvscope_revision_query(vi_, driver2.bytes, firmware2.bytes), kFailureStatus);
  EXPECT_TRUE(driver2.Untouched());
  EXPECT_TRUE(firmware2.Untouched());
  // The one call counted here comes from the first half: once the driver revision fails, the
  // second query never asks for the firmware revision.
  EXPECT_EQ(script_.Calls("get_InstrumentFirmwareRevision"), 1);
}

// ---------------------------------------------------------------- text with the caller's size
TEST_F(DriverFunctionsTest, NextRecordAndWarningCopyWithTheCallersSize) {
  using Function = ViStatus (*)(ViSession, ViInt32, ViChar[]);
  const std::pair<const char*, Function> functions[] = {
      {"GetNextCoercionRecord", zvscope_GetNextCoercionRecord},
      {"GetNextInterchangeWarning", zvscope_GetNextInterchangeWarning},
  };
  for (const auto& [method, function] : functions) {
    SCOPED_TRACE(method);
    script_.method = {};
    // "abcde" needs 6 bytes with its terminator. A size of 6 succeeds; a size of 5 returns 6, the
    // size needed, and writes "abcd" plus a terminator; a size of 0 or a null buffer writes
    // nothing and also returns 6.
    script_.operationText = "abcde";
    Buffer whole, cut, none;
    EXPECT_EQ(function(vi_, 6, whole.bytes), VI_SUCCESS);
    EXPECT_EQ(whole.Text(), "abcde");
    EXPECT_EQ(function(vi_, 5, cut.bytes), 6);
    EXPECT_EQ(cut.Text(), "abcd");
    EXPECT_EQ(function(vi_, 0, none.bytes), 6);
    EXPECT_TRUE(none.Untouched());
    EXPECT_EQ(function(vi_, 10, nullptr), 6);

    // A null string from the driver: a single terminator.
    script_.operationText = std::nullopt;
    Buffer empty;
    EXPECT_EQ(function(vi_, 1, empty.bytes), VI_SUCCESS);
    EXPECT_EQ(empty.bytes[0], '\0');
    EXPECT_EQ(empty.bytes[1], '#');

    // A warning wins over the truncation; the text still comes out.
    script_.operationText = "abcde";
    // A success HRESULT that carries a warning, mapped to IVI_WARN_NSUP_RESET; it is returned in
    // place of the needed size 6, and with a size of 3 the text is cut to "ab".
    script_.method = {hr_(0x00047066u), "ZorvekScope: Reset is not supported by this instrument."};
    Buffer warned;
    EXPECT_EQ(function(vi_, 3, warned.bytes), IVI_WARN_NSUP_RESET);
    EXPECT_EQ(warned.Text(), "ab");

    // A failure writes nothing.
    script_.method = kFailure;
    Buffer failed;
    EXPECT_EQ(function(vi_, 6, failed.bytes), kFailureStatus);
    EXPECT_TRUE(failed.Untouched());
    EXPECT_EQ(ReadError(vi_).text, kFailure.text);
  }
}

// ---------------------------------------------------------------- self test, error query
TEST_F(DriverFunctionsTest, SelfTestStoresResultAndMessage) {
  script_.selfTestCode = -3;
  script_.selfTestMessage = "Selftest passed";
  ViInt16 result = 7;
  Buffer message;
  EXPECT_EQ(zvscope_self_test(vi_, &result, message.bytes), VI_SUCCESS);
  // The in value of TestResult is passed through to the driver before the driver overwrites it.
  EXPECT_EQ(script_.selfTestResultIn, 7) << "the driver sees the caller's value";
  EXPECT_EQ(result, -3);
  EXPECT_EQ(message.Text(), "Selftest passed");

  // A null message buffer: the size the message needs, after the result.
  result = 7;
  // "Selftest passed" has 15 characters, so 16 bytes are needed with the terminator.
  EXPECT_EQ(zvscope_self_test(vi_, &result, nullptr), 16);
  EXPECT_EQ(result, -3);

  script_.method = kFailure;
  result = 7;
  Buffer failed;
  EXPECT_EQ(zvscope_self_test(vi_, &result, failed.bytes), kFailureStatus);
  // On failure the driver writes no out value, so the caller's 7 stays.
  EXPECT_EQ(result, 7);
  EXPECT_TRUE(failed.Untouched());
}

TEST_F(DriverFunctionsTest, ErrorQueryStoresCodeAndMessage) {
  script_.errorQueryCode = -222;
  script_.errorQueryMessage = "Data out of range";
  ViInt32 code = 5;
  Buffer message;
  EXPECT_EQ(zvscope_error_query(vi_, &code, message.bytes), VI_SUCCESS);
  EXPECT_EQ(script_.errorCodeIn, 5);
  EXPECT_EQ(code, -222);
  EXPECT_EQ(message.Text(), "Data out of range");

  code = 5;
  // "Data out of range" has 17 characters, so 18 bytes are needed.
  EXPECT_EQ(zvscope_error_query(vi_, &code, nullptr), 18);
  EXPECT_EQ(code, -222);

  script_.method = kFailure;
  code = 5;
  Buffer failed;
  EXPECT_EQ(zvscope_error_query(vi_, &code, failed.bytes), kFailureStatus);
  EXPECT_EQ(code, 5);
  EXPECT_TRUE(failed.Untouched());
}

// The fixed-size buffers take at most 255 bytes and a terminator.
TEST_F(DriverFunctionsTest, FixedBuffersHoldTwoHundredFiftySixBytes) {
  const std::string longText(300, 'x');
  script_.errorQueryMessage = longText;
  ViInt32 code = 0;
  Buffer message;
  // 300 characters need 301 bytes. 255 of them are copied, and the terminator goes at index 255,
  // so byte 256 is still '#'.
  EXPECT_EQ(zvscope_error_query(vi_, &code, message.bytes), 301);
  EXPECT_EQ(message.Text(), std::string(255, 'x'));
  EXPECT_EQ(message.bytes[256], '#');
}

TEST_F(DriverFunctionsTest, NullOutPointersFailBeforeAnyCall) {
  const int before = script_.TotalCalls();
  Buffer message;
  // The null check comes before any COM call, and the message names the parameter that was null.
  EXPECT_EQ(zvscope_self_test(vi_, nullptr, message.bytes), IVI_ERROR_NULL_POINTER);
  Record r = ReadError(vi_);
  EXPECT_EQ(r.code, IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(r.text, "Parameter TestResult is VI_NULL.");

  EXPECT_EQ(zvscope_error_query(vi_, nullptr, message.bytes), IVI_ERROR_NULL_POINTER);
  r = ReadError(vi_);
  EXPECT_EQ(r.code, IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(r.text, "Parameter ErrorCode is VI_NULL.");

  EXPECT_TRUE(message.Untouched());
  EXPECT_EQ(script_.TotalCalls(), before);
}

// ---------------------------------------------------------------- session lock
TEST_F(DriverFunctionsTest, LockSessionIsHeldAcrossCallsOncePerFlag) {
  ViBoolean hasLock = VI_FALSE;
  EXPECT_EQ(zvscope_LockSession(vi_, &hasLock), VI_SUCCESS);
  EXPECT_EQ(hasLock, VI_TRUE);
  // hasLock is already VI_TRUE, so this call does not lock a second time.
  EXPECT_EQ(zvscope_LockSession(vi_, &hasLock), VI_SUCCESS);  // held already: nothing happens
  // The holder's own calls go through.
  EXPECT_EQ(zvscope_reset(vi_), VI_SUCCESS);

  // Another thread cannot give it back.
  ViStatus foreign = VI_SUCCESS;
  // The thread that holds the lock is the only one that may release it.
  std::thread([&] { foreign = zvscope_UnlockSession(vi_, nullptr); }).join();
  EXPECT_EQ(foreign, VI_ERROR_SESN_NLOCKED);
  const Record r = ReadError(vi_);
  EXPECT_EQ(r.code, VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(r.text, "The calling thread does not hold the session lock.");

  // With hasLock VI_TRUE the lock is released, and the flag is cleared so the same flag cannot
  // release it again.
  EXPECT_EQ(zvscope_UnlockSession(vi_, &hasLock), VI_SUCCESS);
  EXPECT_EQ(hasLock, VI_FALSE);
  // Given back once per flag: the next unlock has nothing to give back.
  EXPECT_EQ(zvscope_UnlockSession(vi_, &hasLock), VI_SUCCESS);
  // A null flag asks for an unconditional release, but no lock is held any longer, so it fails.
  EXPECT_EQ(zvscope_UnlockSession(vi_, nullptr), VI_ERROR_SESN_NLOCKED);

  // Free again: another thread's call goes through.
  ViStatus other = -1;
  // The lock has been released, so the call from another thread is not blocked.
  std::thread([&] { other = zvscope_reset(vi_); }).join();
  EXPECT_EQ(other, VI_SUCCESS);
}

}  // namespace
