// BSTR allocation and life cycle, ANSI code page conversion, CComBSTR.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/ComBstr.h"
#include "platform/OleAuto.h"

namespace {

// Reads the 32-bit length prefix stored in the four bytes just before the character pointer.
// memcpy avoids an unaligned or type-punned read. For a BSTR made from u"abc" it returns 6, the
// byte count, not the character count.
std::uint32_t PrefixOf(BSTR b) {
  std::uint32_t count;
  std::memcpy(&count, reinterpret_cast<const char*>(b) - 4, 4);
  return count;
}

// Spans SysStringLen characters, so comparisons include embedded nulls instead of stopping at the
// first one.
std::u16string_view ViewOf(BSTR b) { return std::u16string_view(b, SysStringLen(b)); }

// Frees a BSTR at the end of a test scope.
struct BstrGuard {
  BSTR b;
  // The NullCountsAsEmpty test shows SysFreeString(nullptr) has no effect, so the guard also works
  // when allocation returned null.
  ~BstrGuard() { SysFreeString(b); }
};

// Each case checks three things: the prefix holds twice the character count, the text follows it,
// and one null code unit sits after the text. The fourth case has embedded nulls, so its length
// must come from the prefix, not from a scan.
TEST(Bstr, LayoutIsByteCountThenTextThenNull) {
  struct Case {
    std::u16string_view text;
  } cases[] = {{u""}, {u"a"}, {u"abc"}, {std::u16string_view(u"a\0b\0", 4)}, {u"\u00e9\u20ac"}};
  for (const Case& c : cases) {
    BstrGuard g{SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()))};
    ASSERT_NE(g.b, nullptr);
    EXPECT_EQ(PrefixOf(g.b), c.text.size() * 2);
    EXPECT_EQ(SysStringLen(g.b), c.text.size());
    EXPECT_EQ(SysStringByteLen(g.b), c.text.size() * 2);
    EXPECT_EQ(ViewOf(g.b), c.text);
    // Index size is one past the last character, which is readable because a terminator is stored
    // there.
    EXPECT_EQ(g.b[c.text.size()], u'\0');
  }
}

TEST(Bstr, AllocStringStopsAtTheFirstNull) {
  // The literal holds five characters, but SysAllocString measures only up to the first null,
  // giving length 2.
  BstrGuard g{SysAllocString(u"ab\0cd")};
  EXPECT_EQ(ViewOf(g.b), u"ab");
}

TEST(Bstr, NullCountsAsEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);  // no effect
  // A null source with a nonzero length still allocates, and its characters are zero-filled.
  BstrGuard zeros{SysAllocStringLen(nullptr, 3)};
  ASSERT_NE(zeros.b, nullptr);
  EXPECT_EQ(ViewOf(zeros.b), std::u16string_view(u"\0\0\0", 3));
  EXPECT_EQ(zeros.b[3], u'\0');
  // A zero length copies nothing from the source and yields a non-null empty string, unlike
  // SysAllocString(nullptr).
  BstrGuard empty{SysAllocStringLen(u"xyz", 0)};
  ASSERT_NE(empty.b, nullptr);
  EXPECT_EQ(SysStringLen(empty.b), 0u);
}

TEST(Bstr, ByteLengthMayBeOdd) {
  // Three bytes give SysStringLen 1, because the character count is the byte count halved and
  // rounded down. The checks on bytes[3] and bytes[4] show two zero bytes after an odd length.
  BstrGuard g{SysAllocStringByteLen("abc", 3)};
  ASSERT_NE(g.b, nullptr);
  EXPECT_EQ(SysStringByteLen(g.b), 3u);
  EXPECT_EQ(SysStringLen(g.b), 1u);
  const char* bytes = reinterpret_cast<const char*>(g.b);
  EXPECT_EQ(std::string_view(bytes, 3), "abc");
  EXPECT_EQ(bytes[3], '\0');
  EXPECT_EQ(bytes[4], '\0');
}

// Each size passes 32 bits once doubled or once the 4 prefix bytes and 2 terminator bytes are
// added. For example, 0x80000000 characters are 2^32 bytes, and 0xFFFFFFFA + 4 + 2 is also 2^32.
// Every call must return null.
TEST(Bstr, OversizedRequestsFailCleanly) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringLen(u"x", 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFAu), nullptr);
}

TEST(Bstr, ReAllocReplacesTheString) {
  struct Case {
    const char16_t* initial;
    const char16_t* replacement;
    std::u16string_view expected;
  } cases[] = {
      {nullptr, u"abc", u"abc"},
      {u"old", u"new text", u"new text"},
      {u"longer text", u"s", u"s"},
      {u"abc", nullptr, u""},
  };
  for (const Case& c : cases) {
    BstrGuard g{SysAllocString(c.initial)};
    // The new pointer is written through the first argument, so the guard frees the replacement,
    // not the original.
    EXPECT_EQ(SysReAllocString(&g.b, c.replacement), TRUE);
    ASSERT_NE(g.b, nullptr);
    EXPECT_EQ(ViewOf(g.b), c.expected);
  }
  // A null slot address is refused with FALSE and is not dereferenced.
  EXPECT_EQ(SysReAllocString(nullptr, u"x"), FALSE);
  EXPECT_EQ(SysReAllocStringLen(nullptr, u"x", 1), FALSE);
}

TEST(Bstr, ReAllocFromInsideTheOldString) {
  BstrGuard g{SysAllocString(u"0123456789")};
  // The source points into the buffer being replaced, so its text must be read before the old
  // buffer is freed. g.b + 4 starts at '4', leaving "456789".
  ASSERT_EQ(SysReAllocString(&g.b, g.b + 4), TRUE);
  EXPECT_EQ(ViewOf(g.b), u"456789");
  // Starting at index 1 of "456789" and taking 3 characters gives "567".
  ASSERT_EQ(SysReAllocStringLen(&g.b, g.b + 1, 3), TRUE);
  EXPECT_EQ(ViewOf(g.b), u"567");
  // Growing with a null source gives zeroed characters.
  ASSERT_EQ(SysReAllocStringLen(&g.b, nullptr, 2), TRUE);
  EXPECT_EQ(ViewOf(g.b), std::u16string_view(u"\0\0", 2));
  // A failed reallocation keeps the old string.
  EXPECT_EQ(SysReAllocStringLen(&g.b, nullptr, 0xFFFFFFFFu), FALSE);
  EXPECT_EQ(SysStringLen(g.b), 2u);
}

// Each byte value 0 to 255 maps to the code unit of the same value, so all 256 bytes must survive
// the trip there and back. That includes byte 0 at the start.
TEST(AnsiCodePage, EveryByteRoundTripsExactly) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const std::u16string wide = AnsiToUtf16(all);
  ASSERT_EQ(wide.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(wide[i], static_cast<char16_t>(i)) << i;
  EXPECT_EQ(Utf16ToAnsi(wide), all);

  // The BSTR's length prefix keeps the leading zero byte from cutting the text short.
  BstrGuard b{AnsiToBstr(all)};
  ASSERT_NE(b.b, nullptr);
  EXPECT_EQ(ViewOf(b.b), wide);
  EXPECT_EQ(BstrToAnsi(b.b), all);
}

// Code units up to 0xFF become the byte of the same value, and anything higher becomes one '?' per
// code unit. So U+00FF gives 0xFF, while U+0100 and U+20AC give '?'.
TEST(AnsiCodePage, CodeUnitsBeyondLatin1BecomeQuestionMarks) {
  struct Case {
    std::u16string_view wide;
    std::string_view ansi;
  } cases[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"\u00ff\u0100", "\xff?"},
      {u"\u20ac 5", "? 5"},
      {u"\U0001F600", "??"},  // a surrogate pair is two code units
      {std::u16string_view(u"a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToAnsi(c.wide), c.ansi);
}

// A null BSTR converts to an empty string, but converting an empty string gives an allocated
// zero-length BSTR, not null.
TEST(AnsiCodePage, NullAndEmptyBstr) {
  EXPECT_EQ(BstrToAnsi(nullptr), "");
  BstrGuard empty{AnsiToBstr("")};
  ASSERT_NE(empty.b, nullptr);
  EXPECT_EQ(SysStringLen(empty.b), 0u);
}

// ---------------------------------------------------------------- CComBSTR
TEST(CComBSTR, ConstructsFromWideAndAnsiText) {
  CComBSTR none;
  EXPECT_EQ(none.m_str, nullptr);
  EXPECT_EQ(none.Length(), 0u);

  CComBSTR wide(u"caf\u00e9");
  EXPECT_EQ(ViewOf(wide), u"caf\u00e9");

  // The narrow constructor uses the same byte-to-code-unit mapping, so byte 0xE9 becomes U+00E9.
  CComBSTR ansi("caf\xe9");
  EXPECT_EQ(ViewOf(ansi), u"caf\u00e9");

  // An integer argument allocates that many zeroed characters. The two-argument form copies only
  // the first count characters of its source.
  CComBSTR sized(3);
  EXPECT_EQ(ViewOf(sized), std::u16string_view(u"\0\0\0", 3));
  CComBSTR prefix(2, u"abc");
  EXPECT_EQ(ViewOf(prefix), u"ab");

  // Null sources of either width leave m_str null instead of allocating an empty string.
  EXPECT_EQ(CComBSTR(static_cast<LPCOLESTR>(nullptr)).m_str, nullptr);
  EXPECT_EQ(CComBSTR(static_cast<LPCSTR>(nullptr)).m_str, nullptr);
  EXPECT_THROW(CComBSTR(-1), CAtlException);
}

TEST(CComBSTR, CopiesAreDeepAndMovesTransfer) {
  CComBSTR a(u"text");
  CComBSTR b(a);
  EXPECT_NE(a.m_str, b.m_str);
  EXPECT_TRUE(a == b);

  CComBSTR c;
  c = a;
  EXPECT_NE(c.m_str, a.m_str);
  EXPECT_TRUE(c == u"text");
  // Self-assignment and assignment from its own m_str must not free the buffer before reading it.
  c = c;  // self-assignment keeps the text
  EXPECT_TRUE(c == u"text");
  c = c.m_str;  // assignment from its own buffer
  EXPECT_TRUE(c == u"text");

  BSTR raw = a.m_str;
  CComBSTR moved(std::move(a));
  EXPECT_EQ(moved.m_str, raw);
  EXPECT_EQ(a.m_str, nullptr);  // NOLINT(bugprone-use-after-move)
  c = std::move(moved);
  EXPECT_EQ(c.m_str, raw);
}

TEST(CComBSTR, AttachDetachCopyEmpty) {
  CComBSTR s(u"first");
  // Attach takes ownership of the raw BSTR. Detach later hands ownership back, so the test frees
  // both the copy and the detached pointer itself.
  s.Attach(SysAllocString(u"second"));  // the first string is freed
  EXPECT_TRUE(s == u"second");

  BSTR copy = s.Copy();
  EXPECT_NE(copy, s.m_str);
  EXPECT_EQ(ViewOf(copy), u"second");
  SysFreeString(copy);

  BSTR taken = s.Detach();
  EXPECT_EQ(s.m_str, nullptr);
  EXPECT_EQ(ViewOf(taken), u"second");
  SysFreeString(taken);

  CComBSTR odd;
  odd.Attach(SysAllocStringByteLen("xyz", 3));
  // Copy keeps the byte length, so a 3-byte string is not rounded to whole characters.
  BSTR oddCopy = odd.Copy();
  EXPECT_EQ(SysStringByteLen(oddCopy), 3u);
  SysFreeString(oddCopy);

  odd.Empty();
  EXPECT_EQ(odd.m_str, nullptr);
  EXPECT_EQ(CComBSTR().Copy(), nullptr);
}

TEST(CComBSTR, CopyToStringAndVariant) {
  CComBSTR s(u"value");
  EXPECT_EQ(s.CopyTo(static_cast<BSTR*>(nullptr)), E_POINTER);
  BSTR out = nullptr;
  ASSERT_EQ(s.CopyTo(&out), S_OK);
  EXPECT_NE(out, s.m_str);
  EXPECT_EQ(ViewOf(out), u"value");
  SysFreeString(out);

  VARIANT v;
  // VariantInit sets the variant to VT_EMPTY before it is filled, and VariantClear then frees the
  // copied string.
  VariantInit(&v);
  ASSERT_EQ(s.CopyTo(&v), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(ViewOf(v.bstrVal), u"value");
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(CComBSTR, AddressOfServesAsOutParameter) {
  CComBSTR s;
  // Address-of yields a pointer to m_str, so a function that writes a fresh BSTR through it fills
  // the wrapper directly. The slot is empty here, so nothing is overwritten.
  BSTR* slot = &s;
  *slot = SysAllocString(u"filled");
  EXPECT_TRUE(s == u"filled");
}

// Covers every append form: wide text, narrow text converted per byte, a narrow char, a wide char,
// a counted prefix and another wrapper. Null sources add nothing, and a negative count is refused
// without changing the text.
TEST(CComBSTR, AppendForms) {
  CComBSTR s;
  EXPECT_EQ(s.Append(u"ab"), S_OK);
  EXPECT_EQ(s.Append("c\xe9"), S_OK);
  EXPECT_EQ(s.Append('!'), S_OK);
  EXPECT_EQ(s.Append(u'\u20ac'), S_OK);
  EXPECT_EQ(s.Append(u"xyz", 2), S_OK);
  EXPECT_EQ(s.Append(CComBSTR(u"+")), S_OK);
  EXPECT_EQ(s.AppendBSTR(nullptr), S_OK);
  EXPECT_EQ(s.Append(static_cast<LPCOLESTR>(nullptr)), S_OK);
  EXPECT_EQ(s.Append(u"x", -1), E_INVALIDARG);
  EXPECT_EQ(ViewOf(s), u"abc\u00e9!\u20acxy+");

  s += u"-";
  s += CComBSTR(u"=");
  EXPECT_EQ(ViewOf(s), u"abc\u00e9!\u20acxy+-=");

  CComBSTR self(u"ab");
  // Appending a string to itself must read the source before the buffer is reallocated, giving
  // "abab".
  EXPECT_EQ(self.Append(self), S_OK);
  EXPECT_EQ(ViewOf(self), u"abab");

  CComBSTR bytes;
  // AppendBytes counts bytes, so the byte length goes 3 then 4 without padding to whole
  // characters.
  EXPECT_EQ(bytes.AppendBytes("abc", 3), S_OK);
  EXPECT_EQ(bytes.ByteLength(), 3u);
  EXPECT_EQ(bytes.AppendBytes("d", 1), S_OK);
  EXPECT_EQ(bytes.ByteLength(), 4u);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.m_str), 4), "abcd");
}

// Equality compares the full length, including embedded nulls. An empty wrapper equals both an
// empty string and null, but a non-null empty string does not equal nullptr.
TEST(CComBSTR, ComparesWholeTextWithNullAsEmpty) {
  const CComBSTR embedded(3, u"a\0b");
  EXPECT_FALSE(embedded == u"a");
  EXPECT_TRUE(embedded == CComBSTR(3, u"a\0b"));
  EXPECT_TRUE(CComBSTR() == CComBSTR(u""));
  EXPECT_TRUE(CComBSTR() == static_cast<LPCOLESTR>(nullptr));
  EXPECT_TRUE(CComBSTR() == nullptr);
  EXPECT_FALSE(CComBSTR(u"") == nullptr);
  EXPECT_TRUE(CComBSTR(u"a") < CComBSTR(u"b"));
  EXPECT_TRUE(!CComBSTR());
}

}  // namespace
