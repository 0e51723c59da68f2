// The printf renderer against the C library's snprintf in the "C" locale. The
// renderer prints e/E/g/G exponents with at least three digits, so for those
// the oracle's text is rewritten: the conversion is run without its width, the
// two-digit exponent is widened, and the width is applied again.

#include "platform/NumberFormat.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Renders through the code under test, appending to a fresh string.
template <typename... Args>
std::string Ours(const char* format, Args... args) {
  std::string out;
  zv::FormatPrintf(out, format, args...);
  return out;
}

template <typename... Args>
std::string Oracle(const char* format, Args... args) {
  // The first call with a null buffer only measures; the second writes n characters plus the
  // terminator, hence size + 1, into the string's own storage.
  const int n = std::snprintf(nullptr, 0, format, args...);
  // A negative count marks a conversion the C library rejected; the marker text then fails any
  // comparison.
  if (n < 0) return "<oracle failed>";
  std::string text(static_cast<std::size_t>(n), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

// The flags and width of the single conversion in `format`, and the format
// with its width removed.
struct FieldOf {
  bool left = false;
  bool zero = false;
  int width = 0;
  bool widthFromArg = false;
  // The format with its width digits or '*' cut out, while flags and precision remain; for example
  // "%-12.3e|" becomes "%-.3e|".
  std::string withoutWidth;
};

FieldOf ParseField(const std::string& format) {
  FieldOf f;
  const std::size_t pct = format.find('%');
  // Only the first '%' is examined, and the flag loop takes only the characters C allows before a
  // width.
  std::size_t i = pct + 1;
  while (i < format.size() && std::strchr("-+ #0", format[i])) {
    if (format[i] == '-') f.left = true;
    if (format[i] == '0') f.zero = true;
    ++i;
  }
  const std::size_t widthStart = i;
  // A '*' width is noted but not read, because its value lies in the argument list, which this
  // helper never sees.
  if (i < format.size() && format[i] == '*') {
    f.widthFromArg = true;
    ++i;
  } else {
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') f.width = f.width * 10 + (format[i++] - '0');
  }
  // Cuts the characters from widthStart up to i, so the flags before and everything after the
  // width are kept.
  f.withoutWidth = format.substr(0, widthStart) + format.substr(i);
  return f;
}

// Index of a two-digit exponent "e+dd" / "E-dd" in `text`, or npos.
std::size_t TwoDigitExponent(const std::string& text) {
  // A bounds-checked digit test: an index past the end counts as a non-digit, which lets the last
  // two characters form an exponent.
  auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  // Starts at 1 because a mantissa digit must precede the 'e'; the trailing !digit(i + 4) rejects
  // exponents that already have three digits, such as "1e+300".
  for (std::size_t i = 1; i + 3 < text.size(); ++i)
    if ((text[i] == 'e' || text[i] == 'E') && (text[i + 1] == '+' || text[i + 1] == '-') && digit(i + 2) &&
        digit(i + 3) && !digit(i + 4))
      return i;
  return std::string::npos;
}

// What the renderer must print for one real conversion: snprintf's text, with
// a two-digit exponent widened to three digits before the width is applied.
std::string ExpectedReal(const std::string& format, double value) {
  const std::string plain = Oracle(format.c_str(), value);
  // Texts with no two-digit exponent, such as any %f or %a result or an exponent of 100 or more,
  // are used as snprintf gives them.
  if (TwoDigitExponent(plain) == std::string::npos) return plain;
  const FieldOf f = ParseField(format);
  // Worked example for "%12.3e" of 1500: withoutWidth is "%.3e", snprintf gives "1.500e+03", and
  // the insert below makes it "1.500e+003".
  std::string body = Oracle(f.withoutWidth.c_str(), value);
  const std::size_t e = TwoDigitExponent(body);
  // e + 2 is just past the exponent's sign, so the new '0' becomes the leading exponent digit.
  body.insert(e + 2, 1, '0');
  // Only the conversion itself is padded; text around it stays put.
  const std::size_t pct = format.find('%');
  const std::string before = format.substr(0, pct);
  // The text after the conversion letter; for "<%10.4G>", before is "<" and after is ">".
  const std::string after = format.substr(format.find_first_of("eEgG", pct) + 1);
  // The conversion's own characters are what remain between the literal text before and after it.
  std::string field = body.substr(before.size(), body.size() - before.size() - after.size());
  // Continuing the example, the 10-character field is 2 short of 12, so two spaces go in front to
  // give "  1.500e+003".
  if (static_cast<int>(field.size()) < f.width) {
    const std::size_t pad = static_cast<std::size_t>(f.width) - field.size();
    // Left alignment pads on the right; zero padding goes after a leading sign or space, as for
    // "%+012.3E"; otherwise spaces go in front.
    if (f.left)
      field.append(pad, ' ');
    else if (f.zero)
      field.insert(std::strchr("+- ", field[0]) ? 1 : 0, pad, '0');
    else
      field.insert(0, pad, ' ');
  }
  return before + field + after;
}

// ---------------------------------------------------------------- the examples

TEST(NumberFormat, ExamplesOfTheThreeDigitExponentAndSizePrefixes) {
  // The exponent always has at least three digits, even when it is zero, as for 2.5.
  EXPECT_EQ(Ours("%e", 1500.0), "1.500000e+003");
  EXPECT_EQ(Ours("%.15g", 5e-7), "5e-007");
  EXPECT_EQ(Ours("%g", 5e-7), "5e-007");
  EXPECT_EQ(Ours("%E", 1500.0), "1.500000E+003");
  EXPECT_EQ(Ours("%e", 2.5), "2.500000e+000");
  // The width counts the widened exponent: 12 characters in all.
  EXPECT_EQ(Ours("%12.3e", 1500.0), "  1.500e+003");
  EXPECT_EQ(Ours("%012.3e", 1500.0), "001.500e+003");
  EXPECT_EQ(Ours("%-12.3e|", 1500.0), "1.500e+003  |");
  // I64 and I32 size the argument at 64 and 32 bits; l is 32 bits, so -1 under %lx gives eight
  // f's.
  EXPECT_EQ(Ours("%I64d", std::int64_t{1} << 40), "1099511627776");
  EXPECT_EQ(Ours("%lx", std::int32_t{-1}), "ffffffff");
  EXPECT_EQ(Ours("%ld", std::int32_t{-5}), "-5");
  EXPECT_EQ(Ours("%I64x", std::int64_t{-1}), "ffffffffffffffff");
  EXPECT_EQ(Ours("%I32d", std::int32_t{-7}), "-7");
  EXPECT_EQ(Ours("%e", 1e300), "1.000000e+300");
  // Three-digit exponents print unchanged, and the smallest subnormal still shows seven
  // significant digits.
  EXPECT_EQ(Ours("%e", 4.9406564584124654e-324), "4.940656e-324");
}

// ---------------------------------------------------------------- reals

const char* const kRealFormats[] = {
    "%e",     "%E",      "%f",       "%F",       "%g",        "%G",        "%.0e",      "%.1e",     "%.0f",
    "%.1f",   "%.2f",    "%.3f",     "%.10f",    "%.20f",     "%.15g",     "%.17g",     "%.0g",     "%.1g",
    "%.3g",   "%#g",     "%#.0f",    "%#.0e",    "%#.3g",     "%#.0g",     "%#.10g",    "%+e",      "% f",
    "%+g",    "% .3e",   "%12.3e",   "%-12.3e|", "%012.3e",   "%+012.3E",  "%-+15.4f|", "%015f",    "%020.10g",
    "%8g",    "%-8g|",   "%08g",     "%30.20e",  "%.40e",     "%5.1f",     "<%10.4G>",  "%.30f",    "%+#014.3g",
    "%a",     "%A",      "%.0a",     "%.1a",     "%.3a",      "%.20a",     "%#a",       "%#.0a",    "%20a",
    "%-20a|", "%020a",   "%+a",      "% A",
};

// The values include halfway points for rounding, decimals that binary cannot hold exactly, points
// where rounding adds a digit, subnormals, the extremes, and both infinities and both NaN signs.
const double kRealValues[] = {
    0.0,
    -0.0,
    1.0,
    -1.0,
    0.5,
    1.5,
    2.5,
    -2.5,
    9.5,
    0.125,
    0.375,
    0.05,
    1.005,
    2.675,
    1500.0,
    5e-7,
    1e-5,
    1e-4,
    1.234e-4,
    0.1,
    2.0 / 3.0,
    1.0 / 3.0,
    999999.5,
    9999995.0,
    123456.0,
    1234567.0,
    99999.95,
    1e15,
    1e16,
    1e17,
    1e21,
    9.9999999e22,
    1e100,
    -1.7976931348623157e308,
    DBL_MAX,
    DBL_MIN,
    DBL_TRUE_MIN,
    1e-310,
    0.75 * DBL_MIN,
    1.96875,
    1.03125,
    1.09375,
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(),
};

// Where this C library departs from the C standard: with '#', %g keeps its
// trailing zeros (C 7.21.6.1), also when rounding carries into a new power of
// ten, but the library prints "1.e+06" for "%#g" of 999999.5.
struct KnownOracleFault {
  const char* format;
  double value;
  // The text the standard requires, used in place of snprintf's output.
  const char* standard;
};
const KnownOracleFault kOracleFaults[] = {
    {"%#g", 999999.5, "1.00000e+006"},
    {"%#.3g", 999.5, "1.00e+003"},
    {"%#.1g", 9.5, "1.e+001"},
};

// A linear lookup by exact format string and exact value; null means the rewritten snprintf text
// is expected instead.
const char* StandardAnswer(const char* format, double value) {
  for (const KnownOracleFault& f : kOracleFaults)
    if (std::strcmp(f.format, format) == 0 && f.value == value) return f.standard;
  return nullptr;
}

TEST(NumberFormat, AlternateGKeepsTrailingZerosAfterACarry) {
  for (const KnownOracleFault& f : kOracleFaults) EXPECT_EQ(Ours(f.format, f.value), f.standard) << f.format;
  // Rounding 99.95 to three significant digits carries to 100, which already has three digits, so
  // '#' only keeps the trailing point.
  EXPECT_EQ(Ours("%#.3g", 99.95), "100.");
  EXPECT_EQ(Ours("%#g", 9999995.0), "1.00000e+007");
}

TEST(NumberFormat, RealsMatchTheCLibraryWithThreeDigitExponents) {
  int failures = 0;
  for (const char* format : kRealFormats) {
    for (double value : kRealValues) {
      const char* standard = StandardAnswer(format, value);
      const std::string expected = standard ? standard : ExpectedReal(format, value);
      const std::string actual = Ours(format, value);
      // Every mismatch is counted, but only the first 40 are reported so the log stays readable;
      // the final check still fails on any count, and %.17g prints each value so that it reads
      // back as the same double.
      if (actual != expected && ++failures <= 40)
        ADD_FAILURE() << "format \"" << format << "\" value " << Oracle("%.17g", value) << ": expected \""
                      << expected << "\", got \"" << actual << "\"";
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(NumberFormat, HalfwayCasesRoundToEvenLikeTheCLibrary) {
  struct Row {
    const char* format;
    double value;
    const char* expected;
  };
  const Row rows[] = {
      {"%.0f", 0.5, "0"},     {"%.0f", 1.5, "2"},       {"%.0f", 2.5, "2"},     {"%.0f", 3.5, "4"},
      {"%.0f", -0.5, "-0"},   {"%.2f", 0.125, "0.12"},  {"%.2f", 0.375, "0.38"}, {"%.1f", 0.25, "0.2"},
      {"%.2f", 1.005, "1.00"},  // 1.005 is slightly below the halfway point in binary
      {"%.0e", 2.5, "2e+000"},  {"%.0e", 3.5, "4e+000"},  {"%.1g", 0.25, "0.2"},  {"%.0a", 1.5, "0x2p+0"},
      {"%.0a", 2.5, "0x1p+1"},  {"%.1a", 1.03125, "0x1.0p+0"}, {"%.1a", 1.09375, "0x1.2p+0"},
  };
  for (const Row& row : rows) {
    // Each row is checked both against its literal text and against the rewritten snprintf text,
    // so the two must agree.
    EXPECT_EQ(Ours(row.format, row.value), row.expected) << row.format << " of " << row.value;
    EXPECT_EQ(Ours(row.format, row.value), ExpectedReal(row.format, row.value)) << row.format << " of " << row.value;
  }
}

TEST(NumberFormat, InfinityAndNanAsTheCLibraryPrintsThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Ours("%f", inf), "inf");
  EXPECT_EQ(Ours("%e", -inf), "-inf");
  EXPECT_EQ(Ours("%G", inf), "INF");
  EXPECT_EQ(Ours("%E", nan), "NAN");
  EXPECT_EQ(Ours("%g", nan), "nan");
  EXPECT_EQ(Ours("%010f", -inf), "      -inf");  // zero padding does not apply
  EXPECT_EQ(Ours("%+f", inf), "+inf");
}

TEST(NumberFormat, LargePrecisionAndLongDouble) {
  // Precisions and widths in the hundreds are compared with snprintf directly, since %f never has
  // an exponent to widen.
  EXPECT_EQ(Ours("%.500f", 1e-300), Oracle("%.500f", 1e-300));
  EXPECT_EQ(Ours("%.320f", DBL_TRUE_MIN), Oracle("%.320f", DBL_TRUE_MIN));
  EXPECT_EQ(Ours("%400.3f", 1.5), Oracle("%400.3f", 1.5));
  // The L size takes a long double argument, and the result prints the same as it would for a
  // double.
  EXPECT_EQ(Ours("%Lf", 2.5L), "2.500000");
  EXPECT_EQ(Ours("%Le", 1500.0L), "1.500000e+003");
  // An l before f or g is accepted and does not change how a double prints.
  EXPECT_EQ(Ours("%lf|%lg", 0.25, 0.25), "0.250000|0.25");
}

TEST(NumberFormat, StarWidthAndPrecisionComeFromTheArguments) {
  EXPECT_EQ(Ours("%*d|", 5, 42), Oracle("%*d|", 5, 42));
  EXPECT_EQ(Ours("%*d|", -5, 42), Oracle("%*d|", -5, 42));  // negative width: left-aligned
  EXPECT_EQ(Ours("%-*d|", 5, 42), Oracle("%-*d|", 5, 42));
  EXPECT_EQ(Ours("%.*f", 2, 3.14159), Oracle("%.*f", 2, 3.14159));
  EXPECT_EQ(Ours("%.*f", -1, 3.14159), Oracle("%.*f", -1, 3.14159));  // negative precision: none
  EXPECT_EQ(Ours("%*.*s|", 6, 2, "abcdef"), Oracle("%*.*s|", 6, 2, "abcdef"));
  // Star width and precision are applied after the exponent is widened, so the field is still 12
  // wide.
  EXPECT_EQ(Ours("%*.*e", 12, 3, 1500.0), "  1.500e+003");
  EXPECT_EQ(Ours("%0*.*e", 12, 3, 1500.0), "001.500e+003");
  EXPECT_EQ(Ours("%*.*f|%d", 8, 1, 2.25, 7), Oracle("%*.*f|%d", 8, 1, 2.25, 7));
}

// ---------------------------------------------------------------- integers

const char* const kIntFormats[] = {
    "%d",    "%i",    "%5d",    "%-5d|",  "%05d",  "%+d",   "% d",   "%+ d",  "%.3d",  "%.0d",  "%+.0d",
    "%8.3d", "%-8.3d|", "%08.3d", "%-08d|", "%u",  "%5u",   "%+u",   "%o",    "%#o",   "%#.0o", "%#5o",
    "%x",    "%X",    "%#x",    "%#X",    "%#08x", "%-#8x|", "%.0x", "%#.0x", "%#.6x", "%hd",  "%hhd",
    "%hu",   "%hhu",  "%hx",    "%hhx",   "%ho",   "%+hhd", "%c",    "%3c",   "%-3c|",
};

// The values sit at and across the 8-, 16- and 32-bit limits, so h and hh truncation and sign
// handling are exercised.
const int kIntValues[] = {0, 1, -1, 7, 255, 256, -128, 65535, 65537, -32769, INT_MAX, INT_MIN, 123456789, 'A'};

// The format with a size prefix put in front of its conversion letter.
std::string WithPrefix(const char* format, const char* prefix) {
  std::string f(format);
  // The prefix goes directly before the first conversion letter after '%'; for example "%-8.3d|"
  // becomes "%-8.3ld|".
  const std::size_t conv = f.find_first_of("diuoxXc", f.find('%') + 1);
  f.insert(conv, prefix);
  return f;
}

TEST(NumberFormat, IntegersMatchTheCLibrary) {
  // Integer conversions never involve exponents, so they are compared with snprintf directly.
  for (const char* format : kIntFormats)
    for (int value : kIntValues) EXPECT_EQ(Ours(format, value), Oracle(format, value)) << format << " of " << value;
}

TEST(NumberFormat, LongAndI32AreThirtyTwoBits) {
  for (const char* format : kIntFormats) {
    const std::string f(format);
    // Formats that already carry h or hh, and %c conversions, are skipped, because adding a second
    // size prefix would not form a valid conversion.
    if (f.find('h') != std::string::npos || f.back() == 'c' || f.find("c|") != std::string::npos) continue;
    for (int value : kIntValues) {
      const std::int32_t v32 = value;
      // The expectation is the unprefixed format given an int, so l and I32 must behave exactly
      // like no prefix.
      EXPECT_EQ(Ours(WithPrefix(format, "l").c_str(), v32), Oracle(format, value)) << format << " of " << value;
      EXPECT_EQ(Ours(WithPrefix(format, "I32").c_str(), v32), Oracle(format, value)) << format << " of " << value;
    }
  }
}

const char* const kInt64Formats[] = {"%lld", "%lli", "%llu", "%llx", "%llX", "%llo", "%#llx", "%20lld",
                                     "%-+20lld|", "%.25lld", "%025lld", "% lld", "%#.0llo"};

const long long kInt64Values[] = {0,
                                  -1,
                                  1LL << 40,
                                  1LL << 32,
                                  -(1LL << 32) - 1,
                                  std::numeric_limits<long long>::max(),
                                  std::numeric_limits<long long>::min(),
                                  1234567890123456789LL};

TEST(NumberFormat, SixtyFourBitIntegersWithI64AndLl) {
  for (const char* format : kInt64Formats) {
    std::string i64(format);
    // Builds the I64 spelling of each ll format, such as "%#I64x" from "%#llx", which must print
    // identically.
    i64.replace(i64.find("ll"), 2, "I64");
    for (long long value : kInt64Values) {
      EXPECT_EQ(Ours(format, value), Oracle(format, value)) << format << " of " << value;
      EXPECT_EQ(Ours(i64.c_str(), value), Oracle(format, value)) << i64 << " of " << value;
    }
  }
  const std::size_t big = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(Ours("%zu", big), Oracle("%zu", big));
  // %Iu is measured against %zu, the standard spelling for a size_t argument.
  EXPECT_EQ(Ours("%Iu", big), Oracle("%zu", big));
  EXPECT_EQ(Ours("%jd", std::intmax_t{-9}), "-9");
  EXPECT_EQ(Ours("%td", std::ptrdiff_t{-3}), "-3");
}

// ---------------------------------------------------------------- text

TEST(NumberFormat, StringsCharactersPointersAndLiteralsMatchTheCLibrary) {
  const char* const stringFormats[] = {"%s", "%10s", "%-10s|", "%.2s", "%10.2s", "%-10.2s|", "%.0s", "%05s", "[%s]"};
  const char* const strings[] = {"", "abc", "hello world"};
  for (const char* format : stringFormats)
    for (const char* text : strings) EXPECT_EQ(Ours(format, text), Oracle(format, text)) << format << " of " << text;

  // A null %s argument is compared with the C library's own output for it.
  const char* const nullFormats[] = {"%s", "%.3s", "%.6s", "%8s", "%-8s|"};
  for (const char* format : nullFormats)
    EXPECT_EQ(Ours(format, static_cast<const char*>(nullptr)), Oracle(format, static_cast<const char*>(nullptr)))
        << format;

  int object = 0;
  const char* const pointerFormats[] = {"%p", "%20p", "%-20p|", "%020p", "%+p"};
  for (const char* format : pointerFormats) {
    EXPECT_EQ(Ours(format, static_cast<void*>(&object)), Oracle(format, static_cast<void*>(&object))) << format;
    // Both a real address and a null pointer are compared, including the flags and widths around
    // %p.
    EXPECT_EQ(Ours(format, static_cast<void*>(nullptr)), Oracle(format, static_cast<void*>(nullptr))) << format;
  }

  // %% prints a literal percent; an unknown conversion such as %y is compared with snprintf's
  // handling of it.
  const char* const literalFormats[] = {"100%% sure %d", "%y%d", "%-5y%d"};
  for (const char* format : literalFormats) EXPECT_EQ(Ours(format, 3), Oracle(format, 3)) << format;
  EXPECT_EQ(Ours("plain text", 0), "plain text");
  std::string empty;
  // A null format appends nothing, so the string stays empty.
  zv::FormatPrintf(empty, nullptr);
  EXPECT_EQ(empty, "");
}

TEST(NumberFormat, WideTextGoesThroughTheAnsiCodePage) {
  // char16_t text is narrowed per character; these expectations map U+00FC and U+00DF to single
  // bytes of the same value.
  EXPECT_EQ(Ours("%ls|", u"Gr\u00FC\u00DFe"), "Gr\xFC\xDF" "e|");
  EXPECT_EQ(Ours("%ls", u"\u20AC1"), "?1");  // no byte for the euro sign
  // Precision counts characters of the wide text before the result is padded to width 6.
  EXPECT_EQ(Ours("%6.2ls|", u"abcdef"), "    ab|");
  EXPECT_EQ(Ours("%lc%lc", static_cast<int>(u'x'), static_cast<int>(u'\u00E9')), "x\xE9");
  // A null wide string prints "(null)".
  EXPECT_EQ(Ours("%ls", static_cast<const char16_t*>(nullptr)), "(null)");
}

TEST(NumberFormat, PercentNConsumesItsPointerAndStoresNothing) {
  int count = -99;
  // %n takes its int* from the argument list, so the 5 still reaches %d, and count keeps its
  // preset -99.
  EXPECT_EQ(Ours("ab%ncd%d", &count, 5), "abcd5");
  EXPECT_EQ(count, -99);
}

TEST(NumberFormat, AppendsToTheGivenString) {
  std::string out = "x=";
  zv::FormatPrintf(out, "%d;", 1);
  zv::FormatPrintf(out, "%.1f", 2.0);
  // Each call appends, so the existing "x=" and earlier output stay in front.
  EXPECT_EQ(out, "x=1;2.0");
}

// ---------------------------------------------------------------- single conversions

TEST(NumberFormat, ParsedSpecsDriveTheSingleConversions) {
  struct Row {
    const char* conv;  // after the '%'
    // used is the number of characters consumed after '%'; in the second row, five flags, "12",
    // ".5", "I64" and "x" make 13, and " rest" is left unread.
    std::size_t used;
    bool left, plus, space, alt, zero;
    int width, precision;
    zv::PrintfLength length;
    char conversion;
  };
  using L = zv::PrintfLength;
  // A precision of -1 means none was given, while ".f" gives an explicit 0.
  const Row rows[] = {
      {"d", 1, false, false, false, false, false, 0, -1, L::None, 'd'},
      {"-+ #012.5I64x rest", 13, true, true, true, true, true, 12, 5, L::I64, 'x'},
      {"hhu", 3, false, false, false, false, false, 0, -1, L::hh, 'u'},
      {"lld", 3, false, false, false, false, false, 0, -1, L::ll, 'd'},
      {"ld", 2, false, false, false, false, false, 0, -1, L::l, 'd'},
      {"I32d", 4, false, false, false, false, false, 0, -1, L::I32, 'd'},
      {"Lg", 2, false, false, false, false, false, 0, -1, L::L, 'g'},
      {"zu", 2, false, false, false, false, false, 0, -1, L::z, 'u'},
      {".f", 2, false, false, false, false, false, 0, 0, L::None, 'f'},
      {"%", 1, false, false, false, false, false, 0, -1, L::None, '%'},
  };
  for (const Row& row : rows) {
    zv::PrintfSpec conv;
    EXPECT_EQ(zv::ParsePrintfSpec(row.conv, conv), row.used) << row.conv;
    EXPECT_EQ(conv.leftAlign, row.left) << row.conv;
    EXPECT_EQ(conv.plusSign, row.plus) << row.conv;
    EXPECT_EQ(conv.spaceSign, row.space) << row.conv;
    EXPECT_EQ(conv.alternate, row.alt) << row.conv;
    EXPECT_EQ(conv.zeroPad, row.zero) << row.conv;
    EXPECT_EQ(conv.width, row.width) << row.conv;
    EXPECT_EQ(conv.precision, row.precision) << row.conv;
    EXPECT_EQ(conv.length, row.length) << row.conv;
    EXPECT_EQ(conv.conversion, row.conversion) << row.conv;
  }
  zv::PrintfSpec conv;
  // Inputs without a conversion letter, or with an unknown one, consume nothing and return 0.
  for (const char* bad : {"", "5", "-", "y", "I64", "l"}) EXPECT_EQ(zv::ParsePrintfSpec(bad, conv), 0u) << bad;
  EXPECT_EQ(zv::ParsePrintfSpec("*.*f", conv), 4u);
  EXPECT_TRUE(conv.widthFromArg);
  EXPECT_TRUE(conv.precisionFromArg);
  // A negative width argument turns on left alignment and keeps its magnitude; a negative
  // precision is treated as absent, -1.
  conv.SetWidthArg(-7);
  conv.SetPrecisionArg(-2);
  EXPECT_TRUE(conv.leftAlign);
  EXPECT_EQ(conv.width, 7);
  EXPECT_EQ(conv.precision, -1);
  conv.SetWidthArg(INT_MIN);  // no overflow on the magnitude
  EXPECT_GT(conv.width, 0);
}

// Parses one spec and routes the value by its type: floating values go to the real appender,
// integers widened to 64 bits to the integer appender, and anything else, such as string_view, to
// the string appender.
std::string One(const char* specText, auto value) {
  zv::PrintfSpec conv;
  EXPECT_NE(zv::ParsePrintfSpec(specText, conv), 0u) << specText;
  std::string out;
  using T = decltype(value);
  if constexpr (std::is_floating_point_v<T>)
    zv::AppendPrintfReal(out, conv, value);
  else if constexpr (std::is_integral_v<T>)
    zv::AppendPrintfInteger(out, conv, static_cast<std::int64_t>(value));
  else
    zv::AppendPrintfString(out, conv, value);
  return out;
}

TEST(NumberFormat, SingleConversionsWithoutArgumentLists) {
  EXPECT_EQ(One("12.3e", 1500.0), "  1.500e+003");
  EXPECT_EQ(One("lx", -1), "ffffffff");
  // Without a size prefix, an integer is taken as 32 bits, so -1 prints eight f's here just as it
  // does with l.
  EXPECT_EQ(One("x", -1), "ffffffff");
  // hd truncates 70000 to 16 bits; the expectation comes from snprintf rather than from a fixed
  // text.
  EXPECT_EQ(One("hd", 70000), Oracle("%hd", 70000));
  EXPECT_EQ(One("hhx", 0x1FF), "ff");
  EXPECT_EQ(One("I64d", std::int64_t{1} << 40), "1099511627776");
  EXPECT_EQ(One("I64u", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(One("d", std::int64_t{1} << 32), "0");  // an int keeps its low 32 bits
  EXPECT_EQ(One("-6s", std::string_view("ab")), "ab    ");
  // A string_view carries its own length, including the embedded NUL; precision 1 then keeps only
  // "a".
  EXPECT_EQ(One(".1s", std::string_view("ab\0cd", 5)), "a");
  EXPECT_EQ(One("5c", 'z'), "    z");
  // Across kinds: an integer under a real conversion and the other way round.
  EXPECT_EQ(One(".2f", 3), "3.00");
  // A real under %d is truncated toward zero, so -2.75 gives -2, and NaN becomes 0.
  EXPECT_EQ(One("d", -2.75), "-2");
  EXPECT_EQ(One("d", std::numeric_limits<double>::quiet_NaN()), "0");

  zv::PrintfSpec conv;
  // AppendPrintfChar writes the char directly, using the parsed width, here 4.
  zv::ParsePrintfSpec("4c", conv);
  std::string out;
  zv::AppendPrintfChar(out, conv, 'q');
  EXPECT_EQ(out, "   q");
}

// ---------------------------------------------------------------- locale

// The locale names under which a comma is the decimal point, if one is installed.
const char* SetCommaLocale() {
  // Tries common locale names in turn; one that exists but does not use a comma is undone back to
  // "C" before the next is tried.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8",
                           "es_ES.UTF-8", "it_IT.UTF-8", "ru_RU.UTF-8", "pt_BR.UTF-8", "de_AT.UTF-8", "sv_SE.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      if (std::strcmp(std::localeconv()->decimal_point, ",") == 0) return name;
      std::setlocale(LC_ALL, "C");
    }
  }
  return nullptr;
}

TEST(NumberFormat, SameResultsWithACommaDecimalLocale) {
  // Every expectation is computed first, in the "C" locale.
  ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  std::vector<std::string> expected;
  for (const char* format : kRealFormats)
    for (double value : kRealValues) {
      const char* standard = StandardAnswer(format, value);
      expected.push_back(standard ? standard : ExpectedReal(format, value));
    }

  const char* name = SetCommaLocale();
  // When no candidate is installed, the locale is still "C" and the test is skipped.
  if (name == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
  std::size_t i = 0;
  int failures = 0;
  for (const char* format : kRealFormats)
    for (double value : kRealValues)
      if (Ours(format, value) != expected[i++]) ++failures;
  EXPECT_EQ(Ours("%e", 1500.0), "1.500000e+003");
  EXPECT_EQ(Ours("%.15g", 5e-7), "5e-007");
  EXPECT_EQ(Ours("%12.3e", 1500.0), "  1.500e+003");
  EXPECT_EQ(Ours("%I64d", std::int64_t{1} << 40), "1099511627776");
  EXPECT_EQ(Ours("%lx", std::int32_t{-1}), "ffffffff");
  // Restored before the result is reported, so later tests in this process run in "C", which the
  // oracle-based tests need.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(failures, 0) << "under " << name;
}

}  // namespace
