// The IEEE-488.2 numeric forms "@1", "@2", "@3", "@H", "@Q" and "@B":
// rendering by the print engine, and reading by the scanners.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "formattedio/FormatArgs.h"
#include "formattedio/FormattedIo.h"
#include "formattedio/IeeeNumber.h"
#include "platform/CString.h"
#include "tests/support/FakeIoBuffer.h"

namespace {

using zv::test::FakeIoBuffer;

// ------------------------------------------------------------------ writing

struct WriteRow {
  const char* format;
  std::vector<zv::FormatArg> args;
  std::string text;
  // Defaults to S_OK so that rows checking only the text can leave it out.
  HRESULT hr = S_OK;
};

// Prints a row as its quoted format so that failing cases are named in the test output.
std::ostream& operator<<(std::ostream& os, const WriteRow& row) { return os << '"' << row.format << '"'; }

class IeeeWriteTest : public testing::TestWithParam<WriteRow> {};

TEST_P(IeeeWriteTest, Text) {
  const WriteRow& row = GetParam();
  FakeIoBuffer buffer;
  zv::FormatArgs args{std::span<const zv::FormatArg>(row.args)};
  // No formatter is passed, since none of these rows uses an enum item.
  EXPECT_EQ(CFormattedIo::Printf(&buffer, nullptr, row.format, args), row.hr);
  EXPECT_EQ(buffer.written, row.text);
}

// Thirty-two '1' characters: the binary body expected for a 16-bit -1 written with "@B", which
// shows the value widened to 32 bits before rendering.
const std::string k32Ones(32, '1');

// "%0@H8d" with 255 pads with zeros after the prefix to eight characters in all ("#H" plus
// "0000FF"); without the 0, blanks go before the prefix. "%@1f" rounds halves up, so 2.5 gives 3
// and -2.5 gives -2. "%@BId" with 2^53+1 prints 2^53 because the value passes through a double.
INSTANTIATE_TEST_SUITE_P(
    Forms, IeeeWriteTest,
    testing::Values(
        // Hexadecimal and octal: the prefix keeps a padded width.
        WriteRow{"%@Hd", {255}, "#HFF"},
        WriteRow{"%@H8d", {255}, "    #HFF"},
        WriteRow{"%0@H8d", {255}, "#H0000FF"},
        WriteRow{"%-@H8d|", {255}, "#HFF    |"},
        WriteRow{"%@H*d", {8, 255}, "    #HFF"},
        WriteRow{"%@H.4d", {255}, "#H00FF"},
        WriteRow{"%@Hd", {0}, "#H0"},
        WriteRow{"%@Qd", {0}, "#Q0"},
        WriteRow{"%@Qd", {8}, "#Q10"},
        WriteRow{"%@Q5d", {8}, " #Q10"},
        WriteRow{"%@Hd", {-1}, "#HFFFFFFFF"},
        WriteRow{"%@Hhd", {SHORT{-1}}, "#HFFFFFFFF"},
        WriteRow{"%@Hbd", {255}, "#HFF"},
        WriteRow{"%@Hf", {254.5}, "#HFF"},
        // Decimal forms.
        WriteRow{"%@1d", {42}, "42"},
        WriteRow{"%@2d", {5}, "5.000000"},
        WriteRow{"%@3f", {12.5}, "1.250000E+001"},
        WriteRow{"%@3.2lf", {0.000125}, "1.25E-004"},
        WriteRow{"%@2.1f", {2.26}, "2.3"},
        WriteRow{"%@1f", {2.5}, "3"},
        WriteRow{"%@1f", {-2.7}, "-3"},
        WriteRow{"%@1f", {-2.5}, "-2"},
        WriteRow{"%@1hd", {SHORT{-5}}, "-5"},
        WriteRow{"%@15d", {42}, "   42"},
        // Reals outside the 32-bit range, and NaN, round to the smallest value.
        WriteRow{"%@1f", {1e10}, "-2147483648"},
        WriteRow{"%@Hf", {std::numeric_limits<double>::quiet_NaN()}, "#H80000000"},
        // 64-bit integers keep all their bits in "@1", "@H" and "@Q".
        WriteRow{"%@1Id", {std::int64_t{1} << 40}, "1099511627776"},
        WriteRow{"%@HId", {std::int64_t{-1}}, "#HFFFFFFFFFFFFFFFF"},
        WriteRow{"%@QId", {std::int64_t{1} << 33}, "#Q100000000000"},
        // Binary.
        WriteRow{"%@Bd", {5}, "#B101"},
        WriteRow{"%@B.8d", {5}, "#B00000101"},
        WriteRow{"%0@B8d", {5}, "#B000101"},
        WriteRow{"%@B8d", {5}, "   #B101"},
        WriteRow{"%-@B8d|", {5}, "#B101   |"},
        WriteRow{"%@B10d", {5}, "     #B101"},
        WriteRow{"%@Bd", {0}, "#B0"},
        WriteRow{"%@Bhd", {SHORT{-1}}, "#B" + k32Ones},
        WriteRow{"%@Bf", {2.5}, "#B11"},
        // 64-bit integers go through a double in "@B".
        WriteRow{"%@BId", {(std::int64_t{1} << 53) + 1}, "#B1" + std::string(53, '0')},
        WriteRow{"%@BId", {std::int64_t{-1}}, "#B" + std::string(64, '1')}));

// ------------------------------------------------------------------ reading

template <class T>
struct ReadCase {
  const char* reply;
  // The letter after "@"; a letter the scanners do not know is refused before any character is
  // read.
  char form;
  // Most cases pass -1. The decimal forms stop after this many characters, while the prefixed
  // forms ignore it.
  LONG width;
  HRESULT hr;
  T value;         // expected when hr succeeds
  // What the reply still holds after the scan, showing how far the scanner read and what it pushed
  // back.
  const char* unread;
};

class IeeeReadTest : public testing::Test {
 protected:
  template <class T>
  void CheckInteger(const ReadCase<T>& c) {
    SCOPED_TRACE(std::string(c.reply) + " @" + c.form);
    FakeIoBuffer buffer;
    buffer.SetReply(c.reply);
    CString conversion("%d");
    T value = T{99};
    EXPECT_EQ(ScanIeeeInteger<T>(&buffer, conversion, c.form, c.width, &value), c.hr);
    EXPECT_EQ(value, SUCCEEDED(c.hr) ? c.value : T{99}) << "a failure leaves the destination alone";
    EXPECT_EQ(buffer.Unread(), c.unread);
  }
  template <class T>
  void CheckReal(const ReadCase<T>& c) {
    SCOPED_TRACE(std::string(c.reply) + " @" + c.form);
    FakeIoBuffer buffer;
    buffer.SetReply(c.reply);
    CString conversion("%lf");
    T value = T{99};
    // Reals pass "%lf" as the conversion text; the checks mirror CheckInteger.
    EXPECT_EQ(ScanIeeeReal<T>(&buffer, conversion, c.form, c.width, &value), c.hr);
    EXPECT_EQ(value, SUCCEEDED(c.hr) ? c.value : T{99});
    EXPECT_EQ(buffer.Unread(), c.unread);
  }
};

// "#H1F;x" reads 31 and leaves ";x" with S_MORE_DATA, while "#H1F" at the end of the reply gives
// S_OK. Values outside the target type are E_UNEXPECTED: "#H100" for a BYTE, "#HFFFF" for a SHORT,
// and for LONGLONG even 0x7FFFFFFFFFFFFFFF, while ...FE succeeds.
TEST_F(IeeeReadTest, NonDecimalIntegers) {
  CheckInteger<LONG>({"#H1F;x", 'H', -1, S_MORE_DATA, 31, ";x"});
  CheckInteger<LONG>({"#H1F", 'H', -1, S_OK, 31, ""});
  // The character after the number is pushed back: the message has more data.
  CheckInteger<LONG>({"#H1F;", 'H', -1, S_MORE_DATA, 31, ";"});
  CheckInteger<LONG>({"  #Q17 x", 'Q', -1, S_MORE_DATA, 15, " x"});
  CheckInteger<LONG>({"#B102", 'B', -1, S_MORE_DATA, 2, "2"});
  CheckInteger<LONG>({"#Hffff", 'H', 2, S_OK, 65535, ""});  // no width limit in these forms
  CheckInteger<BYTE>({"#HFF", 'H', -1, S_OK, 255, ""});
  CheckInteger<BYTE>({"#H100", 'H', -1, E_UNEXPECTED, 0, ""});
  CheckInteger<SHORT>({"#HFFFF", 'H', -1, E_UNEXPECTED, 0, ""});
  CheckInteger<SHORT>({"#H7FFF", 'H', -1, S_OK, 32767, ""});
  CheckInteger<LONGLONG>({"#H7FFFFFFFFFFFFFFE", 'H', -1, S_OK, 0x7FFFFFFFFFFFFFFE, ""});
  CheckInteger<LONGLONG>({"#H7FFFFFFFFFFFFFFF", 'H', -1, E_UNEXPECTED, 0, ""});
}

TEST_F(IeeeReadTest, PrefixIsCaseSensitiveAndRequired) {
  // The prefix must be "#" plus the uppercase form letter. The unread column shows what each
  // failure took: "1F" without a prefix loses its first character, and a wrong letter is consumed
  // with the "#".
  CheckInteger<LONG>({"#h1F", 'H', -1, E_UNEXPECTED, 0, "1F"});
  CheckInteger<LONG>({"1F", 'H', -1, E_UNEXPECTED, 0, "F"});
  CheckInteger<LONG>({"#Q1", 'H', -1, E_UNEXPECTED, 0, "1"});
  CheckInteger<LONG>({"#H;", 'H', -1, E_UNEXPECTED, 0, ";"});
  CheckInteger<LONG>({"#H", 'H', -1, E_UNEXPECTED, 0, ""});
  // The message ends at the "#": nothing is read past it.
  CheckInteger<LONG>({"#", 'H', -1, E_UNEXPECTED, 0, ""});
}

TEST_F(IeeeReadTest, EmptyReply) {
  // An empty reply fails for both a prefixed form and a decimal form.
  CheckInteger<LONG>({"", 'H', -1, E_UNEXPECTED, 0, ""});
  CheckInteger<LONG>({"", '1', -1, E_UNEXPECTED, 0, ""});
}

TEST_F(IeeeReadTest, UnknownFormReadsNothing) {
  // An unknown form fails before any character is taken, in both the integer and the real scanner.
  CheckInteger<LONG>({"#X1", 'X', -1, E_UNEXPECTED, 0, "#X1"});
  CheckReal<double>({"#X1", 'h', -1, E_UNEXPECTED, 0, "#X1"});
}

TEST_F(IeeeReadTest, DecimalFormsOfIntegersTakeTheLeadingInteger) {
  // Decimal forms into an integer stop at the first non-digit: "2.5E1" gives 2, and "12.7,3" gives
  // 12 with ".7" consumed. Width 3 splits "12345" into 123, leaving "45".
  CheckInteger<LONG>({"2.5E1", '1', -1, S_OK, 2, ""});
  CheckInteger<LONG>({"   -12", '2', -1, S_OK, -12, ""});
  CheckInteger<LONG>({"+7;x", '3', -1, S_MORE_DATA, 7, ";x"});
  CheckInteger<LONG>({"12345", '1', 3, S_MORE_DATA, 123, "45"});
  CheckInteger<LONG>({"12.7,3", '1', -1, S_MORE_DATA, 12, ",3"});
  CheckInteger<BYTE>({"256", '1', -1, E_UNEXPECTED, 0, ""});
  CheckInteger<LONG>({".5", '1', -1, E_UNEXPECTED, 0, ""});
  CheckInteger<LONG>({"x", '1', -1, E_UNEXPECTED, 0, "x"});
}

TEST_F(IeeeReadTest, NonDecimalReals) {
  // Prefixed forms into a real still keep a 32-bit range: 0x7FFFFFFE converts, while 0x7FFFFFFF
  // and 0x80000000 are refused.
  CheckReal<double>({"#H10", 'H', -1, S_OK, 16.0, ""});
  CheckReal<float>({"#B11,0", 'B', -1, S_MORE_DATA, 3.0f, ",0"});
  CheckReal<double>({"#H7FFFFFFE", 'H', -1, S_OK, 2147483646.0, ""});
  CheckReal<double>({"#H7FFFFFFF", 'H', -1, E_UNEXPECTED, 0, ""});
  CheckReal<double>({"#H80000000", 'H', -1, E_UNEXPECTED, 0, ""});
}

TEST_F(IeeeReadTest, DecimalFormsOfRealsReadAnyNumber) {
  // Decimal forms into a real read a full number with fraction and exponent, so "2.5E1" gives 25.
  CheckReal<double>({"2.5E1", '1', -1, S_OK, 25.0, ""});
  CheckReal<double>({"-1.5;0", '3', -1, S_MORE_DATA, -1.5, ";0"});
  CheckReal<float>({"1e3", '2', -1, S_OK, 1000.0f, ""});
}

TEST_F(IeeeReadTest, NullDestination) {
  FakeIoBuffer buffer;
  buffer.SetReply("#H1");
  CString conversion("%d");
  // A null destination is E_POINTER, both for a prefixed form and for a decimal one.
  EXPECT_EQ(ScanIeeeInteger<LONG>(&buffer, conversion, 'H', -1, nullptr), E_POINTER);
  buffer.SetReply("12");
  EXPECT_EQ(ScanIeeeInteger<LONG>(&buffer, conversion, '1', -1, nullptr), E_POINTER);
}

TEST(IeeeScanfTest, ItemsWithFormsGoThroughTheScanEngine) {
  FakeIoBuffer buffer;
  buffer.SetReply("#H1F;2.5E1,#B101,#Q17");
  LONG hex = 0;
  LONG decimal = 0;
  double binary = 0;
  SHORT octal = 0;
  // Scanf routes each "@" item to these scanners and matches the literal ';' and ',' between them;
  // octal 17 lands as 15 in a SHORT.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%@Hd;%@1d,%@Blf,%@Qhd", &hex, &decimal, &binary, &octal), S_OK);
  EXPECT_EQ(hex, 31);
  EXPECT_EQ(decimal, 2);
  EXPECT_EQ(binary, 5.0);
  EXPECT_EQ(octal, 15);
}

TEST(IeeeRoundTest, HalvesGoUp) {
  // Halves round toward positive infinity. 2147483647.5, NaN and -2147483648.0 all give INT32_MIN.
  EXPECT_EQ(zv::RoundIeeeValue(2.5), 3);
  EXPECT_EQ(zv::RoundIeeeValue(-2.5), -2);
  EXPECT_EQ(zv::RoundIeeeValue(-2.7), -3);
  EXPECT_EQ(zv::RoundIeeeValue(2147483647.0), 2147483647);
  EXPECT_EQ(zv::RoundIeeeValue(2147483647.5), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(zv::RoundIeeeValue(-2147483648.0), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(zv::RoundIeeeValue(std::nan("")), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
