// The C session life cycle against a scripted stand-in of the driver class:
// creation, Initialize, registration in the global interface table, the
// per-call fetch, close, the records that failures leave, and the COM
// apartment of calling threads.
#include "capi/Session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "capi/InterfaceRetrieval.h"
#include "capi/zvscope.h"
#include "platform/IviSession.h"
#include "tests/capi/FakeDriver.h"

namespace {

using zv::test::FakeDriverClass;
using zv::test::FakeDriverScript;
using zv::test::ThreadHasErrorObject;

// Reinterprets an unsigned hex literal as a ViStatus, so codes with the top bit set come out as
// the negative statuses the C functions return; for example, 0xBFFA0060u compares equal to the
// failure of a refused resource.
constexpr ViStatus St(std::uint32_t v) { return static_cast<ViStatus>(v); }

// The tests check that Initialize receives this name unchanged as UTF-16, so any change here must
// also be made in the u"" literal below.
constexpr const char* kResource = "TCPIP0::127.0.0.1::inst0::INSTR";
// The exact text that a call with a handle naming no session leaves on the thread's record.
constexpr const char* kInvalidSessionText = "The session handle is not valid.";

// One error record as read back; an empty or cleared record reads as VI_SUCCESS with an empty
// text.
struct Record {
  ViStatus code = VI_SUCCESS;
  std::string text;
};

// Reads (and clears) the session's error record; VI_NULL: the thread's.
Record ReadError(ViSession vi) {
  // The buffer starts zeroed, so text is empty when GetError writes nothing; texts longer than 511
  // characters are cut.
  Record r;
  char buffer[512] = {};
  zvscope_GetError(vi, &r.code, sizeof buffer, buffer);
  r.text = buffer;
  return r;
}

// The session's data pointer carries the global interface table cookie as an integer, so it is
// read back by narrowing the pointer to a DWORD; the test fails if the handle names no session.
DWORD CookieOf(ViSession vi) {
  ViAddr data = VI_NULL;
  EXPECT_EQ(IviSession_GetDataPtr(vi, &data), VI_SUCCESS);
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(data));
}

// The data pointer lookup is used as a probe: any status other than VI_SUCCESS counts as no
// session.
bool SessionExists(ViSession vi) {
  ViAddr data = VI_NULL;
  return IviSession_GetDataPtr(vi, &data) == VI_SUCCESS;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM must be set up on the test thread before the global interface table or the driver class
    // can be used; SetUp aborts the test otherwise.
    ASSERT_EQ(EnsureComInitialized(), S_OK);
    // Both the thread's IVI record and the thread's COM error object are emptied, so a leftover
    // from an earlier test cannot satisfy this test's expectations about texts.
    IviSession_ClearError(VI_NULL);
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    // Every driver object the scripted class made during the test must have been released by now;
    // a reference leaked by a session or by the test shows up here.
    EXPECT_EQ(script_.alive, 0) << "a driver object outlived its session";
    IviSession_ClearError(VI_NULL);
    SetErrorInfo(0, nullptr);
  }

  // The usual simulated session with IdQuery on; the handle is returned even when init failed, and
  // the EXPECTs mark the test as failed.
  ViSession Open() {
    ViSession vi = VI_NULL;
    EXPECT_EQ(zvscope_InitWithOptions(kResource, VI_TRUE, VI_FALSE, "Simulate=True", &vi), VI_SUCCESS);
    EXPECT_NE(vi, VI_NULL);
    return vi;
  }

  // script_ counts calls and live and created driver objects, and holds the scripted results; it
  // is declared before class_ so it already exists when class_ is built from it, and it outlives
  // class_ on destruction.
  FakeDriverScript script_;
  FakeDriverClass class_{script_};
};

// ---------------------------------------------------------------- init
TEST_F(SessionTest, InitWithOptionsInitialisesADriverAndBindsItToANewSession) {
  // A non-null start value shows that init wrote the new handle.
  ViSession vi = 1234;
  ASSERT_EQ(zvscope_InitWithOptions(kResource, VI_TRUE, VI_FALSE, "Simulate=True", &vi), VI_SUCCESS);
  EXPECT_NE(vi, VI_NULL);
  EXPECT_EQ(script_.Calls("Initialize"), 1);
  EXPECT_EQ(script_.resourceName, std::u16string(u"TCPIP0::127.0.0.1::inst0::INSTR"));
  EXPECT_EQ(script_.optionString, std::u16string(u"Simulate=True"));
  EXPECT_EQ(script_.alive, 1);
  // The table holds the driver; the session holds the table's cookie.
  CComPtr<IUnknown> registered;
  CComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(zv::GetGlobalInterfaceTable(&git), S_OK);
  // A successful fetch with the session's cookie proves that the driver was registered in the
  // table under that cookie.
  EXPECT_EQ(git->GetInterfaceFromGlobal(CookieOf(vi), IID_IUnknown, reinterpret_cast<void**>(&registered)), S_OK);
  registered.Release();

  EXPECT_EQ(zvscope_close(vi), VI_SUCCESS);
  EXPECT_EQ(script_.Calls("Close"), 1);
}

TEST_F(SessionTest, InitPassesAnEmptyOptionStringAndNullTextAsEmpty) {
  ViSession vi = VI_NULL;
  // A null resource name reaches Initialize as empty (or not at all), not as a crash.
  ASSERT_EQ(zvscope_init(nullptr, VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
  EXPECT_EQ(script_.resourceName.value_or(u""), u"");
  EXPECT_EQ(script_.optionString.value_or(u""), u"");
  EXPECT_EQ(zvscope_close(vi), VI_SUCCESS);

  ASSERT_EQ(zvscope_InitWithOptions(kResource, VI_FALSE, VI_FALSE, nullptr, &vi), VI_SUCCESS);
  EXPECT_EQ(script_.optionString.value_or(u""), u"");
  EXPECT_EQ(zvscope_close(vi), VI_SUCCESS);
}

TEST_F(SessionTest, AnyNonZeroFlagIsComTrue) {
  struct Case {
    ViBoolean c;
    VARIANT_BOOL com;
  };
  // ViBoolean is unsigned, so 2 and 0xFFFF are legal inputs; they must map to VARIANT_TRUE like
  // VI_TRUE. This shows that the conversion tests for non-zero rather than for equality with
  // VI_TRUE. The 4×4 loop makes 16 sessions.
  const Case cases[] = {{VI_FALSE, VARIANT_FALSE}, {VI_TRUE, VARIANT_TRUE}, {2, VARIANT_TRUE}, {0xFFFF, VARIANT_TRUE}};
  for (const Case& idQuery : cases) {
    for (const Case& reset : cases) {
      SCOPED_TRACE(testing::Message() << "IdQuery " << idQuery.c << ", Reset " << reset.c);
      ViSession vi = VI_NULL;
      ASSERT_EQ(zvscope_init(kResource, idQuery.c, reset.c, &vi), VI_SUCCESS);
      EXPECT_EQ(script_.idQuery, idQuery.com);
      EXPECT_EQ(script_.reset, reset.com);
      EXPECT_EQ(zvscope_close(vi), VI_SUCCESS);
    }
  }
}

TEST_F(SessionTest, NullSessionPointerCreatesNothing) {
  // The null check comes before any driver is created, and its text names the parameter as Vi.
  EXPECT_EQ(zvscope_init(kResource, VI_FALSE, VI_FALSE, nullptr), IVI_ERROR_NULL_POINTER);
  const Record r = ReadError(VI_NULL);
  EXPECT_EQ(r.code, IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(r.text, "Parameter Vi is VI_NULL.");
  EXPECT_EQ(zvscope_InitWithOptions(kResource, VI_FALSE, VI_FALSE, "", nullptr), IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(script_.created, 0);
}

// A failed Initialize creates no session; its text goes to the thread's
// record, replacing an older, unrelated error there.
TEST_F(SessionTest, FailedInitializeLeavesItsTextOnVINull) {
  struct Case {
    std::uint32_t hr;
    std::uint32_t status;
    const char* text;
  };
  // Initialize's HRESULT decides init's status: 0x80047060 becomes 0xBFFA0060, and a VISA code
  // with no row in the map becomes the general failure 0x80000000, yet it still keeps the driver's
  // description.
  const Case cases[] = {
      {0x80047060u, 0xBFFA0060u, "ZorvekScope: Unknown resource."},
      {0x8004700Bu, 0xBFFA000Bu, "ZorvekScope: The pathname is invalid."},
      // A VISA failure has no IVI status of its own.
      {0x80040011u, 0x80000000u, "Insufficient location information or the requested device is not present."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Makes the scripted Initialize fail with this HRESULT and description.
    script_.initialize = {hr_(c.hr), c.text};
    // An unrelated older error planted on the thread's record must be replaced, not kept.
    ASSERT_EQ(IviSession_SetError(VI_NULL, St(0xBFFA0001u), "an older failure"), VI_SUCCESS);
    ViSession vi = 77;
    EXPECT_EQ(zvscope_InitWithOptions(kResource, VI_TRUE, VI_TRUE, "", &vi), St(c.status));
    EXPECT_EQ(vi, VI_NULL);
    const Record r = ReadError(VI_NULL);
    EXPECT_EQ(r.code, St(c.status));
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(script_.alive, 0) << "the driver of a failed Initialize must go";
    // The COM error object was consumed into the IVI record and not left for a later call to pick
    // up.
    EXPECT_FALSE(ThreadHasErrorObject());
  }
  // A driver whose Initialize failed is released without Close.
  EXPECT_EQ(script_.Calls("Close"), 0);
}

TEST_F(SessionTest, InitializeWarningKeepsTheSessionAndRecordsTheWarning) {
  script_.initialize = {hr_(0x00047065u), "ZorvekScope: ID Query is not supported by this instrument."};
  ViSession vi = VI_NULL;
  // A warning from Initialize keeps the session, and init returns the positive status. The text
  // goes to the new session's record, not to the thread's.
  EXPECT_EQ(zvscope_init(kResource, VI_TRUE, VI_FALSE, &vi), IVI_WARN_NSUP_ID_QUERY);
  ASSERT_NE(vi, VI_NULL);
  const Record r = ReadError(vi);
  EXPECT_EQ(r.code, IVI_WARN_NSUP_ID_QUERY);
  EXPECT_EQ(r.text, "ZorvekScope: ID Query is not supported by this instrument.");
  EXPECT_EQ(zvscope_close(vi), VI_SUCCESS);
}

// A registration that fails part-way leaves nothing behind: the driver is
// closed and destroyed, the new session disposed, the caller's handle is
// VI_NULL and the text is on the thread's record.
TEST_F(SessionTest, FailedRegistrationCleansUpCompletely) {
  // After Initialize the scripted driver refuses IUnknown, so registration in the table fails
  // after a session has already been created for it.
  script_.refuseUnknownOnceInitialized = true;
  ViSession before = VI_NULL;
  // A session made just before gives a reference handle to compare against afterwards.
  ASSERT_EQ(IviSession_New(&before), VI_SUCCESS);

  ViSession vi = 77;
  EXPECT_EQ(zvscope_InitWithOptions(kResource, VI_FALSE, VI_FALSE, "Simulate=True", &vi), IVI_ERROR_CANNOT_RECOVER);
  EXPECT_EQ(vi, VI_NULL);
  const Record r = ReadError(VI_NULL);
  EXPECT_EQ(r.code, IVI_ERROR_CANNOT_RECOVER);
  EXPECT_EQ(r.text, "Could not register IVI-COM driver pointer in global interface table.");
  EXPECT_EQ(script_.Calls("Close"), 1);
  EXPECT_EQ(script_.alive, 0);
  EXPECT_FALSE(ThreadHasErrorObject());

  // Handles count up and are never reused: the one between is the session
  // that was created for the driver, and it is gone.
  ViSession after = VI_NULL;
  ASSERT_EQ(IviSession_New(&after), VI_SUCCESS);
  // Handles count up by one, so before + 1 is the session created and disposed during the failed
  // init.
  ASSERT_EQ(after, before + 2);
  EXPECT_FALSE(SessionExists(before + 1));
  IviSession_Dispose(before);
  IviSession_Dispose(after);
}

// ---------------------------------------------------------------- close
TEST_F(SessionTest, CloseTakesTheSessionDown) {
  const ViSession vi = Open();
  const DWORD cookie = CookieOf(vi);
  EXPECT_EQ(zvscope_close(vi), VI_SUCCESS);
  EXPECT_EQ(script_.Calls("Close"), 1);
  EXPECT_EQ(script_.alive, 0);
  EXPECT_FALSE(SessionExists(vi));
  CComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(zv::GetGlobalInterfaceTable(&git), S_OK);
  CComPtr<IUnknown> revoked;
  // Close revoked the cookie: fetching with it now fails.
  EXPECT_TRUE(FAILED(git->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&revoked))));

  // The handle is gone for good.
  EXPECT_EQ(zvscope_close(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(zvscope_reset(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
  // The two later calls fail on the handle check alone; neither reaches the driver.
  EXPECT_EQ(script_.TotalCalls(), 2);  // Initialize and the one Close
}

TEST_F(SessionTest, FailedCloseStillTakesTheSessionDownAndLeavesItsTextOnVINull) {
  const ViSession vi = Open();
  // Close fails with 0x8004701D, which maps to IVI_ERROR_NOT_INITIALIZED. The session is disposed
  // anyway, so the text can only go to the thread's record.
  script_.close = {hr_(0x8004701Du), "ZorvekScope: A connection to the instrument has not been established."};
  ASSERT_EQ(IviSession_SetError(VI_NULL, St(0xBFFA0001u), "an older failure"), VI_SUCCESS);
  EXPECT_EQ(zvscope_close(vi), IVI_ERROR_NOT_INITIALIZED);
  EXPECT_FALSE(SessionExists(vi));
  EXPECT_EQ(script_.alive, 0);
  const Record r = ReadError(VI_NULL);
  EXPECT_EQ(r.code, IVI_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(r.text, "ZorvekScope: A connection to the instrument has not been established.");
}

// When the driver cannot be fetched, close returns that failure and leaves
// the session as it is.
TEST_F(SessionTest, CloseOfASessionWithoutItsDriverKeepsTheSession) {
  const ViSession vi = Open();
  CComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(zv::GetGlobalInterfaceTable(&git), S_OK);
  // Revoking drops the table's reference, the driver's last one, so the session is left with a
  // cookie that fetches nothing.
  ASSERT_EQ(git->RevokeInterfaceFromGlobal(CookieOf(vi)), S_OK);  // the driver goes with it
  EXPECT_EQ(script_.alive, 0);

  // The failed fetch is recorded on the session, which still exists; the test disposes it itself
  // because close did not.
  EXPECT_EQ(zvscope_close(vi), IVI_ERROR_CANNOT_RECOVER);
  const Record r = ReadError(vi);
  EXPECT_EQ(r.code, IVI_ERROR_CANNOT_RECOVER);
  EXPECT_EQ(r.text, "Could not retrieve pointer to IVI-COM driver from global interface table.");
  EXPECT_TRUE(SessionExists(vi));
  IviSession_Dispose(vi);
}

// ---------------------------------------------------------------- the per-call fetch
// A handle that names no session fails every call before any COM call, and
// the failure replaces an older text on the thread's record.
TEST_F(SessionTest, HandleWithoutSessionFailsEveryCallWithItsOwnText) {
  ViSession closed = Open();
  ASSERT_EQ(zvscope_close(closed), VI_SUCCESS);
  const int callsBefore = script_.TotalCalls();
  // VI_NULL, a closed handle and a handle never issued; each of the 8 calls below is tried with
  // each, 24 checks in all.
  const ViSession handles[] = {VI_NULL, closed, 0x7FFFFF00u};
  char buffer[256];
  ViInt16 result = 0;
  ViInt32 code = 0;
  for (ViSession vi : handles) {
    const std::function<ViStatus()> calls[] = {
        [&] { return zvscope_close(vi); },
        [&] { return zvscope_reset(vi); },
        [&] { return zvscope_revision_query(vi, buffer, buffer); },
        [&] { return zvscope_self_test(vi, &result, buffer); },
        [&] { return zvscope_error_query(vi, &code, buffer); },
        [&] { return zvscope_GetNextCoercionRecord(vi, sizeof buffer, buffer); },
        [&] { return zvscope_LockSession(vi, nullptr); },
        [&] { return zvscope_UnlockSession(vi, nullptr); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
      SCOPED_TRACE(testing::Message() << "handle " << vi << ", call " << i);
      ASSERT_EQ(IviSession_SetError(VI_NULL, St(0xBFFA0001u), "an older failure"), VI_SUCCESS);
      EXPECT_EQ(calls[i](), IVI_ERROR_INVALID_SESSION_HANDLE);
      const Record r = ReadError(VI_NULL);
      EXPECT_EQ(r.code, IVI_ERROR_INVALID_SESSION_HANDLE);
      EXPECT_EQ(r.text, kInvalidSessionText);
    }
  }
  // No call reached a driver, and only the one driver made by Open was ever created.
  EXPECT_EQ(script_.TotalCalls(), callsBefore);
  EXPECT_EQ(script_.created, 1);
}

TEST_F(SessionTest, InterfaceRetrievalWithoutASessionUsesAFreshDriver) {
  CComPtr<IIviDriverIdentity> identity;
  // Without a session and with the third argument false, a new driver is created but not
  // initialised, and it lives only as long as identity holds it.
  ASSERT_EQ(GetSessionInterface(VI_NULL, identity, false), VI_SUCCESS);
  ASSERT_TRUE(identity);
  EXPECT_EQ(script_.created, 1);
  EXPECT_EQ(script_.Calls("Initialize"), 0);
  LONG major = 0;
  EXPECT_EQ(identity->get_SpecificationMajorVersion(&major), S_OK);
  EXPECT_EQ(major, 3);
  identity.Release();
  EXPECT_EQ(script_.alive, 0) << "the fresh driver lives only as long as the caller holds it";

  // A session is needed: VI_NULL fails without creating anything.
  EXPECT_EQ(GetSessionInterface(VI_NULL, identity, true), IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_FALSE(identity);
  EXPECT_EQ(script_.created, 1);

  // With a session, both forms use the session's driver.
  const ViSession vi = Open();
  ASSERT_EQ(GetSessionInterface(vi, identity, false), VI_SUCCESS);
  ASSERT_EQ(GetSessionInterface(vi, identity, true), VI_SUCCESS);
  // Both calls reused the session's driver; the count rose from 1 to 2 only through Open.
  EXPECT_EQ(script_.created, 2);
  identity.Release();
  EXPECT_EQ(zvscope_close(vi), VI_SUCCESS);
}

TEST_F(SessionTest, InterfaceTheDriverLacksGivesTheGeneralFailure) {
  const ViSession vi = Open();
  CComPtr<IIviScopeTrigger> trigger;
  // The driver lacks the interface, so the query fails with E_NOINTERFACE (0x80004002). That code
  // is not in the map, so it becomes the general failure with a text built from the HRESULT.
  EXPECT_EQ(GetSessionInterface(vi, trigger), ZVSCOPE_ERROR_GENERAL_FAILURE);
  EXPECT_FALSE(trigger);
  const Record r = ReadError(vi);
  EXPECT_EQ(r.code, ZVSCOPE_ERROR_GENERAL_FAILURE);
  EXPECT_EQ(r.text, "Unknown error (HRESULT 0x80004002).");
  EXPECT_EQ(zvscope_close(vi), VI_SUCCESS);
}

// ---------------------------------------------------------------- threads
TEST_F(SessionTest, ASessionServesOtherThreads) {
  const ViSession vi = Open();
  ViStatus reset = -1;
  bool joined = false;
  std::thread([&] {
    reset = zvscope_reset(vi);
    // Read inside the thread, after the call: the call left the new thread set up for COM.
    joined = zv::IsComInitialized();
  }).join();
  EXPECT_EQ(reset, VI_SUCCESS);
  EXPECT_EQ(script_.Calls("Reset"), 1);
  EXPECT_TRUE(joined) << "a fresh thread joins the multithreaded apartment and stays";

  ViStatus closed = -1;
  std::thread([&] { closed = zvscope_close(vi); }).join();
  EXPECT_EQ(closed, VI_SUCCESS);
  EXPECT_EQ(script_.Calls("Close"), 1);
}

// A thread that set up its apartment itself keeps it: the C interface
// balances its own initialisation in the multithreaded apartment and leaves
// a single-threaded one alone.
TEST_F(SessionTest, ThreadsKeepTheirOwnApartment) {
  const ViSession vi = Open();
  std::thread([&] {
    // The thread sets up the multithreaded apartment itself. Two calls, then one CoUninitialize,
    // must leave it uninitialised, which proves the C interface balanced whatever it added.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(zvscope_reset(vi), VI_SUCCESS);
    EXPECT_EQ(zvscope_reset(vi), VI_SUCCESS);
    CoUninitialize();
    EXPECT_FALSE(zv::IsComInitialized()) << "the C interface left an initialisation unbalanced";
  }).join();
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(zvscope_reset(vi), VI_SUCCESS);
    // RPC_E_CHANGED_MODE shows that the thread is still single-threaded after the call.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE) << "the thread left its apartment";
    CoUninitialize();
    EXPECT_FALSE(zv::IsComInitialized());
  }).join();
  // One Reset from the first thread's two calls plus one from the second's makes 3.
  EXPECT_EQ(script_.Calls("Reset"), 3);
  EXPECT_EQ(zvscope_close(vi), VI_SUCCESS);
}

}  // namespace
