// The session's binary-block transfers over a scripted bus: the header parser
// (#0, #A, a blank before "#" with and without seek, #3012, a negative or
// blank length, a header cut off by the end of its message), reads of fewer
// or more elements than the block holds, short blocks with and without
// discard, data that holds the termination character, round trips of every
// element type in both byte orders (against bytes built here), the headers
// written, SAFEARRAY reads and writes, the argument checks and the poll rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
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
using zv::test::ScriptedLowLevelIo;
using zv::test::ScriptedSessionTest;
using zv::test::TextIs;
using zv::test::TypeOf;

// The reporter mock returns these from SetUp, so an expected HRESULT shows which report the
// session made and passed on.
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058u);
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010u);
constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059u);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x80047056u);
// Returned by the scripted io for a read that times out or is queued to fail.
constexpr HRESULT kTimeout = ScriptedLowLevelIo::kTimeout;
// These texts are compared as CString with the session's own messages, so they must match exactly.
constexpr const char* kHeaderNotFound = "Binary block header not found.";
constexpr const char* kUnknownArrayType = "Unknown type of array passed to WriteList function.";

// The wire bytes of elements: each element's bytes, reversed when big-endian.
template <class T>
std::string WireBytes(const std::vector<T>& values, bool bigEndian) {
  // Each element's bytes are copied in memory order and reversed when bigEndian is set, so every
  // element is swapped on its own, never the whole buffer.
  std::string bytes;
  for (const T& value : values) {
    char element[sizeof(T)];
    std::memcpy(element, &value, sizeof(T));
    if (bigEndian) std::reverse(element, element + sizeof(T));
    bytes.append(element, sizeof(T));
  }
  return bytes;
}

// The definite-length header is "#", the number of digits, then the byte count: 800 gives "#3800"
// and 0 gives "#10".
std::string Header(std::size_t length) {
  const std::string digits = std::to_string(length);
  return "#" + std::to_string(digits.size()) + digits;
}

// Bytes 0, 1, 2, ... with a line feed among them.
std::string Pattern(std::size_t n) {
  // Byte i is (i*37+1) & 0xFF, so Pattern(4) is 1, 38, then the line feed placed at n/2 = 2, then
  // 112; for n of 2 or less no line feed is placed.
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 37 + 1) & 0xFF);
  if (n > 2) bytes[n / 2] = '\n';
  return bytes;
}

// Each test drives session through its scripted io, counts polls in poller and checks reports
// through reporter.
class BlockTransferTest : public ScriptedSessionTest<> {
 protected:
  // Every report the session can make in these tests returns its own code; both overloads of the
  // invalid-value report are set, the one taking a LONG and the one taking text.
  void SetUp() override {
    ON_CALL(reporter, ReportNotInitialized(_)).WillByDefault(Return(kNotInitialized));
    ON_CALL(reporter, ReportNullPointerForCurrentMethod(_, _)).WillByDefault(Return(kNullPointer));
    ON_CALL(reporter, ReportInvalidValueForCurrentMethod(_, ::testing::An<LONG>(), _, _))
        .WillByDefault(Return(kInvalidValue));
    ON_CALL(reporter, ReportInvalidValueForCurrentMethod(_, ::testing::An<const char*>(), _))
        .WillByDefault(Return(kInvalidValue));
    ON_CALL(reporter, ReportUnexpectedResponse(_)).WillByDefault(Return(kUnexpectedResponse));
    ON_CALL(reporter, ReportOutOfMemory(_)).WillByDefault(Return(kOutOfMemory));
    Open();
  }

  // The reply that follows arrives whole: the block read left nothing of its
  // own reply behind.
  void ExpectNextReplyIntact() {
    // The queued reply must come back as exactly "NEXT"; any byte of an earlier block left in the
    // buffer would start the string instead.
    session.io.QueueReply("NEXT\n");
    CString next;
    EXPECT_EQ(session.ReadStringNoPoll(next, -2), S_OK);
    EXPECT_EQ(next, CString("NEXT"));
  }
};

// ---------------------------------------------------------------- headers

struct HeaderCase {
  const char* name;
  std::string reply;
  bool seek;
  LONG expectedBytes;  // -1: refused as "Binary block header not found."
};

// Parameterised over HeaderCase, with the same fixture setup.
class BlockHeader : public BlockTransferTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(BlockHeader, ParsesOrRefusesTheHeader) {
  const HeaderCase& c = GetParam();
  // The Pattern bytes include a line feed, so the read must not end the block there.
  session.io.QueueReply(c.reply);
  BYTE values[64] = {};
  // -7 survives a refusal, showing that no count is stored when the header is refused.
  LONG countRead = -7;
  if (c.expectedBytes < 0) {
    EXPECT_CALL(reporter, ReportUnexpectedResponse(CString(kHeaderNotFound)));
    EXPECT_EQ(session.ReadBinaryBlock(values, 64, &countRead, c.seek, true, -2), kUnexpectedResponse);
    EXPECT_EQ(countRead, -7);
    // A refused header makes no poll.
    EXPECT_EQ(poller.polls, 0);
  } else {
    EXPECT_EQ(session.ReadBinaryBlock(values, 64, &countRead, c.seek, true, -2), S_OK);
    EXPECT_EQ(countRead, c.expectedBytes);
    const std::string data = Pattern(static_cast<std::size_t>(c.expectedBytes));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(values), static_cast<std::size_t>(countRead)), data);
    // A successful read with discard polls once.
    EXPECT_EQ(poller.polls, 1);
    ExpectNextReplyIntact();
  }
}

// The cases cover a length with leading zeros (012 is 12), an empty block, the indefinite "#0", a
// letter for the digit count, text before "#" that only seek skips, a sign, blank or letter among
// the length digits, and a message that ends inside the header.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockHeader,
    ::testing::Values(
        HeaderCase{"OneDigitLength", "#14" + Pattern(4) + "\n", false, 4},
        HeaderCase{"LeadingZerosInTheLength", "#3012" + Pattern(12) + "\n", false, 12},
        HeaderCase{"EmptyBlock", "#10\n", false, 0},
        HeaderCase{"IndefiniteFormRefused", "#0" + Pattern(4) + "\n", false, -1},
        HeaderCase{"LetterForTheDigitCount", "#A4" + Pattern(4) + "\n", false, -1},
        HeaderCase{"BlankBeforeTheMarkWithoutSeek", " #14" + Pattern(4) + "\n", false, -1},
        HeaderCase{"BlankBeforeTheMarkWithSeek", " #14" + Pattern(4) + "\n", true, 4},
        HeaderCase{"PrefixBeforeTheMarkWithSeek", "DAT1,#14" + Pattern(4) + "\n", true, 4},
        HeaderCase{"NegativeLength", "#2-4" + Pattern(4) + "\n", false, -1},
        HeaderCase{"BlankInTheLength", "#2 4" + Pattern(4) + "\n", false, -1},
        HeaderCase{"LetterInTheLength", "#24x" + Pattern(4) + "\n", false, -1},
        HeaderCase{"MessageEndsAfterTheMark", "#", false, -1},
        HeaderCase{"MessageEndsInsideTheLength", "#31", false, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlockTransferTest, SeekGoesOnAcrossTheEndOfAReply) {
  // The first reply holds no "#"; with seek the search reads on into the second reply and finds
  // "#12".
  session.io.QueueReply("no block here\n");
  session.io.QueueReply("#12ab\n");
  BYTE values[2] = {};
  LONG countRead = 0;
  EXPECT_EQ(session.ReadBinaryBlock(values, 2, &countRead, true, true, -2), S_OK);
  EXPECT_EQ(countRead, 2);
  EXPECT_EQ(values[0], 'a');
}

// ---------------------------------------------------------------- reading the data

TEST_F(BlockTransferTest, ReadsAsManyElementsAsAskedAndDiscardsTheRestAndTheTerminator) {
  // 100 doubles of 8 bytes each make the 800-byte block that "#3800" announces.
  std::vector<double> block(100);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.5 * static_cast<double>(i) - 7.0;
  session.SetBigEndian(false);
  // The same block is read asking for all 100, for fewer (50) and for more (150); the count read
  // is min(count, 100) each time.
  for (const LONG count : {100, 50, 150}) {
    session.io.QueueReply("#3800" + WireBytes(block, false) + "\n");
    // The -1.0 fill shows that nothing past the block's elements is stored, even when 150 are
    // asked for.
    std::vector<double> values(150, -1.0);
    LONG countRead = 0;
    EXPECT_EQ(session.ReadBinaryBlock(values.data(), count, &countRead, false, true, -2), S_OK) << count;
    const LONG expected = std::min<LONG>(count, 100);
    EXPECT_EQ(countRead, expected);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + expected, values.begin()));
    EXPECT_EQ(values[static_cast<std::size_t>(expected)], -1.0) << "nothing is stored past the block";
    ExpectNextReplyIntact();
  }
}

TEST_F(BlockTransferTest, WithoutDiscardTheRestOfTheBlockStaysForTheNextRead) {
  session.SetBigEndian(false);
  session.io.QueueReply("#16abcdef\n");
  SHORT values[2] = {};
  LONG countRead = 0;
  // Two SHORTs take "abcd"; S_MORE_DATA says the block holds more, and "ef" with the line feed
  // stays unread.
  EXPECT_EQ(session.ReadBinaryBlock(values, 2, &countRead, false, false, -2), S_MORE_DATA);
  EXPECT_EQ(countRead, 2);
  EXPECT_EQ(poller.polls, 0) << "no poll without the discard flag";
  CString rest;
  EXPECT_EQ(session.ReadStringNoPoll(rest, -2), S_OK);
  // The string read returns "ef" without the line feed that ends it.
  EXPECT_EQ(rest, CString("ef"));
}

TEST_F(BlockTransferTest, DataHoldingTheTerminationCharacterArrivesWhole) {
  // The fill that reads the header stops at the first line feed, which is
  // block data; so is a line feed as the last data byte. Over a socket no
  // END comes: the line feed after the block alone ends the reply.
  session.SetBigEndian(false);
  // Each data pattern puts line feeds first, last or in every byte, and each one arrives both with
  // and without END.
  for (const bool end : {true, false}) {
    for (const std::string& data : {std::string("\nbcd"), std::string("abc\n"), std::string("\n\n\n\n")}) {
      SCOPED_TRACE(end ? "with END" : "without END");
      session.io.QueueReply("#14" + data + "\n", end);
      char values[4] = {};
      LONG countRead = 0;
      EXPECT_EQ(session.ReadBinaryBlockNoPoll(reinterpret_cast<BYTE*>(values), 4, &countRead, false, true, -2), S_OK);
      EXPECT_EQ(countRead, 4);
      EXPECT_EQ(std::string(values, 4), data);
      // The session turns the termination character off for the data and must turn it on again
      // afterwards.
      EXPECT_TRUE(session.io.termCharEnabled) << "switched on again";
      // The reply is complete: a discard reads nothing more.
      const std::size_t reads = session.io.reads.size();
      EXPECT_EQ(session.DiscardRead(-2), S_OK);
      EXPECT_EQ(session.io.reads.size(), reads);
      ExpectNextReplyIntact();
    }
  }
}

TEST_F(BlockTransferTest, TerminationCharacterIsSwitchedOffOnceAndTheRestDroppedInLargePieces) {
  // 10 of 100000 bytes are kept; the rest goes in large pieces, all under
  // one switch of the termination character.
  session.io.QueueReply("#6100000" + Pattern(100000) + "\n");
  BYTE values[10] = {};
  LONG countRead = 0;
  // calls is cleared so only the calls made by this read are counted.
  session.io.calls.clear();
  EXPECT_EQ(session.ReadBinaryBlock(values, 10, &countRead, false, true, -2), S_OK);
  EXPECT_EQ(countRead, 10);
  // One switch off and one back on cover the whole block, both the kept part and the dropped part.
  EXPECT_EQ(session.io.CountCalls("SetTerminationCharacterEnabled(false)"), 1);
  EXPECT_EQ(session.io.CountCalls("SetTerminationCharacterEnabled(true)"), 1);
  // About 100000 bytes dropped in at most six low-level reads shows the rest is not read in small
  // pieces.
  EXPECT_LE(session.io.CountCalls("LowLevelReadNoPoll"), 6);
  ExpectNextReplyIntact();
}

TEST_F(BlockTransferTest, ShortBlockCountsWhatArrivedAndADiscardWaitsForTheRest) {
  // The header arrives alone, then the data ends with END after 3 of 8 bytes.
  session.SetBigEndian(false);
  // With three-byte pieces the header "#18" arrives by itself, and END comes after only "abc" of
  // the eight data bytes.
  session.io.SetChunkSize(3);
  session.io.QueueReply("#18", false);
  session.io.QueueReply("abc", true);
  BYTE values[8] = {};
  LONG countRead = -7;
  // Without discard a short block is no error: S_OK with the three bytes that came.
  EXPECT_EQ(session.ReadBinaryBlock(values, 8, &countRead, false, false, -2), S_OK);
  EXPECT_EQ(countRead, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(values), 3), "abc");

  session.io.QueueReply("#18", false);
  session.io.QueueReply("abc", true);
  countRead = -7;
  // With discard the session waits for the five missing bytes, which never come, so the call
  // returns kTimeout.
  EXPECT_EQ(session.ReadBinaryBlock(values, 8, &countRead, false, true, -2), kTimeout);
  EXPECT_EQ(countRead, 3) << "the count is stored before the discard";
  // The failed discard makes no poll.
  EXPECT_EQ(poller.polls, 0);
  EXPECT_TRUE(session.io.termCharEnabled) << "switched on again after the failure";
}

TEST_F(BlockTransferTest, AFailedDataReadStoresNoCountAndRestoresTheTimeout) {
  session.io.SetChunkSize(3);
  session.io.QueueReply("#14", false);
  // The data read after the header fails with kTimeout.
  session.io.QueueReadFailure(kTimeout);
  BYTE values[4] = {};
  LONG countRead = -7;
  // Cleared so only this call's timeout handling shows: the current value is read, 500 is set for
  // the read, and the earlier 2000 is set back even though the read failed.
  session.timeoutCalls.clear();
  EXPECT_EQ(session.ReadBinaryBlock(values, 4, &countRead, false, true, 500), kTimeout);
  EXPECT_EQ(countRead, -7);
  EXPECT_EQ(session.timeoutCalls, (std::vector<std::string>{"Get", "Set(500)", "Set(2000)"}));
  EXPECT_TRUE(session.io.termCharEnabled);
}

// ---------------------------------------------------------------- round trips

template <class T>
class BlockRoundTrip : public BlockTransferTest {};

// Each type's values put 0x0A bytes at different offsets and include values at or near the type's
// limits, so both the byte swap and the handling of the termination character are exercised.
template <class T>
std::vector<T> SampleValues();
template <>
std::vector<BYTE> SampleValues<BYTE>() {
  // '#' is among the data so that a header mark inside the data is read as data.
  return {0, 1, 0x0A, 0x7F, 0x80, 0xFF, '#'};
}
template <>
std::vector<SHORT> SampleValues<SHORT>() {
  return {0x0102, -1, 0x0A0A, 32767, -32768, 0x000A, 0x0A00};
}
template <>
std::vector<LONG> SampleValues<LONG>() {
  return {0x01020304, -2, 0x0A, 2147483647, -2147483647 - 1, 0x0A0B0C0D};
}
template <>
std::vector<float> SampleValues<float>() {
  return {1.5f, -0.0f, 3.4028235e38f, 1e-45f, 6.6599e-33f, -123.25f};
}
template <>
std::vector<double> SampleValues<double>() {
  return {1.5, -0.0, 1e300, 4.9e-324, 1.0 / 3.0, -2.5e-9};
}

using ElementTypes = ::testing::Types<BYTE, SHORT, LONG, float, double>;
TYPED_TEST_SUITE(BlockRoundTrip, ElementTypes);

TYPED_TEST(BlockRoundTrip, WrittenBytesFollowTheByteOrderAndReadBackAsTheValues) {
  using T = TypeParam;
  const std::vector<T> values = SampleValues<T>();
  const std::size_t bytes = values.size() * sizeof(T);
  for (const bool bigEndian : {true, false}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    // Both orders run on the same session, so each SetBigEndian must take effect for the write and
    // reads that follow it.
    this->session.SetBigEndian(bigEndian);
    this->session.io.writes.clear();
    ASSERT_EQ(this->session.WriteBinaryBlock(values.data(), static_cast<LONG>(values.size()), true, -2), S_OK);
    // The expected bytes are built here from the header, the plain or swapped element bytes and a
    // line feed, not taken from the session.
    const std::string expected = Header(bytes) + WireBytes(values, bigEndian) + "\n";
    ASSERT_EQ(this->session.io.Written(), expected);

    // The same bytes as a reply, read into an array and into a SAFEARRAY.
    this->session.io.QueueReply(expected);
    std::vector<T> read(values.size());
    LONG countRead = 0;
    ASSERT_EQ(this->session.ReadBinaryBlock(read.data(), static_cast<LONG>(read.size()), &countRead, false, true, -2),
              S_OK);
    EXPECT_EQ(countRead, static_cast<LONG>(values.size()));
    // Comparing bytes rather than values keeps -0.0 apart from 0.0, which == would treat as equal.
    EXPECT_EQ(WireBytes(read, false), WireBytes(values, false));

    this->session.io.QueueReply(expected);
    // The ListElementType for T: one byte is Byte, two bytes is Short, then LONG, float, and
    // double for anything else.
    constexpr ListElementType kType = sizeof(T) == 1                 ? ListElementByte
                                      : sizeof(T) == 2               ? ListElementShort
                                      : std::is_same_v<T, LONG>      ? ListElementLong
                                      : std::is_same_v<T, float>     ? ListElementFloat
                                                                     : ListElementDouble;
    ArrayHolder array;
    // The SAFEARRAY read sizes the array from the header.
    ASSERT_EQ(this->session.ReadBinaryBlock(&array.psa, kType, false, true, -2), S_OK);
    EXPECT_EQ(WireBytes(Elements<T>(array.psa), false), WireBytes(values, false));

    // The SAFEARRAY writer sends the same bytes.
    this->session.io.writes.clear();
    // Writing the array that was just read must send the same header, bytes and line feed.
    ASSERT_EQ(this->session.WriteBinaryBlock(array.psa, true, -2), S_OK);
    EXPECT_EQ(this->session.io.Written(), expected);
  }
}

TEST_F(BlockTransferTest, ByteOrderOfAShort) {
  // 0x0102 goes out as 01 02 when big-endian and as 02 01 when not.
  const SHORT value = 0x0102;
  session.SetBigEndian(true);
  ASSERT_EQ(session.WriteBinaryBlock(&value, 1, true, -2), S_OK);
  session.SetBigEndian(false);
  ASSERT_EQ(session.WriteBinaryBlock(&value, 1, true, -2), S_OK);
  ASSERT_EQ(session.io.writes.size(), 2u);
  EXPECT_EQ(session.io.writes[0].bytes, std::string("#12\x01\x02\n", 6));
  EXPECT_EQ(session.io.writes[1].bytes, std::string("#12\x02\x01\n", 6));

  session.SetBigEndian(true);
  session.io.QueueReply(std::string("#12\x01\x02\n", 6));
  SHORT read = 0;
  // A null count pointer is accepted, and the big-endian bytes rebuild 0x0102.
  ASSERT_EQ(session.ReadBinaryBlock(&read, 1, nullptr, false, true, -2), S_OK);
  EXPECT_EQ(read, 0x0102);
}

TEST_F(BlockTransferTest, ALargeSwappedBlockIsWrittenWhole) {
  // More elements than one staging piece holds.
  std::vector<LONG> values(20000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<LONG>(i * 2654435761u);
  session.SetBigEndian(true);
  ASSERT_EQ(session.WriteBinaryBlock(values.data(), static_cast<LONG>(values.size()), true, -2), S_OK);
  EXPECT_EQ(session.io.Written(), "#580000" + WireBytes(values, true) + "\n");
  // The last write carries END.
  EXPECT_TRUE(session.io.writes.back().end);
}

TEST_F(BlockTransferTest, BigEndianElementsArrivingInUnevenPiecesAreReversedWhole) {
  // A slow link hands over 4099 bytes per read, so elements straddle reads.
  std::vector<LONG> values(100000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<LONG>(i * 2654435761u);
  session.SetBigEndian(true);
  session.io.SetChunkSize(4099);
  session.io.QueueReply("#6400000" + WireBytes(values, true) + "\n");
  std::vector<LONG> read(values.size());
  LONG countRead = 0;
  ASSERT_EQ(session.ReadBinaryBlock(read.data(), static_cast<LONG>(read.size()), &countRead, false, true, -2), S_OK);
  EXPECT_EQ(countRead, static_cast<LONG>(values.size()));
  EXPECT_EQ(read, values);
  ExpectNextReplyIntact();
}

// ---------------------------------------------------------------- writing

TEST_F(BlockTransferTest, HeadersStateTheByteCount) {
  // Headers for 0, 8 and 1000 bytes are "#10", "#18" and "#41000"; the last write is 6 header
  // bytes, 1000 data bytes and one line feed.
  const BYTE bytes[1000] = {};
  const double doubles[1] = {0.0};
  ASSERT_EQ(session.WriteBinaryBlock(bytes, 0, true, -2), S_OK);
  ASSERT_EQ(session.WriteBinaryBlock(doubles, 1, true, -2), S_OK);
  ASSERT_EQ(session.WriteBinaryBlock(bytes, 1000, true, -2), S_OK);
  ASSERT_EQ(session.io.writes.size(), 3u);
  EXPECT_EQ(session.io.writes[0].bytes, "#10\n");
  EXPECT_EQ(session.io.writes[1].bytes.substr(0, 3), "#18");
  EXPECT_EQ(session.io.writes[2].bytes.substr(0, 6), "#41000");
  EXPECT_EQ(session.io.writes[2].bytes.size(), 6u + 1000u + 1u);
}

TEST_F(BlockTransferTest, DataEndingInALineFeedStillGetsTheTerminator) {
  // The data's own final line feed does not stand in for the terminator: a second one follows.
  const BYTE data[] = {'a', '\n'};
  ASSERT_EQ(session.WriteBinaryBlock(data, 2, true, -2), S_OK);
  EXPECT_EQ(session.io.Written(), "#12a\n\n");
}

TEST_F(BlockTransferTest, CommandAndBlockGoOutAsOneMessageAndPollOnlyWithTheEndFlag) {
  const BYTE data[] = {'x', 'y'};
  // With the end flag false the command and block stay buffered: nothing is written and nothing
  // polled.
  ASSERT_EQ(session.CommandWriteBinaryBlock("CURV ", data, 2, false, -2), S_OK);
  EXPECT_TRUE(session.io.writes.empty());
  EXPECT_EQ(poller.polls, 0);
  ASSERT_EQ(session.WriteBinaryBlock(data, 2, false, -2), S_OK);
  EXPECT_EQ(poller.polls, 0);
  ASSERT_EQ(session.FlushWrite(true, -2), S_OK);
  // FlushWrite sends both blocks after the one command as a single message with one line feed.
  EXPECT_EQ(session.io.Written(), "CURV #12xy#12xy\n");

  session.io.writes.clear();
  // With the end flag true the message goes out at once and polls once; the NoPoll variant with
  // count 0 writes "CURV #10\n" and makes no poll.
  ASSERT_EQ(session.CommandWriteBinaryBlock("CURV ", data, 2, true, -2), S_OK);
  EXPECT_EQ(session.io.Written(), "CURV #12xy\n");
  EXPECT_EQ(poller.polls, 1);
  ASSERT_EQ(session.CommandWriteBinaryBlockNoPoll("CURV ", data, 0, true, -2), S_OK);
  EXPECT_EQ(session.io.writes.back().bytes, "CURV #10\n");
  EXPECT_EQ(poller.polls, 1);
}

TEST_F(BlockTransferTest, RefusedArgumentsSendNothing) {
  const LONG longs[1] = {1};
  EXPECT_CALL(reporter, ReportInvalidValueForCurrentMethod(CString("count"), TypedEq<LONG>(-1), CString("%d"), _));
  // A count of -1 is refused, reported with its value and the %d format.
  EXPECT_EQ(session.CommandWriteBinaryBlock("CURV ", longs, -1, true, -2), kInvalidValue);
  // 250,000,000 longs need a ten-digit length.
  EXPECT_CALL(reporter,
              ReportInvalidValueForCurrentMethod(CString("count"), TypedEq<LONG>(250000000), CString("%d"), _));
  EXPECT_EQ(session.WriteBinaryBlock(longs, 250000000, true, -2), kInvalidValue);
  // The null pointer is reported twice under the name pValues, once by the writer and once by the
  // reader.
  EXPECT_CALL(reporter, ReportNullPointerForCurrentMethod(CString("pValues"), _)).Times(2);
  EXPECT_EQ(session.CommandWriteBinaryBlock("CURV ", static_cast<const LONG*>(nullptr), 3, true, -2), kNullPointer);
  EXPECT_EQ(session.ReadBinaryBlock(static_cast<LONG*>(nullptr), 3, nullptr, false, true, -2), kNullPointer);

  // A BSTR array is no block element type, so both SAFEARRAY writers refuse it with the same text.
  ArrayHolder strings(SafeArrayCreateVector(VT_BSTR, 0, 2));
  EXPECT_CALL(reporter, ReportInvalidValueForCurrentMethod(CString("pszValues"), TextIs("<Unknown Array Type>"),
                                                           CString(kUnknownArrayType)))
      .Times(2);
  EXPECT_EQ(session.WriteBinaryBlock(strings.psa, true, -2), kInvalidValue);
  EXPECT_EQ(session.CommandWriteBinaryBlock("CURV ", strings.psa, true, -2), kInvalidValue);

  // The flush finds nothing buffered: no refused call sent or queued bytes, read anything or
  // polled.
  EXPECT_EQ(session.FlushWrite(true, -2), S_OK);
  EXPECT_TRUE(session.io.writes.empty());
  EXPECT_TRUE(session.io.reads.empty());
  EXPECT_EQ(poller.polls, 0);
}

// ---------------------------------------------------------------- SAFEARRAY reads

TEST_F(BlockTransferTest, SafeArrayIsSizedByTheHeaderAndATrailingPartialElementStaysUnlessDiscarded) {
  session.SetBigEndian(false);
  // Seven bytes hold three whole SHORTs and one byte more.
  session.io.QueueReply("#17abcdefg\n");
  ArrayHolder array;
  // Without discard the array holds three elements and the seventh byte, 'g', waits for the next
  // read, which S_MORE_DATA signals.
  ASSERT_EQ(session.ReadBinaryBlock(&array.psa, ListElementShort, false, false, -2), S_MORE_DATA);
  EXPECT_EQ(TypeOf(array.psa), VT_I2);
  EXPECT_EQ(Elements<SHORT>(array.psa).size(), 3u);
  char seventh = 0;
  EXPECT_EQ(session.ReadBytesNoPoll(&seventh, -2), S_OK);
  EXPECT_EQ(seventh, 'g');

  session.io.QueueReply("#17abcdefg\n");
  // With discard the same reply gives S_OK, three elements and nothing left over.
  ASSERT_EQ(session.ReadBinaryBlock(&array.psa, ListElementShort, false, true, -2), S_OK);
  EXPECT_EQ(Elements<SHORT>(array.psa).size(), 3u);
  ExpectNextReplyIntact();

  // An empty block gives an empty array of the type asked for, not a null pointer.
  session.io.QueueReply("#10\n");
  ASSERT_EQ(session.ReadBinaryBlock(&array.psa, ListElementDouble, false, true, -2), S_OK);
  EXPECT_EQ(TypeOf(array.psa), VT_R8);
  EXPECT_TRUE(Elements<double>(array.psa).empty());
}

TEST_F(BlockTransferTest, ShortBlockShrinksTheSafeArrayToTheElementsThatArrived) {
  session.SetBigEndian(false);
  session.io.SetChunkSize(3);
  session.io.QueueReply("#18", false);
  // END comes after five of the eight bytes, which is two whole SHORTs, so the array holds two
  // elements.
  session.io.QueueReply("abcde", true);
  ArrayHolder array;
  ASSERT_EQ(session.ReadBinaryBlock(&array.psa, ListElementShort, false, false, -2), S_OK);
  EXPECT_EQ(Elements<SHORT>(array.psa).size(), 2u);
}

TEST_F(BlockTransferTest, SafeArrayReadRefusesStringsAndUnknownTypesAndDropsTheCallersArray) {
  // Each of these element-type values is refused, reported with eType and %d, and the caller's
  // array pointer, non-null before the call, comes back null.
  for (const LONG type : {3, 6, 9}) {
    ArrayHolder array(MakeArray<double>(VT_R8, {1.0}));
    EXPECT_CALL(reporter, ReportInvalidValueForCurrentMethod(CString("eType"), TypedEq<LONG>(type), CString("%d"),
                                                             CString()));
    EXPECT_EQ(session.ReadBinaryBlock(&array.psa, static_cast<ListElementType>(type), false, true, -2),
              kInvalidValue);
    EXPECT_EQ(array.psa, nullptr);
  }
  // A null ppsaData is reported by name and the call returns before any io.
  EXPECT_CALL(reporter, ReportNullPointerForCurrentMethod(CString("ppsaData"), CString()));
  EXPECT_EQ(session.ReadBinaryBlock(nullptr, ListElementShort, false, true, -2), kNullPointer);

  // A failed read hands out no array.
  ArrayHolder array(MakeArray<double>(VT_R8, {1.0}));
  // A refused header, "#A", also leaves the caller a null pointer and writes nothing.
  session.io.QueueReply("#A\n");
  EXPECT_EQ(session.ReadBinaryBlock(&array.psa, ListElementShort, false, true, -2), kUnexpectedResponse);
  EXPECT_EQ(array.psa, nullptr);
  EXPECT_TRUE(session.io.writes.empty());
}

TEST_F(BlockTransferTest, ClosedSessionAnswersNotOpenWithoutIo) {
  // After Close every block call answers not initialized before any io call or poll.
  ASSERT_EQ(session.Close(), S_OK);
  SHORT values[2] = {};
  ArrayHolder array;
  EXPECT_EQ(session.ReadBinaryBlock(values, 2, nullptr, true, true, -2), kNotInitialized);
  EXPECT_EQ(session.ReadBinaryBlock(&array.psa, ListElementShort, true, true, -2), kNotInitialized);
  EXPECT_EQ(session.WriteBinaryBlock(values, 2, true, -2), kNotInitialized);
  EXPECT_EQ(session.CommandWriteBinaryBlock("X ", values, 2, true, -2), kNotInitialized);
  EXPECT_TRUE(session.io.calls.empty());
  EXPECT_EQ(poller.polls, 0);
}

}  // namespace
