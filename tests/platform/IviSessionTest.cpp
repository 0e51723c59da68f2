/*
 * Exercises the session registry through its C-style calls: handles from IviSession_New, a
 * per-session data pointer, error records kept both per session and per thread, and a nestable
 * per-session lock. Each fixture test gets a fresh session and disposes it afterwards, unless the
 * test already did so through Dispose(), which nulls vi_. Thread records persist across tests on
 * the same thread, so setup and teardown both clear the calling thread's record. Cross-thread
 * behaviour is driven by std::async helpers bounded by kGenerous, so a hang fails instead of
 * blocking.
 */
#include "platform/IviSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Upper bound for every wait on another thread; long enough that only a deadlock should reach it.
constexpr auto kGenerous = std::chrono::seconds(30);

// One session per test, disposed afterwards (unless the test did it).
class IviSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(IviSession_New(&vi_), VI_SUCCESS);
    ASSERT_NE(vi_, static_cast<ViSession>(VI_NULL));
    // Clears whatever an earlier test left in this thread's record, since VI_NULL addresses the
    // thread's record rather than a session.
    IviSession_ClearError(VI_NULL);
  }
  void TearDown() override {
    if (vi_ != VI_NULL) IviSession_Dispose(vi_);
    IviSession_ClearError(VI_NULL);
  }
  // Used by tests that dispose mid-test; nulling vi_ makes TearDown skip a second Dispose.
  void Dispose() {
    ASSERT_EQ(IviSession_Dispose(vi_), VI_SUCCESS);
    vi_ = VI_NULL;
  }

  ViSession vi_ = VI_NULL;
};

struct Record {
  ViStatus status;  // result of IviSession_GetError
  ViStatus code;
  std::string text;
};

// Reads (and so clears) a record with a buffer that is large enough.
Record ReadError(ViSession vi) {
  Record r{};
  char buffer[512];
  std::memset(buffer, 'x', sizeof buffer);
  // Preset to a value no record should hold, so an unwritten code shows up.
  r.code = 12345;
  // Size 512 is enough for every description these tests record, so the call copies in full and,
  // by the copy rule tested below, also clears the record.
  r.status = IviSession_GetError(vi, sizeof buffer, &r.code, buffer);
  r.text = buffer;
  return r;
}

// Waits (bounded) until another thread sets the flag.
bool WaitFor(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  // Busy-waits with yield rather than sleeping; returns false once kGenerous has passed so the
  // caller can ASSERT on it.
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Runs f on a new thread and gives its result.
template <class F>
auto OnOtherThread(F f) {
  // launch::async forces a new thread, which the thread-record tests need; a deferred task would
  // run on the caller's own thread.
  auto future = std::async(std::launch::async, std::move(f));
  // get() after a timeout would still block, so the hang is reported first.
  EXPECT_EQ(future.wait_for(kGenerous), std::future_status::ready);
  return future.get();
}

// ---------------------------------------------------------------- handles
TEST(IviSessionHandles, AreNeverReused) {
  // Kept handles include disposed ones, so a value handed out again after Dispose also fails the
  // insert.
  std::set<ViSession> seen;
  for (int i = 0; i < 1000; ++i) {
    ViSession vi = VI_NULL;
    ASSERT_EQ(IviSession_New(&vi), VI_SUCCESS);
    EXPECT_NE(vi, static_cast<ViSession>(VI_NULL));
    EXPECT_TRUE(seen.insert(vi).second) << "handle " << vi << " handed out twice";
    // Half are disposed at once, so reuse of freed handles is exercised; the final loop disposes
    // every seen handle and its results are not checked.
    if (i % 2 == 0) {
      ASSERT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
    }
  }
  for (ViSession vi : seen) IviSession_Dispose(vi);
}

TEST(IviSessionHandles, NewFromManyThreadsGivesDistinctHandles) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::vector<ViSession>> made(kThreads);
  std::vector<std::thread> threads;
  // Eight threads times 200 New calls must produce 1600 distinct handles even while every third
  // one is disposed concurrently.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ViSession vi = VI_NULL;
        // A handle is recorded only if New succeeded; the Dispose below runs regardless.
        if (IviSession_New(&vi) == VI_SUCCESS) made[t].push_back(vi);
        if (i % 3 == 0) IviSession_Dispose(vi);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<ViSession> all;
  for (const auto& list : made) {
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kPerThread));
    all.insert(list.begin(), list.end());
  }
  // Any duplicate across threads makes the set smaller than 1600.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (ViSession vi : all) IviSession_Dispose(vi);
}

TEST(IviSessionHandles, NullOutPointers) {
  EXPECT_EQ(IviSession_New(nullptr), IVI_ERROR_NULL_POINTER);
  ViSession vi = VI_NULL;
  ASSERT_EQ(IviSession_New(&vi), VI_SUCCESS);
  EXPECT_EQ(IviSession_GetDataPtr(vi, nullptr), IVI_ERROR_NULL_POINTER);
  // A null code pointer is refused even when size 0 asks for no copy.
  EXPECT_EQ(IviSession_GetError(vi, 0, nullptr, nullptr), IVI_ERROR_NULL_POINTER);
  IviSession_Dispose(vi);
}

// Every function that needs a session refuses VI_NULL (where it means no
// session), a handle never issued and a disposed handle, and leaves its out
// values alone.
TEST(IviSessionHandles, InvalidHandlesAreRefusedByEveryFunction) {
  ViSession disposed = VI_NULL;
  ASSERT_EQ(IviSession_New(&disposed), VI_SUCCESS);
  ASSERT_EQ(IviSession_Dispose(disposed), VI_SUCCESS);
  ViSession newest = VI_NULL;
  ASSERT_EQ(IviSession_New(&newest), VI_SUCCESS);
  // Far above the newest issued handle, so the test treats it as never issued.
  const ViSession neverIssued = newest + 1000000;

  struct Call {
    const char* name;
    bool nullIsThread;  // VI_NULL names the thread's record, not a session
    std::function<ViStatus(ViSession)> call;
  };
  int marker = 0;
  // Each lambda presets its out values so a refused call can be shown to leave them unchanged.
  const std::vector<Call> calls = {
      {"Dispose", false, [](ViSession vi) { return IviSession_Dispose(vi); }},
      {"SetDataPtr", false, [&](ViSession vi) { return IviSession_SetDataPtr(vi, &marker); }},
      {"GetDataPtr", false,
       [&](ViSession vi) {
         ViAddr p = &marker;
         ViStatus s = IviSession_GetDataPtr(vi, &p);
         EXPECT_EQ(p, &marker) << "out value changed";
         return s;
       }},
      {"Lock", false,
       [](ViSession vi) {
         ViBoolean has = VI_FALSE;
         ViStatus s = IviSession_Lock(vi, &has);
         EXPECT_EQ(has, VI_FALSE) << "flag changed";
         return s;
       }},
      {"Lock(null flag)", false, [](ViSession vi) { return IviSession_Lock(vi, nullptr); }},
      {"Unlock", false,
       [](ViSession vi) {
         ViBoolean has = VI_TRUE;
         ViStatus s = IviSession_Unlock(vi, &has);
         EXPECT_EQ(has, VI_TRUE) << "flag changed";
         return s;
       }},
      {"SetError", true, [](ViSession vi) { return IviSession_SetError(vi, (ViStatus)0xBFFA0001u, "text"); }},
      {"GetError", true,
       [](ViSession vi) {
         ViStatus code = 7;
         char buffer[8] = "abc";
         ViStatus s = IviSession_GetError(vi, sizeof buffer, &code, buffer);
         if (vi != VI_NULL) {
           EXPECT_EQ(code, 7) << "out value changed";
           EXPECT_STREQ(buffer, "abc");
         }
         return s;
       }},
      {"ClearError", true, [](ViSession vi) { return IviSession_ClearError(vi); }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(disposed), IVI_ERROR_INVALID_SESSION_HANDLE) << "disposed handle";
    EXPECT_EQ(c.call(neverIssued), IVI_ERROR_INVALID_SESSION_HANDLE) << "handle never issued";
    if (!c.nullIsThread) {
      EXPECT_EQ(c.call(VI_NULL), IVI_ERROR_INVALID_SESSION_HANDLE) << "VI_NULL";
    }
  }
  // SetError on an invalid handle records nothing anywhere, not even on the thread.
  IviSession_ClearError(VI_NULL);
  EXPECT_EQ(IviSession_SetError(disposed, (ViStatus)0xBFFA0001u, "text"), IVI_ERROR_INVALID_SESSION_HANDLE);
  // An empty thread record reads back as VI_SUCCESS.
  EXPECT_EQ(ReadError(VI_NULL).code, VI_SUCCESS);
  IviSession_Dispose(newest);
}

// ---------------------------------------------------------------- data pointer
TEST_F(IviSessionTest, DataPointerIsNullUntilSetAndKeptPerSession) {
  // Preset to a non-null value so the call must actively write null.
  ViAddr p = reinterpret_cast<ViAddr>(0x1);
  ASSERT_EQ(IviSession_GetDataPtr(vi_, &p), VI_SUCCESS);
  EXPECT_EQ(p, nullptr);

  ViSession other = VI_NULL;
  ASSERT_EQ(IviSession_New(&other), VI_SUCCESS);
  // Two sessions holding different pointers show that each session keeps its own.
  int a = 0, b = 0;
  ASSERT_EQ(IviSession_SetDataPtr(vi_, &a), VI_SUCCESS);
  ASSERT_EQ(IviSession_SetDataPtr(other, &b), VI_SUCCESS);
  ASSERT_EQ(IviSession_GetDataPtr(vi_, &p), VI_SUCCESS);
  EXPECT_EQ(p, &a);
  ASSERT_EQ(IviSession_GetDataPtr(other, &p), VI_SUCCESS);
  EXPECT_EQ(p, &b);
  // A cookie stored as a pointer-sized value comes back unchanged.
  const ViAddr cookie = reinterpret_cast<ViAddr>(static_cast<std::uintptr_t>(0xFFFFFFFEu));
  ASSERT_EQ(IviSession_SetDataPtr(vi_, cookie), VI_SUCCESS);
  ASSERT_EQ(IviSession_GetDataPtr(vi_, &p), VI_SUCCESS);
  EXPECT_EQ(p, cookie);
  IviSession_Dispose(other);
}

// ---------------------------------------------------------------- error records
// The severity rule, applied to the session's record and to the thread's.
TEST_F(IviSessionTest, ErrorRecordKeepsTheMostSevereFirstCode) {
  const ViStatus kError1 = (ViStatus)0xBFFA0010u;
  const ViStatus kError2 = (ViStatus)0xBFFA2003u;
  const ViStatus kWarn1 = (ViStatus)0x3FFA0065u;
  const ViStatus kWarn2 = (ViStatus)0x3FFA2001u;
  struct Set {
    ViStatus code;
    const char* text;
  };
  struct Case {
    const char* what;
    std::vector<Set> sets;
    ViStatus code;
    const char* text;
  };
  // Each case lists SetError calls in order and the code and text the record must end with; for
  // example a warning then an error ends with the error's code and text, while an error then a
  // warning keeps the error.
  const Case cases[] = {
      {"nothing recorded", {}, VI_SUCCESS, ""},
      {"error on empty record", {{kError1, "e1"}}, kError1, "e1"},
      {"warning on empty record", {{kWarn1, "w1"}}, kWarn1, "w1"},
      {"success never recorded", {{VI_SUCCESS, "ok"}}, VI_SUCCESS, ""},
      {"second error does not replace the first", {{kError1, "e1"}, {kError2, "e2"}}, kError1, "e1"},
      {"warning does not replace an error", {{kError1, "e1"}, {kWarn1, "w1"}}, kError1, "e1"},
      {"error replaces a warning", {{kWarn1, "w1"}, {kError2, "e2"}}, kError2, "e2"},
      {"second warning does not replace the first", {{kWarn1, "w1"}, {kWarn2, "w2"}}, kWarn1, "w1"},
      {"success does not replace a warning", {{kWarn1, "w1"}, {VI_SUCCESS, "ok"}}, kWarn1, "w1"},
      {"same code fills an empty description", {{kError1, ""}, {kError1, "later"}}, kError1, "later"},
      {"same code fills a null description", {{kError1, nullptr}, {kError1, "later"}}, kError1, "later"},
      {"same code keeps a description", {{kError1, "first"}, {kError1, "later"}}, kError1, "first"},
      {"other code never fills a description", {{kError1, ""}, {kError2, "e2"}}, kError1, ""},
      {"replacing code brings its own empty description", {{kWarn1, "w1"}, {kError1, nullptr}}, kError1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both records are cleared for each case because SetError on a session also writes the
    // thread's record.
    IviSession_ClearError(vi_);
    IviSession_ClearError(VI_NULL);
    for (const Set& s : c.sets) ASSERT_EQ(IviSession_SetError(vi_, s.code, s.text), VI_SUCCESS);
    // The same severity outcome must hold for the session's record and the thread's.
    for (ViSession where : {vi_, static_cast<ViSession>(VI_NULL)}) {
      const Record r = ReadError(where);
      EXPECT_EQ(r.status, VI_SUCCESS);
      EXPECT_EQ(r.code, c.code) << (where ? "session" : "thread");
      EXPECT_EQ(r.text, c.text) << (where ? "session" : "thread");
    }
  }
}

TEST_F(IviSessionTest, GetErrorCopiesByTheStringRuleAndClears) {
  const ViStatus kError = (ViStatus)0xBFFA0058u;
  // result is GetError's return: VI_SUCCESS when the text fits or size is negative, otherwise 6,
  // the bytes "hello" needs with its terminator. Sizes 5 and 1 truncate to "hell" and "" yet still
  // clear; size 0 or a null buffer only report.
  struct Case {
    const char* what;
    ViInt32 size;
    bool nullBuffer;
    ViStatus result;
    const char* copied;  // null: nothing written
    bool cleared;
  };
  // "hello" needs 6 bytes.
  const Case cases[] = {
      {"exact size", 6, false, VI_SUCCESS, "hello", true},
      {"one short", 5, false, 6, "hell", true},
      {"size 1", 1, false, 6, "", true},
      {"negative size", -1, false, VI_SUCCESS, "hello", true},
      {"size 0 reads without clearing", 0, false, 6, nullptr, false},
      {"null buffer reads without clearing", 10, true, 6, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IviSession_ClearError(vi_);
    ASSERT_EQ(IviSession_SetError(vi_, kError, "hello"), VI_SUCCESS);
    char buffer[16];
    // The '#' fill shows exactly which bytes GetError wrote.
    std::memset(buffer, '#', sizeof buffer);
    ViStatus code = 0;
    EXPECT_EQ(IviSession_GetError(vi_, c.size, &code, c.nullBuffer ? nullptr : buffer), c.result);
    // The code is written in every case, even when no text is copied.
    EXPECT_EQ(code, kError);
    if (c.copied) {
      EXPECT_STREQ(buffer, c.copied);
      // For "hell" the terminator sits at index 4, so index 5 must still be '#'.
      EXPECT_EQ(buffer[std::strlen(c.copied) + 1], '#') << "wrote past the terminator";
    } else {
      EXPECT_EQ(buffer[0], '#') << "wrote into the buffer";
    }
    const Record after = ReadError(vi_);
    EXPECT_EQ(after.code, c.cleared ? VI_SUCCESS : kError);
  }
}

TEST_F(IviSessionTest, EmptyRecordReadsAsSuccessWithEmptyText) {
  char buffer[4] = "abc";
  ViStatus code = 99;
  // An empty record still writes a terminator, giving "" and code VI_SUCCESS.
  EXPECT_EQ(IviSession_GetError(vi_, sizeof buffer, &code, buffer), VI_SUCCESS);
  EXPECT_EQ(code, VI_SUCCESS);
  EXPECT_STREQ(buffer, "");
  // Size 0 reports 1, the single byte the empty text needs for its terminator.
  EXPECT_EQ(IviSession_GetError(vi_, 0, &code, nullptr), 1);
}

TEST_F(IviSessionTest, SessionAndThreadRecordsAreReadAndClearedApart) {
  const ViStatus kError = (ViStatus)0xBFFA001Du;
  // SetError with a session writes both records.
  ASSERT_EQ(IviSession_SetError(vi_, kError, "on session"), VI_SUCCESS);
  ASSERT_EQ(IviSession_ClearError(vi_), VI_SUCCESS);
  EXPECT_EQ(ReadError(vi_).code, VI_SUCCESS) << "ClearError(vi) clears the session";
  Record thread = ReadError(VI_NULL);
  EXPECT_EQ(thread.code, kError) << "ClearError(vi) leaves the thread's record";
  EXPECT_EQ(thread.text, "on session");

  // SetError with VI_NULL writes the thread's record only.
  ASSERT_EQ(IviSession_SetError(VI_NULL, kError, "on thread"), VI_SUCCESS);
  // The session record stays empty because SetError(VI_NULL) reaches no session.
  EXPECT_EQ(ReadError(vi_).code, VI_SUCCESS);
  ASSERT_EQ(IviSession_ClearError(VI_NULL), VI_SUCCESS);
  EXPECT_EQ(ReadError(VI_NULL).code, VI_SUCCESS);

  // Reading the session's record leaves the thread's.
  ASSERT_EQ(IviSession_SetError(vi_, kError, "both"), VI_SUCCESS);
  // Each ReadError clears only the record it reads, so the thread's copy is still there
  // afterwards.
  EXPECT_EQ(ReadError(vi_).text, "both");
  EXPECT_EQ(ReadError(VI_NULL).text, "both");
}

TEST_F(IviSessionTest, ThreadRecordsBelongToTheirThread) {
  ASSERT_EQ(IviSession_SetError(VI_NULL, (ViStatus)0xBFFA0000u, "main thread"), VI_SUCCESS);
  // The worker's first read shows a new thread starts with an empty record, and its own SetError
  // must not leak into the main thread's record.
  const Record elsewhere = OnOtherThread([] {
    const Record before = ReadError(VI_NULL);
    IviSession_SetError(VI_NULL, (ViStatus)0xBFFA0001u, "other thread");
    return before;
  });
  EXPECT_EQ(elsewhere.code, VI_SUCCESS);
  const Record mine = ReadError(VI_NULL);
  EXPECT_EQ(mine.code, (ViStatus)0xBFFA0000u);
  EXPECT_EQ(mine.text, "main thread");
}

TEST_F(IviSessionTest, SessionRecordIsSharedByThreads) {
  const ViSession vi = vi_;
  // The worker only writes; the main thread reads after OnOtherThread has returned the worker's
  // result, so the write has completed.
  OnOtherThread([vi] { return IviSession_SetError(vi, (ViStatus)0xBFFA0001u, "from a worker"); });
  const Record r = ReadError(vi_);
  EXPECT_EQ(r.code, (ViStatus)0xBFFA0001u);
  EXPECT_EQ(r.text, "from a worker");
}

// ---------------------------------------------------------------- lock
TEST_F(IviSessionTest, LockNestsInOneThreadAndUnlocksAsOften) {
  // Without a flag, each Lock adds one level and each Unlock removes one; the third Unlock finds
  // none left.
  ASSERT_EQ(IviSession_Lock(vi_, nullptr), VI_SUCCESS);
  ASSERT_EQ(IviSession_Lock(vi_, nullptr), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(vi_, nullptr), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(vi_, nullptr), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(vi_, nullptr), VI_ERROR_SESN_NLOCKED) << "one unlock too many";
}

TEST_F(IviSessionTest, CallerHasLockFlagTakesTheLockOncePerFlag) {
  ViBoolean has = VI_FALSE;
  ASSERT_EQ(IviSession_Lock(vi_, &has), VI_SUCCESS);
  EXPECT_EQ(has, VI_TRUE);
  ASSERT_EQ(IviSession_Lock(vi_, &has), VI_SUCCESS);  // already held through this flag: no nesting
  EXPECT_EQ(has, VI_TRUE);
  ASSERT_EQ(IviSession_Unlock(vi_, &has), VI_SUCCESS);
  EXPECT_EQ(has, VI_FALSE);
  ASSERT_EQ(IviSession_Unlock(vi_, &has), VI_SUCCESS);  // not held through this flag: nothing happens
  EXPECT_EQ(has, VI_FALSE);
  EXPECT_EQ(IviSession_Unlock(vi_, nullptr), VI_ERROR_SESN_NLOCKED) << "the lock was taken once";

  // A flag that says "not held" leaves a lock taken without a flag alone.
  ASSERT_EQ(IviSession_Lock(vi_, nullptr), VI_SUCCESS);
  // Unlock with a flag reading VI_FALSE succeeds without releasing anything, so the lock taken
  // without a flag must still be released by a plain Unlock.
  has = VI_FALSE;
  EXPECT_EQ(IviSession_Unlock(vi_, &has), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(vi_, nullptr), VI_SUCCESS) << "the lock was still held";
}

TEST_F(IviSessionTest, UnlockByAnotherThreadIsRefusedAndChangesNothing) {
  ASSERT_EQ(IviSession_Lock(vi_, nullptr), VI_SUCCESS);
  const ViSession vi = vi_;
  struct Outcome {
    ViStatus withoutFlag, withFlag;
    ViBoolean flag;
  };
  // Both unlock forms are tried from a thread that never locked; the flag is set to VI_TRUE first
  // so any write to it would show.
  const Outcome o = OnOtherThread([vi] {
    Outcome out{};
    out.withoutFlag = IviSession_Unlock(vi, nullptr);
    out.flag = VI_TRUE;
    out.withFlag = IviSession_Unlock(vi, &out.flag);
    return out;
  });
  EXPECT_EQ(o.withoutFlag, VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(o.withFlag, VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(o.flag, VI_TRUE) << "a refused unlock keeps the caller's flag";
  // If either refused unlock had released a level, this Unlock would return VI_ERROR_SESN_NLOCKED.
  EXPECT_EQ(IviSession_Unlock(vi_, nullptr), VI_SUCCESS) << "the owner still holds the lock";
}

TEST_F(IviSessionTest, UnlockOfAFreeLockIsRefused) {
  EXPECT_EQ(IviSession_Unlock(vi_, nullptr), VI_ERROR_SESN_NLOCKED);
  ViBoolean has = VI_TRUE;
  EXPECT_EQ(IviSession_Unlock(vi_, &has), VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(has, VI_TRUE);
}

TEST_F(IviSessionTest, LockExcludesOtherThreadsUntilTheLastUnlock) {
  // Taken twice so the first Unlock below still leaves the lock held.
  ASSERT_EQ(IviSession_Lock(vi_, nullptr), VI_SUCCESS);
  ASSERT_EQ(IviSession_Lock(vi_, nullptr), VI_SUCCESS);
  std::atomic<bool> released{false};
  std::atomic<bool> started{false};
  const ViSession vi = vi_;
  // started is set before Lock, so the worker may or may not be blocked yet; either way it cannot
  // get the lock before released is set, because released is stored before the last Unlock.
  auto other = std::async(std::launch::async, [&, vi] {
    started = true;
    ViBoolean has = VI_FALSE;
    const ViStatus s = IviSession_Lock(vi, &has);
    const bool sawRelease = released.load();
    // Unlocking through the flag releases exactly the level this worker took.
    IviSession_Unlock(vi, &has);
    return std::make_pair(s, sawRelease);
  });
  ASSERT_TRUE(WaitFor(started));
  ASSERT_EQ(IviSession_Unlock(vi_, nullptr), VI_SUCCESS);  // still held once
  released = true;
  ASSERT_EQ(IviSession_Unlock(vi_, nullptr), VI_SUCCESS);
  ASSERT_EQ(other.wait_for(kGenerous), std::future_status::ready);
  const auto [status, sawRelease] = other.get();
  EXPECT_EQ(status, VI_SUCCESS);
  EXPECT_TRUE(sawRelease) << "the other thread got the lock while it was held";
}

TEST_F(IviSessionTest, DisposeWakesAThreadWaitingForTheLock) {
  ASSERT_EQ(IviSession_Lock(vi_, nullptr), VI_SUCCESS);
  const ViSession vi = vi_;
  std::atomic<bool> started{false};
  // The waiter blocks on a lock the main thread never releases, so only Dispose can end its wait.
  auto waiter = std::async(std::launch::async, [&, vi] {
    started = true;
    ViBoolean has = VI_FALSE;
    const ViStatus s = IviSession_Lock(vi, &has);
    return std::make_pair(s, has);
  });
  ASSERT_TRUE(WaitFor(started));
  Dispose();
  ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
  const auto [status, has] = waiter.get();
  EXPECT_EQ(status, IVI_ERROR_INVALID_SESSION_HANDLE);
  // A Lock that fails because of Dispose leaves the caller's flag false.
  EXPECT_EQ(has, VI_FALSE);
}

TEST_F(IviSessionTest, DisposeWhileHoldingTheLockLeavesNothingToUnlock) {
  ViBoolean has = VI_FALSE;
  ASSERT_EQ(IviSession_Lock(vi_, &has), VI_SUCCESS);
  const ViSession vi = vi_;
  Dispose();
  // The lock level taken before Dispose goes with the session; the old handle is refused both for
  // Unlock and for a second Dispose.
  EXPECT_EQ(IviSession_Unlock(vi, &has), IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(IviSession_Dispose(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
}

TEST_F(IviSessionTest, CallsOnOneSessionFromManyThreads) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  // A plain long: any lock that let two workers in at once could lose increments and miss 1800.
  long counter = 0;  // guarded by the session lock only
  std::vector<std::thread> threads;
  const ViSession vi = vi_;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counter, vi, t] {
      for (int i = 0; i < kRounds; ++i) {
        ViBoolean has = VI_FALSE;
        // A failed Lock ends the worker early, which would also leave counter short.
        if (IviSession_Lock(vi, &has) != VI_SUCCESS) return;
        ++counter;
        IviSession_SetError(vi, (ViStatus)0xBFFA0000u + t, "worker");
        ViAddr p = nullptr;
        IviSession_GetDataPtr(vi, &p);
        IviSession_Unlock(vi, &has);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kRounds);
  // Each worker records 0xBFFA0000 + t, which has its top bit set and is therefore negative as a
  // 32-bit ViStatus.
  EXPECT_LT(ReadError(vi_).code, 0);
}

}  // namespace
