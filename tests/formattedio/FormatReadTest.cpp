// The scan engine: the read grammar and its tokenizer, the preparation of an
// item's working copy, literal matching and the interpreter's rules for
// statuses, arguments and unread input.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "formattedio/FormatRead.h"
#include "formattedio/FormattedIo.h"
#include "platform/CString.h"
#include "tests/support/FakeReadBuffer.h"

namespace {

using zv::test::FakeReadBuffer;

// Pairs an item's kind with its text so tokenizer output can be compared by value; the defaulted
// equality compares both fields.
struct Token {
  UINT kind;
  std::string text;
  bool operator==(const Token&) const = default;
};

// Lets gtest print a mismatched Token as {kind, "text"} in a failure message.
std::ostream& operator<<(std::ostream& os, const Token& t) { return os << "{" << t.kind << ", \"" << t.text << "\"}"; }

// Copies each item's text, given as a start pointer and a length into the format, into an owned
// string so the expected tokens can be written as literals.
std::vector<Token> Tokens(const std::vector<FormatItem>& items) {
  std::vector<Token> out;
  for (const FormatItem& item : items) out.push_back({item.kind, std::string(item.start, item.length)});
  return out;
}

// First in the file, so that it makes the grammar's first use: threads that
// tokenize at the same moment all get the one compiled grammar.
TEST(ReadGrammar, FirstUseFromManyThreadsCompilesOneGrammar) {
  constexpr int kThreads = 8;
  std::vector<const CAtlRegExp<char>*> seen(kThreads, nullptr);
  std::vector<HRESULT> results(kThreads, E_FAIL);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread tokenizes and then asks for the compiled grammar; all of them must get the same
    // object back.
    threads.emplace_back([i, &seen, &results] {
      std::vector<FormatItem> items;
      results[i] = TokenizeReadFormat("%d,%$Ct", items);
      CompileReadGrammar(&seen[i]);
    });
  }
  // Joining every thread first means all writes to seen and results are done before they are
  // checked.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], S_OK);
    ASSERT_NE(seen[i], nullptr);
    // Comparing with thread 0 checks that there is a single grammar, not one per thread.
    EXPECT_EQ(seen[i], seen[0]);
  }
}

TEST(ReadGrammar, HasSixteenPatternsInBracesJoinedByBars) {
  int count = 0;
  while (ReadFormatGrammar[count] != nullptr) ++count;
  EXPECT_EQ(count, 16);
  EXPECT_STREQ(ReadFormatGrammar[0], "[^%]+|(%%)");
  const std::string text = zv::BuildGrammarText(ReadFormatGrammar);
  // BuildGrammarText puts a caret first, wraps each pattern in braces and joins them with bars:
  // "^", "{", the five-character first pattern, "}", "|", "{" make the 15 characters checked.
  EXPECT_EQ(text.substr(0, 15), "^{[^%]+|(%%)}|{");
  // Bars go only between patterns, never after the last one.
  EXPECT_NE(text.back(), '|');
  const char* const empty[] = {nullptr};
  // A table holding only its null end builds an empty text.
  EXPECT_EQ(zv::BuildGrammarText(empty), "");
}

// The expected tokens matter only when the expected result is a success.
struct TokenizeCase {
  const char* format;
  HRESULT result;
  std::vector<Token> tokens;
};

class TokenizeReadFormatTest : public testing::TestWithParam<TokenizeCase> {};

TEST_P(TokenizeReadFormatTest, CutsTheFormatIntoItemsOfTheGrammarsKinds) {
  const TokenizeCase& c = GetParam();
  std::vector<FormatItem> items;
  EXPECT_EQ(TokenizeReadFormat(c.format, items), c.result);
  // Items are compared only after a successful tokenize.
  if (SUCCEEDED(c.result)) {
    EXPECT_EQ(Tokens(items), c.tokens);
  }
}

// A token's kind is the number of the grammar pattern it matched, 0 for literal text. For example
// "%[]abc]" is a scan set that ends at the first ']' followed by the literal "abc]", and "%lb" and
// "%b" are kind 5 while "%bd" and "%bx" are kind 1.
INSTANTIATE_TEST_SUITE_P(
    Grammar, TokenizeReadFormatTest,
    testing::Values(
        // Quirks of the bar binding only its neighbours and of pattern order.
        TokenizeCase{"%5 d", S_OK, {{1, "%5 d"}}}, TokenizeCase{"%.f", E_UNEXPECTED, {}},
        TokenizeCase{"%5*d", E_UNEXPECTED, {}}, TokenizeCase{"%[]abc]", S_OK, {{11, "%[]"}, {0, "abc]"}}},
        TokenizeCase{"%bd", S_OK, {{1, "%bd"}}}, TokenizeCase{"%lb", S_OK, {{5, "%lb"}}},
        TokenizeCase{"%b", S_OK, {{5, "%b"}}}, TokenizeCase{"%bx", S_OK, {{1, "%bx"}}},
        TokenizeCase{"12%%", S_OK, {{0, "12"}, {0, "%%"}}}, TokenizeCase{"%%d", S_OK, {{0, "%%"}, {0, "d"}}},
        // Refused before anything is read.
        TokenizeCase{"%X", E_UNEXPECTED, {}}, TokenizeCase{"%O", E_UNEXPECTED, {}},
        TokenizeCase{"%hs", E_UNEXPECTED, {}}, TokenizeCase{"value%", E_UNEXPECTED, {}},
        // One of each kind.
        TokenizeCase{"%d,%$Ct", S_OK, {{1, "%d"}, {0, ","}, {9, "%$Ct"}}},
        TokenizeCase{"%$Cs%#$Cs", S_OK, {{10, "%$Cs"}, {10, "%#$Cs"}}}, TokenizeCase{"%,#d", S_OK, {{2, "%,#d"}}},
        TokenizeCase{"%(;s)5$Sld", S_OK, {{2, "%(;s)5$Sld"}}}, TokenizeCase{"%@2lf", S_OK, {{3, "%@2lf"}}},
        TokenizeCase{"%,3$Sf", S_OK, {{4, "%,3$Sf"}}}, TokenizeCase{"%#hb", S_OK, {{5, "%#hb"}}},
        TokenizeCase{"%!oly", S_OK, {{6, "%!oly"}}}, TokenizeCase{"%5c", S_OK, {{7, "%5c"}}},
        TokenizeCase{"%T", S_OK, {{8, "%T"}}}, TokenizeCase{"%$Bt", S_OK, {{9, "%$Bt"}}},
        TokenizeCase{"%5s", S_OK, {{10, "%5s"}}}, TokenizeCase{"%[^,]", S_OK, {{11, "%[^,]"}}},
        TokenizeCase{"%10,4s", S_OK, {{12, "%10,4s"}}}, TokenizeCase{"%{Slope}s", S_OK, {{13, "%{Slope}s"}}},
        TokenizeCase{"%{Slope}[A-Z]", S_OK, {{14, "%{Slope}[A-Z]"}}},
        TokenizeCase{"%{ Slope }*,#$SQs", S_OK, {{15, "%{ Slope }*,#$SQs"}}},
        TokenizeCase{"%@H8d;%*5d", S_OK, {{1, "%@H8d"}, {0, ";"}, {1, "%*5d"}}}));

// Matching "%lf;rest" gives kind 3, a length of 3 and an end pointer at ";rest". The next match
// from there is literal text (kind 0), and the end pointer may be null. "%X" fits no pattern.
TEST(MatchFormatItem, GivesTheFirstNonEmptyGroupAndTheEndOfTheMatch) {
  const CAtlRegExp<char>* grammar = nullptr;
  ASSERT_EQ(CompileReadGrammar(&grammar), S_OK);
  const char* text = "%lf;rest";
  FormatItem item;
  const char* end = nullptr;
  ASSERT_TRUE(MatchFormatItem(grammar, text, &end, &item));
  EXPECT_EQ(item.kind, 3u);
  EXPECT_EQ(item.start, text);
  EXPECT_EQ(item.length, 3);
  EXPECT_EQ(end, text + 3);
  EXPECT_TRUE(MatchFormatItem(grammar, text + 3, nullptr, &item));
  EXPECT_EQ(item.kind, 0u);
  EXPECT_FALSE(MatchFormatItem(grammar, "%X", &end, &item));
}

// ---------------------------------------------------------------- PrepareFormatSpec

TEST(PrepareFormatSpec, RemovesTheSuppressionMarkAndReadsTheWidth) {
  struct Case {
    const char* conversion;
    bool suppressed;
    LONG width;
    const char* after;
  };
  // Only the '*' is cut and any blanks stay, so "% * 5 d" becomes "%  5 d". "%0s" means no width
  // (-1). In "%,5d" the 5 follows a comma, so it is not a width. After "@H" the 8 is still read as
  // the width.
  const Case cases[] = {
      {"%*5d", true, 5, "%5d"},       {"% * 5 d", true, 5, "%  5 d"}, {"%12s", false, 12, "%12s"},
      {"%s", false, -1, "%s"},        {"%0s", false, -1, "%0s"},      {"%@H8d", false, 8, "%@H8d"},
      {"%*@Q 3d", true, 3, "%@Q 3d"}, {"%,5d", false, -1, "%,5d"},    {"%5[@a]", false, 5, "%5[@a]"},
  };
  for (const Case& c : cases) {
    CString conversion(c.conversion);
    zv::FormatArgs args;
    // Starting from the opposite value proves that the call writes the flag.
    bool suppressed = !c.suppressed;
    // 99 is a value no case expects, so a width that was never written shows up.
    LONG width = 99;
    // None of these conversions has a '#', so an empty argument list is enough.
    EXPECT_EQ(PrepareFormatSpec(conversion, args, &suppressed, &width, nullptr, nullptr), S_OK) << c.conversion;
    EXPECT_EQ(suppressed, c.suppressed) << c.conversion;
    EXPECT_EQ(width, c.width) << c.conversion;
    EXPECT_EQ(conversion, c.after) << c.conversion;
  }
}

// In "%#,#d" with 12 and 3, the first hash becomes the width and the second becomes the count,
// giving "%12,3d". The count's argument comes back as a pointer so the item can write it later.
TEST(PrepareFormatSpec, ReplacesEachHashBeforeAScanSetByItsArgument) {
  LONG width = 12;
  LONG count = 3;
  CString conversion("%#,#d");
  bool suppressed = false;
  LONG* countPointer = nullptr;
  LONG parsedWidth = 0;
  const HRESULT hr = zv::CallWithFormatArgs(
      [&](zv::FormatArgs& args) {
        const HRESULT r = PrepareFormatSpec(conversion, args, &suppressed, &parsedWidth, &countPointer, nullptr);
        // Both hash arguments are taken in order.
        EXPECT_EQ(args.Consumed(), 2u);
        return r;
      },
      &width, &count);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(conversion, "%12,3d");
  EXPECT_EQ(parsedWidth, 12);
  EXPECT_EQ(countPointer, &count);

  LONG size = 4;
  // Only the hash before the scan set is replaced; the one inside the brackets is a member of the
  // set.
  CString scanset("%#[#a]");
  EXPECT_EQ(zv::CallWithFormatArgs(
                [&](zv::FormatArgs& args) {
                  return PrepareFormatSpec(scanset, args, &suppressed, nullptr, nullptr, nullptr);
                },
                &size),
            S_OK);
  EXPECT_EQ(scanset, "%4[#a]");
}

// A negative value removes the hash without putting a number in its place, so no width is read
// (-1). The pointer to the argument is still handed back.
TEST(PrepareFormatSpec, NegativeHashValueMeansNoCount) {
  LONG value = -7;
  CString conversion("%#s");
  bool suppressed = false;
  LONG width = 0;
  LONG* countPointer = nullptr;
  EXPECT_EQ(zv::CallWithFormatArgs(
                [&](zv::FormatArgs& args) {
                  return PrepareFormatSpec(conversion, args, &suppressed, &width, &countPointer, nullptr);
                },
                &value),
            S_OK);
  EXPECT_EQ(conversion, "%s");
  EXPECT_EQ(width, -1);
  EXPECT_EQ(countPointer, &value);
}

// A missing argument, a SHORT where a LONG is required, and a null pointer are each E_INVALIDARG.
// A null suppression out-pointer is E_POINTER even when the conversion has no hash.
TEST(PrepareFormatSpec, RefusesMissingMistypedOrNullHashArguments) {
  bool suppressed = false;
  {
    CString conversion("%#d");
    zv::FormatArgs none;
    EXPECT_EQ(PrepareFormatSpec(conversion, none, &suppressed, nullptr, nullptr, nullptr), E_INVALIDARG);
  }
  {
    CString conversion("%#d");
    SHORT wrong = 3;
    EXPECT_EQ(
        zv::CallWithFormatArgs(
            [&](zv::FormatArgs& a) { return PrepareFormatSpec(conversion, a, &suppressed, nullptr, nullptr, nullptr); },
            &wrong),
        E_INVALIDARG);
  }
  {
    CString conversion("%#d");
    EXPECT_EQ(
        zv::CallWithFormatArgs(
            [&](zv::FormatArgs& a) { return PrepareFormatSpec(conversion, a, &suppressed, nullptr, nullptr, nullptr); },
            nullptr),
        E_INVALIDARG);
  }
  CString conversion("%d");
  zv::FormatArgs none;
  EXPECT_EQ(PrepareFormatSpec(conversion, none, nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

// The braced name is cut out and trimmed before the '*' is handled, which leaves "%s".
TEST(PrepareFormatSpec, CutsOutTheEnumNameFirst) {
  CString conversion("%{ IviScopeTriggerSlopeEnum }*s");
  CString name;
  bool suppressed = false;
  zv::FormatArgs none;
  EXPECT_EQ(PrepareFormatSpec(conversion, none, &suppressed, nullptr, nullptr, &name), S_OK);
  EXPECT_EQ(name, "IviScopeTriggerSlopeEnum");
  EXPECT_TRUE(suppressed);
  EXPECT_EQ(conversion, "%s");
}

// Blanks and tabs around the name are trimmed, and the braces and name leave the conversion.
TEST(ExtractFormatterName, TakesTheTrimmedTextBetweenTheBraces) {
  CString conversion("%{\tVARIANT_BOOL }5s");
  CString name;
  EXPECT_EQ(ExtractFormatterName(conversion, &name), S_OK);
  EXPECT_EQ(name, "VARIANT_BOOL");
  EXPECT_EQ(conversion, "%5s");

  // A closing brace before an opening one is no name, so both strings stay as they were.
  CString unchanged("%}x{s");
  CString other("keep");
  EXPECT_EQ(ExtractFormatterName(unchanged, &other), S_OK);
  EXPECT_EQ(unchanged, "%}x{s");
  EXPECT_EQ(other, "keep");
  // A null name pointer is refused even when there is nothing to extract.
  EXPECT_EQ(ExtractFormatterName(unchanged, nullptr), E_INVALIDARG);
}

// The trimmed name must equal the whole word without regard to case; a longer word, an inner blank
// or an empty name fail.
TEST(IsVariantBoolEnumName, ComparesTheTrimmedNameWithoutRegardToCase) {
  EXPECT_TRUE(zv::IsVariantBoolEnumName("VARIANT_BOOL"));
  EXPECT_TRUE(zv::IsVariantBoolEnumName(" variant_bool\t"));
  EXPECT_TRUE(zv::IsVariantBoolEnumName(CString("Variant_Bool").View()));
  EXPECT_FALSE(zv::IsVariantBoolEnumName("VARIANT_BOOLEAN"));
  EXPECT_FALSE(zv::IsVariantBoolEnumName("VARIANT BOOL"));
  EXPECT_FALSE(zv::IsVariantBoolEnumName(""));
}

// ---------------------------------------------------------------- Scanf

TEST(Scanf, ReadsAnIntegerALiteralAndTheRestIntoACString) {
  FakeReadBuffer buffer("-113,\"Undefined header\"\n");
  LONG code = 0;
  CString text;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%d,%$Ct", &code, &text), S_OK);
  EXPECT_EQ(code, -113);
  EXPECT_EQ(text, "\"Undefined header\"");
  // The terminator is consumed along with the data.
  EXPECT_EQ(buffer.Unread(), "");
}

// Destinations start at -1, so an expected -1 means the item never wrote it.
struct LiteralCase {
  const char* format;
  const char* reply;
  HRESULT result;
  LONG first;
  LONG second;
  const char* unread;
};

class ScanfLiteralTest : public testing::TestWithParam<LiteralCase> {};

TEST_P(ScanfLiteralTest, MatchesLiteralTextAgainstTheReply) {
  const LiteralCase& c = GetParam();
  FakeReadBuffer buffer(c.reply);
  LONG first = -1;
  LONG second = -1;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, c.format, &first, &second), c.result);
  EXPECT_EQ(first, c.first);
  EXPECT_EQ(second, c.second);
  EXPECT_EQ(buffer.Unread(), c.unread);
}

// With "%d ;%d" on "1 2", the run takes the blank, then '2' is not ';', so the second item is
// never reached. With "%dV,%d" on "5v,6", the 'v' that differs is consumed and ",6\n" remains.
// "%d;%d" on "5;6;7" finishes its items with ";7\n" left, hence S_MORE_DATA.
INSTANTIATE_TEST_SUITE_P(
    Literals, ScanfLiteralTest,
    testing::Values(
        // A space in the format: one input blank, the number scanner passes over the rest.
        LiteralCase{"%d %d", "1   2\n", S_OK, 1, 2, ""},
        // A run before a literal character matches any amount of white space, none included.
        LiteralCase{"%d ;%d", "1;2\n", S_OK, 1, 2, ""}, LiteralCase{"%d ;%d", "1 \t ;2\n", S_OK, 1, 2, ""},
        LiteralCase{"%d ;%d", "1 2\n", E_UNEXPECTED, 1, -1, ""},
        // Literal characters are case-sensitive; the one that differs stays consumed.
        LiteralCase{"%dV,%d", "5v,6\n", E_UNEXPECTED, 5, -1, ",6\n"},
        // "%%" matches one percent sign.
        LiteralCase{"%d%%%d", "50%7\n", S_OK, 50, 7, ""}, LiteralCase{"%d%%d%d", "50%d7\n", S_OK, 50, 7, ""},
        // A reply that ends before the items do: success, later items untouched.
        LiteralCase{"%d,%d", "5\n", S_OK, 5, -1, ""}, LiteralCase{"%d, x%d", "5, \n", S_OK, 5, -1, ""},
        // Every item ran and the reply goes on.
        LiteralCase{"%d;%d", "5;6;7\n", S_MORE_DATA, 5, 6, ";7\n"},
        // A trailing run consumes at most one blank and leaves anything else.
        LiteralCase{"%d %d", "5x\n", E_UNEXPECTED, 5, -1, "x\n"}));

// The trailing space matches no blank here and leaves 'x' for %c.
TEST(Scanf, WhiteSpaceAtTheEndOfALiteralLeavesTheNextCharacter) {
  FakeReadBuffer buffer("5x\n");
  LONG value = 0;
  char c = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%d %c", &value, &c), S_OK);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(c, 'x');
}

// The suppressed word still takes its hash width, but it takes no destination, so the two
// arguments consumed are the width and the value.
TEST(Scanf, SuppressedWordWithHashWidthTakesItsCountButNoDestination) {
  FakeReadBuffer buffer("abc 42\n");
  LONG width = 10;
  LONG value = 0;
  const zv::FormatArg list[] = {&width, &value};
  zv::FormatArgs args{std::span<const zv::FormatArg>(list)};
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%*#s%d", args), S_OK);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(args.Consumed(), 2u);
}

// Each format fails to tokenize, so the buffer is never filled and no argument is consumed or
// written.
TEST(Scanf, FormatThatDoesNotTokenizeReadsNothingAndTakesNoArgument) {
  for (const char* format : {"%d%X", "%d%hs", "%d%"}) {
    FakeReadBuffer buffer("12\n");
    LONG value = -1;
    const zv::FormatArg list[] = {&value};
    zv::FormatArgs args{std::span<const zv::FormatArg>(list)};
    EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, format, args), E_UNEXPECTED) << format;
    EXPECT_EQ(args.Consumed(), 0u);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(buffer.Fills(), 0);
    // Refused again from the cache.
    EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, format, args), E_UNEXPECTED) << format;
  }
}

// A null buffer or a null format is E_INVALIDARG. An empty format succeeds, and none of the three
// calls reads anything.
TEST(Scanf, NullBufferAndEmptyFormat) {
  LONG value = 0;
  EXPECT_EQ(CFormattedIo::Scanf(nullptr, nullptr, "%d", &value), E_INVALIDARG);
  FakeReadBuffer buffer("12\n");
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "", &value), S_OK);
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, static_cast<const char*>(nullptr), &value), E_INVALIDARG);
  EXPECT_EQ(buffer.Fills(), 0);
}

// Items already scanned keep their values: 12 is stored before the second %d finds no argument. A
// SHORT for %d and a const double destination are both refused and left unwritten.
TEST(Scanf, MissingOrMistypedDestinationFailsWithoutWritingMemory) {
  {
    FakeReadBuffer buffer("12 13\n");
    LONG first = 0;
    EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%d %d", &first), E_INVALIDARG);
    EXPECT_EQ(first, 12);
  }
  {
    FakeReadBuffer buffer("12\n");
    SHORT narrow = 7;
    EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%d", &narrow), E_INVALIDARG);
    EXPECT_EQ(narrow, 7);
  }
  {
    FakeReadBuffer buffer("12\n");
    EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%d", nullptr), E_INVALIDARG);
  }
  {
    FakeReadBuffer buffer("1.5\n");
    const double constant = 0;
    EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%lf", &constant), E_INVALIDARG);
  }
}

// 'b' selects a BYTE, 'h' a SHORT and 'I' a LONGLONG. "%bx" reads hex "ff" into a BYTE as 255.
TEST(Scanf, SizeLettersChooseTheDestination) {
  FakeReadBuffer buffer("200 ff -7 123456789012\n");
  BYTE small = 0;
  BYTE hex = 0;
  SHORT shortValue = 0;
  LONGLONG wide = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%bd %bx %hd %Id", &small, &hex, &shortValue, &wide), S_OK);
  EXPECT_EQ(small, 200);
  EXPECT_EQ(hex, 255);
  EXPECT_EQ(shortValue, -7);
  EXPECT_EQ(wide, 123456789012LL);
}

// Filling two bytes at a time, the failing read's own status is returned and the value stays 0. A
// buffer with no reply yields the buffer's no-message status.
TEST(Scanf, ReadFailureIsTheResult) {
  FakeReadBuffer buffer("12345\n", 2);
  buffer.FailAt(2);
  LONG value = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%d", &value), FakeReadBuffer::kDeviceError);
  EXPECT_EQ(value, 0);

  FakeReadBuffer silent;
  EXPECT_EQ(CFormattedIo::Scanf(&silent, nullptr, "%d", &value), FakeReadBuffer::kNoMessage);
}

// A fill size of 1 delivers one byte per read, which must give the same result as a whole reply.
TEST(Scanf, ReplyDeliveredOneByteAtATimeReadsTheSame) {
  FakeReadBuffer buffer("-113,\"Undefined header\"\n", 1);
  LONG code = 0;
  CString text;
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%d,%$Ct", &code, &text), S_OK);
  EXPECT_EQ(code, -113);
  EXPECT_EQ(text, "\"Undefined header\"");
}

}  // namespace
