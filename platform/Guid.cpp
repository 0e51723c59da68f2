/*
 * Converts GUIDs between the 16-byte struct and the braced text form, and hashes them for
 * unordered containers. ParseGuid checks the length and the four dash positions before ReadHex
 * reads each fixed-width hex field. FormatGuid prints the upper-case braced form. The
 * platform-style UTF-16 entry points go through these two: StringFromGUID2 widens FormatGuid's
 * ASCII, and CLSIDFromString narrows its input with AsciiOf and accepts only the 38-character
 * braced form. IIDFromString reuses CLSIDFromString and reports a malformed string as E_INVALIDARG
 * instead.
 */
#include "platform/Guid.h"

#include <cstdio>

namespace zv {
namespace {

// Returns -1 for any character that is not a hex digit, so ReadHex can reject it.
int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits from text at pos into out; false on a non-hex character.
bool ReadHex(std::string_view text, std::size_t pos, int digits, std::uint64_t& out) noexcept {
  // Callers must guarantee pos + digits <= text.size(); ParseGuid does this by checking for
  // exactly 36 characters first. At most 8 digits are read, which fits easily in 64 bits.
  out = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = HexValue(text[pos + i]);
    if (v < 0) return false;
    out = (out << 4) | static_cast<unsigned>(v);
  }
  return true;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) noexcept {
  // With braces the text is 38 characters long; the braces are removed and the 36-character body
  // is checked the same way as a bare form. A 38-character text without braces is rejected.
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  // Example: "01234567-89AB-CDEF-0123-456789ABCDEF" has its dashes at 8, 13, 18 and 23, which
  // leaves fields of 8, 4, 4, 4 and 12 hex digits.
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  GUID g{};
  std::uint64_t v = 0;
  if (!ReadHex(text, 0, 8, v)) return std::nullopt;
  g.Data1 = static_cast<std::uint32_t>(v);
  if (!ReadHex(text, 9, 4, v)) return std::nullopt;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!ReadHex(text, 14, 4, v)) return std::nullopt;
  g.Data3 = static_cast<std::uint16_t>(v);
  // Data4's first two bytes sit before the last dash, at 19 and 21. The other six follow the dash
  // at 23, two digits apart from 24 to 34.
  static constexpr std::size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kBytePos[i], 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  return g;
}

std::string FormatGuid(const GUID& g) {
  // 38 characters and the terminating null fit in 40 bytes.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::size_t GuidHash::operator()(const GUID& g) const noexcept {
  std::uint64_t h = 1469598103934665603ull;
  const auto* p = reinterpret_cast<const unsigned char*>(&g);
  // XORs each byte of the struct's memory into the state and then multiplies. Equal field values
  // give equal hashes, but the result depends on the host's byte order, so it is only meaningful
  // within one process.
  for (std::size_t i = 0; i < sizeof(GUID); ++i) h = (h ^ p[i]) * 1099511628211ull;
  return static_cast<std::size_t>(h);
}

}  // namespace zv

namespace {

// The ASCII characters of a UTF-16 text up to its null, or nothing when a
// character is not ASCII or the text is longer than max.
std::optional<std::string> AsciiOf(LPCOLESTR s, std::size_t max) {
  // A null pointer gives no text, which CLSIDFromString turns into CO_E_CLASSSTRING.
  if (!s) return std::nullopt;
  std::string out;
  for (; *s; ++s) {
    // The length check runs before each push, so a text one character longer than max is rejected
    // without copying the rest of it.
    if (*s > 0x7F || out.size() == max) return std::nullopt;
    out.push_back(static_cast<char>(*s));
  }
  return out;
}

}  // namespace

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  const std::string text = zv::FormatGuid(rguid);
  const int needed = static_cast<int>(text.size()) + 1;
  // needed is 39, the 38 characters plus the null. A null buffer or a cchMax of 38 or less writes
  // nothing and returns 0.
  if (!lpsz || cchMax < needed) return 0;
  for (std::size_t i = 0; i < text.size(); ++i) lpsz[i] = static_cast<OLECHAR>(text[i]);
  lpsz[text.size()] = u'\0';
  return needed;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
  if (!pclsid) return E_INVALIDARG;
  const auto ascii = AsciiOf(lpsz, 38);
  // AsciiOf already rejects anything longer than 38 characters; this check also rejects shorter
  // ones, so the bare 36-character form fails here even though ParseGuid would accept it.
  if (!ascii || ascii->size() != 38) return CO_E_CLASSSTRING;
  const auto g = zv::ParseGuid(*ascii);
  if (!g) return CO_E_CLASSSTRING;
  *pclsid = *g;
  return S_OK;
}

// A null piid reaches CLSIDFromString and comes back as E_INVALIDARG unchanged; only the
// malformed-string code is remapped.
HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid) {
  const HRESULT hr = CLSIDFromString(lpsz, piid);
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}
