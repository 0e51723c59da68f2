// Definite-length block and raw binary items of the scan engine, and the
// byte-order reversal.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formattedio/BlockReaders.h"
#include "formattedio/FormattedIo.h"
#include "platform/ComSafeArray.h"
#include "platform/OleAuto.h"
#include "tests/support/FakeReadBuffer.h"

namespace {

using zv::test::FakeReadBuffer;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// The elements of a one-dimensional SAFEARRAY, checked for its type and bounds.
template <class T>
std::vector<T> Elements(SAFEARRAY* array, VARTYPE expected) {
  std::vector<T> out;
  if (array == nullptr) return out;
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, expected);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  LONG lower = -1;
  SafeArrayGetLBound(array, 1, &lower);
  EXPECT_EQ(lower, 0);
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  const T* first = static_cast<const T*>(data);
  out.assign(first, first + array->rgsabound[0].cElements);
  SafeArrayUnaccessData(array);
  return out;
}

// ---------------------------------------------------------------- blocks into an array

struct BlockCase {
  const char* format;
  LONG capacity;  // the "#" argument
  bool bigEndian;
  std::string reply;
  HRESULT result;
  std::vector<SHORT> stored;  // the whole array afterwards (filled with 0x7777 before)
  LONG count;                 // what the count pointer receives (-9: untouched)
  std::string unread;
};

class ShortBlockTest : public testing::TestWithParam<BlockCase> {};

TEST_P(ShortBlockTest, StoresWhatFitsInTheHostOrder) {
  const BlockCase& c = GetParam();
  FakeReadBuffer buffer(c.reply);
  buffer.SetBigEndian(c.bigEndian);
  const std::size_t size = c.stored.size();
  auto array = std::make_unique<SHORT[]>(size);
  for (std::size_t i = 0; i < size; ++i) array[i] = 0x7777;
  LONG count = c.capacity;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, c.format, &count, array.get()), c.result);
  EXPECT_EQ(std::vector<SHORT>(array.get(), array.get() + size), c.stored);
  EXPECT_EQ(count, c.count == -9 ? c.capacity : c.count);
  EXPECT_EQ(buffer.Unread(), c.unread);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ShortBlockTest,
    testing::Values(
        // "#14" and four bytes: two 16-bit elements, in either byte order.
        BlockCase{"%#hb",
                  10,
                  true,
                  "#14" + Bytes({1, 2, 3, 4}) + ";rest\n",
                  S_MORE_DATA,
                  {0x0102, 0x0304, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777},
                  2,
                  ";rest\n"},
        BlockCase{"%#hb",
                  10,
                  false,
                  "#14" + Bytes({1, 2, 3, 4}) + ";rest\n",
                  S_MORE_DATA,
                  {0x0201, 0x0403, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777},
                  2,
                  ";rest\n"},
        // A block longer than the array: what fits is stored, all its data consumed.
        BlockCase{"%#hb", 1, true, "#14" + Bytes({1, 2, 3, 4}) + ";rest\n", S_MORE_DATA, {0x0102}, 1, ";rest\n"},
        // The block ends the message: the terminator after it is not data.
        BlockCase{"%#hb", 4, true, "#14" + Bytes({0, 10, 0, 11}) + "\n", S_OK, {10, 11, 0x7777, 0x7777}, 2, "\n"},
        // A terminator byte inside the block is data.
        BlockCase{"%#hb", 2, true, "#14" + Bytes({10, 10, 0, 10}) + "\n", S_OK, {0x0A0A, 0x000A}, 2, "\n"},
        // "#0": no length, the array's capacity is read.
        BlockCase{
            "%#hb", 2, true, "#0" + Bytes({0, 1, 0, 2, 0, 3}) + "\n", S_MORE_DATA, {1, 2}, 2, Bytes({0, 3}) + "\n"},
        // The header must stand at the current position and be well formed.
        BlockCase{"%#hb", 2, true, " #14abcd\n", E_UNEXPECTED, {0x7777, 0x7777}, -9, "#14abcd\n"},
        BlockCase{"%#hb", 2, true, "#x4abcd\n", E_UNEXPECTED, {0x7777, 0x7777}, -9, "4abcd\n"},
        BlockCase{"%#hb", 2, true, "#2a4abcd\n", E_UNEXPECTED, {0x7777, 0x7777}, -9, "4abcd\n"},
        BlockCase{"%#hb", 2, true, "#2-4abcd\n", E_UNEXPECTED, {0x7777, 0x7777}, -9, "4abcd\n"},
        BlockCase{"%#hb", 2, true, "#\n", E_UNEXPECTED, {0x7777, 0x7777}, -9, ""},
        BlockCase{"%#hb", 2, true, "#312", E_UNEXPECTED, {0x7777, 0x7777}, -9, ""},
        BlockCase{"%#hb", 2, true, "#14", E_UNEXPECTED, {0x7777, 0x7777}, -9, ""},
        // A negative count is no count, which an array cannot do without.
        BlockCase{"%#hb",
                  -5,
                  true,
                  "#210" + Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) + "\n",
                  E_UNEXPECTED,
                  {0x7777},
                  -9,
                  Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) + "\n"}));

TEST(BlockScan, ElementTypesByLetter) {
  FakeReadBuffer buffer("#18" + Bytes({0x3F, 0xF8, 0, 0, 0, 0, 0, 0}) + "#14" + Bytes({0x40, 0x20, 0, 0}) + "#12" +
                        Bytes({0xAB, 0xCD}) + "\n");
  LONG one = 1;
  double d = 0;
  LONG oneFloat = 1;
  float f = 0;
  LONG two = 2;
  BYTE bytes[2] = {0, 0};
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%#Zb%#zb%#b", &one, &d, &oneFloat, &f, &two, bytes), S_OK);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(bytes[1], 0xCD);

  // With the byte-order flag off, float data arrive unchanged.
  const float host[2] = {-0.5f, 8.25f};
  std::string data(reinterpret_cast<const char*>(host), sizeof(host));
  FakeReadBuffer little("#18" + data + "\n");
  little.SetBigEndian(false);
  LONG capacity = 2;
  float got[2] = {0, 0};
  EXPECT_EQ(CFormattedIo::Scanf(&little, nullptr, "%#zb", &capacity, got), S_OK);
  EXPECT_EQ(got[0], -0.5f);
  EXPECT_EQ(got[1], 8.25f);

  FakeReadBuffer longs("#18" + Bytes({0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFE}) + "\n");
  LONG n = 2;
  LONG values[2] = {0, 0};
  EXPECT_EQ(CFormattedIo::Scanf(&longs, nullptr, "%#lb", &n, values), S_OK);
  EXPECT_EQ(values[0], 256);
  EXPECT_EQ(values[1], -2);

  FakeReadBuffer wide("#18" + Bytes({0, 0, 0, 1, 0, 0, 0, 2}) + "\n");
  LONG m = 1;
  LONGLONG w = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&wide, nullptr, "%#Ib", &m, &w), S_OK);
  EXPECT_EQ(w, 0x0000000100000002LL);
}

TEST(BlockScan, LargeElementCountsAreComputedIn64Bits) {
  // 2^29 doubles are 4 GiB: in 32 bits the capacity would wrap to 0.
  FakeReadBuffer buffer("#18" + Bytes({0x3F, 0xF8, 0, 0, 0, 0, 0, 0}) + "\n");
  LONG capacity = 1 << 29;
  double value = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%#Zb", &capacity, &value), S_OK);
  EXPECT_EQ(value, 1.5);
  EXPECT_EQ(capacity, 1);
}

TEST(BlockScan, RestOfAHugeBlockIsSkippedInSmallPieces) {
  // The header announces 999,999,999 bytes; the instrument sends 20000 and ends.
  std::string data(20000, '\x5A');
  FakeReadBuffer buffer("#9999999999" + data, 4096);
  LONG capacity = 4;
  BYTE kept[4] = {0, 0, 0, 0};
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%#b", &capacity, kept), S_OK);
  EXPECT_EQ(capacity, 4);
  EXPECT_EQ(kept[3], 0x5A);
  EXPECT_EQ(buffer.Unread(), "");
  EXPECT_LE(buffer.MaxBinaryRequest(), 64 * 1024);
}

TEST(BlockScan, RestOfABlockBeyondTheCountIsSkippedIntoASafeArrayToo) {
  std::string data(30000, '\x01');
  FakeReadBuffer buffer("#530000" + data + ";\n", 1000);
  LONG count = 3;
  SAFEARRAY* array = nullptr;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%#$Shb", &count, &array), S_MORE_DATA);
  EXPECT_EQ(Elements<SHORT>(array, VT_I2), (std::vector<SHORT>{0x0101, 0x0101, 0x0101}));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(buffer.Unread(), ";\n");
  EXPECT_LE(buffer.MaxBinaryRequest(), 64 * 1024);
  SafeArrayDestroy(array);
}

// ---------------------------------------------------------------- blocks into a SAFEARRAY

TEST(BlockScan, SafeArrayReplacesTheCallersArray) {
  const std::string block = "#14" + Bytes({1, 2, 3, 4}) + ";\n";
  {
    FakeReadBuffer buffer(block);
    SAFEARRAY* array = SafeArrayCreateVector(VT_I2, 0, 7);  // replaced and freed
    EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%$Shb", &array), S_MORE_DATA);
    EXPECT_EQ(Elements<SHORT>(array, VT_I2), (std::vector<SHORT>{0x0102, 0x0304}));
    EXPECT_EQ(buffer.Unread(), ";\n");
    SafeArrayDestroy(array);
  }
  {
    FakeReadBuffer buffer(block);
    LONG count = 1;
    SAFEARRAY* array = nullptr;
    EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%#$Shb", &count, &array), S_MORE_DATA);
    EXPECT_EQ(Elements<SHORT>(array, VT_I2), (std::vector<SHORT>{0x0102}));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(buffer.Unread(), ";\n");
    SafeArrayDestroy(array);
  }
  {
    FakeReadBuffer buffer("#15" + Bytes({1, 2, 3, 4, 5}) + "\n");
    SAFEARRAY* array = nullptr;
    EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%$SZb", &array), S_OK);
    EXPECT_EQ(Elements<double>(array, VT_R8).size(), 0u);
    SafeArrayDestroy(array);
  }
}

TEST(BlockScan, FailedReadLeavesTheCallersSafeArray) {
  FakeReadBuffer buffer("#14" + Bytes({1, 2, 3, 4}) + "\n", 4);
  buffer.FailAt(4);
  SAFEARRAY* original = SafeArrayCreateVector(VT_I2, 0, 1);
  SAFEARRAY* array = original;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%$Shb", &array), FakeReadBuffer::kDeviceError);
  EXPECT_EQ(array, original);
  SafeArrayDestroy(array);
}

TEST(BlockScan, LengthZeroWithoutACountIsRefused) {
  FakeReadBuffer buffer("#0abcd\n");
  SAFEARRAY* array = nullptr;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%$Sb", &array), E_UNEXPECTED);
  EXPECT_EQ(array, nullptr);
  FakeReadBuffer skipped("#0abcd\n");
  EXPECT_EQ(CFormattedIo::Scanf(&skipped, nullptr, "%*b"), E_UNEXPECTED);
}

TEST(BlockScan, SuppressedBlockIsDroppedAndCounted) {
  FakeReadBuffer buffer("#16" + Bytes({1, 2, 3, 4, 5, 6}) + ",7\n");
  LONG count = -9;
  LONG after = 0;
  const zv::FormatArg list[] = {&count, &after};
  zv::FormatArgs args{std::span<const zv::FormatArg>(list)};
  count = 0;  // the count the item gives: none needed for a block with a length
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%*#hb,%d", args), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(after, 7);
  EXPECT_EQ(args.Consumed(), 2u);
}

// ---------------------------------------------------------------- raw data

struct RawCase {
  const char* format;
  std::vector<SHORT> expected;
};

class RawByteOrderTest : public testing::TestWithParam<RawCase> {};

TEST_P(RawByteOrderTest, FollowsTheItemsByteOrder) {
  FakeReadBuffer buffer(Bytes({1, 2, 3, 4}) + "\n");
  SHORT values[2] = {0, 0};
  // Raw data at the start of a message go straight from the device: the
  // terminator behind them has not arrived yet.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, GetParam().format, values), S_MORE_DATA);
  EXPECT_EQ(std::vector<SHORT>(values, values + 2), GetParam().expected);
  EXPECT_EQ(buffer.Unread(), "\n");
}

INSTANTIATE_TEST_SUITE_P(Raw, RawByteOrderTest,
                         testing::Values(RawCase{"%2!olhy", {0x0201, 0x0403}}, RawCase{"%2!obhy", {0x0102, 0x0304}},
                                         RawCase{"%2hy", {0x0102, 0x0304}}));

TEST(RawScan, TheLOfLittleEndianIsNotASizeLetter) {
  FakeReadBuffer buffer(Bytes({1, 2, 3}) + "\n");
  BYTE values[3] = {0, 0, 0};
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%3!oly", values), S_MORE_DATA);
  EXPECT_EQ(values[2], 3);
}

// Raw data without a count go to the end of the message, also when the whole
// message is already buffered (chunks served from the buffer say S_OK).
TEST(RawScan, SafeArrayWithoutCountReadsTheWholeMessage) {
  for (const LONG fillSize : {4096, 700, 1}) {
    std::string data;
    for (int i = 0; i < 1300; ++i) {
      data += static_cast<char>(i >> 8);
      data += static_cast<char>(i & 0xFF);
    }
    FakeReadBuffer buffer(data + "\n", fillSize);
    SAFEARRAY* array = nullptr;
    LONG count = -1;
    EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%#$Shy", &count, &array), S_OK) << fillSize;
    const std::vector<SHORT> values = Elements<SHORT>(array, VT_I2);
    ASSERT_EQ(values.size(), 1300u) << fillSize;
    for (int i = 0; i < 1300; ++i) ASSERT_EQ(values[i], i) << fillSize;
    EXPECT_EQ(count, 1300);
    SafeArrayDestroy(array);
  }
}

TEST(RawScan, SuppressedWithoutCountDropsTheRestOfTheMessage) {
  FakeReadBuffer buffer("a" + std::string(10000, 'x') + "\n", 1000);
  char first = 0;
  LONG count = -1;  // no count
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%c%*#y", &first, &count), S_OK);
  EXPECT_EQ(first, 'a');
  EXPECT_EQ(count, 0);
  EXPECT_EQ(buffer.Unread(), "");
}

TEST(RawScan, ArrayWithoutCountIsRefused) {
  FakeReadBuffer buffer("abcd\n");
  BYTE values[4] = {0, 0, 0, 0};
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%y", values), E_UNEXPECTED);
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%4y", nullptr), E_INVALIDARG);
  EXPECT_EQ(buffer.Unread(), "abcd\n");
}

// ---------------------------------------------------------------- byte order

TEST(SwapByteOrder, ReversesTheBytesOfEachElement) {
  SHORT s[2] = {0x0102, static_cast<SHORT>(0xA0B0)};
  EXPECT_EQ(SwapByteOrder(s, 2), S_OK);
  EXPECT_EQ(s[0], 0x0201);
  EXPECT_EQ(s[1], static_cast<SHORT>(0xB0A0));

  LONG l = 0x01020304;
  SwapByteOrder(&l, 1);
  EXPECT_EQ(l, 0x04030201);

  LONGLONG ll = 0x0102030405060708LL;
  SwapByteOrder(&ll, 1);
  EXPECT_EQ(ll, 0x0807060504030201LL);

  // Reals are reversed as words: reversing twice gives the value back, once
  // gives the value whose bytes are those of the original in reverse order.
  const double d = 1.5;  // 3F F8 00 00 00 00 00 00
  double swapped = d;
  SwapByteOrder(&swapped, 1);
  unsigned char bytes[8];
  std::memcpy(bytes, &swapped, 8);
  EXPECT_EQ(bytes[0], 0x3F);
  EXPECT_EQ(bytes[1], 0xF8);
  SwapByteOrder(&swapped, 1);
  EXPECT_EQ(swapped, d);

  float f = 2.5f;  // 40 20 00 00
  SwapByteOrder(&f, 1);
  std::memcpy(bytes, &f, 4);
  EXPECT_EQ(bytes[0], 0x40);
  EXPECT_EQ(bytes[1], 0x20);

  EXPECT_EQ(SwapByteOrder(s, 0), S_OK);
}

}  // namespace
