// Numbers written by the print engine against the C library's snprintf (C
// locale) as the oracle, with the platform's fixed choices applied to the
// oracle's text: exponents widened to three digits, "l" read as 32 bits, "I"
// as 64 bits and "b" as an unsigned byte.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "formattedio/FormatArgs.h"
#include "formattedio/FormattedIo.h"
#include "platform/CString.h"

namespace {

// The flags of the print grammar ("#" is not one of them).
const char* const kFlags[] = {"", "-", "+", " ", "0", "-+", "+0", " 0", "-0"};
const char* const kWidths[] = {"", "1", "9", "16"};
const char* const kPrecisions[] = {"", ".0", ".1", ".3", ".12"};

// The text of `body` with a two-digit exponent widened to three digits.
std::string WidenExponent(std::string body) {
  const std::size_t e = body.find_first_of("eE");
  // Text with no exponent, or ending in its "e", is returned unchanged.
  if (e == std::string::npos || e + 1 >= body.size()) return body;
  const std::size_t digits = e + 2;  // after the sign
  // "6.02e+23": e at 4, digits at 6, two digits remain, so a zero gives "6.02e+023"; "1e+100"
  // already has three and is kept.
  if (body.size() - digits == 2) body.insert(digits, 1, '0');
  return body;
}

// Pads `body` to the width as printf does: left with "-", with zeros after the
// sign with "0", else with leading blanks.
std::string Pad(std::string body, const std::string& flags, int width, bool zeroAllowed) {
  // Text already as wide as the width is returned as is.
  if (static_cast<int>(body.size()) >= width) return body;
  const std::size_t pad = static_cast<std::size_t>(width) - body.size();
  if (flags.find('-') != std::string::npos) return body + std::string(pad, ' ');
  if (zeroAllowed && flags.find('0') != std::string::npos) {
    std::size_t at = 0;
    // Zeros go after a sign or blank and after any 0x prefix, so "-1.5" at width 6 with "0"
    // becomes "-001.5".
    if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) at = 1;
    if (body.size() > at + 1 && body[at] == '0' && (body[at + 1] == 'x' || body[at + 1] == 'X')) at += 2;
    return body.insert(at, pad, '0');
  }
  return std::string(pad, ' ') + body;
}

// The same conversion with its width and precision as "*" arguments, which
// the engine edits into the conversion at every use.
std::string PrintedWithStars(const char* flags, const char* width, const char* precision, const std::string& rest,
                             zv::FormatArg value) {
  // Flags stay in the format; width and precision become "*" and ".*", their arguments placed in
  // that order before the value.
  std::string format = std::string("%") + flags;
  std::vector<zv::FormatArg> args;
  if (*width != '\0') {
    format += '*';
    args.emplace_back(std::stoi(width));
  }
  if (*precision != '\0') {
    format += ".*";
    // precision + 1 skips the dot, so ".0" passes 0.
    args.emplace_back(std::stoi(precision + 1));
  }
  format += rest;
  args.push_back(value);
  CString out;
  zv::FormatArgs cursor{std::span<const zv::FormatArg>(args)};
  const HRESULT hr = CFormattedIo::FormatToString(&out, nullptr, format.c_str(), cursor);
  return SUCCEEDED(hr) ? std::string(out.View()) : "<failed>";
}

std::string Printed(const std::string& format, double value) {
  CString out;
  const HRESULT hr = CFormattedIo::FormatToString(&out, nullptr, format.c_str(), value);
  return SUCCEEDED(hr) ? std::string(out.View()) : "<failed>";
}

template <class T>
std::string PrintedInteger(const std::string& format, T value) {
  CString out;
  const HRESULT hr = CFormattedIo::FormatToString(&out, nullptr, format.c_str(), value);
  return SUCCEEDED(hr) ? std::string(out.View()) : "<failed>";
}

TEST(NumberAgainstSnprintfTest, Reals) {
  const double values[] = {0.0,     -0.0,  1.0,    2.5,     -1234.5678, 1e-300, 6.02e23, 123456789.0,
                           1e100,   0.1,   5e-7,   9.9999999, 1e15,     0.0001, 0.00001, -1.5e-10,
                           1e-5,    99999.5, 1.5e300, 3.14159265358979};
  int cases = 0;
  for (const char conversion : std::string("eEfgG")) {
    for (const char* flags : kFlags) {
      for (const char* width : kWidths) {
        for (const char* precision : kPrecisions) {
          // The oracle format gets no width, "-" or "0": Pad applies the width after the exponent
          // is widened, so the extra digit counts toward it.
          std::string plainFlags(flags);
          std::erase(plainFlags, '-');
          std::erase(plainFlags, '0');
          const std::string oracleFormat = std::string("%") + plainFlags + precision + conversion;
          const std::string format = std::string("%") + flags + width + precision + conversion;
          const int w = *width != '\0' ? std::stoi(width) : 0;
          for (const double value : values) {
            char oracle[512];
            std::snprintf(oracle, sizeof oracle, oracleFormat.c_str(), value);
            const std::string expected = Pad(WidenExponent(oracle), flags, w, true);
            EXPECT_EQ(Printed(format, value), expected) << format << " of " << value;
            // "l" added before a real conversion must give the same text.
            EXPECT_EQ(Printed(std::string("%").append(flags).append(width).append(precision).append("l") + conversion, value),
                      expected)
                << "l has no effect on a real";
            EXPECT_EQ(PrintedWithStars(flags, width, precision, std::string(1, conversion), value), expected)
                << format << " with stars";
            ++cases;
          }
        }
      }
    }
  }
  // Guards against the loops above running no cases.
  EXPECT_GT(cases, 0);
}

TEST(NumberAgainstSnprintfTest, Integers) {
  const std::int64_t values[] = {0, 1, -1, 7, 42, -42, 255, 256, 32767, -32768, 65535, 2147483647,
                                 -2147483647 - 1, std::int64_t{1} << 40, -(std::int64_t{1} << 40)};
  for (const char conversion : std::string("diuox")) {
    for (const char* flags : kFlags) {
      for (const char* width : kWidths) {
        for (const char* precision : kPrecisions) {
          const std::string head = std::string("%") + flags + width + precision;
          for (const std::int64_t value : values) {
            char oracle[128];
            // No size letter or "l": 32 bits.
            std::snprintf(oracle, sizeof oracle, (head + conversion).c_str(), static_cast<std::int32_t>(value));
            EXPECT_EQ(PrintedInteger(head + conversion, value), oracle) << head << conversion << " of " << value;
            EXPECT_EQ(PrintedInteger(head + "l" + conversion, value), oracle) << head << 'l' << conversion;
            EXPECT_EQ(PrintedWithStars(flags, width, precision, std::string(1, conversion), value), oracle)
                << head << conversion << " with stars";
            // "h": 16 bits.
            std::snprintf(oracle, sizeof oracle, (head + "h" + conversion).c_str(),
                          static_cast<int>(static_cast<std::int16_t>(value)));
            // "h" keeps 16 bits, so 65535 prints as -1 with "%hd".
            EXPECT_EQ(PrintedInteger(head + "h" + conversion, value), oracle) << head << 'h' << conversion;
            // "I": 64 bits.
            std::snprintf(oracle, sizeof oracle, (head + "ll" + conversion).c_str(), static_cast<long long>(value));
            EXPECT_EQ(PrintedInteger(head + "I" + conversion, value), oracle) << head << 'I' << conversion;
            // "b": an unsigned byte.
            std::snprintf(oracle, sizeof oracle, (head + conversion).c_str(),
                          static_cast<unsigned>(static_cast<std::uint8_t>(value)));
            EXPECT_EQ(PrintedInteger(head + "b" + conversion, value), oracle) << head << 'b' << conversion;
            EXPECT_EQ(PrintedWithStars(flags, width, precision, std::string("b").append(1, conversion), value), oracle)
                << head << 'b' << conversion << " with stars";
          }
        }
      }
    }
  }
}

TEST(NumberAgainstSnprintfTest, Characters) {
  for (const char* flags : {"", "-"}) {
    for (const char* width : kWidths) {
      const std::string format = std::string("%") + flags + width + "c";
      // The blank and "~" cover characters beyond letters.
      for (const char ch : std::string("A z~")) {
        char oracle[32];
        std::snprintf(oracle, sizeof oracle, format.c_str(), ch);
        EXPECT_EQ(PrintedInteger(format, ch), oracle) << format;
      }
    }
  }
}

TEST(NumberAgainstSnprintfTest, Strings) {
  for (const char* flags : {"", "-"}) {
    for (const char* width : kWidths) {
      for (const char* precision : kPrecisions) {
        const std::string format = std::string("%") + flags + width + precision + "s";
        for (const char* text : {"", "a", "abcdef", "0123456789abcdefXYZ"}) {
          char oracle[64];
          // 64 characters hold the widest result, the 19-character text.
          std::snprintf(oracle, sizeof oracle, format.c_str(), text);
          CString out;
          EXPECT_EQ(CFormattedIo::FormatToString(&out, nullptr, format.c_str(), text), S_OK);
          EXPECT_EQ(std::string(out.View()), oracle) << format << " of " << text;
          EXPECT_EQ(PrintedWithStars(flags, width, precision, "s", text), oracle) << format << " with stars";
        }
      }
    }
  }
}

}  // namespace
