/*
 * Loads an XML configuration store file into an in-memory model that is never changed afterwards,
 * and exposes it through read-only COM objects. ReadStoreBytes reads a regular file up to
 * kMaxConfigStoreFileSize bytes, DecodeStoreText turns UTF-8 or Latin-1 into checked UTF-8 with LF
 * line ends, XmlReader builds an element tree, and StoreBuilder checks ids and idrefs and converts
 * the elements into model::Store. Every fault in the content throws ContentError, which
 * LoadStoreFile turns into kConfigStoreInvalidFile with a message that names the line.
 * CConfigStore keeps the current contents behind a mutex. Each wrapper object it hands out holds a
 * reference to the same immutable store, so those objects keep their snapshot after a later
 * Deserialize.
 */
#include "platform/IviConfigStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/IviRoot.h"
#include "platform/OleAuto.h"
#include "platform/Registry.h"
#include "platform/Windows.h"

namespace {

// ---------------------------------------------------------------- text helpers
// A fault in the content of a store file: the line (1-based) and what is
// wrong, in UTF-8.
struct ContentError {
  int line;
  std::string problem;
};

// Never returns. Every stage from decoding to building throws this one type, so LoadStoreFile
// needs a single catch to report a faulty file.
[[noreturn]] void Fail(int line, std::string problem) { throw ContentError{line, std::move(problem)}; }

// '\r' is not listed because DecodeStoreText has already turned every CR into LF. DeclaredEncoding
// runs before that step and tests '\r' itself.
bool IsXmlSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n'; }

// The Char production of XML 1.0. It excludes NUL and the other controls below 0x20 except tab, LF
// and CR, as well as surrogates and U+FFFE and U+FFFF.
bool IsXmlChar(char32_t c) noexcept {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Writes 1 to 4 bytes, chosen by the value's range. Example: U+00E9 gives 0xC0 | (0xE9 >> 6) =
// 0xC3, then 0x80 | 0x29 = 0xA9. Both callers have already checked c with IsXmlChar.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; 0 when it is not valid UTF-8
// (overlong forms, surrogates and values above U+10FFFF are not).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& c) noexcept {
  // Requires i < text.size(). Lead bytes 0x80 to 0xC1 and 0xF5 and up are rejected at once. The
  // min check catches the overlong 3- and 4-byte forms, such as E0 80 80, which decodes to 0 and
  // is below 0x800.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    c = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, not read past the end.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

// Valid UTF-8 to UTF-16.
std::u16string Utf8ToUtf16(std::string_view text) {
  // Each UTF-8 byte gives at most one UTF-16 unit, so reserving the byte count is always enough.
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(text, i, c);
    if (length == 0) {  // not reached for checked text; keep going
      out += u'?';
      ++i;
      continue;
    }
    // Code points above the BMP become a surrogate pair. Example: U+1F600 minus 0x10000 is 0xF600,
    // which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

// Returns a view into the same storage; only space, tab and LF count as XML white space here.
std::string_view TrimXmlSpace(std::string_view text) noexcept {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

using zv::EqualsNoCase;

// Text from the file quoted for a message, cut at about 60 bytes on a
// character boundary.
std::string Quote(std::string_view text) {
  // When text is longer, cut moves back over continuation bytes (10xxxxxx) so that the quote never
  // ends in the middle of a character. Example: if byte 60 continues a character that starts at
  // byte 59, 59 bytes are shown, followed by "...".
  constexpr std::size_t kShown = 60;
  std::string out = "\"";
  if (text.size() <= kShown) {
    out += text;
  } else {
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    out += text.substr(0, cut);
    out += "...";
  }
  return out + "\"";
}

// ---------------------------------------------------------------- decoding
enum class Encoding { kUtf8, kLatin1 };

// The encoding that the XML declaration at the start names (UTF-8 without one).
Encoding DeclaredEncoding(std::string_view bytes) {
  // Any declaration that is malformed or has no encoding counts as UTF-8; XmlReader reports
  // malformed declarations later, with a line number.
  if (!bytes.starts_with("<?xml")) return Encoding::kUtf8;
  const std::size_t end = bytes.find("?>");
  if (end == std::string_view::npos) return Encoding::kUtf8;  // the reader reports it
  std::string_view declaration = bytes.substr(0, end);
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return Encoding::kUtf8;
  // Skips the eight letters of "encoding" before the optional space and the '='.
  at += 8;
  while (at < declaration.size() && (IsXmlSpace(declaration[at]) || declaration[at] == '\r')) ++at;
  if (at >= declaration.size() || declaration[at] != '=') return Encoding::kUtf8;
  ++at;
  while (at < declaration.size() && (IsXmlSpace(declaration[at]) || declaration[at] == '\r')) ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return Encoding::kUtf8;
  const char quote = declaration[at++];
  const std::size_t close = declaration.find(quote, at);
  if (close == std::string_view::npos) return Encoding::kUtf8;
  const std::string_view name = declaration.substr(at, close - at);
  // Names are compared without regard to case. US-ASCII is read as UTF-8, which it is a subset of.
  for (const char* utf8 : {"UTF-8", "UTF8", "US-ASCII", "ASCII"})
    if (EqualsNoCase(name, utf8)) return Encoding::kUtf8;
  for (const char* latin1 : {"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "LATIN1", "LATIN-1"})
    if (EqualsNoCase(name, latin1)) return Encoding::kLatin1;
  Fail(1, "the encoding " + Quote(name) + " is not supported (UTF-8, US-ASCII and ISO-8859-1 are)");
}

// The file's text as UTF-8 with every line end (CR LF, CR, LF) made one LF,
// checked to hold only characters that XML allows.
std::string DecodeStoreText(std::string_view bytes) {
  // A UTF-8 byte order mark is dropped before the declaration is looked for, so a file that starts
  // with one still has "<?xml" at offset 0.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE"))
    Fail(1, "the file is in UTF-16; the store is read in UTF-8");
  const Encoding encoding = DeclaredEncoding(bytes);

  std::string out;
  out.reserve(bytes.size());
  int line = 1;
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c = 0;
    std::size_t length = 1;
    // In Latin-1 every byte is its own code point. It is re-encoded below, so 0xE9 becomes the two
    // UTF-8 bytes C3 A9.
    if (encoding == Encoding::kLatin1) {
      c = static_cast<unsigned char>(bytes[i]);
    } else {
      length = DecodeUtf8(bytes, i, c);
      if (length == 0) Fail(line, "the bytes are not valid UTF-8");
    }
    i += length;
    if (c == '\r') {
      if (i < bytes.size() && bytes[i] == '\n') ++i;
      c = '\n';
    }
    // Runs after the line-end step, so a CR never reaches this check. NUL and other forbidden
    // controls stop loading at their line.
    if (!IsXmlChar(c)) {
      char text[64];
      std::snprintf(text, sizeof text, "the character U+%04X is not allowed in XML", static_cast<unsigned>(c));
      Fail(line, text);
    }
    if (c == '\n') ++line;
    AppendUtf8(out, c);
  }
  return out;
}

// ---------------------------------------------------------------- XML reader
struct XmlElement {
  // Element name, attributes and text are copies of the decoded text, so the tree does not depend
  // on the buffer it was read from.
  std::string name;
  int line = 0;
  // Kept in document order; ReadAttributes ensures that no name appears twice.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // the character data directly inside, UTF-8
  std::vector<std::unique_ptr<XmlElement>> children;

  // The first match, or null.
  const std::string* Attribute(std::string_view attribute) const {
    for (const auto& [key, value] : attributes)
      if (key == attribute) return &value;
    return nullptr;
  }
  // The first child with this name, or null. A second child of the same name is never seen by the
  // StringOf and IntegerOf helpers.
  const XmlElement* Child(std::string_view childName) const {
    for (const auto& child : children)
      if (child->name == childName) return child.get();
    return nullptr;
  }
};

// Any byte from 0x80 up is accepted, so non-ASCII names pass without their characters being
// checked.
bool IsNameStart(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameChar(char c) noexcept { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Reads one document from decoded text (see DecodeStoreText) into a tree of
// elements. Nesting is bounded by kMaxConfigStoreDepth; every fault ends the
// reading with a ContentError.
class XmlReader {
 public:
  // Holds only a view, so the decoded text must outlive the reader.
  explicit XmlReader(std::string_view text) : m_text(text) {}

  std::unique_ptr<XmlElement> ReadDocument() {
    // The declaration is only recognized at offset 0, followed by white space or '?'. Later,
    // "<?xml" is rejected by SkipProcessingInstruction.
    if (LookingAt("<?xml") && (IsXmlSpace(Peek(5)) || Peek(5) == '?')) {
      Advance(5);
      ReadUntil("?>", 1, "the XML declaration is not closed with ?>");
    }
    std::unique_ptr<XmlElement> root;
    // Comments and processing instructions may stand before and after the root. Anything else
    // outside the root, including a second element, is a fault.
    for (;;) {
      SkipSpace();
      if (AtEnd()) break;
      if (LookingAt("<!--")) {
        SkipComment();
      } else if (LookingAt("<!DOCTYPE")) {
        Fail(m_line, "document type declarations are not supported");
      } else if (LookingAt("<?")) {
        SkipProcessingInstruction();
      } else if (Peek() == '<' && IsNameStart(Peek(1))) {
        if (root) Fail(m_line, "a second root element follows the root element <" + root->name + ">");
        // The root counts as depth 1 against kMaxConfigStoreDepth.
        root = ReadElement(1);
      } else if (root) {
        Fail(m_line, "only comments and processing instructions may follow the root element");
      } else {
        Fail(m_line, "the file does not start with an element");
      }
    }
    if (!root) Fail(m_line, "the file holds no element");
    return root;
  }

 private:
  bool AtEnd() const noexcept { return m_pos >= m_text.size(); }
  // Returns '\0' past the end. This cannot be confused with text, because DecodeStoreText rejects
  // NUL.
  char Peek(std::size_t ahead = 0) const noexcept {
    return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
  }
  bool LookingAt(std::string_view s) const noexcept { return m_text.substr(m_pos).starts_with(s); }
  // Every move through the text goes through here so that m_line counts each LF passed. It stops
  // at the end rather than running past it.
  void Advance(std::size_t n) noexcept {
    for (; n > 0 && m_pos < m_text.size(); --n, ++m_pos)
      if (m_text[m_pos] == '\n') ++m_line;
  }
  // Tells whether any white space was skipped; ReadAttributes relies on this to require space
  // before each attribute.
  bool SkipSpace() noexcept {
    const std::size_t start = m_pos;
    while (!AtEnd() && IsXmlSpace(Peek())) Advance(1);
    return m_pos != start;
  }

  // The text up to `terminator`, which is consumed too.
  std::string_view ReadUntil(std::string_view terminator, int startLine, const char* problem) {
    // A missing terminator is reported at startLine, where the construct began, not at the end of
    // the file.
    const std::size_t end = m_text.find(terminator, m_pos);
    if (end == std::string_view::npos) Fail(startLine, problem);
    const std::string_view text = m_text.substr(m_pos, end - m_pos);
    Advance(text.size() + terminator.size());
    return text;
  }

  std::string ReadName() {
    // Names are ASCII letters, '_', ':' or non-ASCII bytes, followed by those or by digits, '-'
    // and '.'.
    if (!IsNameStart(Peek())) Fail(m_line, "a name was expected");
    const std::size_t start = m_pos;
    while (!AtEnd() && IsNameChar(Peek())) Advance(1);
    return std::string(m_text.substr(start, m_pos - start));
  }

  void SkipComment() {
    const int line = m_line;
    Advance(4);
    ReadUntil("-->", line, "the comment that starts here is not closed with -->");
  }

  void SkipProcessingInstruction() {
    // The target "xml", in any case, is only allowed as the declaration at the very start.
    const int line = m_line;
    Advance(2);
    const std::string target = ReadName();
    if (EqualsNoCase(target, "xml")) Fail(line, "the XML declaration may only stand at the very start of the file");
    ReadUntil("?>", line, "the processing instruction that starts here is not closed with ?>");
  }

  // An entity or character reference at '&', appended to out in UTF-8.
  void ReadReference(std::string& out) {
    // Looks at most 32 name characters or '#' past the '&' for the closing ';'. "&;" and an '&'
    // without a ';' are faults.
    const int line = m_line;
    std::size_t end = m_pos + 1;
    while (end < m_text.size() && end - m_pos <= 32 && (IsNameChar(m_text[end]) || m_text[end] == '#')) ++end;
    if (end >= m_text.size() || m_text[end] != ';' || end == m_pos + 1)
      Fail(line, "an '&' that starts no entity or character reference (write &amp; for '&')");
    const std::string_view ref = m_text.substr(m_pos + 1, end - m_pos - 1);
    Advance(ref.size() + 2);

    if (ref.front() == '#') {
      // Only a lower-case 'x' selects hex: "&#x41;" and "&#65;" both give 'A', while "&#X41;"
      // fails because its digits do not parse. A value too large for 32 bits makes from_chars
      // fail, and that is reported too.
      const bool hex = ref.size() > 1 && ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      std::uint32_t value = 0;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
      if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || !IsXmlChar(value))
        Fail(line, "the character reference &" + std::string(ref) + "; names no character that XML allows");
      AppendUtf8(out, value);
      return;
    }
    // Only the five predefined entities are known; a DOCTYPE, which could define more, is rejected
    // earlier.
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [name, character] : kEntities) {
      if (ref == name) {
        out += character;
        return;
      }
    }
    Fail(line, "the entity &" + std::string(ref) + "; is not defined (only &lt; &gt; &amp; &quot; &apos; are)");
  }

  void ReadAttributes(XmlElement& element) {
    // Returns with m_pos at '>' or "/>", not consumed; ReadElement consumes them.
    for (;;) {
      const bool spaced = SkipSpace();
      if (AtEnd()) Fail(element.line, "the start tag <" + element.name + "> is not closed");
      if (Peek() == '>' || LookingAt("/>")) return;
      // Attributes need space before them, so <a x="1"y="2"> fails at y.
      if (!spaced || !IsNameStart(Peek()))
        Fail(m_line, "the start tag <" + element.name + "> holds something that is not an attribute");
      const std::string attribute = ReadName();
      SkipSpace();
      if (Peek() != '=') Fail(m_line, "the attribute " + attribute + " of <" + element.name + "> has no value");
      Advance(1);
      SkipSpace();
      const char quote = Peek();
      if (quote != '"' && quote != '\'')
        Fail(m_line, "the value of the attribute " + attribute + " of <" + element.name + "> is not in quotes");
      Advance(1);
      const int valueLine = m_line;
      std::string value;
      for (;;) {
        if (AtEnd()) Fail(valueLine, "the value of the attribute " + attribute + " is not closed");
        const char c = Peek();
        if (c == quote) {
          Advance(1);
          break;
        }
        if (c == '<') Fail(m_line, "'<' in the value of the attribute " + attribute + " (write &lt;)");
        if (c == '&') {
          ReadReference(value);
          continue;
        }
        // Literal tabs and LFs in a value become spaces. A character reference such as &#10; goes
        // through ReadReference and stays an LF.
        value += (c == '\t' || c == '\n') ? ' ' : c;
        Advance(1);
      }
      if (element.Attribute(attribute))
        Fail(valueLine, "the attribute " + attribute + " appears twice in <" + element.name + ">");
      element.attributes.emplace_back(attribute, std::move(value));
    }
  }

  // The element at '<' with everything inside it.
  std::unique_ptr<XmlElement> ReadElement(int depth) {
    // line is taken at the '<', so messages about an element point at its start tag.
    auto element = std::make_unique<XmlElement>();
    element->line = m_line;
    // Checked before anything of the element is read; this bounds the recursion of ReadElement and
    // of the builders that walk the tree.
    if (depth > zv::kMaxConfigStoreDepth)
      Fail(m_line, "elements are nested more than " + std::to_string(zv::kMaxConfigStoreDepth) + " levels deep");
    Advance(1);
    element->name = ReadName();
    ReadAttributes(*element);
    if (LookingAt("/>")) {
      Advance(2);
      return element;
    }
    Advance(1);  // '>'

    for (;;) {
      if (AtEnd()) Fail(element->line, "the element <" + element->name + "> that starts here is not closed");
      const char c = Peek();
      if (c == '&') {
        ReadReference(element->text);
      } else if (c != '<') {
        // Character data from every run is joined together, even when child elements come between
        // runs: "a<b/>c" gives the text "ac".
        std::size_t next = m_text.find_first_of("<&", m_pos);
        if (next == std::string_view::npos) next = m_text.size();
        element->text.append(m_text.substr(m_pos, next - m_pos));
        Advance(next - m_pos);
      } else if (LookingAt("</")) {
        Advance(2);
        const int line = m_line;
        const std::string endName = ReadName();
        SkipSpace();
        if (Peek() != '>') Fail(m_line, "the end tag </" + endName + "> is not closed with >");
        Advance(1);
        // End-tag names must match exactly, so </name > is accepted but </Name> does not close
        // <name>.
        if (endName != element->name)
          Fail(line, "the end tag </" + endName + "> does not match the start tag <" + element->name + "> of line " +
                         std::to_string(element->line));
        return element;
      } else if (LookingAt("<!--")) {
        SkipComment();
      } else if (LookingAt("<![CDATA[")) {
        const int line = m_line;
        Advance(9);
        // CDATA content is added unchanged: it is not searched for markup or references.
        element->text += ReadUntil("]]>", line, "the CDATA section that starts here is not closed with ]]>");
      } else if (LookingAt("<?")) {
        SkipProcessingInstruction();
      } else if (IsNameStart(Peek(1))) {
        element->children.push_back(ReadElement(depth + 1));
      } else {
        Fail(m_line, "unexpected markup inside <" + element->name + "> (write &lt; for '<')");
      }
    }
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
  int m_line = 1;
};

// ---------------------------------------------------------------- the store's contents
namespace model {

// Selects which value field of a Component is meaningful.
enum class Kind { kStructure, kBoolean, kReal, kInteger, kString, kApiReference };

// Only the field that matches kind is set: boolean, integer, real or text. Units are filled only
// for Integer and Real, and children only for structures.
struct Component {
  Kind kind = Kind::kString;
  std::u16string name, description, usedInSession, helpFilePath, softwareModuleKey, units;
  bool readOnly = false;
  LONG helpContextId = 0;
  bool boolean = false;
  LONG integer = 0;
  double real = 0;
  std::u16string text;
  std::vector<std::unique_ptr<Component>> children;  // of a structure
};
using Components = std::vector<std::unique_ptr<Component>>;

// min to max inclusive; BuildVirtualName limits how many numbers that may span.
struct VirtualRange {
  std::u16string name;
  LONG min = 0, max = 0, startingPhysicalIndex = 0;
};

// Maps name to mapTo, with optional numbered ranges.
struct VirtualName {
  std::u16string name, mapTo;
  std::vector<std::unique_ptr<VirtualRange>> ranges;
};

// Read from <Min> and <Max>, both required.
struct PhysicalRange {
  std::u16string name;
  LONG min = 0, max = 0;
};

// A tree: each name may hold nested physical names and ranges.
struct PhysicalName {
  std::u16string name, rcName;
  std::vector<std::unique_ptr<PhysicalName>> children;
  std::vector<PhysicalRange> ranges;
};

// Read only from <HardwareAssets>, and referred to by sessions by pointer.
struct HardwareAsset {
  std::u16string name, description, ioResourceDescriptor;
  Components components;
};

// Referred to by driver sessions through IviSoftwareModuleRef.
struct SoftwareModule {
  std::u16string name, description, modulePath, prefix, progId, supportedInstrumentModels;
  Components components;
  std::vector<std::unique_ptr<PhysicalName>> physicalNames;
};

// The two pointers aim into the same Store's vectors and are null when the session names nothing.
// The elements are held by unique_ptr so that they keep their addresses while the vectors grow.
// The flag defaults match the fallbacks passed to OptionalBoolean in BuildDriverSession.
struct DriverSession {
  std::u16string name, description, softwareModuleName, driverSetup;
  Components components;
  const HardwareAsset* hardwareAsset = nullptr;
  const SoftwareModule* softwareModule = nullptr;
  std::vector<std::unique_ptr<VirtualName>> virtualNames;
  bool cache = true, interchangeCheck = false, queryInstrStatus = false, rangeCheck = true, recordCoercions = false,
       simulate = false;
};

// session is null when the name has no <IviDriverSession>; GetDriverSession then skips it.
struct LogicalName {
  std::u16string name, description;
  const DriverSession* session = nullptr;
};

// Built once by StoreBuilder and afterwards only shared as const.
struct Store {
  std::u16string location;  // the file it was read from
  std::u16string name, description, vendor, revision;
  LONG specificationMajorVersion = 0, specificationMinorVersion = 0;
  std::vector<std::unique_ptr<SoftwareModule>> softwareModules;
  std::vector<std::unique_ptr<HardwareAsset>> hardwareAssets;
  std::vector<std::unique_ptr<DriverSession>> driverSessions;
  std::vector<std::unique_ptr<LogicalName>> logicalNames;
};

// These names are both the expected <Type> text and what get_Type returns. The empty string is
// returned only for a value outside the enumerators.
const char* KindName(Kind kind) noexcept {
  switch (kind) {
    case Kind::kStructure: return "Structure";
    case Kind::kBoolean: return "Boolean";
    case Kind::kReal: return "Real";
    case Kind::kInteger: return "Integer";
    case Kind::kString: return "String";
    case Kind::kApiReference: return "APIReference";
  }
  return "";
}

}  // namespace model

using StorePtr = std::shared_ptr<const model::Store>;

// ---------------------------------------------------------------- from elements to the store
// Element values. A missing optional element gives the default; every
// fault names the element and its line.
std::string Label(const XmlElement& e) {
  // For messages, for example <IviDriverSession> "Scope1". The quote is left out when the name is
  // missing or blank.
  std::string label = "<" + e.name + ">";
  if (const XmlElement* name = e.Child("Name")) {
    const std::string_view text = TrimXmlSpace(name->text);
    if (!text.empty()) label += " " + Quote(name->text);
  }
  return label;
}

// The fault points at the line of the first nested element.
void CheckTextOnly(const XmlElement& e, const XmlElement& owner) {
  if (!e.children.empty())
    Fail(e.children.front()->line, "<" + e.name + "> of " + Label(owner) + " holds the element <" +
                                       e.children.front()->name + ">; it may hold text only");
}

// A string element's text; white space alone counts as empty.
std::u16string StringOf(const XmlElement& owner, std::string_view childName) {
  // A missing element gives an empty string. Other text is kept as written, including space around
  // it.
  const XmlElement* e = owner.Child(childName);
  if (!e) return {};
  CheckTextOnly(*e, owner);
  if (TrimXmlSpace(e->text).empty()) return {};
  return Utf8ToUtf16(e->text);
}

const XmlElement& RequiredChild(const XmlElement& owner, std::string_view childName) {
  const XmlElement* e = owner.Child(childName);
  // Reported at the owner's line, since the child it names is not there.
  if (!e) Fail(owner.line, Label(owner) + " has no <" + std::string(childName) + ">");
  return *e;
}

LONG IntegerOf(const XmlElement& e, const XmlElement& owner) {
  CheckTextOnly(e, owner);
  std::string_view text = TrimXmlSpace(e.text);
  // from_chars takes no '+', so one is dropped here. The text is parsed as long long and
  // range-checked, so "2147483648" fails with a message rather than wrapping. "0x10" fails because
  // parsing stops at the 'x'.
  if (text.starts_with('+')) text.remove_prefix(1);
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < INT32_MIN || value > INT32_MAX)
    Fail(e.line, "<" + e.name + "> of " + Label(owner) + " is not a 32-bit integer: " + Quote(e.text));
  return static_cast<LONG>(value);
}

double RealOf(const XmlElement& e, const XmlElement& owner) {
  CheckTextOnly(e, owner);
  std::string_view text = TrimXmlSpace(e.text);
  // As with IntegerOf, one leading '+' is allowed and the whole trimmed text must be consumed.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
    Fail(e.line, "<" + e.name + "> of " + Label(owner) + " is not a number: " + Quote(e.text));
  return value;
}

bool BooleanOf(const XmlElement& e, const XmlElement& owner) {
  CheckTextOnly(e, owner);
  const std::string_view text = TrimXmlSpace(e.text);
  // Only these four lower-case forms are accepted; "True" fails.
  if (text == "1" || text == "true") return true;
  if (text == "0" || text == "false") return false;
  Fail(e.line, "<" + e.name + "> of " + Label(owner) + " is not a boolean (0, 1, true or false): " + Quote(e.text));
}

// A missing element gives fallback. An element that is present but bad fails rather than falling
// back.
LONG OptionalInteger(const XmlElement& owner, std::string_view childName, LONG fallback) {
  const XmlElement* e = owner.Child(childName);
  return e ? IntegerOf(*e, owner) : fallback;
}

bool OptionalBoolean(const XmlElement& owner, std::string_view childName, bool fallback) {
  const XmlElement* e = owner.Child(childName);
  return e ? BooleanOf(*e, owner) : fallback;
}

// The children of a collection element that have the given name.
template <class F>
void ForEachChild(const XmlElement* collection, std::string_view childName, F&& f) {
  // A null collection gives no calls, and children with other names are skipped without a message.
  if (!collection) return;
  for (const auto& child : collection->children)
    if (child->name == childName) f(*child);
}

// Use one instance per document: its maps are keyed by the addresses of that document's elements.
// Ids are checked over the whole tree before anything is built. Modules and assets are built
// before sessions, and sessions before logical names, because each later step looks up objects
// built by an earlier one through m_modules, m_assets and m_sessions.
class StoreBuilder {
 public:
  std::shared_ptr<model::Store> Build(const XmlElement& root) {
    if (root.name != "IviConfigStore")
      Fail(root.line, "the root element is <" + root.name + ">; a configuration store's root is <IviConfigStore>");
    // After these two passes every idref names an element of the right class, which lets
    // Referenced use m_ids.at without a failed lookup.
    IndexIds(root);
    CheckReferences(root);

    auto store = std::make_shared<model::Store>();
    store->name = StringOf(root, "Name");
    store->description = StringOf(root, "Description");
    store->vendor = StringOf(root, "Vendor");
    store->revision = StringOf(root, "Revision");
    store->specificationMajorVersion = OptionalInteger(root, "SpecificationMajorVersion", 0);
    store->specificationMinorVersion = OptionalInteger(root, "SpecificationMinorVersion", 0);

    ForEachChild(root.Child("SoftwareModules"), "IviSoftwareModule", [&](const XmlElement& e) {
      store->softwareModules.push_back(BuildSoftwareModule(e));
      // Records which element became which object, so that session references can be resolved by
      // element address.
      m_modules[&e] = store->softwareModules.back().get();
    });
    ForEachChild(root.Child("HardwareAssets"), "IviHardwareAsset", [&](const XmlElement& e) {
      store->hardwareAssets.push_back(BuildHardwareAsset(e));
      m_assets[&e] = store->hardwareAssets.back().get();
    });
    ForEachChild(root.Child("DriverSessions"), "IviDriverSession", [&](const XmlElement& e) {
      store->driverSessions.push_back(BuildDriverSession(e));
      m_sessions[&e] = store->driverSessions.back().get();
    });
    // Logical names come last because they refer to sessions built above.
    ForEachChild(root.Child("LogicalNames"), "IviLogicalName",
                 [&](const XmlElement& e) { store->logicalNames.push_back(BuildLogicalName(e)); });
    return store;
  }

 private:
  void IndexIds(const XmlElement& e) {
    // Ids must be unique across the whole file, whatever elements carry them. A duplicate is
    // reported at its second use, giving the line of the first.
    if (const std::string* id = e.Attribute("id")) {
      const auto [it, added] = m_ids.emplace(*id, &e);
      if (!added)
        Fail(e.line, "the id " + Quote(*id) + " is used twice (also on line " + std::to_string(it->second->line) + ")");
    }
    for (const auto& child : e.children) IndexIds(*child);
  }

  // Every idref names an object of this file, of the class the reference is named after.
  void CheckReferences(const XmlElement& e) {
    if (const std::string* idref = e.Attribute("idref")) {
      const auto found = m_ids.find(*idref);
      if (found == m_ids.end()) Fail(e.line, "the idref " + Quote(*idref) + " of <" + e.name + "> names no object");
      // A reference must name an element with its own name, except that IviSoftwareModuleRef names
      // an IviSoftwareModule. Example: <IviHardwareAsset idref="a1"/> needs an <IviHardwareAsset
      // id="a1">.
      const std::string expected = e.name == "IviSoftwareModuleRef" ? "IviSoftwareModule" : e.name;
      if (found->second->name != expected)
        Fail(e.line, "the idref " + Quote(*idref) + " of <" + e.name + "> names a <" + found->second->name +
                         "> (line " + std::to_string(found->second->line) + ")");
    }
    for (const auto& child : e.children) CheckReferences(*child);
  }

  // A global object must be written in full where it is owned.
  static void CheckOwned(const XmlElement& e, const char* collection) {
    // The element that owns an object may not itself be an idref, and it needs a non-blank <Name>.
    if (e.Attribute("idref"))
      Fail(e.line, "<" + e.name + "> in <" + collection + "> must be written in full, not as a reference");
    const XmlElement* name = e.Child("Name");
    if (!name || TrimXmlSpace(name->text).empty()) Fail(e.line, "<" + e.name + "> has no <Name>");
  }

  // The object an idref element names, from the objects already built.
  template <class T>
  const T* Referenced(const XmlElement& reference, const std::unordered_map<const XmlElement*, const T*>& built,
                      const char* what) {
    // The target must be an object built from the store's own collection. A matching element
    // somewhere else, for example inside a session, is not in built, and loading fails with a
    // message.
    const std::string* idref = reference.Attribute("idref");
    if (!idref) Fail(reference.line, "<" + reference.name + "> must be a reference with an idref attribute");
    const auto found = built.find(m_ids.at(*idref));
    if (found == built.end())
      Fail(reference.line, "the idref " + Quote(*idref) + " of <" + reference.name + "> names no " + what +
                               " of the store's collection");
    return found->second;
  }

  void BuildComponents(const XmlElement* collection, model::Components& out) {
    if (!collection) return;
    static constexpr std::pair<std::string_view, model::Kind> kKinds[] = {
        {"IviBoolean", model::Kind::kBoolean},     {"IviInteger", model::Kind::kInteger},
        {"IviReal", model::Kind::kReal},           {"IviString", model::Kind::kString},
        {"IviStructure", model::Kind::kStructure}, {"IviAPIReference", model::Kind::kApiReference}};
    // Unknown child names are ignored. Components keep their document order, and each child
    // matches at most one entry of kKinds.
    for (const auto& child : collection->children) {
      for (const auto& [name, kind] : kKinds) {
        if (child->name != name) continue;
        if (child->Attribute("idref"))
          Fail(child->line, "<" + child->name + "> must be written in full, not as a reference");
        out.push_back(BuildComponent(*child, kind));
      }
    }
  }

  std::unique_ptr<model::Component> BuildComponent(const XmlElement& e, model::Kind kind) {
    auto c = std::make_unique<model::Component>();
    c->kind = kind;
    c->name = StringOf(e, "Name");
    c->description = StringOf(e, "Description");
    if (const XmlElement* type = e.Child("Type")) {
      CheckTextOnly(*type, e);
      // <Type> may be left out; when present it must name the element's own kind, in any case.
      if (!EqualsNoCase(TrimXmlSpace(type->text), model::KindName(kind)))
        Fail(type->line, Label(e) + " has the <Type> " + Quote(type->text) + "; an <" + e.name + "> has the type " +
                             model::KindName(kind));
    }
    c->readOnly = OptionalBoolean(e, "ReadOnly", false);
    c->usedInSession = StringOf(e, "UsedInSession");
    c->helpContextId = OptionalInteger(e, "HelpContextID", 0);
    c->helpFilePath = StringOf(e, "HelpFilePath");
    c->softwareModuleKey = StringOf(e, "SoftwareModuleKey");
    switch (kind) {
      // <Value> is required for Boolean, Integer and Real. A missing string <Value> gives an empty
      // string, and an API reference holds no value.
      case model::Kind::kBoolean: c->boolean = BooleanOf(RequiredChild(e, "Value"), e); break;
      case model::Kind::kInteger:
        c->integer = IntegerOf(RequiredChild(e, "Value"), e);
        c->units = StringOf(e, "Units");
        break;
      case model::Kind::kReal:
        c->real = RealOf(RequiredChild(e, "Value"), e);
        c->units = StringOf(e, "Units");
        break;
      case model::Kind::kString: c->text = StringOf(e, "Value"); break;
      // Structures recurse; their depth is already bounded by XmlReader's nesting limit.
      case model::Kind::kStructure: BuildComponents(e.Child("DataComponents"), c->children); break;
      case model::Kind::kApiReference: break;
    }
    return c;
  }

  std::unique_ptr<model::PhysicalName> BuildPhysicalName(const XmlElement& e) {
    auto p = std::make_unique<model::PhysicalName>();
    p->name = StringOf(e, "Name");
    p->rcName = StringOf(e, "RCName");
    ForEachChild(e.Child("PhysicalNames"), "IviPhysicalName",
                 [&](const XmlElement& child) { p->children.push_back(BuildPhysicalName(child)); });
    ForEachChild(e.Child("PhysicalRanges"), "IviPhysicalRange", [&](const XmlElement& r) {
      // A braced list evaluates left to right, so a bad <Min> is reported before <Max>.
      p->ranges.push_back(
          {StringOf(r, "Name"), IntegerOf(RequiredChild(r, "Min"), r), IntegerOf(RequiredChild(r, "Max"), r)});
    });
    return p;
  }

  std::unique_ptr<model::SoftwareModule> BuildSoftwareModule(const XmlElement& e) {
    CheckOwned(e, "SoftwareModules");
    auto m = std::make_unique<model::SoftwareModule>();
    m->name = StringOf(e, "Name");
    m->description = StringOf(e, "Description");
    m->modulePath = StringOf(e, "ModulePath");
    m->prefix = StringOf(e, "Prefix");
    m->progId = StringOf(e, "ProgID");
    m->supportedInstrumentModels = StringOf(e, "SupportedInstrumentModels");
    BuildComponents(e.Child("DataComponents"), m->components);
    ForEachChild(e.Child("PhysicalNames"), "IviPhysicalName",
                 [&](const XmlElement& child) { m->physicalNames.push_back(BuildPhysicalName(child)); });
    return m;
  }

  std::unique_ptr<model::HardwareAsset> BuildHardwareAsset(const XmlElement& e) {
    CheckOwned(e, "HardwareAssets");
    auto a = std::make_unique<model::HardwareAsset>();
    a->name = StringOf(e, "Name");
    a->description = StringOf(e, "Description");
    a->ioResourceDescriptor = StringOf(e, "IOResourceDescriptor");
    BuildComponents(e.Child("DataComponents"), a->components);
    return a;
  }

  std::unique_ptr<model::VirtualName> BuildVirtualName(const XmlElement& e) {
    auto v = std::make_unique<model::VirtualName>();
    v->name = StringOf(e, "Name");
    v->mapTo = StringOf(e, "MapTo");
    ForEachChild(e.Child("VirtualRanges"), "IviVirtualRange", [&](const XmlElement& r) {
      auto range = std::make_unique<model::VirtualRange>();
      range->name = StringOf(r, "Name");
      range->min = IntegerOf(RequiredChild(r, "Min"), r);
      range->max = IntegerOf(RequiredChild(r, "Max"), r);
      range->startingPhysicalIndex = IntegerOf(RequiredChild(r, "StartingPhysicalIndex"), r);
      // Computed in 64 bits so that the difference cannot overflow. Example: min 0 and max 9 give
      // 10; min INT32_MIN and max INT32_MAX give 4294967296, which exceeds any limit a LONG could
      // hold.
      const long long count = static_cast<long long>(range->max) - range->min + 1;
      if (count > zv::kMaxVirtualRangeNames)
        Fail(r.line, Label(r) + " of " + Label(e) + " spans " + std::to_string(count) +
                         " numbers; a range may span at most " + std::to_string(zv::kMaxVirtualRangeNames));
      v->ranges.push_back(std::move(range));
    });
    return v;
  }

  std::unique_ptr<model::DriverSession> BuildDriverSession(const XmlElement& e) {
    CheckOwned(e, "DriverSessions");
    auto s = std::make_unique<model::DriverSession>();
    s->name = StringOf(e, "Name");
    s->description = StringOf(e, "Description");
    s->softwareModuleName = StringOf(e, "SoftwareModuleName");
    s->driverSetup = StringOf(e, "DriverSetup");
    BuildComponents(e.Child("DataComponents"), s->components);
    // The asset and module references are direct children of the session, not of a collection, and
    // each may appear at most once. Referenced requires them to be idrefs.
    for (const auto& child : e.children) {
      if (child->name == "IviHardwareAsset") {
        if (s->hardwareAsset) Fail(child->line, Label(e) + " names more than one hardware asset");
        s->hardwareAsset = Referenced(*child, m_assets, "hardware asset");
      } else if (child->name == "IviSoftwareModuleRef") {
        if (s->softwareModule) Fail(child->line, Label(e) + " names more than one software module");
        s->softwareModule = Referenced(*child, m_modules, "software module");
      }
    }
    ForEachChild(e.Child("VirtualNames"), "IviVirtualName",
                 [&](const XmlElement& v) { s->virtualNames.push_back(BuildVirtualName(v)); });
    // Cache and RangeCheck default to true, and the other flags to false.
    s->cache = OptionalBoolean(e, "Cache", true);
    s->interchangeCheck = OptionalBoolean(e, "InterchangeCheck", false);
    s->queryInstrStatus = OptionalBoolean(e, "QueryInstrStatus", false);
    s->rangeCheck = OptionalBoolean(e, "RangeCheck", true);
    s->recordCoercions = OptionalBoolean(e, "RecordCoercions", false);
    s->simulate = OptionalBoolean(e, "Simulate", false);
    return s;
  }

  std::unique_ptr<model::LogicalName> BuildLogicalName(const XmlElement& e) {
    CheckOwned(e, "LogicalNames");
    auto l = std::make_unique<model::LogicalName>();
    l->name = StringOf(e, "Name");
    l->description = StringOf(e, "Description");
    // Only the first <IviDriverSession> child is used, and it must be a reference to a built
    // session.
    if (const XmlElement* session = e.Child("IviDriverSession"))
      l->session = Referenced(*session, m_sessions, "driver session");
    return l;
  }

  // Maps id text to the element that carries it, for both reference passes.
  std::unordered_map<std::string, const XmlElement*> m_ids;
  // These three maps go from element to built object and are filled in build order.
  std::unordered_map<const XmlElement*, const model::SoftwareModule*> m_modules;
  std::unordered_map<const XmlElement*, const model::HardwareAsset*> m_assets;
  std::unordered_map<const XmlElement*, const model::DriverSession*> m_sessions;
};

// ---------------------------------------------------------------- loading a file
struct LoadResult {
  // On failure hr fails and message explains it. ReadStoreBytes returns no store even on success;
  // LoadStoreFile fills it in.
  StorePtr store;
  HRESULT hr = S_OK;
  std::u16string message;
};

constexpr DWORD kErrorFileTooLarge = 223;  // ERROR_FILE_TOO_LARGE

std::u16string StoreName(const std::string& path) { return u"IVI configuration store " + AnsiToUtf16(path); }

LoadResult ReadFailure(const std::string& path, HRESULT hr, std::string_view why) {
  return {nullptr, hr, StoreName(path) + u" cannot be read: " + AnsiToUtf16(why)};
}

LoadResult ReadFailureFromErrno(const std::string& path, int error) {
  // The HRESULT comes from the errno through its Win32 counterpart; only the wording of the
  // message depends on the errno cases listed.
  const HRESULT hr = HRESULT_FROM_WIN32(zv::Win32ErrorFromErrno(error));
  switch (error) {
    case ENOENT: return ReadFailure(path, hr, "the file does not exist");
    case ENOTDIR: return ReadFailure(path, hr, "a part of the path is not a folder");
    case EACCES:
    case EPERM: return ReadFailure(path, hr, "permission denied");
    case ELOOP: return ReadFailure(path, hr, "too many symbolic links");
    case ENAMETOOLONG: return ReadFailure(path, hr, "the path is too long");
    default: return ReadFailure(path, hr, "system error " + std::to_string(error));
  }
}

// The whole file, at most kMaxConfigStoreFileSize bytes. Opened without
// blocking and read only when it is a regular file, so a path that names a
// pipe or a device cannot hang or flood the reader.
LoadResult ReadStoreBytes(const std::string& path, std::string& bytes) {
  // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO. O_NOCTTY stops a
  // terminal from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return ReadFailureFromErrno(path, errno);
  // Closes the descriptor on every return below.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return ReadFailureFromErrno(path, errno);
  if (!S_ISREG(st.st_mode)) return ReadFailure(path, E_ACCESSDENIED, "it is not a regular file");
  // Built once and used for both checks: the size reported by fstat and the bytes actually read,
  // since the file may grow after fstat.
  const LoadResult tooLarge =
      ReadFailure(path, HRESULT_FROM_WIN32(kErrorFileTooLarge),
                  "it is larger than " + std::to_string(zv::kMaxConfigStoreFileSize >> 20) + " MiB");
  if (static_cast<unsigned long long>(st.st_size) > zv::kMaxConfigStoreFileSize) return tooLarge;

  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return ReadFailureFromErrno(path, errno);
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > zv::kMaxConfigStoreFileSize) return tooLarge;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  // An empty result is success: hr is S_OK and bytes holds the file.
  return {};
}

LoadResult LoadStoreFile(const std::string& path) {
  std::string bytes;
  LoadResult result = ReadStoreBytes(path, bytes);
  if (FAILED(result.hr)) return result;
  // Only ContentError is caught here. Allocation failures and other exceptions pass to the caller,
  // where CConfigStore's Guard turns them into HRESULTs.
  try {
    const std::string text = DecodeStoreText(bytes);
    const std::unique_ptr<XmlElement> root = XmlReader(text).ReadDocument();
    std::shared_ptr<model::Store> store = StoreBuilder().Build(*root);
    store->location = AnsiToUtf16(path);
    result.store = std::move(store);
  } catch (const ContentError& e) {
    result.hr = zv::kConfigStoreInvalidFile;
    result.message =
        StoreName(path) + u", line " + AnsiToUtf16(std::to_string(e.line)) + u": " + Utf8ToUtf16(e.problem);
  }
  return result;
}

// ---------------------------------------------------------------- COM helpers
HRESULT OutString(const std::u16string& text, BSTR* out) {
  // Passes the length, so embedded nulls survive. A null allocation result gives E_OUTOFMEMORY.
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

template <class T>
HRESULT OutValue(T value, T* out) {
  // A null out gives E_POINTER and writes nothing.
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

HRESULT OutBool(bool value, VARIANT_BOOL* out) { return OutValue(value ? VARIANT_TRUE : VARIANT_FALSE, out); }

// Sets the calling thread's error object and answers hr.
HRESULT SetStoreError(HRESULT hr, REFIID iid, std::u16string text) {
  // If no error object can be created, the caller still gets hr; only the description is lost.
  CComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
    std::u16string source = u"IviConfigServer";
    create->SetGUID(iid);
    create->SetSource(source.data());
    create->SetDescription(text.data());
    CComQIPtr<IErrorInfo> info(create.p);
    SetErrorInfo(0, info);
  }
  return hr;
}

// A new object of class T (not counted in the module's lock count), set up by
// init, handed out as I with one reference.
template <class T, class I, class Init>
HRESULT NewObject(I** out, Init&& init) {
  // *out is cleared first so that a failed creation leaves null. init runs before the one AddRef
  // and before the pointer is handed out, so the caller never sees an object that is only partly
  // set up.
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObjectNoLock<T>* object = nullptr;
  const HRESULT hr = CComObjectNoLock<T>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  init(*object);
  object->AddRef();
  *out = static_cast<I*>(object);
  return S_OK;
}

// What every object of the store holds: the contents it belongs to (kept
// alive) and its own part of them.
template <class Node>
class CStorePart {
 public:
  // m_store keeps the whole store alive, so m_node, a raw pointer into it, stays valid for as long
  // as this object lives.
  void Attach(StorePtr store, const Node* node) {
    m_store = std::move(store);
    m_node = node;
  }

 protected:
  StorePtr m_store;
  const Node* m_node = nullptr;
};

// The 1-based index a VARIANT holds; none for a type that is no integer.
std::optional<long long> IndexOf(const VARIANT& v) {
  // Only integers passed by value count. By-reference or other types give no index, and get_Item
  // answers DISP_E_TYPEMISMATCH. A VT_UI8 above INT64_MAX becomes -1, which the bounds check
  // rejects with DISP_E_BADINDEX instead of wrapping.
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: return v.lVal;
    case VT_UI4: return v.ulVal;
    case VT_INT: return v.intVal;
    case VT_UINT: return v.uintVal;
    case VT_I8: return v.llVal;
    case VT_UI8: return v.ullVal > static_cast<ULONGLONG>(INT64_MAX) ? -1 : static_cast<long long>(v.ullVal);
    default: return std::nullopt;
  }
}

// A read-only view over one vector of the store. m_items points into m_store, and Wrap builds the
// COM object for the item that is chosen.
template <class CollectionI, class ItemI, class Node, HRESULT (*Wrap)(const StorePtr&, const Node&, ItemI**)>
class CCollection : public CollectionI, public ISupportErrorInfo, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CCollection)
  COM_INTERFACE_ENTRY(CollectionI)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  void Attach(StorePtr store, const std::vector<std::unique_ptr<Node>>* items) {
    m_store = std::move(store);
    m_items = items;
  }

  HRESULT get_Count(LONG* out) override { return OutValue(static_cast<LONG>(m_items->size()), out); }

  HRESULT get_Item(VARIANT index, ItemI** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const Node* found = nullptr;
    if (index.vt == VT_BSTR) {
      // The name is compared over its full BSTR length and with case, and the first match wins.
      const std::u16string_view name(index.bstrVal ? index.bstrVal : u"", SysStringLen(index.bstrVal));
      for (const auto& item : *m_items) {
        if (item->name == name) {
          found = item.get();
          break;
        }
      }
      if (!found) return Error(DISP_E_BADINDEX, u"The collection has no item named \"" + std::u16string(name) + u"\".");
    } else {
      const std::optional<long long> number = IndexOf(index);
      if (!number) return Error(DISP_E_TYPEMISMATCH, u"An item is chosen by its number or its name.");
      // Indexes start at 1. Example: index 0 with 3 items gives DISP_E_BADINDEX, "The index 0 is
      // not between 1 and 3."
      if (*number < 1 || *number > static_cast<long long>(m_items->size()))
        return Error(DISP_E_BADINDEX, u"The index " + AnsiToUtf16(std::to_string(*number)) + u" is not between 1 and " +
                                          AnsiToUtf16(std::to_string(m_items->size())) + u".");
      found = (*m_items)[static_cast<std::size_t>(*number - 1)].get();
    }
    return Wrap(m_store, *found, out);
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    // Error information is claimed only for the collection's own interface.
    return riid == zv::IidOf<CollectionI>::value ? S_OK : S_FALSE;
  }

 private:
  static HRESULT Error(HRESULT hr, std::u16string text) {
    return SetStoreError(hr, zv::IidOf<CollectionI>::value, std::move(text));
  }

  StorePtr m_store;
  const std::vector<std::unique_ptr<Node>>* m_items = nullptr;
};

template <class Collection, class I, class Node>
HRESULT WrapCollection(const StorePtr& store, const std::vector<std::unique_ptr<Node>>& items, I** out) {
  // The new collection holds a reference to the store, so the vector it points to outlives it.
  return NewObject<Collection>(out, [&](Collection& c) { c.Attach(store, &items); });
}

// ---------------------------------------------------------------- data components
HRESULT WrapComponent(const StorePtr& store, const model::Component& node, IIviDataComponent** out);
using CDataComponentCollection =
    CCollection<IIviDataComponentCollection, IIviDataComponent, model::Component, &WrapComponent>;

template <class I>
class CComponentBase : public I, public CComObjectRootEx<CComMultiThreadModel>, public CStorePart<model::Component> {
 public:
  BEGIN_COM_MAP(CComponentBase)
  COM_INTERFACE_ENTRY(I)
  COM_INTERFACE_ENTRY(IIviDataComponent)
  END_COM_MAP()

  HRESULT get_Name(BSTR* out) override { return OutString(m_node->name, out); }
  HRESULT get_Description(BSTR* out) override { return OutString(m_node->description, out); }
  // Returns the same kind name that a <Type> element must match.
  HRESULT get_Type(BSTR* out) override { return OutString(AnsiToUtf16(model::KindName(m_node->kind)), out); }
  HRESULT get_ReadOnly(VARIANT_BOOL* out) override { return OutBool(m_node->readOnly, out); }
  HRESULT get_UsedInSession(BSTR* out) override { return OutString(m_node->usedInSession, out); }
  HRESULT get_HelpContextID(LONG* out) override { return OutValue(m_node->helpContextId, out); }
  HRESULT get_HelpFilePath(BSTR* out) override { return OutString(m_node->helpFilePath, out); }
  HRESULT get_SoftwareModuleKey(BSTR* out) override { return OutString(m_node->softwareModuleKey, out); }
};

class CStructureComponent : public CComponentBase<IIviStructure> {
 public:
  HRESULT get_DataComponents(IIviDataComponentCollection** out) override {
    return WrapCollection<CDataComponentCollection>(m_store, m_node->children, out);
  }
};

class CStringComponent : public CComponentBase<IIviString> {
 public:
  HRESULT get_Value(BSTR* out) override { return OutString(m_node->text, out); }
};

class CIntegerComponent : public CComponentBase<IIviInteger> {
 public:
  HRESULT get_Value(LONG* out) override { return OutValue(m_node->integer, out); }
  HRESULT get_Units(BSTR* out) override { return OutString(m_node->units, out); }
};

class CRealComponent : public CComponentBase<IIviReal> {
 public:
  HRESULT get_Value(DOUBLE* out) override { return OutValue(m_node->real, out); }
  HRESULT get_Units(BSTR* out) override { return OutString(m_node->units, out); }
};

class CBooleanComponent : public CComponentBase<IIviBoolean> {
 public:
  HRESULT get_Value(VARIANT_BOOL* out) override { return OutBool(m_node->boolean, out); }
};

using CApiReferenceComponent = CComponentBase<IIviDataComponent>;

// Builds a store object of class T for node and gives it a reference to the store.
template <class T, class I, class Node>
HRESULT WrapPart(const StorePtr& store, const Node& node, I** out) {
  return NewObject<T>(out, [&](T& part) { part.Attach(store, &node); });
}

// The part that a session names, null when it names none.
template <class T, class I, class Node>
HRESULT WrapOptionalPart(const StorePtr& store, const Node* node, I** out) {
  // A null out gives E_POINTER, even when node is null.
  if (!out) return E_POINTER;
  if (!node) {
    *out = nullptr;
    return S_OK;
  }
  return WrapPart<T>(store, *node, out);
}

// Chooses the object class by kind. API references get the base class, which has no value.
HRESULT WrapComponent(const StorePtr& store, const model::Component& node, IIviDataComponent** out) {
  switch (node.kind) {
    case model::Kind::kStructure: return WrapPart<CStructureComponent>(store, node, out);
    case model::Kind::kString: return WrapPart<CStringComponent>(store, node, out);
    case model::Kind::kInteger: return WrapPart<CIntegerComponent>(store, node, out);
    case model::Kind::kReal: return WrapPart<CRealComponent>(store, node, out);
    case model::Kind::kBoolean: return WrapPart<CBooleanComponent>(store, node, out);
    case model::Kind::kApiReference: break;
  }
  return WrapPart<CApiReferenceComponent>(store, node, out);
}

// ---------------------------------------------------------------- names

class CVirtualRange : public IIviVirtualRange,
                      public CComObjectRootEx<CComMultiThreadModel>,
                      public CStorePart<model::VirtualRange> {
 public:
  BEGIN_COM_MAP(CVirtualRange)
  COM_INTERFACE_ENTRY(IIviVirtualRange)
  END_COM_MAP()

  HRESULT get_Name(BSTR* out) override { return OutString(m_node->name, out); }
  HRESULT get_Min(LONG* out) override { return OutValue(m_node->min, out); }
  HRESULT get_Max(LONG* out) override { return OutValue(m_node->max, out); }
  HRESULT get_StartingPhysicalIndex(LONG* out) override { return OutValue(m_node->startingPhysicalIndex, out); }
};
using CVirtualRangeCollection = CCollection<IIviVirtualRangeCollection, IIviVirtualRange, model::VirtualRange,
                                            &WrapPart<CVirtualRange, IIviVirtualRange, model::VirtualRange>>;

// Its VirtualRanges collection is built on each call, from the same store.
class CVirtualName : public IIviVirtualName,
                     public CComObjectRootEx<CComMultiThreadModel>,
                     public CStorePart<model::VirtualName> {
 public:
  BEGIN_COM_MAP(CVirtualName)
  COM_INTERFACE_ENTRY(IIviVirtualName)
  END_COM_MAP()

  HRESULT get_Name(BSTR* out) override { return OutString(m_node->name, out); }
  HRESULT get_MapTo(BSTR* out) override { return OutString(m_node->mapTo, out); }
  HRESULT get_VirtualRanges(IIviVirtualRangeCollection** out) override {
    return WrapCollection<CVirtualRangeCollection>(m_store, m_node->ranges, out);
  }
};
using CVirtualNameCollection = CCollection<IIviVirtualNameCollection, IIviVirtualName, model::VirtualName,
                                           &WrapPart<CVirtualName, IIviVirtualName, model::VirtualName>>;

// Declared ahead because CPhysicalName returns a collection of its own kind for nested names.
HRESULT WrapPhysicalName(const StorePtr& store, const model::PhysicalName& node, IIviPhysicalName** out);
using CPhysicalNameCollection =
    CCollection<IIviPhysicalNameCollection, IIviPhysicalName, model::PhysicalName, &WrapPhysicalName>;

// Each call to PhysicalNames builds a new collection over the children, which allows trees of any
// depth.
class CPhysicalName : public IIviPhysicalName,
                      public CComObjectRootEx<CComMultiThreadModel>,
                      public CStorePart<model::PhysicalName> {
 public:
  BEGIN_COM_MAP(CPhysicalName)
  COM_INTERFACE_ENTRY(IIviPhysicalName)
  END_COM_MAP()

  HRESULT get_Name(BSTR* out) override { return OutString(m_node->name, out); }
  HRESULT get_RCName(BSTR* out) override { return OutString(m_node->rcName, out); }
  HRESULT get_PhysicalNames(IIviPhysicalNameCollection** out) override {
    return WrapCollection<CPhysicalNameCollection>(m_store, m_node->children, out);
  }
};

HRESULT WrapPhysicalName(const StorePtr& store, const model::PhysicalName& node, IIviPhysicalName** out) {
  return WrapPart<CPhysicalName>(store, node, out);
}

// ---------------------------------------------------------------- global objects
class CHardwareAsset : public IIviHardwareAsset,
                       public CComObjectRootEx<CComMultiThreadModel>,
                       public CStorePart<model::HardwareAsset> {
 public:
  // Answers only IIviHardwareAsset and has no error information of its own.
  BEGIN_COM_MAP(CHardwareAsset)
  COM_INTERFACE_ENTRY(IIviHardwareAsset)
  END_COM_MAP()

  HRESULT get_Name(BSTR* out) override { return OutString(m_node->name, out); }
  HRESULT get_Description(BSTR* out) override { return OutString(m_node->description, out); }
  HRESULT get_DataComponents(IIviDataComponentCollection** out) override {
    return WrapCollection<CDataComponentCollection>(m_store, m_node->components, out);
  }
  HRESULT get_IOResourceDescriptor(BSTR* out) override { return OutString(m_node->ioResourceDescriptor, out); }
};

// Both returned collections share this object's store.
class CSoftwareModule : public IIviSoftwareModule,
                        public CComObjectRootEx<CComMultiThreadModel>,
                        public CStorePart<model::SoftwareModule> {
 public:
  BEGIN_COM_MAP(CSoftwareModule)
  COM_INTERFACE_ENTRY(IIviSoftwareModule)
  END_COM_MAP()

  HRESULT get_Name(BSTR* out) override { return OutString(m_node->name, out); }
  HRESULT get_Description(BSTR* out) override { return OutString(m_node->description, out); }
  HRESULT get_DataComponents(IIviDataComponentCollection** out) override {
    return WrapCollection<CDataComponentCollection>(m_store, m_node->components, out);
  }
  HRESULT get_ModulePath(BSTR* out) override { return OutString(m_node->modulePath, out); }
  HRESULT get_Prefix(BSTR* out) override { return OutString(m_node->prefix, out); }
  HRESULT get_ProgID(BSTR* out) override { return OutString(m_node->progId, out); }
  HRESULT get_SupportedInstrumentModels(BSTR* out) override {
    return OutString(m_node->supportedInstrumentModels, out);
  }
  HRESULT get_PhysicalNames(IIviPhysicalNameCollection** out) override {
    return WrapCollection<CPhysicalNameCollection>(m_store, m_node->physicalNames, out);
  }
};
using CSoftwareModuleCollection = CCollection<IIviSoftwareModuleCollection, IIviSoftwareModule, model::SoftwareModule,
                                              &WrapPart<CSoftwareModule, IIviSoftwareModule, model::SoftwareModule>>;

// Also answers IIviSession, on the same object.
class CDriverSession : public IIviDriverSession,
                       public CComObjectRootEx<CComMultiThreadModel>,
                       public CStorePart<model::DriverSession> {
 public:
  BEGIN_COM_MAP(CDriverSession)
  COM_INTERFACE_ENTRY(IIviDriverSession)
  COM_INTERFACE_ENTRY(IIviSession)
  END_COM_MAP()

  HRESULT get_Name(BSTR* out) override { return OutString(m_node->name, out); }
  HRESULT get_Description(BSTR* out) override { return OutString(m_node->description, out); }
  HRESULT get_DataComponents(IIviDataComponentCollection** out) override {
    return WrapCollection<CDataComponentCollection>(m_store, m_node->components, out);
  }
  HRESULT get_HardwareAsset(IIviHardwareAsset** out) override {
    // When the session names no asset, the result is S_OK with a null pointer.
    return WrapOptionalPart<CHardwareAsset>(m_store, m_node->hardwareAsset, out);
  }
  HRESULT get_SoftwareModule(IIviSoftwareModule** out) override {
    return WrapOptionalPart<CSoftwareModule>(m_store, m_node->softwareModule, out);
  }
  HRESULT get_SoftwareModuleName(BSTR* out) override { return OutString(m_node->softwareModuleName, out); }
  HRESULT get_VirtualNames(IIviVirtualNameCollection** out) override {
    return WrapCollection<CVirtualNameCollection>(m_store, m_node->virtualNames, out);
  }
  HRESULT get_Cache(VARIANT_BOOL* out) override { return OutBool(m_node->cache, out); }
  HRESULT get_DriverSetup(BSTR* out) override { return OutString(m_node->driverSetup, out); }
  HRESULT get_InterchangeCheck(VARIANT_BOOL* out) override { return OutBool(m_node->interchangeCheck, out); }
  HRESULT get_QueryInstrStatus(VARIANT_BOOL* out) override { return OutBool(m_node->queryInstrStatus, out); }
  HRESULT get_RangeCheck(VARIANT_BOOL* out) override { return OutBool(m_node->rangeCheck, out); }
  HRESULT get_RecordCoercions(VARIANT_BOOL* out) override { return OutBool(m_node->recordCoercions, out); }
  HRESULT get_Simulate(VARIANT_BOOL* out) override { return OutBool(m_node->simulate, out); }
};

// ---------------------------------------------------------------- the store object
class CConfigStore : public IIviConfigStore, public ISupportErrorInfo, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  // Answers IIviConfigStore and ISupportErrorInfo.
  BEGIN_COM_MAP(CConfigStore)
  COM_INTERFACE_ENTRY(IIviConfigStore)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  HRESULT get_Name(BSTR* out) override { return OutString(Contents()->name, out); }
  HRESULT get_Description(BSTR* out) override { return OutString(Contents()->description, out); }
  HRESULT get_Vendor(BSTR* out) override { return OutString(Contents()->vendor, out); }
  HRESULT get_Revision(BSTR* out) override { return OutString(Contents()->revision, out); }
  HRESULT get_SpecificationMajorVersion(LONG* out) override {
    return OutValue(Contents()->specificationMajorVersion, out);
  }
  HRESULT get_SpecificationMinorVersion(LONG* out) override {
    return OutValue(Contents()->specificationMinorVersion, out);
  }
  HRESULT get_MasterLocation(BSTR* out) override {
    // Guard is needed because building the path and converting it can throw, and a COM method must
    // not throw.
    return Guard([&] { return OutString(AnsiToUtf16(zv::IviConfigStoreMasterLocation()), out); });
  }
  HRESULT get_ProcessDefaultLocation(BSTR* out) override {
    return Guard([&] { return OutString(AnsiToUtf16(zv::IviConfigStoreProcessDefaultLocation()), out); });
  }
  HRESULT get_ActualLocation(BSTR* out) override { return OutString(Contents()->location, out); }

  HRESULT Deserialize(BSTR location) override {
    return Guard([&] {
      // Rejects an embedded null because the narrow path would stop at it and name another file.
      const std::u16string_view wide(location ? location : u"", SysStringLen(location));
      if (wide.empty()) return Error(E_INVALIDARG, u"Deserialize needs the location of a store file.");
      if (wide.find(u'\0') != std::u16string_view::npos)
        return Error(E_INVALIDARG, u"The location of the store file holds a null character.");
      // The file is read without holding the mutex, so readers are not blocked during the load. On
      // failure the previous contents stay in place.
      LoadResult result = LoadStoreFile(Utf16ToAnsi(wide));
      if (FAILED(result.hr)) return Error(result.hr, std::move(result.message));
      // Only the swap is locked. Objects handed out earlier keep the old contents through their
      // own references.
      std::lock_guard lock(m_mutex);
      m_contents = std::move(result.store);
      return S_OK;
    });
  }

  HRESULT get_SoftwareModules(IIviSoftwareModuleCollection** out) override {
    // Takes one snapshot, so the collection and the store it reads from agree.
    const StorePtr contents = Contents();
    return WrapCollection<CSoftwareModuleCollection>(contents, contents->softwareModules, out);
  }

  HRESULT GetDriverSession(BSTR name, IIviDriverSession** out) override {
    // Checks out before Guard so that a null pointer gives E_POINTER rather than an error
    // description.
    if (!out) return E_POINTER;
    *out = nullptr;
    return Guard([&] {
      const std::u16string_view wanted(name ? name : u"", SysStringLen(name));
      const StorePtr contents = Contents();
      // Logical names are searched first, then sessions, both by exact, case-sensitive name. A
      // logical name without a session falls through to the session search.
      for (const auto& logical : contents->logicalNames)
        if (logical->name == wanted && logical->session)
          return WrapPart<CDriverSession>(contents, *logical->session, out);
      for (const auto& session : contents->driverSessions)
        if (session->name == wanted) return WrapPart<CDriverSession>(contents, *session, out);
      std::u16string store = u"The IVI configuration store";
      if (!contents->location.empty()) store += u" " + contents->location;
      return Error(zv::kConfigStoreSessionNotFound,
                   store + u" has no driver session or logical name \"" + std::u16string(wanted) + u"\".");
    });
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IIviConfigStore ? S_OK : S_FALSE; }

 private:
  // Returns a copy taken under the lock. The caller's copy keeps that snapshot alive even if
  // Deserialize swaps in new contents.
  StorePtr Contents() {
    std::lock_guard lock(m_mutex);
    return m_contents;
  }
  // Sets the error object for IIviConfigStore and returns hr.
  static HRESULT Error(HRESULT hr, std::u16string text) {
    return SetStoreError(hr, IID_IIviConfigStore, std::move(text));
  }
  // Turns any exception from f into an HRESULT through HresultOfCurrentException.
  template <class F>
  static HRESULT Guard(F&& f) noexcept {
    try {
      return f();
    } catch (...) {
      return zv::HresultOfCurrentException();
    }
  }

  std::mutex m_mutex;
  // Starts as an empty store, so every getter works before Deserialize, giving empty strings and
  // zero counts.
  StorePtr m_contents = std::make_shared<model::Store>();
};

// The class factory entry: aggregation is refused, and without a default location or an existing
// master file the class reports itself as not registered.
HRESULT CreateServerObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!zv::IsIviConfigServerInstalled()) return REGDB_E_CLASSNOTREG;
  return CComCreator<CComObjectNoLock<CConfigStore>>::CreateInstance(nullptr, riid, ppv);
}

// Runs during dynamic initialization of this file and registers the class factory.
[[maybe_unused]] const HRESULT g_serverRegistered = zv::RegisterIviConfigServer();

}  // namespace

namespace zv {

std::string IviConfigStoreProcessDefaultLocation() {
  // secure_getenv gives null in secure-execution mode as well as when the variable is unset; both
  // give an empty location.
  const char* value = ::secure_getenv(kIviConfigServerDefaultVariable);
  return value ? std::string(value) : std::string();
}

std::string IviConfigStoreMasterLocation() {
  // A registry value that is missing or empty falls back to the store file under the data
  // directory.
  std::optional<std::string> master =
      RegGetString(HKEY_LOCAL_MACHINE, kIviConfigServerRegistryKey, kIviMasterStoreValueName);
  if (master && !master->empty()) return *master;
  return PathAppend(IviDataDir(), kIviConfigStoreFileName);
}

bool IsIviConfigServerInstalled() {
  // Installed when either a per-process default location is set or the master store file exists.
  return !IviConfigStoreProcessDefaultLocation().empty() || PathExists(IviConfigStoreMasterLocation());
}

// Unlike CreateServerObject, this does not check that the server is installed.
HRESULT CreateIviConfigStore(IIviConfigStore** ppStore) {
  if (!ppStore) return E_POINTER;
  *ppStore = nullptr;
  return CComCreator<CComObjectNoLock<CConfigStore>>::CreateInstance(nullptr, IID_IIviConfigStore,
                                                                     reinterpret_cast<void**>(ppStore));
}

// The two empty arguments are passed straight to RegisterClassEntry; CreateServerObject is the
// factory it registers.
HRESULT RegisterIviConfigServer() { return RegisterClassEntry(CLSID_IviConfigStore, {}, {}, &CreateServerObject); }

}  // namespace zv
