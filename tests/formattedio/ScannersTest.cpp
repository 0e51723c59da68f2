// Number, character, string and enum items of the scan engine, read through
// CFormattedIo::Scanf from a scripted reply.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "formattedio/FormattedIo.h"
#include "formattedio/Scanners.h"
#include "platform/CString.h"
#include "platform/OleAuto.h"
#include "tests/support/FakeEnumFormatter.h"
#include "tests/support/FakeReadBuffer.h"

namespace {

using zv::test::FakeEnumFormatter;
using zv::test::FakeReadBuffer;

// ---------------------------------------------------------------- integers

enum class IntType { kByte, kShort, kLong, kLongLong };

// One row of the integer table: the format, the reply text, which destination type to pass, the
// expected status, the expected value and the text that must still be unread afterward.
struct IntegerCase {
  const char* format;
  const char* reply;
  IntType type;
  // In the success rows, S_OK goes with an empty unread text and S_MORE_DATA with text left over,
  // so the status reports whether the item reached the end of the message.
  HRESULT result;
  long long value;  // expected when the result is a success
  // Compared with buffer.Unread() after the call; S_OK rows expect "", so the closing line feed is
  // consumed when an item reaches the end of the message.
  const char* unread;
};

// Reads one integer item into a destination of the row's type; a failed item
// must leave the destination as it was (the sentinel).
HRESULT ScanOneInteger(FakeReadBuffer& buffer, const IntegerCase& c, long long* value) {
  // 99 fits in every destination type, including BYTE, so a failed item that still wrote to its
  // destination shows up as a changed value.
  constexpr long long kSentinel = 99;
  HRESULT hr = E_FAIL;
  // Each branch passes a pointer of the row's width, so the scanner checks the range against that
  // type; for example "%bd" needs a BYTE and "%Id" a LONGLONG. The result is widened into *value.
  switch (c.type) {
    case IntType::kByte: {
      BYTE v = kSentinel;
      hr = CFormattedIo::Scanf(&buffer, nullptr, c.format, &v);
      *value = v;
      break;
    }
    case IntType::kShort: {
      SHORT v = kSentinel;
      hr = CFormattedIo::Scanf(&buffer, nullptr, c.format, &v);
      *value = v;
      break;
    }
    case IntType::kLong: {
      LONG v = kSentinel;
      hr = CFormattedIo::Scanf(&buffer, nullptr, c.format, &v);
      *value = v;
      break;
    }
    case IntType::kLongLong: {
      LONGLONG v = kSentinel;
      hr = CFormattedIo::Scanf(&buffer, nullptr, c.format, &v);
      *value = v;
      break;
    }
  }
  // Only failures are checked here; on success the caller compares the value with the row's
  // expectation.
  if (FAILED(hr)) {
    EXPECT_EQ(*value, kSentinel) << c.format << " on " << c.reply;
  }
  return hr;
}

class IntegerScanTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerScanTest, ReadsTheValueStatusAndLeavesTheRest) {
  const IntegerCase& c = GetParam();
  FakeReadBuffer buffer(c.reply);
  long long value = 0;
  // The format and reply are streamed into each message so a failing row can be found in the long
  // table.
  EXPECT_EQ(ScanOneInteger(buffer, c, &value), c.result) << c.format << " on " << c.reply;
  // The value is compared only for expected successes, because ScanOneInteger has already checked
  // the sentinel on failure.
  if (SUCCEEDED(c.result)) {
    EXPECT_EQ(value, c.value) << c.format << " on " << c.reply;
  }
  EXPECT_EQ(buffer.Unread(), c.unread) << c.format << " on " << c.reply;
}

// Traces: "%3d" on "  -1234" skips the blanks, then its width of 3 covers '-', '1' and '2', giving
// -12 and leaving "34\n". "%2x" on "0x1" spends both width characters on the prefix with no digit
// after it, so it fails and leaves "1\n". "%i" on "0x10" reads only the 0, since base 10 stops at
// the x. Range rows: 255 fits a BYTE and 256 does not; the largest LONGLONG the rows accept is
// 9223372036854775806.
INSTANTIATE_TEST_SUITE_P(
    Integers, IntegerScanTest,
    testing::Values(IntegerCase{"%d", "42\n", IntType::kLong, S_OK, 42, ""},
                    IntegerCase{"%d", "  -17;x\n", IntType::kLong, S_MORE_DATA, -17, ";x\n"},
                    IntegerCase{"%d", "+8\n", IntType::kLong, S_OK, 8, ""},
                    // Base 16 with and without its prefix; a width of 1 stops after the 0.
                    IntegerCase{"%x", "0x1F\n", IntType::kLong, S_OK, 31, ""},
                    IntegerCase{"%x", "0X1F\n", IntType::kLong, S_OK, 31, ""},
                    IntegerCase{"%x", "1f\n", IntType::kLong, S_OK, 31, ""},
                    IntegerCase{"%x", "0;\n", IntType::kLong, S_MORE_DATA, 0, ";\n"},
                    IntegerCase{"%1x", "012\n", IntType::kLong, S_MORE_DATA, 0, "12\n"},
                    IntegerCase{"%x", "0xg\n", IntType::kLong, E_UNEXPECTED, 0, ""},
                    IntegerCase{"%2x", "0x1\n", IntType::kLong, E_UNEXPECTED, 0, "1\n"},
                    // Base 8; i reads base 10 without looking for a prefix.
                    IntegerCase{"%o", "78\n", IntType::kLong, S_MORE_DATA, 7, "8\n"},
                    IntegerCase{"%i", "010\n", IntType::kLong, S_OK, 10, ""},
                    IntegerCase{"%i", "0x10\n", IntType::kLong, S_MORE_DATA, 0, "x10\n"},
                    // A sign needs a digit after it, within the width and the message.
                    IntegerCase{"%d", "-a\n", IntType::kLong, E_UNEXPECTED, 0, ""},
                    IntegerCase{"%d", "-\n", IntType::kLong, E_UNEXPECTED, 0, ""},
                    IntegerCase{"%1d", "-5\n", IntType::kLong, E_UNEXPECTED, 0, "5\n"},
                    IntegerCase{"%d", "x5\n", IntType::kLong, E_UNEXPECTED, 0, "x5\n"},
                    IntegerCase{"%d", "\n", IntType::kLong, E_UNEXPECTED, 0, "\n"},
                    // The width counts sign and digits, not the blanks before them.
                    IntegerCase{"%3d", "12345\n", IntType::kLong, S_MORE_DATA, 123, "45\n"},
                    IntegerCase{"%3d", "  -1234\n", IntType::kLong, S_MORE_DATA, -12, "34\n"},
                    // Ranges of the destinations; values never wrap.
                    IntegerCase{"%bd", "255\n", IntType::kByte, S_OK, 255, ""},
                    IntegerCase{"%bd", "256\n", IntType::kByte, E_UNEXPECTED, 0, ""},
                    IntegerCase{"%bd", "-1\n", IntType::kByte, E_UNEXPECTED, 0, ""},
                    IntegerCase{"%hd", "-32768\n", IntType::kShort, S_OK, -32768, ""},
                    IntegerCase{"%hd", "32768\n", IntType::kShort, E_UNEXPECTED, 0, ""},
                    IntegerCase{"%hx", "7fff\n", IntType::kShort, S_OK, 32767, ""},
                    IntegerCase{"%hx", "8000\n", IntType::kShort, E_UNEXPECTED, 0, ""},
                    IntegerCase{"%ho", "100000\n", IntType::kShort, E_UNEXPECTED, 0, ""},
                    IntegerCase{"%ld", "2147483647\n", IntType::kLong, S_OK, 2147483647LL, ""},
                    IntegerCase{"%d", "-2147483649\n", IntType::kLong, E_UNEXPECTED, 0, ""},
                    IntegerCase{"%u", "-5\n", IntType::kLong, S_OK, -5, ""},
                    IntegerCase{"%Id", "9223372036854775806\n", IntType::kLongLong, S_OK, 9223372036854775806LL, ""},
                    IntegerCase{"%Id", "9223372036854775807\n", IntType::kLongLong, E_UNEXPECTED, 0, ""},
                    IntegerCase{"%Id", "-9223372036854775808\n", IntType::kLongLong, E_UNEXPECTED, 0, ""},
                    IntegerCase{"%Id", "99999999999999999999\n", IntType::kLongLong, E_UNEXPECTED, 0, ""},
                    IntegerCase{"%Id", "0000000000000000000000000000000000000000000000000000000000000000000007\n",
                                IntType::kLongLong, S_OK, 7, ""}));

// A second constructor argument of 1 builds the same reply differently. The item must still skip
// the blanks, store 12345, stop at ';' and report S_MORE_DATA, just as it would for a reply in one
// piece.
TEST(IntegerScan, ReplyArrivingInPiecesReadsTheSame) {
  FakeReadBuffer buffer("  12345;\n", 1);
  LONG value = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%d", &value), S_MORE_DATA);
  EXPECT_EQ(value, 12345);
  EXPECT_EQ(buffer.Unread(), ";\n");
}

// The 'V' ends the number but is not consumed by it; %c reads it, and only the line feed remains,
// so the status is S_OK.
TEST(IntegerScan, CharacterThatEndsTheMessageIsLeftForTheNextItem) {
  FakeReadBuffer buffer("5V\n");
  LONG value = 0;
  char unit = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%d%c", &value, &unit), S_OK);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(unit, 'V');
}

// "%*d" reads the 1 but takes no destination from the list, so the only argument goes to the
// second item and Consumed() counts one.
TEST(IntegerScan, SuppressedItemReadsAndTakesNoDestination) {
  FakeReadBuffer buffer("1 2\n");
  LONG value = 0;
  // Passing an explicit FormatArgs object, rather than variadic pointers, lets the test ask
  // afterward how many destinations were used.
  const zv::FormatArg list[] = {&value};
  zv::FormatArgs args{std::span<const zv::FormatArg>(list)};
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%*d%d", args), S_OK);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(args.Consumed(), 1u);
}

// Leading blanks, a sign and a 0x prefix are accepted in base 16. "0xg" converts only its "0" and
// returns S_OK, unlike the "%x" scan item, which refuses the same text in the table. An empty
// string or a bare sign fails, and a null destination gives E_POINTER.
TEST(ConvertInteger, FollowsTheCLibraryConversion) {
  LONG v = 0;
  EXPECT_EQ(ConvertInteger<LONG>("  -0x1f", &v, 16), S_OK);
  EXPECT_EQ(v, -31);
  EXPECT_EQ(ConvertInteger<LONG>("0xg", &v, 16), S_OK);  // "0" converts, the x does not
  EXPECT_EQ(v, 0);
  EXPECT_EQ(ConvertInteger<LONG>("", &v, 10), E_UNEXPECTED);
  EXPECT_EQ(ConvertInteger<LONG>("-", &v, 10), E_UNEXPECTED);
  EXPECT_EQ(ConvertInteger<LONG>("7", nullptr, 10), E_POINTER);
  BYTE b = 0;
  // Eight binary ones make 255, the largest BYTE, so the conversion accepts it.
  EXPECT_EQ(ConvertInteger<BYTE>("11111111", &b, 2), S_OK);
  EXPECT_EQ(b, 255);
}

// Hex letters are accepted in either case. Any base other than 2, 8, 10 or 16 rejects every
// character, even '1' in base 3.
TEST(IsDigitInBase, KnowsBasesTwoEightTenAndSixteenOnly) {
  EXPECT_TRUE(IsDigitInBase('1', 2));
  EXPECT_FALSE(IsDigitInBase('2', 2));
  EXPECT_TRUE(IsDigitInBase('7', 8));
  EXPECT_FALSE(IsDigitInBase('8', 8));
  EXPECT_TRUE(IsDigitInBase('9', 10));
  EXPECT_FALSE(IsDigitInBase('a', 10));
  EXPECT_TRUE(IsDigitInBase('F', 16));
  EXPECT_TRUE(IsDigitInBase('a', 16));
  EXPECT_FALSE(IsDigitInBase('g', 16));
  EXPECT_FALSE(IsDigitInBase('1', 3));
}

// ---------------------------------------------------------------- reals

struct RealCase {
  const char* format;
  const char* reply;
  // Selects a float destination, used with "%f", instead of a double, used with the 'l' forms.
  bool isFloat;
  HRESULT result;
  double value;
  const char* unread;
};

class RealScanTest : public testing::TestWithParam<RealCase> {};

TEST_P(RealScanTest, ReadsTheValueStatusAndLeavesTheRest) {
  const RealCase& c = GetParam();
  FakeReadBuffer buffer(c.reply);
  // The -99 sentinel is set in both paths (f for float) and copied into value, so one failure
  // check covers both destination types.
  double value = -99;
  HRESULT hr = E_FAIL;
  if (c.isFloat) {
    float f = -99;
    hr = CFormattedIo::Scanf(&buffer, nullptr, c.format, &f);
    value = f;
  } else {
    hr = CFormattedIo::Scanf(&buffer, nullptr, c.format, &value);
  }
  EXPECT_EQ(hr, c.result) << c.format << " on " << c.reply;
  if (SUCCEEDED(c.result)) {
    // Float results are compared at float precision, because the expected value is stored as a
    // double and is rounded when converted to float.
    if (c.isFloat)
      EXPECT_FLOAT_EQ(static_cast<float>(value), static_cast<float>(c.value)) << c.reply;
    else
      EXPECT_DOUBLE_EQ(value, c.value) << c.reply;
  } else {
    // A refused real must leave its destination untouched.
    EXPECT_EQ(value, -99) << c.reply;
  }
  EXPECT_EQ(buffer.Unread(), c.unread) << c.format << " on " << c.reply;
}

// Traces: "%4lf" on "  -1.55" skips the blanks, then its width of 4 takes "-1.5" and leaves "5\n".
// "+-1" consumes the first sign, fails on the second and leaves "-1\n". "1e+" consumes the
// exponent mark and its sign with no digits and still yields 1.0 with S_OK. For float, 1e-39 is
// refused while the smaller 1e-320 passes as 0.
INSTANTIATE_TEST_SUITE_P(
    Reals, RealScanTest,
    testing::Values(
        RealCase{"%lf", "1.5e3\n", false, S_OK, 1500.0, ""}, RealCase{"%le", "  -0.25\n", false, S_OK, -0.25, ""},
        RealCase{"%lg", ".5E-1x\n", false, S_MORE_DATA, 0.05, "x\n"}, RealCase{"%lE", "7.\n", false, S_OK, 7.0, ""},
        // A second point, a sign after digits and a lone exponent mark end the number.
        RealCase{"%lf", "1.2.3\n", false, S_MORE_DATA, 1.2, ".3\n"},
        RealCase{"%lf", "12-3\n", false, S_MORE_DATA, 12.0, "-3\n"}, RealCase{"%lf", "1e+\n", false, S_OK, 1.0, ""},
        RealCase{"%lf", "e5\n", false, E_UNEXPECTED, 0, "e5\n"},
        RealCase{"%lf", "+-1\n", false, E_UNEXPECTED, 0, "-1\n"}, RealCase{"%lf", ".\n", false, E_UNEXPECTED, 0, ""},
        // Width.
        RealCase{"%3lf", "12345\n", false, S_MORE_DATA, 123.0, "45\n"},
        RealCase{"%4lf", "  -1.55\n", false, S_MORE_DATA, -1.5, "5\n"},
        // Overflow is refused, underflow reads as 0.
        RealCase{"%lf", "1e400\n", false, E_UNEXPECTED, 0, ""}, RealCase{"%lf", "-1e400\n", false, E_UNEXPECTED, 0, ""},
        RealCase{"%lf", "1e-400\n", false, S_OK, 0.0, ""},
        RealCase{"%lf", "1.7976931348623157e308\n", false, S_OK, 1.7976931348623157e308, ""},
        // Float range: the magnitudes in between are refused, tiny ones pass as 0.
        RealCase{"%f", "2.5\n", true, S_OK, 2.5, ""}, RealCase{"%f", "1e39\n", true, E_UNEXPECTED, 0, ""},
        RealCase{"%f", "1e-39\n", true, E_UNEXPECTED, 0, ""}, RealCase{"%f", "0\n", true, S_OK, 0.0, ""},
        RealCase{"%f", "1e-320\n", true, S_OK, 0.0, ""},
        RealCase{"%f", "3.4028234663852886e38\n", true, S_OK, 3.4028234663852886e38, ""}));

TEST(RealScan, DoesNotDependOnTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The string is copied because the pointer returned by setlocale may be overwritten by the next
  // setlocale call.
  const std::string saved = previous != nullptr ? previous : "C";
  bool switched = false;
  // Several spellings of decimal-comma locales are tried, because installed locale names differ
  // between systems.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      switched = true;
      break;
    }
  }
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma is installed";
  // Under a comma locale, a locale-following parser would treat ',' as the decimal point. Here the
  // expected result reads '.' as the point and stops at ','.
  FakeReadBuffer buffer("1.5,2\n");
  double value = 0;
  const HRESULT hr = CFormattedIo::Scanf(&buffer, nullptr, "%lf", &value);
  // The locale is restored right after the call, before the checks, so nothing after the call runs
  // under the changed locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(hr, S_MORE_DATA);
  EXPECT_EQ(value, 1.5);
  EXPECT_EQ(buffer.Unread(), ",2\n");
}

// In a base other than 10 the text is read as a signed 32-bit whole number. "10" in base 16 gives
// 16, "7FFFFFFE" is accepted and "7FFFFFFF" is already refused.
TEST(ConvertReal, OtherBasesReadASigned32BitNumber) {
  double d = 0;
  EXPECT_EQ(ConvertReal<double>("10", &d, 16), S_OK);
  EXPECT_EQ(d, 16.0);
  EXPECT_EQ(ConvertReal<double>("7FFFFFFF", &d, 16), E_UNEXPECTED);
  EXPECT_EQ(ConvertReal<double>("7FFFFFFE", &d, 16), S_OK);
  EXPECT_EQ(d, 2147483646.0);
  EXPECT_EQ(ConvertReal<double>("zz", &d, 16), E_UNEXPECTED);
  EXPECT_EQ(ConvertReal<double>("1", nullptr, 10), E_POINTER);
}

// ---------------------------------------------------------------- characters and strings

// 8-bit destinations are allocated at their exact size, so that the
// sanitizers see any byte written past them.
std::unique_ptr<char[]> Buffer(std::size_t size, char fill = '#') {
  auto b = std::make_unique<char[]>(size);
  // The '#' fill marks every byte the scanner did not write, so the full-byte comparisons catch
  // both stray writes and missing terminators.
  std::memset(b.get(), fill, size);
  return b;
}

struct BufferCase {
  const char* format;
  // Passed by pointer as the argument before the buffer, but only when the format contains '#'.
  LONG hashValue;  // the "#" argument when the format has one
  std::size_t size;
  const char* reply;
  HRESULT result;
  // Built with an explicit length where it contains zeros, so the bytes after the terminator,
  // which must still be '#', are checked too.
  std::string stored;  // the buffer's bytes, all of them
  const char* unread;
};

class StringBufferTest : public testing::TestWithParam<BufferCase> {};

// The three size conventions of 8-bit destinations, each at its exact size:
// "%Ns", "%NT", "%Nt" and "%#[...]" count the terminating zero; "%N[...]"
// counts characters (one byte more for the zero); "%Nc" writes N characters
// and no zero.
TEST_P(StringBufferTest, FillsTheBufferUpToItsSize) {
  const BufferCase& c = GetParam();
  FakeReadBuffer buffer(c.reply);
  auto target = Buffer(c.size);
  LONG hash = c.hashValue;
  // The '#' form takes a LONG pointer before the buffer, so the number of arguments depends on the
  // format.
  const bool hasHash = std::strchr(c.format, '#') != nullptr;
  const HRESULT hr = hasHash ? CFormattedIo::Scanf(&buffer, nullptr, c.format, &hash, target.get())
                             : CFormattedIo::Scanf(&buffer, nullptr, c.format, target.get());
  EXPECT_EQ(hr, c.result) << c.format;
  // All c.size bytes are compared, not just up to the first zero.
  EXPECT_EQ(std::string(target.get(), c.size), c.stored) << c.format;
  EXPECT_EQ(buffer.Unread(), c.unread) << c.format;
}

// Traces: "%5T" on "ab\ncd" stores "ab\n" and a zero, leaves the fifth byte as '#' and leaves
// "cd\n". "%5[a-z]" needs 6 bytes for five letters and a zero, while "%#[a-z]" with 5 stores four
// letters and a zero. "%4[]" matches nothing, stores only the zero and leaves the reply unread.
// Refusals (no width, width 0, or a '#' value of zero or less) leave both the buffer and the reply
// untouched.
INSTANTIATE_TEST_SUITE_P(
    SizeConventions, StringBufferTest,
    testing::Values(
        // A word cut by the width: the rest of the word and the blanks after it are dropped.
        BufferCase{"%5s", 0, 5, "abcdefg  x\n", S_MORE_DATA, std::string("abcd\0", 5), "x\n"},
        BufferCase{"%#s", 5, 5, "abcdefg  x\n", S_MORE_DATA, std::string("abcd\0", 5), "x\n"},
        BufferCase{"%5s", 0, 5, "ab\tc d\n", S_MORE_DATA, std::string("ab\tc\0", 5), "d\n"},
        // A line keeps its line feed; a cut line drops its rest.
        BufferCase{"%5T", 0, 5, "ab\ncd\n", S_MORE_DATA, std::string("ab\n\0#", 5), "cd\n"},
        BufferCase{"%5T", 0, 5, "abcdef\ngh\n", S_MORE_DATA, std::string("abcd\0", 5), "gh\n"},
        // The rest of the message.
        BufferCase{"%5t", 0, 5, "abcdefg\n", S_OK, std::string("abcd\0", 5), ""},
        BufferCase{"%#t", 4, 4, "ab\n", S_OK, std::string("ab\0#", 4), ""},
        // Scan sets: a literal width counts characters, a "#" width the buffer.
        BufferCase{"%5[a-z]", 0, 6, "abcdefg\n", S_MORE_DATA, std::string("abcde\0", 6), "fg\n"},
        BufferCase{"%#[a-z]", 5, 5, "abcdefg\n", S_MORE_DATA, std::string("abcd\0", 5), "efg\n"},
        BufferCase{"%9[^;]", 0, 10, "abc;def\n", S_MORE_DATA, std::string("abc\0######", 10), ";def\n"},
        BufferCase{"%9[0-9]", 0, 10, "123abc\n", S_MORE_DATA, std::string("123\0######", 10), "abc\n"},
        BufferCase{"%4[]", 0, 5, "abc\n", S_MORE_DATA, std::string("\0####", 5), "abc\n"},
        // Characters: exactly the width, no zero.
        BufferCase{"%5c", 0, 5, "abcdefg\n", S_MORE_DATA, "abcde", "fg\n"},
        BufferCase{"%c", 0, 1, " x\n", S_MORE_DATA, " ", "x\n"},
        // An 8-bit buffer without a usable width is refused before anything is read.
        BufferCase{"%s", 0, 8, "abcdefghijkl\n", E_UNEXPECTED, "########", "abcdefghijkl\n"},
        BufferCase{"%t", 0, 8, "abcdefghijkl\n", E_UNEXPECTED, "########", "abcdefghijkl\n"},
        BufferCase{"%T", 0, 8, "abcdefghijkl\n", E_UNEXPECTED, "########", "abcdefghijkl\n"},
        BufferCase{"%[a-z]", 0, 8, "abcdefghijkl\n", E_UNEXPECTED, "########", "abcdefghijkl\n"},
        BufferCase{"%0s", 0, 8, "abcdefghijkl\n", E_UNEXPECTED, "########", "abcdefghijkl\n"},
        BufferCase{"%#s", 0, 8, "abcdefghijkl\n", E_UNEXPECTED, "########", "abcdefghijkl\n"},
        BufferCase{"%#s", -8, 8, "abcdefghijkl\n", E_UNEXPECTED, "########", "abcdefghijkl\n"},
        BufferCase{"%#[a-z]", -1, 8, "abcdefghijkl\n", E_UNEXPECTED, "########", "abcdefghijkl\n"}));

// For "%#T" the LONG is updated from the buffer size, 10, to the number of characters stored, 3.
// For "%#c" with 3, exactly three characters are stored and the count stays 3.
TEST(StringScan, CountPointerReceivesTheCharactersStored) {
  FakeReadBuffer buffer("ab\ncd\n");
  LONG size = 10;
  auto line = Buffer(10);
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%#T", &size, line.get()), S_MORE_DATA);
  EXPECT_EQ(size, 3);  // "ab" and its line feed
  EXPECT_STREQ(line.get(), "ab\n");

  FakeReadBuffer chars("wxyz\n");
  LONG n = 3;
  auto three = Buffer(3);
  EXPECT_EQ(CFormattedIo::Scanf(&chars, nullptr, "%#c", &n, three.get()), S_MORE_DATA);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::string(three.get(), 3), "wxy");
}

// "%*4c" drops "abcd" without taking a destination, so 'e' goes to the single char argument.
TEST(StringScan, SuppressedCharactersAreDroppedWithoutADestination) {
  FakeReadBuffer buffer("abcdefg\n");
  char c = 0;
  const zv::FormatArg list[] = {&c};
  zv::FormatArgs args{std::span<const zv::FormatArg>(list)};
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%*4c%c", args), S_MORE_DATA);
  EXPECT_EQ(c, 'e');
  EXPECT_EQ(args.Consumed(), 1u);
  EXPECT_EQ(buffer.Unread(), "fg\n");
}

TEST(StringScan, CStringDestinationsNeedNoWidth) {
  FakeReadBuffer buffer("  first second\tpart\nline two\n");
  CString word;
  CString word2;
  CString rest;
  // Blanks before a word are skipped. The space that ends "second..." is not consumed by that
  // word, so the "%$Ct" item starts with it and stores " two" without the final line feed.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%$Cs%$Cs%$Ct", &word, &word2, &rest), S_OK);
  EXPECT_EQ(word, "first");
  EXPECT_EQ(word2, "second\tpart\nline");  // a word ends at a space only
  EXPECT_EQ(rest, " two");

  FakeReadBuffer lines("one\ntwo\n");
  // The earlier content is replaced, not appended to. "%$CT" stops after the first line feed,
  // keeps it and leaves the second line unread.
  CString line = "old text";
  EXPECT_EQ(CFormattedIo::Scanf(&lines, nullptr, "%$CT", &line), S_MORE_DATA);
  EXPECT_EQ(line, "one\n");
  EXPECT_EQ(lines.Unread(), "two\n");
}

TEST(StringScan, BstrDestinationIsReplacedAndTheOldStringFreed) {
  // The single byte 0xE9 appears in the BSTR as U+00E9, and the string ends at the space.
  FakeReadBuffer buffer("caf\xE9 next\n");
  BSTR text = SysAllocString(u"previous value");
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%$Bs", &text), S_MORE_DATA);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"caf\u00E9");
  SysFreeString(text);

  FakeReadBuffer empty("x\n");
  // A null BSTR is accepted as a destination and receives the text of the rest of the message.
  BSTR none = nullptr;
  EXPECT_EQ(CFormattedIo::Scanf(&empty, nullptr, "%$Bt", &none), S_OK);
  EXPECT_EQ(std::u16string(none, SysStringLen(none)), u"x");
  SysFreeString(none);
}

// The arguments are: source, maximum length (-1 here), optional count, delimiters, mode flags,
// destination and optional last character.
TEST(ReadToken, QuoteModeKeepsDelimitersInsideQuotes) {
  const zv::TokenDelimiters comma = zv::TokenDelimiters::FromString(",");
  {
    // The comma between the quotes belongs to the token. The 'x' after the closing quote is read
    // but not stored, and the delimiter that ends the token is reported in last but left unread.
    FakeReadBuffer buffer("\"a,b\"x,c\n");
    CString token;
    LONG count = -1;
    char last = 0;
    EXPECT_EQ(ReadToken(&buffer, -1, &count, comma, zv::kTokenQuoted, &token, &last), S_MORE_DATA);
    EXPECT_EQ(token, "\"a,b\"");  // outside quotes only quote characters are stored
    EXPECT_EQ(count, 5);
    EXPECT_EQ(last, ',');
    EXPECT_EQ(buffer.Unread(), ",c\n");
  }
  {
    // A double quote inside single quotes is kept. kTokenDropQuotes removes the outer quotes and
    // kTokenConsumeDelimiter also removes the ending comma, leaving "c\n".
    FakeReadBuffer buffer("'it\"s',c\n");
    CString token;
    EXPECT_EQ(ReadToken(&buffer, -1, nullptr, comma,
                        zv::kTokenQuoted | zv::kTokenDropQuotes | zv::kTokenConsumeDelimiter, &token, nullptr),
              S_MORE_DATA);
    EXPECT_EQ(token, "it\"s");
    EXPECT_EQ(buffer.Unread(), "c\n");
  }
}

TEST(ReadToken, EightBitDestinationNeedsAMaximumLength) {
  FakeReadBuffer buffer("abc\n");
  char target[4] = {'#', '#', '#', '#'};
  // With a char destination and no maximum length the call is refused, and Fills() being 0 shows
  // that nothing was requested from the source.
  EXPECT_EQ(ReadToken(&buffer, -1, nullptr, zv::TokenDelimiters(), zv::kTokenTerminate, target, nullptr), E_UNEXPECTED);
  EXPECT_EQ(buffer.Fills(), 0);
  // A maximum of 3 in a 4-byte array stores "abc"; with kTokenTerminate the zero goes into the
  // fourth byte.
  EXPECT_EQ(ReadToken(&buffer, 3, nullptr, zv::TokenDelimiters(), zv::kTokenTerminate, target, nullptr), S_OK);
  EXPECT_STREQ(target, "abc");
}

// ---------------------------------------------------------------- enum replies

class EnumScanTest : public testing::Test {
 protected:
  // Each enum maps values to accepted reply spellings: Slope uses 1 and 2, and VARIANT_BOOL uses
  // -1 for ON or "1" and 0 for OFF or "0".
  EnumScanTest() {
    formatter.Add("Slope", {{1, {"POS", "Pos"}}, {2, {"NEG"}}});
    formatter.Add("VARIANT_BOOL", {{-1, {"ON", "1"}}, {0, {"OFF", "0"}}});
  }
  FakeEnumFormatter formatter;
};

TEST_F(EnumScanTest, ReadsAReplyWordAndConvertsIt) {
  FakeReadBuffer buffer("  NEG;POS\n");
  LONG first = 0;
  LONG second = 0;
  // The scan-set form passes over no blanks: it hands an empty reply on.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, &formatter, "%{Slope}[A-Z];%{ Slope }s", &first, &second),
            FakeEnumFormatter::kUnknownReply);
  EXPECT_EQ(first, 0);
  // Without the leading blanks the scan set reads "NEG". Blanks inside the braces of "%{ Slope }s"
  // are accepted around the enum name.
  FakeReadBuffer good("NEG;POS\n");
  EXPECT_EQ(CFormattedIo::Scanf(&good, &formatter, "%{Slope}[A-Z];%{ Slope }s", &first, &second), S_OK);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
}

TEST_F(EnumScanTest, QuotedRepliesWithAndWithoutQ) {
  FakeReadBuffer buffer("\"POS\"\n");
  LONG value = 0;
  // The Q flag lets the quoted reply be read and its quotes removed before conversion.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, &formatter, "%{Slope}Qs", &value), S_OK);
  EXPECT_EQ(value, 1);

  FakeReadBuffer plain("\"POS\"\n");
  EXPECT_EQ(CFormattedIo::Scanf(&plain, &formatter, "%{Slope}s", &value), FakeEnumFormatter::kUnknownReply);
  ASSERT_FALSE(formatter.Parsed().empty());
  // The cap on the reply length counts the opening quote, so only two letters of POS reach the
  // formatter.
  EXPECT_EQ(formatter.Parsed().back(), "\"PO");  // the longest reply is three characters
}

TEST_F(EnumScanTest, VariantBoolNameInAnySpellingStoresSixteenBits) {
  FakeReadBuffer buffer("ON OFF\n");
  VARIANT_BOOL on = 5;
  VARIANT_BOOL off = 5;
  // The enum name is matched regardless of case and surrounding blanks. The values -1 and 0 are
  // stored as VARIANT_TRUE and VARIANT_FALSE in 16-bit destinations.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, &formatter, "%{ variant_bool }s%{VARIANT_BOOL}s", &on, &off), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  EXPECT_EQ(off, VARIANT_FALSE);

  FakeReadBuffer wide("ON\n");
  LONG thirtyTwo = 5;
  // The same enum into a 32-bit LONG is refused with E_INVALIDARG, and the destination keeps its
  // 5.
  EXPECT_EQ(CFormattedIo::Scanf(&wide, &formatter, "%{Variant_Bool}s", &thirtyTwo), E_INVALIDARG);
  EXPECT_EQ(thirtyTwo, 5);
}

TEST_F(EnumScanTest, UnknownEnumNameReadsNothing) {
  FakeReadBuffer buffer("POS\n");
  LONG value = 7;
  // The formatter's own status for an unknown name is returned. The reply stays unread and the
  // value unchanged, so the name is rejected before any text is read.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, &formatter, "%{Nope}s", &value), FakeEnumFormatter::kUnknownName);
  EXPECT_EQ(buffer.Unread(), "POS\n");
  EXPECT_EQ(value, 7);
}

TEST_F(EnumScanTest, RefusedWithoutAFormatter) {
  FakeReadBuffer buffer("POS\n");
  LONG value = 0;
  // Both the word form and the scan-set form of an enum item need a formatter.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%{Slope}s", &value), E_INVALIDARG);
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%{Slope}[A-Z]", &value), E_INVALIDARG);
}

TEST_F(EnumScanTest, SuppressedReplyIsReadAndDropped) {
  FakeReadBuffer buffer("NEG POS\n");
  LONG value = 0;
  const zv::FormatArg list[] = {&value};
  zv::FormatArgs args{std::span<const zv::FormatArg>(list)};
  // The '*' after the braces suppresses the item: NEG is read and dropped, so the one destination
  // receives POS, which is 1.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, &formatter, "%{Slope}*s%{Slope}s", args), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(args.Consumed(), 1u);
}

}  // namespace
