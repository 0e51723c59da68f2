// The session's list transfers over a scripted bus: number and string list
// parsing (separators, white space, count 0, the empty separator set,
// "a,,b"), SAFEARRAY reads at and around the first array's room, the range
// checks of the element types, list writes of every element type (reals read
// back as the very value written), the argument checks and the poll rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/IoSession.h"
#include "platform/OleAuto.h"
#include "tests/io/TransferTestSupport.h"

namespace {

using ::testing::_;
using ::testing::Return;
using ::testing::TypedEq;
using zv::test::ArrayHolder;
using zv::test::Elements;
using zv::test::MakeArray;
using zv::test::ScriptedIoSession;
using zv::test::ScriptedLowLevelIo;
using zv::test::ScriptedSessionTest;
using zv::test::TextIs;
using zv::test::TypeOf;

// SetUp makes each report of the mock reporter return one of these constants, so a test can tell
// from the returned HRESULT alone which report a call ended in.
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058u);
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010u);
constexpr HRESULT kIoGeneral = static_cast<HRESULT>(0x80044214u);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x80047056u);
// The expected timeout result is the same value that the scripted low-level I/O hands back for a
// queued read failure or a failed write.
constexpr HRESULT kTimeout = ScriptedLowLevelIo::kTimeout;
// The third argument that the reporter must receive whenever a SAFEARRAY write is refused for its
// element type or element width.
constexpr const char* kUnknownArrayType = "Unknown type of array passed to WriteList function.";

// Converts each BSTR of a string SAFEARRAY to narrow text, in element order, so that string lists
// can be compared as a std::vector<std::string>.
std::vector<std::string> Strings(SAFEARRAY* psa) {
  std::vector<std::string> texts;
  for (BSTR b : Elements<BSTR>(psa)) texts.push_back(BstrToAnsi(b));
  return texts;
}

// Every test in this fixture starts with an open session, and every report made through the mock
// returns its own constant unless a test sets something else.
class ListTransferTest : public ScriptedSessionTest<> {
 protected:
  void SetUp() override {
    // ON_CALL only sets default actions. A test that adds an EXPECT_CALL with no action of its own
    // still gets the constant set here as the return value.
    ON_CALL(reporter, ReportNotInitialized(_)).WillByDefault(Return(kNotInitialized));
    ON_CALL(reporter, ReportNullPointerForCurrentMethod(_, _)).WillByDefault(Return(kNullPointer));
    // ReportInvalidValueForCurrentMethod has two overloads: one takes a LONG value and four
    // arguments, the other takes a text value and three. An<> picks the overload, so each one gets
    // its own default.
    ON_CALL(reporter, ReportInvalidValueForCurrentMethod(_, ::testing::An<LONG>(), _, _))
        .WillByDefault(Return(kInvalidValue));
    ON_CALL(reporter, ReportInvalidValueForCurrentMethod(_, ::testing::An<const char*>(), _))
        .WillByDefault(Return(kInvalidValue));
    ON_CALL(reporter, ReportIoGeneral(_)).WillByDefault(Return(kIoGeneral));
    ON_CALL(reporter, ReportOutOfMemory(_)).WillByDefault(Return(kOutOfMemory));
    // Open comes last, so the reporter defaults are already in place for anything Open reports.
    Open();
  }

  // Queues a reply as the instrument sends it: the text, a line feed, END.
  void Reply(const std::string& text) { session.io.QueueReply(text + "\n"); }

  // The reply that follows arrives whole: what a list read left of its own
  // reply was dropped.
  void ExpectNextReplyIntact() {
    Reply("NEXT");
    CString next;
    // The NoPoll read adds nothing to poller.polls, so a poll count the test checked earlier stays
    // valid after this check.
    EXPECT_EQ(session.ReadStringNoPoll(next, -2), S_OK);
    // Getting exactly "NEXT" shows two things: the earlier list read left nothing of its own reply
    // behind, and it did not consume this reply.
    EXPECT_EQ(next, CString("NEXT"));
  }
};

// ---------------------------------------------------------------- number lists

struct NumberListCase {
  // The case name becomes the suffix of the test name, through the lambda at the end of the
  // instantiation.
  const char* name;
  const char* reply;
  const char* separators;
  LONG count;
  // The size of expected is also the element count that the read must report through countRead.
  std::vector<double> expected;
};

class NumberListParsing : public ListTransferTest, public ::testing::WithParamInterface<NumberListCase> {};

TEST_P(NumberListParsing, ReadsTheElementsAndDropsTheRestOfTheReply) {
  const NumberListCase& c = GetParam();
  Reply(c.reply);
  // One slot more than count keeps data() non-null even when count is 0. The -99 fill is cut away
  // by the resize before the comparison.
  std::vector<double> values(static_cast<std::size_t>(c.count) + 1, -99.0);
  LONG countRead = -1;
  // A successful ReadList polls exactly once. The NoPoll form used in other tests does not poll.
  EXPECT_EQ(session.ReadList(values.data(), c.count, &countRead, c.separators, -2), S_OK);
  EXPECT_EQ(countRead, static_cast<LONG>(c.expected.size()));
  values.resize(c.expected.size());
  EXPECT_EQ(values, c.expected);
  // A single poll after the read, whatever number of elements was stored.
  EXPECT_EQ(poller.polls, 1);
  ExpectNextReplyIntact();
}

// Worked cases: with separators "," the reply "1;2" stops at ';' and yields {1} with S_OK. The
// empty separator set can never continue the list, so "1,2,3" yields {1}. A trailing comma ends
// the list cleanly. Count 0 stores nothing but still drops the reply.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberListParsing,
    ::testing::Values(NumberListCase{"AllOfThree", "1.5,2.5,3.5", ",", 10, {1.5, 2.5, 3.5}},
                      NumberListCase{"FewerThanTheReplyHolds", "1.5,2.5,3.5", ",", 2, {1.5, 2.5}},
                      NumberListCase{"WhiteSpaceAroundSeparators", "1, 2 ,3", ",", 10, {1, 2, 3}},
                      NumberListCase{"TabsAroundSeparators", "1\t,\t2", ",", 10, {1, 2}},
                      NumberListCase{"OtherCharacterEndsTheList", "1;2", ",", 10, {1}},
                      NumberListCase{"BlankAsSeparator", "1 2 3", " ,", 10, {1, 2, 3}},
                      NumberListCase{"SeveralSeparatorCharacters", "1;2,3:4", ";,:", 10, {1, 2, 3, 4}},
                      NumberListCase{"EmptySetEndsAfterTheFirst", "1,2,3", "", 10, {1}},
                      NumberListCase{"TrailingSeparator", "1,2,", ",", 10, {1, 2}},
                      NumberListCase{"ExponentsAndSigns", "-1e3,+2.5E-2,.5", ",", 10, {-1000, 0.025, 0.5}},
                      NumberListCase{"CountZeroReadsNothing", "1,2,3", ",", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With count 0 the buffer may be null. The reply is still consumed whole, including its line feed,
// even though no element is read.
TEST_F(ListTransferTest, CountZeroDropsAReplyThatNoReadHasStarted) {
  Reply("1,2,3");
  LONG countRead = -1;
  // The cast picks the LONG overload of ReadListNoPoll, because a bare nullptr would be ambiguous
  // between the element types.
  EXPECT_EQ(session.ReadListNoPoll(static_cast<LONG*>(nullptr), 0, &countRead, ",", -2), S_OK);
  EXPECT_EQ(countRead, 0);
  // Nothing is left queued: the list read dropped the entire reply.
  EXPECT_EQ(session.io.QueuedInput(), 0u);
  ExpectNextReplyIntact();
}

// Each element goes through the range check first and is then converted by truncating toward zero,
// so 2.9 becomes 2 and -2.9 becomes -2.
TEST_F(ListTransferTest, ElementsAreConvertedToTheirTypeAfterTheRangeCheck) {
  Reply("2.9,-2.9,255,0");
  BYTE bytes[4] = {};
  // Count 1 stops the BYTE read before -2.9, which the BYTE range check would refuse.
  EXPECT_EQ(session.ReadList(bytes, 1, nullptr, ",", -2), S_OK);  // 2.9 only
  EXPECT_EQ(bytes[0], 2);

  Reply("2.9,-2.9,32767,-32768");
  SHORT shorts[4] = {};
  EXPECT_EQ(session.ReadList(shorts, 4, nullptr, ",", -2), S_OK);
  EXPECT_THAT(shorts, ::testing::ElementsAre(2, -2, 32767, -32768));

  Reply("2.9,-2.9,2147483647,-2147483648");
  LONG longs[4] = {};
  EXPECT_EQ(session.ReadList(longs, 4, nullptr, ",", -2), S_OK);
  // The minimum is written as -2147483647 - 1 because the literal 2147483648 does not fit a LONG.
  EXPECT_THAT(longs, ::testing::ElementsAre(2, -2, 2147483647, -2147483647 - 1));

  // 1e-320 is below the smallest normal float, yet the float range check accepts it (see the range
  // tests of the number transfers). The conversion then yields 0.0f.
  Reply("0.1,3.4e38,1e-320");
  float floats[3] = {};
  EXPECT_EQ(session.ReadList(floats, 3, nullptr, ",", -2), S_OK);
  EXPECT_EQ(floats[0], 0.1f);
  EXPECT_EQ(floats[1], 3.4e38f);
  EXPECT_EQ(floats[2], 0.0f);
}

struct RangeCase {
  const char* name;
  const char* reply;
  // The callback reads three elements into a local array of its type, and hands back the HRESULT
  // and the count.
  std::function<HRESULT(ScriptedIoSession&, LONG*)> read;  // reads 3 elements
  // The exact text that ReportIoGeneral must receive. The refused value is shown in %e form with a
  // three-digit exponent.
  const char* detail;
};

class ListRangeCheck : public ListTransferTest, public ::testing::WithParamInterface<RangeCase> {};

// The refused value is always the middle one of "1,<value>,9". Three things show that the read
// stopped right after it: countRead keeps -7, there is no poll, and ",9" is still unread.
TEST_P(ListRangeCheck, AValueOutsideTheTypeFailsWithoutStoringTheCountOrDroppingTheReply) {
  const RangeCase& c = GetParam();
  Reply(c.reply);
  EXPECT_CALL(reporter, ReportIoGeneral(CString(c.detail)));
  LONG countRead = -7;
  EXPECT_EQ(c.read(session, &countRead), kIoGeneral);
  EXPECT_EQ(countRead, -7);
  EXPECT_EQ(poller.polls, 0);
  // The reply was not dropped: what follows the refused value is still there.
  CString rest;
  EXPECT_EQ(session.ReadStringNoPoll(rest, -2), S_OK);
  // The line feed is not part of the string read, so only ",9" remains.
  EXPECT_EQ(rest, CString(",9"));
}

// ReadThree<T> builds the read callback for one element type, so a single parameterized test
// covers BYTE, short, long and float.
template <class T>
std::function<HRESULT(ScriptedIoSession&, LONG*)> ReadThree() {
  return [](ScriptedIoSession& s, LONG* countRead) {
    T values[3] = {};
    return s.ReadList(values, 3, countRead, ",", -2);
  };
}

// %e keeps six digits after the point, so 2147483648 appears as 2.147484e+009 and 300 as
// 3.000000e+002. A negative value such as -1 is refused for BYTE just as 300 is.
INSTANTIATE_TEST_SUITE_P(
    Types, ListRangeCheck,
    ::testing::Values(
        RangeCase{"Byte", "1,300,9", ReadThree<BYTE>(),
                  "Overflow or underflow reading value of '3.000000e+002' into a BYTE."},
        RangeCase{"ByteNegative", "1,-1,9", ReadThree<BYTE>(),
                  "Overflow or underflow reading value of '-1.000000e+000' into a BYTE."},
        RangeCase{"Short", "1,32768,9", ReadThree<SHORT>(),
                  "Overflow or underflow reading value of '3.276800e+004' into a short."},
        RangeCase{"Long", "1,2147483648,9", ReadThree<LONG>(),
                  "Overflow or underflow reading value of '2.147484e+009' into a long."},
        RangeCase{"Float", "1,1e39,9", ReadThree<float>(),
                  "Overflow or underflow reading value of '1.000000e+039' into a single-precision float."}),
    [](const auto& info) { return std::string(info.param.name); });

// Two separators in a row fail a number list with E_UNEXPECTED: the first element stays stored,
// countRead is not set and nothing is polled. String lists drop such empty elements instead.
TEST_F(ListTransferTest, AnEmptyNumberElementFailsAsTheScannerDoes) {
  Reply("1,,2");
  double values[3] = {};
  LONG countRead = -7;
  EXPECT_EQ(session.ReadList(values, 3, &countRead, ",", -2), E_UNEXPECTED);
  EXPECT_EQ(values[0], 1.0) << "elements read before the failure stay stored";
  EXPECT_EQ(countRead, -7);
  EXPECT_EQ(poller.polls, 0);
}

// ---------------------------------------------------------------- string lists

struct StringListCase {
  // Same layout as NumberListCase, with the expected strings in place of values.
  const char* name;
  const char* reply;
  const char* separators;
  LONG count;
  std::vector<std::string> expected;
};

class StringListParsing : public ListTransferTest, public ::testing::WithParamInterface<StringListCase> {};

TEST_P(StringListParsing, ReadsTheStringsAndReplacesWhatTheArrayHeld) {
  const StringListCase& c = GetParam();
  Reply(c.reply);
  // Every element holds a string before the read; those read over are freed
  // (the leak checker of the sanitizer build watches), the others stay.
  std::vector<BSTR> values(static_cast<std::size_t>(c.count) + 1);
  for (BSTR& b : values) b = AnsiToBstr("old");
  LONG countRead = -1;
  // The read stores a newly allocated BSTR in each element it fills, and frees the string that
  // element held before.
  EXPECT_EQ(session.ReadList(values.data(), c.count, &countRead, c.separators, -2), S_OK);
  EXPECT_EQ(countRead, static_cast<LONG>(c.expected.size()));
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < c.expected.size(); ++i) texts.push_back(BstrToAnsi(values[i]));
  EXPECT_EQ(texts, c.expected);
  // The first element not read over keeps its old string.
  EXPECT_EQ(BstrToAnsi(values[c.expected.size()]), "old");
  // This frees both the strings the read allocated and the "old" strings it left, so the leak
  // checker sees no leak.
  for (BSTR b : values) SysFreeString(b);
  ExpectNextReplyIntact();
}

// Worked cases: "a,,b" gives {"a","b"}. "a, b" keeps the blank, because ',' alone separates. With
// " ," a blank ends a string, and the blanks around a comma produce no empty strings. With the
// empty set the whole reply becomes one string.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringListParsing,
    ::testing::Values(StringListCase{"EmptyElementsAreDropped", "a,,b", ",", 5, {"a", "b"}},
                      StringListCase{"LeadingSeparator", ",a", ",", 5, {"a"}},
                      StringListCase{"LeadingBlankStaysInTheString", "a, b", ",", 5, {"a", " b"}},
                      StringListCase{"BlankSeparatorBeginsTheNextString", "a b", " ,", 5, {"a", "b"}},
                      StringListCase{"BlanksAroundAComma", "a , b", " ,", 5, {"a", "b"}},
                      StringListCase{"EmptySetGivesTheWholeReply", "alpha,beta", "", 5, {"alpha,beta"}},
                      StringListCase{"CountStopsTheList", "a,b,c", ",", 2, {"a", "b"}},
                      StringListCase{"TrailingSeparator", "a,b,", ",", 5, {"a", "b"}},
                      StringListCase{"CountZero", "a,b", ",", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListTransferTest, TheLastStringLosesAReadTerminatorThatReachedIt) {
  // A two-byte terminator split over two fills is data to the buffer; the
  // list's last string still loses it.
  session.SetReadTerminator("\r\n");
  // With a four-byte read buffer, the reply "a,b\r\n" arrives in two fills. That splits the
  // two-byte terminator across fills.
  ASSERT_EQ(session.SetBufferSize(0, 4), S_OK);
  session.io.QueueReply("a,b\r\n");  // fills "a,b\r" and "\n"
  // Zero-initialized BSTRs give the read nothing to free. The third element stays null, and
  // SysFreeString on a null BSTR does nothing.
  BSTR values[3] = {};
  LONG countRead = 0;
  EXPECT_EQ(session.ReadListNoPoll(values, 3, &countRead, ",", -2), S_OK);
  // ASSERT, so that the elements are not inspected when the count is wrong.
  ASSERT_EQ(countRead, 2);
  EXPECT_EQ(BstrToAnsi(values[0]), "a");
  EXPECT_EQ(BstrToAnsi(values[1]), "b");
  for (BSTR b : values) SysFreeString(b);
}

// ---------------------------------------------------------------- lists into a new SAFEARRAY

std::string CountingList(int n, int modulo) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(i % modulo);
  }
  return text;
}

struct GrowthCase {
  ListElementType type;
  VARTYPE vt;
  // The number of elements in the reply, chosen around the point where the first allocation of the
  // array is full.
  int elements;
};

class SafeArrayListGrowth : public ListTransferTest, public ::testing::WithParamInterface<GrowthCase> {};

template <class T>
void ExpectCountingElements(SAFEARRAY* psa, int n, int modulo) {
  // Elements<T> copies the array's elements out in order. A wrong size stops the check before any
  // indexing.
  const std::vector<T> values = Elements<T>(psa);
  ASSERT_EQ(values.size(), static_cast<std::size_t>(n));
  // ASSERT stops at the first mismatch, and << i names the index that failed.
  for (int i = 0; i < n; ++i) ASSERT_EQ(values[static_cast<std::size_t>(i)], static_cast<T>(i % modulo)) << i;
}

TEST_P(SafeArrayListGrowth, HoldsExactlyTheElementsOfTheReply) {
  const GrowthCase& c = GetParam();
  // Modulo 256 keeps BYTE values within 0..255. Modulo 30000 keeps all the other values within a
  // short. The largest string case has 1500 elements, so there the modulo never applies.
  const int modulo = c.type == ListElementByte ? 256 : 30000;
  Reply(CountingList(c.elements, modulo));
  ArrayHolder array;
  // This overload allocates a new one-dimensional SAFEARRAY of the requested element type and
  // sizes it to the reply. ArrayHolder frees the array when the test ends.
  ASSERT_EQ(session.ReadList(&array.psa, c.type, ",", -2), S_OK);
  ASSERT_NE(array.psa, nullptr);
  // The VARTYPE must match the requested ListElementType: VT_UI1, VT_I2, VT_I4, VT_R4, VT_R8 or
  // VT_BSTR.
  EXPECT_EQ(TypeOf(array.psa), c.vt);
  EXPECT_EQ(SafeArrayGetDim(array.psa), 1u);
  switch (c.type) {
    case ListElementByte: ExpectCountingElements<BYTE>(array.psa, c.elements, modulo); break;
    case ListElementShort: ExpectCountingElements<SHORT>(array.psa, c.elements, modulo); break;
    case ListElementLong: ExpectCountingElements<LONG>(array.psa, c.elements, modulo); break;
    case ListElementFloat: ExpectCountingElements<float>(array.psa, c.elements, modulo); break;
    case ListElementDouble: ExpectCountingElements<double>(array.psa, c.elements, modulo); break;
    case ListElementBstr: {
      const std::vector<std::string> texts = Strings(array.psa);
      ASSERT_EQ(texts.size(), static_cast<std::size_t>(c.elements));
      // Comparing with std::to_string(i) without a modulo is valid, because every string case has
      // fewer than 30000 elements.
      for (int i = 0; i < c.elements; ++i) ASSERT_EQ(texts[static_cast<std::size_t>(i)], std::to_string(i)) << i;
      break;
    }
  }
  // One poll for the whole read, however often the array had to grow.
  EXPECT_EQ(poller.polls, 1);
  ExpectNextReplyIntact();
}

// One array's first room is 4096 bytes of elements: 4096 BYTEs, 2048 shorts,
// 1024 longs and floats, 512 doubles and strings.
INSTANTIATE_TEST_SUITE_P(AroundTheFirstRoom, SafeArrayListGrowth,
                         ::testing::Values(GrowthCase{ListElementByte, VT_UI1, 4095},
                                           GrowthCase{ListElementByte, VT_UI1, 4096},
                                           GrowthCase{ListElementByte, VT_UI1, 4097},
                                           GrowthCase{ListElementShort, VT_I2, 1},
                                           GrowthCase{ListElementShort, VT_I2, 2047},
                                           GrowthCase{ListElementShort, VT_I2, 2048},
                                           GrowthCase{ListElementShort, VT_I2, 2049},
                                           GrowthCase{ListElementLong, VT_I4, 1024},
                                           GrowthCase{ListElementLong, VT_I4, 1025},
                                           GrowthCase{ListElementFloat, VT_R4, 1024},
                                           GrowthCase{ListElementFloat, VT_R4, 3000},
                                           GrowthCase{ListElementDouble, VT_R8, 511},
                                           GrowthCase{ListElementDouble, VT_R8, 512},
                                           GrowthCase{ListElementDouble, VT_R8, 513},
                                           GrowthCase{ListElementDouble, VT_R8, 5000},
                                           GrowthCase{ListElementBstr, VT_BSTR, 512},
                                           GrowthCase{ListElementBstr, VT_BSTR, 513},
                                           GrowthCase{ListElementBstr, VT_BSTR, 1500}));

TEST_F(ListTransferTest, AFullFirstRoomFollowedByTheListsEndDoesNotReadOn) {
  // 2048 shorts fill the first room exactly; the semicolon ends the list, so
  // the text after it is not read as more elements.
  Reply(CountingList(2048, 30000) + ";tail");
  ArrayHolder array;
  ASSERT_EQ(session.ReadList(&array.psa, ListElementShort, ",", -2), S_OK);
  ExpectCountingElements<SHORT>(array.psa, 2048, 30000);
  ExpectNextReplyIntact();
}

TEST_F(ListTransferTest, SafeArrayReadReplacesTheCallersArrayAndHandsOutNoneAfterAFailure) {
  // The holder starts with a double array, which the read has to destroy and replace.
  ArrayHolder array(MakeArray<double>(VT_R8, {7.0, 8.0}));
  Reply("1,2");
  // The new array has the requested element type, not the type of the array it replaced.
  ASSERT_EQ(session.ReadList(&array.psa, ListElementLong, ",", -2), S_OK);
  EXPECT_EQ(TypeOf(array.psa), VT_I4);
  EXPECT_EQ(Elements<LONG>(array.psa), (std::vector<LONG>{1, 2}));

  Reply("1,x");
  // "x" is no number, so the read fails with E_UNEXPECTED.
  EXPECT_EQ(session.ReadList(&array.psa, ListElementLong, ",", -2), E_UNEXPECTED);
  // A null psa after the failure means the holder has nothing to free.
  EXPECT_EQ(array.psa, nullptr);

  // A locked array cannot be destroyed: nothing is read.
  array.psa = MakeArray<double>(VT_R8, {7.0});
  // The lock makes the destruction of the caller's array fail, which the next read must hand back
  // as DISP_E_ARRAYISLOCKED.
  ASSERT_EQ(SafeArrayLock(array.psa), S_OK);
  Reply("1");
  EXPECT_EQ(session.ReadList(&array.psa, ListElementLong, ",", -2), DISP_E_ARRAYISLOCKED);
  // Both bytes of "1\n" are still queued: nothing was read.
  EXPECT_EQ(session.io.QueuedInput(), 2u);
  // The array is unlocked again so that ArrayHolder can destroy it.
  ASSERT_EQ(SafeArrayUnlock(array.psa), S_OK);
}

TEST_F(ListTransferTest, SafeArrayReadRefusesAnUnknownElementTypeAndANullPointer) {
  // Each type outside the known ListElementType values is refused. The report gets the argument
  // name "eType", the value, and the format "%d".
  for (const LONG type : {3, 7, -1}) {
    EXPECT_CALL(reporter, ReportInvalidValueForCurrentMethod(CString("eType"), TypedEq<LONG>(type), CString("%d"), _));
    ArrayHolder array;
    EXPECT_EQ(session.ReadList(&array.psa, static_cast<ListElementType>(type), ",", -2), kInvalidValue);
    EXPECT_EQ(array.psa, nullptr);
  }
  // A null ppsaData is reported with an empty second argument.
  EXPECT_CALL(reporter, ReportNullPointerForCurrentMethod(CString("ppsaData"), CString()));
  EXPECT_EQ(session.ReadList(nullptr, ListElementDouble, ",", -2), kNullPointer);

  // A query with a refused argument sends no command.
  EXPECT_CALL(reporter, ReportInvalidValueForCurrentMethod(CString("eType"), TypedEq<LONG>(3), CString("%d"), _));
  ArrayHolder array;
  // The type check comes before the command is written, so neither a write nor a poll happens.
  EXPECT_EQ(session.QueryList("CURV?", &array.psa, static_cast<ListElementType>(3), ",", -2), kInvalidValue);
  EXPECT_TRUE(session.io.writes.empty());
  EXPECT_EQ(poller.polls, 0);
}

// ---------------------------------------------------------------- queries

TEST_F(ListTransferTest, QuerySendsTheCommandAsAMessageThenReadsTheListAndPollsOnce) {
  // The reply is queued only when a command is written. A read can therefore find data only after
  // the query's command has gone out.
  session.io.onWrite = [this](const std::string&) { session.io.QueueReply("4,5,6\n"); };
  LONG values[3] = {};
  LONG countRead = 0;
  EXPECT_EQ(session.QueryList("DATA?", values, 3, &countRead, ",", -2), S_OK);
  ASSERT_EQ(session.io.writes.size(), 1u);
  // The command goes out with a line feed and the end flag, as a complete message of its own.
  EXPECT_EQ(session.io.writes[0].bytes, "DATA?\n");
  EXPECT_TRUE(session.io.writes[0].end);
  EXPECT_THAT(values, ::testing::ElementsAre(4, 5, 6));
  EXPECT_EQ(countRead, 3);
  EXPECT_EQ(poller.polls, 1);

  ArrayHolder array;
  // onWrite is still set, so the second query's command gets "4,5,6" queued as well.
  EXPECT_EQ(session.QueryListNoPoll("DATA?", &array.psa, ListElementBstr, ",", -2), S_OK);
  EXPECT_EQ(Strings(array.psa), (std::vector<std::string>{"4", "5", "6"}));
  EXPECT_EQ(poller.polls, 1) << "the NoPoll form does not poll";
}

TEST_F(ListTransferTest, ArgumentsAreCheckedBeforeTheCommandGoesOut) {
  EXPECT_CALL(reporter, ReportNullPointerForCurrentMethod(CString("pValues"), CString()));
  // The cast picks the double overload of QueryList for a null buffer.
  EXPECT_EQ(session.QueryList("DATA?", static_cast<double*>(nullptr), 2, nullptr, ",", -2), kNullPointer);
  EXPECT_CALL(reporter, ReportInvalidValueForCurrentMethod(CString("count"), TypedEq<LONG>(-1), CString("%d"), _));
  double values[1] = {};
  EXPECT_EQ(session.QueryList("DATA?", values, -1, nullptr, ",", -2), kInvalidValue);
  EXPECT_CALL(reporter, ReportInvalidValueForCurrentMethod(CString("count"), TypedEq<LONG>(-2), CString("%d"), _));
  const LONG longs[1] = {1};
  EXPECT_EQ(session.CommandWriteList("DATA ", longs, -2, ",", true, -2), kInvalidValue);
  // The flush sends nothing, which shows that the refused CommandWriteList left none of "DATA "
  // pending in the write buffer.
  EXPECT_EQ(session.FlushWrite(true, -2), S_OK);
  EXPECT_TRUE(session.io.writes.empty());
  EXPECT_EQ(poller.polls, 0);
}

TEST_F(ListTransferTest, ReadAndTheTimeoutFailPassThroughWithoutPollAndTheTimeoutIsRestored) {
  // The next read fails with the timeout result instead of delivering data.
  session.io.QueueReadFailure(kTimeout);
  double values[2] = {};
  LONG countRead = -7;
  session.timeoutCalls.clear();
  EXPECT_EQ(session.ReadList(values, 2, &countRead, ",", 500), kTimeout);
  EXPECT_EQ(countRead, -7);
  EXPECT_EQ(poller.polls, 0);
  // The call's 500 is set for the read only, and then the timeout is set back to 2000 even though
  // the read failed.
  EXPECT_EQ(session.timeoutCalls, (std::vector<std::string>{"Get", "Set(500)", "Set(2000)"}));
  // The session's timeout ends at 2000, the value the final Set put back.
  EXPECT_EQ(session.timeout, 2000);
}

TEST_F(ListTransferTest, ClosedSessionAnswersNotOpenWithoutIo) {
  ASSERT_EQ(session.Close(), S_OK);
  double values[2] = {1, 2};
  ArrayHolder array;
  // Both forms of ReadList, QueryList, WriteList and CommandWriteList are refused with the
  // not-initialized result.
  EXPECT_EQ(session.ReadList(values, 2, nullptr, ",", -2), kNotInitialized);
  EXPECT_EQ(session.ReadList(&array.psa, ListElementDouble, ",", -2), kNotInitialized);
  EXPECT_EQ(session.QueryList("X?", values, 2, nullptr, ",", -2), kNotInitialized);
  EXPECT_EQ(session.WriteList(values, 2, ",", true, -2), kNotInitialized);
  EXPECT_EQ(session.CommandWriteList("X ", values, 2, ",", true, -2), kNotInitialized);
  // No call of any kind reached the low-level I/O.
  EXPECT_TRUE(session.io.calls.empty());
}

// ---------------------------------------------------------------- list writes

TEST_F(ListTransferTest, IntegersAreWrittenInDecimalJoinedByTheSeparatorString) {
  // BYTE, short and LONG values are written as plain decimal text. The separator string goes
  // between the elements exactly as given.
  const BYTE bytes[] = {0, 200, 255};
  const SHORT shorts[] = {-32768, 7, 32767};
  const LONG longs[] = {1, 2, 3};
  const LONG extremes[] = {-2147483647 - 1, 2147483647};
  EXPECT_EQ(session.WriteList(bytes, 3, ",", true, -2), S_OK);
  EXPECT_EQ(session.WriteList(shorts, 3, "; ", true, -2), S_OK);
  EXPECT_EQ(session.WriteList(longs, 3, ",", true, -2), S_OK);
  // With an empty separator string the numbers run together: -2147483648 followed by 2147483647.
  EXPECT_EQ(session.WriteList(extremes, 2, "", true, -2), S_OK);
  ASSERT_EQ(session.io.writes.size(), 4u);
  EXPECT_EQ(session.io.writes[0].bytes, "0,200,255\n");
  EXPECT_EQ(session.io.writes[1].bytes, "-32768; 7; 32767\n");
  EXPECT_EQ(session.io.writes[2].bytes, "1,2,3\n");
  EXPECT_EQ(session.io.writes[3].bytes, "-21474836482147483647\n");
  EXPECT_TRUE(session.io.writes[0].end);
  // One poll per list written with the end flag.
  EXPECT_EQ(poller.polls, 4);
}

// Splits at each occurrence of separator and keeps empty parts. For example, "a;;b" gives
// {"a","","b"}, and text without the separator gives a single part. When find returns npos, substr
// takes the rest of the text.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

TEST_F(ListTransferTest, RealsAreWrittenWithoutLosingASignificantDigit) {
  // 4.9e-324 is the smallest subnormal double, and 1.0 / 3.0 needs all 17 significant digits to
  // read back the same.
  const std::vector<double> doubles = {0.1, 1.5e-9, 1e20, -2.5, 1.0 / 3.0, 6.02214076e23, 4.9e-324, 0.0};
  const std::vector<float> floats = {0.1f, 1.5e-9f, 3.4028235e38f, -1.0f / 3.0f, 1.17549435e-38f};
  ASSERT_EQ(session.WriteList(doubles.data(), static_cast<LONG>(doubles.size()), ";", true, -2), S_OK);
  ASSERT_EQ(session.WriteList(floats.data(), static_cast<LONG>(floats.size()), ";", true, -2), S_OK);
  ASSERT_EQ(session.io.writes.size(), 2u);

  // Dropping the last character removes the line feed that ends the message.
  const std::string doubleText = session.io.writes[0].bytes.substr(0, session.io.writes[0].bytes.size() - 1);
  const std::vector<std::string> doubleParts = Split(doubleText, ';');
  ASSERT_EQ(doubleParts.size(), doubles.size()) << doubleText;
  for (std::size_t i = 0; i < doubles.size(); ++i)
    EXPECT_EQ(std::strtod(doubleParts[i].c_str(), nullptr), doubles[i]) << doubleParts[i];

  const std::string floatText = session.io.writes[1].bytes.substr(0, session.io.writes[1].bytes.size() - 1);
  const std::vector<std::string> floatParts = Split(floatText, ';');
  ASSERT_EQ(floatParts.size(), floats.size()) << floatText;
  for (std::size_t i = 0; i < floats.size(); ++i)
    EXPECT_EQ(std::strtof(floatParts[i].c_str(), nullptr), floats[i]) << floatParts[i];
}

TEST_F(ListTransferTest, WithoutTheEndFlagTheListWaitsForTheRestOfTheMessage) {
  const double values[] = {1.0, 2.0};
  // Without the end flag the list stays in the write buffer: there is no write and no poll.
  EXPECT_EQ(session.WriteList(values, 2, ",", false, -2), S_OK);
  EXPECT_TRUE(session.io.writes.empty());
  EXPECT_EQ(poller.polls, 0);
  // The string is appended to the pending list, and the end flag sends both as a single write.
  EXPECT_EQ(session.WriteString(";*OPC?", true, -2), S_OK);
  ASSERT_EQ(session.io.writes.size(), 1u);
  EXPECT_EQ(session.io.writes[0].bytes, "1,2;*OPC?\n");
}

TEST_F(ListTransferTest, CommandWriteSendsCommandAndListAsOneMessageAndPollsOnce) {
  const SHORT values[] = {1, -2, 3};
  EXPECT_EQ(session.CommandWriteList("DATA ", values, 3, ",", true, -2), S_OK);
  ASSERT_EQ(session.io.writes.size(), 1u);
  EXPECT_EQ(session.io.writes[0].bytes, "DATA 1,-2,3\n");
  EXPECT_EQ(poller.polls, 1);

  // An empty list: the command alone completes the message.
  EXPECT_EQ(session.CommandWriteListNoPoll("DATA ", values, 0, ",", true, -2), S_OK);
  EXPECT_EQ(session.io.writes.back().bytes, "DATA \n");
  // An empty list without a command sends nothing at all.
  EXPECT_EQ(session.WriteList(values, 0, ",", true, -2), S_OK);
  EXPECT_EQ(session.io.writes.size(), 2u);
  EXPECT_EQ(poller.polls, 2);
}

TEST_F(ListTransferTest, ALongListLeavesInWriteBufferPieces) {
  // The largest value is 4999 * 7919 = 39588881, which fits a LONG and fits the 16-byte text
  // buffer along with its comma.
  std::vector<LONG> values(5000);
  std::string expected;
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<LONG>(i * 7919);
    char text[16];
    std::snprintf(text, sizeof text, "%s%d", i == 0 ? "" : ",", static_cast<int>(values[i]));
    expected += text;
  }
  EXPECT_EQ(session.WriteList(values.data(), static_cast<LONG>(values.size()), ",", true, -2), S_OK);
  // Written() joins every write, so the concatenated pieces must equal the whole list plus the
  // line feed.
  EXPECT_EQ(session.io.Written(), expected + "\n");
  // More than one write shows that the list left the write buffer in pieces while it was
  // formatted.
  EXPECT_GT(session.io.writes.size(), 1u);
  // The list is still polled once, however many pieces it went out in.
  EXPECT_EQ(poller.polls, 1);
}

TEST_F(ListTransferTest, SafeArraysOfEveryNumberTypeAreWritten) {
  ArrayHolder bytes(MakeArray<BYTE>(VT_UI1, {1, 255}));
  ArrayHolder shorts(MakeArray<SHORT>(VT_I2, {-1, 2}));
  ArrayHolder longs(MakeArray<LONG>(VT_I4, {1, 2, 3}));
  ArrayHolder floats(MakeArray<float>(VT_R4, {0.5f}));
  ArrayHolder doubles(MakeArray<double>(VT_R8, {-0.25, 4.0}));
  ArrayHolder empty(MakeArray<double>(VT_R8, {}));
  // Each array is written as one message with the end flag, which also means one poll per array.
  for (SAFEARRAY* psa : {bytes.psa, shorts.psa, longs.psa, floats.psa, doubles.psa})
    EXPECT_EQ(session.WriteList(psa, ",", true, -2), S_OK);
  // An empty array with a command sends just the command and the line feed.
  EXPECT_EQ(session.CommandWriteList("X ", empty.psa, ",", true, -2), S_OK);
  ASSERT_EQ(session.io.writes.size(), 6u);
  EXPECT_EQ(session.io.writes[0].bytes, "1,255\n");
  EXPECT_EQ(session.io.writes[1].bytes, "-1,2\n");
  EXPECT_EQ(session.io.writes[2].bytes, "1,2,3\n");
  // Reals use the shortest text that reads back as the same value, so 0.5 becomes "0.5" and 4.0
  // becomes "4".
  EXPECT_EQ(session.io.writes[3].bytes, "0.5\n");
  EXPECT_EQ(session.io.writes[4].bytes, "-0.25,4\n");
  EXPECT_EQ(session.io.writes[5].bytes, "X \n");
  EXPECT_EQ(poller.polls, 6);
}

TEST_F(ListTransferTest, ASafeArrayOfAnotherTypeIsRefusedAndItsCommandNeverSent) {
  ArrayHolder strings(SafeArrayCreateVector(VT_BSTR, 0, 2));
  ArrayHolder unsignedShorts(SafeArrayCreateVector(VT_UI2, 0, 2));
  // A long array whose elements are only two bytes wide would be read past its end.
  ArrayHolder narrow(SafeArrayCreateVector(VT_I4, 0, 4));
  // The VARTYPE still says VT_I4, but the element width now does not match it, and this mismatch
  // must lead to a refusal.
  narrow.psa->cbElements = 2;
  EXPECT_CALL(reporter, ReportInvalidValueForCurrentMethod(CString("pszValues"), TextIs("<Unknown Array Type>"),
                                                           CString(kUnknownArrayType)))
      .Times(4);
  EXPECT_EQ(session.WriteList(strings.psa, ",", true, -2), kInvalidValue);
  EXPECT_EQ(session.WriteList(unsignedShorts.psa, ",", true, -2), kInvalidValue);
  EXPECT_EQ(session.WriteList(narrow.psa, ",", true, -2), kInvalidValue);
  EXPECT_EQ(session.CommandWriteList("DATA ", strings.psa, ",", true, -2), kInvalidValue);
  // Nothing is pending after the refused CommandWriteList, so the flush writes nothing.
  EXPECT_EQ(session.FlushWrite(true, -2), S_OK);
  EXPECT_TRUE(session.io.writes.empty());
  EXPECT_EQ(poller.polls, 0);
}

TEST_F(ListTransferTest, ASafeArrayThatIsNotAZeroBasedVectorIsRefused) {
  // Each SAFEARRAYBOUND is {element count, lower bound}: this gives a two-by-two matrix with a
  // lower bound of 0.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  ArrayHolder matrix(SafeArrayCreate(VT_R8, 2, bounds));
  // A vector of two elements whose lower bound is 1, not 0.
  ArrayHolder oneBased(SafeArrayCreateVector(VT_R8, 1, 2));
  EXPECT_CALL(reporter, ReportInvalidValueForCurrentMethod(CString("psa"), TextIs("<Unknown Value>"), _)).Times(2);
  // For a null SAFEARRAY, the text itself is the first argument of the null-pointer report.
  EXPECT_CALL(reporter, ReportNullPointerForCurrentMethod(CString("SAFEARRAY is NULL."), _));
  EXPECT_EQ(session.WriteList(matrix.psa, ",", true, -2), kInvalidValue);
  EXPECT_EQ(session.WriteList(oneBased.psa, ",", true, -2), kInvalidValue);
  EXPECT_EQ(session.WriteList(static_cast<SAFEARRAY*>(nullptr), ",", true, -2), kNullPointer);
  EXPECT_TRUE(session.io.writes.empty());
}

}  // namespace
