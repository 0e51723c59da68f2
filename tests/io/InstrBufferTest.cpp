// The instrument buffer over a scripted channel: message ends, terminators
// and S_MORE_DATA for replies handed over in pieces of every size, the write
// pieces and END, block data, push-back, discard, sizes, and recovery after
// failed transfers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/InstrBuffer.h"
#include "platform/OleAuto.h"
#include "tests/support/MockErrorReporter.h"
#include "tests/support/ScriptedLowLevelIo.h"

namespace {

using ::testing::_;
using ::testing::An;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::TypedEq;
using zv::test::ScriptedLowLevelIo;

// Results of the messages the buffer reports (message table).
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x80047056u);
// Results the mocked reporter hands back for each kind of report; tests compare them only, and
// kTimeout is the scripted channel's failed transfer.
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058u);
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010u);
constexpr HRESULT kIoGeneral = static_cast<HRESULT>(0x80044214u);
constexpr HRESULT kTimeout = ScriptedLowLevelIo::kTimeout;

// Defaults so that each report path gives a known result; the two invalid-value overloads differ
// in the value's type, so An<> selects each one.
void AnswerWithMessageResults(NiceMock<MockErrorReporter>& reporter) {
  ON_CALL(reporter, ReportOutOfMemory(_)).WillByDefault(Return(kOutOfMemory));
  ON_CALL(reporter, ReportNullPointerForCurrentMethod(_, _)).WillByDefault(Return(kNullPointer));
  ON_CALL(reporter, ReportIoGeneral(_)).WillByDefault(Return(kIoGeneral));
  ON_CALL(reporter, ReportInvalidValueForCurrentMethod(_, An<LONG>(), _, _)).WillByDefault(Return(kInvalidValue));
  ON_CALL(reporter, ReportInvalidValueForCurrentMethod(_, An<const char*>(), _)).WillByDefault(Return(kInvalidValue));
}

// Cycles 'a'..'z', so it never contains the "\n" terminator and content stays checkable at any
// length.
std::string Filler(std::size_t n) {
  std::string text(n, 'x');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

class InstrBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AnswerWithMessageResults(reporter);
    // Both terminators are "\n" unless a test rebuilds.
    Rebuild("\n", "\n");
  }
  void Rebuild(std::string_view readTerminator, std::string_view writeTerminator) {
    // The new buffer starts empty but shares io, so bytes still queued on the scripted channel
    // stay for it.
    buffer = std::make_unique<CInstrBuffer>(&io, &reporter, readTerminator, writeTerminator);
  }

  // Reads one message with reads of `count` bytes: S_MORE_DATA before its
  // last byte, S_OK with it. Returns the data, or "<status ...>" on a
  // status the message should not produce.
  std::string ReadMessage(LONG count) {
    std::string data;
    // Reads go into a buffer of exactly `count` bytes, so a read never receives more than was
    // asked.
    std::vector<BYTE> bytes(static_cast<std::size_t>(count));
    // The round cap turns an endless stream of S_MORE_DATA into "<no end>" instead of a hang.
    for (int round = 0; round < 10000; ++round) {
      LONG n = -1;
      const HRESULT hr = buffer->Read(bytes.data(), count, &n, false);
      data.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
      if (hr == S_OK) return data;
      if (hr != S_MORE_DATA) return "<status " + std::to_string(hr) + " after \"" + data + "\">";
      // No bytes returned and nothing queued means S_MORE_DATA would repeat forever.
      if (n == 0 && count > 0 && io.QueuedInput() == 0) return "<stuck after \"" + data + "\">";
    }
    return "<no end>";
  }

  NiceMock<MockErrorReporter> reporter;
  ScriptedLowLevelIo io;
  // Held by pointer so Rebuild can replace it with other terminators mid-test.
  std::unique_ptr<CInstrBuffer> buffer;
};

TEST_F(InstrBufferTest, FreshBufferHasDefaultCapacitiesAndBigEndian) {
  LONG readCapacity = 0;
  LONG writeCapacity = 0;
  EXPECT_EQ(buffer->GetReadBufferSize(&readCapacity), S_OK);
  EXPECT_EQ(buffer->GetWriteBufferSize(&writeCapacity), S_OK);
  EXPECT_EQ(readCapacity, 4096);
  EXPECT_EQ(writeCapacity, 4096);
  // A fresh buffer is big-endian; the setter switches it.
  EXPECT_TRUE(buffer->GetBigEndian());
  buffer->SetBigEndian(false);
  EXPECT_FALSE(buffer->GetBigEndian());

  // A null out-pointer for a size gives E_POINTER directly, without a report.
  EXPECT_CALL(reporter, ReportNullPointerForCurrentMethod(_, _)).Times(0);
  EXPECT_EQ(buffer->GetReadBufferSize(nullptr), E_POINTER);
  EXPECT_EQ(buffer->GetWriteBufferSize(nullptr), E_POINTER);
}

// ---------------------------------------------------------------- read side

struct CountCase {
  LONG count;
  std::string data;
  HRESULT status;
};

TEST_F(InstrBufferTest, ReadOfTerminatedReplyByCount) {
  // "1.5\n": the terminator goes with the last data byte and never reaches the caller.
  const CountCase cases[] = {{100, "1.5", S_OK}, {3, "1.5", S_OK}, {2, "1.", S_MORE_DATA}};
  // With count 3 the last byte '5' arrives together with the terminator, so S_OK comes with it;
  // count 2 leaves "5\n" and reports S_MORE_DATA.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // Rebuilt per case so the "5\n" left by the count-2 case cannot carry over.
    Rebuild("\n", "\n");
    io.QueueReply("1.5\n", false);
    char text[128] = {};
    LONG n = -1;
    EXPECT_EQ(buffer->Read(text, c.count, &n, false), c.status);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(n)), c.data);
  }
}

// One instrument exchange of the chunk sweep: what arrives, and the messages
// a reader must see in it.
struct SweepCase {
  const char* name;
  bool termChar;                                       // the termination character ends a read
  std::vector<std::pair<std::string, bool>> segments;  // bytes, END with the last byte
  // The messages a reader must receive, in order and without terminators.
  std::vector<std::string> messages;
};

const std::vector<SweepCase>& SweepCases() {
  // With termChar off only END ends a read: an inner "\n" stays data, while a "\n" arriving with
  // END is still removed, so "A\nB\n" gives "A\nB".
  static const std::vector<SweepCase> cases = {
      {"short reply", true, {{"1.5\n", false}}, {"1.5"}},
      {"short reply with END", true, {{"1.5\n", true}}, {"1.5"}},
      {"long reply",
       true,
       {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n", false}},
       {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"}},
      {"empty reply", true, {{"\n", false}}, {""}},
      {"two replies back to back", true, {{"A\nBC\n", false}}, {"A", "BC"}},
      {"reply in several segments", true, {{"+1.2", false}, {"5E-3;", false}, {"7\n", false}}, {"+1.25E-3;7"}},
      {"END without terminator", false, {{"NOTERM", true}}, {"NOTERM"}},
      {"terminator inside the data", false, {{"A\nB", true}}, {"A\nB"}},
      {"terminator inside and at the end", false, {{"A\nB\n", true}}, {"A\nB"}},
  };
  return cases;
}

// Replies handed over in pieces of 1 to 17 bytes (or read through a buffer of
// that capacity), so the terminator falls at, before and after every piece
// boundary: every message arrives whole, in order, without its terminator,
// with S_OK exactly on its last byte, and the next message is not touched.
class ChunkSweepTest : public InstrBufferTest, public ::testing::WithParamInterface<int> {};

TEST_P(ChunkSweepTest, EveryMessageArrivesWholeWhateverThePieces) {
  // Piece size or read capacity k, from 1 to 17.
  const ULONG k = static_cast<ULONG>(GetParam());
  // smallBuffer gives an unlimited channel and a read capacity of k; otherwise the channel hands
  // over k bytes per read into the default capacity.
  for (const bool smallBuffer : {false, true}) {
    // Reads of 1, 2 and 3 bytes put the read boundary on every position; 4096 reads each message
    // at once.
    for (const LONG count : {1, 2, 3, 4096}) {
      for (const auto& c : SweepCases()) {
        SCOPED_TRACE(::testing::Message() << c.name << ", piece " << k << ", read count " << count
                                          << (smallBuffer ? ", read capacity k" : ", slow link"));
        Rebuild("\n", "\n");
        // Drops any input a previous failing combination left behind.
        io.DropInput();
        io.termCharEnabled = c.termChar;
        if (smallBuffer) {
          io.SetChunkSize(0);
          ASSERT_EQ(buffer->SetBufferSize(0, static_cast<LONG>(k)), S_OK);
        } else {
          io.SetChunkSize(k);
        }
        for (const auto& [bytes, end] : c.segments) io.QueueReply(bytes, end);
        // A trailing "NEXT" with END proves that no case reads into the message after it.
        io.QueueReply("NEXT\n", true);
        for (const auto& expected : c.messages) EXPECT_EQ(ReadMessage(count), expected);
        EXPECT_EQ(ReadMessage(count), "NEXT");
        EXPECT_EQ(io.QueuedInput(), 0u);
      }
    }
  }
}

// Range's end is excluded, so the pieces run from 1 to 17.
INSTANTIATE_TEST_SUITE_P(PieceSizes, ChunkSweepTest, ::testing::Range(1, 18));

TEST_F(InstrBufferTest, TwoByteTerminatorIsRemovedOnlyWhenOneFillHoldsIt) {
  Rebuild("\r\n", "\n");
  io.termCharEnabled = false;
  // Four bytes per read put "AB\r\n" in one fill, so the two-byte terminator is found and removed.
  io.SetChunkSize(4);
  io.QueueReply("AB\r\n", true);
  EXPECT_EQ(ReadMessage(100), "AB");

  // Split over two fills, the terminator is data.
  io.SetChunkSize(3);
  io.QueueReply("AB\r\n", true);
  EXPECT_EQ(ReadMessage(100), "AB\r\n");
}

TEST_F(InstrBufferTest, ReadAfterTheLastByteWaitsForTheNextMessage) {
  io.QueueReply("7\n", false);
  char ch = 0;
  EXPECT_EQ(buffer->ReadChar(&ch), S_OK);
  EXPECT_EQ(ch, '7');
  // The '7' and its terminator came in one fill, so the message ended there.
  EXPECT_EQ(io.CountCalls("LowLevelReadNoPoll"), 1);

  io.QueueReply("8\n", false);
  EXPECT_EQ(buffer->ReadChar(&ch), S_OK);
  EXPECT_EQ(ch, '8');
  // A second bus read shows the read after the last byte did not take the ended message for the
  // next one.
  EXPECT_EQ(io.CountCalls("LowLevelReadNoPoll"), 2);
}

TEST_F(InstrBufferTest, PushBackHandsTheLastByteOutAgain) {
  char ch = 0;
  io.QueueReply("ABC\n", false);
  // No byte has been read, so there is nothing to push back.
  EXPECT_EQ(buffer->PushBackChar(), kOutOfMemory) << "nothing read yet";

  // Set after the first push-back, so this exact text is required for the fourth push-back below.
  EXPECT_CALL(reporter,
              ReportOutOfMemory(CString("Can't push character back into read buffer.  Buffer has not been read from.")))
      .WillOnce(Return(kOutOfMemory));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SUCCEEDED(buffer->ReadChar(&ch)));
  EXPECT_EQ(ch, 'C');
  // Three push-backs give back 'C', 'B' and 'A' in turn; the fourth, past the bytes read, fails.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(buffer->PushBackChar(), S_OK) << i;
  EXPECT_EQ(buffer->PushBackChar(), kOutOfMemory);
  // After the push-backs, the whole message comes out again.
  EXPECT_EQ(ReadMessage(100), "ABC");
}

TEST_F(InstrBufferTest, PushBackAfterTheLastByteReturnsThatByteNotTheTerminator) {
  // The read of '5' consumed the terminator with it; the push-back must give
  // '5' back (and the message still ends after it).
  io.QueueReply("1.5\n", false);
  char text[3] = {};
  LONG n = 0;
  ASSERT_EQ(buffer->Read(text, 3, &n, false), S_OK);
  ASSERT_EQ(buffer->PushBackChar(), S_OK);
  char ch = 0;
  EXPECT_EQ(buffer->ReadChar(&ch), S_OK);
  EXPECT_EQ(ch, '5');
  // Still one bus read: the re-read came from the buffer, and S_OK shows the message end was kept.
  EXPECT_EQ(io.CountCalls("LowLevelReadNoPoll"), 1);
}

TEST_F(InstrBufferTest, NullDestinationsAreReportedByParameterName) {
  const struct {
    const char* parameter;
    std::function<HRESULT()> call;
  } cases[] = {
      {"pBuf", [&] { return buffer->Read(static_cast<BYTE*>(nullptr), 4, nullptr, false); }},
      {"pBuf", [&] { return buffer->ReadBinary(nullptr, 4, nullptr, false); }},
      {"pBuf", [&] { return buffer->ReadChar(nullptr); }},
      {"pBuf", [&] { return buffer->Write(static_cast<const BYTE*>(nullptr), 4, nullptr, true); }},
      {"pbstrBuf", [&] { return buffer->Read(static_cast<BSTR*>(nullptr), 4, false); }},
      {"ppsaBuf", [&] { return buffer->Read(static_cast<SAFEARRAY**>(nullptr), 4, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameter);
    // Each null destination is reported under its own parameter name, and the expectation is
    // verified and cleared before the next case.
    EXPECT_CALL(reporter, ReportNullPointerForCurrentMethod(CString(c.parameter), _)).WillOnce(Return(kNullPointer));
    EXPECT_EQ(c.call(), kNullPointer);
    ::testing::Mock::VerifyAndClearExpectations(&reporter);
  }
  // None of the calls reached the channel.
  EXPECT_TRUE(io.calls.empty());
}

TEST_F(InstrBufferTest, NegativeCountReadsNothing) {
  io.QueueReply("ABC\n", false);
  BYTE data[4];
  LONG n = -1;
  // A negative count reads nothing and succeeds with zero bytes, without a bus read.
  EXPECT_EQ(buffer->Read(data, -5, &n, false), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(buffer->ReadBinary(data, -5, &n, false), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(io.CountCalls("LowLevelReadNoPoll"), 0);
}

TEST_F(InstrBufferTest, ArrayReadShrinksToTheBytesRead) {
  io.QueueReply("WXYZ\n", false);
  SAFEARRAY* array = nullptr;
  EXPECT_EQ(buffer->Read(&array, 10, false), S_OK);
  ASSERT_NE(array, nullptr);
  LONG upper = -2;
  SafeArrayGetUBound(array, 1, &upper);
  // Upper bound 3 is four elements: the array shrank from the 10 asked for to the four bytes
  // "WXYZ".
  EXPECT_EQ(upper, 3);
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  EXPECT_EQ(std::string(static_cast<const char*>(data), 4), "WXYZ");
  SafeArrayUnaccessData(array);
  SafeArrayDestroy(array);
}

TEST_F(InstrBufferTest, BstrReadKeepsTheBytesUnwidened) {
  io.QueueReply("AB\xE9\n", false);
  BSTR text = nullptr;
  EXPECT_EQ(buffer->Read(&text, 10, false), S_OK);
  ASSERT_NE(text, nullptr);
  // Three bytes, not three wide characters: the bytes are stored in the BSTR as they are, 0xE9
  // included.
  EXPECT_EQ(SysStringByteLen(text), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), 3), "AB\xE9");
  SysFreeString(text);
}

// ---------------------------------------------------------------- binary data

TEST_F(InstrBufferTest, ReadBinaryHandsOutTheTerminatorAsData) {
  io.QueueReply("12\n", true);
  BYTE data[3] = {};
  LONG n = 0;
  // The binary read takes "12\n" whole; the terminator is data here.
  EXPECT_EQ(buffer->ReadBinary(data, 3, &n, false), S_OK);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 3), "12\n");
  // The termination character was off for the read and is on again.
  EXPECT_EQ(io.calls,
            (std::vector<std::string>{"GetTerminationCharacterEnabled", "SetTerminationCharacterEnabled(false)",
                                      "LowLevelReadNoPoll", "SetTerminationCharacterEnabled(true)"}));
  EXPECT_TRUE(io.termCharEnabled);
}

TEST_F(InstrBufferTest, ReadBinaryFromBufferedBytesAloneIsComplete) {
  io.QueueReply("ABCDEF", false);
  char ch = 0;
  // "ABCDEF" has no terminator and no END, so reading 'A' reports S_MORE_DATA and leaves "BCDEF"
  // in the buffer.
  ASSERT_EQ(buffer->ReadChar(&ch), S_MORE_DATA);
  BYTE data[3] = {};
  LONG n = 0;
  EXPECT_EQ(buffer->ReadBinary(data, 3, &n, false), S_OK);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 3), "BCD");
  // The three bytes came from the buffer alone, so no second bus read was made.
  EXPECT_EQ(io.CountCalls("LowLevelReadNoPoll"), 1);
}

TEST_F(InstrBufferTest, ReadBinaryReturnsAFailureOfTheTerminationSwitch) {
  io.FailNextCall("SetTerminationCharacterEnabled", E_FAIL);
  BYTE data[2];
  // A failure switching the termination character is returned and no read is attempted.
  EXPECT_EQ(buffer->ReadBinary(data, 2, nullptr, false), E_FAIL);
  EXPECT_EQ(io.CountCalls("LowLevelReadNoPoll"), 0);
}

// Reads the block "#14" + 4 data bytes the way a block reader does: header
// characters, then the data, then the one terminator byte after it.
std::string ReadBlockOf4(CInstrBuffer& buffer) {
  std::string header;
  for (int i = 0; i < 3; ++i) {
    char ch = 0;
    if (FAILED(buffer.ReadBinaryChar(&ch))) return "<header failed>";
    header += ch;
  }
  BYTE data[4] = {};
  LONG n = 0;
  if (FAILED(buffer.ReadBinary(data, 4, &n, false))) return "<data failed>";
  return header + std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
}

TEST_F(InstrBufferTest, BlockWhoseFirstDataByteIsTheTerminatorArrivesWhole) {
  // A socket instrument: the termination character ends the first read right
  // after the header, at the first data byte 0x0A.
  io.QueueReply("#14\nABC\n", false);
  // The first data byte is "\n", which ends the first read; the block reader still receives
  // "\nABC" as its four bytes.
  EXPECT_EQ(ReadBlockOf4(*buffer), std::string("#14\nABC"));
}

TEST_F(InstrBufferTest, AfterABlockConsumedItsTerminatorTheNextDiscardDoesNotWait) {
  io.QueueReply("#14\nABC\n", false);  // no END: a socket
  ASSERT_EQ(ReadBlockOf4(*buffer), std::string("#14\nABC"));
  BYTE terminator = 0;
  // The closing "\n", read as binary, reports S_MORE_DATA.
  ASSERT_EQ(buffer->ReadBinary(&terminator, 1, nullptr, false), S_MORE_DATA);
  ASSERT_EQ(terminator, '\n');
  // Tells the buffer that this byte ended the message, so the following discard has nothing to
  // wait for.
  buffer->MessageEndConsumed();

  const int readsBefore = io.CountCalls("LowLevelReadNoPoll");
  EXPECT_EQ(buffer->DiscardRead(), S_OK);  // a query drops unread input first
  EXPECT_EQ(io.CountCalls("LowLevelReadNoPoll"), readsBefore) << "waited for a line feed that never comes";

  io.QueueReply("OK\n", false);
  EXPECT_EQ(ReadMessage(100), "OK");
}

TEST_F(InstrBufferTest, MessageEndConsumedKeepsBufferedInputOfTheMessage) {
  io.QueueReply("ABC", false);  // more of the message follows
  char ch = 0;
  ASSERT_EQ(buffer->ReadChar(&ch), S_MORE_DATA);
  // "BC" is still buffered, so the call does not end the message and "D\n" completes it.
  buffer->MessageEndConsumed();  // bytes are still buffered: not the end
  io.QueueReply("D\n", false);
  EXPECT_EQ(ReadMessage(100), "BCD");
}

// ---------------------------------------------------------------- discard

TEST_F(InstrBufferTest, DiscardReadsTheRestOfTheMessageInLargePieces) {
  // 150,000 bytes after the first fill of 10: three pieces of at most 64 KiB.
  io.QueueReply("X" + Filler(150000) + "\n", false);
  // Chunk size 0 with a capacity of 10: the first fill takes "X" and nine filler bytes.
  io.SetChunkSize(0);
  ASSERT_EQ(buffer->SetBufferSize(0, 10), S_OK);
  char ch = 0;
  ASSERT_EQ(buffer->ReadChar(&ch), S_MORE_DATA);
  EXPECT_EQ(buffer->DiscardRead(), S_OK);
  // 150002 bytes less the 10 of the first fill leave 149992, read as 65536, 65536 and 18920, each
  // asked for as 65536: four reads in all.
  ASSERT_EQ(io.reads.size(), 4u);
  for (std::size_t i = 1; i < io.reads.size(); ++i) EXPECT_EQ(io.reads[i].count, 65536u);
  EXPECT_EQ(io.QueuedInput(), 0u);

  // The last fill ended the message: nothing is read from the device.
  io.QueueReply("1\n", false);
  // The one fill holds "1\n", so the message has ended and the discard adds no read.
  ASSERT_EQ(buffer->ReadChar(&ch), S_OK);
  EXPECT_EQ(buffer->DiscardRead(), S_OK);
  EXPECT_EQ(io.reads.size(), 5u);
}

TEST_F(InstrBufferTest, ReadWithDiscardDropsTheRestOfTheMessage) {
  io.QueueReply("0123456789\n", false);
  io.QueueReply("NEXT\n", false);
  // With four bytes per read the first fill is "0123"; three go to the caller and the discard
  // reads the rest through its "\n".
  io.SetChunkSize(4);
  BYTE data[3];
  LONG n = 0;
  EXPECT_EQ(buffer->Read(data, 3, &n, true), S_OK);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(ReadMessage(100), "NEXT");
}

// ---------------------------------------------------------------- write side

struct WriteCase {
  std::size_t size;
  std::vector<std::pair<std::size_t, bool>> transfers;  // bytes (terminator included), END
};

TEST_F(InstrBufferTest, LongMessagesLeaveInCapacityPiecesWithTheTerminatorAndEndOnTheLast) {
  // Capacity 4096, terminator "\n": pieces of 4096 without END while more
  // bytes follow; the last piece is never empty and carries "\n" and END.
  const WriteCase cases[] = {
      {4095, {{4096, true}}},
      {4096, {{4097, true}}},
      {4097, {{4096, false}, {2, true}}},
      {5000, {{4096, false}, {905, true}}},
      {8192, {{4096, false}, {4097, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    io.writes.clear();
    const std::string data = Filler(c.size);
    LONG written = 0;
    EXPECT_EQ(buffer->Write(reinterpret_cast<const BYTE*>(data.data()), static_cast<LONG>(data.size()), &written, true),
              S_OK);
    EXPECT_EQ(written, static_cast<LONG>(c.size));
    ASSERT_EQ(io.writes.size(), c.transfers.size());
    for (std::size_t i = 0; i < c.transfers.size(); ++i) {
      EXPECT_EQ(io.writes[i].bytes.size(), c.transfers[i].first) << i;
      EXPECT_EQ(io.writes[i].end, c.transfers[i].second) << i;
    }
    EXPECT_EQ(io.Written(), data + "\n");
    // Send END is enabled again after the pieces sent without it.
    EXPECT_TRUE(io.sendEndEnabled);
  }
}

TEST_F(InstrBufferTest, FullBufferWaitsForTheEndOfTheMessage) {
  const std::string data = Filler(4096);
  ASSERT_EQ(buffer->Write(reinterpret_cast<const BYTE*>(data.data()), 4096, nullptr, false), S_OK);
  // A buffer filled exactly is not sent until the message ends.
  EXPECT_TRUE(io.writes.empty());
  EXPECT_EQ(buffer->FlushWrite(true), S_OK);
  ASSERT_EQ(io.writes.size(), 1u);
  // The final transfer carries 4097 bytes: the full buffer plus the terminator.
  EXPECT_EQ(io.writes[0].bytes, data + "\n");
  EXPECT_TRUE(io.writes[0].end);

  // More bytes after a full buffer send it as a piece first.
  io.writes.clear();
  ASSERT_EQ(buffer->Write(reinterpret_cast<const BYTE*>(data.data()), 4096, nullptr, false), S_OK);
  // A further byte forces the full buffer out as a piece without END.
  ASSERT_EQ(buffer->WriteChar('!', true), S_OK);
  ASSERT_EQ(io.writes.size(), 2u);
  EXPECT_EQ(io.writes[0].bytes, data);
  EXPECT_FALSE(io.writes[0].end);
  EXPECT_EQ(io.writes[1].bytes, "!\n");
  EXPECT_TRUE(io.writes[1].end);
}

TEST_F(InstrBufferTest, PartialFlushSwitchesSendEndOffForItsTransferOnly) {
  const std::string data = Filler(5000);
  ASSERT_EQ(buffer->Write(reinterpret_cast<const BYTE*>(data.data()), 5000, nullptr, true), S_OK);
  // The earlier setting is read, END switched off for the 4096-byte piece and restored before the
  // last transfer.
  EXPECT_EQ(io.calls, (std::vector<std::string>{"GetSendEndEnabled", "SetSendEndEnabled(false)", "LowLevelWriteNoPoll",
                                                "SetSendEndEnabled(true)", "LowLevelWriteNoPoll"}));
}

TEST_F(InstrBufferTest, EndedMessageGetsOneTerminator) {
  const struct {
    const char* text;
    const char* sent;
  } cases[] = {{"*IDN?", "*IDN?\n"}, {"*IDN?\n", "*IDN?\n"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    io.writes.clear();
    EXPECT_EQ(buffer->Write(c.text, nullptr, true), S_OK);
    EXPECT_EQ(io.Written(), c.sent);
    EXPECT_LE(io.writes.size(), 1u);
    if (!io.writes.empty()) {
      EXPECT_TRUE(io.writes[0].end);
    }
  }
}

TEST_F(InstrBufferTest, FlushWithNothingPendingSendsNothing) {
  EXPECT_EQ(buffer->FlushWrite(true), S_OK);
  EXPECT_EQ(buffer->FlushWrite(false), S_OK);
  // Nothing pending means no transfer and no send-END switching.
  EXPECT_TRUE(io.calls.empty());
}

TEST_F(InstrBufferTest, BinaryDataEndingWithTheTerminatorStillGetsIt) {
  const std::string block = "#13AB\n";  // last data byte 0x0A
  EXPECT_EQ(buffer->Write("#13", nullptr, false), S_OK);
  // The "\n" at the end of binary data does not count as the terminator, so the ended message
  // still gets one.
  EXPECT_EQ(buffer->WriteBinary(reinterpret_cast<const BYTE*>("AB\n"), 3, nullptr, true), S_OK);
  EXPECT_EQ(io.Written(), block + "\n");

  // Ended by a separate flush, too.
  io.writes.clear();
  EXPECT_EQ(buffer->WriteBinary(reinterpret_cast<const BYTE*>("\n"), 1, nullptr, false), S_OK);
  EXPECT_EQ(buffer->FlushWrite(true), S_OK);
  // The same holds when a separate flush ends the message.
  EXPECT_EQ(io.Written(), "\n\n");

  // Text after the block follows the text rule again.
  io.writes.clear();
  EXPECT_EQ(buffer->WriteBinary(reinterpret_cast<const BYTE*>("Z\n"), 2, nullptr, false), S_OK);
  EXPECT_EQ(buffer->Write(";\n", nullptr, true), S_OK);
  // The text ";\n" ends in the terminator, so no second one is added after the block.
  EXPECT_EQ(io.Written(), "Z\n;\n");
}

TEST_F(InstrBufferTest, ExplicitPartialFlushStillEndsTheMessageWithTheTerminator) {
  EXPECT_EQ(buffer->Write("ABC", nullptr, false), S_OK);
  // The partial flush sends "ABC" without END.
  EXPECT_EQ(buffer->FlushWrite(false), S_OK);
  // With nothing pending, ending the message still sends the terminator alone, with END.
  EXPECT_EQ(buffer->FlushWrite(true), S_OK);
  ASSERT_EQ(io.writes.size(), 2u);
  EXPECT_EQ(io.writes[0].bytes, "ABC");
  EXPECT_FALSE(io.writes[0].end);
  EXPECT_EQ(io.writes[1].bytes, "\n");
  EXPECT_TRUE(io.writes[1].end);
}

TEST_F(InstrBufferTest, ShortWriteIsReportedAndLeavesNothingPending) {
  EXPECT_CALL(reporter,
              ReportIoGeneral(
                  CString("Flush of formatted I/O write buffer only successfully sent 10 of 20 bytes to the device.")))
      .WillOnce(Return(kIoGeneral));
  // 19 bytes and the terminator make 20; the channel takes only 10 of them.
  io.AcceptOnNextWrite(10);
  const std::string data = Filler(19);
  EXPECT_EQ(buffer->Write(reinterpret_cast<const BYTE*>(data.data()), 19, nullptr, true), kIoGeneral);
  // The rest of the short write was dropped, so this flush sends nothing.
  EXPECT_EQ(buffer->FlushWrite(true), S_OK);
  EXPECT_EQ(io.writes.size(), 1u);
}

TEST_F(InstrBufferTest, FailedTransferDropsThePendingOutput) {
  io.FailNextWrite(kTimeout);
  // The failed message is dropped, so "AAA" never goes out with the next write.
  EXPECT_EQ(buffer->Write("AAA", nullptr, true), kTimeout);
  EXPECT_EQ(buffer->Write("BBB", nullptr, true), S_OK);
  EXPECT_EQ(io.Written(), "BBB\n");

  // A failed piece of a long message drops the whole message.
  io.writes.clear();
  io.FailNextWrite(kTimeout);
  const std::string data = Filler(5000);
  // The first piece fails, and the rest of the 5000-byte message is dropped along with it.
  EXPECT_EQ(buffer->Write(reinterpret_cast<const BYTE*>(data.data()), 5000, nullptr, true), kTimeout);
  EXPECT_EQ(buffer->Write("X", nullptr, true), S_OK);
  EXPECT_EQ(io.Written(), "X\n");
}

TEST_F(InstrBufferTest, FailedFillLeavesNoStaleBytes) {
  // The failed read reports more bytes than fit the buffer; none of them may
  // be handed out later.
  ASSERT_EQ(buffer->SetBufferSize(0, 8), S_OK);
  io.QueueReadFailure(kTimeout, "GARBAGE-GARBAGE-GARBAGE");
  char text[64] = {};
  LONG n = -1;
  EXPECT_EQ(buffer->Read(text, 64, &n, false), kTimeout);
  // No byte of the failed read reaches the caller.
  EXPECT_EQ(n, 0);
  io.QueueReply("OK\n", false);
  // Reading the next reply shows that none of the failed read's bytes stayed in the buffer.
  EXPECT_EQ(ReadMessage(64), "OK");
}

TEST_F(InstrBufferTest, ClearEmptiesBothSides) {
  io.QueueReply("OLD REPLY\n", false);
  char ch = 0;
  ASSERT_EQ(buffer->ReadChar(&ch), S_MORE_DATA);
  ASSERT_EQ(buffer->Write("STALE", nullptr, false), S_OK);

  // Drops the buffered rest of "OLD REPLY" and the pending "STALE".
  buffer->Clear();
  io.QueueReply("NEW\n", false);
  EXPECT_EQ(ReadMessage(100), "NEW");
  EXPECT_EQ(buffer->Write("CMD", nullptr, true), S_OK);
  EXPECT_EQ(io.Written(), "CMD\n");
}

TEST_F(InstrBufferTest, NextMessageAfterAFailedReadRunsTheResyncOnceBeforeItsFirstByte) {
  int resyncs = 0;
  std::size_t writesAtResync = 99;
  // The handler counts its runs and notes how many transfers had gone out when it ran.
  buffer->SetResyncHandler([&] {
    ++resyncs;
    writesAtResync = io.writes.size();
  });

  ASSERT_EQ(buffer->Write("A", nullptr, true), S_OK);
  EXPECT_EQ(resyncs, 0) << "no read failed";

  char ch = 0;
  ASSERT_EQ(buffer->Write("PART", nullptr, false), S_OK);  // a message in progress ...
  // Nothing is queued, so the read fails with kTimeout while "PART" is pending.
  ASSERT_EQ(buffer->ReadChar(&ch), kTimeout);              // ... when a read fails
  ASSERT_EQ(buffer->Write("REST", nullptr, true), S_OK);
  EXPECT_EQ(resyncs, 0) << "the message in progress is not a new one";

  // The first new message after the failure triggers the resync.
  ASSERT_EQ(buffer->Write("*OPC?", nullptr, true), S_OK);
  EXPECT_EQ(resyncs, 1);
  // Two transfers, "A\n" and "PARTREST\n", had gone out, so the resync ran before "*OPC?" was
  // sent.
  EXPECT_EQ(writesAtResync, 2u) << "the resync runs before the new message goes out";
  ASSERT_EQ(buffer->Write("*OPC?", nullptr, true), S_OK);
  // The resync runs once per failure, not before every message.
  EXPECT_EQ(resyncs, 1);

  // A failed discard counts as a failed read too; Clear forgets it.
  io.QueueReply("PARTIAL", false);
  // "PARTIAL" has no end, so the discard waits for more input and times out.
  ASSERT_EQ(buffer->ReadChar(&ch), S_MORE_DATA);
  ASSERT_EQ(buffer->DiscardRead(), kTimeout);
  // Clear forgets the failed discard, so the next message does not resync.
  buffer->Clear();
  ASSERT_EQ(buffer->Write("X", nullptr, true), S_OK);
  EXPECT_EQ(resyncs, 1);
}

TEST_F(InstrBufferTest, WriteTerminatorChangeKeepsPendingBytes) {
  ASSERT_EQ(buffer->Write("AB", nullptr, false), S_OK);
  ASSERT_EQ(buffer->SetWriteTerminator("\r\n"), S_OK);
  // The terminator in force at the flush is the one appended, including to bytes written before
  // the change.
  ASSERT_EQ(buffer->FlushWrite(true), S_OK);
  EXPECT_EQ(io.Written(), "AB\r\n");
}

TEST_F(InstrBufferTest, ArrayWriteChecksTheArrayAndItsLength) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 3);
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  std::memcpy(data, "XYZ", 3);
  SafeArrayUnaccessData(array);

  LONG written = 0;
  // A count shorter than the array sends only the first two bytes.
  EXPECT_EQ(buffer->Write(array, 2, &written, true), S_OK);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(io.Written(), "XY\n");

  // A count of 4 beyond the three-element array is reported with the value 4 and nothing is sent.
  EXPECT_CALL(reporter, ReportInvalidValueForCurrentMethod(_, TypedEq<LONG>(4), _, _)).WillOnce(Return(kInvalidValue));
  EXPECT_EQ(buffer->Write(array, 4, nullptr, true), kInvalidValue) << "a count beyond the array";
  EXPECT_EQ(io.writes.size(), 1u);
  SafeArrayDestroy(array);

  SAFEARRAY* shorts = SafeArrayCreateVector(VT_I2, 0, 2);
  // An array of shorts is refused as well, with nothing sent.
  EXPECT_EQ(buffer->Write(shorts, 2, nullptr, true), kInvalidValue);
  EXPECT_EQ(io.writes.size(), 1u);
  SafeArrayDestroy(shorts);
}

TEST_F(InstrBufferTest, BstrWriteSendsOneByteACharacter) {
  // The BSTR is built from ANSI text; the write narrows it back to one byte per character, keeping
  // 0xE9.
  BSTR text = AnsiToBstr("caf\xE9");
  EXPECT_EQ(buffer->Write(text, nullptr, true), S_OK);
  EXPECT_EQ(io.Written(), "caf\xE9\n");
  SysFreeString(text);
}

// ---------------------------------------------------------------- sizes

TEST_F(InstrBufferTest, SetBufferSizeBySelector) {
  ASSERT_EQ(buffer->Write("PENDING", nullptr, false), S_OK);
  // Selector 3 leaves both sizes and the pending text as they were.
  EXPECT_EQ(buffer->SetBufferSize(3, 10), S_OK);
  EXPECT_TRUE(io.writes.empty()) << "selector 3 changes nothing";

  // Selector 1 resizes the write buffer and first sends the pending text as an ended message.
  EXPECT_EQ(buffer->SetBufferSize(1, 10), S_OK);
  ASSERT_EQ(io.writes.size(), 1u);
  EXPECT_EQ(io.writes[0].bytes, "PENDING\n");
  EXPECT_TRUE(io.writes[0].end);
  LONG capacity = 0;
  buffer->GetWriteBufferSize(&capacity);
  EXPECT_EQ(capacity, 10);
  buffer->GetReadBufferSize(&capacity);
  // The read capacity stays at 4096 after a write resize.
  EXPECT_EQ(capacity, 4096);

  // Selector 2 resizes the read buffer.
  EXPECT_EQ(buffer->SetBufferSize(2, 20), S_OK);
  buffer->GetReadBufferSize(&capacity);
  EXPECT_EQ(capacity, 20);

  // A size of 0 is refused and reported with the value 0.
  EXPECT_CALL(reporter, ReportInvalidValueForCurrentMethod(_, TypedEq<LONG>(0), _, _)).WillOnce(Return(kInvalidValue));
  EXPECT_EQ(buffer->SetBufferSize(0, 0), kInvalidValue) << "a buffer that holds nothing could never be read";
}

}  // namespace
