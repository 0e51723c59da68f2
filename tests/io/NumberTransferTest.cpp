// The number transfers of the session over a scripted bus: the text a number
// is written as (reals read back as the same value), commands followed by a
// number, numbers read from a reply with and without the end of the message,
// the range check of every element type at its boundaries, and the poll rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "io/IoSession.h"
#include "io/NumberTransfer.h"
#include "tests/io/TransferTestSupport.h"

namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrictMock;
using zv::test::ScriptedIoSession;
using zv::test::ScriptedLowLevelIo;
using zv::test::ScriptedSessionTest;

constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058u);
constexpr HRESULT kIoGeneral = static_cast<HRESULT>(0x8004702Du);
constexpr HRESULT kInstrumentError = static_cast<HRESULT>(0x80047001u);
constexpr HRESULT kTimeout = ScriptedLowLevelIo::kTimeout;

// Builds the expected report text for a refused value: %e formatting, with a two-digit exponent
// widened to three digits. For example, 2147483648 prints as "2.147484e+09" and becomes
// "2.147484e+009". An exponent that already has three digits leaves text - e at 5, so nothing is
// inserted.
std::string RangeDetail(double value, const char* type) {
  char number[64];
  std::snprintf(number, sizeof number, "%e", value);
  std::string text = number;
  const std::size_t e = text.find('e');
  if (e != std::string::npos && text.size() - e == 4) text.insert(e + 2, "0");  // e+09 -> e+009
  return "Overflow or underflow reading value of '" + text + "' into a " + type + ".";
}

// Unlike the list fixture, SetUp does not open the session. Each test calls Open itself, so that
// the not-open test can run its first pass before any Open.
class NumberTransferTest : public ScriptedSessionTest<> {
 protected:
  void SetUp() override {
    ON_CALL(reporter, ReportNotInitialized(_)).WillByDefault(Return(kNotInitialized));
    ON_CALL(reporter, ReportNullPointerForCurrentMethod(_, _)).WillByDefault(Return(kNullPointer));
    ON_CALL(reporter, ReportIoGeneral(_)).WillByDefault(Return(kIoGeneral));
  }
};

// ---------------------------------------------------------------- writing

TEST_F(NumberTransferTest, WriteNumberSendsTheDecimalTextOfEachElementType) {
  // The session must be open before any write can reach the scripted bus.
  Open();
  struct Case {
    // Each lambda calls the WriteNumber overload for one element type, fixed by a cast or by the
    // literal's own type.
    std::function<HRESULT(ScriptedIoSession&)> write;
    const char* text;
  };
  const Case cases[] = {
      {[](ScriptedIoSession& s) { return s.WriteNumber(static_cast<LONG>(-5), true, -2); }, "-5"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(static_cast<LONG>(-2147483647 - 1), true, -2); },
       "-2147483648"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(static_cast<BYTE>(200), true, -2); }, "200"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(static_cast<BYTE>(255), true, -2); }, "255"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(static_cast<SHORT>(-32768), true, -2); }, "-32768"},
      // Reals: the shortest "%.<n>g" text that reads back as the same value,
      // with the three-digit exponent.
      {[](ScriptedIoSession& s) { return s.WriteNumber(0.1, true, -2); }, "0.1"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(1.5e-9, true, -2); }, "1.5e-009"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(1e20, true, -2); }, "1e+020"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(-0.25, true, -2); }, "-0.25"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(12345.0, true, -2); }, "12345"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(1.0 / 3.0, true, -2); }, "0.3333333333333333"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(0.1 + 0.2, true, -2); }, "0.30000000000000004"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(5e-324, true, -2); }, "4.94065645841247e-324"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(0.1f, true, -2); }, "0.1"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(1.0f / 3.0f, true, -2); }, "0.33333334"},
      {[](ScriptedIoSession& s) { return s.WriteNumber(std::numeric_limits<float>::max(), true, -2); },
       "3.4028235e+038"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Clearing writes makes writes[0] this case's message. The poll count is not cleared, so it
    // keeps adding up across the cases.
    session.io.writes.clear();
    EXPECT_EQ(c.write(session), S_OK);
    ASSERT_EQ(session.io.writes.size(), 1u);
    EXPECT_EQ(session.io.writes[0].bytes, std::string(c.text) + "\n");
    // Every number goes out as a message that is complete in itself: text, line feed, and the end
    // flag.
    EXPECT_TRUE(session.io.writes[0].end);
  }
  // One poll per WriteNumber with the end flag, so the count equals the number of cases.
  EXPECT_EQ(poller.polls, static_cast<int>(std::size(cases)));
}

TEST_F(NumberTransferTest, RealsWrittenReadBackAsTheSameValue) {
  // Values of every magnitude, from random bit patterns, parsed back by the C
  // library in the "C" locale.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double value = 0;
    // The random bits are copied into a double, which covers subnormals, both signs, and the whole
    // exponent range.
    std::memcpy(&value, &bits, sizeof value);
    // Infinities and NaNs have no exact decimal text to read back, so they are skipped.
    if (!std::isfinite(value)) continue;
    std::string text;
    zv::AppendNumberText(text, value);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    // Even the longest double text stays within 24 characters.
    ASSERT_LE(text.size(), 24u) << text;

    // Narrowing can overflow to infinity; such values are skipped for the float check.
    const float single = static_cast<float>(value);
    if (!std::isfinite(single)) continue;
    text.clear();
    zv::AppendNumberText(text, single);
    ASSERT_EQ(std::strtof(text.c_str(), nullptr), single) << text;
  }
}

TEST_F(NumberTransferTest, RealsAreWrittenWithAPointUnderACommaLocale) {
  // The current locale is saved, so it can be restored after the comma-decimal test.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "de_DE.utf8") == nullptr)
    GTEST_SKIP() << "no comma-decimal locale on this machine";
  std::string text;
  zv::AppendNumberText(text, 2.5);
  zv::AppendNumberText(text, 0.75f);
  // The locale is restored before the check, so a failure cannot leave the process in the comma
  // locale.
  std::setlocale(LC_ALL, previous.c_str());
  // AppendNumberText appends without a separator: "2.5" followed by "0.75".
  EXPECT_EQ(text, "2.50.75");
}

TEST_F(NumberTransferTest, WriteNumberWithoutTheEndFlagLeavesTheNumberPendingAndDoesNotPoll) {
  Open();
  EXPECT_EQ(session.WriteNumber(static_cast<LONG>(7), false, -2), S_OK);
  EXPECT_TRUE(session.io.writes.empty());
  EXPECT_EQ(poller.polls, 0);
  EXPECT_EQ(session.WriteNumberNoPoll(static_cast<SHORT>(8), true, -2), S_OK);
  // The pending 7 and the 8 leave in one write, and the NoPoll form adds no poll.
  EXPECT_EQ(session.io.Written(), "78\n");
  EXPECT_EQ(poller.polls, 0);

  session.io.FailNextWrite(kTimeout);
  // The write fails, and the timeout result is handed back unchanged.
  EXPECT_EQ(session.WriteNumber(1.0, true, -2), kTimeout);
  EXPECT_EQ(poller.polls, 0) << "a failed write does not poll";
}

TEST_F(NumberTransferTest, CommandWriteNumberSendsTheCommandAndTheNumberAsOneMessageAndPollsOnce) {
  Open();
  EXPECT_EQ(session.CommandWriteNumber(CString("C1:OFST "), static_cast<LONG>(3), true, -2), S_OK);
  ASSERT_EQ(session.io.writes.size(), 1u);
  EXPECT_EQ(session.io.writes[0].bytes, "C1:OFST 3\n");
  EXPECT_EQ(poller.polls, 1);

  // Without the end flag nothing goes out and nothing is polled; nothing is
  // put between the command and the number.
  EXPECT_EQ(session.CommandWriteNumber(CString("TDIV"), 2e-6, false, -2), S_OK);
  EXPECT_EQ(session.CommandWriteNumberNoPoll(CString(";X"), static_cast<BYTE>(9), true, -2), S_OK);
  // Command, number, command and number are joined with nothing in between, and sent as one write.
  EXPECT_EQ(session.io.writes.back().bytes, "TDIV2e-006;X9\n");
  EXPECT_EQ(poller.polls, 1);

  // A command that cannot be written ends the operation.
  session.io.FailNextWrite(kTimeout);
  // With a four-byte buffer, the eight-character command is written out before the number is
  // formatted, so its failed write ends the call.
  session.SetBufferSize(1, 4);  // the command fills the buffer and goes out at once
  EXPECT_EQ(session.CommandWriteNumber(CString("ABCDEFGH"), static_cast<LONG>(1), true, -2), kTimeout);
  // Still one poll: the failed command write did not poll.
  EXPECT_EQ(poller.polls, 1);
}

// ---------------------------------------------------------------- reading

TEST_F(NumberTransferTest, ReadNumberTruncatesIntegersAndRoundsFloats) {
  Open();
  struct Case {
    const char* reply;
    // The callback widens what it read to a double, so a single table can hold expected values of
    // every type.
    std::function<HRESULT(ScriptedIoSession&, double&)> read;  // stores what it read as a double
    double expected;
  };
  const auto asLong = [](ScriptedIoSession& s, double& out) {
    LONG v = 0;
    const HRESULT hr = s.ReadNumber(&v, true, -2);
    out = v;
    return hr;
  };
  const auto asByte = [](ScriptedIoSession& s, double& out) {
    BYTE v = 0;
    const HRESULT hr = s.ReadNumber(&v, true, -2);
    out = v;
    return hr;
  };
  const auto asShort = [](ScriptedIoSession& s, double& out) {
    SHORT v = 0;
    const HRESULT hr = s.ReadNumber(&v, true, -2);
    out = v;
    return hr;
  };
  const auto asFloat = [](ScriptedIoSession& s, double& out) {
    float v = 0;
    const HRESULT hr = s.ReadNumber(&v, true, -2);
    out = v;
    return hr;
  };
  // This lambda reads straight into the output double, so no conversion is involved.
  const auto asDouble = [](ScriptedIoSession& s, double& out) { return s.ReadNumber(&out, true, -2); };
  const Case cases[] = {
      {"3.9", asLong, 3},
      {"-3.9", asLong, -3},
      {"2147483647", asLong, 2147483647.0},
      {" +1.5E+3", asLong, 1500},
      {"255", asByte, 255},
      {"255.0", asByte, 255},
      {"0.9", asByte, 0},
      {"-32768", asShort, -32768},
      {"0.1", asFloat, static_cast<double>(0.1f)},
      {"0", asFloat, 0},
      {"1e-320", asFloat, 0},
      {"3.4028234663852886e38", asFloat, static_cast<double>(std::numeric_limits<float>::max())},
      {"1e-320", asDouble, 1e-320},
      {"-2.5e-3", asDouble, -2.5e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    session.io.QueueReply(std::string(c.reply) + "\n", false);
    double value = -1;
    EXPECT_EQ(c.read(session, value), S_OK);
    EXPECT_EQ(value, c.expected);
  }
}

struct RefusedCase {
  const char* reply;
  double scanned;
  const char* type;
  // The value is preset to 42 before the read. untouched then reports whether the refused read
  // left it alone.
  std::function<HRESULT(ScriptedIoSession&, bool&)> read;  // `untouched`: the out value kept its old value
};

template <class T>
std::function<HRESULT(ScriptedIoSession&, bool&)> ReadInto() {
  return [](ScriptedIoSession& s, bool& untouched) {
    // A preset of 42 fits every element type, so the comparison afterwards is exact.
    T value = static_cast<T>(42);
    const HRESULT hr = s.ReadNumber(&value, true, -2);
    untouched = value == static_cast<T>(42);
    return hr;
  };
}

TEST_F(NumberTransferTest, AValueOutsideTheElementTypeIsReportedAndNotStoredAndItsMessageIsGone) {
  Open();
  const RefusedCase cases[] = {
      {"2147483648", 2147483648.0, "long", ReadInto<LONG>()},
      {"-2147483649", -2147483649.0, "long", ReadInto<LONG>()},
      {"256", 256, "BYTE", ReadInto<BYTE>()},
      {"-1", -1, "BYTE", ReadInto<BYTE>()},
      {"255.5", 255.5, "BYTE", ReadInto<BYTE>()},
      {"-0.5", -0.5, "BYTE", ReadInto<BYTE>()},
      {"32768", 32768, "short", ReadInto<SHORT>()},
      {"1e-40", 1e-40, "single-precision float", ReadInto<float>()},
      {"3.5e38", 3.5e38, "single-precision float", ReadInto<float>()},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.reply);
    // The ",1,2" after the refused value must be dropped by the end flag.
    session.io.QueueReply(std::string(c.reply) + ",1,2\n", false);
    EXPECT_CALL(reporter, ReportIoGeneral(CString(RangeDetail(c.scanned, c.type).c_str())));
    bool untouched = false;
    EXPECT_EQ(c.read(session, untouched), kIoGeneral);
    EXPECT_TRUE(untouched);
    ::testing::Mock::VerifyAndClearExpectations(&reporter);
    session.io.QueueReply("next\n", false);
    // Getting "next" means nothing of the refused reply was left before it.
    EXPECT_EQ(NextMessage(), "next") << "the end flag dropped the rest of the refused reply";
  }
  // A refused value never polls, with or without the end flag.
  EXPECT_EQ(poller.polls, 0);
}

TEST_F(NumberTransferTest, TextThatIsNoNumberFailsWithoutStoringOrPolling) {
  Open();
  session.io.QueueReply("OFF\n", false);
  LONG value = 42;
  // Text that does not scan as a number fails with E_UNEXPECTED, and the value keeps 42.
  EXPECT_EQ(session.ReadNumber(&value, true, -2), E_UNEXPECTED);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(poller.polls, 0);
}

template <class T>
class ReadNumberEveryTypeTest : public NumberTransferTest {};
using ElementTypes = ::testing::Types<BYTE, SHORT, LONG, float, double>;
// The same test runs once for each of the five element types.
TYPED_TEST_SUITE(ReadNumberEveryTypeTest, ElementTypes);

TYPED_TEST(ReadNumberEveryTypeTest, WithoutTheEndFlagTheRestStaysUnreadWithItTheRestIsDropped) {
  this->Open();
  auto& session = this->session;

  session.io.QueueReply("1,2\n", false);
  TypeParam value = 0;
  // Without the end flag, S_MORE_DATA says the message goes on. ",2\n" is still unread.
  EXPECT_EQ(session.ReadNumber(&value, false, -2), S_MORE_DATA);
  EXPECT_EQ(value, static_cast<TypeParam>(1));
  char next = 0;
  // A one-byte read returns the separator. The message is still not complete, so the result is
  // again S_MORE_DATA.
  EXPECT_EQ(session.ReadBytesNoPoll(&next, -2), S_MORE_DATA);
  EXPECT_EQ(next, ',');
  // The 2 is the last value of the message, so this read ends it with S_OK.
  EXPECT_EQ(session.ReadNumberNoPoll(&value, false, -2), S_OK);
  EXPECT_EQ(value, static_cast<TypeParam>(2));
  EXPECT_EQ(this->poller.polls, 0) << "no poll without the end flag";

  session.io.QueueReply("1,2\n", false);
  // With the end flag, the ",2" after the value is dropped together with the line feed.
  EXPECT_EQ(session.ReadNumberNoPoll(&value, true, -2), S_OK);
  EXPECT_EQ(value, static_cast<TypeParam>(1));
  session.io.QueueReply("3\n", false);
  EXPECT_EQ(this->NextMessage(), "3") << "the rest of the reply was dropped";

  session.io.QueueReply("4\n", false);
  EXPECT_EQ(session.ReadNumber(&value, true, -2), S_OK);
  // Only ReadNumber with the end flag polls.
  EXPECT_EQ(this->poller.polls, 1);
}

TEST_F(NumberTransferTest, ReadNumberRunsUnderTheCallsTimeoutAndPollsAfterRestoringIt) {
  Open();
  session.io.QueueReply("5\n", false);
  LONG value = 0;
  EXPECT_EQ(session.ReadNumber(&value, true, 500), S_OK);
  // The read runs under the call's 500, and the timeout is then set back to 2000.
  EXPECT_EQ(session.timeoutCalls, (std::vector<std::string>{"Get", "Set(500)", "Set(2000)"}));
  EXPECT_EQ(poller.polls, 1);

  session.timeoutCalls.clear();
  // Nothing is queued, so the read times out. The timeout is restored just the same, and there is
  // no poll.
  EXPECT_EQ(session.ReadNumber(&value, true, 500), kTimeout) << "nothing arrives";
  EXPECT_EQ(session.timeoutCalls, (std::vector<std::string>{"Get", "Set(500)", "Set(2000)"}));
  EXPECT_EQ(poller.polls, 1);
}

// ---------------------------------------------------------------- queries

TEST_F(NumberTransferTest, QueryNumberSendsTheCommandAndPollsOnlyWithTheEndFlag) {
  Open();
  // Each command written gets this reply queued as its answer.
  AnswerEveryCommandWith("1\n");
  LONG complete = 0;
  EXPECT_EQ(session.QueryNumber(CString("*RST;*OPC?"), &complete, true, -2), S_OK);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(session.io.Written(), "*RST;*OPC?\n");
  EXPECT_EQ(poller.polls, 1);

  AnswerEveryCommandWith("0.5,7\n");
  double level = 0;
  // ",7" remains after the value, so the query returns S_MORE_DATA and does not poll.
  EXPECT_EQ(session.QueryNumber(CString("LEVEL?"), &level, false, -2), S_MORE_DATA);
  EXPECT_EQ(level, 0.5);
  EXPECT_EQ(poller.polls, 1) << "no poll without the end flag";

  // From here on, a poll returns kInstrumentError, even though the read itself succeeded.
  poller.result = kInstrumentError;
  // DiscardRead drops the ",7\n" left over from LEVEL?, so the next query reads its own reply.
  EXPECT_EQ(session.DiscardRead(-2), S_OK);
  // The polled query returns the poll's error. The NoPoll form below returns S_OK.
  EXPECT_EQ(session.QueryNumber(CString("*TST?"), &complete, true, -2), kInstrumentError);
  EXPECT_EQ(session.QueryNumberNoPoll(CString("*TST?"), &complete, true, -2), S_OK);
  EXPECT_EQ(poller.polls, 2);
}

TEST_F(NumberTransferTest, AQueryWithANullOutValueSendsNothing) {
  Open();
  // Each of the three calls reports its null pointer under the name "pValue".
  EXPECT_CALL(reporter, ReportNullPointerForCurrentMethod(CString("pValue"), _)).Times(3);
  EXPECT_EQ(session.QueryNumber(CString("*OPC?"), static_cast<LONG*>(nullptr), true, -2), kNullPointer);
  EXPECT_EQ(session.QueryNumberNoPoll(CString("*OPC?"), static_cast<double*>(nullptr), true, -2), kNullPointer);
  EXPECT_EQ(session.ReadNumber(static_cast<BYTE*>(nullptr), true, -2), kNullPointer);
  // The null check comes before any I/O, so nothing reaches the bus.
  EXPECT_TRUE(session.io.calls.empty());
  EXPECT_EQ(poller.polls, 0);
}

TEST_F(NumberTransferTest, NotOpenEveryNumberOperationAnswersMessage12) {
  // The first pass runs before the session is ever opened, the second after Open and Close.
  for (const bool afterClose : {false, true}) {
    if (afterClose) {
      Open();
      ASSERT_EQ(session.Close(), S_OK);
    }
    LONG value = 3;
    EXPECT_EQ(session.WriteNumber(value, true, -2), kNotInitialized);
    EXPECT_EQ(session.WriteNumberNoPoll(1.5, true, -2), kNotInitialized);
    EXPECT_EQ(session.CommandWriteNumber(CString("X "), value, true, -2), kNotInitialized);
    EXPECT_EQ(session.CommandWriteNumberNoPoll(CString("X "), 1.5f, true, -2), kNotInitialized);
    EXPECT_EQ(session.ReadNumber(&value, true, 500), kNotInitialized);
    EXPECT_EQ(session.ReadNumberNoPoll(&value, false, -2), kNotInitialized);
    EXPECT_EQ(session.QueryNumber(CString("X?"), &value, true, -2), kNotInitialized);
    EXPECT_EQ(session.QueryNumberNoPoll(CString("X?"), &value, true, -2), kNotInitialized);
    // No read stored anything.
    EXPECT_EQ(value, 3);
  }
  EXPECT_TRUE(session.io.calls.empty());
  // Not even the timeout is read or set when the session is not open.
  EXPECT_TRUE(session.timeoutCalls.empty());
  EXPECT_EQ(poller.polls, 0);
}

// ---------------------------------------------------------------- range checks

struct RangeCase {
  double value;
  bool accepted;
};

template <class T>
void ExpectRange(const char* type, std::initializer_list<RangeCase> cases) {
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << type << " " << c.value);
    StrictMock<MockErrorReporter> reporter;
    if (!c.accepted) {
      EXPECT_CALL(reporter, ReportIoGeneral(CString(RangeDetail(c.value, type).c_str()))).WillOnce(Return(kIoGeneral));
    }
    // CheckRange returns S_OK on success, and otherwise whatever the report returned.
    EXPECT_EQ(CheckRange<T>(reporter, c.value), c.accepted ? S_OK : kIoGeneral);
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CheckRangeTest, BoundariesOfEveryElementType) {
  // The check is made on the scanned value itself, before any truncation. So 255.5, -0.5 and the
  // smallest negative double fail for BYTE, while -0.0 passes.
  ExpectRange<BYTE>("BYTE", {{0, true},
                             {-0.0, true},
                             {255, true},
                             {255.5, false},
                             {256, false},
                             {-0.5, false},
                             {-1, false},
                             {std::nextafter(0.0, -1.0), false},
                             {kInf, false},
                             {-kInf, false}});
  // A half past either end already fails: 32767.5 and -32768.5 are refused.
  ExpectRange<SHORT>("short", {{-32768, true},
                               {32767, true},
                               {32767.5, false},
                               {-32768.5, false},
                               {32768, false},
                               {-32769, false},
                               {kInf, false}});
  ExpectRange<LONG>("long", {{-2147483648.0, true},
                             {2147483647, true},
                             {2147483647.5, false},
                             {-2147483648.5, false},
                             {2147483648.0, false},
                             {-2147483649.0, false},
                             {-kInf, false}});
  const double floatMax = std::numeric_limits<float>::max();       // 3.4028234663852886e38
  const double floatMin = std::numeric_limits<float>::min();       // 1.1754943508222875e-38
  const double doubleMin = std::numeric_limits<double>::min();     // 2.2250738585072014e-308
  // A magnitude from float min to float max passes, and one just above float max fails. Just below
  // float min, and at 1e-40, the value fails. The double min itself and the subnormal 1e-320 pass,
  // while the next double above double min fails.
  ExpectRange<float>("single-precision float", {{0, true},
                                                {floatMax, true},
                                                {-floatMax, true},
                                                {std::nextafter(floatMax, kInf), false},
                                                {-std::nextafter(floatMax, kInf), false},
                                                {floatMin, true},
                                                {-floatMin, true},
                                                {std::nextafter(floatMin, 0.0), false},
                                                {1e-40, false},
                                                {-1e-40, false},
                                                {std::nextafter(doubleMin, 1.0), false},
                                                {doubleMin, true},
                                                {1e-320, true},
                                                {kInf, false},
                                                {-kInf, false}});
  // A NiceMock lets any report go unchecked. Only the S_OK result of the double check is tested.
  NiceMock<MockErrorReporter> reporter;
  EXPECT_EQ(CheckRange<double>(reporter, kInf), S_OK);
  EXPECT_EQ(CheckRange<double>(reporter, 1e308), S_OK);
}

// NaN compares false with every bound. It fails each integer type, but passes the float check,
// whatever its sign.
TEST(CheckRangeTest, NotANumberHasNoIntegerValueButIsAFloat) {
  ExpectRange<BYTE>("BYTE", {{kNaN, false}});
  ExpectRange<SHORT>("short", {{kNaN, false}});
  ExpectRange<LONG>("long", {{kNaN, false}});
  ExpectRange<float>("single-precision float", {{kNaN, true}, {-kNaN, true}});
  NiceMock<MockErrorReporter> reporter;
  EXPECT_EQ(CheckRange<double>(reporter, kNaN), S_OK);
}

}  // namespace
