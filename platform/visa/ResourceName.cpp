/*
 * Sorts a VISA resource name into a served TCP socket, a well-formed name of an interface this
 * library does not serve, or a malformed name. ParseResourceName splits the text on "::" outside
 * brackets and refuses empty parts. It then finds the interface by prefix, reads the optional
 * board number and passes the remaining parts to the matching checker. Only ParseTcpip fills host,
 * port and canonical; the other checkers return just a kind. The character tests here cover ASCII
 * only and do not depend on the locale.
 */
#include "platform/visa/ResourceName.h"

#include <vector>

#include "platform/AsciiText.h"
#include "platform/visa/visa.h"

namespace zv::visa {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsDigit(c) || IsAlpha(c); }
// Going through Upper lets hex letters be given in either case.
bool IsHex(char c) { return IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'F'); }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Decimal digits only, value at most `max`. An empty text is refused.
bool ParseDecimal(std::string_view s, unsigned long max, unsigned long& value) {
  // More than ten characters is refused before the loop, and leading zeros count toward that
  // limit, so "00000000001" fails.
  if (s.empty() || s.size() > 10) return false;
  value = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  // With max 0xFFFF, "65536" parses to 65536 and is refused, while "0" passes.
  return value <= max;
}

bool IsDecimalUpTo(std::string_view s, unsigned long max) {
  unsigned long v;
  return ParseDecimal(s, max, v);
}

// "0x1AB2" or decimal, 16 bits.
bool IsUsbId(std::string_view s) {
  // Hex form: one to four hex digits after "0x" in either case, such as "0xabc"; a bare "0x" is
  // refused.
  if (StartsWithNoCase(s, "0x")) {
    s.remove_prefix(2);
    if (s.empty() || s.size() > 4) return false;
    for (char c : s) {
      if (!IsHex(c)) return false;
    }
    return true;
  }
  return IsDecimalUpTo(s, 0xFFFF);
}

bool IsWordOf(std::string_view s, std::string_view extra) {
  if (s.empty()) return false;
  for (char c : s) {
    // `extra` lists the punctuation allowed besides letters and digits.
    if (!IsAlnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Splits on "::", leaving "::" inside brackets (IPv6 literals) alone. Empty
// parts are kept, so that the caller refuses them.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  int depth = 0;
  // Trace: for "TCPIP::[fe80::1]::5025::SOCKET", '[' raises depth to 1 so the inner "::" is
  // skipped, and ']' brings it back to 0, giving TCPIP, [fe80::1], 5025 and SOCKET.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') ++depth;
    // A stray ']' never drives depth below zero; an unclosed '[' leaves every later "::" unsplit.
    if (text[i] == ']' && depth > 0) --depth;
    if (depth == 0 && text[i] == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      parts.push_back(text.substr(start, i - start));
      start = i + 2;
      // Skips the second ':', so "a:::b" splits once into "a" and ":b".
      ++i;
    }
  }
  // Text ending in "::" adds an empty last part, and empty text yields one empty part.
  parts.push_back(text.substr(start));
  return parts;
}

// A host name or IPv4 literal: labels of letters, digits, '-' and '_'
// separated by single dots.
bool IsHostName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t label = 0;
  for (char c : s) {
    if (c == '.') {
      // Refuses a leading dot and two dots in a row; the final check refuses a trailing dot.
      if (label == 0) return false;
      label = 0;
    } else if (IsAlnum(c) || c == '-' || c == '_') {
      ++label;
    } else {
      return false;
    }
  }
  return label > 0;
}

// "[fe80::1]" or "[fe80::1%eth0]": hex digits, colons and dots, an optional
// zone after '%'.
bool IsBracketedIpv6(std::string_view s) {
  // Four characters is the shortest form accepted, as in "[::]".
  if (s.size() < 4 || s.front() != '[' || s.back() != ']') return false;
  std::string_view inner = s.substr(1, s.size() - 2);
  bool colon = false;
  bool zone = false;
  for (char c : inner) {
    if (zone) {
      if (!IsAlnum(c) && c != '_' && c != '-' && c != '.') return false;
    } else if (c == '%') {
      zone = true;
    } else if (c == ':') {
      colon = true;
    } else if (!IsHex(c) && c != '.') {
      return false;
    }
  }
  // A colon is required before any zone, so "[1234]" is refused.
  return colon;
}

struct Host {
  bool valid = false;
  bool secure = false;  // credential part present: a TLS or authenticated connection
  std::string_view address;
};

// host, "@host", "cred@host" or "#cred@host"; credentials start with a letter
// and hold letters, digits and '-'.
Host ParseHost(std::string_view s) {
  Host h;
  const std::size_t at = s.rfind('@');
  // The last '@' counts as the credential separator only when no '[' comes before it.
  if (at != std::string_view::npos && s.find('[') > at) {
    std::string_view cred = s.substr(0, at);
    s.remove_prefix(at + 1);
    // Any separator marks the host secure, even with empty credentials as in "@host".
    h.secure = true;
    if (!cred.empty() && cred.front() == '#') cred.remove_prefix(1);
    // On a bad credential h.valid stays false, and the caller reports Malformed.
    if (!cred.empty() && (!IsAlpha(cred.front()) || !IsWordOf(cred, "-"))) return h;
  }
  h.address = s;
  h.valid = IsHostName(s) || IsBracketedIpv6(s);
  return h;
}

bool IsDeviceName(std::string_view s) { return IsWordOf(s, "_,.-"); }

ResourceName::Kind ParseTcpip(const std::vector<std::string_view>& rest, ResourceName& out) {
  using Kind = ResourceName::Kind;
  const std::size_t n = rest.size();
  // rest is never empty here, because ParseResourceName returns before calling a checker with no
  // parts.
  const std::string_view last = rest.back();
  if (EqualsNoCase(last, "SERVANT")) {
    // Accepts "TCPIP::SERVANT" and "TCPIP::device::SERVANT".
    if (n == 1 || (n == 2 && IsDeviceName(rest[0]))) return Kind::NotProvided;
    return Kind::Malformed;
  }
  const Host host = ParseHost(rest[0]);
  if (!host.valid) return Kind::Malformed;
  if (EqualsNoCase(last, "SOCKET")) {
    unsigned long port;
    // Exactly host, port and SOCKET are required; port 0 parses but is refused.
    if (n != 3 || !ParseDecimal(rest[1], 65535, port) || port == 0) return Kind::Malformed;
    // A secure descriptor must never fall back to a plain connection, and
    // TLS is not provided here.
    if (host.secure) return Kind::NotProvided;
    out.port = static_cast<std::uint16_t>(port);
    out.host = std::string(host.address);
    // "[fe80::1]" is stored as "fe80::1" for resolving, while canonical keeps the brackets.
    if (out.host.front() == '[') out.host = out.host.substr(1, out.host.size() - 2);
    out.canonical = "TCPIP" + std::to_string(out.board) + "::" + std::string(host.address) +
                    "::" + std::to_string(port) + "::SOCKET";
    return Kind::Socket;
  }
  // VXI-11 or HiSLIP instruments: host[::device][::INSTR].
  const std::size_t named = EqualsNoCase(last, "INSTR") ? n - 1 : n;
  if (named == 1) return Kind::NotProvided;
  if (named == 2 && IsDeviceName(rest[1])) return Kind::NotProvided;
  return Kind::Malformed;
}

ResourceName::Kind ParseGpib(const std::vector<std::string_view>& rest) {
  using Kind = ResourceName::Kind;
  std::size_t n = rest.size();
  // Interface-level names carry no address.
  if (n == 1 && (EqualsNoCase(rest[0], "INTFC") || EqualsNoCase(rest[0], "SERVANT"))) return Kind::NotProvided;
  if (EqualsNoCase(rest[n - 1], "INSTR")) --n;
  // Primary address 0 to 30, with an optional secondary address 0 to 31.
  if (n == 1 && IsDecimalUpTo(rest[0], 30)) return Kind::NotProvided;
  if (n == 2 && IsDecimalUpTo(rest[0], 30) && IsDecimalUpTo(rest[1], 31)) return Kind::NotProvided;
  return Kind::Malformed;
}

ResourceName::Kind ParseVxi(const std::vector<std::string_view>& rest) {
  using Kind = ResourceName::Kind;
  const std::size_t n = rest.size();
  const std::string_view last = rest[n - 1];
  if (n == 1 && (EqualsNoCase(last, "MEMACC") || EqualsNoCase(last, "SERVANT") ||
                 EqualsNoCase(last, "BACKPLANE") || EqualsNoCase(last, "TRIG"))) {
    return Kind::NotProvided;
  }
  // A lone number up to 255 is accepted as an address.
  if (n == 1 && IsDecimalUpTo(last, 255)) return Kind::NotProvided;
  if (n == 2 && IsDecimalUpTo(rest[0], 255) && (EqualsNoCase(last, "INSTR") || EqualsNoCase(last, "BACKPLANE"))) {
    return Kind::NotProvided;
  }
  return Kind::Malformed;
}

ResourceName::Kind ParseUsb(const std::vector<std::string_view>& rest) {
  using Kind = ResourceName::Kind;
  std::size_t n = rest.size();
  // After a trailing INSTR or RAW is dropped, the parts must be vendor ID, product ID, serial
  // number and an optional number of at most 255.
  if (EqualsNoCase(rest[n - 1], "INSTR") || EqualsNoCase(rest[n - 1], "RAW")) --n;
  if (n != 3 && n != 4) return Kind::Malformed;
  if (!IsUsbId(rest[0]) || !IsUsbId(rest[1]) || !IsWordOf(rest[2], "_.-")) return Kind::Malformed;
  if (n == 4 && !IsDecimalUpTo(rest[3], 255)) return Kind::Malformed;
  return Kind::NotProvided;
}

bool IsKeywordNumber(std::string_view s, std::string_view keyword) {
  // Matches "CHASSIS2" or "slot12"; the bare keyword is refused because ParseDecimal refuses empty
  // text.
  return StartsWithNoCase(s, keyword) && IsDecimalUpTo(s.substr(keyword.size()), 0xFFFF);
}

ResourceName::Kind ParsePxi(const std::vector<std::string_view>& rest) {
  using Kind = ResourceName::Kind;
  std::size_t n = rest.size();
  if (n == 1 && (EqualsNoCase(rest[0], "MEMACC") || EqualsNoCase(rest[0], "BACKPLANE"))) return Kind::NotProvided;
  if (n == 2 && IsDecimalUpTo(rest[0], 0xFFFF) && EqualsNoCase(rest[1], "BACKPLANE")) return Kind::NotProvided;
  if (EqualsNoCase(rest[n - 1], "INSTR")) --n;
  if (n == 1) {
    // device, or bus-device[.function]
    std::string_view s = rest[0];
    const std::size_t dash = s.find('-');
    // With no dash, the text must be a lone device number up to 31.
    if (dash == std::string_view::npos) return IsDecimalUpTo(s, 31) ? Kind::NotProvided : Kind::Malformed;
    std::string_view bus = s.substr(0, dash);
    std::string_view dev = s.substr(dash + 1);
    // The function defaults to 0 when there is no dot, so "3-15" is bus 3, device 15, function 0.
    std::string_view fn = "0";
    if (const std::size_t dot = dev.find('.'); dot != std::string_view::npos) {
      fn = dev.substr(dot + 1);
      dev = dev.substr(0, dot);
    }
    return IsDecimalUpTo(bus, 255) && IsDecimalUpTo(dev, 31) && IsDecimalUpTo(fn, 7) ? Kind::NotProvided
                                                                                     : Kind::Malformed;
  }
  // Two plain numbers are a device up to 31 and a function up to 7.
  if (n == 2 && IsDecimalUpTo(rest[0], 31) && IsDecimalUpTo(rest[1], 7)) return Kind::NotProvided;
  if ((n == 2 || n == 3) && IsKeywordNumber(rest[0], "CHASSIS") && IsKeywordNumber(rest[1], "SLOT") &&
      (n == 2 || IsKeywordNumber(rest[2], "FUNC"))) {
    return Kind::NotProvided;
  }
  return Kind::Malformed;
}

}  // namespace

ResourceName ParseResourceName(std::string_view text) {
  using Kind = ResourceName::Kind;
  ResourceName out;
  const std::vector<std::string_view> parts = Split(text);
  for (std::string_view p : parts) {
    // Any empty part, as in "TCPIP0::::SOCKET" or a trailing "::", leaves kind at Malformed.
    if (p.empty()) return out;  // Malformed
  }
  struct Interface {
    std::string_view prefix;
    std::uint16_t type;
  };
  // The first matching prefix wins, so "GPIB-VXI" must come before "GPIB"; otherwise "GPIB-VXI0"
  // would match GPIB and fail on the board text "-VXI0".
  static constexpr Interface kInterfaces[] = {
      {"GPIB-VXI", VI_INTF_GPIB_VXI}, {"TCPIP", VI_INTF_TCPIP}, {"GPIB", VI_INTF_GPIB}, {"VXI", VI_INTF_VXI},
      {"ASRL", VI_INTF_ASRL},         {"USB", VI_INTF_USB},     {"PXI", VI_INTF_PXI},
  };
  const std::string_view head = parts[0];
  const Interface* intf = nullptr;
  for (const Interface& i : kInterfaces) {
    if (StartsWithNoCase(head, i.prefix)) {
      intf = &i;
      break;
    }
  }
  if (!intf) return out;
  const std::string_view boardText = head.substr(intf->prefix.size());
  unsigned long board = 0;
  // No digits after the prefix means board 0; digits above 65535 or any other character make the
  // name Malformed.
  if (!boardText.empty() && !ParseDecimal(boardText, 0xFFFF, board)) return out;
  // interfaceType and board stay set even when a checker later returns Malformed.
  out.interfaceType = intf->type;
  out.board = static_cast<std::uint16_t>(board);

  const std::vector<std::string_view> rest(parts.begin() + 1, parts.end());
  if (intf->type == VI_INTF_ASRL) {
    // Serial names take no parts beyond an optional INSTR.
    out.kind = rest.empty() || (rest.size() == 1 && EqualsNoCase(rest[0], "INSTR")) ? Kind::NotProvided
                                                                                      : Kind::Malformed;
    return out;
  }
  // Every other interface needs at least one part after the head.
  if (rest.empty()) return out;
  switch (intf->type) {
    case VI_INTF_TCPIP: out.kind = ParseTcpip(rest, out); break;
    case VI_INTF_GPIB: out.kind = ParseGpib(rest); break;
    case VI_INTF_VXI:
    case VI_INTF_GPIB_VXI: out.kind = ParseVxi(rest); break;
    case VI_INTF_USB: out.kind = ParseUsb(rest); break;
    case VI_INTF_PXI: out.kind = ParsePxi(rest); break;
    default: break;
  }
  return out;
}

}  // namespace zv::visa
