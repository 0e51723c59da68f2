// The driver library as a C program uses it: a simulated session end to end
// through the exported zvscope_ functions and the real driver object, the
// failures of Initialize as the C caller sees them, and calls from more than
// one thread. This program links libZorvekScope.so itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "capi/zvscope.h"

namespace {

constexpr ViStatus St(std::uint32_t v) { return static_cast<ViStatus>(v); }

constexpr const char* kResource = "TCPIP0::127.0.0.1::inst0::INSTR";

struct Record {
  ViStatus code = VI_SUCCESS;
  std::string text;
};

Record ReadError(ViSession vi) {
  Record r;
  char buffer[1024] = {};
  zvscope_GetError(vi, &r.code, sizeof buffer, buffer);
  r.text = buffer;
  return r;
}

class SimulatedSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { zvscope_ClearError(VI_NULL); }
  void TearDown() override { zvscope_ClearError(VI_NULL); }
};

TEST_F(SimulatedSessionTest, EndToEnd) {
  ViSession vi = VI_NULL;
  ASSERT_EQ(zvscope_InitWithOptions(kResource, VI_TRUE, VI_TRUE, "Simulate=True", &vi), VI_SUCCESS);
  ASSERT_NE(vi, VI_NULL);

  char driverRevision[256] = "";
  char firmwareRevision[256] = "";
  EXPECT_EQ(zvscope_revision_query(vi, driverRevision, firmwareRevision), VI_SUCCESS);
  EXPECT_STREQ(driverRevision, "3.2.9.0");
  EXPECT_STREQ(firmwareRevision, "Sim3.2.9.0");

  EXPECT_EQ(zvscope_reset(vi), VI_SUCCESS);

  ViInt16 testResult = -1;
  char testMessage[256] = "";
  EXPECT_EQ(zvscope_self_test(vi, &testResult, testMessage), VI_SUCCESS);
  EXPECT_EQ(testResult, 0);
  EXPECT_STREQ(testMessage, "Selftest passed");

  ViInt32 errorCode = -1;
  char errorMessage[256] = "";
  EXPECT_EQ(zvscope_error_query(vi, &errorCode, errorMessage), VI_SUCCESS);
  EXPECT_EQ(errorCode, 0);
  EXPECT_STREQ(errorMessage, "No error.");

  // No coercion record: an empty text.
  char record[16] = "#";
  EXPECT_EQ(zvscope_GetNextCoercionRecord(vi, sizeof record, record), VI_SUCCESS);
  EXPECT_STREQ(record, "");

  ViBoolean hasLock = VI_FALSE;
  EXPECT_EQ(zvscope_LockSession(vi, &hasLock), VI_SUCCESS);
  EXPECT_EQ(hasLock, VI_TRUE);
  EXPECT_EQ(zvscope_reset(vi), VI_SUCCESS) << "the holder of the lock makes calls";
  EXPECT_EQ(zvscope_UnlockSession(vi, &hasLock), VI_SUCCESS);
  EXPECT_EQ(hasLock, VI_FALSE);

  EXPECT_EQ(zvscope_close(vi), VI_SUCCESS);

  // The handle is gone.
  EXPECT_EQ(zvscope_reset(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(zvscope_close(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(zvscope_revision_query(vi, driverRevision, firmwareRevision), IVI_ERROR_INVALID_SESSION_HANDLE);
  const Record r = ReadError(VI_NULL);
  EXPECT_EQ(r.code, IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(r.text, "The session handle is not valid.");
}

TEST_F(SimulatedSessionTest, SessionsAreIndependentAndUsableFromOtherThreads) {
  ViSession first = VI_NULL;
  ViSession second = VI_NULL;
  ASSERT_EQ(zvscope_InitWithOptions(kResource, VI_FALSE, VI_FALSE, "Simulate=True", &first), VI_SUCCESS);
  ASSERT_EQ(zvscope_InitWithOptions(kResource, VI_FALSE, VI_FALSE, "Simulate=True", &second), VI_SUCCESS);
  EXPECT_NE(first, second);

  ViStatus reset = -1;
  ViStatus selfTest = -1;
  ViInt16 testResult = -1;
  char testMessage[256] = "";
  std::thread([&] {
    reset = zvscope_reset(first);
    selfTest = zvscope_self_test(second, &testResult, testMessage);
  }).join();
  EXPECT_EQ(reset, VI_SUCCESS);
  EXPECT_EQ(selfTest, VI_SUCCESS);
  EXPECT_EQ(testResult, 0);
  EXPECT_STREQ(testMessage, "Selftest passed");

  ViStatus closed = -1;
  std::thread([&] { closed = zvscope_close(first); }).join();
  EXPECT_EQ(closed, VI_SUCCESS);
  EXPECT_EQ(zvscope_reset(first), IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(zvscope_reset(second), VI_SUCCESS) << "closing one session leaves the other";
  EXPECT_EQ(zvscope_close(second), VI_SUCCESS);
}

// A failed init creates no session and leaves its text on VI_NULL, replacing
// an older failure there.
TEST_F(SimulatedSessionTest, FailedInitLeavesItsTextOnVINull) {
  struct Case {
    const char* resource;
    const char* options;
    ViStatus status;
    const char* text;
  };
  const Case cases[] = {
      // Neither a logical name of the configuration store nor a resource
      // descriptor: nothing is opened.
      {"ZvscopeNoSuchInstrument", "", IVI_ERROR_RESOURCE_UNKNOWN, "Unknown resource."},
      {kResource, "Simulate=Maybe", IVI_ERROR_BAD_OPTION_VALUE, "The Maybe value in the option string is unknown."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.resource << " / " << c.options);
    // An older failure on the thread's record, from a handle that names no session.
    ASSERT_EQ(zvscope_reset(VI_NULL), IVI_ERROR_INVALID_SESSION_HANDLE);
    ViSession vi = 77;
    EXPECT_EQ(zvscope_InitWithOptions(c.resource, VI_FALSE, VI_FALSE, c.options, &vi), c.status);
    EXPECT_EQ(vi, VI_NULL);
    const Record r = ReadError(VI_NULL);
    EXPECT_EQ(r.code, c.status);
    EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
  }
}

}  // namespace
