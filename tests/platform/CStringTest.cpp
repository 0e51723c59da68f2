/*
 * Checks how CString stores text, converts it and fails, using gtest with a table of rows for most
 * behaviours. Text is held with an explicit length, so embedded nulls survive construction,
 * comparison, hashing, searching and extraction, while GetString and the const char* conversion
 * stop at the first null. Bad indexes and arguments are reported by throwing CAtlException, which
 * ThrownBy turns into an HRESULT so a test can compare it with E_INVALIDARG. Indexes and counts
 * passed to the editing and extraction methods are clamped rather than rejected.
 */
#include "platform/CString.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/OleAuto.h"

namespace {

using namespace std::string_literals;
using ::testing::ElementsAreArray;

// Runs the action and returns the HRESULT carried by a thrown CAtlException, or S_OK when nothing
// was thrown, so a missing throw fails the comparison with E_INVALIDARG; other exception types
// pass through.
HRESULT ThrownBy(auto&& action) {
  try {
    action();
  } catch (const CAtlException& e) {
    return e;
  }
  return S_OK;
}

// ---------------------------------------------------------------- construction

TEST(CString, ConstructionKeepsTheExplicitLength) {
  EXPECT_EQ(CString().View(), "");
  EXPECT_EQ(CString(static_cast<const char*>(nullptr)).View(), "");
  EXPECT_EQ(CString("abc").View(), "abc");
  // The std::string literal keeps all three bytes; a plain "a\0b" would compare only up to the
  // null.
  EXPECT_EQ(CString("a\0b", 3).View(), "a\0b"s);
  EXPECT_EQ(CString("abc", 0).View(), "");
  // A negative length is treated like zero and gives an empty string.
  EXPECT_EQ(CString("abc", -4).View(), "");
  EXPECT_EQ(CString('x', 3).View(), "xxx");
  EXPECT_EQ(CString('x', 0).View(), "");
  EXPECT_EQ(CString('x', -1).View(), "");
  EXPECT_EQ(CString(std::string_view("q\0r", 3)).GetLength(), 3);
  EXPECT_EQ(CString("x\0y"s).GetLength(), 3);

  CString s = "ab";
  // The appended piece starts with a null, so the length grows by 2 to 4 even though the C view
  // still reads "ab".
  s += CString("\0c", 2);
  EXPECT_EQ(s.GetLength(), 4);
  EXPECT_EQ(s.View(), "ab\0c"s);
  EXPECT_STREQ(s.GetString(), "ab");  // the zero-terminated view stops at the null
  EXPECT_STREQ(static_cast<const char*>(s), "ab");
}

TEST(CString, Utf16TextGoesThroughTheAnsiCodePage) {
  // The literal is split after \xDF because e is a hex digit and would otherwise be taken into
  // that escape.
  EXPECT_EQ(CString(u"Gr\u00FC\u00DFe").View(), "Gr\xFC\xDF" "e");
  // The test expects a character the code page cannot hold to come out as '?'.
  EXPECT_EQ(CString(u"\u20AC5").View(), "?5");
  EXPECT_EQ(CString(static_cast<const OLECHAR*>(nullptr)).View(), "");
  EXPECT_EQ(CString(u"a\0b", 3).View(), "a\0b"s);
  EXPECT_EQ(CString(std::u16string_view(u"\u00FFz")).View(), "\xFFz");

  CString s;
  s = u"\u00E9t\u00E9";
  EXPECT_EQ(s.View(), "\xE9t\xE9");
  s += u"!";
  EXPECT_EQ(s.View(), "\xE9t\xE9!");
}

TEST(CString, AllocSysStringIsByteExactAndKeepsEmbeddedNulls) {
  const CString text("\xE9\0\xFF", 3);
  // Unlike the UTF-16 constructor, AllocSysString widens each byte to the UTF-16 unit of the same
  // value, so 0xE9 becomes U+00E9 and the null in the middle is kept.
  BSTR b = text.AllocSysString();
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(b[0], u'\u00E9');
  EXPECT_EQ(b[1], u'\0');
  EXPECT_EQ(b[2], u'\u00FF');
  // The explicit length from SysStringLen is needed for the round trip, since the BSTR has a null
  // at index 1.
  EXPECT_EQ(CString(b, static_cast<int>(SysStringLen(b))).View(), text.View());

  BSTR target = SysAllocString(u"old");
  // SetSysString puts the new text into an existing BSTR variable.
  CString("new").SetSysString(&target);
  EXPECT_EQ(BstrToAnsi(target), "new");
  SysFreeString(target);
  SysFreeString(b);

  // Even empty text gives a real BSTR of length 0, not a null pointer.
  BSTR empty = CString().AllocSysString();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

// ---------------------------------------------------------------- access

TEST(CString, IndexOutOfRangeThrowsInvalidArg) {
  CString s("abc");
  EXPECT_EQ(s.GetAt(0), 'a');
  EXPECT_EQ(s[2], 'c');
  EXPECT_EQ(s.GetAt(3), '\0');  // the terminator may be read
  // Reads are allowed up to index GetLength(), so 4 in "abc" is the first index that throws.
  EXPECT_EQ(ThrownBy([&] { (void)s.GetAt(4); }), E_INVALIDARG);
  EXPECT_EQ(ThrownBy([&] { (void)s[-1]; }), E_INVALIDARG);
  s.SetAt(1, 'X');
  EXPECT_EQ(s.View(), "aXc");
  // Writes stop one earlier than reads: index 3, the terminator, throws for SetAt.
  EXPECT_EQ(ThrownBy([&] { s.SetAt(3, 'z'); }), E_INVALIDARG);
  EXPECT_EQ(ThrownBy([&] { s.SetAt(-1, 'z'); }), E_INVALIDARG);
  // Failed SetAt calls leave the text as it was.
  EXPECT_EQ(s.View(), "aXc");

  EXPECT_TRUE(CString().IsEmpty());
  s.Empty();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.GetLength(), 0);
}

TEST(CString, ConcatenationInEveryForm) {
  const CString a("ab");
  EXPECT_EQ((a + CString("cd")).View(), "abcd");
  EXPECT_EQ((a + "cd").View(), "abcd");
  EXPECT_EQ(("cd" + a).View(), "cdab");
  EXPECT_EQ((a + 'c').View(), "abc");
  EXPECT_EQ(('c' + a).View(), "cab");
  CString s = a;
  s += s;  // appending itself
  EXPECT_EQ(s.View(), "abab");
  // The count limits Append to the first 2 bytes, "xy", and the null pointer appended below adds
  // nothing.
  s.Append("xyz", 2);
  s.AppendChar('!');
  s.Append(static_cast<const char*>(nullptr));
  EXPECT_EQ(s.View(), "ababxy!");
}

// ---------------------------------------------------------------- comparison

TEST(CString, ComparisonsAreByteWiseOverTheWholeLength) {
  // Each row gives the expected sign of Compare and CompareNoCase; the operators must agree with
  // Compare.
  struct Row {
    CString a;
    CString b;
    int compare;
    int compareNoCase;
  };
  const Row rows[] = {
      {"abc", "abc", 0, 0},
      {"abc", "abd", -1, -1},
      {"abd", "abc", 1, 1},
      {"ab", "abc", -1, -1},
      {"ABC", "abc", -1, 0},
      {"Abc", "aBD", -1, -1},
      {"_", "A", 1, -1},  // without case, 'A' counts as 'a', which is above '_'
      {"\xE9", "a", 1, 1},  // bytes compare unsigned
      {"\xC9", "\xE9", -1, -1},  // no folding outside ASCII
      {CString("a\0b", 3), CString("a\0c", 3), -1, -1},
      {CString("a\0", 2), "a", 1, 1},
      {"", "", 0, 0},
  };
  for (const Row& r : rows) {
    const int c = r.a.Compare(r.b);
    const int n = r.a.CompareNoCase(r.b);
    // Only the sign is checked, folded to -1, 0 or 1, so Compare may return any magnitude.
    EXPECT_EQ((c > 0) - (c < 0), r.compare) << r.a.GetString() << " vs " << r.b.GetString();
    EXPECT_EQ((n > 0) - (n < 0), r.compareNoCase) << r.a.GetString() << " vs " << r.b.GetString();
    // With the text equal up to the shorter length, the longer string sorts higher, as the "a\0"
    // row shows.
    EXPECT_EQ(r.a == r.b, r.compare == 0);
    EXPECT_EQ(r.a != r.b, r.compare != 0);
    EXPECT_EQ(r.a < r.b, r.compare < 0);
  }
  const CString s("Normal");
  EXPECT_TRUE(s == "Normal");
  EXPECT_TRUE("Normal" == s);
  EXPECT_TRUE(s != "normal");
  EXPECT_EQ(s.CompareNoCase("NORMAL"), 0);
  EXPECT_LT(s.Compare("Normalx"), 0);
}

TEST(CString, HashesForUnorderedMaps) {
  std::unordered_map<CString, int> map;
  map[CString("one")] = 1;
  // "a\0b" and "a" must be separate keys, so equality has to look past the null.
  map[CString("a\0b", 3)] = 2;
  map[CString("a")] = 3;
  EXPECT_EQ(map.at(CString("one")), 1);
  EXPECT_EQ(map.at(CString("a\0b", 3)), 2);
  EXPECT_EQ(map.at(CString("a")), 3);
  // Strings built from a char pointer and from a std::string with the same bytes must hash alike.
  EXPECT_EQ(std::hash<CString>{}(CString("xyz")), std::hash<CString>{}(CString(std::string("xyz"))));
}

// ---------------------------------------------------------------- formatting

TEST(CString, FormatUsesThePrintfRulesOfTheSystem) {
  CString s;
  s.Format("C%d:%.15lg:%s", 1, 0.5, "on");
  EXPECT_EQ(s.View(), "C1:0.5:on");
  s.Format("%e|%I64d|%lx", 1500.0, static_cast<long long>(1) << 40, static_cast<std::int32_t>(-1));
  // The expected text uses a three-digit exponent and accepts the I64 size prefix.
  EXPECT_EQ(s.View(), "1.500000e+003|1099511627776|ffffffff");
  s.AppendFormat("|%5.1f", 2.25);
  // Whether 2.25 prints as 2.2 or 2.3 depends on the rounding of the platform's printf, so the
  // expected tail comes from snprintf itself.
  char oracle[16];
  std::snprintf(oracle, sizeof oracle, "%5.1f", 2.25);
  EXPECT_EQ(s.View(), "1.500000e+003|1099511627776|ffffffff|"s + oracle);
  // A null format string throws instead of formatting.
  EXPECT_EQ(ThrownBy([&] { s.Format(nullptr); }), E_INVALIDARG);
}

TEST(CString, FormatMayReadItsOwnText) {
  CString s("abc");
  s.Format("%s-%s", s.GetString(), s.GetString());
  EXPECT_EQ(s.View(), "abc-abc");
  // Long enough to force the string to grow while its old text is an argument.
  CString t(std::string(100, 'x'));
  // 100 bytes plus two copies of the old 100 gives 300; the arguments must be read before the old
  // buffer is given up.
  t.AppendFormat("%s%s", t.GetString(), t.GetString());
  EXPECT_EQ(t.View(), std::string(300, 'x'));
}

// ---------------------------------------------------------------- trimming and case

TEST(CString, TrimFamily) {
  enum Op { Both, Left, Right };
  struct Row {
    const char* input;
    Op op;
    // Null selects white space; an empty set trims nothing, as a row below shows.
    const char* set;  // null: white space
    const char* expected;
  };
  const Row rows[] = {
      {" \t\r\n abc \v\f", Both, nullptr, "abc"},
      {"  a b  ", Left, nullptr, "a b  "},
      {"  a b  ", Right, nullptr, "  a b"},
      {"   ", Both, nullptr, ""},
      {"", Both, nullptr, ""},
      {"xxaxbxx", Both, "x", "axb"},
      {"-+12+-", Both, "+-", "12"},
      {"-+12+-", Left, "+-", "12+-"},
      {"-+12+-", Right, "+-", "-+12"},
      {"abc", Both, "", "abc"},
      {"\"quoted\"\n", Right, "\"\n", "\"quoted"},
  };
  for (const Row& r : rows) {
    CString s(r.input);
    // Dispatches each row to the overload for a set or for white space, and to the side named in
    // the row.
    if (r.set == nullptr)
      r.op == Both ? s.Trim() : r.op == Left ? s.TrimLeft() : s.TrimRight();
    else
      r.op == Both ? s.Trim(r.set) : r.op == Left ? s.TrimLeft(r.set) : s.TrimRight(r.set);
    EXPECT_EQ(s.View(), r.expected) << '"' << r.input << "\" set " << (r.set ? r.set : "<white space>");
  }
  CString c("..a..");
  // Trim returns the string itself, which lets View be chained on the result.
  EXPECT_EQ(c.Trim('.').View(), "a");
  c = "..a..";
  EXPECT_EQ(c.TrimLeft('.').View(), "a..");
  c = "..a..";
  EXPECT_EQ(c.TrimRight('.').View(), "..a");
  CString nul(" a\0 ", 4);  // a null is not white space
  // Only the trailing space goes; trimming stops at the null, so the result is "a\0".
  EXPECT_EQ(nul.Trim().View(), "a\0"s);
}

TEST(CString, CaseChangesTouchAsciiLettersOnly) {
  CString s("Mixed 123 \xC4\xE4 Case");
  // Bytes above 0x7F, such as \xC4 and \xE4, are left unchanged by both case changes.
  EXPECT_EQ(CString(s).MakeLower().View(), "mixed 123 \xC4\xE4 case");
  EXPECT_EQ(CString(s).MakeUpper().View(), "MIXED 123 \xC4\xE4 CASE");
  EXPECT_EQ(CString("abc").MakeReverse().View(), "cba");
  EXPECT_EQ(CString("").MakeReverse().View(), "");
}

// ---------------------------------------------------------------- searching

TEST(CString, FindFamily) {
  const CString s("abcabc");
  struct Row {
    const char* sub;
    int start;
    int expected;
  };
  // An empty pattern matches at the start, even at start 6 == length, but a start past the end or
  // below zero gives -1.
  const Row rows[] = {
      {"bc", 0, 1}, {"bc", 2, 4}, {"bc", 5, -1}, {"x", 0, -1},   {"abc", 3, 3}, {"", 0, 0},
      {"", 6, 6},   {"", 7, -1},  {"a", -1, -1}, {"abcabcx", 0, -1},
  };
  for (const Row& r : rows) EXPECT_EQ(s.Find(r.sub, r.start), r.expected) << r.sub << " from " << r.start;
  // A null pattern finds nothing rather than throwing.
  EXPECT_EQ(s.Find(static_cast<const char*>(nullptr)), -1);

  EXPECT_EQ(s.Find('c'), 2);
  EXPECT_EQ(s.Find('c', 3), 5);
  // Start 6 equals the length, so no byte can match there.
  EXPECT_EQ(s.Find('c', 6), -1);
  EXPECT_EQ(s.Find('c', -1), -1);
  EXPECT_EQ(s.ReverseFind('a'), 3);
  EXPECT_EQ(s.ReverseFind('z'), -1);
  EXPECT_EQ(s.FindOneOf("xc"), 2);
  EXPECT_EQ(s.FindOneOf("xyz"), -1);
  // An empty set of characters matches nothing.
  EXPECT_EQ(s.FindOneOf(""), -1);

  const CString n("a\0b", 3);
  EXPECT_EQ(n.Find('b'), 2);   // past the embedded null
  EXPECT_EQ(n.Find('\0'), 1);
}

// ---------------------------------------------------------------- editing

TEST(CString, ReplaceCountsNonOverlappingMatches) {
  struct Row {
    const char* input;
    const char* from;
    const char* to;
    int count;
    const char* expected;
  };
  // Matches are taken left to right without overlap, so "aaaa" gives 2 and "aaa" gives 1 with "a"
  // left over; an empty or null pattern replaces nothing, a null replacement acts as empty, and
  // inserted text is not searched again.
  const Row rows[] = {
      {"a,b,c", ",", ";", 2, "a;b;c"},
      {"aaaa", "aa", "b", 2, "bb"},
      {"aaa", "aa", "b", 1, "ba"},
      {"abc", "abc", "", 1, ""},
      {"abc", "x", "y", 0, "abc"},
      {"abc", "", "y", 0, "abc"},
      {"abc", nullptr, "y", 0, "abc"},
      {"abc", "b", nullptr, 1, "ac"},
      {"a.b", ".", "...", 1, "a...b"},
      {"$$OP_PRESENT? %s", "%s", "ANALOG", 1, "$$OP_PRESENT? ANALOG"},
  };
  for (const Row& r : rows) {
    CString s(r.input);
    EXPECT_EQ(s.Replace(r.from, r.to), r.count) << r.input;
    EXPECT_EQ(s.View(), r.expected) << r.input;
  }
  CString self("abab");
  EXPECT_EQ(self.Replace(self.GetString(), "x"), 1);  // the pattern is this string's own text
  EXPECT_EQ(self.View(), "x");

  CString c("a-b-c");
  EXPECT_EQ(c.Replace('-', '+'), 2);
  EXPECT_EQ(c.View(), "a+b+c");
  // Replacing a character with itself reports 0 changes.
  EXPECT_EQ(c.Replace('+', '+'), 0);
  EXPECT_EQ(c.Replace('z', 'y'), 0);
}

TEST(CString, RemoveInsertDeleteClampTheirIndexes) {
  CString s("a b c ");
  // Remove returns how many bytes it dropped.
  EXPECT_EQ(s.Remove(' '), 3);
  EXPECT_EQ(s.View(), "abc");

  struct Row {
    int index;
    const char* text;
    const char* expected;
  };
  // Insert returns the new length; an index past the end appends and a negative one inserts at the
  // front.
  const Row inserts[] = {{0, "X", "Xabc"}, {1, "XY", "aXYbc"}, {3, "X", "abcX"}, {9, "X", "abcX"}, {-2, "X", "Xabc"},
                         {1, "", "abc"}};
  for (const Row& r : inserts) {
    CString t("abc");
    EXPECT_EQ(t.Insert(r.index, r.text), static_cast<int>(std::string_view(r.expected).size()));
    EXPECT_EQ(t.View(), r.expected) << r.index;
  }
  CString t("abc");
  EXPECT_EQ(t.Insert(1, '-'), 4);
  EXPECT_EQ(t.View(), "a-bc");
  CString u("abc");
  u.Insert(1, u.GetString());  // inserting its own text
  EXPECT_EQ(u.View(), "aabcbc");

  struct Del {
    int index, count;
    const char* expected;
  };
  // Delete returns the new length; the count is cut to the bytes that remain, a start at or past
  // the end or a count of 0 or less deletes nothing, and a negative start counts as 0.
  const Del deletes[] = {{0, 1, "bcde"}, {1, 2, "ade"}, {3, 9, "abc"}, {5, 1, "abcde"}, {9, 1, "abcde"},
                         {-1, 1, "bcde"}, {2, 0, "abcde"}, {2, -3, "abcde"}};
  for (const Del& d : deletes) {
    CString v("abcde");
    EXPECT_EQ(v.Delete(d.index, d.count), static_cast<int>(std::string_view(d.expected).size()));
    EXPECT_EQ(v.View(), d.expected) << d.index << "," << d.count;
  }

  CString w("abcdef");
  w.Truncate(3);
  EXPECT_EQ(w.View(), "abc");
  // Truncate to a length above the current one leaves the text alone.
  w.Truncate(10);
  EXPECT_EQ(w.View(), "abc");
}

// ---------------------------------------------------------------- extraction

TEST(CString, LeftMidRightClamp) {
  const CString s("abcdef");
  struct Row {
    const char* what;
    CString actual;
    const char* expected;
  };
  // Mid(-2,3) clamps the start to 0 but keeps the count, giving "abc"; Mid(4,9) cuts the count to
  // the 2 bytes left.
  const Row rows[] = {
      {"Left(2)", s.Left(2), "ab"},        {"Left(0)", s.Left(0), ""},          {"Left(-1)", s.Left(-1), ""},
      {"Left(99)", s.Left(99), "abcdef"},  {"Right(2)", s.Right(2), "ef"},      {"Right(-1)", s.Right(-1), ""},
      {"Right(99)", s.Right(99), "abcdef"}, {"Mid(2)", s.Mid(2), "cdef"},       {"Mid(6)", s.Mid(6), ""},
      {"Mid(9)", s.Mid(9), ""},            {"Mid(-3)", s.Mid(-3), "abcdef"},   {"Mid(1,2)", s.Mid(1, 2), "bc"},
      {"Mid(4,9)", s.Mid(4, 9), "ef"},     {"Mid(-2,3)", s.Mid(-2, 3), "abc"}, {"Mid(2,-1)", s.Mid(2, -1), ""},
      {"Mid(7,2)", s.Mid(7, 2), ""},
  };
  for (const Row& r : rows) EXPECT_EQ(r.actual.View(), r.expected) << r.what;
  // Extraction is by byte, so the null at index 1 is copied like any other byte.
  EXPECT_EQ(CString("a\0bc", 4).Mid(1, 2).View(), "\0b"s);
}

TEST(CString, Spans) {
  const CString s("123abc456");
  // SpanIncluding returns the leading run made only of the set's characters, so an empty set or a
  // first byte outside the set gives "".
  EXPECT_EQ(s.SpanIncluding("0123456789").View(), "123");
  EXPECT_EQ(s.SpanIncluding("abc").View(), "");
  EXPECT_EQ(s.SpanIncluding("").View(), "");
  // SpanExcluding returns the leading run before the first byte in the set; an empty set gives the
  // whole string.
  EXPECT_EQ(s.SpanExcluding("abc").View(), "123");
  EXPECT_EQ(s.SpanExcluding("xyz").View(), "123abc456");
  EXPECT_EQ(s.SpanExcluding("").View(), "123abc456");
}

// Calls Tokenize until it sets start to -1, checking that this last call returns an empty token;
// the guard of 100 turns a Tokenize that never ends into a test failure instead of a hang.
std::vector<std::string> AllTokens(const CString& s, const char* delimiters, int start = 0) {
  std::vector<std::string> tokens;
  for (int guard = 0; guard < 100; ++guard) {
    const CString token = s.Tokenize(delimiters, start);
    if (start == -1) {
      EXPECT_TRUE(token.IsEmpty());
      return tokens;
    }
    tokens.emplace_back(token.View());
  }
  ADD_FAILURE() << "Tokenize did not end";
  return tokens;
}

TEST(CString, TokenizeSkipsLeadingDelimitersAndEndsWithMinusOne) {
  struct Row {
    const char* input;
    const char* delimiters;
    int start;
    std::vector<std::string> tokens;
  };
  // Leading and repeated delimiters give no empty tokens; a start at or beyond the length yields
  // nothing, and null delimiters behave like an empty set.
  const Row rows[] = {
      {"a,b,c", ",", 0, {"a", "b", "c"}},
      {",,a,,b,", ",", 0, {"a", "b"}},
      {"  a, b ,,c ,", ", ", 0, {"a", "b", "c"}},
      {"abc", ",", 0, {"abc"}},
      {"", ",", 0, {}},
      {",,,", ",", 0, {}},
      {"a,b,c", ",", 2, {"b", "c"}},
      {"a,b,c", ",", 5, {}},
      {"a,b,c", ",", 50, {}},
      {"a b", "", 0, {"a b"}},  // no delimiters: the rest is one token
      {"a b", nullptr, 1, {" b"}},
      {"Normal,Auto", ",", 0, {"Normal", "Auto"}},
  };
  for (const Row& r : rows)
    EXPECT_THAT(AllTokens(CString(r.input), r.delimiters, r.start), ElementsAreArray(r.tokens)) << '"' << r.input << '"';

  const CString s("x,y");
  int start = 0;
  EXPECT_EQ(s.Tokenize(",", start).View(), "x");
  EXPECT_EQ(start, 2);  // past the delimiter
  EXPECT_EQ(s.Tokenize(",", start).View(), "y");
  // After "y" the position is 4, one past the length of 3, as if a delimiter followed.
  EXPECT_EQ(start, 4);
  EXPECT_EQ(s.Tokenize(",", start).View(), "");
  EXPECT_EQ(start, -1);
  start = -1;
  // A start of -1 throws, so callers must stop once Tokenize has returned it.
  EXPECT_EQ(ThrownBy([&] { (void)s.Tokenize(",", start); }), E_INVALIDARG);
}

// ---------------------------------------------------------------- raw buffer

TEST(CString, GetBufferAndReleaseBuffer) {
  CString s("ab");
  char* p = s.GetBuffer(10);
  EXPECT_EQ(p[0], 'a');
  // The size 11 assumes GetBuffer(10) gives room for 10 characters and a terminator.
  std::snprintf(p, 11, "%s", "hello");
  // Without a length, ReleaseBuffer takes the text up to the first null, here 5 bytes.
  s.ReleaseBuffer();
  EXPECT_EQ(s.View(), "hello");
  EXPECT_EQ(s.GetLength(), 5);

  p = s.GetBuffer();
  p[0] = 'j';
  s.ReleaseBuffer();
  EXPECT_EQ(s.View(), "jello");

  p = s.GetBufferSetLength(3);
  p[1] = '\0';
  p[2] = 'z';
  s.ReleaseBuffer(3);  // an explicit length keeps the embedded null
  EXPECT_EQ(s.View(), "j\0z"s);

  p = s.GetBuffer(8);
  s.ReleaseBuffer(1);
  EXPECT_EQ(s.View(), "j");
  // Asking ReleaseBuffer for more bytes than the string holds is expected to throw.
  EXPECT_EQ(ThrownBy([&] { s.ReleaseBuffer(5); }), E_INVALIDARG);

  // Preallocate raises the capacity while keeping the text.
  s.Preallocate(100);
  EXPECT_GE(s.GetAllocLength(), 100);
  EXPECT_EQ(s.View(), "j");
}

}  // namespace
