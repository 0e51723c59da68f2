// The per-call time-out: set for the scope only when -1 or more is asked,
// restored on every way out, left alone when it cannot be read.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "io/TimeoutScope.h"
#include "tests/support/ScriptedLowLevelIo.h"

namespace {

using Calls = std::vector<std::string>;
using zv::test::ScriptedIoSession;

// One row of the table: the time-out asked for, and the Get and Set calls the scripted session
// must have seen once the scope has closed.
struct ScopeCase {
  LONG requested;
  Calls calls;  // time-out calls over the whole scope, the session holding 2000
};

// Below -1 the scope touches nothing, not even a read. From -1 up it reads the 2000 in force, sets
// the request and puts 2000 back on leaving.
TEST(TimeoutScopeTest, SetsOnlyForMinusOneAndAboveAndRestores) {
  const ScopeCase cases[] = {
      {-2, {}},
      {-5, {}},
      {-1, {"Get", "Set(-1)", "Set(2000)"}},
      {0, {"Get", "Set(0)", "Set(2000)"}},
      {500, {"Get", "Set(500)", "Set(2000)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    ScriptedIoSession session;
    {
      CTimeoutScope scope(session, c.requested);
      // For -2 and -5 the session keeps 2000, so only the cases that set a value are checked
      // inside the scope.
      if (c.requested > -2) {
        EXPECT_EQ(session.timeout, c.requested) << "in force inside the scope";
      }
    }
    EXPECT_EQ(session.timeoutCalls, c.calls);
    EXPECT_EQ(session.timeout, 2000);
  }
}

TEST(TimeoutScopeTest, RestoresWhenTheOperationFailsOrThrows) {
  ScriptedIoSession session;
  auto failingOperation = [&]() -> HRESULT {
    CTimeoutScope scope(session, 500);
    return E_FAIL;
  };
  EXPECT_EQ(failingOperation(), E_FAIL);
  EXPECT_EQ(session.timeout, 2000);

  // Cleared so that the list below holds only the throwing scope's calls.
  session.timeoutCalls.clear();
  EXPECT_THROW(
      {
        CTimeoutScope scope(session, 750);
        throw std::runtime_error("operation failed");
      },
      std::runtime_error);
  EXPECT_EQ(session.timeoutCalls, (Calls{"Get", "Set(750)", "Set(2000)"}));
  EXPECT_EQ(session.timeout, 2000);
}

TEST(TimeoutScopeTest, UnreadableTimeoutIsNeitherSetNorRestored) {
  ScriptedIoSession session;
  // A failed read leaves the scope with no value to put back, so it sets nothing either.
  session.getTimeoutResult = E_FAIL;
  {
    CTimeoutScope scope(session, 500);
    EXPECT_FALSE(scope.WillRestore());
  }
  EXPECT_EQ(session.timeoutCalls, (Calls{"Get"}));
  EXPECT_EQ(session.timeout, 2000);
}

TEST(TimeoutScopeTest, NestedScopesRestoreInTurn) {
  ScriptedIoSession session;
  {
    // Each scope restores the value it read on entry: the inner 100 goes back to 500, and the
    // outer 500 goes back to 2000.
    CTimeoutScope outer(session, 500);
    {
      CTimeoutScope keep(session, -2);
      EXPECT_EQ(session.timeout, 500) << "an inner -2 runs under the outer time-out";
    }
    {
      CTimeoutScope inner(session, 100);
      EXPECT_EQ(session.timeout, 100);
    }
    EXPECT_EQ(session.timeout, 500);
  }
  EXPECT_EQ(session.timeout, 2000);
}

}  // namespace
