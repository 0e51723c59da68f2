// List items of the scan engine: numbers, strings and enum names, into the
// caller's arrays and into new SAFEARRAYs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formattedio/FormatRead.h"
#include "formattedio/FormattedIo.h"
#include "formattedio/ListScanners.h"
#include "platform/OleAuto.h"
#include "tests/support/FakeEnumFormatter.h"
#include "tests/support/FakeReadBuffer.h"

namespace {

using zv::test::FakeEnumFormatter;
using zv::test::FakeReadBuffer;

// Copies a one-dimensional SAFEARRAY into a vector after checking its element type and a lower
// bound of 0; a null array gives an empty vector. The element count comes from the first bound's
// cElements, read while SafeArrayAccessData holds the data.
template <class T>
std::vector<T> Elements(SAFEARRAY* array, VARTYPE expected) {
  std::vector<T> out;
  if (array == nullptr) return out;
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, expected);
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

// Reads a BSTR array as UTF-16 strings. SysStringLen, not a terminator, sets each string's size,
// and the BSTRs stay owned by the array.
std::vector<std::u16string> Strings(SAFEARRAY* array) {
  std::vector<std::u16string> out;
  for (BSTR b : Elements<BSTR>(array, VT_BSTR)) out.emplace_back(b, SysStringLen(b));
  return out;
}

// ---------------------------------------------------------------- ParseListSeparators

TEST(ParseListSeparators, TakesTheListMarkAndTheCountOutOfTheConversion) {
  struct Case {
    const char* conversion;
    HRESULT result;
    const char* separators;
    LONG count;
    const char* after;
  };
  // "%5(,;:nrst)12lf" turns the letters n, r, s and t into line feed, carriage return, blank and
  // tab, takes 12 as the count and leaves "%5lf". Failures set the separators to empty and the
  // count to -1, and the conversion is not compared.
  const Case cases[] = {
      {"%,d", S_OK, ",", -1, "%d"},
      {"%,3$Sld", S_OK, ",", 3, "%$Sld"},
      {"%5(,;:nrst)12lf", S_OK, ",;:\n\r \t", 12, "%5lf"},
      {"%( ; )d", E_INVALIDARG, "", -1, "%( ; )d"},
      {"%(x)d", E_INVALIDARG, "", -1, "%(x)d"},
      {"%d", E_UNEXPECTED, "", -1, "%d"},
  };
  for (const Case& c : cases) {
    CString conversion(c.conversion);
    // Seeded with 99 and "old" so that each case proves both outputs are rewritten, failures
    // included.
    LONG count = 99;
    CString separators("old");
    EXPECT_EQ(ParseListSeparators(conversion, &count, &separators), c.result) << c.conversion;
    EXPECT_EQ(separators, c.separators) << c.conversion;
    EXPECT_EQ(count, c.count) << c.conversion;
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(conversion, c.after) << c.conversion;
    }
  }
  CString conversion("%,d");
  CString separators;
  // A null count pointer is refused with E_POINTER.
  EXPECT_EQ(ParseListSeparators(conversion, nullptr, &separators), E_POINTER);
}

// ---------------------------------------------------------------- number lists

struct NumberListCase {
  const char* format;
  LONG count;  // the "#" argument
  const char* reply;
  HRESULT result;
  std::vector<LONG> stored;  // the whole array afterwards (filled with -1 before)
  // What the count holds afterwards: the number of elements read, and unchanged in the failure
  // rows.
  LONG countOut;
  // What the reply still holds, which shows that the character ending a list is consumed.
  const char* unread;
};

class IntegerListTest : public testing::TestWithParam<NumberListCase> {};

TEST_P(IntegerListTest, ReadsElementsUpToTheCountOrTheListsEnd) {
  const NumberListCase& c = GetParam();
  FakeReadBuffer buffer(c.reply);
  // Each slot is filled with -1 so untouched slots show; the count goes by address because the "#"
  // list reads it and writes it back.
  auto array = std::make_unique<LONG[]>(c.stored.size());
  for (std::size_t i = 0; i < c.stored.size(); ++i) array[i] = -1;
  LONG count = c.count;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, c.format, &count, array.get()), c.result) << c.format;
  EXPECT_EQ(std::vector<LONG>(array.get(), array.get() + c.stored.size()), c.stored) << c.format;
  EXPECT_EQ(count, c.countOut) << c.format;
  EXPECT_EQ(buffer.Unread(), c.unread) << c.format;
}

// "%(;:)#d" on "1;2:3,4" reads three elements. The ',' is not in the list, so it ends the list and
// is consumed: the count becomes 3 and "4\n" stays with S_MORE_DATA.
INSTANTIATE_TEST_SUITE_P(
    Lists, IntegerListTest,
    testing::Values(NumberListCase{"%,#d", 3, "1, 2, 3\n", S_OK, {1, 2, 3}, 3, ""},
                    // The character after the last element is looked at, and consumed, too.
                    NumberListCase{"%,#d", 3, "1 ,2 ,3;9\n", S_MORE_DATA, {1, 2, 3}, 3, "9\n"},
                    // A character that is no separator ends the list and stays consumed.
                    NumberListCase{"%,#d", 3, "1;2\n", S_MORE_DATA, {1, -1, -1}, 1, "2\n"},
                    NumberListCase{"%(;:)#d", 4, "1;2:3,4\n", S_MORE_DATA, {1, 2, 3, -1}, 3, "4\n"},
                    NumberListCase{"%,#d", 0, "1,2\n", S_MORE_DATA, {-1}, 0, "1,2\n"},
                    // The width applies to each element; digits right after one are no separator.
                    NumberListCase{"%2,#d", 3, "12,345\n", S_OK, {12, 34, -1}, 2, ""},
                    NumberListCase{"%,#x", 2, "ff,0x10\n", S_OK, {255, 16}, 2, ""},
                    // White-space separators continue the list like any other separator.
                    NumberListCase{"%(s)#d", 5, "1 2  3\t4\n", S_OK, {1, 2, 3, -1, -1}, 3, ""},
                    NumberListCase{"%(st)#d", 5, "1 2  3\t4\n", S_OK, {1, 2, 3, 4, -1}, 4, ""},
                    NumberListCase{"%(n)#d", 3, "1\n2\n3\n", S_OK, {1, 2, 3}, 3, ""},
                    // An element that does not scan ends the item with its failure.
                    NumberListCase{"%,#d", 3, "1,x\n", E_UNEXPECTED, {1, -1, -1}, 3, "x\n"},
                    // A caller's array needs a count; a negative one is none.
                    NumberListCase{"%,#d", -3, "1,2,3\n", E_UNEXPECTED, {-1, -1, -1}, -3, "1,2,3\n"}));

TEST(NumberList, ElementTypesByLetter) {
  // Size letters choose each list's element type. The ';' after each list of two is not a
  // separator of that list, so it ends the list and the next item starts after it.
  FakeReadBuffer buffer("1,2;-3,4;5,6;7.5,8.5;0.25\n");
  BYTE bytes[2] = {};
  SHORT shorts[2] = {};
  LONGLONG wide[2] = {};
  double doubles[2] = {};
  float floats[1] = {};
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%,2bd%,2hd%,2Id%,2lf%,1f", bytes, shorts, wide, doubles, floats),
            S_OK);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(shorts[0], -3);
  EXPECT_EQ(wide[1], 6);
  EXPECT_EQ(doubles[0], 7.5);
  EXPECT_EQ(floats[0], 0.25f);
}

TEST(NumberList, IeeeFormAppliesToEachElement) {
  // The "@H" form applies to every element, so each one needs its own "#H" prefix.
  FakeReadBuffer buffer("#H1F,#HA\n");
  LONG values[2] = {};
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%@H,2d", values), S_OK);
  EXPECT_EQ(values[0], 31);
  EXPECT_EQ(values[1], 10);
}

TEST(NumberList, SafeArrayHoldsExactlyTheElementsRead) {
  FakeReadBuffer buffer("1.5,2.5,-3\n");
  SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, 9);  // replaced and freed
  // Without a count the list reads to the end of the line, and the caller's nine-slot array gives
  // way to one of exactly three elements.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%,$Slf", &array), S_OK);
  EXPECT_EQ(Elements<double>(array, VT_R8), (std::vector<double>{1.5, 2.5, -3.0}));
  SafeArrayDestroy(array);

  FakeReadBuffer shorts("7,8,9\n");
  LONG count = 2;
  SAFEARRAY* two = nullptr;
  // With a count of 2 the list stops after two elements, with "9" still unread, so the status is
  // S_MORE_DATA.
  EXPECT_EQ(CFormattedIo::Scanf(&shorts, nullptr, "%,#$Shd", &count, &two), S_MORE_DATA);
  EXPECT_EQ(Elements<SHORT>(two, VT_I2), (std::vector<SHORT>{7, 8}));
  EXPECT_EQ(count, 2);
  SafeArrayDestroy(two);
}

TEST(NumberList, SafeArrayListThatReadsNothingKeepsTheCallersArray) {
  // A SAFEARRAY list that reads no element (count 0), or one whose element fails, leaves the
  // caller's pointer as it was.
  FakeReadBuffer buffer("1,2\n");
  SAFEARRAY* original = SafeArrayCreateVector(VT_I4, 0, 1);
  SAFEARRAY* array = original;
  LONG count = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%,#$Sd", &count, &array), S_MORE_DATA);
  EXPECT_EQ(array, original);
  EXPECT_EQ(count, 0);
  SafeArrayDestroy(array);

  FakeReadBuffer bad("1,x\n");
  SAFEARRAY* kept = SafeArrayCreateVector(VT_I4, 0, 1);
  SAFEARRAY* target = kept;
  EXPECT_EQ(CFormattedIo::Scanf(&bad, nullptr, "%,$Sd", &target), E_UNEXPECTED);
  EXPECT_EQ(target, kept);
  SafeArrayDestroy(target);
}

TEST(NumberList, SuppressedListTakesNoDestinationAndLeavesTheCount) {
  FakeReadBuffer buffer("1,2,3;4\n");
  LONG count = 5;
  LONG after = 0;
  const zv::FormatArg list[] = {&count, &after};
  zv::FormatArgs args{std::span<const zv::FormatArg>(list)};
  // '*' suppresses storing: the count argument is still taken but not written. That makes Consumed
  // 2, for count and after, and after gets the 4 that follows the ';'.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%*,#d%d", args), S_OK);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(after, 4);
  EXPECT_EQ(args.Consumed(), 2u);
}

TEST(NumberList, NullDestinationsAreRefused) {
  FakeReadBuffer buffer("1,2\n");
  // A null array, a null SAFEARRAY pointer, and an array whose type does not match the size letter
  // are each E_INVALIDARG.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%,2d", nullptr), E_INVALIDARG);
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%,$Sd", nullptr), E_INVALIDARG);
  SHORT wrongType[2] = {};
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%,2d", wrongType), E_INVALIDARG);
}

// ---------------------------------------------------------------- string lists

TEST(StringList, EightBitBuffersGetAtMostTheWidthAndAZero) {
  FakeReadBuffer buffer("abcde,xy,z\n");
  auto first = std::make_unique<char[]>(6);
  auto second = std::make_unique<char[]>(6);
  char* buffers[2] = {first.get(), second.get()};
  LONG count = 2;
  // Width 5 bounds each 8-bit element, and each buffer has six bytes for the zero. After two
  // elements the count is reached; the ',' after "xy" is consumed, leaving "z\n" with S_MORE_DATA.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%5,#s", &count, buffers), S_MORE_DATA);
  EXPECT_STREQ(first.get(), "abcde");
  EXPECT_STREQ(second.get(), "xy");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(buffer.Unread(), "z\n");
}

TEST(StringList, ElementOfExactlyTheWidthDoesNotEndTheList) {
  FakeReadBuffer buffer("abcde,xy\n");
  CString strings[2];
  LONG count = 2;
  // An element exactly as long as the width still ends at its separator, so the list goes on to
  // "xy".
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%5,#$Cs", &count, strings), S_OK);
  EXPECT_EQ(strings[0], "abcde");
  EXPECT_EQ(strings[1], "xy");
  EXPECT_EQ(count, 2);
}

TEST(StringList, ElementLongerThanTheWidthEndsTheList) {
  FakeReadBuffer buffer("abcdefg,xy\n");
  CString strings[2];
  LONG count = 2;
  // A seven-character element is cut at five and the list ends there. The second CString stays
  // empty, the count becomes 1, and "fg,xy" stays unread.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%5,#$Cs", &count, strings), S_MORE_DATA);
  EXPECT_EQ(strings[0], "abcde");
  EXPECT_EQ(strings[1], "");
  EXPECT_EQ(count, 1);
  EXPECT_EQ(buffer.Unread(), "fg,xy\n");
}

TEST(StringList, EightBitBuffersWithoutWidthAreRefused) {
  char one[4] = {};
  char* buffers[1] = {one};
  for (const char* format : {"%,1s", "%0,1s"}) {
    FakeReadBuffer buffer("abcdefgh\n");
    // Plain char buffers need a positive width: with none or a zero width, the item is
    // E_UNEXPECTED and nothing is read.
    EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, format, buffers), E_UNEXPECTED) << format;
    EXPECT_EQ(buffer.Unread(), "abcdefgh\n");
  }
  FakeReadBuffer buffer("abcdefgh\n");
  LONG width = -4;
  // A negative "#" argument, -4 here, is refused like a missing width.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%#,1s", &width, buffers), E_UNEXPECTED);
  char* missing[1] = {nullptr};
  FakeReadBuffer other("ab\n");
  // A null buffer pointer in the list is E_INVALIDARG even with a width.
  EXPECT_EQ(CFormattedIo::Scanf(&other, nullptr, "%3,1s", missing), E_INVALIDARG);
}

TEST(StringList, QuotedElementsWithQAndq) {
  FakeReadBuffer buffer("\"a,b\",'c'\n");
  CString strings[2];
  // With Q the enclosing quotes are stripped and a ',' inside them stays in the element.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%,2$CQs", strings), S_OK);
  EXPECT_EQ(strings[0], "a,b");
  EXPECT_EQ(strings[1], "c");

  FakeReadBuffer kept("\"a,b\",'c'\n");
  // With q the elements are still read as quoted, but the quotes stay in the text.
  EXPECT_EQ(CFormattedIo::Scanf(&kept, nullptr, "%,2$Cqs", strings), S_OK);
  EXPECT_EQ(strings[0], "\"a,b\"");
  EXPECT_EQ(strings[1], "'c'");
}

// Each element read into a BSTR array replaces, and frees, the string there
// (the leak checker of the sanitizer build sees a string left behind).
TEST(StringList, BstrArrayElementsAreReplacedAndFreed) {
  FakeReadBuffer buffer("one,two\n");
  BSTR strings[2] = {SysAllocString(u"old one"), SysAllocString(u"old two")};
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%,2$Bs", strings), S_OK);
  EXPECT_EQ(std::u16string(strings[0], SysStringLen(strings[0])), u"one");
  EXPECT_EQ(std::u16string(strings[1], SysStringLen(strings[1])), u"two");
  // The new strings belong to the test and are freed here.
  SysFreeString(strings[0]);
  SysFreeString(strings[1]);
}

TEST(StringList, BstrSafeArrayReplacesTheCallersArrayEvenWhenEmpty) {
  FakeReadBuffer buffer("x,y,z\n");
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 3);
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%,$S$Bs", &array), S_OK);
  EXPECT_EQ(Strings(array), (std::vector<std::u16string>{u"x", u"y", u"z"}));
  SafeArrayDestroy(array);

  FakeReadBuffer none("x\n");
  SAFEARRAY* old = SafeArrayCreateVector(VT_BSTR, 0, 2);
  SAFEARRAY* target = old;
  // A count of 0 still swaps in a new, empty array for the old two-element one, unlike the number
  // lists, which keep the caller's array.
  EXPECT_EQ(CFormattedIo::Scanf(&none, nullptr, "%,0$S$Bs", &target), S_MORE_DATA);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(Strings(target).size(), 0u);  // the old array of two is gone
  SafeArrayDestroy(target);
}

TEST(StringList, OnlyBstrsCanGoIntoASafeArray) {
  for (const char* format : {"%,$S$Cs", "%4,$Ss"}) {
    FakeReadBuffer buffer("x,y\n");
    SAFEARRAY* original = SafeArrayCreateVector(VT_BSTR, 0, 1);
    SAFEARRAY* array = original;
    // CString elements and plain 8-bit buffers cannot go into a SAFEARRAY; both fail with
    // E_UNEXPECTED and leave the pointer as it was.
    EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, format, &array), E_UNEXPECTED) << format;
    EXPECT_EQ(array, original);
    SafeArrayDestroy(array);
  }
}

TEST(StringList, WhiteSpaceSeparatorsContinueTheList) {
  FakeReadBuffer buffer("ab cd  ef\n");
  CString strings[4];
  LONG count = 4;
  // With 's' alone, a run of blanks separates like a single separator and the line feed ends the
  // list at three of four.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%(s)#$Cs", &count, strings), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(strings[0], "ab");
  EXPECT_EQ(strings[1], "cd");
  EXPECT_EQ(strings[2], "ef");

  FakeReadBuffer mixed("ab , cd,ef\n");
  count = 4;
  // Mixing 's' and ',' accepts " , " between two elements.
  EXPECT_EQ(CFormattedIo::Scanf(&mixed, nullptr, "%(s,)#$Cs", &count, strings), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(strings[1], "cd");
  EXPECT_EQ(strings[2], "ef");
}

// ---------------------------------------------------------------- enum lists

class EnumListTest : public testing::Test {
 protected:
  EnumListTest() {
    // Slope has one reply per value; the boolean type accepts two replies for each value.
    formatter.Add("Slope", {{1, {"POS"}}, {2, {"NEG"}}});
    formatter.Add("VARIANT_BOOL", {{-1, {"ON", "1"}}, {0, {"OFF", "0"}}});
  }
  FakeEnumFormatter formatter;
};

TEST_F(EnumListTest, ConvertsEachElementAndDropsLikeQuotes) {
  FakeReadBuffer buffer("POS, NEG ,'POS'\n");
  LONG values[3] = {};
  LONG count = 3;
  // Blanks around elements are skipped and the quotes around 'POS' are dropped before conversion,
  // so the third element is 1.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, &formatter, "%{Slope},#s", &count, values), S_OK);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(values[2], 1);
  EXPECT_EQ(count, 3);
}

// One test decides "VARIANT_BOOL" for every enum item: blanks around the name
// and any letter case still give 16-bit elements.
TEST_F(EnumListTest, VariantBoolNameInAnySpellingGivesSixteenBitElements) {
  for (const char* format : {"%{ VARIANT_BOOL },2s", "%{variant_bool},2s", "%{Variant_Bool },2s"}) {
    FakeReadBuffer buffer("ON,OFF\n");
    VARIANT_BOOL values[2] = {5, 5};
    EXPECT_EQ(CFormattedIo::Scanf(&buffer, &formatter, format, values), S_OK) << format;
    EXPECT_EQ(values[0], VARIANT_TRUE) << format;
    EXPECT_EQ(values[1], VARIANT_FALSE) << format;
  }
  FakeReadBuffer buffer("1,0,ON\n");
  SAFEARRAY* array = nullptr;
  // The SAFEARRAY form of the boolean type is VT_I2 holding -1 and 0, and both "1" and "ON"
  // convert to -1.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, &formatter, "%{ variant_bool },$Ss", &array), S_OK);
  EXPECT_EQ(Elements<SHORT>(array, VT_I2), (std::vector<SHORT>{-1, 0, -1}));
  SafeArrayDestroy(array);
}

TEST_F(EnumListTest, SafeArrayOfThirtyTwoBitValues) {
  FakeReadBuffer buffer("NEG,POS\n");
  SAFEARRAY* array = nullptr;
  // Any other enum name fills a VT_I4 array.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, &formatter, "%{Slope},$Ss", &array), S_OK);
  EXPECT_EQ(Elements<LONG>(array, VT_I4), (std::vector<LONG>{2, 1}));
  SafeArrayDestroy(array);
}

TEST_F(EnumListTest, RefusedReplyAndMissingFormatter) {
  FakeReadBuffer buffer("POS,UP\n");
  LONG values[2] = {0, 0};
  // An unknown reply fails the item with the formatter's own status after the first element has
  // been stored.
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, &formatter, "%{Slope},2s", values), FakeEnumFormatter::kUnknownReply);
  EXPECT_EQ(values[0], 1);

  FakeReadBuffer other("POS\n");
  // Without a formatter the enum list is refused with E_INVALIDARG.
  EXPECT_EQ(CFormattedIo::Scanf(&other, nullptr, "%{Slope},2s", values), E_INVALIDARG);
}

}  // namespace
