// Locks between sessions, events and asynchronous transfers of the VISA
// library.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "platform/visa/visa.h"
#include "tests/platform/VisaTestPeer.h"

namespace {

using zvtest::LoopbackPeer;

// Fixture with two sessions, a_ and b_, opened without locks on the same peer resource, so that
// locks taken through one can be checked from the other; the tests expect each session to see the
// resource's lock, not only its own.
class VisaTwoSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm_, peer_.Resource().c_str(), VI_NO_LOCK, 2000, &a_), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm_, peer_.Resource().c_str(), VI_NO_LOCK, 2000, &b_), VI_SUCCESS);
  }
  // Closing the resource manager also closes every session opened through it, so a_ and b_ need no
  // close of their own, even when a test has already closed one.
  void TearDown() override { viClose(rm_); }

  // Writes five bytes and returns the status unchanged, so a test can check whether a lock lets
  // the session write at all.
  static ViStatus Write(ViSession vi) {
    static const ViByte kCommand[] = {'*', 'C', 'L', 'S', '\n'};
    return viWrite(vi, kCommand, sizeof kCommand, nullptr);
  }

  static ViAccessMode LockState(ViSession vi) {
    // Starts at a value other than VI_NO_LOCK, so a failed attribute read cannot pass a check for
    // VI_NO_LOCK.
    ViAccessMode state = 0xFFFF;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    return state;
  }

  LoopbackPeer peer_;  // connections are queued by the kernel; nothing is read
  ViSession rm_ = VI_NULL;
  ViSession a_ = VI_NULL;
  ViSession b_ = VI_NULL;
};

TEST_F(VisaTwoSessions, ExclusiveLockKeepsOtherSessionsOut) {
  // Preset to a non-empty text so the next check proves that an exclusive lock writes an empty key
  // into the buffer.
  char key[256] = "unchanged";
  ASSERT_EQ(viLock(a_, VI_EXCLUSIVE_LOCK, 0, VI_NULL, key), VI_SUCCESS);
  EXPECT_STREQ(key, "");
  EXPECT_EQ(LockState(b_), static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK));
  EXPECT_EQ(Write(a_), VI_SUCCESS);
  EXPECT_EQ(Write(b_), VI_ERROR_RSRC_LOCKED);
  ViByte byte;
  EXPECT_EQ(viRead(b_, &byte, 1, nullptr), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viClear(b_), VI_ERROR_RSRC_LOCKED);
  // VI_TMO_IMMEDIATE gives up at once, so an exclusive holder elsewhere yields VI_ERROR_TMO and
  // not a wait.
  EXPECT_EQ(viLock(b_, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, VI_NULL, nullptr), VI_ERROR_TMO);
  EXPECT_EQ(viLock(b_, VI_SHARED_LOCK, VI_TMO_IMMEDIATE, VI_NULL, key), VI_ERROR_TMO);
  EXPECT_EQ(viUnlock(b_), VI_ERROR_SESN_NLOCKED);

  // Nested locks need as many unlocks.
  EXPECT_EQ(viLock(a_, VI_EXCLUSIVE_LOCK, 0, VI_NULL, nullptr), VI_SUCCESS_NESTED_EXCLUSIVE);
  // Each lock taken counts: after two locks the first unlock reports nesting, and b_ stays shut
  // out until the count reaches zero.
  EXPECT_EQ(viUnlock(a_), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(Write(b_), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(a_), VI_SUCCESS);
  EXPECT_EQ(Write(b_), VI_SUCCESS);
  EXPECT_EQ(LockState(b_), static_cast<ViAccessMode>(VI_NO_LOCK));
  EXPECT_EQ(viUnlock(a_), VI_ERROR_SESN_NLOCKED);
  // A lock type that is neither exclusive nor shared is refused.
  EXPECT_EQ(viLock(a_, 3, 0, VI_NULL, nullptr), VI_ERROR_INV_LOCK_TYPE);
}

TEST_F(VisaTwoSessions, SharedLockAdmitsSessionsWithTheKey) {
  char key[256] = "";
  ASSERT_EQ(viLock(a_, VI_SHARED_LOCK, 0, VI_NULL, key), VI_SUCCESS);
  ASSERT_STRNE(key, "");  // a key was made up
  EXPECT_EQ(LockState(b_), static_cast<ViAccessMode>(VI_SHARED_LOCK));
  EXPECT_EQ(Write(b_), VI_ERROR_RSRC_LOCKED);
  // With a wrong key, and before b_ holds anything, the refusal shows as a timeout; compare the
  // VI_ERROR_INV_ACCESS_KEY below once b_ holds the lock.
  EXPECT_EQ(viLock(b_, VI_SHARED_LOCK, 0, "another key", nullptr), VI_ERROR_TMO);
  EXPECT_EQ(viLock(b_, VI_EXCLUSIVE_LOCK, 0, VI_NULL, nullptr), VI_ERROR_TMO);

  char granted[256] = "";
  // Passing the key that a_ received lets b_ join the shared lock, and the granted key it gets
  // back is that same key.
  ASSERT_EQ(viLock(b_, VI_SHARED_LOCK, 0, key, granted), VI_SUCCESS);
  EXPECT_STREQ(granted, key);
  EXPECT_EQ(Write(a_), VI_SUCCESS);
  EXPECT_EQ(Write(b_), VI_SUCCESS);
  EXPECT_EQ(viLock(b_, VI_SHARED_LOCK, 0, "another key", nullptr), VI_ERROR_INV_ACCESS_KEY);
  EXPECT_EQ(viLock(b_, VI_SHARED_LOCK, 0, key, nullptr), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(viUnlock(b_), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(viUnlock(b_), VI_SUCCESS);

  // A holder of the shared lock may take the exclusive one once it is alone.
  EXPECT_EQ(viLock(a_, VI_EXCLUSIVE_LOCK, 0, VI_NULL, nullptr), VI_SUCCESS);
  // The exclusive lock sits on top of a_'s shared one, so the first unlock reports the shared lock
  // still held and the second frees the resource.
  EXPECT_EQ(viUnlock(a_), VI_SUCCESS_NESTED_SHARED);
  EXPECT_EQ(viUnlock(a_), VI_SUCCESS);
  EXPECT_EQ(Write(b_), VI_SUCCESS);
}

TEST_F(VisaTwoSessions, WaitingLockIsGrantedWhenReleasedAndCloseReleases) {
  ASSERT_EQ(viLock(a_, VI_EXCLUSIVE_LOCK, 0, VI_NULL, nullptr), VI_SUCCESS);
  // The lambda captures a copy of the session handle, not the fixture.
  ViSession b = b_;
  // Runs on its own thread and waits up to 10000 ms, so it is granted the lock whether it starts
  // before or after a_ unlocks.
  auto waiter = std::async(std::launch::async, [b] { return viLock(b, VI_EXCLUSIVE_LOCK, 10000, VI_NULL, nullptr); });
  ASSERT_EQ(viUnlock(a_), VI_SUCCESS);
  // get() blocks until the waiting thread has returned, so the lock now belongs to b_.
  EXPECT_EQ(waiter.get(), VI_SUCCESS);
  EXPECT_EQ(Write(a_), VI_ERROR_RSRC_LOCKED);

  ASSERT_EQ(viClose(b_), VI_SUCCESS);  // closing gives its locks up
  EXPECT_EQ(Write(a_), VI_SUCCESS);
  EXPECT_EQ(viLock(a_, VI_EXCLUSIVE_LOCK, 0, VI_NULL, nullptr), VI_SUCCESS);
}

TEST_F(VisaTwoSessions, OpenWithAnExclusiveLock) {
  ASSERT_EQ(viLock(a_, VI_EXCLUSIVE_LOCK, 0, VI_NULL, nullptr), VI_SUCCESS);
  // Preset to a non-null handle so the check below proves that a failed open writes VI_NULL.
  ViSession c = 1234;
  // Opening with VI_EXCLUSIVE_LOCK and a zero timeout fails while a_ holds the exclusive lock.
  EXPECT_EQ(viOpen(rm_, peer_.Resource().c_str(), VI_EXCLUSIVE_LOCK, 0, &c), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(c, VI_NULL);
  ASSERT_EQ(viUnlock(a_), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm_, peer_.Resource().c_str(), VI_EXCLUSIVE_LOCK, 0, &c), VI_SUCCESS);
  EXPECT_EQ(Write(a_), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(Write(c), VI_SUCCESS);
}

// ------------------------------------------------------------ events and asynchronous transfers

class VisaEvents : public ::testing::Test {
 protected:
  // Each test calls this after giving peer_ its script with Serve; the 5000 ms timeout and the
  // enabled termination character hold for every transfer unless a test changes them.
  void Open() {
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm_, peer_.Resource().c_str(), VI_NO_LOCK, 2000, &vi_), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  }
  void TearDown() override {
    // rm_ stays VI_NULL if Open never ran or failed first, and then there is nothing to close.
    if (rm_) viClose(rm_);
    peer_.Release();
    EXPECT_TRUE(peer_.WaitDone());
    // The streamed message is evaluated only when the check fails, that is, when Failures() is not
    // empty, so front() has an element.
    EXPECT_TRUE(peer_.Failures().empty()) << peer_.Failures().front();
  }

  ViStatus WriteAsync(const std::string& text, ViJobId& job) {
    // Passes the string's bytes and length in place; in these tests every call returns
    // VI_SUCCESS_SYNC, so the transfer has finished before the call returns.
    return viWriteAsync(vi_, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &job);
  }

  template <class T>
  static T Attribute(ViEvent event, ViAttr attr) {
    // Value-initialised, so a failed read returns zero while the hex attribute id is reported with
    // the failure.
    T value{};
    EXPECT_EQ(viGetAttribute(event, attr, &value), VI_SUCCESS) << std::hex << attr;
    return value;
  }

  LoopbackPeer peer_;
  ViSession rm_ = VI_NULL;
  ViSession vi_ = VI_NULL;
};

TEST_F(VisaEvents, AsynchronousTransfersCompleteAtOnceAndQueueTheirCompletion) {
  peer_.Serve({LoopbackPeer::Expect("*IDN?\n"), LoopbackPeer::Send("ZORVEK,X\n"), LoopbackPeer::Hold()});
  Open();
  ViEventType type = 0;
  // Preset so the next check proves that a refused wait writes VI_NULL to the event.
  ViEvent event = 1234;
  EXPECT_EQ(viWaitOnEvent(vi_, VI_EVENT_IO_COMPLETION, 0, &type, &event), VI_ERROR_NENABLED);
  EXPECT_EQ(event, VI_NULL);
  ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS_EVENT_EN);
  // Enabling alone queues nothing, so an immediate wait times out.
  EXPECT_EQ(viWaitOnEvent(vi_, VI_EVENT_IO_COMPLETION, VI_TMO_IMMEDIATE, &type, &event), VI_ERROR_TMO);

  ViJobId writeJob = 0, readJob = 0;
  ASSERT_EQ(WriteAsync("*IDN?\n", writeJob), VI_SUCCESS_SYNC);
  ViByte buf[64] = {};
  ASSERT_EQ(viReadAsync(vi_, buf, sizeof buf, &readJob), VI_SUCCESS_SYNC);
  EXPECT_NE(writeJob, readJob);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "ZORVEK,X\n");

  // The write's completion first, with more waiting behind it.
  ASSERT_EQ(viWaitOnEvent(vi_, VI_EVENT_IO_COMPLETION, 1000, &type, &event), VI_SUCCESS_QUEUE_NEMPTY);
  EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_IO_COMPLETION));
  EXPECT_EQ(Attribute<ViEventType>(event, VI_ATTR_EVENT_TYPE), static_cast<ViEventType>(VI_EVENT_IO_COMPLETION));
  EXPECT_EQ(Attribute<ViJobId>(event, VI_ATTR_JOB_ID), writeJob);
  EXPECT_EQ(Attribute<ViStatus>(event, VI_ATTR_STATUS), VI_SUCCESS);
  // The six bytes of "*IDN?\n".
  EXPECT_EQ(Attribute<ViUInt64>(event, VI_ATTR_RET_COUNT), 6u);
  EXPECT_EQ(viSetAttribute(event, VI_ATTR_STATUS, 0), VI_ERROR_ATTR_READONLY);
  // Closing the event context frees it; the session and the rest of its queue stay.
  EXPECT_EQ(viClose(event), VI_SUCCESS);

  // VI_ALL_ENABLED_EVENTS takes whichever enabled event is next; plain VI_SUCCESS shows that the
  // queue is now empty.
  ASSERT_EQ(viWaitOnEvent(vi_, VI_ALL_ENABLED_EVENTS, 1000, &type, &event), VI_SUCCESS);
  EXPECT_EQ(Attribute<ViJobId>(event, VI_ATTR_JOB_ID), readJob);
  // The read ends at the newline because VI_ATTR_TERMCHAR_EN is set: nine bytes, "ZORVEK,X\n",
  // with VI_SUCCESS_TERM_CHAR.
  EXPECT_EQ(Attribute<ViStatus>(event, VI_ATTR_STATUS), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(Attribute<ViUInt32>(event, VI_ATTR_RET_COUNT_32), 9u);
  // The event reports the caller's own buffer address.
  EXPECT_EQ(Attribute<ViBuf>(event, VI_ATTR_BUFFER), buf);
  char name[256] = "";
  EXPECT_EQ(viGetAttribute(event, VI_ATTR_OPER_NAME, name), VI_SUCCESS);
  EXPECT_STREQ(name, "viReadAsync");

  // Event contexts close with their session.
  ASSERT_EQ(viClose(vi_), VI_SUCCESS);
  ViJobId unused;
  EXPECT_EQ(viGetAttribute(event, VI_ATTR_JOB_ID, &unused), VI_ERROR_INV_OBJECT);
}

TEST_F(VisaEvents, FailedAsynchronousReadReportsItsStatusInTheEvent) {
  // The peer sends three bytes with no newline and then holds, so the read can end only by timing
  // out after 100 ms.
  peer_.Serve({LoopbackPeer::Send("123"), LoopbackPeer::Hold()});
  Open();
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViByte buf[16];
  ViJobId job = 0;
  ASSERT_EQ(viReadAsync(vi_, buf, sizeof buf, &job), VI_SUCCESS_SYNC);
  ViEvent event = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(vi_, VI_EVENT_IO_COMPLETION, 1000, nullptr, &event), VI_SUCCESS);
  EXPECT_EQ(Attribute<ViStatus>(event, VI_ATTR_STATUS), VI_ERROR_TMO);
  EXPECT_EQ(Attribute<ViUInt64>(event, VI_ATTR_RET_COUNT), 3u);
  // The job's completion has already been queued, so its id no longer names a running job.
  EXPECT_EQ(viTerminate(vi_, VI_NULL, job), VI_ERROR_INV_JOB_ID);  // already complete
  // Any degree other than VI_NULL is refused.
  EXPECT_EQ(viTerminate(vi_, 1, job), VI_ERROR_INV_DEGREE);
}

// Handler state passed in through the user pointer: jobs collects the ids of I/O completions, and
// order collects one entry for each handler call.
struct HandlerLog {
  std::vector<ViJobId> jobs;
  std::vector<std::string> order;
};

// Records the job id only when the event is an I/O completion and the id can be read; it always
// records the call and lets the chain go on.
ViStatus RecordingHandler(ViSession, ViEventType type, ViEvent event, ViAddr user) {
  auto* log = static_cast<HandlerLog*>(user);
  ViJobId job = 0;
  if (type == VI_EVENT_IO_COMPLETION && viGetAttribute(event, VI_ATTR_JOB_ID, &job) == VI_SUCCESS) {
    log->jobs.push_back(job);
  }
  log->order.push_back("recording");
  return VI_SUCCESS;
}

ViStatus ChainStopper(ViSession, ViEventType, ViEvent, ViAddr user) {
  static_cast<HandlerLog*>(user)->order.push_back("stopper");
  // VI_SUCCESS_NCHAIN keeps any handler installed earlier from being called for this event.
  return VI_SUCCESS_NCHAIN;
}

TEST_F(VisaEvents, HandlersReceiveCompletionsAndSuspendedOnesOnResume) {
  // The peer expects the three one-byte writes below in order.
  peer_.Serve({LoopbackPeer::Expect("ABC"), LoopbackPeer::Hold()});
  Open();
  HandlerLog log;
  // The handler mechanism cannot be enabled before a handler is installed.
  EXPECT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL), VI_ERROR_HNDLR_NINSTALLED);
  ASSERT_EQ(viInstallHandler(vi_, VI_EVENT_IO_COMPLETION, RecordingHandler, &log), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL), VI_SUCCESS);
  ViJobId first = 0, second = 0;
  ASSERT_EQ(WriteAsync("A", first), VI_SUCCESS_SYNC);
  // The handler has already run by the time the write returns.
  EXPECT_EQ(log.jobs, std::vector<ViJobId>{first});

  // Suspended: held back, then delivered when handlers resume.
  ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_SUSPEND_HNDLR, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(WriteAsync("B", second), VI_SUCCESS_SYNC);
  EXPECT_EQ(log.jobs.size(), 1u);
  ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL), VI_SUCCESS);
  // Resuming delivers the held completion, after the first one.
  EXPECT_EQ(log.jobs, (std::vector<ViJobId>{first, second}));

  // The handler installed last runs first; VI_SUCCESS_NCHAIN ends the chain.
  ASSERT_EQ(viInstallHandler(vi_, VI_EVENT_IO_COMPLETION, ChainStopper, &log), VI_SUCCESS);
  log.order.clear();
  ViJobId third = 0;
  ASSERT_EQ(WriteAsync("C", third), VI_SUCCESS_SYNC);
  // ChainStopper, installed last, ran first and ended the chain, so RecordingHandler did not run
  // and log.jobs is unchanged.
  EXPECT_EQ(log.order, std::vector<std::string>{"stopper"});

  EXPECT_EQ(viUninstallHandler(vi_, VI_EVENT_IO_COMPLETION, ChainStopper, &log), VI_SUCCESS);
  // Only an installed pair of handler and user pointer can be removed.
  EXPECT_EQ(viUninstallHandler(vi_, VI_EVENT_IO_COMPLETION, ChainStopper, &log), VI_ERROR_INV_HNDLR_REF);
  EXPECT_EQ(viDisableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_HNDLR), VI_SUCCESS);
  // Disabling again reports the mechanism as already disabled.
  EXPECT_EQ(viDisableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_HNDLR), VI_SUCCESS_EVENT_DIS);
}

TEST_F(VisaEvents, DiscardAndDisable) {
  peer_.Serve({LoopbackPeer::Expect("XY"), LoopbackPeer::Hold()});
  Open();
  ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViJobId job;
  ASSERT_EQ(WriteAsync("X", job), VI_SUCCESS_SYNC);
  // Disabling stops new events from being queued but keeps the one already queued for "X".
  ASSERT_EQ(viDisableEvent(vi_, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
  ASSERT_EQ(WriteAsync("Y", job), VI_SUCCESS_SYNC);  // not queued: the queue is disabled
  EXPECT_EQ(viWaitOnEvent(vi_, VI_EVENT_IO_COMPLETION, 0, nullptr, nullptr), VI_ERROR_NENABLED);
  ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viDiscardEvents(vi_, VI_EVENT_IO_COMPLETION, VI_QUEUE), VI_SUCCESS);  // the one from "X"
  EXPECT_EQ(viDiscardEvents(vi_, VI_EVENT_IO_COMPLETION, VI_QUEUE), VI_SUCCESS_QUEUE_EMPTY);
  // With the queue emptied, a zero-timeout wait times out.
  EXPECT_EQ(viWaitOnEvent(vi_, VI_EVENT_IO_COMPLETION, 0, nullptr, nullptr), VI_ERROR_TMO);
}

TEST_F(VisaEvents, RefusedEventsAndMechanisms) {
  peer_.Serve({LoopbackPeer::Hold()});
  Open();
  struct Case {
    ViEventType type;
    ViUInt16 mechanism;
    ViStatus status;
  };
  // Only I/O completion with exactly one mechanism and the exception event are accepted.
  const Case cases[] = {
      {VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_ERROR_INV_EVENT},
      {VI_EVENT_TRIG, VI_QUEUE, VI_ERROR_INV_EVENT},
      {VI_ALL_ENABLED_EVENTS, VI_QUEUE, VI_ERROR_INV_EVENT},
      {0x12345678u, VI_QUEUE, VI_ERROR_INV_EVENT},
      {VI_EVENT_IO_COMPLETION, VI_ALL_MECH, VI_ERROR_INV_MECH},
      {VI_EVENT_IO_COMPLETION, VI_HNDLR | VI_SUSPEND_HNDLR, VI_ERROR_INV_MECH},
      {VI_EVENT_IO_COMPLETION, 0, VI_ERROR_INV_MECH},
      {VI_EVENT_EXCEPTION, VI_QUEUE, VI_SUCCESS},
  };
  for (const Case& c : cases) {
    // On failure the event type and mechanism are printed in hex.
    EXPECT_EQ(viEnableEvent(vi_, c.type, c.mechanism, VI_NULL), c.status) << std::hex << c.type << " " << c.mechanism;
  }
  // Any context other than VI_NULL is refused.
  EXPECT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_QUEUE, 1), VI_ERROR_INV_CONTEXT);
  // A null handler is refused.
  EXPECT_EQ(viInstallHandler(vi_, VI_EVENT_IO_COMPLETION, nullptr, nullptr), VI_ERROR_INV_HNDLR_REF);
  EXPECT_EQ(viWaitOnEvent(vi_, VI_EVENT_SERVICE_REQ, 0, nullptr, nullptr), VI_ERROR_INV_EVENT);
  // The queue length is fixed once events were enabled.
  EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_MAX_QUEUE_LENGTH, 5), VI_ERROR_ATTR_READONLY);
}

}  // namespace
