// The class library's regular expressions: a pattern is parsed once into a
// compiled program and then matched any number of times, from any number of
// threads, each match keeping its state in its own match context.
//
// The dialect (not the POSIX or Perl one):
//   ^ first character of the pattern: the match is anchored at the start of the
//     input; without it the leftmost position where the pattern matches is
//     found. Elsewhere outside a set a caret is an ordinary character.
//   .  any character          [..] set, [^..] negated set, a-z range inside
//   \b one blank (space or TAB)            \z one or more decimal digits
//   \a letter or digit   \c letter   \d digit   \h hex digit   \w letters
//   \n line break (\r|(\r?\n))   \q quoted string ("..." or '...')
//   \0..\9 the text of an earlier match group; \x any other x: x itself.
//     Inside a set a backslash makes the next character a member, "\t" a TAB.
//   ( ) plain group          { } group that records its text as a match group,
//                              numbered from 0 by the order of the open braces
//   * + ? greedy closures of the single item before them; *? +? ?? lazy ones
//   !X the item X does not match here (consumes nothing)
//   $  end of the input, only as the last character of the pattern
//   |  joins only the single items directly on its left and right:
//      ab|cd is a, then b or c, then d.
// Matching backtracks and the first success in trial order is the result
// (alternatives left to right, greedy closures longest first), not the longest.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ComTypes.h"

enum REParseError {
  REPARSE_ERROR_OK = 0,
  REPARSE_ERROR_OUTOFMEMORY,
  REPARSE_ERROR_BRACE_EXPECTED,    // a "{" group is not closed
  REPARSE_ERROR_PAREN_EXPECTED,    // a "(" group is not closed
  REPARSE_ERROR_BRACKET_EXPECTED,  // a set is not closed
  REPARSE_ERROR_UNEXPECTED,        // a character where it makes no sense
  REPARSE_ERROR_EMPTY_RANGE,       // a set without members
  REPARSE_ERROR_INVALID_GROUP,     // a back reference to a group that does not exist
  REPARSE_ERROR_INVALID_RANGE,     // a range whose end lies before its start
  REPARSE_ERROR_EMPTY_REPEATOP,    // "*" or "+" on an item that can match empty text
  REPARSE_ERROR_INVALID_INPUT,     // no pattern given
};

namespace zv::regex_detail {

inline constexpr std::size_t kNoPos = static_cast<std::size_t>(-1);

enum class Op : std::uint8_t {
  Char,        // a: the character
  CharNoCase,  // a: the character, folded to lower case
  Any,
  Set,         // a: index of the set
  Repeat,      // closure of one character class: cls, a, b = min, c = max
  Split,       // try a first, b on backtracking
  Jmp,         // a
  Open,        // a: group
  Close,       // a: group
  Backref,     // a: group; cls != 0: compare without regard to case
  End,
  NegBegin,    // a: where to go on when the negated item does not match
  NegMatched,  // the negated item matched: the negation fails
  Match,
};

// The single-character classes that a Repeat instruction loops over.
enum class ClassKind : std::uint8_t { Char, CharNoCase, Any, Set };

struct Inst {
  Op op;
  bool greedy = true;
  ClassKind cls = ClassKind::Char;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
};

struct CharSet {
  std::uint64_t low[4] = {0, 0, 0, 0};  // members below 256
  std::vector<std::pair<std::uint32_t, std::uint32_t>> high;  // ranges above 255
  bool negated = false;

  bool Contains(std::uint32_t ch) const noexcept {
    bool in = false;
    if (ch < 256) {
      in = ((low[ch >> 6] >> (ch & 63)) & 1u) != 0;
    } else {
      for (const auto& r : high) {
        if (ch >= r.first && ch <= r.second) {
          in = true;
          break;
        }
      }
    }
    return in != negated;
  }
};

// One entry of the backtracking stack.
struct Frame {
  std::uint32_t type;
  std::uint32_t pc;
  std::size_t a;
  std::size_t b;
};

class Program {
 public:
  REParseError Parse(const std::uint32_t* text, std::size_t length, bool caseSensitive);
  void Clear() noexcept;

  bool parsed = false;
  bool anchored = false;
  std::uint32_t groups = 0;
  std::vector<Inst> code;
  std::vector<CharSet> sets;
};

// Per-match state: the backtracking stack and the group slots (three per group:
// where the current attempt opened it, and the recorded start and end).
struct MatchState {
  std::vector<Frame> stack;
  std::vector<std::size_t> slots;
  std::size_t end = 0;
};

}  // namespace zv::regex_detail

template <class CharT>
class CAtlRegExp;

// The result of one match: the whole match and every match group as
// [szStart, szEnd) into the input; a group that recorded nothing has null
// pointers. Reusable: each Match overwrites it.
template <class CharT = char>
class CAtlREMatchContext {
 public:
  using RECHAR = CharT;
  struct MatchGroup {
    const RECHAR* szStart = nullptr;
    const RECHAR* szEnd = nullptr;
  };

  CAtlREMatchContext() { m_state.stack.reserve(256); }

  UINT m_uNumGroups = 0;
  MatchGroup m_Match;

  void GetMatch(UINT nIndex, MatchGroup* pGroup) const noexcept {
    if (pGroup == nullptr) return;
    *pGroup = nIndex < m_groups.size() ? m_groups[nIndex] : MatchGroup{};
  }
  void GetMatch(UINT nIndex, const RECHAR** szStart, const RECHAR** szEnd) const noexcept {
    MatchGroup g;
    GetMatch(nIndex, &g);
    if (szStart != nullptr) *szStart = g.szStart;
    if (szEnd != nullptr) *szEnd = g.szEnd;
  }

 private:
  friend class CAtlRegExp<CharT>;
  std::vector<MatchGroup> m_groups;
  zv::regex_detail::MatchState m_state;
};

// A compiled pattern. Parse is not thread-safe; Match is const and may run on
// one parsed object from many threads at once, each with its own context.
template <class CharT = char>
class CAtlRegExp {
 public:
  using RECHAR = CharT;

  // Compiles the pattern, case-sensitive unless told otherwise. On failure the
  // object holds no pattern and every Match fails.
  REParseError Parse(const RECHAR* szRE, BOOL bCaseSensitive = TRUE);
  REParseError Parse(std::basic_string_view<RECHAR> re, BOOL bCaseSensitive = TRUE);

  // Matches the input (zero-terminated, or a view that may hold zeros). On
  // success fills the context, sets *ppszEnd to the end of the whole match and
  // returns TRUE; otherwise FALSE, with every group of the context empty.
  BOOL Match(const RECHAR* szIn, CAtlREMatchContext<CharT>* pContext, const RECHAR** ppszEnd = nullptr) const;
  BOOL Match(std::basic_string_view<RECHAR> in, CAtlREMatchContext<CharT>* pContext,
             const RECHAR** ppszEnd = nullptr) const;

  UINT GetNumGroups() const noexcept { return m_program.groups; }
  bool IsParsed() const noexcept { return m_program.parsed; }

 private:
  zv::regex_detail::Program m_program;
};

extern template class CAtlRegExp<char>;
extern template class CAtlRegExp<char16_t>;

namespace zv {

// A pattern compiled on first use and shared by every later use in the process:
//   static const zv::CompiledPattern<char> kGrammar(BuildGrammarText());
//   const CAtlRegExp<char>* re = kGrammar.Get();
// Two first uses at the same time compile once; when the text does not compile
// Get returns null and the next call tries again. After a successful compile
// the object is read-only and Get takes no lock.
template <class CharT = char>
class CompiledPattern {
 public:
  explicit CompiledPattern(std::basic_string_view<CharT> pattern, bool caseSensitive = true)
      : m_pattern(pattern), m_caseSensitive(caseSensitive) {}
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  const CAtlRegExp<CharT>* Get(REParseError* status = nullptr) const {
    if (!m_ready.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!m_ready.load(std::memory_order_relaxed)) {
        const REParseError e = m_regex.Parse(m_pattern, m_caseSensitive ? TRUE : FALSE);
        if (e != REPARSE_ERROR_OK) {
          if (status != nullptr) *status = e;
          return nullptr;
        }
        m_ready.store(true, std::memory_order_release);
      }
    }
    if (status != nullptr) *status = REPARSE_ERROR_OK;
    return &m_regex;
  }

  const std::basic_string<CharT>& Text() const noexcept { return m_pattern; }

 private:
  const std::basic_string<CharT> m_pattern;
  const bool m_caseSensitive;
  mutable std::mutex m_lock;
  mutable std::atomic<bool> m_ready{false};
  mutable CAtlRegExp<CharT> m_regex;
};

}  // namespace zv
