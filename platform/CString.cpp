/*
 * A string of 8-bit characters kept in the std::string m_str. UTF-16 input is converted to 8-bit
 * text by Utf16ToAnsi, and BSTR output comes from AnsiToBstr. Counts, lengths and indexes are int.
 * Most members treat a negative count as zero and a null pointer as empty text. Searches return -1
 * when nothing is found. A few members throw through AtlThrow instead: GetAt, SetAt, Tokenize, the
 * formatting members, the BSTR members and ReleaseBuffer. Formatting renders into a per-thread
 * scratch string before touching m_str, and several editing members likewise build or copy text
 * first, so arguments may point into the string being changed.
 */
#include "platform/CString.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/NumberFormat.h"
#include "platform/OleAuto.h"

namespace {

// The set used by the argument-less trims: space, tab, newline, vertical tab, form feed and
// carriage return.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// A null set pointer becomes an empty view, so Compare(nullptr) compares against the empty string.
std::string_view SetOf(const char* psz) noexcept { return psz ? std::string_view(psz) : std::string_view(); }

// Clamps negative counts and lengths to zero, so Left(-3) and CString('x', -1) are both empty.
std::size_t NonNegative(int n) noexcept { return n < 0 ? 0 : static_cast<std::size_t>(n); }

// Only ASCII letters change case; every other byte, including those above 127, is kept as is.
char LowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Reduces a result of any magnitude to -1, 0 or 1.
int Sign(int v) noexcept { return (v > 0) - (v < 0); }

// Compares the common prefix as unsigned bytes, then treats the shorter string as less, so "ab"
// against "abc" gives -1.
int CompareBytes(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  // Skips memcmp for an empty prefix, where one view may hold a null data pointer.
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return Sign(c);
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Both sides are folded to lowercase before the unsigned comparison. So "B" against "a" gives 1
// here ('b' 98 > 'a' 97), while CompareBytes gives -1 ('B' 66 < 'a' 97).
int CompareFolded(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Formats into a per-thread scratch string first, so that the arguments may
// point into the string being changed and no allocation is needed once the
// scratch has grown.
std::string& Render(const char* format, va_list args) {
  // A null format throws E_INVALIDARG before the scratch string is touched.
  if (format == nullptr) AtlThrow(E_INVALIDARG);
  // Each thread has its own scratch. The returned reference holds only until that thread renders
  // again, so callers copy from it at once.
  thread_local std::string scratch;
  scratch.clear();
  zv::FormatPrintfV(scratch, format, args);
  return scratch;
}

}  // namespace

// ---------------------------------------------------------------- construction

CString::CString(const char* psz) {
  if (psz) m_str.assign(psz);
}

// A null pointer or a length of 0 or less gives an empty string; otherwise exactly length bytes
// are taken, embedded NULs included.
CString::CString(const char* pch, int length) { SetString(pch, length); }

CString::CString(char ch, int repeat) : m_str(NonNegative(repeat), ch) {}

CString::CString(std::string_view text) : m_str(text) {}

CString::CString(const std::string& text) : m_str(text) {}

CString::CString(const OLECHAR* psz) {
  if (psz) m_str = Utf16ToAnsi(std::u16string_view(psz));
}

CString::CString(const OLECHAR* pch, int length) {
  // The length counts UTF-16 units; a null pointer or a length of 0 or less leaves the string
  // empty.
  if (pch && length > 0) m_str = Utf16ToAnsi(std::u16string_view(pch, static_cast<std::size_t>(length)));
}

CString::CString(std::u16string_view text) : m_str(Utf16ToAnsi(text)) {}

CString& CString::operator=(const char* psz) {
  SetString(psz);
  return *this;
}

CString& CString::operator=(char ch) {
  m_str.assign(1, ch);
  return *this;
}

CString& CString::operator=(std::string_view text) {
  m_str.assign(text);
  return *this;
}

CString& CString::operator=(const std::string& text) {
  m_str = text;
  return *this;
}

CString& CString::operator=(const OLECHAR* psz) {
  // A null pointer clears the string.
  m_str = psz ? Utf16ToAnsi(std::u16string_view(psz)) : std::string();
  return *this;
}

void CString::SetString(const char* pch, int length) {
  if (pch == nullptr || length <= 0)
    m_str.clear();
  else
    m_str.assign(pch, static_cast<std::size_t>(length));  // assign copes with pch inside m_str
}

void CString::SetString(const char* psz) {
  if (psz == nullptr)
    m_str.clear();
  else
    m_str.assign(psz);
}

// ---------------------------------------------------------------- access

char CString::GetAt(int index) const {
  // An index equal to the length is allowed and returns the terminating NUL, so "ab".GetAt(2)
  // yields '\0'. SetAt below refuses that index, so the terminator is never overwritten.
  if (index < 0 || index > GetLength()) AtlThrow(E_INVALIDARG);
  return m_str.c_str()[index];
}

void CString::SetAt(int index, char ch) {
  if (index < 0 || index >= GetLength()) AtlThrow(E_INVALIDARG);
  m_str[static_cast<std::size_t>(index)] = ch;
}

// ---------------------------------------------------------------- appending

CString& CString::operator+=(const CString& text) {
  m_str.append(text.m_str);
  return *this;
}

CString& CString::operator+=(const char* psz) {
  Append(psz);
  return *this;
}

CString& CString::operator+=(char ch) {
  m_str.push_back(ch);
  return *this;
}

CString& CString::operator+=(std::string_view text) {
  m_str.append(text);
  return *this;
}

CString& CString::operator+=(const OLECHAR* psz) {
  if (psz) m_str.append(Utf16ToAnsi(std::u16string_view(psz)));
  return *this;
}

void CString::Append(const char* psz) {
  if (psz) m_str.append(psz);
}

void CString::Append(const char* pch, int length) {
  if (pch && length > 0) m_str.append(pch, static_cast<std::size_t>(length));
}

void CString::Append(const CString& text) { m_str.append(text.m_str); }

void CString::AppendChar(char ch) { m_str.push_back(ch); }

// Reserves the combined size so that the two appends need a single allocation.
CString operator+(const CString& a, const CString& b) {
  CString r;
  r.m_str.reserve(a.m_str.size() + b.m_str.size());
  r.m_str.append(a.m_str).append(b.m_str);
  return r;
}

CString operator+(const CString& a, const char* b) {
  CString r(a);
  r.Append(b);
  return r;
}

CString operator+(const char* a, const CString& b) {
  CString r(a);
  r.m_str.append(b.m_str);
  return r;
}

CString operator+(const CString& a, char b) {
  CString r(a);
  r.m_str.push_back(b);
  return r;
}

CString operator+(char a, const CString& b) {
  // This is the repeat constructor: one copy of a, followed by b.
  CString r(a, 1);
  r.m_str.append(b.m_str);
  return r;
}

// ---------------------------------------------------------------- comparison

int CString::Compare(const char* psz) const noexcept { return CompareBytes(m_str, SetOf(psz)); }
int CString::Compare(const CString& other) const noexcept { return CompareBytes(m_str, other.m_str); }
// Returns -1, 0 or 1, comparing the ASCII-folded bytes.
int CString::CompareNoCase(const char* psz) const noexcept { return CompareFolded(m_str, SetOf(psz)); }
int CString::CompareNoCase(const CString& other) const noexcept { return CompareFolded(m_str, other.m_str); }

// ---------------------------------------------------------------- formatting

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Render throws on a null format, so the catch ends the va_list before rethrowing, keeping
  // va_start and va_end paired.
  try {
    FormatV(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

// The text is fully rendered before m_str is assigned, so arguments pointing into m_str are still
// intact while being read.
void CString::FormatV(const char* format, va_list args) { m_str.assign(Render(format, args)); }

void CString::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    AppendFormatV(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void CString::AppendFormatV(const char* format, va_list args) { m_str.append(Render(format, args)); }

// ---------------------------------------------------------------- trimming

namespace {

void TrimLeftOf(std::string& s, std::string_view set) {
  // npos means every character is in the set, so the whole string is erased.
  const std::size_t first = s.find_first_not_of(set);
  s.erase(0, first == std::string::npos ? s.size() : first);
}

void TrimRightOf(std::string& s, std::string_view set) {
  const std::size_t last = s.find_last_not_of(set);
  // For "ab  " with whitespace, last is 1 and erase(2) leaves "ab"; npos means the string is all
  // targets and is cleared.
  s.erase(last == std::string::npos ? 0 : last + 1);
}

}  // namespace

CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(char target) { return TrimRight(target).TrimLeft(target); }
CString& CString::Trim(const char* targets) { return TrimRight(targets).TrimLeft(targets); }

CString& CString::TrimLeft() {
  TrimLeftOf(m_str, kWhiteSpace);
  return *this;
}

CString& CString::TrimLeft(char target) {
  TrimLeftOf(m_str, std::string_view(&target, 1));
  return *this;
}

CString& CString::TrimLeft(const char* targets) {
  // A null or empty target set leaves the string unchanged.
  if (targets && *targets) TrimLeftOf(m_str, targets);
  return *this;
}

CString& CString::TrimRight() {
  TrimRightOf(m_str, kWhiteSpace);
  return *this;
}

CString& CString::TrimRight(char target) {
  TrimRightOf(m_str, std::string_view(&target, 1));
  return *this;
}

CString& CString::TrimRight(const char* targets) {
  if (targets && *targets) TrimRightOf(m_str, targets);
  return *this;
}

// ---------------------------------------------------------------- case, order

CString& CString::MakeLower() {
  for (char& c : m_str) c = LowerAscii(c);
  return *this;
}

CString& CString::MakeUpper() {
  for (char& c : m_str) c = UpperAscii(c);
  return *this;
}

CString& CString::MakeReverse() {
  std::reverse(m_str.begin(), m_str.end());
  return *this;
}

// ---------------------------------------------------------------- searching

int CString::Find(char ch, int start) const noexcept {
  // Start must index a character: a start equal to the length, or negative, returns -1.
  if (start < 0 || start >= GetLength()) return -1;
  const std::size_t at = m_str.find(ch, static_cast<std::size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const char* sub, int start) const noexcept {
  // Unlike the character form, start may equal the length, so Find("", GetLength()) returns the
  // length.
  if (sub == nullptr || start < 0 || start > GetLength()) return -1;
  const std::size_t at = m_str.find(sub, static_cast<std::size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char ch) const noexcept {
  const std::size_t at = m_str.rfind(ch);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(const char* charSet) const noexcept {
  const std::string_view set = SetOf(charSet);
  // A null or empty set finds nothing.
  if (set.empty()) return -1;
  const std::size_t at = m_str.find_first_of(set);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

// ---------------------------------------------------------------- editing

int CString::Replace(char oldChar, char newChar) {
  // Equal characters return 0 without counting any matches.
  if (oldChar == newChar) return 0;
  int count = 0;
  for (char& c : m_str)
    if (c == oldChar) {
      c = newChar;
      ++count;
    }
  return count;
}

int CString::Replace(const char* oldText, const char* newText) {
  const std::string_view from = SetOf(oldText);
  // An empty search text would match again at the same position without advancing done, so it is
  // refused with 0.
  if (from.empty()) return 0;
  const std::string_view to = SetOf(newText);
  std::size_t at = m_str.find(from);
  if (at == std::string::npos) return 0;
  // The arguments may point into this string: build the result separately.
  std::string result;
  result.reserve(m_str.size());
  std::size_t done = 0;
  int count = 0;
  while (at != std::string::npos) {
    // Matches are replaced left to right and never overlap. For example, "aXbX" with "X" replaced
    // by "yy" gives "ayybyy" and a count of 2, and "aaa" with "aa" replaced gives one replacement.
    result.append(m_str, done, at - done).append(to);
    done = at + from.size();
    ++count;
    at = m_str.find(from, done);
  }
  result.append(m_str, done, std::string::npos);
  m_str.swap(result);
  return count;
}

int CString::Remove(char ch) {
  const std::size_t before = m_str.size();
  m_str.erase(std::remove(m_str.begin(), m_str.end(), ch), m_str.end());
  // The count removed is the drop in size.
  return static_cast<int>(before - m_str.size());
}

int CString::Insert(int index, char ch) {
  // The index is clamped into [0, length]: a negative index inserts at the front, and one past the
  // end appends. The new length is returned.
  const std::size_t at = std::min(NonNegative(index), m_str.size());
  m_str.insert(at, 1, ch);
  return GetLength();
}

int CString::Insert(int index, const char* psz) {
  if (psz && *psz) {
    const std::size_t at = std::min(NonNegative(index), m_str.size());
    const std::string text(psz);  // psz may point into this string
    m_str.insert(at, text);
  }
  return GetLength();
}

int CString::Delete(int index, int count) {
  const std::size_t at = NonNegative(index);
  // std::string::erase stops at the end, so a count past it deletes to the end. An index at or
  // past the end, or a count of 0 or less, changes nothing.
  if (at < m_str.size() && count > 0) m_str.erase(at, static_cast<std::size_t>(count));
  return GetLength();
}

void CString::Truncate(int newLength) {
  const std::size_t n = NonNegative(newLength);
  // Only shortens; a larger length is ignored.
  if (n < m_str.size()) m_str.resize(n);
}

// ---------------------------------------------------------------- extraction

CString CString::Left(int count) const {
  return CString(std::string_view(m_str).substr(0, NonNegative(count)));
}

CString CString::Right(int count) const {
  const std::size_t n = std::min(NonNegative(count), m_str.size());
  // n is clamped to the size so that the start offset cannot underflow; Right(10) of "abc" is
  // "abc".
  return CString(std::string_view(m_str).substr(m_str.size() - n));
}

// GetLength as the count always reaches the end.
CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  const std::size_t from = NonNegative(first);
  // substr throws when the position is past the size, so an out-of-range first returns empty here.
  if (from >= m_str.size()) return CString();
  return CString(std::string_view(m_str).substr(from, NonNegative(count)));
}

CString CString::SpanIncluding(const char* charSet) const {
  // For "123ab" with the set "0123456789", n is 3 and the result is "123". A null or empty set
  // makes n 0 for any non-empty string, giving an empty result.
  const std::size_t n = m_str.find_first_not_of(SetOf(charSet));
  return Left(n == std::string::npos ? GetLength() : static_cast<int>(n));
}

CString CString::SpanExcluding(const char* charSet) const {
  const std::string_view set = SetOf(charSet);
  // A null or empty set excludes nothing, so the whole string is returned.
  const std::size_t n = set.empty() ? std::string::npos : m_str.find_first_of(set);
  return Left(n == std::string::npos ? GetLength() : static_cast<int>(n));
}

CString CString::Tokenize(const char* delimiters, int& start) const {
  // A negative start throws, so callers must stop once start becomes -1 at the end of the tokens.
  if (start < 0) AtlThrow(E_INVALIDARG);
  const std::size_t from = static_cast<std::size_t>(start);
  if (from < m_str.size()) {
    const std::string_view set = SetOf(delimiters);
    if (set.empty()) {
      // No delimiters: the rest is the one token, and the next call ends.
      start = GetLength();
      return CString(std::string_view(m_str).substr(from));
    }
    // Runs of delimiters are skipped, so no empty token is returned. For "a,,b" with ",": the
    // first call gives "a" with start 2, the second gives "b" with start 5, and the third sets
    // start to -1.
    const std::size_t tokenStart = m_str.find_first_not_of(set, from);
    if (tokenStart != std::string::npos) {
      std::size_t tokenEnd = m_str.find_first_of(set, tokenStart);
      if (tokenEnd == std::string::npos) tokenEnd = m_str.size();
      // Start is set one past the delimiter. At the end of the string it becomes size + 1, which
      // the next call treats as past the end.
      start = static_cast<int>(tokenEnd) + 1;
      return CString(std::string_view(m_str).substr(tokenStart, tokenEnd - tokenStart));
    }
  }
  start = -1;
  return CString();
}

// ---------------------------------------------------------------- COM strings

BSTR CString::AllocSysString() const {
  BSTR result = AnsiToBstr(m_str);
  // A null result from AnsiToBstr is reported as E_OUTOFMEMORY; the caller owns the returned BSTR
  // and frees it.
  if (result == nullptr) AtlThrow(E_OUTOFMEMORY);
  return result;
}

BSTR CString::SetSysString(BSTR* pbstr) const {
  if (pbstr == nullptr) AtlThrow(E_POINTER);
  // The new string is allocated before the old one is freed, so *pbstr is unchanged if allocation
  // throws; *pbstr must be null or a valid BSTR.
  BSTR fresh = AllocSysString();
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return fresh;
}

// ---------------------------------------------------------------- raw buffer

char* CString::GetBuffer(int minLength) {
  const std::size_t n = NonNegative(minLength);
  // Only grows the string, filling the new characters with NULs. The pointer stays valid until the
  // string next changes.
  if (n > m_str.size()) m_str.resize(n);
  return m_str.data();
}

char* CString::GetBufferSetLength(int length) {
  // Sets the length exactly, growing with NULs or cutting off the tail.
  m_str.resize(NonNegative(length));
  return m_str.data();
}

void CString::ReleaseBuffer(int newLength) {
  // A negative newLength takes the length up to the first NUL, bounded by the current size. A
  // length beyond the current size throws E_INVALIDARG.
  if (newLength < 0)
    m_str.resize(strnlen(m_str.data(), m_str.size()));
  else if (static_cast<std::size_t>(newLength) <= m_str.size())
    m_str.resize(static_cast<std::size_t>(newLength));
  else
    AtlThrow(E_INVALIDARG);
}

// Reserves capacity only; the length and contents stay the same.
void CString::Preallocate(int length) { m_str.reserve(NonNegative(length)); }
