// The print engine's binary items: definite-length blocks "%b", indefinite
// blocks "%B" and raw data "%y", from a pointer and a count or from a
// SAFEARRAY, in both byte orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "formattedio/FormattedIo.h"
#include "platform/OleAuto.h"
#include "tests/support/FakeIoBuffer.h"

namespace {

using zv::test::FakeIoBuffer;

struct ArrayDeleter {
  void operator()(SAFEARRAY* array) const { EXPECT_EQ(SafeArrayDestroy(array), S_OK) << "data left locked"; }
};
using Array = std::unique_ptr<SAFEARRAY, ArrayDeleter>;

template <class T>
Array MakeArray(VARTYPE type, std::initializer_list<T> values) {
  SAFEARRAY* array = SafeArrayCreateVector(type, 0, static_cast<ULONG>(values.size()));
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
  if (values.size() > 0) std::memcpy(data, values.begin(), values.size() * sizeof(T));
  SafeArrayUnaccessData(array);
  return Array(array);
}

// Text with embedded zero bytes.
std::string Bytes(std::initializer_list<int> values) {
  std::string text;
  for (const int v : values) text.push_back(static_cast<char>(v));
  return text;
}

class BinaryTest : public testing::Test {
 protected:
  template <class... A>
  HRESULT Print(const char* format, A&&... args) {
    // No enum formatter is passed; every binary item in these tests succeeds or fails without one.
    return CFormattedIo::Printf(&buffer, nullptr, format, std::forward<A>(args)...);
  }
  FakeIoBuffer buffer;
};

const SHORT kShorts[] = {1, 2, 3};
const BYTE kBytes[] = {1, 2, 3};

// ------------------------------------------------------------------ blocks

TEST_F(BinaryTest, DefiniteBlockInBothByteOrders) {
  buffer.bigEndian = true;
  // The header "#16" reads as "#", then 1 for the number of count digits that follow, then 6 bytes
  // for three 2-byte shorts; the buffer's bigEndian flag picks the element byte order.
  EXPECT_EQ(Print("%3hb", kShorts), S_OK);
  EXPECT_EQ(buffer.written, "#16" + Bytes({0, 1, 0, 2, 0, 3}));
  buffer.written.clear();
  // With the flag cleared, each short comes out low byte first.
  buffer.bigEndian = false;
  EXPECT_EQ(Print("%3hb", kShorts), S_OK);
  EXPECT_EQ(buffer.written, "#16" + Bytes({1, 0, 2, 0, 3, 0}));
  // messages stays empty, so a definite block does not end the message.
  EXPECT_TRUE(buffer.messages.empty());
}

// No flag is set here, and the fake buffer's default gives most-significant-byte-first output, as
// 0x01020304 coming out as 1,2,3,4 shows.
TEST_F(BinaryTest, DefiniteBlockElementTypes) {
  const LONG longs[] = {0x01020304};
  const std::int64_t longLongs[] = {0x0102030405060708};
  const float floats[] = {1.0f};
  const double doubles[] = {-2.0};
  EXPECT_EQ(Print("%1lb", longs), S_OK);
  // "l" is a 32-bit, "I" a 64-bit, "z" a float and "Z" a double element; each header carries its
  // own byte count (4, 8, 4, 8), and with no size letter "%3b" writes bytes with count 3.
  EXPECT_EQ(Print("%1Ib", longLongs), S_OK);
  EXPECT_EQ(Print("%1zb", floats), S_OK);
  EXPECT_EQ(Print("%1Zb", doubles), S_OK);
  EXPECT_EQ(Print("%3b", kBytes), S_OK);
  EXPECT_EQ(buffer.written, "#14" + Bytes({1, 2, 3, 4}) + "#18" + Bytes({1, 2, 3, 4, 5, 6, 7, 8}) + "#14" +
                                Bytes({0x3F, 0x80, 0, 0}) + "#18" + Bytes({0xC0, 0, 0, 0, 0, 0, 0, 0}) + "#13" +
                                Bytes({1, 2, 3}));
}

TEST_F(BinaryTest, BlockHeaderDigits) {
  std::vector<BYTE> data(1234, 0x5A);
  // "*" takes the element count from the argument list, ahead of the pointer.
  EXPECT_EQ(Print("%*b", 1234, data.data()), S_OK);
  // 1234 bytes need four count digits, so the header is "#4" plus "1234", six characters before
  // the data.
  EXPECT_EQ(buffer.written.substr(0, 6), "#41234");
  EXPECT_EQ(buffer.written.size(), 6u + 1234u);
}

TEST_F(BinaryTest, EmptyBlocks) {
  const Array empty(SafeArrayCreateVector(VT_UI1, 0, 0));
  // "%0b" and an empty SAFEARRAY both give "#10", a one-digit count of zero; "%0B" gives the
  // indefinite header "#0" and its closing line feed.
  EXPECT_EQ(Print("%0b|%$Sb|%0B", kBytes, empty.get(), kBytes), S_OK);
  EXPECT_EQ(buffer.written, "#10|#10|#0\n");
}

TEST_F(BinaryTest, IndefiniteBlockEndsWithLineFeedButNotTheMessage) {
  EXPECT_EQ(Print("%2hB", kShorts), S_OK);
  // "#0" opens a block with no count, and a line feed follows the data.
  EXPECT_EQ(buffer.written, "#0" + Bytes({0, 1, 0, 2}) + "\n");
  EXPECT_TRUE(buffer.messages.empty());
  // No write carries the end flag, so the line feed is block data and not the end of the message.
  for (const auto& write : buffer.writes) EXPECT_FALSE(write.end);
}

TEST_F(BinaryTest, IndefiniteBlockWritesItsLineFeedAfterAFailedElement) {
  buffer.LimitWrites(1);  // the header and the element come out short
  EXPECT_EQ(Print("%1hB", kShorts), E_UNEXPECTED);
  // The expected text shows each write cut to one byte: "#" from the header, the first zero byte
  // of the short, then the one-byte line feed, which is still written after the element failed.
  EXPECT_EQ(buffer.written, std::string("#").append(1, '\0').append("\n"));
}

TEST_F(BinaryTest, BlockDataGoesOutAsBinary) {
  // Block data may end with the terminator's byte; the buffer is told it is data.
  EXPECT_EQ(Print("%3b", kBytes), S_OK);
  // The header goes out as text and the three data bytes as a single binary write.
  ASSERT_EQ(buffer.writes.size(), 2u);
  EXPECT_EQ(buffer.writes[0].op, "WriteText");
  EXPECT_EQ(buffer.writes[1].op, "WriteBinary");
}

TEST_F(BinaryTest, BlockCountIsRequiredFromAPointer) {
  // A missing count is E_UNEXPECTED, while a missing, null or wrongly typed pointer is
  // E_INVALIDARG.
  EXPECT_EQ(Print("%b", kBytes), E_UNEXPECTED);
  EXPECT_EQ(Print("%*hb", -2, kShorts), E_UNEXPECTED);  // a negative count is no count
  EXPECT_EQ(Print("%2hb", nullptr), E_INVALIDARG);
  EXPECT_EQ(Print("%2hb", kBytes), E_INVALIDARG);  // BYTE elements for a short block
  EXPECT_EQ(Print("%2hb"), E_INVALIDARG);
  // No refused item writes anything, not even its header.
  EXPECT_EQ(buffer.written, "");
}

TEST_F(BinaryTest, BlockHeaderCannotAnnounceMoreThanNineDigits) {
  // 999,999,999 longs would be a ten-digit byte count: refused before any
  // element is read.
  const LONG longs[] = {1};
  EXPECT_EQ(Print("%999999999lb", longs), E_INVALIDARG);
  EXPECT_EQ(buffer.written, "");
}

TEST_F(BinaryTest, BlockFromSafeArray) {
  const Array shorts = MakeArray<SHORT>(VT_I2, {1, 2, 3});
  // "%$S" takes the whole array, "%2$S" its first two elements, and "%9$S" is cut to the array's
  // three.
  EXPECT_EQ(Print("%$Shb", shorts.get()), S_OK);
  EXPECT_EQ(Print("%2$Shb", shorts.get()), S_OK);
  EXPECT_EQ(Print("%9$Shb", shorts.get()), S_OK);
  EXPECT_EQ(buffer.written, "#16" + Bytes({0, 1, 0, 2, 0, 3}) + "#14" + Bytes({0, 1, 0, 2}) + "#16" +
                                Bytes({0, 1, 0, 2, 0, 3}));
}

TEST_F(BinaryTest, BlockSafeArrayMustHoldTheItemsElements) {
  // Four bytes read as shorts would be eight bytes: refused.
  const Array bytes = MakeArray<BYTE>(VT_UI1, {1, 2, 3, 4});
  EXPECT_EQ(Print("%$Shb", bytes.get()), E_INVALIDARG);
  EXPECT_EQ(Print("%$SZb", bytes.get()), E_INVALIDARG);
  const Array doubles = MakeArray<double>(VT_R8, {1.0});
  // A byte block needs byte elements, so a VT_R8 array is refused, as is a null array.
  EXPECT_EQ(Print("%$Sb", doubles.get()), E_INVALIDARG);
  EXPECT_EQ(Print("%$Sb", static_cast<SAFEARRAY*>(nullptr)), E_INVALIDARG);
  EXPECT_EQ(buffer.written, "");
  // The unsigned twin of the element type carries the same bytes.
  const Array words = MakeArray<USHORT>(VT_UI2, {0xABCD});
  EXPECT_EQ(Print("%$Shb", words.get()), S_OK);
  // One short 0xABCD in big-endian order gives AB CD under the header "#12".
  EXPECT_EQ(buffer.written, "#12" + Bytes({0xAB, 0xCD}));
}

// ------------------------------------------------------------------ raw data

TEST_F(BinaryTest, RawDataByteOrders) {
  buffer.bigEndian = false;  // raw data do not consult the buffer's flag
  // Without "!o" raw shorts come out high byte first; "!ol" selects low byte first and "!ob" high
  // byte first.
  EXPECT_EQ(Print("%2hy|", kShorts), S_OK);
  EXPECT_EQ(Print("%2!olhy|", kShorts), S_OK);
  EXPECT_EQ(Print("%2!obhy|", kShorts), S_OK);
  // Raw data carry no "#" header and no line feed, only the element bytes.
  EXPECT_EQ(Print("%3y|", kBytes), S_OK);
  EXPECT_EQ(Print("%*y|", 2, kBytes), S_OK);
  EXPECT_EQ(Print("%2!oly", kBytes), S_OK);  // the "l" of "!ol" is no size letter
  EXPECT_EQ(buffer.written, Bytes({0, 1, 0, 2}) + "|" + Bytes({1, 0, 2, 0}) + "|" + Bytes({0, 1, 0, 2}) + "|" +
                                Bytes({1, 2, 3}) + "|" + Bytes({1, 2}) + "|" + Bytes({1, 2}));
}

TEST_F(BinaryTest, RawElementTypes) {
  const LONG longs[] = {0x01020304};
  const std::int64_t longLongs[] = {0x0102030405060708};
  // In "!oll" the first "l" is the byte order and the second the 32-bit size, so 0x01020304 comes
  // out as 4,3,2,1; "I" writes a 64-bit element high byte first.
  EXPECT_EQ(Print("%1ly%1!olly%1Iy", longs, longs, longLongs), S_OK);
  EXPECT_EQ(buffer.written,
            Bytes({1, 2, 3, 4}) + Bytes({4, 3, 2, 1}) + Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(BinaryTest, RawCountAndSource) {
  // Raw items keep the blocks' count rules: no count, or a negative one, is E_UNEXPECTED.
  EXPECT_EQ(Print("%y", kBytes), E_UNEXPECTED);
  EXPECT_EQ(Print("%*y", -3, kBytes), E_UNEXPECTED);
  EXPECT_EQ(Print("%2y", nullptr), E_INVALIDARG);
  EXPECT_EQ(buffer.written, "");
  const Array shorts = MakeArray<SHORT>(VT_I2, {1, 2});
  // "%9$S" is cut to the two elements, "%1!ol$S" writes only the first element low byte first as
  // 1,0, and "%0$S" writes nothing.
  EXPECT_EQ(Print("%$Shy|%9$Shy|%1!ol$Shy|%0$Shy", shorts.get(), shorts.get(), shorts.get(), shorts.get()), S_OK);
  EXPECT_EQ(buffer.written, Bytes({0, 1, 0, 2}) + "|" + Bytes({0, 1, 0, 2}) + "|" + Bytes({1, 0}) + "|");
}

TEST_F(BinaryTest, RawSafeArrayMustHoldTheItemsElements) {
  const Array bytes = MakeArray<BYTE>(VT_UI1, {1, 2, 3});
  // Three bytes read as shorts or as 64-bit elements are refused; with no size letter they go out
  // as bytes.
  EXPECT_EQ(Print("%$Shy", bytes.get()), E_INVALIDARG);
  EXPECT_EQ(Print("%$SIy", bytes.get()), E_INVALIDARG);
  EXPECT_EQ(Print("%$Sy", bytes.get()), S_OK);
  EXPECT_EQ(buffer.written, Bytes({1, 2, 3}));
}

TEST_F(BinaryTest, ShortWriteOfDataIsUnexpected) {
  // Four data bytes do not fit the three-byte limit, and the item reports the short write as
  // E_UNEXPECTED.
  buffer.LimitWrites(3);
  EXPECT_EQ(Print("%2hy", kShorts), E_UNEXPECTED);
}

TEST_F(BinaryTest, LargeSwappedBlockKeepsEveryElement) {
  std::vector<SHORT> values(10000);
  // i*7-3000 wraps in size_t for i below 429, but the cast keeps the low 16 bits, so values start
  // at -3000, climb past 32767 and wrap, varying both bytes.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<SHORT>(i * 7 - 3000);
  EXPECT_EQ(Print("%*hb", static_cast<LONG>(values.size()), values.data()), S_OK);
  ASSERT_EQ(buffer.written.size(), 7u + 20000u);
  // 10000 shorts make 20000 bytes, five count digits, so the header "#5" plus "20000" is seven
  // characters.
  EXPECT_EQ(buffer.written.substr(0, 7), "#520000");
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Each element is rebuilt high byte then low byte; any element swapped, dropped or shifted
    // fails at its index.
    const auto hi = static_cast<unsigned char>(buffer.written[7 + 2 * i]);
    const auto lo = static_cast<unsigned char>(buffer.written[8 + 2 * i]);
    ASSERT_EQ(static_cast<SHORT>((hi << 8) | lo), values[i]) << i;
  }
}

}  // namespace
