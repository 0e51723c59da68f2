// FormatToString and its sink CFormattedIo::CCStringWriter: command templates
// formatted into a CString.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "formattedio/FormatArgs.h"
#include "formattedio/FormattedIo.h"
#include "platform/CString.h"
#include "platform/OleAuto.h"
#include "tests/support/FakeIoBuffer.h"

namespace {

using zv::test::FakeEnumFormatter;

// Each test formats into text, which starts empty, with a formatter whose entries give the text
// for a braced type name and a value; a value with no entry, such as slope 9 below, fails with
// FakeEnumFormatter::kUnknownEnum.
class FormatToStringTest : public testing::Test {
 protected:
  void SetUp() override {
    formatter.commands[{"VARIANT_BOOL", -1}] = "-1";
    formatter.commands[{"VARIANT_BOOL", 0}] = "0";
    formatter.commands[{"IviScopeTriggerSlopeEnum", 1}] = "POS";
  }
  FakeEnumFormatter formatter;
  CString text;
};

TEST_F(FormatToStringTest, TemplateWithoutItemsIsAppendedUnchanged) {
  // With no items and no arguments the template is copied byte for byte, quotes and question mark
  // included.
  EXPECT_EQ(CFormattedIo::FormatToString(&text, &formatter, "VBS? 'return=app.Acquisition.Cx.AverageSweeps'"), S_OK);
  EXPECT_EQ(text, "VBS? 'return=app.Acquisition.Cx.AverageSweeps'");
}

// Each row holds a template, its arguments in order and the exact text expected; %.15lg of 5e-7
// shows a three-digit exponent, and %{VARIANT_BOOL}s with VARIANT_TRUE takes the formatter's entry
// for -1.
TEST_F(FormatToStringTest, DriverTemplates) {
  struct Row {
    const char* format;
    std::vector<zv::FormatArg> args;
    const char* text;
  };
  const Row rows[] = {
      {"VBS 'app.Acquisition.C%d.VerOffset = %.15lg'", {2, 0.05}, "VBS 'app.Acquisition.C2.VerOffset = 0.05'"},
      {"VBS 'app.Acquisition.C%d.VerOffset = %.15lg'", {2, 5e-7}, "VBS 'app.Acquisition.C2.VerOffset = 5e-007'"},
      {"VBS 'app.Acquisition.C%d.VerScale = %0.15g'", {1, 1500.0}, "VBS 'app.Acquisition.C1.VerScale = 1500'"},
      {"VBS 'app.Acquisition.C%d.ActiveChannel = %{VARIANT_BOOL}s'",
       {3, VARIANT_TRUE},
       "VBS 'app.Acquisition.C3.ActiveChannel = -1'"},
      {"%s:TRSL %{IviScopeTriggerSlopeEnum}s", {"C1", 1}, "C1:TRSL POS"},
      {"CFMT DEF9,WORD,BIN", {}, "CFMT DEF9,WORD,BIN"},
      {"*ESR?;DDR?;CMR?;EXR?\n", {}, "*ESR?;DDR?;CMR?;EXR?\n"},
  };
  for (const Row& row : rows) {
    // The failing row's template appears in any failure message.
    SCOPED_TRACE(row.format);
    // A fresh string per row, so one row's text never runs into the next.
    CString out;
    // FormatArgs is built over a span of row.args, which lives for the whole loop body.
    zv::FormatArgs args{std::span<const zv::FormatArg>(row.args)};
    EXPECT_EQ(CFormattedIo::FormatToString(&out, &formatter, row.format, args), S_OK);
    EXPECT_EQ(out, row.text);
  }
}

// A null formatter is enough when the template has no braced item, and the result goes after what
// the target already holds, for a const char* and a CString template alike.
TEST_F(FormatToStringTest, AppendsToWhatTheTargetHolds) {
  text = "X ";
  EXPECT_EQ(CFormattedIo::FormatToString(&text, nullptr, "C%d", 1), S_OK);
  EXPECT_EQ(text, "X C1");
  const CString format("F%d");
  EXPECT_EQ(CFormattedIo::FormatToString(&text, nullptr, format, 4), S_OK);
  EXPECT_EQ(text, "X C1F4");
}

// A format that fails to tokenize appends nothing, but a failing item keeps every item before it:
// "B1" stays when slope 9 has no entry, and the literal "C" stays when %s gets a null pointer.
TEST_F(FormatToStringTest, FailuresKeepTheItemsBefore) {
  text = "<";
  EXPECT_EQ(CFormattedIo::FormatToString(&text, &formatter, "A%"), E_UNEXPECTED);
  EXPECT_EQ(text, "<") << "a format that does not tokenize appends nothing";
  EXPECT_EQ(CFormattedIo::FormatToString(&text, &formatter, "B%d%{IviScopeTriggerSlopeEnum}s", 1, 9),
            FakeEnumFormatter::kUnknownEnum);
  EXPECT_EQ(text, "<B1");
  EXPECT_EQ(CFormattedIo::FormatToString(&text, &formatter, "C%s", nullptr), E_INVALIDARG);
  EXPECT_EQ(text, "<B1C");
}

TEST_F(FormatToStringTest, LineFeedIsAppendedAndFormattingGoesOn) {
  // Line feeds inside the template are plain text here: formatting goes on after each one and both
  // reach the string.
  EXPECT_EQ(CFormattedIo::FormatToString(&text, nullptr, "A\nB%d\n", 7), S_OK);
  EXPECT_EQ(text, "A\nB7\n");
}

TEST_F(FormatToStringTest, VariantBoolFalse) {
  EXPECT_EQ(CFormattedIo::FormatToString(&text, &formatter, "%{VARIANT_BOOL}s", VARIANT_FALSE), S_OK);
  EXPECT_EQ(text, "0");
  // The formatter is asked exactly once, with the type name and the value.
  EXPECT_EQ(formatter.calls, (std::vector<std::string>{"VARIANT_BOOL=0"}));
}

TEST_F(FormatToStringTest, BlocksGoOutInHostOrder) {
  const SHORT values[] = {1, 2, 3};
  // %3hb writes a "#16" header and six data bytes for three SHORTs, nine characters in all; the
  // expected bytes put each value's low byte first.
  EXPECT_EQ(CFormattedIo::FormatToString(&text, nullptr, "%3hb", values), S_OK);
  ASSERT_EQ(text.GetLength(), 9);
  EXPECT_EQ(std::string(text.View()), std::string("#16\x01\x00\x02\x00\x03\x00", 9));
  text.Empty();
  // %2hB writes "#0", the four bytes and a line feed, and %2hy writes the four bytes with no
  // header and each pair high byte first: 7 plus 4 is 11 bytes.
  EXPECT_EQ(CFormattedIo::FormatToString(&text, nullptr, "%2hB%2hy", values, values), S_OK);
  EXPECT_EQ(std::string(text.View()), std::string("#0\x01\x00\x02\x00\n\x00\x01\x00\x02", 11));
}

TEST_F(FormatToStringTest, ListsAppendElementsAndSeparators) {
  const double values[] = {0.5, 2.0};
  // The list item writes each element in %g form with ";" between elements and none after the
  // last.
  EXPECT_EQ(CFormattedIo::FormatToString(&text, nullptr, "DATA %(;)2lg", values), S_OK);
  EXPECT_EQ(text, "DATA 0.5;2");
}

TEST_F(FormatToStringTest, NumbersIgnoreTheProcessLocale) {
  // The locale name is copied into a std::string because a later setlocale call may overwrite the
  // buffer the first call returned.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  // Two spellings of the German locale are tried; if neither exists the test is skipped, and since
  // neither call succeeded the locale is unchanged.
  if (std::setlocale(LC_ALL, "de_DE.utf8") == nullptr && std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma";
  }
  const HRESULT hr = CFormattedIo::FormatToString(&text, nullptr, "%.2f %e %g", 1.25, 1500.0, 0.5);
  // The locale is restored before the checks, so a failed expectation leaves no later test under
  // the German locale.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(hr, S_OK);
  // A decimal point rather than a comma, and a three-digit exponent.
  EXPECT_EQ(text, "1.25 1.500000e+003 0.5");
}

// ------------------------------------------------------------------ the sink

TEST(CCStringWriterTest, ReadsAndBufferOperationsAreNotImplemented) {
  CString target;
  // The writer only appends to target; every read and buffer-size call answers E_NOTIMPL.
  CFormattedIo::CCStringWriter writer(&target);
  IIoBuffer& buffer = writer;
  char ch = 'x';
  BSTR bstr = nullptr;
  SAFEARRAY* array = nullptr;
  char chars[4];
  BYTE bytes[4];
  // count starts at 77 so the checks can see whether a getter wrote to it.
  LONG count = 77;
  EXPECT_EQ(buffer.ReadChar(&ch), E_NOTIMPL);
  EXPECT_EQ(buffer.Read(&bstr, 1, false), E_NOTIMPL);
  EXPECT_EQ(buffer.Read(&array, 1, false), E_NOTIMPL);
  EXPECT_EQ(buffer.Read(chars, 1, &count, false), E_NOTIMPL);
  EXPECT_EQ(buffer.Read(bytes, 1, &count, false), E_NOTIMPL);
  EXPECT_EQ(buffer.PushBackChar(), E_NOTIMPL);
  EXPECT_EQ(buffer.ReadBinary(bytes, 1, &count, false), E_NOTIMPL);
  EXPECT_EQ(buffer.DiscardRead(), E_NOTIMPL);
  EXPECT_EQ(buffer.SetBufferSize(2, 100), E_NOTIMPL);
  EXPECT_EQ(buffer.GetReadBufferSize(&count), E_NOTIMPL);
  EXPECT_EQ(buffer.GetWriteBufferSize(&count), E_NOTIMPL);
  EXPECT_EQ(count, 77) << "the size getters leave the out value alone";
  EXPECT_EQ(buffer.FlushWrite(true), S_OK);
  // The byte order stays little-endian whatever is asked.
  buffer.SetBigEndian(true);
  EXPECT_FALSE(buffer.GetBigEndian());
  // None of these calls put anything into the target.
  EXPECT_TRUE(target.IsEmpty());
}

TEST(CCStringWriterTest, WritesAppendBytesUnchanged) {
  CString target("=");
  CFormattedIo::CCStringWriter writer(&target);
  IIoBuffer& buffer = writer;
  // count starts at -1 so each write is seen setting it.
  LONG count = -1;
  EXPECT_EQ(buffer.WriteChar('A', false), S_OK);
  EXPECT_EQ(buffer.Write("bc", &count, true), S_OK);
  EXPECT_EQ(count, 2);
  // The zero byte between 'd' and 'e' is kept and does not end the write.
  const BYTE raw[] = {'d', 0, 'e'};
  EXPECT_EQ(buffer.Write(raw, 3, &count, false), S_OK);
  EXPECT_EQ(count, 3);
  // The BSTR is written as its two ANSI bytes, 'f' and 0xE9, so count is 2.
  BSTR wide = AnsiToBstr(std::string("f\xE9", 2));
  EXPECT_EQ(buffer.Write(wide, &count, true), S_OK);
  EXPECT_EQ(count, 2);
  SysFreeString(wide);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  std::memcpy(data, "ghij", 4);
  SafeArrayUnaccessData(array);
  // Only the first two of the four elements, "gh", are appended.
  EXPECT_EQ(buffer.Write(array, 2, &count, false), S_OK);
  EXPECT_EQ(count, 2);
  // SafeArrayDestroy succeeds only on an unlocked array, so the writer must have released its
  // access to the data.
  EXPECT_EQ(SafeArrayDestroy(array), S_OK) << "the array's data are released";
  // Eleven bytes in write order, starting with the target's "=".
  EXPECT_EQ(std::string(target.View()), std::string("=Abcd\0ef\xE9gh", 11));
}

}  // namespace
