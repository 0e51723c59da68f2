/*
 * Emulates the ANSI registry functions on a tree of keys kept in memory and stored in a text file,
 * which is read on first use and rewritten after each change. Every Reg function except
 * RegCloseKey takes the one process-wide lock and calls Resolve, which loads the file through
 * EnsureLoaded when needed and maps the handle to a key. Predefined handles name the two roots,
 * with HKEY_CLASSES_ROOT standing for HKEY_LOCAL_MACHINE\SOFTWARE\Classes; any other handle is a
 * number in a table. Keys are owned by shared pointers from their parent and from each handle, so
 * a removed key lives on, flagged deleted, while handles to it remain. Changes go through Changed,
 * which serializes the whole tree to a temporary file and renames it over the old one; Parse reads
 * that format back.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// ---------------------------------------------------------------- the tree
struct Value {
  // Kept with the spelling it was first set with; lookups by name ignore case through EqualNoCase.
  std::string name;
  // A REG_ constant, or any 32-bit number read from a raw line.
  DWORD type;
  // The bytes exactly as stored; the text types parsed from the file end in one NUL, which
  // WriteValue drops and ParseValue adds back.
  std::string data;
};

// One node of the tree; its children are owned through the subkeys map and, while open, also by
// handles.
struct Key {
  std::string name;
  // Raw pointer into the owning parent; null only for the two roots, which Shared, RemoveKey and
  // RegDeleteKeyA rely on.
  Key* parent = nullptr;  // followed only while the key is not deleted
  // Set on a whole subtree by MarkDeleted; Resolve then answers ERROR_KEY_DELETED for every handle
  // still holding such a key.
  bool deleted = false;
  // The map key is Fold(name), so lookups ignore case while Key::name keeps the spelling; the map
  // order is also the enumeration order of RegEnumKeyExA.
  std::map<std::string, std::shared_ptr<Key>> subkeys;  // by folded name
  // A vector searched linearly; its order is the index order of RegEnumValueA, and erasing one
  // shifts the later ones down.
  std::vector<Value> values;                            // in the order first set
};

// What a handle number stands for: the shared pointer keeps the key alive after it leaves the
// tree.
struct Handle {
  std::shared_ptr<Key> key;
  // Only the six key-specific bits that EffectiveAccess kept.
  REGSAM access;
};

// Failed is sticky: EnsureLoaded returns the stored failure on every call until ResetRegistry sets
// Unloaded again.
enum class Status { Unloaded, Ready, Failed };

// All fields are read and written only under mutex.
struct Registry {
  std::mutex mutex;
  Status status = Status::Unloaded;
  std::string explicitFile;  // set by ResetRegistry; empty: from the environment
  std::string file;          // the file in use once loaded
  // The status every call returns while status is Failed.
  LSTATUS failure = ERROR_SUCCESS;
  // The last load or save problem as text; nothing clears it except ResetRegistry, so it may
  // describe an old failure.
  std::string errorText;
  std::shared_ptr<Key> machine;
  std::shared_ptr<Key> user;
  // Keyed by the handle number handed out by NewHandle; RegCloseKey erases the entry.
  std::unordered_map<std::uintptr_t, Handle> handles;
  // Starts well above zero and only grows, also across ResetRegistry, so a number is never handed
  // out twice.
  std::uintptr_t nextHandle = 0x1000;
  // Set by Changed, cleared by a successful Save; stays true after a failed save so that
  // RegFlushKey tries again.
  bool dirty = false;
};

Registry& TheRegistry() {
  // Never destroyed: keys may still be closed from other modules' static
  // destructors at exit.
  static Registry* registry = new Registry;
  // The pointer is never deleted, so the reference stays valid for the whole life of the process.
  return *registry;
}

// The root names, used both as the first token of each key line and as the roots' Key::name.
constexpr std::string_view kMachineName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kUserName = "HKEY_CURRENT_USER";
// The first token of the file's header line; Serialize and Parse both pair it with version 1.
constexpr std::string_view kHeader = "zvscope-registry";

// Folds bytes 'A'..'Z' and 0xC0..0xDE except 0xD7 by adding 0x20, e.g. 'K' (0x4B) to 'k' (0x6B)
// and 0xC9 to 0xE9; all other bytes, including 0xD7, come back unchanged.
char FoldChar(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) return static_cast<char>(u + 0x20);
  return c;
}

// The folded form is the key of Key::subkeys, so "Software" and "SOFTWARE" name the same child.
std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldChar(c);
  return folded;
}

// The value-name counterpart of Fold: equal length and equal bytes after FoldChar.
bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  return true;
}

// A root has no parent, which is how roots are told apart from other keys.
std::shared_ptr<Key> NewRoot(std::string_view name) {
  auto key = std::make_shared<Key>();
  key->name = name;
  return key;
}

// Case is ignored because the search key is folded the same way the map keys are.
Key* FindSubkey(Key* key, std::string_view name) {
  const auto it = key->subkeys.find(Fold(name));
  return it == key->subkeys.end() ? nullptr : it->second.get();
}

// emplace does not replace an existing entry, so callers use this only after FindSubkey found
// nothing; the returned pointer is owned by key's map.
Key* AddSubkey(Key* key, std::string_view name) {
  auto child = std::make_shared<Key>();
  child->name = name;
  child->parent = key;
  Key* raw = child.get();
  key->subkeys.emplace(Fold(name), std::move(child));
  return raw;
}

// Used by Parse and for HKEY_CLASSES_ROOT, where a missing key is simply made.
Key* FindOrAddSubkey(Key* key, std::string_view name) {
  Key* child = FindSubkey(key, name);
  return child != nullptr ? child : AddSubkey(key, name);
}

// Returns the first case-insensitive match; Parse refuses duplicate names and RegSetValueExA
// overwrites in place, so there is at most one.
Value* FindValue(Key* key, std::string_view name) {
  for (Value& v : key->values)
    if (EqualNoCase(v.name, name)) return &v;
  return nullptr;
}

// The whole subtree is flagged so that handles open on any descendant also report
// ERROR_KEY_DELETED.
void MarkDeleted(Key* key) {
  key->deleted = true;
  for (auto& [name, child] : key->subkeys) MarkDeleted(child.get());
}

// Removes a key (not a root) with everything below it.
void RemoveKey(Key* key) {
  // Marks before erasing, because the erase may free the key when no handle holds it, after which
  // it must not be touched.
  MarkDeleted(key);
  // parent is read before the erase for the same reason.
  Key* parent = key->parent;
  parent->subkeys.erase(Fold(key->name));  // may free key
}

// Drops everything below the key but keeps the key itself, so it works on roots too; the result
// tells RegDeleteTreeA whether there was anything to save.
bool ClearKey(Key* key) {
  const bool changed = !key->subkeys.empty() || !key->values.empty();
  // Children may still be held by handles, so they are flagged before the map releases them.
  for (auto& [name, child] : key->subkeys) MarkDeleted(child.get());
  key->subkeys.clear();
  key->values.clear();
  return changed;
}

// Splits a subkey path at '\'. One trailing '\' is allowed; any other empty
// component is ERROR_BAD_PATHNAME.
LSTATUS SplitPath(LPCSTR subKey, std::vector<std::string_view>& parts) {
  parts.clear();
  // A null or empty path gives no parts, meaning the base key itself.
  if (subKey == nullptr || *subKey == '\0') return ERROR_SUCCESS;
  // The parts are views into subKey and are valid only while the caller's string is.
  std::string_view path = subKey;
  // Only one separator is stripped: "A\B\" gives A and B, while "A\\B" or a lone "\" leaves an
  // empty part and fails below.
  if (path.back() == '\\') path.remove_suffix(1);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = path.find('\\', pos);
    // With end equal to npos the length is npos too, so substr takes the rest of the path.
    const std::string_view part = path.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    parts.push_back(part);
    if (end == std::string_view::npos) return ERROR_SUCCESS;
    pos = end + 1;
  }
}

// ---------------------------------------------------------------- the file
std::string SecureEnv(const char* name) {
  // secure_getenv returns null in secure-execution processes, so such a process ignores the
  // variables; unset and empty both become "".
  const char* value = ::secure_getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Takes HOME only when it is an absolute path, otherwise the password database entry for the real
// user; returns "" when neither gives an absolute folder.
std::string HomeDirectory() {
  std::string home = SecureEnv("HOME");
  if (!home.empty() && home.front() == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  // Fixed buffer for getpwuid_r; if the entry does not fit, the call fails and the result is "".
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// Writes text as a quoted string in the escapes Tokenize reads back: a TAB becomes \t, byte 0x05
// becomes \x05 and byte 0xE9 becomes \xE9, so any bytes round-trip.
void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u >= 0x7F) {
          out += "\\x";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Two lowercase digits per byte, e.g. bytes 0x01 0xFF give "01ff"; ParseHex reads either case.
std::string Hex(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (const char c : data) {
    const auto u = static_cast<unsigned char>(c);
    out += kHex[u >> 4];
    out += kHex[u & 0xF];
  }
  return out;
}

// Byte 0 is the lowest: the bytes 01 02 00 00 give 0x0201, which is 513.
std::uint64_t LittleEndian(std::string_view data) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = data.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(data[i]);
  return v;
}

// The inverse of LittleEndian: 513 with 4 bytes gives 01 02 00 00.
std::string ToLittleEndian(std::uint64_t v, std::size_t bytes) {
  std::string data(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return data;
}

// Writes the readable form only when it will parse back to the same bytes; anything else becomes a
// raw line with the type number and hex data.
void WriteValue(std::string& out, const Value& v) {
  out += "value ";
  AppendEscaped(out, v.name);
  const bool text = v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ;
  // A text value is written as text only when it ends in NUL; that NUL is dropped here and
  // appended again by ParseValue, so the stored bytes are the same after a reload.
  if (text && !v.data.empty() && v.data.back() == '\0') {
    out += v.type == REG_SZ ? " sz " : v.type == REG_EXPAND_SZ ? " expand_sz " : " multi_sz ";
    AppendEscaped(out, std::string_view(v.data).substr(0, v.data.size() - 1));
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    out += " dword " + std::to_string(LittleEndian(v.data));
  } else if (v.type == REG_QWORD && v.data.size() == 8) {
    out += " qword " + std::to_string(LittleEndian(v.data));
  } else if (v.type == REG_BINARY) {
    out += " binary \"" + Hex(v.data) + '"';
  } else {
    out += " raw " + std::to_string(v.type) + " \"" + Hex(v.data) + '"';
  }
  out += '\n';
}

// Writes a key line for every key with values and for every leaf; the keys
// between come back as the parents of those.
void WriteKey(std::string& out, const Key& key, std::vector<std::string_view>& path) {
  // path.size() > 1 keeps a root without values from writing a bare line; a leaf with no values
  // still gets a line so that empty keys survive a reload.
  if (!key.values.empty() || (key.subkeys.empty() && path.size() > 1)) {
    out += "key";
    for (const std::string_view part : path) {
      out += ' ';
      AppendEscaped(out, part);
    }
    out += '\n';
    // Value lines directly follow their key line, which Parse needs because a value belongs to the
    // last key line read.
    for (const Value& v : key.values) WriteValue(out, v);
  }
  // Children come out in folded-name order, the order of the map.
  for (const auto& [folded, child] : key.subkeys) {
    path.push_back(child->name);
    WriteKey(out, *child, path);
    path.pop_back();
  }
}

// Needs both roots to exist, as they do once EnsureLoaded has run; the header line is the one
// Parse checks first.
std::string Serialize(const Registry& reg) {
  std::string out;
  out += kHeader;
  out += " 1\n";
  out += "# Registry of the ZorvekScope driver library; written by the library.\n";
  for (const Key* root : {reg.machine.get(), reg.user.get()}) {
    std::vector<std::string_view> path{root->name};
    WriteKey(out, *root, path);
  }
  return out;
}

// Creates the folders on the way to file (mode 0700).
bool MakeParents(const std::string& file) {
  const std::string dir = zv::PathRemoveFileSpec(file);
  if (dir.empty() || dir == "/") return true;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    // A path that exists but is not a folder fails with errno set to ENOTDIR, so the message names
    // that reason.
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (!MakeParents(dir)) return false;
  // EEXIST counts as success, since another process may have made the folder between the stat and
  // the mkdir.
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// write may take only part of the data or be interrupted; the loop goes on until all is written or
// a real error occurs.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The GNU strerror_r returns a pointer that may point into buffer; it is copied into the result
// before buffer goes away.
std::string ErrnoText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

// Replaces the file as a whole: the text goes to a temporary file in the same folder, is flushed
// to disk and then renamed over the target, so readers see either the old or the new file.
LSTATUS Save(Registry& reg) {
  if (reg.file.empty()) {
    reg.errorText = "no registry file: set ZVSCOPE_REGISTRY_FILE or HOME";
    return ERROR_REGISTRY_IO_FAILED;
  }
  // Write through a symbolic link to the file it names.
  std::string target = reg.file;
  char resolved[PATH_MAX];
  // When the file does not exist yet realpath fails and the name is used as it stands.
  if (::realpath(reg.file.c_str(), resolved) != nullptr) target = resolved;

  auto fail = [&](const std::string& what, int error) {
    reg.errorText = target + ": " + what + ": " + ErrnoText(error);
    return ERROR_REGISTRY_IO_FAILED;
  };
  if (!MakeParents(target)) return fail("cannot create its folder", errno);
  // mkostemp replaces the six X with a unique suffix; staying in the target's folder keeps the
  // rename on one file system.
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create a temporary file", errno);
  struct stat old {};
  // Carries over the old file's permission bits; a new file keeps the mode mkostemp gave it.
  if (::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  const std::string text = Serialize(reg);
  // fsync before the rename, so the name never points at contents that are not yet on disk.
  if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
    // errno is saved first because close and unlink may change it.
    const int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("cannot write", e);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return fail("cannot replace the file", e);
  }
  // Flushing the folder makes the rename itself durable; a failure here is ignored.
  const int dirFd = ::open(zv::PathRemoveFileSpec(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  // dirty is cleared only on a fully successful save.
  reg.dirty = false;
  return ERROR_SUCCESS;
}

// Records a change and writes the file.
LSTATUS Changed(Registry& reg) {
  // A failed save leaves the change in memory and dirty set; the caller then returns the save
  // error although the change took effect.
  reg.dirty = true;
  return Save(reg);
}

// ---------------------------------------------------------------- parsing
struct Token {
  bool quoted;
  std::string text;
};

// Also serves decimal parsing: ParseNumber rejects any digit not below the base.
int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line into bare words and quoted strings; false with a reason when
// the line is malformed.
bool Tokenize(std::string_view line, std::vector<Token>& tokens, std::string& error) {
  tokens.clear();
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) return true;
    // A token is quoted exactly when it starts with a double quote.
    Token token{line[i] == '"', {}};
    if (!token.quoted) {
      while (i < line.size() && !blank(line[i]) && line[i] != '"') token.text += line[i++];
    } else {
      ++i;
      for (;;) {
        if (i == line.size()) {
          error = "a string has no closing quote";
          return false;
        }
        const char c = line[i++];
        if (c == '"') break;
        if (c != '\\') {
          token.text += c;
          continue;
        }
        if (i == line.size()) {
          error = "a string ends in a lone backslash";
          return false;
        }
        const char e = line[i++];
        switch (e) {
          case '\\': token.text += '\\'; break;
          case '"': token.text += '"'; break;
          case 'n': token.text += '\n'; break;
          case 'r': token.text += '\r'; break;
          case 't': token.text += '\t'; break;
          case 'x': {
            const int hi = i < line.size() ? HexDigit(line[i]) : -1;
            const int lo = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
            if (hi < 0 || lo < 0) {
              error = "\\x must be followed by two hex digits";
              return false;
            }
            // Any byte can be written this way, \x00 included.
            token.text += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
          }
          default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
      }
    }
    // Whatever follows a token must be a blank or the end of the line.
    if (i < line.size() && !blank(line[i])) {
      error = "entries must be separated by blanks";
      return false;
    }
    tokens.push_back(std::move(token));
  }
}

// Reads decimal, or hex after 0x; a sign, a quoted token or a bare "0x" fails.
bool ParseNumber(const Token& token, std::uint64_t max, std::uint64_t& value) {
  if (token.quoted || token.text.empty()) return false;
  std::string_view text = token.text;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  value = 0;
  for (const char c : text) {
    const int d = HexDigit(c);
    if (d < 0 || d >= base) return false;
    // Rejects the digit that would pass max: with max 0xFFFFFFFF, "4294967295" is accepted, but
    // "4294967296" fails at the last digit since 429496729 > (4294967295 - 6) / 10 = 429496728.
    if (value > (max - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  return true;
}

// Needs a quoted string of an even number of hex digits; "" is accepted and gives empty data.
bool ParseHex(const Token& token, std::string& data) {
  if (!token.quoted || token.text.size() % 2 != 0) return false;
  data.clear();
  for (std::size_t i = 0; i < token.text.size(); i += 2) {
    const int hi = HexDigit(token.text[i]);
    const int lo = HexDigit(token.text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    data += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// Parses the tokens of one value line ("value" first) into v; false with a reason.
bool ParseValue(const std::vector<Token>& t, Value& v, std::string& error) {
  // t[0] is the word value, checked by Parse; the name must be quoted and the kind bare.
  if (t.size() < 4 || !t[1].quoted || t[2].quoted) {
    error = "a value line is: value \"name\" kind data";
    return false;
  }
  v.name = t[1].text;
  const std::string& kind = t[2].text;
  // raw lines carry a type number before the data, so they have one entry more.
  const std::size_t expected = kind == "raw" ? 5 : 4;
  if (t.size() != expected) {
    error = "wrong number of entries for a " + kind + " value";
    return false;
  }
  if (kind == "sz" || kind == "expand_sz" || kind == "multi_sz") {
    if (!t[3].quoted) {
      error = "the data of a " + kind + " value is a quoted string";
      return false;
    }
    v.type = kind == "sz" ? REG_SZ : kind == "expand_sz" ? REG_EXPAND_SZ : REG_MULTI_SZ;
    v.data = t[3].text;
    // Restores the terminator WriteValue dropped: "abc" is stored as 4 bytes, a, b, c and NUL.
    v.data += '\0';
    return true;
  }
  if (kind == "dword" || kind == "qword") {
    const bool dword = kind == "dword";
    std::uint64_t n = 0;
    // The bound makes a dword over 32 bits fail rather than wrap.
    if (!ParseNumber(t[3], dword ? 0xFFFFFFFFu : ~std::uint64_t{0}, n)) {
      error = "the data of a " + kind + " value is a number that fits in " + (dword ? "32" : "64") + " bits";
      return false;
    }
    v.type = dword ? REG_DWORD : REG_QWORD;
    v.data = ToLittleEndian(n, dword ? 4 : 8);
    return true;
  }
  if (kind == "binary") {
    v.type = REG_BINARY;
    if (!ParseHex(t[3], v.data)) {
      error = "the data of a binary value is a quoted string of hex digit pairs";
      return false;
    }
    return true;
  }
  if (kind == "raw") {
    std::uint64_t type = 0;
    if (!ParseNumber(t[3], 0xFFFFFFFFu, type)) {
      error = "the type of a raw value is a 32-bit number";
      return false;
    }
    v.type = static_cast<DWORD>(type);
    if (!ParseHex(t[4], v.data)) {
      error = "the data of a raw value is a quoted string of hex digit pairs";
      return false;
    }
    return true;
  }
  error = "unknown value kind \"" + kind + "\"";
  return false;
}

// Fills reg's roots from the text; false with "line N: reason". A text without
// any entry (empty, or only blank and comment lines) is an empty registry.
bool Parse(Registry& reg, std::string_view text, std::string& error) {
  // current is the key named by the last key line; value lines attach to it.
  bool headerSeen = false;
  Key* current = nullptr;
  std::vector<Token> tokens;
  std::string reason;
  std::size_t lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++lineNumber;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // On the last line without a newline, pos passes the end and the loop stops.
    pos = end + 1;
    // Lines may end in CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t");
    // Only a '#' as the first non-blank character starts a comment; elsewhere it is part of a
    // token.
    if (first == std::string_view::npos || line[first] == '#') continue;

    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    };
    if (!Tokenize(line, tokens, reason)) return fail(reason);
    // tokens is not empty here, since the line has a non-blank character and Tokenize succeeded.
    const Token& head = tokens[0];
    // The header must be the first line that is not blank or a comment.
    if (!headerSeen) {
      if (head.quoted || head.text != kHeader) return fail("the file does not begin with \"zvscope-registry 1\"");
      if (tokens.size() != 2 || tokens[1].quoted || tokens[1].text != "1")
        return fail("unsupported registry file version");
      headerSeen = true;
    } else if (!head.quoted && head.text == "key") {
      if (tokens.size() < 2) return fail("a key line names a root and a path");
      for (std::size_t i = 1; i < tokens.size(); ++i) {
        if (!tokens[i].quoted) return fail("key names are quoted strings");
        // The root token is exempt because it is only compared with the two root names below.
        if (i > 1 && (tokens[i].text.empty() || tokens[i].text.find('\\') != std::string::npos))
          return fail("a key name is empty or holds a backslash");
      }
      if (tokens[1].text == kMachineName)
        current = reg.machine.get();
      else if (tokens[1].text == kUserName)
        current = reg.user.get();
      else
        return fail("unknown root \"" + tokens[1].text + "\"");
      // Missing keys on the path are created; a second key line for the same path reuses the key,
      // but a value set twice still fails.
      for (std::size_t i = 2; i < tokens.size(); ++i) current = FindOrAddSubkey(current, tokens[i].text);
    } else if (!head.quoted && head.text == "value") {
      if (current == nullptr) return fail("a value line comes before the first key line");
      Value v;
      if (!ParseValue(tokens, v, reason)) return fail(reason);
      if (FindValue(current, v.name) != nullptr) return fail("the value \"" + v.name + "\" is set twice");
      current->values.push_back(std::move(v));
    } else {
      return fail("unknown entry \"" + head.text + "\"");
    }
  }
  return true;
}

// Reads the whole file; a file that does not exist gives an empty text and true.
bool ReadFile(const std::string& file, std::string& text, int& error) {
  text.clear();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // error keeps ENOENT or ENOTDIR even when the result is true; EnsureLoaded relies on that to
    // skip parsing a missing file.
    error = errno;
    return error == ENOENT || error == ENOTDIR;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      ::close(fd);
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  error = 0;
  return true;
}

// Loads once per ResetRegistry: Ready and Failed return at once, so only the first call after a
// reset reads the file.
LSTATUS EnsureLoaded(Registry& reg) {
  if (reg.status == Status::Ready) return ERROR_SUCCESS;
  if (reg.status == Status::Failed) return reg.failure;

  // An explicit name from ResetRegistry wins over the default from the environment.
  reg.file = reg.explicitFile.empty() ? zv::DefaultRegistryFilePath() : reg.explicitFile;
  if (!reg.file.empty()) {
    // When zv::AbsolutePath gives a name it replaces the stored one, which then stays the same
    // file if the working directory changes later.
    if (std::optional<std::string> absolute = zv::AbsolutePath(reg.file)) reg.file = *absolute;
  }
  reg.machine = NewRoot(kMachineName);
  reg.user = NewRoot(kUserName);
  reg.dirty = false;

  std::string text;
  int error = 0;
  std::string reason;
  // An empty file name skips reading and parsing, giving an empty registry whose every change
  // later fails in Save.
  if (!reg.file.empty() && !ReadFile(reg.file, text, error)) {
    reg.status = Status::Failed;
    reg.failure = ERROR_REGISTRY_IO_FAILED;
    reg.errorText = reg.file + ": cannot read: " + ErrnoText(error);
  } else if (error == 0 && !reg.file.empty() && !Parse(reg, text, reason)) {
    reg.status = Status::Failed;
    reg.failure = ERROR_REGISTRY_CORRUPT;
    reg.errorText = reg.file + ": " + reason;
  } else {
    reg.status = Status::Ready;
    return ERROR_SUCCESS;
  }
  // Fresh empty roots replace whatever a failed parse had filled in, so no partial tree is left.
  reg.machine = NewRoot(kMachineName);
  reg.user = NewRoot(kUserName);
  return reg.failure;
}

// ---------------------------------------------------------------- handles
std::uintptr_t HandleValue(HKEY key) noexcept { return reinterpret_cast<std::uintptr_t>(key); }

bool IsPredefined(HKEY key) noexcept {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

// Keeps the six key-specific bits and maps the generic rights onto them; standard rights are
// dropped, GENERIC_ALL or MAXIMUM_ALLOWED grant all six, and a sam of 0 gives a handle that fails
// every rights check.
REGSAM EffectiveAccess(REGSAM sam) noexcept {
  constexpr REGSAM kSpecific = 0x3F;
  REGSAM access = sam & kSpecific;
  if ((sam & GENERIC_READ) != 0) access |= KEY_READ & kSpecific;
  if ((sam & GENERIC_WRITE) != 0) access |= KEY_WRITE & kSpecific;
  if ((sam & (GENERIC_ALL | MAXIMUM_ALLOWED)) != 0) access |= kSpecific;
  return access;
}

// Returns the parent's owning pointer, so a handle shares ownership of the key; roots give null,
// which is why callers use Resolve's pointer when the key is the base itself.
std::shared_ptr<Key> Shared(Key* key) {
  if (key->parent == nullptr) return nullptr;  // roots are reached by their predefined handles
  return key->parent->subkeys.at(Fold(key->name));
}

struct Resolved {
  LSTATUS status = ERROR_SUCCESS;
  std::shared_ptr<Key> key;
  REGSAM access = 0;
};

// Loads the registry when needed and finds the key behind a handle; when the
// handle grants none of the `needed` access rights, ERROR_ACCESS_DENIED.
Resolved Resolve(Registry& reg, HKEY hKey, REGSAM needed = 0) {
  // Predefined handles get all six rights; other handles get what was recorded when they were
  // opened.
  Resolved r;
  r.status = EnsureLoaded(reg);
  if (r.status != ERROR_SUCCESS) return r;
  r.access = KEY_ALL_ACCESS & 0x3F;
  if (hKey == HKEY_LOCAL_MACHINE) {
    r.key = reg.machine;
  } else if (hKey == HKEY_CURRENT_USER) {
    r.key = reg.user;
  } else if (hKey == HKEY_CLASSES_ROOT) {
    // The Classes key is made in memory on first use without marking the registry dirty; it
    // reaches the file only with a later save.
    Key* software = FindOrAddSubkey(reg.machine.get(), "SOFTWARE");
    r.key = Shared(FindOrAddSubkey(software, "Classes"));
  } else {
    const auto it = reg.handles.find(HandleValue(hKey));
    if (it == reg.handles.end()) {
      r.status = ERROR_INVALID_HANDLE;
      return r;
    }
    r.key = it->second.key;
    r.access = it->second.access;
    // A handle to a removed key stays in the table, so RegCloseKey still accepts it.
    if (r.key->deleted) {
      r.status = ERROR_KEY_DELETED;
      return r;
    }
  }
  // One of the needed bits is enough; each caller asks for a single right.
  if (needed != 0 && (r.access & needed) == 0) r.status = ERROR_ACCESS_DENIED;
  return r;
}

// Each call adds a new table entry, even for a key already open, and each must be closed by its
// own RegCloseKey.
HKEY NewHandle(Registry& reg, std::shared_ptr<Key> key, REGSAM sam) {
  std::uintptr_t value = reg.nextHandle++;
  // A number in the span from HKEY_CLASSES_ROOT's value to HKEY_LOCAL_MACHINE's is skipped, so no
  // handle equals a predefined one.
  if (value >= HandleValue(HKEY_CLASSES_ROOT) && value <= HandleValue(HKEY_LOCAL_MACHINE)) {
    reg.nextHandle = HandleValue(HKEY_LOCAL_MACHINE) + 1;
    value = reg.nextHandle++;
  }
  reg.handles.emplace(value, Handle{std::move(key), EffectiveAccess(sam)});
  return reinterpret_cast<HKEY>(value);
}

// Walks parts down from base; null when a key is missing.
Key* Walk(Key* base, const std::vector<std::string_view>& parts) {
  // An empty parts list returns base itself.
  Key* key = base;
  for (const std::string_view part : parts) {
    key = FindSubkey(key, part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// Copies data out with the convention of RegQueryValueExA.
LSTATUS CopyData(const Value& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  // A data buffer without a size is an error; a null size alone just skips the data.
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  if (lpType != nullptr) *lpType = v.type;
  if (lpcbData == nullptr) return ERROR_SUCCESS;
  const auto size = static_cast<DWORD>(v.data.size());
  // With no buffer only the size is reported, e.g. 4 for a REG_SZ "abc" stored with its NUL.
  if (lpData == nullptr) {
    *lpcbData = size;
    return ERROR_SUCCESS;
  }
  // A buffer too small gets no bytes, only the size it would need.
  if (*lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (size != 0) std::memcpy(lpData, v.data.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

// Copies a name out with the convention of RegEnumKeyExA.
LSTATUS CopyName(const std::string& name, LPSTR buffer, LPDWORD cch) {
  // *cch counts the NUL going in but not coming out: "Foo" needs at least 4 and returns 3. When it
  // is too small, neither buffer nor *cch changes.
  if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------- functions
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR /*lpClass*/, DWORD dwOptions,
                        REGSAM samDesired, LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
  // The result is set to null first, so every failure below leaves it null.
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  // Only the non-volatile option is handled; every key lives in the file.
  if (Reserved != 0 || dwOptions != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  Resolved r = Resolve(reg, hKey);
  if (r.status != ERROR_SUCCESS) return r.status;
  std::vector<std::string_view> parts;
  if (const LSTATUS s = SplitPath(lpSubKey, parts); s != ERROR_SUCCESS) return s;

  Key* key = r.key.get();
  // Walks the part of the path that exists; i ends at the first missing part or at parts.size().
  std::size_t i = 0;
  for (; i < parts.size(); ++i) {
    Key* next = FindSubkey(key, parts[i]);
    if (next == nullptr) break;
    key = next;
  }
  const bool create = i < parts.size();
  // The create right of the base handle is checked only when something must be created; opening an
  // existing path needs none.
  if (create && (r.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
  for (; i < parts.size(); ++i) key = AddSubkey(key, parts[i]);
  if (create) {
    // When the save fails the new keys stay in memory, but no handle is returned.
    if (const LSTATUS s = Changed(reg); s != ERROR_SUCCESS) return s;
  }
  *phkResult = NewHandle(reg, key == r.key.get() ? r.key : Shared(key), samDesired);
  // A key that already existed is reported as opened, even though create was asked for.
  if (lpdwDisposition != nullptr) *lpdwDisposition = create ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// ulOptions is ignored, and the rights of hKey are not checked; only samDesired, through
// EffectiveAccess, limits the new handle.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  Resolved r = Resolve(reg, hKey);
  if (r.status != ERROR_SUCCESS) return r.status;
  std::vector<std::string_view> parts;
  if (const LSTATUS s = SplitPath(lpSubKey, parts); s != ERROR_SUCCESS) return s;
  // A null or empty subkey opens a second handle to the same key.
  Key* key = Walk(r.key.get(), parts);
  if (key == nullptr) return ERROR_FILE_NOT_FOUND;
  *phkResult = NewHandle(reg, key == r.key.get() ? r.key : Shared(key), samDesired);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  // Predefined handles are never in the table and need no closing.
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  // A handle closed twice gives ERROR_INVALID_HANDLE the second time; closing the last handle of a
  // removed key frees that key.
  return reg.handles.erase(HandleValue(hKey)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  if (Reserved != 0) return ERROR_INVALID_PARAMETER;
  // A null buffer with size 0 stores an empty value.
  if (lpData == nullptr && cbData != 0) return ERROR_NOACCESS;
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  Resolved r = Resolve(reg, hKey, KEY_SET_VALUE);
  if (r.status != ERROR_SUCCESS) return r.status;
  // A null name selects the value named "".
  const std::string_view name = lpValueName != nullptr ? lpValueName : "";
  // The bytes are stored as given; a text type without its final NUL is saved in the raw form by
  // WriteValue.
  std::string data(reinterpret_cast<const char*>(lpData), lpData != nullptr ? cbData : 0);
  // Overwriting keeps the value's place in the enumeration order and the spelling of its first
  // name.
  if (Value* v = FindValue(r.key.get(), name)) {
    v->type = dwType;
    v->data = std::move(data);
  } else {
    r.key->values.push_back(Value{std::string(name), dwType, std::move(data)});
  }
  // Every set rewrites the whole file.
  return Changed(reg);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  Resolved r = Resolve(reg, hKey, KEY_QUERY_VALUE);
  if (r.status != ERROR_SUCCESS) return r.status;
  // A null name means the value named "", as in RegSetValueExA.
  const Value* v = FindValue(r.key.get(), lpValueName != nullptr ? lpValueName : "");
  if (v == nullptr) return ERROR_FILE_NOT_FOUND;
  return CopyData(*v, lpType, lpData, lpcbData);
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  Resolved r = Resolve(reg, hKey, KEY_SET_VALUE);
  if (r.status != ERROR_SUCCESS) return r.status;
  std::vector<Value>& values = r.key->values;
  const std::string_view name = lpValueName != nullptr ? lpValueName : "";
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (EqualNoCase(it->name, name)) {
      // Later values move down one index, which shifts any enumeration in progress.
      values.erase(it);
      return Changed(reg);
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  // Unlike RegDeleteTreeA, a null subkey is refused here.
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  Resolved r = Resolve(reg, hKey);
  if (r.status != ERROR_SUCCESS) return r.status;
  std::vector<std::string_view> parts;
  if (const LSTATUS s = SplitPath(lpSubKey, parts); s != ERROR_SUCCESS) return s;
  // A predefined root cannot delete itself; an opened handle with an empty path deletes its own
  // key.
  if (parts.empty() && IsPredefined(hKey)) return ERROR_ACCESS_DENIED;
  Key* key = Walk(r.key.get(), parts);
  if (key == nullptr) return ERROR_FILE_NOT_FOUND;
  // Roots and keys that still have subkeys are refused; no access right of the handle is checked.
  if (key->parent == nullptr || !key->subkeys.empty()) return ERROR_ACCESS_DENIED;
  RemoveKey(key);
  return Changed(reg);
}

LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  Resolved r = Resolve(reg, hKey);
  if (r.status != ERROR_SUCCESS) return r.status;
  std::vector<std::string_view> parts;
  if (const LSTATUS s = SplitPath(lpSubKey, parts); s != ERROR_SUCCESS) return s;
  Key* key = Walk(r.key.get(), parts);
  if (key == nullptr) return ERROR_FILE_NOT_FOUND;
  // With no path the key itself stays and only its contents go; the file is written only when
  // there was something to remove.
  if (parts.empty()) return ClearKey(key) ? Changed(reg) : ERROR_SUCCESS;
  // Handles open on the removed subtree get ERROR_KEY_DELETED from then on.
  RemoveKey(key);
  return Changed(reg);
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  Resolved r = Resolve(reg, hKey, KEY_ENUMERATE_SUB_KEYS);
  if (r.status != ERROR_SUCCESS) return r.status;
  const auto& subkeys = r.key->subkeys;
  // Indexes the subkeys in folded-name order; std::next walks the map, so each call takes time in
  // proportion to dwIndex.
  if (dwIndex >= subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const Key& child = *std::next(subkeys.begin(), static_cast<std::ptrdiff_t>(dwIndex))->second;
  if (const LSTATUS s = CopyName(child.name, lpName, lpcchName); s != ERROR_SUCCESS) return s;
  // Keys have no class and no write time: the class comes back empty and the time zero.
  if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
    lpClass[0] = '\0';
    *lpcchClass = 0;
  }
  if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr)
    return ERROR_INVALID_PARAMETER;
  // Checked here as well as in CopyData so the name is not copied out for a call that must fail.
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  Resolved r = Resolve(reg, hKey, KEY_QUERY_VALUE);
  if (r.status != ERROR_SUCCESS) return r.status;
  const auto& values = r.key->values;
  // Indexes values in the order they were first set.
  if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = values[dwIndex];
  // The name is copied before the data, so on ERROR_MORE_DATA from the data the name buffer is
  // already filled.
  if (const LSTATUS s = CopyName(v.name, lpValueName, lpcchValueName); s != ERROR_SUCCESS) return s;
  return CopyData(v, lpType, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  Resolved r = Resolve(reg, hKey, KEY_QUERY_VALUE);
  if (r.status != ERROR_SUCCESS) return r.status;
  const Key& key = *r.key;
  // Name lengths are in characters without the NUL, data lengths in bytes.
  std::size_t maxSubkey = 0, maxName = 0, maxData = 0;
  for (const auto& [folded, child] : key.subkeys) maxSubkey = std::max(maxSubkey, child->name.size());
  for (const Value& v : key.values) {
    maxName = std::max(maxName, v.name.size());
    maxData = std::max(maxData, v.data.size());
  }
  if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) lpClass[0] = '\0';
  if (lpcchClass != nullptr) *lpcchClass = 0;
  if (lpcSubKeys != nullptr) *lpcSubKeys = static_cast<DWORD>(key.subkeys.size());
  if (lpcbMaxSubKeyLen != nullptr) *lpcbMaxSubKeyLen = static_cast<DWORD>(maxSubkey);
  if (lpcbMaxClassLen != nullptr) *lpcbMaxClassLen = 0;
  if (lpcValues != nullptr) *lpcValues = static_cast<DWORD>(key.values.size());
  if (lpcbMaxValueNameLen != nullptr) *lpcbMaxValueNameLen = static_cast<DWORD>(maxName);
  if (lpcbMaxValueLen != nullptr) *lpcbMaxValueLen = static_cast<DWORD>(maxData);
  if (lpcbSecurityDescriptor != nullptr) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS RegFlushKey(HKEY hKey) {
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  Resolved r = Resolve(reg, hKey);
  if (r.status != ERROR_SUCCESS) return r.status;
  // A save happens only when dirty, which after Changed means only after an earlier save failed.
  return reg.dirty ? Save(reg) : ERROR_SUCCESS;
}

// ---------------------------------------------------------------- zv helpers
namespace zv {

// Returns a REG_SZ or REG_EXPAND_SZ value cut at its first NUL, e.g. the stored bytes abc NUL give
// "abc"; missing keys or values and other types give nullopt, and no expansion is done.
std::optional<std::string> RegGetString(HKEY key, std::string_view subKey, std::string_view valueName) {
  const std::string sub(subKey);
  const std::string name(valueName);
  RegKey opened;
  if (RegOpenKeyExA(key, sub.c_str(), 0, KEY_QUERY_VALUE, opened.Put()) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = REG_NONE;
  DWORD size = 0;
  // The first query only learns the size, in bytes with the NUL.
  if (RegQueryValueExA(opened.Get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // The value may change between the two calls; try again while it grows.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string data(size, '\0');
    const LSTATUS s = RegQueryValueExA(opened.Get(), name.c_str(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(data.data()), &size);
    // On ERROR_MORE_DATA CopyData has put the new size in size, so the next attempt allocates
    // enough; after four attempts the result is nullopt.
    if (s == ERROR_MORE_DATA) continue;
    if (s != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    // size now holds the bytes actually copied.
    data.resize(size);
    if (const std::size_t nul = data.find('\0'); nul != std::string::npos) data.resize(nul);
    return data;
  }
  return std::nullopt;
}

// The order is ZVSCOPE_REGISTRY_FILE as given, then XDG_CONFIG_HOME when it is absolute, then
// HOME's .config folder, each joined with zvscope/registry.txt; "" when no home folder is found.
std::string DefaultRegistryFilePath() {
  std::string named = SecureEnv("ZVSCOPE_REGISTRY_FILE");
  if (!named.empty()) return named;
  std::string base = SecureEnv("XDG_CONFIG_HOME");
  if (base.empty() || base.front() != '/') {
    const std::string home = HomeDirectory();
    if (home.empty()) return {};
    base = PathCombine(home, ".config");
  }
  return PathCombine(base, "zvscope/registry.txt");
}

// The next registry call loads again from file, or from the default path when file is empty;
// unsaved changes are dropped and every open handle becomes invalid.
void ResetRegistry(std::string file) {
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  reg.status = Status::Unloaded;
  reg.explicitFile = std::move(file);
  reg.file.clear();
  reg.failure = ERROR_SUCCESS;
  reg.errorText.clear();
  reg.machine.reset();
  reg.user.reset();
  reg.handles.clear();
  reg.dirty = false;
}

std::string RegistryFilePath() {
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  // After a load this is the name in use, made absolute; before it, the name that would be used,
  // as given.
  if (reg.status != Status::Unloaded) return reg.file;
  return reg.explicitFile.empty() ? DefaultRegistryFilePath() : reg.explicitFile;
}

// Holds the most recent failure until ResetRegistry; a later success does not clear it.
std::string RegistryErrorText() {
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);
  return reg.errorText;
}

}  // namespace zv
