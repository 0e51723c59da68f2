// The print engine: its tokenizer against the grammar's quirks, and the text
// and status of single-value items, literal text, star arguments and argument
// errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formattedio/FormatArgs.h"
#include "formattedio/FormatWrite.h"
#include "formattedio/FormattedIo.h"
#include "platform/CString.h"
#include "platform/OleAuto.h"
#include "tests/support/FakeIoBuffer.h"

namespace {

using zv::test::FakeEnumFormatter;
using zv::test::FakeIoBuffer;

// ------------------------------------------------------------------ tokenizer

struct TokenRow {
  // The text handed to TokenizeWriteFormat; the refused rows give it with an empty item list.
  const char* format;
  // The status the tokenizer must return; when it is a failure the items are not compared at all.
  HRESULT hr;
  std::vector<std::pair<UINT, std::string>> items;  // kind and text
};

// A value-parameterized fixture: each TokenRow in the Grammar instantiation runs ItemsAndStatus
// once.
class TokenizeWriteFormatTest : public testing::TestWithParam<TokenRow> {};

TEST_P(TokenizeWriteFormatTest, ItemsAndStatus) {
  const TokenRow& row = GetParam();
  std::vector<FormatItem> items;
  // The returned status must match row.hr; on a failure the comparison below is skipped, so
  // whatever the vector holds then is never inspected.
  const HRESULT hr = TokenizeWriteFormat(row.format, items);
  EXPECT_EQ(hr, row.hr);
  if (FAILED(row.hr)) return;
  std::vector<std::pair<UINT, std::string>> got;
  // Each item becomes its kind plus the exact slice of the format it spans (start pointer and
  // length). A row therefore also proves how literal text is cut around conversions: "%bdata"
  // gives "%bd" followed by the literal "ata".
  for (const FormatItem& item : items) got.emplace_back(item.kind, std::string(item.start, item.length));
  EXPECT_EQ(got, row.items);
}

// Accepted formats list every item they split into; refused formats are checked by status alone.
// In the VBS row, two conversions and three literal runs give five items in order, and literal
// text between items is never merged into them.
INSTANTIATE_TEST_SUITE_P(
    Grammar, TokenizeWriteFormatTest,
    testing::Values(
        TokenRow{"", S_OK, {}},
        TokenRow{"100%%", S_OK, {{0, "100"}, {0, "%%"}}},
        TokenRow{"%%d", S_OK, {{0, "%%"}, {0, "d"}}},
        // A BYTE integer, not a block followed by a letter.
        TokenRow{"%bdata", S_OK, {{1, "%bd"}, {0, "ata"}}},
        TokenRow{"%bx", S_OK, {{1, "%bx"}}},
        TokenRow{"%b", S_OK, {{5, "%b"}}},
        TokenRow{"%lb", S_OK, {{5, "%lb"}}},
        TokenRow{"%Id", S_OK, {{1, "%Id"}}},
        // Blanks between the parts of an item belong to it.
        TokenRow{"%5 d", S_OK, {{1, "%5 d"}}},
        TokenRow{"% d", S_OK, {{1, "% d"}}},
        TokenRow{"%0*d", S_OK, {{1, "%0*d"}}},
        TokenRow{"%*.*f", S_OK, {{3, "%*.*f"}}},
        TokenRow{"%@H8d", S_OK, {{1, "%@H8d"}}},
        TokenRow{"%,3d", S_OK, {{2, "%,3d"}}},
        TokenRow{"%(;)3d", S_OK, {{2, "%(;)3d"}}},
        TokenRow{"%@H,2d", S_OK, {{2, "%@H,2d"}}},
        TokenRow{"%5.1,2f", S_OK, {{4, "%5.1,2f"}}},
        TokenRow{"%,2lf", S_OK, {{4, "%,2lf"}}},
        TokenRow{"%3hb", S_OK, {{5, "%3hb"}}},
        TokenRow{"%$SZb", S_OK, {{5, "%$SZb"}}},
        TokenRow{"%2hB", S_OK, {{6, "%2hB"}}},
        TokenRow{"%2!olhy", S_OK, {{7, "%2!olhy"}}},
        TokenRow{"%*y", S_OK, {{7, "%*y"}}},
        TokenRow{"%-3c", S_OK, {{8, "%-3c"}}},
        TokenRow{"%-7qs", S_OK, {{9, "%-7qs"}}},
        TokenRow{"%$Cs", S_OK, {{9, "%$Cs"}}},
        TokenRow{"%,$S$Bs", S_OK, {{10, "%,$S$Bs"}}},
        TokenRow{"%{ VARIANT_BOOL }s", S_OK, {{11, "%{ VARIANT_BOOL }s"}}},
        TokenRow{"%{Slope},2s", S_OK, {{12, "%{Slope},2s"}}},
        TokenRow{"VBS 'app.Acquisition.C%d.VerOffset = %.15lg'",
                 S_OK,
                 {{0, "VBS 'app.Acquisition.C"}, {1, "%d"}, {0, ".VerOffset = "}, {3, "%.15lg"}, {0, "'"}}},
        TokenRow{"%s:TRSL %s", S_OK, {{9, "%s"}, {0, ":TRSL "}, {9, "%s"}}},
        // Refused: a lone "%", conversions outside the grammar, a width
        // before a star, a point without digits, a size letter before s, a
        // list mark of two separators or of an unknown letter, "#" counts.
        TokenRow{"50%", E_UNEXPECTED, {}},
        TokenRow{"%d %X", E_UNEXPECTED, {}},
        TokenRow{"%p", E_UNEXPECTED, {}},
        TokenRow{"%n", E_UNEXPECTED, {}},
        TokenRow{"%F", E_UNEXPECTED, {}},
        TokenRow{"%S", E_UNEXPECTED, {}},
        TokenRow{"%5*d", E_UNEXPECTED, {}},
        TokenRow{"%.f", E_UNEXPECTED, {}},
        TokenRow{"%ls", E_UNEXPECTED, {}},
        TokenRow{"%(;:)3d", E_UNEXPECTED, {}},
        TokenRow{"%(x)3d", E_UNEXPECTED, {}},
        TokenRow{"%,#d", E_UNEXPECTED, {}},
        TokenRow{"%-5c%+s", E_UNEXPECTED, {}}));

TEST(WriteGrammarTest, CompilesOnceAndIsShared) {
  const CAtlRegExp<char>* first = nullptr;
  const CAtlRegExp<char>* second = nullptr;
  // Both calls must hand back the same object, so the grammar is compiled once and every later
  // call shares that instance.
  ASSERT_EQ(CompileWriteGrammar(&first), S_OK);
  ASSERT_EQ(CompileWriteGrammar(&second), S_OK);
  EXPECT_EQ(first, second);
  // The compiled pattern must expose 13 capture groups, so a pattern change that adds or drops a
  // group fails here.
  EXPECT_EQ(first->GetNumGroups(), 13u);
  // A null out-pointer is refused with E_POINTER instead of being written through.
  EXPECT_EQ(CompileWriteGrammar(nullptr), E_POINTER);
}

// ------------------------------------------------------------------ printing

struct PrintRow {
  const char* format;
  // The values the format takes, in order; the test wraps them in a FormatArgs span.
  std::vector<zv::FormatArg> args;
  // Exactly what the buffer must have received, including the partial output of a format whose
  // later item fails.
  std::string text;
  HRESULT hr;
};

// Prints a row as its quoted format, so a failing parameterized case names its format in the gtest
// output.
std::ostream& operator<<(std::ostream& os, const PrintRow& row) { return os << '"' << row.format << '"'; }

// Builds the CString on the first call and returns that same object on every later call, so every
// row that names it refers to one instance.
const CString& SampleCString() {
  static const CString text("scope");
  return text;
}

// Converts "C1" to a BSTR on the first call and hands back the same BSTR on each later call.
BSTR SampleBstr() {
  static const BSTR text = AnsiToBstr("C1");
  return text;
}

class PrintfTest : public testing::TestWithParam<PrintRow> {};

TEST_P(PrintfTest, TextAndStatus) {
  const PrintRow& row = GetParam();
  FakeIoBuffer buffer;
  FakeEnumFormatter formatter;
  // Wraps the row's vector as a span; FormatArgs counts how many arguments the engine takes, which
  // AtEnd checks below.
  zv::FormatArgs args{std::span<const zv::FormatArg>(row.args)};
  // Printf writes into the fake buffer and asks the fake formatter for enum items. The status must
  // match even in rows that fail partway through the format.
  EXPECT_EQ(CFormattedIo::Printf(&buffer, &formatter, row.format, args), row.hr);
  // This is checked on failure too: a refused format must leave the buffer empty, while an
  // argument error keeps what the earlier items wrote.
  EXPECT_EQ(buffer.written, row.text);
  // Only successful rows must use up every argument; a failing item may stop before the rest are
  // taken.
  if (SUCCEEDED(row.hr)) {
    EXPECT_TRUE(args.AtEnd()) << "every argument is taken";
  }
}

// In "%*.*f" with {8, 3, 3.14159}, the star values are taken before the value: width 8 and
// precision 3 give "   3.142", three blanks plus five characters. "%u" with -1 shows the value
// read as 32 bits, 4294967295, and "%bd" with 256 keeps only the low byte, 0.
INSTANTIATE_TEST_SUITE_P(
    SingleItems, PrintfTest,
    testing::Values(
        PrintRow{"", {}, "", S_OK},
        PrintRow{"100%%", {}, "100%", S_OK},
        PrintRow{"*IDN?", {}, "*IDN?", S_OK},
        // Integers by size letter.
        PrintRow{"%d", {42}, "42", S_OK},
        PrintRow{"%i", {-42}, "-42", S_OK},
        PrintRow{"%u", {-1}, "4294967295", S_OK},
        PrintRow{"%o", {8}, "10", S_OK},
        PrintRow{"%x", {255}, "ff", S_OK},
        PrintRow{"%lx", {-1}, "ffffffff", S_OK},
        PrintRow{"%hd", {SHORT{-1}}, "-1", S_OK},
        PrintRow{"%hx", {-1}, "ffff", S_OK},
        PrintRow{"%bd", {255}, "255", S_OK},
        PrintRow{"%bd", {256}, "0", S_OK},
        PrintRow{"%bx", {BYTE{0xAB}}, "ab", S_OK},
        PrintRow{"%Id", {std::int64_t{1} << 40}, "1099511627776", S_OK},
        PrintRow{"%Ix", {std::int64_t{-1}}, "ffffffffffffffff", S_OK},
        PrintRow{"%bdata", {7}, "7ata", S_OK},
        PrintRow{"%+05d", {42}, "+0042", S_OK},
        PrintRow{"%-5d|", {42}, "42   |", S_OK},
        PrintRow{"% d", {42}, " 42", S_OK},
        PrintRow{"%5 d", {42}, "   42", S_OK},
        PrintRow{"%.4d", {42}, "0042", S_OK},
        // Reals: the C rules with a three-digit exponent.
        PrintRow{"%5.2f", {3.14159}, " 3.14", S_OK},
        PrintRow{"%e", {2.5}, "2.500000e+000", S_OK},
        PrintRow{"%E", {1500.0}, "1.500000E+003", S_OK},
        PrintRow{"%g", {5e-7}, "5e-007", S_OK},
        PrintRow{"%G", {1e-10}, "1E-010", S_OK},
        PrintRow{"%lf", {0.5}, "0.500000", S_OK},
        PrintRow{"%Lg", {0.25}, "0.25", S_OK},
        PrintRow{"%.15lg", {0.05}, "0.05", S_OK},
        PrintRow{"%f", {2.5f}, "2.500000", S_OK},
        // Star arguments: widths, precisions, a negative width aligns left,
        // a negative precision means none.
        PrintRow{"%*d", {4, 7}, "   7", S_OK},
        PrintRow{"%0*d", {5, 42}, "00042", S_OK},
        PrintRow{"%*d|", {-5, 42}, "42   |", S_OK},
        PrintRow{"%*.*f", {8, 3, 3.14159}, "   3.142", S_OK},
        PrintRow{"%.*f", {-1, 2.5}, "2.500000", S_OK},
        PrintRow{"%.*s", {-3, "abcdef"}, "abcdef", S_OK},
        PrintRow{"%-*qs|", {7, "abc"}, "'abc'  |", S_OK},
        PrintRow{"%.*qs", {3, "abc"}, "'ab", S_OK},
        PrintRow{"%*$Bs", {4, SampleBstr()}, "  C1", S_OK},
        PrintRow{"%*$Cs", {6, SampleCString()}, " scope", S_OK},
        PrintRow{"%*c", {3, 'A'}, "  A", S_OK},
        PrintRow{"%*c", {3, 0}, "  ", E_UNEXPECTED},
        PrintRow{"%*s", {2, nullptr}, "", E_INVALIDARG},
        PrintRow{"%*hd", {3, -1}, " -1", S_OK},
        PrintRow{"%*bd", {4, 256}, "   0", S_OK},
        PrintRow{"%*Id", {14, std::int64_t{1} << 40}, " 1099511627776", S_OK},
        // Characters.
        PrintRow{"%c", {'A'}, "A", S_OK},
        PrintRow{"%3c", {'A'}, "  A", S_OK},
        PrintRow{"%-3c|", {'A'}, "A  |", S_OK},
        PrintRow{"%c", {0}, "", E_UNEXPECTED},
        // Strings: 8-bit text, CString, BSTR, quoting.
        PrintRow{"%s", {"abc"}, "abc", S_OK},
        PrintRow{"%s", {SampleCString()}, "scope", S_OK},
        PrintRow{"%$Cs", {SampleCString()}, "scope", S_OK},
        PrintRow{"%$Bs:TRSL", {SampleBstr()}, "C1:TRSL", S_OK},
        PrintRow{"%qs", {"abc"}, "'abc'", S_OK},
        PrintRow{"%Qs", {"abc"}, "\"abc\"", S_OK},
        PrintRow{"%-7qs|", {"abc"}, "'abc'  |", S_OK},
        PrintRow{"%.3qs", {"abc"}, "'ab", S_OK},
        PrintRow{"%6s", {"ab"}, "    ab", S_OK},
        PrintRow{"%s:TRSL %s", {"C1", "POS"}, "C1:TRSL POS", S_OK},
        // Refused formats write nothing, not even the items before.
        PrintRow{"50%", {}, "", E_UNEXPECTED},
        PrintRow{"%d %X", {1, 2}, "", E_UNEXPECTED},
        PrintRow{"A%5*d", {1, 2}, "", E_UNEXPECTED},
        PrintRow{"A%.f", {1.0}, "", E_UNEXPECTED},
        // Null strings.
        PrintRow{"A%s", {nullptr}, "A", E_INVALIDARG},
        PrintRow{"A%$Bs", {BSTR{}}, "A", E_INVALIDARG},
        // Missing arguments and arguments of the wrong kind fail the item;
        // what earlier items wrote stays.
        PrintRow{"%d %d", {1}, "1 ", E_INVALIDARG},
        PrintRow{"%d", {2.5}, "", E_INVALIDARG},
        PrintRow{"%f", {5}, "", E_INVALIDARG},
        PrintRow{"%s", {5}, "", E_INVALIDARG},
        PrintRow{"%$Bs", {"abc"}, "", E_INVALIDARG},
        PrintRow{"%*d", {2.0, 5}, "", E_INVALIDARG},
        PrintRow{"%c", {}, "", E_INVALIDARG}));

TEST(PrintfTest, NullBufferIsRefused) {
  zv::FormatArgs none;
  // With a null buffer and no formatter, Printf returns E_INVALIDARG without writing anywhere.
  EXPECT_EQ(CFormattedIo::Printf(nullptr, nullptr, "%d", none), E_INVALIDARG);
}

// An empty format succeeds without taking the one supplied argument (Consumed stays 0) and without
// a single write call, not even an empty one.
TEST(PrintfTest, EmptyFormatTakesNoArgument) {
  FakeIoBuffer buffer;
  const zv::FormatArg list[] = {1};
  zv::FormatArgs args{std::span<const zv::FormatArg>(list)};
  EXPECT_EQ(CFormattedIo::Printf(&buffer, nullptr, "", args), S_OK);
  EXPECT_EQ(args.Consumed(), 0u);
  EXPECT_TRUE(buffer.writes.empty());
}

TEST(PrintfTest, CStringArgumentIsLeftUnchanged) {
  FakeIoBuffer buffer;
  CString text("abc");
  // The same CString is passed twice directly, without a FormatArgs. It is padded left-aligned to
  // five and then quoted, and the variable still reads "abc" afterwards.
  EXPECT_EQ(CFormattedIo::Printf(&buffer, nullptr, "%-5$Cs|%$Cqs", text, text), S_OK);
  EXPECT_EQ(buffer.written, "abc  |'abc'");
  EXPECT_EQ(text, "abc");
}

// A line feed inside literal text closes the message right after it: the fake records "*RST\n" as
// one finished message and keeps "ABC" pending, with no end yet.
TEST(PrintfTest, LineFeedInLiteralEndsTheMessage) {
  FakeIoBuffer buffer;
  EXPECT_EQ(CFormattedIo::Printf(&buffer, nullptr, "*RST\nABC"), S_OK);
  ASSERT_EQ(buffer.messages.size(), 1u);
  EXPECT_EQ(buffer.messages[0], "*RST\n");
  EXPECT_EQ(buffer.Pending(), "ABC");
}

// Neither conversions nor literals without a line feed may set the end flag on any write, so the
// whole command stays one open message.
TEST(PrintfTest, ItemsNeverEndTheMessage) {
  FakeIoBuffer buffer;
  EXPECT_EQ(CFormattedIo::Printf(&buffer, nullptr, "C%d:VDIV %.3e %s", 1, 0.5, "V"), S_OK);
  EXPECT_TRUE(buffer.messages.empty());
  for (const auto& write : buffer.writes) EXPECT_FALSE(write.end) << write.op << " " << write.bytes;
}

// Writes fail from the second one on: "A" lands, and the write for "1" returns E_ACCESSDENIED.
// Printf passes that status back and runs nothing after it, so exactly two writes are recorded.
TEST(PrintfTest, FailedWriteEndsTheFormat) {
  FakeIoBuffer buffer;
  buffer.FailWritesFrom(1, E_ACCESSDENIED);
  EXPECT_EQ(CFormattedIo::Printf(&buffer, nullptr, "A%dB%d", 1, 2), E_ACCESSDENIED);
  EXPECT_EQ(buffer.written, "A");
  EXPECT_EQ(buffer.writes.size(), 2u) << "the items after the failure do not run";
}

// The fake accepts only part of a longer write; a short write is reported as E_UNEXPECTED, both
// for a conversion ("12345") and for literal text ("ABCD").
TEST(PrintfTest, ShortWriteIsUnexpected) {
  FakeIoBuffer buffer;
  buffer.LimitWrites(2);
  EXPECT_EQ(CFormattedIo::Printf(&buffer, nullptr, "%d", 12345), E_UNEXPECTED);
  FakeIoBuffer literal;
  literal.LimitWrites(2);
  EXPECT_EQ(CFormattedIo::Printf(&literal, nullptr, "ABCD"), E_UNEXPECTED);
}

// ------------------------------------------------------------------ enums

class PrintEnumTest : public testing::Test {
 protected:
  // Maps (enum name, value) pairs to command text, and the fake logs each request in calls. The
  // Slope entry for 65535 lets a test tell a value passed unchanged from one narrowed to 16 bits.
  void SetUp() override {
    formatter.commands[{"VARIANT_BOOL", -1}] = "ON";
    formatter.commands[{"VARIANT_BOOL", 0}] = "OFF";
    formatter.commands[{"Slope", 1}] = "POS";
    formatter.commands[{"Slope", 65535}] = "WIDE";
  }
  FakeIoBuffer buffer;
  FakeEnumFormatter formatter;
};

// VARIANT_TRUE is asked for as -1, the key the table holds, so "X ON" is written and exactly one
// lookup is logged.
TEST_F(PrintEnumTest, VariantBoolAsksForMinusOne) {
  EXPECT_EQ(CFormattedIo::Printf(&buffer, &formatter, "X %{VARIANT_BOOL}s", VARIANT_TRUE), S_OK);
  EXPECT_EQ(buffer.written, "X ON");
  EXPECT_EQ(formatter.calls, (std::vector<std::string>{"VARIANT_BOOL=-1"}));
}

TEST_F(PrintEnumTest, NameIsTrimmedAndFlagsApplyToTheCommand) {
  // Blanks inside the braces are dropped before the lookup, so both calls log "Slope=1". The width
  // and quote flags shape the command text: "POS" left-aligned in five, then "'POS'".
  EXPECT_EQ(CFormattedIo::Printf(&buffer, &formatter, "%{ Slope }-5s|%{Slope}qs", 1, 1), S_OK);
  EXPECT_EQ(buffer.written, "POS  |'POS'");
  EXPECT_EQ(formatter.calls, (std::vector<std::string>{"Slope=1", "Slope=1"}));
}

TEST_F(PrintEnumTest, VariantBoolValuesAreSixteenBitsWhateverTheNameCase) {
  // The same 16-bit value for every spelling of the name: 65535 is VARIANT_TRUE.
  EXPECT_EQ(CFormattedIo::Printf(&buffer, &formatter, "%{variant_bool}s", 65535), FakeEnumFormatter::kUnknownEnum);
  EXPECT_EQ(formatter.calls, (std::vector<std::string>{"variant_bool=-1"}));
  formatter.calls.clear();
  // Any other name passes the value unchanged: 65535 reaches the formatter as 65535 and matches
  // the WIDE entry.
  EXPECT_EQ(CFormattedIo::Printf(&buffer, &formatter, "%{Slope}s", 65535), S_OK);
  EXPECT_EQ(formatter.calls, (std::vector<std::string>{"Slope=65535"}));
}

TEST_F(PrintEnumTest, UnknownValueFailsWithTheFormattersResult) {
  // A value the formatter has no command for fails the item with the formatter's own status, and
  // the "A" written before it stays.
  EXPECT_EQ(CFormattedIo::Printf(&buffer, &formatter, "A%{Slope}s", 7), FakeEnumFormatter::kUnknownEnum);
  EXPECT_EQ(buffer.written, "A");
}

TEST_F(PrintEnumTest, StarWidthAppliesToTheCommand) {
  // Each star width is taken before its enum value. 5 left-aligns "POS" in five; 6 right-aligns
  // the five-character "'OFF'" behind one blank.
  EXPECT_EQ(CFormattedIo::Printf(&buffer, &formatter, "%{Slope}-*s|%{VARIANT_BOOL}*qs", 5, 1, 6, VARIANT_FALSE), S_OK);
  EXPECT_EQ(buffer.written, "POS  | 'OFF'");
}

TEST_F(PrintEnumTest, NoFormatterIsRefused) {
  EXPECT_EQ(CFormattedIo::Printf(&buffer, nullptr, "A%{Slope}s", 1), E_INVALIDARG);
  EXPECT_EQ(buffer.written, "A");
}

}  // namespace
