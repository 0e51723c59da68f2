// The scan engine over the session's real instrument buffer, fed by a
// scripted channel: replies that arrive whole and in small pieces, blocks,
// raw data and push-backs behave as over the in-memory buffer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formattedio/FormattedIo.h"
#include "io/InstrBuffer.h"
#include "platform/OleAuto.h"
#include "tests/support/MockErrorReporter.h"
#include "tests/support/ScriptedLowLevelIo.h"

namespace {

using ::testing::NiceMock;
using zv::test::ScriptedLowLevelIo;

class ScanOverInstrBuffer : public testing::TestWithParam<ULONG> {
 protected:
  ScanOverInstrBuffer() : buffer(&io, &reporter, "\n", "\n") { io.SetChunkSize(GetParam()); }

  ScriptedLowLevelIo io;
  NiceMock<MockErrorReporter> reporter;
  CInstrBuffer buffer;
};

TEST_P(ScanOverInstrBuffer, IntegerLiteralAndRestOfTheMessage) {
  io.QueueReply("-113,\"Undefined header\"\n");
  LONG code = 0;
  CString text;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%d,%$Ct", &code, &text), S_OK);
  EXPECT_EQ(code, -113);
  EXPECT_EQ(text, "\"Undefined header\"");
  EXPECT_EQ(io.QueuedInput(), 0u);
}

TEST_P(ScanOverInstrBuffer, WhiteSpaceRunsAndPushBackAtTheEndOfTheMessage) {
  io.QueueReply("1   ;2 5V\n");
  LONG first = 0;
  LONG second = 0;
  LONG third = 0;
  char unit = 0;
  // S_OK, or S_MORE_DATA when the terminator has not arrived with the last byte.
  EXPECT_TRUE(SUCCEEDED(CFormattedIo::Scanf(&buffer, nullptr, "%d ;%d %d%c", &first, &second, &third, &unit)));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(third, 5);
  EXPECT_EQ(unit, 'V');
}

TEST_P(ScanOverInstrBuffer, WordIntoAnEightBitBufferOfItsExactSize) {
  io.QueueReply("abcdefg  x\n");
  auto word = std::make_unique<char[]>(5);
  char next = 0;
  EXPECT_TRUE(SUCCEEDED(CFormattedIo::Scanf(&buffer, nullptr, "%5s%c", word.get(), &next)));
  EXPECT_STREQ(word.get(), "abcd");
  EXPECT_EQ(next, 'x');
}

TEST_P(ScanOverInstrBuffer, BlockInBothByteOrders) {
  for (const bool bigEndian : {true, false}) {
    io.QueueReply(std::string("#14\x01\x02\x03\x04", 7) + "\n");
    buffer.SetBigEndian(bigEndian);
    LONG count = 10;
    SHORT values[10] = {};
    EXPECT_TRUE(SUCCEEDED(CFormattedIo::Scanf(&buffer, nullptr, "%#hb", &count, values)));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(values[0], bigEndian ? 0x0102 : 0x0201);
    EXPECT_EQ(values[1], bigEndian ? 0x0304 : 0x0403);
    EXPECT_EQ(buffer.DiscardRead(), S_OK);
    EXPECT_EQ(io.QueuedInput(), 0u);
  }
}

TEST_P(ScanOverInstrBuffer, ListOfRealsSplitAcrossReads) {
  io.QueueReply("1.5, -2.25e1 ,3\n");
  double values[3] = {};
  LONG count = 3;
  EXPECT_TRUE(SUCCEEDED(CFormattedIo::Scanf(&buffer, nullptr, "%,#lf", &count, values)));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(values[1], -22.5);
}

// Raw data without a count go on past the first 500 elements when part of
// them was already buffered by the read of an earlier item (the first chunk
// is then served from the buffer alone and says S_OK).
TEST(RawScanOverInstrBuffer, SafeArrayAfterBufferedText) {
  ScriptedLowLevelIo io;
  NiceMock<MockErrorReporter> reporter;
  CInstrBuffer buffer(&io, &reporter, "\n", "\n");
  io.SetChunkSize(1500);  // the first fill holds the text and 1499 bytes of data
  std::string data;
  for (int i = 0; i < 1300; ++i) {
    const int v = 0x4141 + (i % 20) * 0x0101;  // no byte equals the line feed
    data += static_cast<char>(v >> 8);
    data += static_cast<char>(v & 0xFF);
  }
  io.QueueReply("x" + data, false);
  io.QueueReply("\n", true);
  char first = 0;
  SAFEARRAY* array = nullptr;
  const HRESULT hr = CFormattedIo::Scanf(&buffer, nullptr, "%c%$Shy", &first, &array);
  EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  EXPECT_EQ(first, 'x');
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->rgsabound[0].cElements, 1300u);
  void* raw = nullptr;
  SafeArrayAccessData(array, &raw);
  const auto* values = static_cast<const SHORT*>(raw);
  EXPECT_EQ(values[0], 0x4141);
  EXPECT_EQ(values[1299], 0x4141 + (1299 % 20) * 0x0101);
  SafeArrayUnaccessData(array);
  SafeArrayDestroy(array);
}

// A whole reply in one read, and the same reply three bytes at a time.
INSTANTIATE_TEST_SUITE_P(Links, ScanOverInstrBuffer, testing::Values(0u, 3u, 1500u));

}  // namespace
