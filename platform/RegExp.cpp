/*
 * Compiles a small pattern language into bytecode and runs that bytecode with a backtracking
 * matcher. Parser reads the pattern as 32-bit units and builds a tree of Nodes that refer to each
 * other by index. It then checks the back references and emits the tree into Program::code, ending
 * with Op::Match; character sets are kept in Program::sets and referenced by index. Execute
 * interprets the code from one start position, using MatchState's frame stack for open choices and
 * undo records and three slots per group. CAtlRegExp::Match calls Execute at each start position,
 * or only the first when the pattern is anchored, and turns the slots into pointers.
 */
#include "platform/RegExp.h"

#include <algorithm>
#include <limits>
#include <new>
#include <type_traits>

namespace zv::regex_detail {
namespace {

// Repeat maximum meaning "no limit"; MaxCount turns it into the largest size_t.
constexpr std::uint32_t kInfinite = std::numeric_limits<std::uint32_t>::max();
// Group number of a non-recording group ("(...)" and the built-in escapes); Emit gives such groups
// no Open or Close.
constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();
// Deepest nesting of groups and negations a pattern may have; keeps the
// recursive parser and code generator well inside the thread's stack.
constexpr int kMaxNesting = 200;

// Unsigned wrap keeps this to 'A'..'Z': 'Q' (81) - 65 = 16 < 26 gives 'q', while '@' (64) - 65
// wraps to a huge value and is returned unchanged.
constexpr std::uint32_t Fold(std::uint32_t c) noexcept { return c - 'A' < 26u ? c + ('a' - 'A') : c; }
constexpr bool IsClosure(std::uint32_t c) noexcept { return c == '*' || c == '+' || c == '?'; }

// On backtracking, kUndo restores a slot, kBranch and kNegBarrier resume elsewhere, kGreedy gives
// back one character and kLazy takes one more.
enum FrameType : std::uint32_t {
  kBranch,      // pc, a = position
  kUndo,        // pc = slot, a = its previous value
  kNegBarrier,  // pc = continuation, a = position
  kGreedy,      // pc = next instruction, a = lowest position, b = current position
  kLazy,        // pc = the Repeat instruction, a = position, b = count so far
};

// ---------------------------------------------------------------- parser

enum class NodeKind : std::uint8_t { Char, Any, Set, Seq, Alt, Group, Repeat, Neg, Backref, End };

// nullable is computed bottom-up when the node is made; ParseItem uses it to refuse "*" and "+" on
// bodies that can match nothing.
struct Node {
  NodeKind kind;
  bool nullable = false;  // can match the empty text
  bool greedy = true;
  std::uint32_t value = 0;  // character, set index, group number or back reference
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::vector<int> kids;
};

// Single-use: pos_ walks the pattern once, and groups_ numbers recording groups in the order their
// '{' appears.
class Parser {
 public:
  Parser(const std::uint32_t* text, std::size_t length, bool caseSensitive, Program& program)
      : p_(text), n_(length), caseSensitive_(caseSensitive), prog_(program) {}

  // A leading '^' only sets Program::anchored; it emits no instruction.
  REParseError Run() {
    if (n_ > 0 && p_[0] == '^') {
      prog_.anchored = true;
      pos_ = 1;
    }
    int root = -1;
    if (const REParseError e = ParseSeq(-1, 0, root); e != REPARSE_ERROR_OK) return e;
    // Checked after the whole pattern, so "\1" may name a group that opens later; at match time it
    // fails until that group has closed.
    for (const std::uint32_t group : backrefs_) {
      if (group >= groups_) return REPARSE_ERROR_INVALID_GROUP;
    }
    prog_.groups = groups_;
    Emit(root);
    Add(Op::Match);
    return REPARSE_ERROR_OK;
  }

 private:
  // Nodes are addressed by index because push_back can move the vector and invalidate references.
  int NewNode(NodeKind kind, bool nullable, std::uint32_t value = 0) {
    nodes_.push_back(Node{kind, nullable, true, value, 0, 0, {}});
    return static_cast<int>(nodes_.size() - 1);
  }
  int MakeChar(std::uint32_t c) { return NewNode(NodeKind::Char, false, c); }
  // Without case sensitivity each ASCII letter pair is made whole, so [a-c] also holds A-C and the
  // matcher can test the raw unit without folding.
  int MakeSet(CharSet set) {
    if (!caseSensitive_) {
      for (std::uint32_t c = 'a'; c <= 'z'; ++c) {
        const std::uint32_t u = c - ('a' - 'A');
        const bool in = ((set.low[c >> 6] >> (c & 63)) & 1u) || ((set.low[u >> 6] >> (u & 63)) & 1u);
        if (in) {
          set.low[c >> 6] |= std::uint64_t{1} << (c & 63);
          set.low[u >> 6] |= std::uint64_t{1} << (u & 63);
        }
      }
    }
    prog_.sets.push_back(std::move(set));
    return NewNode(NodeKind::Set, false, static_cast<std::uint32_t>(prog_.sets.size() - 1));
  }
  int MakeSetOf(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> ranges, bool negated = false) {
    CharSet set;
    set.negated = negated;
    for (const auto& r : ranges) AddRange(set, r.first, r.second);
    return MakeSet(std::move(set));
  }
  // A single kid is returned unwrapped. A Seq is nullable only when all its kids are; an Alt is
  // nullable when any kid is.
  int MakeList(NodeKind kind, std::vector<int> kids) {
    if (kids.size() == 1) return kids[0];
    bool nullable = kind == NodeKind::Seq;
    for (const int k : kids) nullable = kind == NodeKind::Seq ? nullable && nodes_[k].nullable : nullable || nodes_[k].nullable;
    const int n = NewNode(kind, nullable);
    nodes_[n].kids = std::move(kids);
    return n;
  }
  int MakeGroup(int body, std::uint32_t group) {
    const int n = NewNode(NodeKind::Group, nodes_[body].nullable, group);
    nodes_[n].kids = {body};
    return n;
  }
  // Only the pairs (0,1), (0,kInfinite) and (1,kInfinite) are passed in.
  int MakeRepeat(int body, std::uint32_t min, std::uint32_t max, bool greedy) {
    const int n = NewNode(NodeKind::Repeat, min == 0 || nodes_[body].nullable);
    nodes_[n].min = min;
    nodes_[n].max = max;
    nodes_[n].greedy = greedy;
    nodes_[n].kids = {body};
    return n;
  }

  // The low 256 units form a bitmap of four 64-bit words: 'A' (65) sets word 1, bit 1. Anything
  // from 256 up goes to high, so 0x41-0x3000 sets bits 65..255 and adds (256, 0x3000).
  static void AddRange(CharSet& set, std::uint32_t lo, std::uint32_t hi) {
    for (std::uint32_t c = lo; c <= hi && c < 256; ++c) set.low[c >> 6] |= std::uint64_t{1} << (c & 63);
    if (hi >= 256) set.high.emplace_back(std::max<std::uint32_t>(lo, 256), hi);
  }

  // A sequence of terms up to the closing character (or the end of the
  // pattern); a term is one item or a chain of items joined by bars.
  REParseError ParseSeq(int closer, int depth, int& out) {
    // Nesting too deep is reported as an unexpected character.
    if (depth > kMaxNesting) return REPARSE_ERROR_UNEXPECTED;
    std::vector<int> terms;
    // At top level closer is -1, which no unit made from char or char16_t equals, so parsing runs
    // to the end. Bars bind tighter than sequence: "ab|cd" is a, (b|c), d.
    while (pos_ < n_ && static_cast<int>(p_[pos_]) != closer) {
      int item = -1;
      if (const REParseError e = ParseItem(depth, item); e != REPARSE_ERROR_OK) return e;
      if (pos_ < n_ && p_[pos_] == '|') {
        std::vector<int> choices{item};
        while (pos_ < n_ && p_[pos_] == '|') {
          ++pos_;
          // A bar at the end of the pattern or right before the closer is an error.
          if (pos_ >= n_ || static_cast<int>(p_[pos_]) == closer) return REPARSE_ERROR_UNEXPECTED;
          if (const REParseError e = ParseItem(depth, item); e != REPARSE_ERROR_OK) return e;
          choices.push_back(item);
        }
        item = MakeList(NodeKind::Alt, std::move(choices));
      }
      terms.push_back(item);
    }
    // An empty sequence, as in "()", becomes an empty Seq that emits nothing and matches empty
    // text.
    out = terms.empty() ? NewNode(NodeKind::Seq, true) : MakeList(NodeKind::Seq, std::move(terms));
    return REPARSE_ERROR_OK;
  }

  // [!]... atom [closure [?]]; the negation covers the atom with its closure.
  REParseError ParseItem(int depth, int& out) {
    // The Neg node consumes nothing when it succeeds, so it counts as nullable.
    if (p_[pos_] == '!') {
      ++pos_;
      if (pos_ >= n_) return REPARSE_ERROR_UNEXPECTED;
      int inner = -1;
      if (const REParseError e = ParseItem(depth + 1, inner); e != REPARSE_ERROR_OK) return e;
      out = NewNode(NodeKind::Neg, true);
      nodes_[out].kids = {inner};
      return REPARSE_ERROR_OK;
    }
    int atom = -1;
    if (const REParseError e = ParseAtom(depth, atom); e != REPARSE_ERROR_OK) return e;
    if (pos_ < n_ && IsClosure(p_[pos_])) {
      const std::uint32_t op = p_[pos_++];
      bool greedy = true;
      if (pos_ < n_ && p_[pos_] == '?') {
        greedy = false;
        ++pos_;
      }
      // "?" may apply to a nullable atom; "*" and "+" may not, so their loops always advance.
      if (op != '?' && nodes_[atom].nullable) return REPARSE_ERROR_EMPTY_REPEATOP;
      atom = MakeRepeat(atom, op == '+' ? 1 : 0, op == '?' ? 1 : kInfinite, greedy);
      // "a*?" is a lazy star, but a further closure such as "a**" or "a*?+" is refused.
      if (pos_ < n_ && IsClosure(p_[pos_])) return REPARSE_ERROR_UNEXPECTED;
    }
    out = atom;
    return REPARSE_ERROR_OK;
  }

  REParseError ParseAtom(int depth, int& out) {
    const std::uint32_t c = p_[pos_];
    switch (c) {
      case '(':
      case '{': {
        // '{' records a group numbered in opening order; '(' only groups.
        const bool records = c == '{';
        const std::uint32_t group = records ? groups_++ : kNoGroup;
        ++pos_;
        int body = -1;
        if (const REParseError e = ParseSeq(records ? '}' : ')', depth + 1, body); e != REPARSE_ERROR_OK) return e;
        // The pattern ended before the closer, so the error names the missing bracket.
        if (pos_ >= n_) return records ? REPARSE_ERROR_BRACE_EXPECTED : REPARSE_ERROR_PAREN_EXPECTED;
        ++pos_;
        out = MakeGroup(body, group);
        return REPARSE_ERROR_OK;
      }
      case '[':
        return ParseSet(out);
      case '.':
        ++pos_;
        out = NewNode(NodeKind::Any, false);
        return REPARSE_ERROR_OK;
      case '\\':
        return ParseEscape(out);
      case '$':
        ++pos_;
        // '$' is the end anchor only as the last unit of the pattern; "a$b" or "{a$}" match a
        // literal '$'.
        out = pos_ == n_ ? NewNode(NodeKind::End, true) : MakeChar(c);
        return REPARSE_ERROR_OK;
      // Reached when a closer does not belong to the current group, as ')' inside "{...}", or when
      // a closure has nothing before it.
      case ')':
      case '}':
      case ']':
      case '|':
      case '*':
      case '+':
      case '?':
        return REPARSE_ERROR_UNEXPECTED;
      default:
        ++pos_;
        out = MakeChar(c);
        return REPARSE_ERROR_OK;
    }
  }

  // Letter escapes give fixed classes, and \w and \z are one-or-more runs. A digit is a back
  // reference to groups 0-9. Any other escaped unit, 't' included, stands for itself.
  REParseError ParseEscape(int& out) {
    ++pos_;
    if (pos_ >= n_) return REPARSE_ERROR_UNEXPECTED;
    const std::uint32_t c = p_[pos_++];
    constexpr std::uint32_t kCR = '\r';
    constexpr std::uint32_t kLF = '\n';
    switch (c) {
      case 'a':
        out = MakeSetOf({{'a', 'z'}, {'A', 'Z'}, {'0', '9'}});
        break;
      case 'b':
        out = MakeSetOf({{' ', ' '}, {'\t', '\t'}});
        break;
      case 'c':
        out = MakeSetOf({{'a', 'z'}, {'A', 'Z'}});
        break;
      case 'd':
        out = MakeSetOf({{'0', '9'}});
        break;
      case 'h':
        out = MakeSetOf({{'0', '9'}, {'a', 'f'}, {'A', 'F'}});
        break;
      case 'w':
        out = MakeRepeat(MakeSetOf({{'a', 'z'}, {'A', 'Z'}}), 1, kInfinite, true);
        break;
      case 'z':
        out = MakeRepeat(MakeSetOf({{'0', '9'}}), 1, kInfinite, true);
        break;
      case 'n': {  // (\r|(\r?\n))
        // On "\r\n" the first choice takes only the CR; the CR LF path is tried only when later
        // matching fails.
        const int crlf = MakeList(NodeKind::Seq, {MakeRepeat(MakeChar(kCR), 0, 1, true), MakeChar(kLF)});
        out = MakeList(NodeKind::Alt, {MakeChar(kCR), MakeGroup(crlf, kNoGroup)});
        break;
      }
      case 'q': {  // ("[^"]*")|('[^']*')
        std::vector<int> quoted;
        for (const std::uint32_t q : {std::uint32_t{'"'}, std::uint32_t{'\''}}) {
          // A quote, any run of units other than that quote, and the same quote again.
          const int body = MakeRepeat(MakeSetOf({{q, q}}, true), 0, kInfinite, true);
          quoted.push_back(MakeGroup(MakeList(NodeKind::Seq, {MakeChar(q), body, MakeChar(q)}), kNoGroup));
        }
        out = MakeList(NodeKind::Alt, std::move(quoted));
        break;
      }
      default:
        if (c >= '0' && c <= '9') {
          // A back reference is nullable because the group it repeats may have matched nothing.
          out = NewNode(NodeKind::Backref, true, c - '0');
          backrefs_.push_back(c - '0');
        } else {
          out = MakeChar(c);
        }
        break;
    }
    return REPARSE_ERROR_OK;
  }

  // One member character of a set; a backslash makes the next character a
  // member, and "\t" stands for a TAB.
  REParseError SetChar(std::uint32_t& c) {
    // A pattern ending right after the backslash reports the set as unclosed.
    if (p_[pos_] == '\\') {
      ++pos_;
      if (pos_ >= n_) return REPARSE_ERROR_BRACKET_EXPECTED;
      c = p_[pos_++];
      if (c == 't') c = '\t';
    } else {
      c = p_[pos_++];
    }
    return REPARSE_ERROR_OK;
  }

  // A leading '^' negates the set. Members and ranges repeat until ']', which is consumed before
  // the empty check.
  REParseError ParseSet(int& out) {
    ++pos_;
    CharSet set;
    bool any = false;
    if (pos_ < n_ && p_[pos_] == '^') {
      set.negated = true;
      ++pos_;
    }
    while (pos_ < n_ && p_[pos_] != ']') {
      std::uint32_t lo = 0;
      if (const REParseError e = SetChar(lo); e != REPARSE_ERROR_OK) return e;
      std::uint32_t hi = lo;
      // A '-' right before ']' is a member: "[a-]" holds 'a' and '-', while "[a-c]" is a range.
      if (pos_ + 1 < n_ && p_[pos_] == '-' && p_[pos_ + 1] != ']') {
        ++pos_;
        if (const REParseError e = SetChar(hi); e != REPARSE_ERROR_OK) return e;
        if (hi < lo) return REPARSE_ERROR_INVALID_RANGE;
      }
      AddRange(set, lo, hi);
      any = true;
    }
    if (pos_ >= n_) return REPARSE_ERROR_BRACKET_EXPECTED;
    ++pos_;
    // "[]" and "[^]" have no members and are refused.
    if (!any) return REPARSE_ERROR_EMPTY_RANGE;
    out = MakeSet(std::move(set));
    return REPARSE_ERROR_OK;
  }

  // ------------------------------------------------------------ code

  std::size_t Add(Op op, std::uint32_t a = 0) {
    // Returns the index so jump targets can be patched once they are known.
    prog_.code.push_back(Inst{op, true, ClassKind::Char, a, 0, 0});
    return prog_.code.size() - 1;
  }
  // Index the next emitted instruction will take.
  std::uint32_t Here() const { return static_cast<std::uint32_t>(prog_.code.size()); }

  // Whether the node is one character class, looking through plain groups.
  bool SingleClass(int node, ClassKind& cls, std::uint32_t& value) const {
    while (nodes_[node].kind == NodeKind::Group && nodes_[node].value == kNoGroup) node = nodes_[node].kids[0];
    // Recording groups are not looked through, since they need their own Open and Close.
    const Node& n = nodes_[node];
    switch (n.kind) {
      case NodeKind::Char:
        cls = caseSensitive_ ? ClassKind::Char : ClassKind::CharNoCase;
        value = caseSensitive_ ? n.value : Fold(n.value);
        return true;
      case NodeKind::Any:
        cls = ClassKind::Any;
        return true;
      case NodeKind::Set:
        cls = ClassKind::Set;
        value = n.value;
        return true;
      default:
        return false;
    }
  }

  // Recurses over the tree in the same order the parser built it.
  void Emit(int node) {
    const Node& n = nodes_[node];
    switch (n.kind) {
      case NodeKind::Char:
        if (caseSensitive_)
          Add(Op::Char, n.value);
        else
          Add(Op::CharNoCase, Fold(n.value));
        break;
      case NodeKind::Any:
        Add(Op::Any);
        break;
      case NodeKind::Set:
        Add(Op::Set, n.value);
        break;
      case NodeKind::Seq:
        for (const int k : n.kids) Emit(k);
        break;
      case NodeKind::Alt: {
        std::vector<std::size_t> jumps;
        for (std::size_t i = 0; i + 1 < n.kids.size(); ++i) {
          // For "x|y|z": 0 Split(1,3), 1 Char x, 2 Jmp 7, 3 Split(4,6), 4 Char y, 5 Jmp 7, 6 Char
          // z. Split tries a first and keeps b for backtracking.
          const std::size_t split = Add(Op::Split, Here() + 1);
          Emit(n.kids[i]);
          jumps.push_back(Add(Op::Jmp));
          prog_.code[split].b = Here();
        }
        Emit(n.kids.back());
        // Every branch but the last jumps past the whole alternation.
        for (const std::size_t j : jumps) prog_.code[j].a = Here();
        break;
      }
      case NodeKind::Group:
        if (n.value != kNoGroup) Add(Op::Open, n.value);
        Emit(n.kids[0]);
        if (n.value != kNoGroup) Add(Op::Close, n.value);
        break;
      case NodeKind::Repeat:
        EmitRepeat(n);
        break;
      case NodeKind::Neg: {
        const std::size_t begin = Add(Op::NegBegin);
        Emit(n.kids[0]);
        Add(Op::NegMatched);
        // NegBegin keeps the address after NegMatched, where matching goes on if the negated body
        // fails.
        prog_.code[begin].a = Here();
        break;
      }
      case NodeKind::Backref: {
        const std::size_t i = Add(Op::Backref, n.value);
        // cls here only says whether the back reference compares with folding.
        prog_.code[i].cls = caseSensitive_ ? ClassKind::Char : ClassKind::CharNoCase;
        break;
      }
      case NodeKind::End:
        Add(Op::End);
        break;
    }
  }

  // A single-class body becomes one Repeat instruction (a = class value, b = min, c = max). Other
  // bodies become Split loops whose a branch is tried first, so greedy prefers the body and lazy
  // prefers leaving.
  void EmitRepeat(const Node& n) {
    ClassKind cls{};
    std::uint32_t value = 0;
    if (SingleClass(n.kids[0], cls, value)) {
      prog_.code.push_back(Inst{Op::Repeat, n.greedy, cls, value, n.min, n.max});
      return;
    }
    // The body of "*" and "+" cannot match empty text (refused at parse), so
    // every turn of these loops consumes input.
    if (n.max == 1) {  // x?
      const std::size_t split = Add(Op::Split);
      Emit(n.kids[0]);
      prog_.code[split].a = n.greedy ? static_cast<std::uint32_t>(split + 1) : Here();
      prog_.code[split].b = n.greedy ? Here() : static_cast<std::uint32_t>(split + 1);
    } else if (n.min == 0) {  // x*
      // x*: Split, body, Jmp back to the Split.
      const std::size_t split = Add(Op::Split);
      Emit(n.kids[0]);
      Add(Op::Jmp, static_cast<std::uint32_t>(split));
      prog_.code[split].a = n.greedy ? static_cast<std::uint32_t>(split + 1) : Here();
      prog_.code[split].b = n.greedy ? Here() : static_cast<std::uint32_t>(split + 1);
    } else {  // x+
      // x+: body, then a Split that loops back to it.
      const std::uint32_t body = Here();
      Emit(n.kids[0]);
      const std::size_t split = Add(Op::Split);
      prog_.code[split].a = n.greedy ? body : static_cast<std::uint32_t>(split + 1);
      prog_.code[split].b = n.greedy ? static_cast<std::uint32_t>(split + 1) : body;
    }
  }

  // Pattern units, not owned; read up to n_ with pos_ as the cursor.
  const std::uint32_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  bool caseSensitive_;
  Program& prog_;
  std::vector<Node> nodes_;
  std::uint32_t groups_ = 0;
  // Every back reference number seen, checked against groups_ in Run.
  std::vector<std::uint32_t> backrefs_;
};

// ---------------------------------------------------------------- matcher

template <class CharT>
inline std::uint32_t Unit(CharT c) noexcept {
  // Goes through the unsigned type, so a char byte 0xFF gives 255 rather than a sign-extended
  // value.
  return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<CharT>>(c));
}

// The same tests as the single-character ops, for Repeat; a CharNoCase value was folded when
// emitted.
inline bool ClassMatch(const Program& prog, ClassKind cls, std::uint32_t value, std::uint32_t ch) noexcept {
  switch (cls) {
    case ClassKind::Char:
      return ch == value;
    case ClassKind::CharNoCase:
      return Fold(ch) == value;
    case ClassKind::Any:
      return true;
    case ClassKind::Set:
      return prog.sets[value].Contains(ch);
  }
  return false;
}

inline std::size_t MaxCount(std::uint32_t max) noexcept {
  return max == kInfinite ? std::numeric_limits<std::size_t>::max() : max;
}

// Runs the program from one start position. On success st.end and the slots
// hold the match.
template <class CharT>
bool Execute(const Program& prog, const CharT* s, std::size_t len, std::size_t start, MatchState& st) {
  // The stack and slots live in MatchState, so storage is reused across start positions and reset
  // here.
  std::vector<Frame>& stack = st.stack;
  stack.clear();
  std::fill(st.slots.begin(), st.slots.end(), kNoPos);
  std::size_t* const slots = st.slots.data();
  const Inst* const code = prog.code.data();

  std::uint32_t pc = 0;
  std::size_t pos = start;

  // Records the old value first, so backtracking past this point restores it.
  auto save = [&](std::uint32_t slot, std::size_t value) {
    stack.push_back(Frame{kUndo, slot, slots[slot], 0});
    slots[slot] = value;
  };

  for (;;) {
    const Inst& in = code[pc];
    bool ok = false;
    switch (in.op) {
      case Op::Char:
        ok = pos < len && Unit(s[pos]) == in.a;
        if (ok) ++pos, ++pc;
        break;
      case Op::CharNoCase:
        ok = pos < len && Fold(Unit(s[pos])) == in.a;
        if (ok) ++pos, ++pc;
        break;
      case Op::Any:
        ok = pos < len;
        if (ok) ++pos, ++pc;
        break;
      case Op::Set:
        ok = pos < len && prog.sets[in.a].Contains(Unit(s[pos]));
        if (ok) ++pos, ++pc;
        break;
      case Op::Repeat: {
        // a is the class value, b the minimum and c the maximum count.
        const std::size_t room = len - pos;
        const std::size_t limit = std::min(room, MaxCount(in.c));
        // Fails early when fewer units remain than the minimum.
        if (in.b > room) break;
        std::size_t n = 0;
        if (in.greedy) {
          while (n < limit && ClassMatch(prog, in.cls, in.a, Unit(s[pos + n]))) ++n;
          if (n < in.b) break;
          // Take as many as allowed and give them back one at a time: "a*" on "aaab" takes 3 and
          // pushes a=0, b=3; later failures retry at 2, 1 and 0.
          if (n > in.b) stack.push_back(Frame{kGreedy, pc + 1, pos + in.b, pos + n});
        } else {
          while (n < in.b && ClassMatch(prog, in.cls, in.a, Unit(s[pos + n]))) ++n;
          if (n < in.b) break;
          // Lazy takes only the minimum and pushes a frame that can grow it, unless max equals
          // min.
          if (MaxCount(in.c) > in.b) stack.push_back(Frame{kLazy, pc, pos + n, n});
        }
        pos += n;
        ++pc;
        ok = true;
        break;
      }
      case Op::Split:
        stack.push_back(Frame{kBranch, in.b, pos, 0});
        pc = in.a;
        ok = true;
        break;
      case Op::Jmp:
        pc = in.a;
        ok = true;
        break;
      case Op::Open:
        // Slot 3g holds a tentative start. Close copies it to 3g+1 and sets the end in 3g+2, so
        // back references see only completed spans and a group re-entered in a loop keeps its last
        // span.
        save(3 * in.a, pos);
        ++pc;
        ok = true;
        break;
      case Op::Close:
        save(3 * in.a + 1, slots[3 * in.a]);
        save(3 * in.a + 2, pos);
        ++pc;
        ok = true;
        break;
      case Op::Backref: {
        const std::size_t b = slots[3 * in.a + 1];
        const std::size_t e = slots[3 * in.a + 2];
        // An unset group fails. The length test keeps the comparison inside the subject.
        if (b == kNoPos || e - b > len - pos) break;
        ok = true;
        for (std::size_t i = 0; ok && i < e - b; ++i) {
          const std::uint32_t x = Unit(s[b + i]);
          const std::uint32_t y = Unit(s[pos + i]);
          ok = in.cls == ClassKind::CharNoCase ? Fold(x) == Fold(y) : x == y;
        }
        if (ok) pos += e - b, ++pc;
        break;
      }
      case Op::End:
        ok = pos == len;
        if (ok) ++pc;
        break;
      case Op::NegBegin:
        // The barrier remembers the continuation and the position before the negated body.
        stack.push_back(Frame{kNegBarrier, in.a, pos, 0});
        ++pc;
        ok = true;
        break;
      case Op::NegMatched:
        // The negated item matched: drop everything it pushed, undo its
        // groups, and fail at the negation.
        for (;;) {
          const Frame f = stack.back();
          stack.pop_back();
          if (f.type == kUndo) slots[f.pc] = f.a;
          if (f.type == kNegBarrier) break;
        }
        break;
      case Op::Match:
        // The first Match reached wins; no longer alternative is sought.
        st.end = pos;
        return true;
    }
    if (ok) continue;

    // Backtrack to the most recent choice still open.
    for (;;) {
      if (stack.empty()) return false;
      Frame& f = stack.back();
      if (f.type == kUndo) {
        slots[f.pc] = f.a;
        stack.pop_back();
        continue;
      }
      if (f.type == kBranch || f.type == kNegBarrier) {  // a barrier reached this way: the negation holds
        pc = f.pc;
        pos = f.a;
        stack.pop_back();
        break;
      }
      if (f.type == kGreedy) {
        // Gives back one character; the frame goes once the count is back at the minimum.
        pos = --f.b;
        pc = f.pc;
        if (f.b == f.a) stack.pop_back();
        break;
      }
      // kLazy: one more character, if the class takes it.
      const Inst& r = code[f.pc];
      // The frame goes once the count reaches the maximum.
      if (f.b < MaxCount(r.c) && f.a < len && ClassMatch(prog, r.cls, r.a, Unit(s[f.a]))) {
        pos = ++f.a;
        ++f.b;
        pc = f.pc + 1;
        if (f.b == MaxCount(r.c)) stack.pop_back();
        break;
      }
      // The lazy repeat cannot grow, so its choice is used up.
      stack.pop_back();
    }
  }
}

}  // namespace

// Returns the program to the unparsed state that Match refuses.
void Program::Clear() noexcept {
  parsed = false;
  anchored = false;
  groups = 0;
  code.clear();
  sets.clear();
}

// Clears first and again on every failure, so a failed parse never leaves a usable program;
// allocation failure in the parser becomes REPARSE_ERROR_OUTOFMEMORY.
REParseError Program::Parse(const std::uint32_t* text, std::size_t length, bool caseSensitive) {
  Clear();
  try {
    Parser parser(text, length, caseSensitive, *this);
    const REParseError e = parser.Run();
    if (e != REPARSE_ERROR_OK) {
      Clear();
      return e;
    }
  } catch (const std::bad_alloc&) {
    Clear();
    return REPARSE_ERROR_OUTOFMEMORY;
  }
  parsed = true;
  return REPARSE_ERROR_OK;
}

}  // namespace zv::regex_detail

// A null pattern clears the program and returns REPARSE_ERROR_INVALID_INPUT.
template <class CharT>
REParseError CAtlRegExp<CharT>::Parse(const RECHAR* szRE, BOOL bCaseSensitive) {
  if (szRE == nullptr) {
    m_program.Clear();
    return REPARSE_ERROR_INVALID_INPUT;
  }
  return Parse(std::basic_string_view<RECHAR>(szRE), bCaseSensitive);
}

// Widens each unit without sign extension before parsing; a failed copy clears the program.
template <class CharT>
REParseError CAtlRegExp<CharT>::Parse(std::basic_string_view<RECHAR> re, BOOL bCaseSensitive) {
  std::vector<std::uint32_t> text;
  try {
    text.reserve(re.size());
    for (const RECHAR c : re) text.push_back(zv::regex_detail::Unit(c));
  } catch (const std::bad_alloc&) {
    m_program.Clear();
    return REPARSE_ERROR_OUTOFMEMORY;
  }
  return m_program.Parse(text.data(), text.size(), bCaseSensitive != FALSE);
}

// The string ends at its first null unit.
template <class CharT>
BOOL CAtlRegExp<CharT>::Match(const RECHAR* szIn, CAtlREMatchContext<CharT>* pContext, const RECHAR** ppszEnd) const {
  if (szIn == nullptr) return FALSE;
  return Match(std::basic_string_view<RECHAR>(szIn), pContext, ppszEnd);
}

template <class CharT>
BOOL CAtlRegExp<CharT>::Match(std::basic_string_view<RECHAR> in, CAtlREMatchContext<CharT>* pContext,
                              const RECHAR** ppszEnd) const {
  using namespace zv::regex_detail;
  // The context is reset before the parsed check, so a failed call leaves no groups from an
  // earlier match.
  if (pContext == nullptr) return FALSE;
  CAtlREMatchContext<CharT>& ctx = *pContext;
  ctx.m_Match = {};
  ctx.m_uNumGroups = 0;
  ctx.m_groups.clear();
  if (!m_program.parsed) return FALSE;
  try {
    ctx.m_groups.resize(m_program.groups);
    ctx.m_uNumGroups = m_program.groups;
    ctx.m_state.slots.resize(std::size_t{3} * m_program.groups);
    const RECHAR* const s = in.data();
    // start runs up to size inclusive, so "$" on "ab" fails at 0 and 1 and matches empty text at
    // 2.
    for (std::size_t start = 0; start <= in.size(); ++start) {
      if (Execute(m_program, s, in.size(), start, ctx.m_state)) {
        for (std::uint32_t g = 0; g < m_program.groups; ++g) {
          const std::size_t b = ctx.m_state.slots[3 * g + 1];
          // A group that never closed keeps its default, empty MatchGroup.
          if (b != kNoPos) ctx.m_groups[g] = {s + b, s + ctx.m_state.slots[3 * g + 2]};
        }
        ctx.m_Match = {s + start, s + ctx.m_state.end};
        if (ppszEnd != nullptr) *ppszEnd = s + ctx.m_state.end;
        return TRUE;
      }
      // An anchored pattern is tried only at the first position.
      if (m_program.anchored) break;
    }
  } catch (const std::bad_alloc&) {
    // Groups are reset, but m_uNumGroups keeps the count set above.
    std::fill(ctx.m_groups.begin(), ctx.m_groups.end(), typename CAtlREMatchContext<CharT>::MatchGroup{});
  }
  return FALSE;
}

// Explicit instantiations make these template definitions usable from other files for char and
// char16_t.
template class CAtlRegExp<char>;
template class CAtlRegExp<char16_t>;
