/*
 * Reads registry-script text into a tree of roots, keys and values, and writes that tree into the
 * registry or removes it. Tokenize splits the text into bare or quoted tokens with line numbers.
 * Parser builds a RegistryScript from them by recursive descent. Registrar::Apply first copies the
 * whole tree through ResolveKey and ResolveValue, which expand %NAME% replacements and check key
 * names and DWORD text, and only then hands the resolved copy to Applier. Every stage writes its
 * message into one error string owned by the caller, and Applier keeps only the first registry
 * message.
 */
#include "core/RegistryScript.h"

#include <cstdint>
#include <optional>

namespace zv {
namespace {

// Deeper nesting than any registration needs; guards the parser's recursion.
constexpr int kMaxDepth = 32;

// Only A to Z are folded, so matching ignores locale and compares every other byte exactly.
char FoldAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// ---------------------------------------------------------------- tokens
struct Token {
  std::string text;
  // Marks a token read from quotes, so a quoted "{", "val" or "s" is always a name or value and
  // never punctuation or a keyword.
  bool quoted = false;
  // The 1-based line where the token starts; every parse message cites it.
  int line = 0;
};

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// A token that starts with a quote runs to the next lone quote, with '' read as one quote, and may
// not cross a newline; any other token runs to the next blank. Braces and "=" therefore need white
// space around them: "Key{" is one bare token. Example: 'it''s' gives the text it's with quoted
// set.
bool Tokenize(std::string_view text, std::vector<Token>& tokens, std::string& error) {
  int line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (IsBlank(c)) {
      if (c == '\n') ++line;
      ++i;
      continue;
    }
    Token token;
    token.line = line;
    if (c == '\'') {
      token.quoted = true;
      ++i;
      for (;;) {
        if (i == text.size() || text[i] == '\n') {
          error = "line " + std::to_string(line) + ": a quoted text has no closing quote";
          return false;
        }
        if (text[i] == '\'') {
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            token.text += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        token.text += text[i++];
      }
      // A closing quote followed directly by more text, as in 'a'b, is rejected rather than split
      // into two tokens.
      if (i < text.size() && !IsBlank(text[i])) {
        error = "line " + std::to_string(line) + ": a quoted text must be followed by white space";
        return false;
      }
    } else {
      while (i < text.size() && !IsBlank(text[i])) token.text += text[i++];
    }
    tokens.push_back(std::move(token));
  }
  return true;
}

// ---------------------------------------------------------------- parser
class Parser {
 public:
  Parser(const std::vector<Token>& tokens, std::string& error) : m_tokens(tokens), m_error(error) {}

  // Each root is a root word, "{" and a body up to its "}". An empty token list succeeds with no
  // roots.
  bool ParseScript(RegistryScript& script) {
    while (m_pos < m_tokens.size()) {
      const Token& t = m_tokens[m_pos++];
      RegistryScriptRoot root;
      root.root = RootFromName(t);
      if (root.root == nullptr) return Fail(t, "'" + t.text + "' is not a registry root (HKCR, HKCU or HKLM)");
      if (!Expect("{", t)) return false;
      if (!ParseBody(root.keys, nullptr, 1)) return false;
      script.roots.push_back(std::move(root));
    }
    return true;
  }

 private:
  static HKEY RootFromName(const Token& t) noexcept {
    // A quoted 'HKCR' is refused, because a quoted word is always a name.
    if (t.quoted) return nullptr;
    if (EqualNoCase(t.text, "HKCR") || EqualNoCase(t.text, "HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
    if (EqualNoCase(t.text, "HKCU") || EqualNoCase(t.text, "HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
    if (EqualNoCase(t.text, "HKLM") || EqualNoCase(t.text, "HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    return nullptr;
  }
  static bool Is(const Token& t, std::string_view word) noexcept { return !t.quoted && EqualNoCase(t.text, word); }
  static bool IsPunctuation(const Token& t) noexcept { return Is(t, "{") || Is(t, "}") || Is(t, "="); }

  bool Fail(const Token& at, const std::string& why) {
    m_error = "line " + std::to_string(at.line) + ": " + why;
    return false;
  }
  bool FailAtEnd(const std::string& why) {
    const int line = m_tokens.empty() ? 1 : m_tokens.back().line;
    m_error = "line " + std::to_string(line) + ": " + why;
    return false;
  }
  bool Expect(std::string_view word, const Token& after) {
    // The token is consumed only on a match. The after token only names what came before in the
    // end-of-input message.
    if (m_pos == m_tokens.size()) return FailAtEnd("'" + std::string(word) + "' expected after '" + after.text + "'");
    const Token& t = m_tokens[m_pos];
    if (!Is(t, word)) return Fail(t, "'" + std::string(word) + "' expected, found '" + t.text + "'");
    ++m_pos;
    return true;
  }
  bool NextIs(std::string_view word) const noexcept { return m_pos < m_tokens.size() && Is(m_tokens[m_pos], word); }
  // A key or value name, or a value.
  bool TakeName(const Token& after, std::string& name) {
    if (m_pos == m_tokens.size()) return FailAtEnd("a name is missing after '" + after.text + "'");
    const Token& t = m_tokens[m_pos];
    // Only bare braces and "=" are refused, so keywords such as val or s are accepted here as
    // plain names.
    if (IsPunctuation(t)) return Fail(t, "a name is missing before '" + t.text + "'");
    name = t.text;
    ++m_pos;
    return true;
  }
  // "type value" after '='.
  bool ParseTypedValue(RegistryScriptValue& value) {
    if (m_pos == m_tokens.size()) return FailAtEnd("'=' must be followed by s or d");
    const Token& type = m_tokens[m_pos];
    // Only a bare s or d is a type, so a quoted 's' is refused. DWORD text is checked only after
    // replacements, in ResolveValue.
    if (Is(type, "s"))
      value.type = REG_SZ;
    else if (Is(type, "d"))
      value.type = REG_DWORD;
    else
      return Fail(type, "'=' must be followed by s or d, found '" + type.text + "'");
    ++m_pos;
    return TakeName(type, value.data);
  }

  // Keys (and, inside a key, named values) up to the closing brace.
  bool ParseBody(std::vector<RegistryScriptKey>& keys, std::vector<RegistryScriptValue>* values, int depth) {
    // The body of a root has depth 1, so at most 32 brace levels can follow a root. ParseBody is
    // entered only after a "{" has been consumed, so m_pos - 1 is always that token.
    if (depth > kMaxDepth) return Fail(m_tokens[m_pos - 1], "keys are nested too deeply");
    for (;;) {
      if (m_pos == m_tokens.size()) return FailAtEnd("'}' is missing at the end of the script");
      const Token& t = m_tokens[m_pos++];
      if (Is(t, "}")) return true;
      if (Is(t, "{") || Is(t, "=")) return Fail(t, "unexpected '" + t.text + "'");
      // A bare val starts a named value. values is null only in the body of a root, where no key
      // could own the value, so a key actually named val must be quoted.
      if (Is(t, "val")) {
        if (values == nullptr) return Fail(t, "a named value must be inside a key");
        RegistryScriptValue value;
        if (!TakeName(t, value.name)) return false;
        // The name token is read again only so that Expect can cite it.
        const Token& name = m_tokens[m_pos - 1];
        if (!Expect("=", name)) return false;
        if (!ParseTypedValue(value)) return false;
        values->push_back(std::move(value));
        continue;
      }
      RegistryScriptKey key;
      const Token* nameToken = &t;
      // A modifier word is followed by the key's name; without one, the token itself is the name.
      // A key named NoRemove or Delete must therefore be quoted.
      if (Is(t, "ForceRemove") || Is(t, "NoRemove") || Is(t, "Delete")) {
        key.flag = Is(t, "ForceRemove") ? RegistryKeyFlag::kForceRemove
                   : Is(t, "NoRemove")  ? RegistryKeyFlag::kNoRemove
                                        : RegistryKeyFlag::kDelete;
        if (!TakeName(t, key.name)) return false;
        nameToken = &m_tokens[m_pos - 1];
      } else {
        key.name = t.text;
      }
      // The default value and the body are both optional and must come in that order. After a
      // body, an "=" fails as unexpected on the next turn of the loop. The default value, with its
      // empty name, comes first in key.values, ahead of the named values that the body adds.
      const bool hasValue = NextIs("=");
      if (hasValue) {
        ++m_pos;
        RegistryScriptValue value;
        if (!ParseTypedValue(value)) return false;
        key.values.push_back(std::move(value));
      }
      const bool hasBody = NextIs("{");
      if (hasBody) {
        ++m_pos;
        if (!ParseBody(key.subkeys, &key.values, depth + 1)) return false;
      }
      // This is checked after the value and the body are read, and the message points at the key's
      // name token.
      if (key.flag == RegistryKeyFlag::kDelete && (hasValue || hasBody))
        return Fail(*nameToken, "a Delete key takes no value and no braces");
      keys.push_back(std::move(key));
    }
  }

  // The tokens and the error string are held by reference, so both must outlive the Parser. In
  // ParseRegistryScript both are locals of the caller.
  const std::vector<Token>& m_tokens;
  std::string& m_error;
  std::size_t m_pos = 0;
};

// ---------------------------------------------------------------- replacements
using Replacements = std::vector<std::pair<std::string, std::string>>;

// Copies raw text to out and puts the matching replacement in place of each %name%. A
// replacement's text is appended without being scanned again, so a '%' inside it stays literal.
// Examples: with MODULE = C:\m.dll, "%module%,1" gives "C:\m.dll,1", and "50%%" gives "50%". An
// unclosed '%' or an unknown name fails and leaves out partly filled.
bool Expand(std::string_view raw, const Replacements& replacements, std::string& out, std::string& error) {
  out.clear();
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t percent = raw.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, percent - i));
    const std::size_t close = raw.find('%', percent + 1);
    if (close == std::string_view::npos) {
      error = "'" + std::string(raw) + "': a '%' is not closed (write %% for one '%')";
      return false;
    }
    const std::string_view name = raw.substr(percent + 1, close - percent - 1);
    if (name.empty()) {
      out += '%';
    } else {
      const std::pair<std::string, std::string>* found = nullptr;
      for (const auto& r : replacements)
        if (EqualNoCase(r.first, name)) found = &r;
      if (found == nullptr) {
        error = "'" + std::string(raw) + "': no replacement for %" + std::string(name) + "%";
        return false;
      }
      out += found->second;
    }
    i = close + 1;
  }
  return true;
}

// The 0x prefix counts only when at least one character follows it, so "0x" alone is read as
// decimal and fails at the x. No sign and no blanks are allowed. Example: "0x1F" gives 31, and
// "4294967296" gives nullopt.
std::optional<DWORD> ParseDword(std::string_view text) noexcept {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // The check runs after each digit, so the 64-bit value stays far below its own limit before
    // the check can fail.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<DWORD>(v);
}

// Used only to build paths for messages. Roots come from RootFromName, so any root that is not
// HKCR or HKCU is HKLM.
const char* RootName(HKEY root) noexcept {
  if (root == HKEY_CLASSES_ROOT) return "HKCR";
  if (root == HKEY_CURRENT_USER) return "HKCU";
  return "HKLM";
}

bool ResolveValue(const RegistryScriptValue& in, const Replacements& r, const std::string& path,
                  RegistryScriptValue& out, std::string& error) {
  out.type = in.type;
  if (!Expand(in.name, r, out.name, error) || !Expand(in.data, r, out.data, error)) return false;
  // The check runs after expansion, so a replacement can supply the number.
  if (out.type == REG_DWORD && !ParseDword(out.data)) {
    error = path + ": '" + out.data + "' is not a DWORD (decimal, or hexadecimal with 0x)";
    return false;
  }
  return true;
}

bool ResolveKey(const RegistryScriptKey& in, const Replacements& r, const std::string& parentPath,
                RegistryScriptKey& out, std::string& error) {
  out.flag = in.flag;
  if (!Expand(in.name, r, out.name, error)) return false;
  // The path is built before the name check, so the message shows the rejected name.
  const std::string path = parentPath + "\\" + out.name;
  // A key is one step below its parent: a name cannot reach elsewhere.
  if (out.name.empty() || out.name.find('\\') != std::string::npos) {
    error = path + ": a key name must be one non-empty name without '\\'";
    return false;
  }
  // The output vectors are sized to match the input, so indices line up. On failure, out is left
  // partly filled and Apply discards it.
  out.values.resize(in.values.size());
  for (std::size_t i = 0; i < in.values.size(); ++i)
    if (!ResolveValue(in.values[i], r, path, out.values[i], error)) return false;
  out.subkeys.resize(in.subkeys.size());
  for (std::size_t i = 0; i < in.subkeys.size(); ++i)
    if (!ResolveKey(in.subkeys[i], r, path, out.subkeys[i], error)) return false;
  return true;
}

// ---------------------------------------------------------------- applying
class Applier {
 public:
  explicit Applier(std::string& error) : m_error(error) {}

  // Handles keys in script order. Delete and ForceRemove keys are deleted as a whole tree first,
  // and a missing key counts as success. A Delete key then stops there, while other keys are
  // created or opened, get their values and then their subkeys.
  HRESULT Register(HKEY parent, const std::vector<RegistryScriptKey>& keys, const std::string& parentPath) {
    for (const RegistryScriptKey& key : keys) {
      const std::string path = parentPath + "\\" + key.name;
      if (key.flag == RegistryKeyFlag::kDelete || key.flag == RegistryKeyFlag::kForceRemove) {
        const LSTATUS s = RegDeleteTreeA(parent, key.name.c_str());
        if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return Fail("cannot delete", path, s);
        if (key.flag == RegistryKeyFlag::kDelete) continue;
      }
      RegKey opened;
      LSTATUS s = RegCreateKeyExA(parent, key.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, opened.Put(), nullptr);
      if (s != ERROR_SUCCESS) return Fail("cannot create", path, s);
      for (const RegistryScriptValue& v : key.values) {
        std::string data;
        if (v.type == REG_DWORD) {
          // ResolveValue has already accepted every DWORD text, so the optional always holds a
          // value here. The bytes are stored least significant first: 0x12345678 is stored as 78
          // 56 34 12.
          const DWORD n = *ParseDword(v.data);
          for (int i = 0; i < 4; ++i) data += static_cast<char>((n >> (8 * i)) & 0xFF);
        } else {
          data = v.data;
          // The terminating zero is counted in the size passed to RegSetValueExA. An empty value
          // name sets the key's default value.
          data += '\0';
        }
        s = RegSetValueExA(opened.Get(), v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()));
        if (s != ERROR_SUCCESS) return Fail("cannot set value '" + v.name + "' of", path, s);
      }
      // Subkeys are written only after this key's values. A failure returns at once and leaves in
      // place what was already written.
      if (const HRESULT hr = Register(opened.Get(), key.subkeys, path); FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT Unregister(HKEY parent, const std::vector<RegistryScriptKey>& keys, const std::string& parentPath) {
    HRESULT first = S_OK;
    // Keeps the first failure and lets the loop go on.
    auto note = [&first](HRESULT hr) {
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    };
    for (const RegistryScriptKey& key : keys) {
      const std::string path = parentPath + "\\" + key.name;
      if (key.flag == RegistryKeyFlag::kDelete) continue;
      if (key.flag == RegistryKeyFlag::kForceRemove) {
        const LSTATUS s = RegDeleteTreeA(parent, key.name.c_str());
        if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) note(Fail("cannot delete", path, s));
        continue;
      }
      RegKey opened;
      LSTATUS s = RegOpenKeyExA(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, opened.Put());
      if (s == ERROR_FILE_NOT_FOUND) continue;
      if (s != ERROR_SUCCESS) {
        note(Fail("cannot open", path, s));
        continue;
      }
      // Subkeys are removed first, so the emptiness test below sees only what the script does not
      // describe. A key that is missing or cannot be opened skips everything the script lists
      // under it.
      note(Unregister(opened.Get(), key.subkeys, path));
      const bool keep = key.flag == RegistryKeyFlag::kNoRemove;
      for (const RegistryScriptValue& v : key.values) {
        if (keep && v.name.empty()) continue;  // the default value belongs to the key that stays
        s = RegDeleteValueA(opened.Get(), v.name.c_str());
        if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) note(Fail("cannot delete value '" + v.name + "' of", path, s));
      }
      if (keep) continue;
      DWORD subkeys = 0;
      DWORD values = 0;
      s = RegQueryInfoKeyA(opened.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                           nullptr, nullptr, nullptr);
      if (s != ERROR_SUCCESS) {
        note(Fail("cannot read", path, s));
        continue;
      }
      if (subkeys != 0 || values != 0) continue;  // holds what someone else wrote
      // The handle is closed before the key is deleted through its parent.
      opened.Reset();
      s = RegDeleteKeyA(parent, key.name.c_str());
      if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) note(Fail("cannot delete", path, s));
    }
    return first;
  }

  HRESULT Fail(const std::string& what, const std::string& path, LSTATUS status) {
    // Only the first message is kept. Later failures still return their own HRESULT, converted
    // from the registry status.
    if (m_error.empty()) m_error = what + " " + path + " (registry error " + std::to_string(status) + ")";
    return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status));
  }

 private:
  std::string& m_error;
};

// The subkey of HKEY_CURRENT_USER that stands in for HKCR in per-user mode.
constexpr const char* kUserClasses = "Software\\Classes";

}  // namespace

// ---------------------------------------------------------------- public
HRESULT ParseRegistryScript(std::string_view text, RegistryScript& script, std::string* error) {
  // The script is cleared at the start and again on failure, so a partial tree is never returned.
  // With a null error, the reason is simply dropped.
  script.roots.clear();
  std::string why;
  std::vector<Token> tokens;
  if (Tokenize(text, tokens, why) && Parser(tokens, why).ParseScript(script)) return S_OK;
  script.roots.clear();
  if (error != nullptr) *error = why;
  return kRegistryScriptInvalid;
}

void Registrar::AddReplacement(std::string_view name, std::string_view text) {
  // A name already present, compared without regard to case, gets the new text. Otherwise the pair
  // is appended, so names stay unique.
  for (auto& r : m_replacements) {
    if (EqualNoCase(r.first, name)) {
      r.second = text;
      return;
    }
  }
  m_replacements.emplace_back(name, text);
}

HRESULT Registrar::StringRegister(std::string_view text) {
  RegistryScript script;
  // The error text is cleared first, so ErrorText describes only this call. A parse failure
  // returns before the registry is touched.
  m_error.clear();
  if (const HRESULT hr = ParseRegistryScript(text, script, &m_error); FAILED(hr)) return hr;
  return Apply(script, true);
}

HRESULT Registrar::StringUnregister(std::string_view text) {
  RegistryScript script;
  m_error.clear();
  if (const HRESULT hr = ParseRegistryScript(text, script, &m_error); FAILED(hr)) return hr;
  return Apply(script, false);
}

HRESULT Registrar::Register(const RegistryScript& script) {
  m_error.clear();
  return Apply(script, true);
}

HRESULT Registrar::Unregister(const RegistryScript& script) {
  m_error.clear();
  return Apply(script, false);
}

// Resolves every root into a local copy, then registers or unregisters the roots in order.
// Register returns the first failure at once. Unregister records the first failure and goes on
// with the next root.
HRESULT Registrar::Apply(const RegistryScript& script, bool bRegister) {
  // Every replacement is made before the registry is touched.
  std::vector<RegistryScriptRoot> roots(script.roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    roots[i].root = script.roots[i].root;
    roots[i].keys.resize(script.roots[i].keys.size());
    for (std::size_t k = 0; k < roots[i].keys.size(); ++k)
      if (!ResolveKey(script.roots[i].keys[k], m_replacements, RootName(roots[i].root), roots[i].keys[k], m_error))
        return kRegistryScriptInvalid;
  }

  Applier applier(m_error);
  HRESULT first = S_OK;
  auto note = [&first](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  };
  for (const RegistryScriptRoot& root : roots) {
    HKEY parent = root.root;
    std::string rootPath = RootName(root.root);
    RegKey userClasses;
    // In per-user mode, HKCR keys go under HKEY_CURRENT_USER\Software\Classes, and messages show
    // that path.
    if (root.root == HKEY_CLASSES_ROOT && m_perUser) {
      rootPath = std::string("HKCU\\") + kUserClasses;
      // Registration creates the classes key if it is missing; unregistration only opens it.
      const LSTATUS s = bRegister ? RegCreateKeyExA(HKEY_CURRENT_USER, kUserClasses, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                    KEY_ALL_ACCESS, nullptr, userClasses.Put(), nullptr)
                                  : RegOpenKeyExA(HKEY_CURRENT_USER, kUserClasses, 0, KEY_ALL_ACCESS, userClasses.Put());
      if (!bRegister && s == ERROR_FILE_NOT_FOUND) continue;  // nothing was registered for this user
      if (s != ERROR_SUCCESS) {
        const HRESULT hr = applier.Fail(bRegister ? "cannot create" : "cannot open", rootPath, s);
        // Registration stops here; unregistration records the failure and skips only this root.
        if (bRegister) return hr;
        note(hr);
        continue;
      }
      parent = userClasses.Get();
    }
    if (bRegister) {
      if (const HRESULT hr = applier.Register(parent, root.keys, rootPath); FAILED(hr)) return hr;
    } else {
      note(applier.Unregister(parent, root.keys, rootPath));
    }
  }
  // S_OK, or the first failure of an unregistration.
  return first;
}

}  // namespace zv
