/*
 * Tests a regular-expression dialect through CAtlRegExp and CAtlREMatchContext, checking the rule
 * tables, refused patterns, wide and 8-bit characters, the system's format grammars, the
 * name=value and selector patterns, shared compilation through zv::CompiledPattern, very long
 * inputs, and randomized patterns. Most cases parse a pattern, match one input, and turn the
 * result into an Outcome of offsets and group spans through MatchOf, so expected and actual
 * results compare with ==. Tokenize and NameValueMatches rematch the remaining text over and over,
 * moving to each match's end. The differential test draws patterns from PatternGenerator and short
 * inputs from a fixed alphabet. It requires CAtlRegExp to agree with ReferenceMatcher on every
 * pair.
 */
#include "platform/RegExp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <latch>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------- helpers

// A match group as offsets into the input; {-1, -1} when it recorded nothing.
struct Span {
  // Offset of the group's first character from the start of the input.
  long b = -1;
  // Offset one past the group's last character, so a group that recorded empty text has b == e, as
  // in {0, 0}.
  long e = -1;
  // The defaulted comparison checks both offsets, so kNone equals only a group that recorded
  // nothing.
  bool operator==(const Span&) const = default;
};
// MatchOf stores this for a group whose GetMatch start pointer is null, which keeps "recorded
// empty text" ({0, 0}) apart from "recorded nothing".
constexpr Span kNone{-1, -1};

// Pointer-free result of one Match call. A miss keeps every default, so every failed match equals
// kMiss whatever the pattern had for groups.
struct Outcome {
  bool matched = false;
  // Offset of the match start from the beginning of the input; -1 on a miss.
  long start = -1;
  // Offset one past the match end; -1 on a miss.
  long end = -1;
  // One Span per group of the parsed pattern, in group order. It stays empty on a miss.
  std::vector<Span> groups;
  // The defaulted equality compares the flag, both offsets and every group span, so a test fails
  // on any single difference.
  bool operator==(const Outcome&) const = default;
};

// Renders an Outcome for failure messages as a half-open range followed by its groups; for example
// Hit(0, 3, {{0, 1}}) prints "[0,3) g0=0:1".
std::string Describe(const Outcome& o) {
  std::ostringstream s;
  // A miss prints nothing else, because its offsets are only the -1 defaults.
  if (!o.matched) return "no match";
  s << "[" << o.start << "," << o.end << ")";
  for (std::size_t i = 0; i < o.groups.size(); ++i) s << " g" << i << "=" << o.groups[i].b << ":" << o.groups[i].e;
  return s.str();
}

// Runs one match with a fresh context and turns every pointer into an offset from in.data(),
// checking along the way that the context agrees with the pattern and with itself.
template <class CharT>
Outcome MatchOf(const CAtlRegExp<CharT>& re, std::basic_string_view<CharT> in) {
  CAtlREMatchContext<CharT> ctx;
  const CharT* end = nullptr;
  Outcome o;
  // Match returns a BOOL; comparing it with FALSE turns any non-zero value into true.
  o.matched = re.Match(in, &ctx, &end) != FALSE;
  // The context must report as many groups as the parsed pattern, on success and on failure alike.
  EXPECT_EQ(ctx.m_uNumGroups, re.GetNumGroups());
  // On a miss every group must give back null start and end pointers, so stale spans from an
  // earlier match can never leak into a later check.
  if (!o.matched) {
    for (UINT g = 0; g < ctx.m_uNumGroups; ++g) {
      const CharT* b = nullptr;
      const CharT* e = nullptr;
      ctx.GetMatch(g, &b, &e);
      EXPECT_EQ(b, nullptr);
      EXPECT_EQ(e, nullptr);
    }
    return o;
  }
  // The end pointer handed back through the out-parameter must be the same as the end stored in
  // the context's whole-match record.
  EXPECT_EQ(end, ctx.m_Match.szEnd);
  // Example: "abc" unanchored on "xxabcabc" leaves szStart at data + 2, so start is 2 and end is
  // 5.
  o.start = static_cast<long>(ctx.m_Match.szStart - in.data());
  o.end = static_cast<long>(end - in.data());
  for (UINT g = 0; g < ctx.m_uNumGroups; ++g) {
    const CharT* b = nullptr;
    const CharT* e = nullptr;
    ctx.GetMatch(g, &b, &e);
    // A null start becomes kNone; otherwise both pointers become offsets. For example "^{a*}{b}"
    // on "b" gives group 0 as {0, 0}, which is recorded but empty.
    o.groups.push_back(b == nullptr ? kNone : Span{static_cast<long>(b - in.data()), static_cast<long>(e - in.data())});
  }
  return o;
}

// Template deduction does not consider the implicit conversion from std::string or const char* to
// basic_string_view<CharT>, so this overload lets char callers pass either one directly.
Outcome MatchOf(const CAtlRegExp<char>& re, std::string_view in) { return MatchOf<char>(re, in); }

// Builds an expected successful Outcome; patterns without braces leave the group list empty.
Outcome Hit(long start, long end, std::vector<Span> groups = {}) { return Outcome{true, start, end, std::move(groups)}; }
// The default Outcome, equal to every failed match.
const Outcome kMiss{};

// ---------------------------------------------------------------- rules

struct RuleCase {
  // Label printed with any failure so the row can be found.
  const char* rule;
  const char* pattern;
  std::string input;
  Outcome expected;
  // Passed to Parse as TRUE or FALSE; rows that omit it are case-sensitive.
  bool caseSensitive = true;
};

// Builds a string with embedded zero bytes, which a const char* constructor would cut short;
// S("a\0b", 3) has three characters.
std::string S(const char* text, std::size_t n) { return std::string(text, n); }

// Each row holds a rule label, a pattern, an input, the expected Outcome and, optionally, the case
// flag; the comments group the rows by rule.
const RuleCase kRuleCases[] = {
    // "^" anchors at the start; without it the leftmost match is found.
    {"anchored literal", "^abc", "abcd", Hit(0, 3)},
    {"anchored literal does not slide", "^abc", "xabc", kMiss},
    {"unanchored finds leftmost", "abc", "xxabcabc", Hit(2, 5)},
    {"caret after the start is ordinary", "^a^b", "a^b", Hit(0, 3)},
    {"caret in unanchored pattern is ordinary", "a^", "ba^", Hit(1, 3)},
    {"empty pattern matches empty text", "", "xyz", Hit(0, 0)},
    // Ordinary characters, full stop, escapes.
    {"full stop is any character", "^a.c", "a\tc", Hit(0, 3)},
    {"full stop needs a character", "^a.c", "ac", kMiss},
    {"full stop takes a zero character", "^a.b", S("a\0b", 3), Hit(0, 3)},
    {"escaped specials are themselves", R"re(^\*\.\$\!\(\)\{\}\[\]\^\|\+\?\\)re", R"(*.$!(){}[]^|+?\)", Hit(0, 15)},
    {"escaped letter outside the table is itself", R"re(^\t\e)re", "te", Hit(0, 2)},
    {"escaped t outside a set is not a TAB", R"re(^\t)re", "\t", kMiss},
    // Abbreviations, each one item.
    {"\\b is a space", R"re(^a\bb)re", "a b", Hit(0, 3)},
    {"\\b is a TAB", R"re(^a\bb)re", "a\tb", Hit(0, 3)},
    {"\\b is one blank only", R"re(^a\bb)re", "a  b", kMiss},
    {"\\b is not a line feed", R"re(^a\bb)re", "a\nb", kMiss},
    {"\\b* any number of blanks", R"re(^a\b*b)re", "a \t b", Hit(0, 5)},
    {"\\b* no blank", R"re(^a\b*b)re", "ab", Hit(0, 2)},
    {"\\z digits", R"re(^\z)re", "123x", Hit(0, 3)},
    {"\\z needs a digit", R"re(^\z)re", "x", kMiss},
    {"\\z gives back digits", R"re(^\z5)re", "125", Hit(0, 3)},
    {"\\z* closure over the item", R"re(^\z*x)re", "12x", Hit(0, 3)},
    {"\\d one digit", R"re(^\d\d)re", "42", Hit(0, 2)},
    {"\\d not a letter", R"re(^\d\d)re", "4a", kMiss},
    {"\\a letter or digit", R"re(^\a+)re", "aZ9_", Hit(0, 3)},
    {"\\c letter", R"re(^\c+)re", "aZ9", Hit(0, 2)},
    {"\\h hex digit", R"re(^\h+)re", "09afAFg", Hit(0, 6)},
    {"\\w word", R"re(^\w)re", "abc1", Hit(0, 3)},
    {"\\n tries a lone CR first", R"re(^\n)re", "\r\n", Hit(0, 1)},
    {"\\n backtracks to CR LF", R"re(^\n$)re", "\r\n", Hit(0, 2)},
    {"\\n line feed", R"re(^\n)re", "\n", Hit(0, 1)},
    {"\\n* repeats line breaks", R"re(^x\n*y)re", "x\r\r\ny", Hit(0, 5)},
    {"\\q single quotes", R"re(^\q)re", "'ab'c", Hit(0, 4)},
    {"\\q double quotes", R"re(^\q)re", "\"a'b\"", Hit(0, 5)},
    {"\\q needs the closing quote", R"re(^\q)re", "'ab", kMiss},
    // Sets.
    {"set", "^[abc]+", "cabd", Hit(0, 3)},
    {"negated set", "^[^abc]", "d", Hit(0, 1)},
    {"negated set refuses a member", "^[^abc]", "a", kMiss},
    {"negated set needs a character", "^[^abc]", "", kMiss},
    {"range", "^[a-c]+", "abcd", Hit(0, 3)},
    {"leading minus is a member", "^[-+0 ]*", "-+0 x", Hit(0, 4)},
    {"trailing minus is a member", "^[a-]+", "a-b", Hit(0, 2)},
    {"escaped closing bracket is a member", R"re(^[\]]+)re", "]]x", Hit(0, 2)},
    {"negated escaped closing bracket", R"re(^[^\]]*)re", "ab]c", Hit(0, 2)},
    {"escaped t inside a set is a TAB", R"re(^[\t])re", "\t", Hit(0, 1)},
    {"escaped t inside a set is not t", R"re(^[\t])re", "t", kMiss},
    {"escaped caret is a member", R"re(^[\^a]+)re", "^a", Hit(0, 2)},
    {"caret after the first place is a member", "^[a^]+", "a^", Hit(0, 2)},
    // "$" is the end of the text only as the last character.
    {"end anchor", "^a$", "a", Hit(0, 1)},
    {"end anchor refuses more text", "^a$", "ab", kMiss},
    {"dollar inside the pattern is ordinary", "^a$b", "a$b", Hit(0, 3)},
    {"escaped dollar at the end is ordinary", R"re(^a\$)re", "a$", Hit(0, 2)},
    {"escaped dollar needs the character", R"re(^a\$)re", "a", kMiss},
    {"unanchored end anchor", "a$", "aba", Hit(2, 3)},
    {"empty text only", "^$", "", Hit(0, 0)},
    {"empty text only refuses text", "^$", "x", kMiss},
    // Braces record match groups, numbered by their opening braces; parentheses do not.
    {"nested groups numbered by opening brace", "^{a{b}}{c}", "abc", Hit(0, 3, {{0, 2}, {1, 2}, {2, 3}})},
    {"parentheses record nothing", "^(a){b}", "ab", Hit(0, 2, {{1, 2}})},
    {"group with empty text is recorded", "^{a*}{b}", "b", Hit(0, 1, {{0, 0}, {0, 1}})},
    {"repeated group keeps the last turn", "^{[ab]}*", "abc", Hit(0, 2, {{1, 2}})},
    {"failed alternative leaves its group empty", "^({a}x)|({a}y)", "ay", Hit(0, 2, {kNone, {0, 1}})},
    {"group of the alternative not taken is empty", "^{a}|{b}", "b", Hit(0, 1, {kNone, {0, 1}})},
    // Closures: greedy, longest first; lazy forms shortest first.
    {"star greedy", "^a*", "aaab", Hit(0, 3)},
    {"star gives back", "^a*a", "aaa", Hit(0, 3)},
    {"plus needs one", "^a+", "b", kMiss},
    {"question mark absent", "^a?b", "b", Hit(0, 1)},
    {"question mark present", "^a?b", "ab", Hit(0, 2)},
    {"star on a group", "^(ab)*", "ababa", Hit(0, 4)},
    {"plus on a group", "^(ab)+c", "ababc", Hit(0, 5)},
    {"first closure takes all", "^{a*}{a*}", "aa", Hit(0, 2, {{0, 2}, {2, 2}})},
    {"star on a group gives back a turn", "^{(ab)*}ab", "abab", Hit(0, 4, {{0, 2}})},
    {"lazy plus", "^a+?", "aaa", Hit(0, 1)},
    {"lazy star grows as needed", "^a*?b", "aab", Hit(0, 3)},
    {"lazy question mark", "^{a??}a", "a", Hit(0, 1, {{0, 0}})},
    {"lazy question mark on a group", "^{(ab)??}{(ab)*}", "abab", Hit(0, 4, {{0, 0}, {0, 4}})},
    {"lazy then greedy", "^{a+?}{a*}", "aaa", Hit(0, 3, {{0, 1}, {1, 3}})},
    {"lazy star on a group", "^{(ab)*?}{(ab)*}", "abab", Hit(0, 4, {{0, 0}, {0, 4}})},
    // The bar joins the single items on its two sides only.
    {"ab|cd takes abd", "^ab|cd", "abd", Hit(0, 3)},
    {"ab|cd takes acd", "^ab|cd", "acd", Hit(0, 3)},
    {"ab|cd refuses ab", "^ab|cd", "ab", kMiss},
    {"ab|cd refuses cd", "^ab|cd", "cd", kMiss},
    {"ab|cd refuses abcd", "^ab|cd", "abcd", kMiss},
    {"chain of bars is one choice", "^a|b|c", "c", Hit(0, 1)},
    {"each choice with its closure", "^a*|b+c", "bbc", Hit(0, 3)},
    {"first choice may match empty", "^a*|b+c", "c", Hit(0, 1)},
    {"first success, not the longest", "^{(a)|(ab)}", "ab", Hit(0, 1, {{0, 1}})},
    {"later choice on backtracking", "^{(a)|(ab)}c", "abc", Hit(0, 3, {{0, 2}})},
    {"bar between two groups inside a sequence", "^x{a}|{b}y", "xby", Hit(0, 3, {kNone, {1, 2}})},
    // "!" negates the following item and consumes nothing.
    {"negation holds", "^a!b", "ac", Hit(0, 1)},
    {"negation fails", "^a!b", "ab", kMiss},
    {"negation at the end of the text", "^a!b", "a", Hit(0, 1)},
    {"negation then any", "^!a.", "b", Hit(0, 1)},
    {"negation then any refused", "^!a.", "a", kMiss},
    {"negated end of text", "^a!$", "a", kMiss},
    {"negated end of text with more", "^a!$", "ab", Hit(0, 1)},
    {"negation forgets its groups", "^!({a}b){a}", "ac", Hit(0, 1, {kNone, {0, 1}})},
    {"double negation", "^!!a", "a", Hit(0, 0)},
    {"double negation refused", "^!!a", "b", kMiss},
    {"negation covers the closure", "^!a*b", "b", kMiss},
    {"negated item in a bar, zero width", "^x!a|bc", "xc", Hit(0, 2)},
    {"negated item in a bar, other choice", "^x!a|bc", "xbc", Hit(0, 3)},
    {"negated item in a bar, neither", "^x!a|bc", "xac", kMiss},
    // Back references.
    {"back reference", R"re(^{a+}b\0)re", "aabaa", Hit(0, 5, {{0, 2}})},
    {"back reference needs the same text", R"re(^{a+}b\0)re", "aaba", kMiss},
    {"back reference right after its group", R"re(^{a}\0)re", "aa", Hit(0, 2, {{0, 1}})},
    {"back reference to a group without text fails", R"re(^({x})?\0b)re", "b", kMiss},
    // Unanchored search with a group, as the name=value splitter uses it.
    {"leftmost name=value", "{[^,=]+=[^,=]+}", "x,a=b", Hit(2, 5, {{2, 5}})},
    // Case sensitivity.
    {"case-sensitive by default", "^abc", "ABC", kMiss},
    {"case-insensitive literal", "^abc", "ABC", Hit(0, 3), false},
    {"case-insensitive range", "^[a-c]+", "AbC", Hit(0, 3), false},
    {"case-insensitive upper range", "^[A-Z]+", "abc", Hit(0, 3), false},
    {"case-insensitive negated set", "^[^a]", "A", kMiss, false},
    {"case-insensitive back reference", R"re(^{a}\0)re", "aA", Hit(0, 2, {{0, 1}}), false},
    {"case-sensitive back reference", R"re(^{a}\0)re", "aA", kMiss},
    {"case-insensitive closure", "^a*", "AAa", Hit(0, 3), false},
    {"case-insensitive group closure", "^(ab)+", "AbaB", Hit(0, 4), false},
    {"case-insensitive leaves other characters", R"re(^1\b)re", "1 ", Hit(0, 2), false},
};

// Parses each row with its own case flag, matches through MatchOf and compares the result,
// printing both renderings when they differ.
TEST(RegExpDialect, EachRuleAsWritten) {
  for (const RuleCase& c : kRuleCases) {
    CAtlRegExp<> re;
    // ASSERT stops the test at the first pattern that fails to parse, since matching an unparsed
    // pattern would only report a miss.
    ASSERT_EQ(re.Parse(c.pattern, c.caseSensitive ? TRUE : FALSE), REPARSE_ERROR_OK) << c.rule << ": " << c.pattern;
    const Outcome got = MatchOf(re, c.input);
    EXPECT_EQ(got, c.expected) << c.rule << ": pattern " << c.pattern << " input \"" << c.input << "\" gave "
                               << Describe(got) << ", expected " << Describe(c.expected);
  }
}

// Each malformed pattern must give its exact error code, leave the object unparsed, and make later
// matches fail.
TEST(RegExpDialect, RefusesMalformedPatterns) {
  const struct {
    const char* pattern;
    REParseError expected;
  } cases[] = {
      {"(a", REPARSE_ERROR_PAREN_EXPECTED},
      {"{a", REPARSE_ERROR_BRACE_EXPECTED},
      {"{a(b}", REPARSE_ERROR_UNEXPECTED},
      {"[a", REPARSE_ERROR_BRACKET_EXPECTED},
      {R"re([a\)re", REPARSE_ERROR_BRACKET_EXPECTED},
      {"[]", REPARSE_ERROR_EMPTY_RANGE},
      {"[^]", REPARSE_ERROR_EMPTY_RANGE},
      {"[]a]", REPARSE_ERROR_EMPTY_RANGE},  // "]" is a member only when escaped
      {"[z-a]", REPARSE_ERROR_INVALID_RANGE},
      {"a)", REPARSE_ERROR_UNEXPECTED},
      {"a}", REPARSE_ERROR_UNEXPECTED},
      {"a]", REPARSE_ERROR_UNEXPECTED},
      {"*a", REPARSE_ERROR_UNEXPECTED},
      {"^*", REPARSE_ERROR_UNEXPECTED},
      {"a**", REPARSE_ERROR_UNEXPECTED},
      {"a*?+", REPARSE_ERROR_UNEXPECTED},
      {"a|", REPARSE_ERROR_UNEXPECTED},
      {"|a", REPARSE_ERROR_UNEXPECTED},
      {"a||b", REPARSE_ERROR_UNEXPECTED},
      {"(a|)", REPARSE_ERROR_UNEXPECTED},
      {R"re(a\)re", REPARSE_ERROR_UNEXPECTED},
      {"a!", REPARSE_ERROR_UNEXPECTED},
      {"!*", REPARSE_ERROR_UNEXPECTED},
      {"(a*)*", REPARSE_ERROR_EMPTY_REPEATOP},
      {"(a?)+", REPARSE_ERROR_EMPTY_REPEATOP},
      {"(!a)*", REPARSE_ERROR_EMPTY_REPEATOP},
      {"{}+", REPARSE_ERROR_EMPTY_REPEATOP},
      {R"re({a}\0*)re", REPARSE_ERROR_EMPTY_REPEATOP},
      {R"re(\0)re", REPARSE_ERROR_INVALID_GROUP},
      {R"re({a}\1)re", REPARSE_ERROR_INVALID_GROUP},
  };
  for (const auto& c : cases) {
    CAtlRegExp<> re;
    EXPECT_EQ(re.Parse(c.pattern), c.expected) << c.pattern;
    EXPECT_FALSE(re.IsParsed()) << c.pattern;
    CAtlREMatchContext<> ctx;
    // Several of these patterns start with a prefix that would match "aaaa", so a FALSE result
    // shows that nothing of a failed parse stays behind.
    EXPECT_EQ(re.Match("aaaa", &ctx), FALSE) << c.pattern;
  }
  CAtlRegExp<> re;
  // A null pattern pointer gives REPARSE_ERROR_INVALID_INPUT; the cast picks the char overload.
  EXPECT_EQ(re.Parse(static_cast<const char*>(nullptr)), REPARSE_ERROR_INVALID_INPUT);
  // "?" may follow an item that matches empty text; nesting of groups is fine.
  for (const char* ok : {"(a*)?", "(!a)?", "{}?", "((((a))))+", R"re({a}{b}{c}{d}{e}{f}{g}{h}{i}{j}\9)re"}) {
    EXPECT_EQ(re.Parse(ok), REPARSE_ERROR_OK) << ok;
  }
}

// A failed parse drops the pattern that was parsed before it, a new parse works again, and one
// context can be reused across matches.
TEST(RegExpDialect, FailedParseLeavesNoPatternAndAReparseWorks) {
  CAtlRegExp<> re;
  ASSERT_EQ(re.Parse("^{a}"), REPARSE_ERROR_OK);
  // This failure discards the earlier "^{a}", as the match that follows shows.
  ASSERT_EQ(re.Parse("(a"), REPARSE_ERROR_PAREN_EXPECTED);
  CAtlREMatchContext<> ctx;
  EXPECT_EQ(re.Match("a", &ctx), FALSE);
  // With no pattern the context records zero groups, even though the earlier pattern had one.
  EXPECT_EQ(ctx.m_uNumGroups, 0u);
  ASSERT_EQ(re.Parse("^{b}"), REPARSE_ERROR_OK);
  const char* in = "b";
  const char* end = nullptr;
  ASSERT_EQ(re.Match(in, &ctx, &end), TRUE);
  // The end pointer lies one past the consumed "b".
  EXPECT_EQ(end, in + 1);
  // A context is reusable: a failed match clears what an earlier one recorded.
  EXPECT_EQ(re.Match("x", &ctx, &end), FALSE);
  EXPECT_EQ(end, in + 1);  // left alone on failure
  EXPECT_EQ(ctx.m_Match.szStart, nullptr);
  // g starts out pointing at real text, so the check below shows GetMatch overwriting it with null
  // instead of leaving it alone.
  CAtlREMatchContext<>::MatchGroup g{in, in};
  ctx.GetMatch(0, &g);
  EXPECT_EQ(g.szStart, nullptr);
  // An index past the group count also gives back null pointers.
  ctx.GetMatch(7, &g);  // no such group
  EXPECT_EQ(g.szEnd, nullptr);
  // A null input and a null context each make Match return FALSE.
  EXPECT_EQ(re.Match(static_cast<const char*>(nullptr), &ctx), FALSE);
  EXPECT_EQ(re.Match("b", nullptr), FALSE);
}

// With char16_t, characters above 255 work in ranges and negated sets, and with char, bytes above
// 127 sort as 128 to 255.
TEST(RegExpDialect, Utf16InputAndCharactersAbove255) {
  CAtlRegExp<char16_t> re;
  // U+4E2D and U+6587 lie inside the range, so group 0 takes both. U+00E9 lies outside it, so the
  // closure stops there and [^,=] takes it, giving Hit(0, 3, {{0, 2}}).
  ASSERT_EQ(re.Parse(u"^{[\u4e00-\u9fff]+}[^,=]"), REPARSE_ERROR_OK);
  const std::u16string in = u"\u4e2d\u6587\u00e9";
  const Outcome o = MatchOf<char16_t>(re, in);
  EXPECT_EQ(o, Hit(0, 3, {{0, 2}}));
  // A negated single member above 255 refuses that character, U+4E2D, and accepts its neighbour
  // U+4E2E.
  ASSERT_EQ(re.Parse(u"^[^\u4e2d]"), REPARSE_ERROR_OK);
  EXPECT_EQ(MatchOf<char16_t>(re, std::u16string_view(u"\u4e2d")), kMiss);
  EXPECT_EQ(MatchOf<char16_t>(re, std::u16string_view(u"\u4e2e")), Hit(0, 1));
  // An 8-bit character above 127 is one character, not a negative number.
  CAtlRegExp<char> latin;
  // \xe9 and \xff lie inside the range and 'A' does not, so the match covers the first two
  // characters only.
  ASSERT_EQ(latin.Parse("^[\xe0-\xff]+"), REPARSE_ERROR_OK);
  EXPECT_EQ(MatchOf(latin, "\xe9\xff\x41"), Hit(0, 2));
}

// ---------------------------------------------------------------- the system's patterns

// The write grammar, index = item kind.
const char* const kWritePatterns[] = {
    R"re([^%]+|(%%))re",
    R"re(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?[lhbI]?[dioux])re",
    R"re(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?[lhbI]?[dioux])re",
    R"re(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?[lL]?[feEgG])re",
    R"re(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?[lL]?[feEgG])re",
    R"re(%\b*(\z|\*\b*)?(\$S\b*)?[hlzZI]?b)re",
    R"re(%\b*(\z|\*\b*)?(\$S\b*)?[hlzZI]?B)re",
    R"re(%\b*(\z|\*\b*)?((\!ob)|(\!ol)\b*)?(\$S\b*)?[hlI]?y)re",
    R"re(%\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?c)re",
    R"re(%\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?(\$B|C\b*)?[qQ]?s)re",
    R"re(%\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?(\$B|C\b*)?[qQ]?s)re",
    R"re(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?[qQ]?s)re",
    R"re(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?[qQ]?s)re",
};

// The read grammar, index = item kind.
const char* const kReadPatterns[] = {
    R"re([^%]+|(%%))re",
    R"re(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?[lhbI]?[dioux])re",
    R"re(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?[lhbI]?[dioux])re",
    R"re(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?[lL]?[feEgG])re",
    R"re(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?[lL]?[feEgG])re",
    R"re(%\b*(\*\b*)?(\z|#\b*)?(\$S\b*)?[hlzZI]?b)re",
    R"re(%\b*(\*\b*)?(\z|#\b*)?((\!ob)|(\!ol)\b*)?(\$S\b*)?[hlI]?y)re",
    R"re(%\b*(\*\b*)?(\z|#\b*)?c)re",
    R"re(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?T)re",
    R"re(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?t)re",
    R"re(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?s)re",
    R"re(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?\[(\^)?[^\]]*\])re",
    R"re(%\b*(\*\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?(\$B|C\b*)?[qQ]?s)re",
    R"re(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*(\*\b*)?(\z|#\b*)?[qQ]?s)re",
    R"re(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*(\*\b*)?(\z|#\b*)?\[(\^)?[^\]]*\])re",
    R"re(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*(\*\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?[qQ]?s)re",
};

// The option string's name=value pairs and the channel selector's items.
const char16_t* const kNameValuePattern = u"{[^,=]+=[^,=]+}";
// Anchored at both ends. It is either a range of two letter-prefix-and-number pairs joined by a
// minus, recorded in groups 0 to 3, or one token of letters, digits, underscores and "!" in group
// 4. Blanks may surround each part, which gives five groups in all.
const char* const kSelectorPattern =
    R"re(^((\b*{[a-zA-Z_!]+?}{[0-9]+}\b*-\b*{[a-zA-Z_!]+?}{[0-9]+}\b*)|(\b*{[a-zA-Z_!0-9]+}\b*))$)re";

// "^" and every pattern in braces, joined by bars, as the format engines build
// their grammars.
template <std::size_t N>
std::string GrammarText(const char* const (&patterns)[N]) {
  // The leading caret anchors every alternative at the current position. Each pattern sits in
  // braces, so its group number equals its index in the array, which is the item kind.
  std::string text = "^";
  // Every pattern is followed by a bar and the loop below removes the trailing one; for example
  // {"x", "y"} becomes "^{x}|{y}".
  for (const char* p : patterns) text += std::string("{") + p + "}|";
  while (text.back() == '|') text.pop_back();
  return text;
}

// kind is the number of the group that recorded the text, and so the pattern's index; text is the
// cut piece.
struct Item {
  int kind;
  std::string text;
  bool operator==(const Item&) const = default;
};

// The cut items in order, plus whether the whole format was consumed.
struct Tokens {
  std::vector<Item> items;
  bool complete = true;  // false: text was left that no pattern matches
  bool operator==(const Tokens&) const = default;
};

// Prints each item as kind:"text" followed by (complete) or (stuck), e.g. 1:"%d" 0:"," (complete).
std::string Describe(const Tokens& t) {
  std::string s;
  for (const Item& i : t.items) s += std::to_string(i.kind) + ":\"" + i.text + "\" ";
  return s + (t.complete ? "(complete)" : "(stuck)");
}

// Cuts a format into items: at each position the first match group with a
// non-empty text gives the kind, and the whole match's end the next position.
Tokens Tokenize(const CAtlRegExp<>& grammar, std::string_view format) {
  // An empty format never enters the loop and comes back with no items and complete set.
  Tokens t;
  CAtlREMatchContext<> ctx;
  std::size_t pos = 0;
  while (pos < format.size()) {
    // rest is a view into format's own buffer, so the pointers the match returns can later be
    // turned into absolute positions.
    const std::string_view rest = format.substr(pos);
    const char* end = nullptr;
    // Because of the caret, a match must begin at rest's first character; a failure marks the
    // format as stuck, as with "50%", which stops after "50".
    if (!grammar.Match(rest, &ctx, &end)) {
      t.complete = false;
      return t;
    }
    bool found = false;
    // The bars try the patterns from left to right and the first success wins, so a lower kind
    // takes precedence, as with "%bd" as kind 1 rather than a block. The loop then keeps the first
    // group that holds non-empty text.
    for (UINT g = 0; g < ctx.m_uNumGroups && !found; ++g) {
      const char* b = nullptr;
      const char* e = nullptr;
      ctx.GetMatch(g, &b, &e);
      if (b != nullptr && e > b) {
        t.items.push_back({static_cast<int>(g), std::string(b, e)});
        found = true;
      }
    }
    // A match in which no group holds text cannot be classified; stopping here also keeps pos from
    // standing still on a zero-length match.
    if (!found) {
      t.complete = false;
      return t;
    }
    // end points into format's buffer, so subtracting format.data() gives the absolute position
    // for the next round.
    pos = static_cast<std::size_t>(end - format.data());
  }
  return t;
}

// A function-local static is built once, on the first call, and C++ makes that initialization
// thread-safe. The result of Get() is dereferenced without a check, so this grammar text must
// compile.
const CAtlRegExp<>& ReadGrammar() {
  static const zv::CompiledPattern<char> grammar(GrammarText(kReadPatterns));
  return *grammar.Get();
}
// Built once in the same way as the read grammar; its text must compile too, since Get() is
// dereferenced without a check.
const CAtlRegExp<>& WriteGrammar() {
  static const zv::CompiledPattern<char> grammar(GrammarText(kWritePatterns));
  return *grammar.Get();
}

// Each system pattern alone contains no braces, so it records no group. The joined grammars then
// have exactly one group per pattern: 16 for reading and 13 for writing.
TEST(SystemPatterns, EveryPatternCompilesAndRecordsNoGroupOfItsOwn) {
  auto check = [](const char* pattern) {
    CAtlRegExp<> re;
    EXPECT_EQ(re.Parse(pattern), REPARSE_ERROR_OK) << pattern;
    EXPECT_EQ(re.GetNumGroups(), 0u) << pattern;
  };
  for (const char* p : kWritePatterns) check(p);
  for (const char* p : kReadPatterns) check(p);

  zv::CompiledPattern<char> read(GrammarText(kReadPatterns));
  zv::CompiledPattern<char> write(GrammarText(kWritePatterns));
  ASSERT_NE(read.Get(), nullptr);
  ASSERT_NE(write.Get(), nullptr);
  EXPECT_EQ(read.Get()->GetNumGroups(), 16u);
  EXPECT_EQ(write.Get()->GetNumGroups(), 13u);

  CAtlRegExp<char16_t> pairs;
  EXPECT_EQ(pairs.Parse(kNameValuePattern), REPARSE_ERROR_OK);
  EXPECT_EQ(pairs.GetNumGroups(), 1u);
  CAtlRegExp<> selector;
  // Checking the length catches any change to the selector text before the group count and the
  // matching tests rely on it.
  EXPECT_EQ(std::string_view(kSelectorPattern).size(), 88u);
  EXPECT_EQ(selector.Parse(kSelectorPattern), REPARSE_ERROR_OK);
  EXPECT_EQ(selector.GetNumGroups(), 5u);
}

// A format string and the exact items and completeness Tokenize must produce for it.
struct FormatCase {
  const char* format;
  Tokens expected;
};

// Kinds in this table are indices into kReadPatterns; for example 10 is the plain "s" item and 11
// is a scan set.
const FormatCase kReadFormats[] = {
    // A blank after the width belongs to the width part.
    {"%5 d", {{{1, "%5 d"}}}},
    // "%[]" is an empty scan set; what follows is literal text.
    {"%[]abc]", {{{11, "%[]"}, {0, "abc]"}}}},
    {"%[^,]", {{{11, "%[^,]"}}}},
    {"%#[0-9#]", {{{11, "%#[0-9#]"}}}},
    // Lower kinds win: b before d is a BYTE integer, l before b a block.
    {"%bd", {{{1, "%bd"}}}},
    {"%lb", {{{5, "%lb"}}}},
    {"%b", {{{5, "%b"}}}},
    {"%bx", {{{1, "%bx"}}}},
    {"%hb%zb%Zb%Ib", {{{5, "%hb"}, {5, "%zb"}, {5, "%Zb"}, {5, "%Ib"}}}},
    // "$B"/"$C" is a dollar sign and then B or C.
    {"%d,%$Ct", {{{1, "%d"}, {0, ","}, {9, "%$Ct"}}}},
    {"%$Cs", {{{10, "%$Cs"}}}},
    {"%#$Cs", {{{10, "%#$Cs"}}}},
    {"%$B T", {{{8, "%$B T"}}}},
    {"%*#s", {{{10, "%*#s"}}}},
    {"% * 4c", {{{7, "% * 4c"}}}},
    {"12%%", {{{0, "12"}, {0, "%%"}}}},
    {"%%d", {{{0, "%%"}, {0, "d"}}}},
    {"%i %o %u %x %li %hd %Id", {{{1, "%i"}, {0, " "}, {1, "%o"}, {0, " "}, {1, "%u"}, {0, " "}, {1, "%x"},
                                 {0, " "}, {1, "%li"}, {0, " "}, {1, "%hd"}, {0, " "}, {1, "%Id"}}}},
    {"%@Hd;%@H8d;%@1 f", {{{1, "%@Hd"}, {0, ";"}, {1, "%@H8d"}, {0, ";"}, {3, "%@1 f"}}}},
    // Lists: a comma or a parenthesised separator set, then the count.
    {"%,#d", {{{2, "%,#d"}}}},
    {"%(;)3d", {{{2, "%(;)3d"}}}},
    {"%(;:,st)#$Shd", {{{2, "%(;:,st)#$Shd"}}}},
    {"%,3lf %@2,#Le", {{{4, "%,3lf"}, {0, " "}, {4, "%@2,#Le"}}}},
    {"%,#$S$Bs", {{{12, "%,#$S$Bs"}}}},
    {"%(s)Qs", {{{12, "%(s)Qs"}}}},
    {"%#!olhy%!ob y%y", {{{6, "%#!olhy"}, {6, "%!ob y"}, {6, "%y"}}}},
    {"%{VARIANT_BOOL}s", {{{13, "%{VARIANT_BOOL}s"}}}},
    {"%{ VARIANT_BOOL }*qs", {{{13, "%{ VARIANT_BOOL }*qs"}}}},
    {"%{Coupling}[^;]", {{{14, "%{Coupling}[^;]"}}}},
    {"%{Coupling},#s", {{{15, "%{Coupling},#s"}}}},
    {"CHDR OFF;%s", {{{0, "CHDR OFF;"}, {10, "%s"}}}},
    // Refused: a lone percent sign, upper-case X and O, a size letter before s,
    // a precision, a blank inside an enum name.
    {"%", {{}, false}},
    {"50%", {{{0, "50"}}, false}},
    {"%d %X", {{{1, "%d"}, {0, " "}}, false}},
    {"%O", {{}, false}},
    {"%ls", {{}, false}},
    {"%5.2f", {{}, false}},
    {"%{Cou pling}s", {{}, false}},
    {"%(;x)d", {{}, false}},
};

// Cuts each read format with the shared read grammar and compares the items and the completeness
// flag.
TEST(SystemPatterns, ReadGrammarCutsFormatsIntoItems) {
  const CAtlRegExp<>& grammar = ReadGrammar();
  for (const FormatCase& c : kReadFormats) {
    const Tokens got = Tokenize(grammar, c.format);
    EXPECT_EQ(got, c.expected) << c.format << " gave " << Describe(got) << ", expected " << Describe(c.expected);
  }
}

// Kinds in this table are indices into kWritePatterns, so the same conversion can have a different
// kind than in the read table; plain "s" is 9 here and 10 there.
const FormatCase kWriteFormats[] = {
    // The write grammar counts with "*", never with "#".
    {"%,#d", {{}, false}},
    {"%,*d", {{{2, "%,*d"}}}},
    {"%,3d", {{{2, "%,3d"}}}},
    {"%(;)3d%(s)3d", {{{2, "%(;)3d"}, {2, "%(s)3d"}}}},
    {"%(;:)3d", {{}, false}},  // one separator character only
    {"%,2$Sd", {{{2, "%,2$Sd"}}}},
    {"%bdata", {{{1, "%bd"}, {0, "ata"}}}},
    {"%hd%Id%x%ld", {{{1, "%hd"}, {1, "%Id"}, {1, "%x"}, {1, "%ld"}}}},
    {"%*.*f", {{{3, "%*.*f"}}}},
    {"%5.2f %e %g %.15lg", {{{3, "%5.2f"}, {0, " "}, {3, "%e"}, {0, " "}, {3, "%g"}, {0, " "}, {3, "%.15lg"}}}},
    {"%*d%0*d%-5d%+ 05d", {{{1, "%*d"}, {1, "%0*d"}, {1, "%-5d"}, {1, "%+ 05d"}}}},
    {"%@H8d %-@H8d %0@H8d %@B.8d %@3f",
     {{{1, "%@H8d"}, {0, " "}, {1, "%-@H8d"}, {0, " "}, {1, "%0@H8d"}, {0, " "}, {1, "%@B.8d"}, {0, " "},
       {3, "%@3f"}}}},
    {"%5.1,2f%,2lf%@H,2d", {{{4, "%5.1,2f"}, {4, "%,2lf"}, {2, "%@H,2d"}}}},
    {"%3hb%0b%$Sb%2hB%*B", {{{5, "%3hb"}, {5, "%0b"}, {5, "%$Sb"}, {6, "%2hB"}, {6, "%*B"}}}},
    {"%2hy%2!olhy%2!obhy%*y", {{{7, "%2hy"}, {7, "%2!olhy"}, {7, "%2!obhy"}, {7, "%*y"}}}},
    {"%c%3c%-*c", {{{8, "%c"}, {8, "%3c"}, {8, "%-*c"}}}},
    {"%s%qs%Qs%-7qs%.3qs%$Bs%$Cs", {{{9, "%s"}, {9, "%qs"}, {9, "%Qs"}, {9, "%-7qs"}, {9, "%.3qs"}, {9, "%$Bs"},
                                     {9, "%$Cs"}}}},
    {"%,2qs%,$S$Bs%,$S$Cs", {{{10, "%,2qs"}, {10, "%,$S$Bs"}, {10, "%,$S$Cs"}}}},
    {"%{VARIANT_BOOL}s%{ VARIANT_BOOL }s", {{{11, "%{VARIANT_BOOL}s"}, {11, "%{ VARIANT_BOOL }s"}}}},
    {"%{VARIANT_BOOL},2s", {{{12, "%{VARIANT_BOOL},2s"}}}},
    {"100%%", {{{0, "100"}, {0, "%%"}}}},
    {"*RST\nABC", {{{0, "*RST\nABC"}}}},
    {"VBS 'app.Acquisition.C%d.VerOffset = %.15lg'",
     {{{0, "VBS 'app.Acquisition.C"}, {1, "%d"}, {0, ".VerOffset = "}, {3, "%.15lg"}, {0, "'"}}}},
    {"%s:TRSL %s", {{{9, "%s"}, {0, ":TRSL "}, {9, "%s"}}}},
    // Refused: a lone "%", conversions outside the grammar.
    {"50%", {{{0, "50"}}, false}},
    {"%d %X", {{{1, "%d"}, {0, " "}}, false}},
    {"%p", {{}, false}},
    {"%n", {{}, false}},
    {"%F", {{}, false}},
    {"%S", {{}, false}},
};

// Cuts each write format with the shared write grammar and compares against the table.
TEST(SystemPatterns, WriteGrammarCutsFormatsIntoItems) {
  const CAtlRegExp<>& grammar = WriteGrammar();
  for (const FormatCase& c : kWriteFormats) {
    const Tokens got = Tokenize(grammar, c.format);
    EXPECT_EQ(got, c.expected) << c.format << " gave " << Describe(got) << ", expected " << Describe(c.expected);
  }
}

// Every leftmost name=value match, scanning on after each one.
std::vector<std::u16string> NameValueMatches(const CAtlRegExp<char16_t>& re, std::u16string_view text) {
  // Each element is the text of group 0 of one match.
  std::vector<std::u16string> matches;
  CAtlREMatchContext<char16_t> ctx;
  std::size_t pos = 0;
  // guard caps the loop at 100 matches. Using <= lets an empty remainder, or an empty text, still
  // be tried once, and that try fails.
  for (int guard = 0; guard < 100 && pos <= text.size(); ++guard) {
    const char16_t* end = nullptr;
    // The pattern has no caret, so Match searches the rest for the leftmost pair and skips commas
    // and stray equals signs.
    if (!re.Match(text.substr(pos), &ctx, &end)) break;
    const char16_t* b = nullptr;
    const char16_t* e = nullptr;
    // The pattern's only group spans the whole match, so its text is the whole pair.
    ctx.GetMatch(0, &b, &e);
    matches.emplace_back(b, e);
    // end points into text's buffer, so the next search starts right after the pair.
    pos = static_cast<std::size_t>(end - text.data());
  }
  return matches;
}

// Both sides of a pair need at least one character that is neither ',' nor '='. So "a=b=c" yields
// only "a=b", because "=c" has no name, and ",,=,a==b,c=d" yields only "c=d". Blanks stay part of
// the text.
TEST(SystemPatterns, NameValuePairsOfTheOptionString) {
  CAtlRegExp<char16_t> re;
  ASSERT_EQ(re.Parse(kNameValuePattern), REPARSE_ERROR_OK);
  const struct {
    std::u16string text;
    std::vector<std::u16string> matches;
  } cases[] = {
      {u"Simulate=true,Cache=false", {u"Simulate=true", u"Cache=false"}},
      {u" cache = true , simulate=false", {u" cache = true ", u" simulate=false"}},
      {u"a=b=c", {u"a=b"}},  // the second "=" and what follows are dropped
      {u"=x,y=", {}},
      {u",,=,a==b,c=d", {u"c=d"}},
      {u"Model=X, Trace = true,TraceName=a b c", {u"Model=X", u" Trace = true", u"TraceName=a b c"}},
      {u"no pairs here", {}},
      {u"", {}},
      {u"Nom\u00e9=\u4e2d", {u"Nom\u00e9=\u4e2d"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameValueMatches(re, c.text), c.matches) << std::string(c.text.begin(), c.text.end());
  }
}

// A matching item fills groups 0 to 3 in range form or group 4 in single form. The other groups
// record nothing, and the test checks them as nullopt.
TEST(SystemPatterns, SelectorItems) {
  CAtlRegExp<> re;
  ASSERT_EQ(re.Parse(kSelectorPattern), REPARSE_ERROR_OK);
  using G = std::optional<std::string>;
  // Marks a group that recorded nothing, for which GetMatch returns a null start.
  const G n = std::nullopt;
  const struct {
    const char* item;
    bool matches;
    std::vector<G> groups;
  } cases[] = {
      {"C1", true, {n, n, n, n, "C1"}},
      {" C1 ", true, {n, n, n, n, "C1"}},
      {"C1-C3", true, {"C", "1", "C", "3", n}},
      {" C1 - C3 ", true, {"C", "1", "C", "3", n}},
      {"\tC12-c4\t", true, {"C", "12", "c", "4", n}},
      {"CH1-C4", true, {"CH", "1", "C", "4", n}},
      {"C1-CH4", true, {"C", "1", "CH", "4", n}},
      {"C01-C03", true, {"C", "01", "C", "03", n}},
      {"M_1!", true, {n, n, n, n, "M_1!"}},
      {"1", true, {n, n, n, n, "1"}},
      {"", false, {}},
      {"C 1", false, {}},
      {"C1.2", false, {}},
      {"[C1", false, {}},
      {"C1-", false, {}},
      {"-C1", false, {}},
      {"1-3", false, {}},
      {"C1-C2-C3", false, {}},
  };
  for (const auto& c : cases) {
    // A fresh context for each item, so no group from a previous item is carried over.
    CAtlREMatchContext<> ctx;
    const std::string_view item(c.item);
    // The pattern is anchored at both ends, so the whole item must match; "C1-C2-C3" and "C 1" are
    // refused.
    ASSERT_EQ(re.Match(item, &ctx) != FALSE, c.matches) << '"' << c.item << '"';
    // Refused items have no groups to check.
    if (!c.matches) continue;
    ASSERT_EQ(ctx.m_uNumGroups, 5u);
    for (UINT g = 0; g < 5; ++g) {
      const char* b = nullptr;
      const char* e = nullptr;
      ctx.GetMatch(g, &b, &e);
      // A null start becomes nullopt, so the expected vectors can mark groups that recorded
      // nothing.
      const G got = b == nullptr ? n : G(std::string(b, e));
      EXPECT_EQ(got, c.groups[g]) << '"' << c.item << "\" group " << g;
    }
  }
}

// ---------------------------------------------------------------- one-time compile, shared use

TEST(CompiledPattern, FirstUsesFromManyThreadsShareOneCompiledObject) {
  // All threads call Get() on this one object, and the test expects each call to return the same
  // compiled pattern.
  const zv::CompiledPattern<char> grammar(GrammarText(kReadPatterns));
  constexpr int kThreads = 8;
  // The latch releases all eight threads together, so their first Get() calls overlap as closely
  // as the scheduler allows.
  std::latch start(kThreads);
  // Each thread writes only its own slot in seen and failures, so no lock is needed; the joins
  // below order those writes before the main thread reads them.
  std::vector<const CAtlRegExp<>*> seen(kThreads, nullptr);
  std::vector<int> failures(kThreads, 0);
  // The expected cut of "%d,%$Ct": a decimal, a literal comma, then a dollar-C "t" item, which is
  // read kind 9.
  const Tokens expected{{{1, "%d"}, {0, ","}, {9, "%$Ct"}}};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      seen[t] = grammar.Get();
      // A null Get() result skips the loop, and the assertion after the joins reports it. Each
      // thread then shares one compiled pattern for 200 tokenizations, each with its own context.
      for (int i = 0; i < 200 && seen[t] != nullptr; ++i) {
        if (!(Tokenize(*seen[t], "%d,%$Ct") == expected)) ++failures[t];
      }
    });
  }
  // Joining every thread is what makes their slot writes visible to the checks below.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_NE(seen[t], nullptr);
    // Every thread must have received the very same object as thread 0.
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(failures[t], 0) << "thread " << t;
  }
}

// A pattern that fails to compile gives back null and the same error on every call; a good one
// gives back the same object on every call.
TEST(CompiledPattern, TextThatDoesNotCompileFailsEachTime) {
  // The closing brace is missing, so parsing stops with REPARSE_ERROR_BRACE_EXPECTED.
  const zv::CompiledPattern<char> bad("{[^%]+");
  REParseError status = REPARSE_ERROR_OK;
  EXPECT_EQ(bad.Get(&status), nullptr);
  EXPECT_EQ(status, REPARSE_ERROR_BRACE_EXPECTED);
  // The reset shows that the second call sets the error again rather than leaving the variable
  // untouched.
  status = REPARSE_ERROR_OK;
  EXPECT_EQ(bad.Get(&status), nullptr);
  EXPECT_EQ(status, REPARSE_ERROR_BRACE_EXPECTED);
  const zv::CompiledPattern<char> good("^{a}");
  EXPECT_NE(good.Get(&status), nullptr);
  EXPECT_EQ(status, REPARSE_ERROR_OK);
  // Two calls give the same pointer, so Get() hands out one object rather than a new compilation
  // each time.
  EXPECT_EQ(good.Get(), good.Get());
}

// ---------------------------------------------------------------- long inputs

TEST(RegExpDialect, LongInputsNeitherOverflowTheStackNorFail) {
  // Each case runs a single closure hundreds of thousands of times. The expected ends follow from
  // this length; for example 50000 copies of the eight-character " 123456," plus "7" end at kLong
  // + 1.
  constexpr std::size_t kLong = 400000;
  const struct {
    const char* pattern;
    std::string input;
    Outcome expected;
  } cases[] = {
      {"[^%]+", std::string(kLong, 'a') + "%", Hit(0, kLong)},
      {"^(ab)*", [] {
         std::string s;
         for (std::size_t i = 0; i < kLong / 2; ++i) s += "ab";
         return s + "a";
       }(),
       Hit(0, kLong)},
      {"^(a|b)*c", std::string(kLong, 'a'), kMiss},
      {"^{.*?}x", std::string(kLong, 'a') + "x", Hit(0, kLong + 1, {{0, static_cast<long>(kLong)}})},
      {"^{(a)*?}x", std::string(kLong, 'a') + "x", Hit(0, kLong + 1, {{0, static_cast<long>(kLong)}})},
      {"^(!x.)*x", std::string(kLong, 'a') + "x", Hit(0, kLong + 1)},
      {R"re(^(\b*\z,)*\z$)re",
       [] {
         std::string s;
         for (std::size_t i = 0; i < kLong / 8; ++i) s += " 123456,";
         return s + "7";
       }(),
       Hit(0, kLong + 1)},
  };
  // Each case parses its own pattern, and a parse failure stops the test.
  for (const auto& c : cases) {
    CAtlRegExp<> re;
    ASSERT_EQ(re.Parse(c.pattern), REPARSE_ERROR_OK) << c.pattern;
    EXPECT_EQ(MatchOf(re, c.input), c.expected) << c.pattern;
  }
}

// ---------------------------------------------------------------- differential test

// A reference matcher written straight from the dialect's rules: it walks the
// pattern text itself, item by item, in continuation-passing style, so every
// choice (bar from left to right, closure longest first, lazy closure shortest
// first) is tried in the order the rules give and the first success wins.
class ReferenceMatcher {
 public:
  // Records the pattern position of every opening brace in text order, stepping over escapes and
  // sets whole so that "\{" or a brace inside brackets is not counted; an entry's index is that
  // group's number.
  ReferenceMatcher(std::string pattern, bool caseSensitive) : p_(std::move(pattern)), cs_(caseSensitive) {
    for (std::size_t i = 0; i < p_.size();) {
      if (p_[i] == '{') {
        groupAt_.push_back(i);
        ++i;
      } else {
        i = p_[i] == '\\' || p_[i] == '[' ? AtomEnd(i) : i + 1;
      }
    }
  }

  // Tries each start from 0 up to and including the input size, so an empty match at the very end
  // is possible. Each start resets the captures, and the final continuation accepts any end, so
  // the first success in rule order is the result.
  Outcome Match(const std::string& input) {
    in_ = input;
    // Only a caret in the first place anchors. A caret anywhere else reaches Atom's default case
    // as an ordinary character.
    const bool anchored = !p_.empty() && p_[0] == '^';
    const std::size_t body = anchored ? 1 : 0;
    for (std::size_t start = 0; start <= in_.size(); ++start) {
      caps_.assign(groupAt_.size(), kNone);
      std::size_t end = 0;
      if (Seq(body, p_.size(), start, [&](std::size_t e) {
            end = e;
            return true;
          })) {
        // The captures are copied at the moment of success, so they show the turn of each group
        // that led to this match.
        return Outcome{true, static_cast<long>(start), static_cast<long>(end), caps_};
      }
      // An anchored pattern gets one try, at start 0.
      if (anchored) break;
    }
    return kMiss;
  }

 private:
  using Cont = std::function<bool(std::size_t)>;

  static bool IsClosure(char c) { return c == '*' || c == '+' || c == '?'; }
  // Case folding covers ASCII letters only, shifting by 32; every other character is returned
  // unchanged.
  static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
  static char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  // One past the atom that starts at i.
  std::size_t AtomEnd(std::size_t i) const {
    // An escape is the backslash plus exactly one character.
    if (p_[i] == '\\') return i + 2;
    // The optional caret is skipped first. The do-while then steps over the first member before
    // testing for ']', with an escape counting as two, so in "[\]a]" the escaped bracket is a
    // member and the atom ends after the last ']'.
    if (p_[i] == '[') {
      std::size_t j = i + 1;
      if (p_[j] == '^') ++j;
      do {
        j += p_[j] == '\\' ? 2 : 1;
      } while (p_[j] != ']');
      return j + 1;
    }
    // Parentheses and braces nest through one shared depth. Escapes and sets are skipped whole, so
    // brackets inside them never change the depth; "({a}b)" ends after its ')'.
    if (p_[i] == '(' || p_[i] == '{') {
      int depth = 1;
      std::size_t j = i + 1;
      while (depth > 0) {
        const char c = p_[j];
        if (c == '\\' || c == '[') {
          j = AtomEnd(j);
          continue;
        }
        if (c == '(' || c == '{') ++depth;
        if (c == ')' || c == '}') --depth;
        ++j;
      }
      return j;
    }
    // Any other atom is one character.
    return i + 1;
  }

  // One past the item that starts at i: negations, the atom, its closure.
  std::size_t ItemEnd(std::size_t i) const {
    while (p_[i] == '!') ++i;
    // Leading "!" signs are skipped first, so the item's end also covers the negated atom's
    // closure, as in "!a*".
    std::size_t j = AtomEnd(i);
    if (j < p_.size() && IsClosure(p_[j])) {
      ++j;
      // A "?" right after the closure operator is the lazy marker and belongs to the same item.
      if (j < p_.size() && p_[j] == '?') ++j;
    }
    return j;
  }

  // The sequence p_[b, e): its first term is one item or items joined by bars.
  bool Seq(std::size_t b, std::size_t e, std::size_t si, const Cont& k) {
    // An empty sequence matches nothing and hands its start position straight on.
    if (b == e) return k(si);
    std::vector<std::pair<std::size_t, std::size_t>> choices;
    std::size_t j = b;
    // The first term is one item, and each bar adds the next single item as another choice. So in
    // "ab|cd" the terms are a, then b-or-c, then d, which is why "abd" and "acd" match and "ab",
    // "cd" and "abcd" do not.
    choices.emplace_back(j, ItemEnd(j));
    j = choices.back().second;
    while (j < e && p_[j] == '|') {
      ++j;
      choices.emplace_back(j, ItemEnd(j));
      j = choices.back().second;
    }
    for (const auto& [ib, ie] : choices) {
      // Choices are tried from left to right. Each one continues with the rest of the sequence, so
      // a later choice is tried only when everything after an earlier choice has failed.
      if (Item(ib, ie, si, [&](std::size_t s2) { return Seq(j, e, s2, k); })) return true;
    }
    return false;
  }

  // Matches one item: a negation, a bare atom, or an atom with its closure.
  bool Item(std::size_t b, std::size_t e, std::size_t si, const Cont& k) {
    // The inner item is tried with an always-true continuation at the same position, and the
    // captures are restored afterwards so groups inside a negation are forgotten. The item
    // succeeds at zero width only when the inner one failed; so "!!a" matches "a" with length 0.
    if (p_[b] == '!') {
      const std::vector<Span> saved = caps_;
      const bool inner = Item(b + 1, e, si, [](std::size_t) { return true; });
      caps_ = saved;
      return !inner && k(si);
    }
    const std::size_t ae = AtomEnd(b);
    // An atom that fills the whole item has no closure.
    if (ae == e) return Atom(b, ae, si, k);
    const char op = p_[ae];
    const bool lazy = ae + 1 < e && p_[ae + 1] == '?';
    // "?" allows at most one turn and "+" needs at least one; "*" has neither limit.
    const std::size_t max = op == '?' ? 1 : std::string::npos;
    return Repeat(b, ae, si, 0, op == '+' ? 1 : 0, max, lazy, k);
  }

  bool Repeat(std::size_t b, std::size_t ae, std::size_t si, std::size_t count, std::size_t min, std::size_t max,
              bool lazy, const Cont& k) {
    // The continuation after one more turn; count is captured by value so each level keeps its own
    // turn number.
    const Cont more = [&, count](std::size_t s2) { return Repeat(b, ae, s2, count + 1, min, max, lazy, k); };
    // A lazy closure first tries to stop and only then takes another turn; "^a+?" on "aaa" stops
    // after one "a".
    if (lazy) {
      if (count >= min && k(si)) return true;
      return count < max && Atom(b, ae, si, more);
    }
    // A greedy closure first takes another turn and stops only when the rest fails; "^a*a" on
    // "aaa" takes three, fails, then settles for two.
    if (count < max && Atom(b, ae, si, more)) return true;
    return count >= min && k(si);
  }

  // Without case sensitivity both characters are folded to lower case before comparing.
  bool Same(char a, char b) const { return cs_ ? a == b : Lower(a) == Lower(b); }

  // Succeeds only when a character remains, passes the test, and the rest matches after it.
  bool One(std::size_t si, const std::function<bool(char)>& test, const Cont& k) const {
    return si < in_.size() && test(in_[si]) && k(si + 1);
  }

  // Greedy run of one or more characters that pass the test, giving back one
  // at a time.
  bool Run(std::size_t si, const std::function<bool(char)>& test, const Cont& k) const {
    // Counts the longest run, then offers the continuation each shorter length down to one; so
    // "^\z5" on "125" fails at 3 and succeeds at 2.
    std::size_t n = 0;
    while (si + n < in_.size() && test(in_[si + n])) ++n;
    for (; n >= 1; --n) {
      if (k(si + n)) return true;
    }
    return false;
  }

  // Dispatches on the atom's first character.
  bool Atom(std::size_t b, std::size_t e, std::size_t si, const Cont& k) {
    const char c = p_[b];
    switch (c) {
      case '(':
        // Parentheses group without recording anything.
        return Seq(b + 1, e - 1, si, k);
      case '{': {
        // The group number is the index of this brace's position in groupAt_.
        const std::size_t g = static_cast<std::size_t>(std::find(groupAt_.begin(), groupAt_.end(), b) - groupAt_.begin());
        // The span is recorded only after the inner sequence succeeds. If the rest then fails, the
        // previous value is put back, so backtracking never leaves a half-tried turn; for a
        // repeated group the last successful turn wins, as "^{[ab]}*" on "abc" gives {1, 2}.
        return Seq(b + 1, e - 1, si, [&, g, si](std::size_t s2) {
          const Span prev = caps_[g];
          caps_[g] = Span{static_cast<long>(si), static_cast<long>(s2)};
          if (k(s2)) return true;
          caps_[g] = prev;
          return false;
        });
      }
      case '[':
        return One(si, [&](char ch) { return InSet(b, e, ch); }, k);
      case '.':
        return si < in_.size() && k(si + 1);
      case '$':
        // "$" is the end anchor only as the pattern's last character; anywhere else it falls
        // through to an ordinary character.
        if (b == p_.size() - 1) return si == in_.size() && k(si);
        break;
      case '\\':
        // The escape's meaning depends only on the character after the backslash.
        return Escape(p_[b + 1], si, k);
      default:
        break;
    }
    // Ordinary characters, which include a caret after the first place and a dollar before the
    // last.
    return One(si, [&](char ch) { return Same(ch, c); }, k);
  }

  bool Escape(char d, std::size_t si, const Cont& k) {
    // A digit is a back reference to that group. A group that recorded nothing fails, and the
    // comparison goes through Same, so without case sensitivity "{a}\0" matches "aA".
    if (IsDigit(d)) {
      const Span g = caps_[static_cast<std::size_t>(d - '0')];
      if (g.b < 0) return false;
      const std::size_t len = static_cast<std::size_t>(g.e - g.b);
      // Text shorter than the recorded group fails.
      if (si + len > in_.size()) return false;
      for (std::size_t i = 0; i < len; ++i) {
        if (!Same(in_[static_cast<std::size_t>(g.b) + i], in_[si + i])) return false;
      }
      return k(si + len);
    }
    switch (d) {
      case 'b':
        // \b is one space or TAB, never a line feed.
        return One(si, [](char ch) { return ch == ' ' || ch == '\t'; }, k);
      case 'd':
        return One(si, IsDigit, k);
      case 'a':
        return One(si, [](char ch) { return IsLetter(ch) || IsDigit(ch); }, k);
      case 'c':
        return One(si, IsLetter, k);
      case 'h':
        return One(si, IsHex, k);
      case 'z':
        // \z and \w are runs rather than single characters; \w takes letters only, so "abc1" gives
        // three.
        return Run(si, IsDigit, k);
      case 'w':
        return Run(si, IsLetter, k);
      case 'n':  // a CR; else a CR LF; else an LF
        // A lone CR is tried before CR LF, so "^\n" on "\r\n" ends after the CR and takes the LF
        // only when the rest of the pattern needs it.
        if (si < in_.size() && in_[si] == '\r' && k(si + 1)) return true;
        if (si + 1 < in_.size() && in_[si] == '\r' && in_[si + 1] == '\n' && k(si + 2)) return true;
        return si < in_.size() && in_[si] == '\n' && k(si + 1);
      case 'q':
        // \q takes a double or single quote up to the next quote of the same kind, both quotes
        // included; "'ab" fails because no closing quote follows.
        for (const char q : {'"', '\''}) {
          if (si < in_.size() && in_[si] == q) {
            const std::size_t close = in_.find(q, si + 1);
            if (close != std::string::npos && k(close + 1)) return true;
          }
        }
        return false;
      default:
        // Any other escaped character stands for itself, so \t outside a set is the letter t.
        return One(si, [&](char ch) { return Same(ch, d); }, k);
    }
  }

  // Membership in the set p_[b, e), read from its text.
  bool InSet(std::size_t b, std::size_t e, char ch) const {
    // Walks the set text for one character and reports whether it is a member, taking the leading
    // caret into account.
    auto member = [&](char x) {
      std::size_t j = b + 1;
      const bool negated = p_[j] == '^';
      if (negated) ++j;
      auto next = [&]() {
        char m = p_[j];
        if (m == '\\') {
          // Inside a set, \t is a TAB, and any other escaped character is itself.
          m = p_[++j] == 't' ? '\t' : p_[j];
        }
        ++j;
        // Members are returned unsigned, so characters above 127 compare as 128 to 255 and ranges
        // such as \xe0-\xff work.
        return static_cast<unsigned char>(m);
      };
      bool in = false;
      // e - 1 is the closing ']', which is never read as a member.
      while (j < e - 1) {
        const unsigned char lo = next();
        unsigned char hi = lo;
        // A minus forms a range only when another member follows it before ']'. In "[a-]" the
        // minus stands before the ']' and so is a member, and in "[-b]" it comes first and is read
        // as a plain member.
        if (p_[j] == '-' && j + 1 < e - 1) {
          ++j;
          hi = next();
        }
        const auto u = static_cast<unsigned char>(x);
        if (u >= lo && u <= hi) in = true;
      }
      // A negated set accepts exactly the characters its members exclude.
      return in != negated;
    };
    if (cs_) return member(ch);
    // Without regard to case: the character or its other-case form is in the set.
    const bool negated = p_[b + 1] == '^';
    const bool a = member(Lower(ch));
    const bool c = member(Upper(ch));
    return negated ? a && c : a || c;
  }

  // The pattern text exactly as it was parsed.
  std::string p_;
  bool cs_;
  // The input of the current Match call; each call replaces it.
  std::string in_;
  std::vector<std::size_t> groupAt_;
  // Captures of the current attempt, reset to kNone at every start position.
  std::vector<Span> caps_;
};

// Random patterns of the dialect, built so that "*" and "+" never apply to an
// item that can match empty text. Unbounded closures nest at most two deep,
// which keeps backtracking (of both matchers) within reach on short inputs.
class PatternGenerator {
 public:
  // Holds a reference to the caller's engine, so patterns and inputs come from one sequence and
  // repeat whenever the seed does.
  explicit PatternGenerator(std::mt19937& rng) : rng_(rng) {}

  std::string Make() {
    // groups_ counts the braces emitted so far, so back references can only name groups whose
    // braces have already opened in this pattern.
    groups_ = 0;
    bool nullable = false;
    // Half the patterns are anchored.
    std::string p = Chance(50) ? "^" : "";
    const std::string body = Seq(0, 0, nullable);
    if (p.empty() && body[0] == '^') p = "^";  // a leading caret would anchor, and a closure on it would dangle
    p += body;
    // One pattern in five ends with "$", which is then the end anchor.
    if (Chance(20)) p += "$";
    return p;
  }

 private:
  // True with the given chance in percent.
  bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  // A uniform pick from 0 to n - 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string Seq(int depth, int loops, bool& nullable) {
    std::string s;
    nullable = true;
    // One to three terms, each a single item or, a quarter of the time, a bar chain of two or
    // three items.
    const int terms = 1 + Pick(3);
    for (int t = 0; t < terms; ++t) {
      bool termNullable = false;
      std::string term = Item(depth, loops, termNullable);
      if (Chance(25)) {
        const int more = 1 + Pick(2);
        for (int i = 0; i < more; ++i) {
          bool n = false;
          term += "|" + Item(depth, loops, n);
          // A bar term can match empty text when any of its choices can.
          termNullable = termNullable || n;
        }
      }
      s += term;
      // The sequence can match empty text only when every term can.
      nullable = nullable && termNullable;
    }
    return s;
  }

  std::string Item(int depth, int loops, bool& nullable) {
    // One item in ten is a negation; it consumes nothing, so it always counts as able to match
    // empty text.
    if (Chance(10)) {
      bool inner = false;
      nullable = true;
      return "!" + Item(depth + 1, loops, inner);
    }
    const int closure = Pick(8);  // half the items have none
    // Picks 0 to 3 give no closure and 4 to 7 give "*", "+", "?", "*".
    char op = closure < 4 ? '\0' : "*+?*"[closure - 4];
    // Unbounded closures nest at most two deep, and the second level is kept only one time in
    // five; "?" is always allowed.
    if (op != '?' && (loops == 2 || (loops == 1 && !Chance(20)))) op = '\0';
    // When this item repeats without bound, its atom is built one loop deeper, so everything
    // nested inside it sees the deeper count.
    std::string atom = Atom(depth, op == '*' || op == '+' ? loops + 1 : loops, nullable);
    if (op == '\0') return atom;
    // An atom that can match empty text gets "?" instead of "*" or "+", the form the parser
    // accepts for such items.
    if (nullable) op = '?';
    atom += op;
    // Three closures in ten get the lazy marker.
    if (Chance(30)) atom += '?';
    // "*" and "?" can match empty text; "+" inherits the atom's property.
    if (op != '+') nullable = true;
    return atom;
  }

  std::string Atom(int depth, int loops, bool& nullable) {
    static const char* const kSets[] = {"[ab]", "[^a]", "[a-c]", "[-b]", R"re([\]a])re", R"re([\t ])re",
                                        R"re([^ \t])re", "[A-Z1]", "[a^]"};
    static const char* const kEscapes[] = {R"re(\b)re", R"re(\d)re", R"re(\z)re", R"re(\a)re", R"re(\c)re",
                                           R"re(\w)re", R"re(\h)re", R"re(\n)re", R"re(\q)re", R"re(\.)re",
                                           R"re(\*)re", R"re(\$)re", R"re(\()re", R"re(\{)re", R"re(\!)re",
                                           R"re(\|)re", R"re(\t)re"};
    nullable = false;
    // From depth 3 on only kinds 0 to 5 are drawn, so no further parentheses or braces open and
    // nesting stays bounded.
    const int kind = Pick(depth < 3 ? 9 : 6);
    switch (kind) {
      case 0:
      case 1:
        // A literal drawn from a small table; "a" and "b" appear twice, so they come up twice as
        // often as the others.
        return std::string(1, "aabA1 -^$'"[Pick(10)]);
      case 2:
        return ".";
      case 3:
        return kSets[Pick(std::size(kSets))];
      case 4: {
        const std::string e = kEscapes[Pick(std::size(kEscapes))];
        // Inside an unbounded closure \z and \w become \d, because they are runs themselves.
        return loops > 0 && (e == R"re(\z)re" || e == R"re(\w)re") ? "\\d" : e;  // \z and \w are loops themselves
      }
      case 5:
        // A back reference needs an earlier group. It names one of the first ten at most and may
        // match empty text, since the group may have recorded nothing.
        if (groups_ > 0) {
          nullable = true;
          return std::string("\\") + static_cast<char>('0' + Pick(std::min(groups_, 10)));
        }
        // Before any group exists, this kind becomes the plain letter b.
        return "b";
      case 6:
      case 7:
        // Parentheses take the inner sequence's ability to match empty text.
        return "(" + Seq(depth + 1, loops, nullable) + ")";
      default: {
        // Braces are counted before their inner sequence is built, so back references generated
        // inside may already name this group.
        ++groups_;
        return "{" + Seq(depth + 1, loops, nullable) + "}";
      }
    }
  }

  // The caller's engine, shared with the test's own draws.
  std::mt19937& rng_;
  // Braces emitted so far in the current pattern; Make resets it to zero.
  int groups_ = 0;
};

TEST(RegExpDifferential, AgreesWithAReferenceMatcherOnGeneratedPatterns) {
  // A fixed seed makes every run generate the same patterns and inputs.
  std::mt19937 rng(20240611u);
  PatternGenerator gen(rng);
  // The alphabet mixes the generator's literal characters with blanks, CR, LF and bracket; doubled
  // letters come up more often.
  const std::string alphabet = "aabbA1 \t-^$'\r\n]";
  int matched = 0;
  int failed = 0;
  // 4000 patterns with 20 inputs each give 80000 comparisons.
  for (int i = 0; i < 4000; ++i) {
    const std::string pattern = gen.Make();
    // One pattern in four is matched without regard to case.
    const bool caseSensitive = std::uniform_int_distribution<int>(0, 3)(rng) != 0;
    CAtlRegExp<> re;
    // Every generated pattern must parse, which checks that the generator only produces patterns
    // the dialect accepts.
    ASSERT_EQ(re.Parse(pattern.c_str(), caseSensitive ? TRUE : FALSE), REPARSE_ERROR_OK) << pattern;
    ReferenceMatcher ref(pattern, caseSensitive);
    for (int j = 0; j < 20; ++j) {
      std::string input;
      // Inputs are zero to ten characters long, so an empty input is one of the cases.
      const int len = std::uniform_int_distribution<int>(0, 10)(rng);
      std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
      for (int c = 0; c < len; ++c) input += alphabet[letter(rng)];
      const Outcome want = ref.Match(input);
      const Outcome got = MatchOf(re, input);
      // The first disagreement stops the test and prints the pattern, the case mode, the input and
      // both results.
      ASSERT_EQ(got, want) << "pattern " << pattern << (caseSensitive ? "" : " (any case)") << " input \"" << input
                           << "\" gave " << Describe(got) << ", reference " << Describe(want);
      // Each comparison is tallied by the reference's result.
      ++(want.matched ? matched : failed);
    }
  }
  // The generated cases exercise matches as well as failures.
  EXPECT_GT(matched, 8000);
  // Each tally must exceed 8000, a tenth of the 80000 comparisons, so neither outcome is rare.
  EXPECT_GT(failed, 8000);
}

}  // namespace
