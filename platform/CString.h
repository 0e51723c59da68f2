// CString: the 8-bit string class of the platform, with the members and the
// semantics of the ATL string the driver is written against (clamped Left, Mid
// and Right, Tokenize that skips leading delimiters, Replace that returns a
// count, ...). The length is explicit, so embedded null characters survive
// every operation except the ones that take zero-terminated arguments.
//
// Text converts to and from UTF-16 (OLECHAR, BSTR) through the ANSI code page,
// which here is ISO-8859-1. Format, FormatV and AppendFormat follow the printf
// rules of zv::FormatPrintfV (platform/NumberFormat.h): the C printf results
// whatever the process locale, with a three-digit exponent minimum, "I64" as
// the 64-bit size prefix and `l` as 32 bits.
//
// A CString cannot travel through "..." itself: pass GetString() (or cast to
// const char*) for a "%s" conversion.
//
// Index errors (GetAt, SetAt, a negative Tokenize start) throw CAtlException
// with E_INVALIDARG; allocation failures throw CAtlException with E_OUTOFMEMORY.
#pragma once

#include <compare>
#include <cstdarg>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ComTypes.h"

class CString {
 public:
  // ------------------------------------------------------------ construction
  CString() noexcept = default;
  CString(const CString&) = default;
  CString(CString&&) noexcept = default;
  CString& operator=(const CString&) = default;
  CString& operator=(CString&&) noexcept = default;
  ~CString() = default;

  // Zero-terminated text; null gives the empty string.
  CString(const char* psz);  // NOLINT: implicit like the platform's string
  // `length` characters, embedded nulls included; null with length 0 is empty.
  CString(const char* pch, int length);
  // `repeat` copies of `ch` (none when repeat < 1).
  explicit CString(char ch, int repeat = 1);
  CString(std::string_view text);    // NOLINT: implicit
  CString(const std::string& text);  // NOLINT: implicit
  // UTF-16 text through the ANSI code page (a code unit above 0xFF becomes
  // '?'). The pointer form stops at the first null character, as for any
  // zero-terminated wide text: use CString(bstr, SysStringLen(bstr)) or
  // BstrToAnsi for a BSTR with embedded nulls. Null gives the empty string.
  CString(const OLECHAR* psz);  // NOLINT: implicit
  CString(const OLECHAR* pch, int length);
  CString(std::u16string_view text);  // NOLINT: implicit

  CString& operator=(const char* psz);
  CString& operator=(char ch);
  CString& operator=(std::string_view text);
  CString& operator=(const std::string& text);
  CString& operator=(const OLECHAR* psz);

  // Replaces the contents with `length` characters (embedded nulls kept).
  void SetString(const char* pch, int length);
  void SetString(const char* psz);

  // ------------------------------------------------------------ access
  int GetLength() const noexcept { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const noexcept { return m_str.empty(); }
  void Empty() noexcept { m_str.clear(); }
  // Always zero-terminated; valid until the string is changed.
  const char* GetString() const noexcept { return m_str.c_str(); }
  operator const char*() const noexcept { return m_str.c_str(); }  // NOLINT: implicit
  // The whole text, embedded nulls included.
  std::string_view View() const noexcept { return m_str; }
  const std::string& Str() const noexcept { return m_str; }

  // 0 <= index <= GetLength() (the terminating null may be read), else
  // CAtlException(E_INVALIDARG).
  char GetAt(int index) const;
  char operator[](int index) const { return GetAt(index); }
  // 0 <= index < GetLength(), else CAtlException(E_INVALIDARG).
  void SetAt(int index, char ch);

  // ------------------------------------------------------------ appending
  CString& operator+=(const CString& text);
  CString& operator+=(const char* psz);
  CString& operator+=(char ch);
  CString& operator+=(std::string_view text);
  CString& operator+=(const OLECHAR* psz);
  void Append(const char* psz);
  void Append(const char* pch, int length);
  void Append(const CString& text);
  void AppendChar(char ch);

  friend CString operator+(const CString& a, const CString& b);
  friend CString operator+(const CString& a, const char* b);
  friend CString operator+(const char* a, const CString& b);
  friend CString operator+(const CString& a, char b);
  friend CString operator+(char a, const CString& b);

  // ------------------------------------------------------------ comparison
  // Byte-wise (unsigned) comparison over the whole length: < 0, 0 or > 0.
  int Compare(const char* psz) const noexcept;
  int Compare(const CString& other) const noexcept;
  // As Compare after folding ASCII upper case to lower case.
  int CompareNoCase(const char* psz) const noexcept;
  int CompareNoCase(const CString& other) const noexcept;

  friend bool operator==(const CString& a, const CString& b) noexcept { return a.m_str == b.m_str; }
  friend bool operator==(const CString& a, const char* b) noexcept { return a.Compare(b) == 0; }
  friend std::strong_ordering operator<=>(const CString& a, const CString& b) noexcept {
    return a.Compare(b) <=> 0;
  }
  friend std::strong_ordering operator<=>(const CString& a, const char* b) noexcept {
    return a.Compare(b) <=> 0;
  }

  // ------------------------------------------------------------ formatting
  // Replaces (Format, FormatV) or extends (AppendFormat) the text with the
  // printf rendering of the arguments. The arguments may refer to this
  // string's own text. A null format throws CAtlException(E_INVALIDARG).
  void Format(const char* format, ...);
  void FormatV(const char* format, va_list args);
  void AppendFormat(const char* format, ...);
  void AppendFormatV(const char* format, va_list args);

  // ------------------------------------------------------------ trimming
  // White space is ' ', '\t', '\n', '\v', '\f' and '\r'; a set is
  // zero-terminated (null counts as the empty set).
  CString& Trim();
  CString& Trim(char target);
  CString& Trim(const char* targets);
  CString& TrimLeft();
  CString& TrimLeft(char target);
  CString& TrimLeft(const char* targets);
  CString& TrimRight();
  CString& TrimRight(char target);
  CString& TrimRight(const char* targets);

  // ------------------------------------------------------------ case, order
  CString& MakeLower();  // ASCII letters only
  CString& MakeUpper();  // ASCII letters only
  CString& MakeReverse();

  // ------------------------------------------------------------ searching
  // Index of the first match at or after `start`, or -1. A start out of range
  // gives -1; an empty substring matches at `start` (start <= GetLength()).
  int Find(char ch, int start = 0) const noexcept;
  int Find(const char* sub, int start = 0) const noexcept;
  int ReverseFind(char ch) const noexcept;
  int FindOneOf(const char* charSet) const noexcept;

  // ------------------------------------------------------------ editing
  // Number of replacements. Replacing a character by itself replaces nothing
  // (0); an empty or null `oldText` replaces nothing; a null `newText` counts
  // as empty. Replacements do not overlap and go from left to right.
  int Replace(char oldChar, char newChar);
  int Replace(const char* oldText, const char* newText);
  // Removes every `ch`; returns how many.
  int Remove(char ch);
  // Insert at `index` clamped to [0, GetLength()]; returns the new length.
  int Insert(int index, char ch);
  int Insert(int index, const char* psz);
  // Deletes up to `count` characters from `index` (clamped); returns the new length.
  int Delete(int index, int count = 1);
  // Keeps the first `newLength` characters (no change when it is not shorter).
  void Truncate(int newLength);

  // ------------------------------------------------------------ extraction
  // Clamped: a negative index counts as 0, a negative count as 0, and a range
  // past the end is cut at the end.
  CString Left(int count) const;
  CString Right(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  // The leading run of characters that are in (SpanIncluding) or not in
  // (SpanExcluding) the set.
  CString SpanIncluding(const char* charSet) const;
  CString SpanExcluding(const char* charSet) const;
  // The next token at or after `start`: leading delimiters are skipped, the
  // token runs to the next delimiter, and `start` moves past that delimiter.
  // When no token is left the result is empty and `start` becomes -1. With an
  // empty or null delimiter set the rest of the string is the one token.
  // A negative start throws CAtlException(E_INVALIDARG).
  CString Tokenize(const char* delimiters, int& start) const;

  // ------------------------------------------------------------ COM strings
  // A new BSTR of the text through the ANSI code page (embedded nulls kept);
  // the caller frees it with SysFreeString. No memory: CAtlException(E_OUTOFMEMORY).
  BSTR AllocSysString() const;
  // Frees *pbstr and stores a new BSTR of the text in it.
  BSTR SetSysString(BSTR* pbstr) const;

  // ------------------------------------------------------------ raw buffer
  // A writable buffer of at least max(minLength, GetLength()) characters plus
  // a terminating null; the string's text is at its start. Call ReleaseBuffer
  // before using any other member.
  char* GetBuffer(int minLength = 0);
  // As GetBuffer, and the length becomes exactly `length`.
  char* GetBufferSetLength(int length);
  // Ends a GetBuffer: the length becomes `newLength`, or with -1 the length of
  // the zero-terminated text in the buffer.
  void ReleaseBuffer(int newLength = -1);
  void ReleaseBufferSetLength(int newLength) { ReleaseBuffer(newLength); }
  // Reserves room for `length` characters without changing the text.
  void Preallocate(int length);
  int GetAllocLength() const noexcept { return static_cast<int>(m_str.capacity()); }

 private:
  std::string m_str;
};

template <>
struct std::hash<CString> {
  std::size_t operator()(const CString& s) const noexcept { return std::hash<std::string_view>{}(s.View()); }
};
