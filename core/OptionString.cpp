// The option string and DriverSetup: CDriver's operations that cut the option
// string into its DriverSetup part and its switch pairs and apply both.
#include "core/OptionString.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/Driver.h"
#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "core/RepCap.h"
#include "core/TraceLog.h"
#include "platform/OleAuto.h"
#include "platform/RegExp.h"

namespace zv {
namespace {

// Accepts the same six characters as isspace in the "C" locale, without depending on the current
// locale.
bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// Matches case-insensitively on an upper-cased copy, preferring "DRIVERSETUP=". Otherwise
// "DRIVERSETUP " may be followed by whitespace and then '=' or the end of the text. For
// "Simulate=1, DriverSetup = Model=X", blank is 12, '=' sits at 24, so start is 12 and end is 25.
bool FindDriverSetupMarker(const CString& options, int& start, int& end) {
  CString upper(options);
  upper.MakeUpper();
  const int plain = upper.Find("DRIVERSETUP=");
  if (plain >= 0) {
    start = plain;
    end = plain + 12;
    return true;
  }
  const int blank = upper.Find("DRIVERSETUP ");
  if (blank < 0) return false;
  int i = blank + 12;
  while (i < upper.GetLength() && IsWhiteSpace(upper.GetAt(i))) ++i;
  // Only the first "DRIVERSETUP " is examined; anything other than '=' after its blanks means no
  // marker.
  if (i < upper.GetLength() && upper.GetAt(i) != '=') return false;
  start = blank;
  end = i < upper.GetLength() ? i + 1 : i;
  return true;
}

// Words match case-insensitively, digits exactly. Text is not trimmed here, and on failure value
// is left unchanged.
bool ParseOptionBoolean(const CString& text, bool& value) {
  if (text.CompareNoCase("true") == 0 || text.CompareNoCase("VI_TRUE") == 0 || text == "1") {
    value = true;
    return true;
  }
  if (text.CompareNoCase("false") == 0 || text.CompareNoCase("VI_FALSE") == 0 || text == "0") {
    value = false;
    return true;
  }
  return false;
}

// Reads optional leading whitespace, an optional sign, then digits up to the first non-digit; with
// no digits the result is 0. The result saturates, so "99999999999" gives INT32_MAX and
// "-99999999999" gives -2147483648.
LONG ParseLeadingDecimal(const CString& text) {
  const std::string_view s = text.View();
  std::size_t i = 0;
  while (i < s.size() && IsWhiteSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t magnitude = 0;
  constexpr std::int64_t kLimit = static_cast<std::int64_t>(INT32_MAX) + 1;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Growth stops once magnitude reaches 2^31, so it stays below 2^35 and cannot overflow int64.
    if (magnitude < kLimit) magnitude = magnitude * 10 + (s[i] - '0');
  }
  if (magnitude > kLimit) magnitude = kLimit;
  const std::int64_t value = negative ? -magnitude : magnitude;
  // Only +2^31 can exceed INT32_MAX here; -2^31 passes through as INT32_MIN.
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<LONG>(value);
}

}  // namespace zv

namespace {

// The pair grammar: a run of characters other than ',' and '=', '=', and a
// second such run. Compiled once per process.
const CAtlRegExp<char16_t>* PairPattern() {
  // The braces mark match group 0, which SplitNameValuePairs reads back with GetMatch(0).
  static const zv::CompiledPattern<char16_t> pattern(u"{[^,=]+=[^,=]+}");
  return pattern.Get();
}

// Reports a value that is not one of the boolean words (message 19).
HRESULT ReportBadValue(CNode* node, const CString& value) {
  // The refused value is the message insert; kBadOptionValue is the fallback HRESULT.
  return zv::ReportThrough(node, zv::msg::kBadOptionValue,
                           [&](IErrorReporter& r) { return r.ReportBadOptionValue(value, CString()); });
}

}  // namespace

// The DriverSetup part (everything after the marker) is applied before the switches (everything
// before it). If it fails, no switch is applied. The switches run in the map's sorted name order,
// not text order.
HRESULT CDriver::ParseOptionString(const CString& options) {
  m_optionMap.clear();
  if (options.IsEmpty()) return S_OK;

  CString switchPart = options;
  int markerStart = 0;
  int markerEnd = 0;
  if (zv::FindDriverSetupMarker(options, markerStart, markerEnd)) {
    switchPart = options.Left(markerStart);
    const HRESULT hr = ProcessDriverSetup(options.Mid(markerEnd));
    if (FAILED(hr)) return hr;
  }

  std::map<CString, CString> pairs;
  SplitNameValuePairs(switchPart, pairs);
  HRESULT hr = S_OK;
  for (const auto& [name, value] : pairs) {
    hr = ProcessInitOption(name, value);
    // The first failing switch stops the loop; earlier switches stay applied.
    if (FAILED(hr)) break;
  }
  return hr;
}

// The text is matched as UTF-16 (ISO-8859-1, so byte for byte); text outside
// the matches (a piece without '=', an empty name or value, a second '=' and
// what follows it up to the next ',') is skipped.
HRESULT CDriver::SplitNameValuePairs(const CString& text, std::map<CString, CString>& pairs) {
  const CAtlRegExp<char16_t>* pattern = PairPattern();
  // A pattern that failed to compile yields no pairs but still S_OK.
  if (pattern == nullptr) return S_OK;
  const std::u16string wide = AnsiToUtf16(text.View());
  std::u16string_view rest(wide);
  CAtlREMatchContext<char16_t> context;
  const char16_t* matchEnd = nullptr;
  while (!rest.empty() && pattern->Match(rest, &context, &matchEnd)) {
    const char16_t* begin = nullptr;
    const char16_t* end = nullptr;
    context.GetMatch(0, &begin, &end);
    const std::u16string_view pair(begin, static_cast<std::size_t>(end - begin));
    // Each match holds exactly one '=' with non-empty sides. After Trim, though, a side can become
    // empty, as " =x" gives an empty name.
    const std::size_t equals = pair.find(u'=');
    CString name(Utf16ToAnsi(pair.substr(0, equals)));
    CString value(Utf16ToAnsi(pair.substr(equals + 1)));
    name.Trim();
    value.Trim();
    // A repeated name keeps its last value.
    pairs[name] = value;
    rest.remove_prefix(static_cast<std::size_t>(matchEnd - rest.data()));
  }
  return S_OK;
}

HRESULT CDriver::ProcessInitOption(const CString& name, const CString& value) {
  // Empty names or values are reported with a placeholder LONG 0.
  if (name.IsEmpty()) return ReportInvalidValue("ProcessInitOption", "strNameIn", static_cast<LONG>(0));
  if (value.IsEmpty()) return ReportInvalidValue("ProcessInitOption", "strValueIn", static_cast<LONG>(0));

  CString option(name);
  option.Trim();
  option.MakeLower();
  CString text(value);
  text.Trim();

  // Unknown names leave target null: they skip the boolean check but are still stored.
  bool* target = nullptr;
  if (option == "cache") target = &m_cache;
  else if (option == "interchangecheck") target = &m_interchangeCheck;
  else if (option == "queryinstrstatus") target = &m_queryInstrumentStatus;
  else if (option == "rangecheck") target = &m_rangeCheck;
  else if (option == "recordcoercions") target = &m_recordCoercions;
  else if (option == "simulate") target = &m_simulate;

  if (target != nullptr) {
    bool on = false;
    // A refused value returns before the map is written, unlike the DriverSetup keys.
    if (!zv::ParseOptionBoolean(text, on)) return ReportBadValue(this, text);
    *target = on;
  }
  // Stored under the lower-cased name with the trimmed value.
  m_optionMap[option] = text;
  return S_OK;
}

HRESULT CDriver::ProcessDriverSetup(const CString& text) {
  m_driverSetupMap.clear();
  // m_driverSetup keeps the raw text, including anything the pattern later skips.
  m_driverSetup = text;

  CString copy(text);
  // Replace is case-sensitive, so only this exact spelling gains an '='. "Model:X" stays unsplit
  // and is skipped.
  copy.Replace("NumPhases:", "NumPhases=");
  std::map<CString, CString> pairs;
  SplitNameValuePairs(copy, pairs);
  HRESULT hr = S_OK;
  for (const auto& [key, value] : pairs) {
    hr = ProcessDriverSetupOption(key, value);
    if (FAILED(hr)) break;
  }
  return hr;
}

// The trace keys write the driver's trace log; without one they change nothing
// (a refused boolean is still reported). Every pair is kept in the DriverSetup
// map, also one whose value was refused.
HRESULT CDriver::ProcessDriverSetupOption(const CString& key, const CString& value) {
  CString name(key);
  name.Trim();
  name.MakeLower();
  CTraceLog* log = m_pTraceLog;

  HRESULT hr = S_OK;
  // Keys compare after trimming and lower-casing, so "Model" and " MODEL" both land here.
  if (name == "model") {
    m_instrumentModel = value;
  } else if (name == "trace" || name == "tracearray") {
    bool on = false;
    if (!zv::ParseOptionBoolean(value, on)) {
      hr = ReportBadValue(this, value);
    } else if (log != nullptr && name == "tracearray") {
      log->m_traceArray = on;
    } else if (log != nullptr && on) {
      log->m_trace = true;
    } else if (log != nullptr && log->m_trace) {
      hr = log->SetState(TraceNotOpen);
      if (SUCCEEDED(hr)) log->m_trace = false;
    }
  } else if (log == nullptr) {
    // the other trace keys have nothing to set
  } else if (name == "tracename") {
    log->m_traceName = value;
  } else if (name == "tracetransform") {
    log->m_traceTransform = value;
  } else if (name == "tracesizemax") {
    // These numeric keys never fail: "abc" sets 0 and "500kB" sets 500.
    log->m_traceSizeMax = zv::ParseLeadingDecimal(value);
  } else if (name == "tracearraysizemax") {
    log->m_traceArraySizeMax = zv::ParseLeadingDecimal(value);
  } else if (name == "tracesaveinterval") {
    log->m_traceSaveInterval = zv::ParseLeadingDecimal(value);
  }

  // The stored key is the lower-cased name.
  m_driverSetupMap[name] = value;
  return hr;
}

HRESULT CDriver::ApplyModelInitialSetting() {
  CString model;
  // A model from the initial settings overrides the current one; if none exists it stays, and the
  // result is always S_OK.
  if (GetInitialSetting("model", model)) m_instrumentModel = model;
  return S_OK;
}
