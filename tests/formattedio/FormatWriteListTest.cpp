// The print engine's list items: number, string and enum lists from a
// pointer and a count or from a SAFEARRAY, with their separators.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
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
using zv::test::FakeIoBuffer;

struct ArrayDeleter {
  void operator()(SAFEARRAY* array) const {
    // Also proves that the writer released the array's data.
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  }
};
using Array = std::unique_ptr<SAFEARRAY, ArrayDeleter>;

// Copies element by element; T must match the element size of `type`.
template <class T>
Array MakeArray(VARTYPE type, std::initializer_list<T> values) {
  SAFEARRAY* array = SafeArrayCreateVector(type, 0, static_cast<ULONG>(values.size()));
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
  T* elements = static_cast<T*>(data);
  for (const T& value : values) *elements++ = value;
  SafeArrayUnaccessData(array);
  return Array(array);
}

// Each element is a new BSTR held by the array, and destroying a VT_BSTR array frees its strings.
Array MakeBstrArray(std::initializer_list<const char*> texts) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
  BSTR* elements = static_cast<BSTR*>(data);
  for (const char* text : texts) *elements++ = AnsiToBstr(text);
  SafeArrayUnaccessData(array);
  return Array(array);
}

// Runs one format and returns the status; the text is in `buffer`.
class ListTest : public testing::Test {
 protected:
  template <class... A>
  HRESULT Print(const char* format, A&&... args) {
    // The fake enum formatter answers "{name}" items.
    return CFormattedIo::Printf(&buffer, &formatter, format, std::forward<A>(args)...);
  }
  FakeIoBuffer buffer;
  FakeEnumFormatter formatter;
};

// ------------------------------------------------------------------ numbers

const LONG kLongs[] = {1, 2, 3};

// One parameterized case: the format, its arguments, the expected text and the expected status.
struct ListRow {
  const char* format;
  std::vector<zv::FormatArg> args;
  std::string text;
  HRESULT hr;
};

// Lets gtest print a failing row as its quoted format.
std::ostream& operator<<(std::ostream& os, const ListRow& row) { return os << '"' << row.format << '"'; }

const SHORT kShorts[] = {-1, 300};
const BYTE kBytes[] = {1, 255};
const std::int64_t kLongLongs[] = {std::int64_t{1} << 40, -1};
const float kFloats[] = {1.5f, 2.0f};
const double kDoubles[] = {0.5, 1.5};
const LONG kHex[] = {10, 255};
// The null middle element tests how string lists print null.
const char* const kTexts[] = {"a", nullptr, "c"};

class NumberListTest : public testing::TestWithParam<ListRow> {};

TEST_P(NumberListTest, TextAndStatus) {
  const ListRow& row = GetParam();
  FakeIoBuffer buffer;
  // Arguments come as a span of FormatArg, so rows can mix counts and pointers; each row gets a
  // fresh buffer.
  zv::FormatArgs args{std::span<const zv::FormatArg>(row.args)};
  EXPECT_EQ(CFormattedIo::Printf(&buffer, nullptr, row.format, args), row.hr);
  EXPECT_EQ(buffer.written, row.text);
  EXPECT_TRUE(buffer.messages.empty()) << "a list never ends the message";
}

// In these rows a separator, "," or one in parentheses where s, t, n and r give blank, tab, line
// feed and carriage return, precedes the count; width, zero padding and "-" apply to each element,
// so "%-3,2d|" gives "1  ,2  |", and "%*,*d" takes width 3, then count 2, from the arguments.
INSTANTIATE_TEST_SUITE_P(
    FromPointer, NumberListTest,
    testing::Values(
        ListRow{"%,3d", {kLongs}, "1,2,3", S_OK},
        ListRow{"%(;)3d", {kLongs}, "1;2;3", S_OK},
        ListRow{"%(:)3d", {kLongs}, "1:2:3", S_OK},
        ListRow{"%(s)3d", {kLongs}, "1 2 3", S_OK},
        ListRow{"%(t)2d", {kLongs}, "1\t2", S_OK},
        ListRow{"%(n)2d", {kLongs}, "1\n2", S_OK},
        ListRow{"%(r)2d", {kLongs}, "1\r2", S_OK},
        ListRow{"%,1d", {kLongs}, "1", S_OK},
        ListRow{"%,0d", {kLongs}, "", S_OK},
        ListRow{"%03,3d", {kLongs}, "001,002,003", S_OK},
        ListRow{"%-3,2d|", {kLongs}, "1  ,2  |", S_OK},
        ListRow{"%,*d", {2, kLongs}, "1,2", S_OK},
        ListRow{"%*,*d", {3, 2, kLongs}, "  1,  2", S_OK},
        ListRow{"%,2bd", {kBytes}, "1,255", S_OK},
        ListRow{"%,2hd", {kShorts}, "-1,300", S_OK},
        ListRow{"%,2hx", {kShorts}, "ffff,12c", S_OK},
        ListRow{"%,2Id", {kLongLongs}, "1099511627776,-1", S_OK},
        ListRow{"%5.1,2f", {kFloats}, "  1.5,  2.0", S_OK},
        ListRow{"%,2lf", {kDoubles}, "0.500000,1.500000", S_OK},
        ListRow{"%,2Le", {kDoubles}, "5.000000e-001,1.500000e+000", S_OK},
        ListRow{"%@H,2d", {kHex}, "#HA,#HFF", S_OK},
        ListRow{"%@1,2f", {kFloats}, "2,2", S_OK},
        // A list from a pointer needs a count: none, or a negative "*".
        ListRow{"%,d", {kLongs}, "", E_UNEXPECTED},
        ListRow{"%,*d", {-2, kLongs}, "", E_UNEXPECTED},
        // The pointer must be there, not null and of the element type.
        ListRow{"%,2d", {nullptr}, "", E_INVALIDARG},
        ListRow{"%,2d", {}, "", E_INVALIDARG},
        ListRow{"%,2d", {kShorts}, "", E_INVALIDARG},
        ListRow{"%,2hd", {kLongs}, "", E_INVALIDARG},
        ListRow{"%,2f", {kDoubles}, "", E_INVALIDARG},
        ListRow{"%,2lf", {kFloats}, "", E_INVALIDARG},
        // Strings: null elements are empty text; quoting applies to each.
        ListRow{"%,3s", {kTexts}, "a,,c", S_OK},
        ListRow{"%,2qs", {kTexts}, "'a',''", S_OK},
        ListRow{"%-2,3Qs", {kTexts}, "\"a\",\"\",\"c\"", S_OK},
        ListRow{"%,s", {kTexts}, "", E_UNEXPECTED}));

// ------------------------------------------------------------------ SAFEARRAYs

TEST_F(ListTest, SafeArrayCountIsCutToTheArray) {
  const Array array = MakeArray<LONG>(VT_I4, {1, 2, 3, 4});
  // "%,$Sd" takes the whole array, "2" cuts it, "9" is clipped to four, and both "0" and a "*" of
  // -1 give the whole array.
  EXPECT_EQ(Print("%,$Sd;", array.get()), S_OK);
  EXPECT_EQ(Print("%,2$Sd;", array.get()), S_OK);
  EXPECT_EQ(Print("%,9$Sd;", array.get()), S_OK);
  EXPECT_EQ(Print("%,0$Sd;", array.get()), S_OK);
  EXPECT_EQ(Print("%,*$Sd;", -1, array.get()), S_OK);
  EXPECT_EQ(buffer.written, "1,2,3,4;1,2;1,2,3,4;1,2,3,4;1,2,3,4;");
}

TEST_F(ListTest, SafeArrayOfAnotherTypeIsRefused) {
  const Array shorts = MakeArray<SHORT>(VT_I2, {5, -6});
  // With no size letter elements are 32-bit, so a VT_I2 array needs "h".
  EXPECT_EQ(Print("%,$Sd", shorts.get()), E_INVALIDARG);
  EXPECT_EQ(Print("%,$Shd", shorts.get()), S_OK);
  EXPECT_EQ(buffer.written, "5,-6");
  EXPECT_EQ(Print("%,$Slf", shorts.get()), E_INVALIDARG);
  EXPECT_EQ(Print("%,$Sd", static_cast<SAFEARRAY*>(nullptr)), E_INVALIDARG);
}

TEST_F(ListTest, SafeArrayMustBeOneDimensionalAndZeroBased) {
  // Two dimensions of two elements each, both zero-based.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  const Array square(SafeArrayCreate(VT_I4, 2, bounds));
  EXPECT_EQ(Print("%,$Sd", square.get()), E_INVALIDARG);
  // One dimension whose lower bound is 1.
  const Array shifted(SafeArrayCreateVector(VT_I4, 1, 2));
  EXPECT_EQ(Print("%,$Sd", shifted.get()), E_INVALIDARG);
  EXPECT_EQ(buffer.written, "");
}

TEST_F(ListTest, SixtyFourBitListFromSafeArrayWritesEveryElement) {
  // The "I64" size prefix is not a count.
  const Array array = MakeArray<LONGLONG>(VT_I8, {1, -2, std::int64_t{1} << 40});
  EXPECT_EQ(Print("%,$SId", array.get()), S_OK);
  // All three elements come out; "I" sets the element size, not the count.
  EXPECT_EQ(buffer.written, "1,-2,1099511627776");
}

TEST_F(ListTest, RealListsFromSafeArray) {
  const Array floats = MakeArray<float>(VT_R4, {0.25f, 4.0f});
  const Array doubles = MakeArray<double>(VT_R8, {1e-7, 2.0});
  // "g" reads float (VT_R4) elements and "lg" doubles; "1e-007" shows the three-digit exponent.
  EXPECT_EQ(Print("%,$Sg;%,$Slg", floats.get(), doubles.get()), S_OK);
  EXPECT_EQ(buffer.written, "0.25,4;1e-007,2");
  // A double array for a float list is refused.
  EXPECT_EQ(Print("%,$Sg", doubles.get()), E_INVALIDARG);
}

TEST_F(ListTest, BstrListFromSafeArray) {
  const Array texts = MakeBstrArray({"C1", "C2", "F1"});
  // "$B" reads the elements as BSTRs, matching the VT_BSTR array.
  EXPECT_EQ(Print("%,$S$Bs", texts.get()), S_OK);
  EXPECT_EQ(buffer.written, "C1,C2,F1");
}

TEST_F(ListTest, StringListFromSafeArrayNeedsBstrElements) {
  const Array texts = MakeBstrArray({"a"});
  // A BSTR array is E_UNEXPECTED both with "$C" and with a plain "s", and nothing is written.
  EXPECT_EQ(Print("%,$S$Cs", texts.get()), E_UNEXPECTED);
  EXPECT_EQ(Print("%,$Ss", texts.get()), E_UNEXPECTED);
  EXPECT_EQ(buffer.written, "");
}

TEST_F(ListTest, CStringAndBstrListsFromPointers) {
  const CString names[] = {CString("x"), CString("yz")};
  const BSTR bstrs[] = {AnsiToBstr("p"), nullptr};
  // From pointers "$C" reads CString elements and "$B" BSTRs; the null BSTR prints as empty quoted
  // text.
  EXPECT_EQ(Print("%,2$Cs;%(;)2$Bqs", names, bstrs), S_OK);
  EXPECT_EQ(buffer.written, "x,yz;'p';''");
  // The test owns these BSTRs, so it frees the non-null one itself.
  SysFreeString(bstrs[0]);
}

// ------------------------------------------------------------------ enums

class EnumListTest : public ListTest {
 protected:
  void SetUp() override {
    // Commands are keyed by enum name and value, and the upper- and lower-case names map to
    // different text.
    formatter.commands[{"VARIANT_BOOL", -1}] = "ON";
    formatter.commands[{"VARIANT_BOOL", 0}] = "OFF";
    formatter.commands[{"variant_bool", -1}] = "on";
    formatter.commands[{"variant_bool", 0}] = "off";
    formatter.commands[{"Slope", 1}] = "POS";
    formatter.commands[{"Slope", 2}] = "NEG";
  }
};

TEST_F(EnumListTest, VariantBoolElementsAreWidenedWithTheirSign) {
  const VARIANT_BOOL values[] = {VARIANT_TRUE, VARIANT_FALSE};
  EXPECT_EQ(Print("%{VARIANT_BOOL},2s", values), S_OK);
  EXPECT_EQ(buffer.written, "ON,OFF");
  // calls records each lookup as "name=value"; VARIANT_TRUE arrives as -1, so the 16-bit value was
  // sign-extended.
  EXPECT_EQ(formatter.calls, (std::vector<std::string>{"VARIANT_BOOL=-1", "VARIANT_BOOL=0"}));
}

TEST_F(EnumListTest, VariantBoolIsSixteenBitsWhateverTheNameCase) {
  // A 16-bit array is never read as 32-bit elements.
  const VARIANT_BOOL values[] = {VARIANT_TRUE, VARIANT_FALSE};
  // The blanks around the name are dropped, and the lower-case name still reads 16-bit elements.
  EXPECT_EQ(Print("%{ variant_bool },2s", values), S_OK);
  EXPECT_EQ(buffer.written, "on,off");
  const Array shorts = MakeArray<SHORT>(VT_I2, {0, -1});
  // "Variant_Bool" has no commands, so its first element, 0, fails and ends the list; calls shows
  // that lookup last.
  EXPECT_EQ(Print("%{Variant_Bool}(;)$Ss", shorts.get()), FakeEnumFormatter::kUnknownEnum);
  EXPECT_EQ(formatter.calls.back(), "Variant_Bool=0");
  const LONG longs[] = {-1, 0};
  // A 32-bit pointer for a variant_bool list is refused.
  EXPECT_EQ(Print("%{variant_bool},2s", longs), E_INVALIDARG);
}

TEST_F(EnumListTest, ElementsOfOtherEnumsAreThirtyTwoBits) {
  const LONG values[] = {1, 2, 1};
  // "*" supplies count 3, "(;)" the separator, and "Q" puts double quotes around each name.
  EXPECT_EQ(Print("%{Slope}(;)*Qs", 3, values), S_OK);
  EXPECT_EQ(buffer.written, "\"POS\";\"NEG\";\"POS\"");
  const Array array = MakeArray<LONG>(VT_I4, {2, 1});
  EXPECT_EQ(Print("|%{Slope},$Ss", array.get()), S_OK);
  EXPECT_EQ(buffer.written, "\"POS\";\"NEG\";\"POS\"|NEG,POS");
}

TEST_F(EnumListTest, VariantBoolSafeArrayMustBeI2) {
  const Array bools = MakeArray<VARIANT_BOOL>(VT_BOOL, {VARIANT_TRUE});
  // A VT_BOOL array is refused even though its elements are 16 bits; only VT_I2 is accepted.
  EXPECT_EQ(Print("%{VARIANT_BOOL},$Ss", bools.get()), E_INVALIDARG);
  const Array shorts = MakeArray<SHORT>(VT_I2, {VARIANT_TRUE});
  EXPECT_EQ(Print("%{VARIANT_BOOL},$Ss", shorts.get()), S_OK);
  EXPECT_EQ(buffer.written, "ON");
}

TEST_F(EnumListTest, UnknownElementEndsTheList) {
  const LONG values[] = {1, 7, 2};
  EXPECT_EQ(Print("%{Slope},3s", values), FakeEnumFormatter::kUnknownEnum);
  // The separator before the unknown element is already written, and nothing follows it.
  EXPECT_EQ(buffer.written, "POS,");
}

TEST_F(EnumListTest, NoFormatterIsRefused) {
  const LONG values[] = {1};
  // An enum item with a null formatter is refused.
  EXPECT_EQ(CFormattedIo::Printf(&buffer, nullptr, "%{Slope},1s", values), E_INVALIDARG);
}

}  // namespace
