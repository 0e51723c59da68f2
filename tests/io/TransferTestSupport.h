// What the transfer tests over a scripted bus share: the fixture of a session
// with its stand-ins, and the SAFEARRAYs that go in and come out.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/OleAuto.h"
#include "tests/io/SessionTestSupport.h"
#include "tests/support/MockErrorReporter.h"
#include "tests/support/ScriptedLowLevelIo.h"

namespace zv::test {

// A session over a scripted bus (a ScriptedIoSession or one derived from it)
// with its reporter, poller and enum formatter.
template <class Session = ScriptedIoSession>
class ScriptedSessionTest : public ::testing::Test {
 protected:
  void Open() { ASSERT_EQ(session.Open("TCPIP::127.0.0.1::5025::SOCKET", &poller, &reporter, &enums), S_OK); }
  // Answers each command written with the given reply.
  void AnswerEveryCommandWith(const std::string& reply) {
    session.io.onWrite = [this, reply](const std::string&) { session.io.QueueReply(reply, false); };
  }
  // The next message the instrument sends, read whole.
  std::string NextMessage() {
    CString text;
    EXPECT_EQ(session.ReadStringNoPoll(text, -2), S_OK);
    return text.Str();
  }

  Session session;
  ::testing::NiceMock<MockErrorReporter> reporter;
  CountingPoller poller;
  NoEnums enums;
};

// Matches the text argument of a report that takes its value as 8-bit text.
inline ::testing::Matcher<const char*> TextIs(const char* text) { return ::testing::StrEq(text); }

// Owns a SAFEARRAY for the length of a test.
struct ArrayHolder {
  SAFEARRAY* psa = nullptr;
  ArrayHolder() = default;
  explicit ArrayHolder(SAFEARRAY* array) : psa(array) {}
  ~ArrayHolder() { SafeArrayDestroy(psa); }
  ArrayHolder(const ArrayHolder&) = delete;
  ArrayHolder& operator=(const ArrayHolder&) = delete;
};

template <class T>
SAFEARRAY* MakeArray(VARTYPE vt, const std::vector<T>& values) {
  SAFEARRAY* psa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
  void* data = nullptr;
  SafeArrayAccessData(psa, &data);
  if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(T));
  SafeArrayUnaccessData(psa);
  return psa;
}

template <class T>
std::vector<T> Elements(SAFEARRAY* psa) {
  LONG lower = -1;
  LONG upper = -2;
  SafeArrayGetLBound(psa, 1, &lower);
  SafeArrayGetUBound(psa, 1, &upper);
  EXPECT_EQ(lower, 0);
  std::vector<T> values(static_cast<std::size_t>(upper + 1));
  void* data = nullptr;
  SafeArrayAccessData(psa, &data);
  if (!values.empty()) std::memcpy(values.data(), data, values.size() * sizeof(T));
  SafeArrayUnaccessData(psa);
  return values;
}

inline VARTYPE TypeOf(SAFEARRAY* psa) {
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(psa, &vt);
  return vt;
}

}  // namespace zv::test
