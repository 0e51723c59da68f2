// The option string and DriverSetup: the pair grammar, the DriverSetup marker,
// the six switch words, the DriverSetup keys, the order in which the parts are
// applied and the reports (through the driver's real error reporter, so the
// messages are checked as a client sees them).
#include "core/OptionString.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/Driver.h"
#include "core/ErrorReporter.h"
#include "core/MethodInfo.h"
#include "core/TraceLog.h"
#include "platform/ComBstr.h"
#include "platform/ComRuntime.h"
#include "platform/OleAuto.h"
#include "tests/core/DriverTestSupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The class id the test driver's error reporter is built with.
constexpr CLSID kUnregisteredClsid{0x0BADC0DE, 0x0011, 0x0022, {0, 1, 2, 3, 4, 5, 6, 7}};
// The result for a value that is not one of the accepted words, as in the tables.
constexpr HRESULT kBadOptionValue = static_cast<HRESULT>(0x8004704C);
// The result for a pair whose name or value trims to empty.
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);

// A stand-alone driver with a real error reporter, so refused options leave on the thread an error
// object whose description the tests compare.
class TestDriver final : public zv::test::StandAloneDriver {
 public:
  IErrorReporter* GetErrorReporter() override { return &m_reporter; }

 private:
  // Built with the class id and this driver.
  CZorvekScopeErrorReporter m_reporter{kUnregisteredClsid, *this};
};

// The description of the calling thread's error object, which is taken.
std::optional<std::string> TakeErrorDescription() {
  // GetErrorInfo hands over the thread's error object and clears it, so each call both reads the
  // current error and removes it. It returns S_FALSE when no error object is set.
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return std::nullopt;
  BSTR text = nullptr;
  EXPECT_EQ(info->GetDescription(&text), S_OK);
  // GetDescription gives the caller a BSTR to own, so it is freed once converted.
  std::string description = BstrToAnsi(text);
  SysFreeString(text);
  return description;
}

// The text the reporter puts before each description.
std::string Message(const char* text) { return std::string("ZorvekScope: ") + text; }

// The six switches in the order cache, interchange check, query instrument
// status, range check, record coercions, simulate.
struct Switches {
  bool cache, interchangeCheck, queryInstrumentStatus, rangeCheck, recordCoercions, simulate;
  // A defaulted equality, so EXPECT_EQ compares all six switches.
  bool operator==(const Switches&) const = default;
};

void PrintTo(const Switches& s, std::ostream* os) {
  *os << "{cache " << s.cache << ", interchange " << s.interchangeCheck << ", status " << s.queryInstrumentStatus
      << ", range " << s.rangeCheck << ", coercions " << s.recordCoercions << ", simulate " << s.simulate << "}";
}

// What Initialize's configuration step sets before the option string.
constexpr Switches kDefaults{true, false, false, true, false, false};

class OptionStringTest : public ::testing::Test {
 protected:
  // Puts the switches at kDefaults and fills both maps and the DriverSetup text with markers, so
  // each test shows what parsing replaces. Points the driver at the local trace log and pushes
  // Initialize as its call context.
  void SetUp() override {
    driver.m_cache = kDefaults.cache;
    driver.m_interchangeCheck = kDefaults.interchangeCheck;
    driver.m_queryInstrumentStatus = kDefaults.queryInstrumentStatus;
    driver.m_rangeCheck = kDefaults.rangeCheck;
    driver.m_recordCoercions = kDefaults.recordCoercions;
    driver.m_simulate = kDefaults.simulate;
    // No table expects "stale" afterwards, not even the empty string, so ParseOptionString always
    // starts from an empty option map.
    driver.m_optionMap["stale"] = "1";
    // Kept when the options have no DriverSetup marker, as in the NoMarker case; replaced
    // otherwise.
    driver.m_driverSetup = "Before";
    driver.m_driverSetupMap["before"] = "1";
    driver.m_initialized = true;
    // Keeps the driver's own log, so TearDown can restore it.
    m_ownTraceLog = std::exchange(driver.m_pTraceLog, &traceLog);
    driver.PushCallContext(&m_initialize);
    // Clears any error object an earlier test left on the thread.
    TakeErrorDescription();
  }
  void TearDown() override {
    driver.m_pTraceLog = m_ownTraceLog;  // the driver deletes its own log
    // Clears any error object the test left.
    TakeErrorDescription();
  }

  Switches SwitchesNow() const {
    return {driver.m_cache,      driver.m_interchangeCheck, driver.m_queryInstrumentStatus,
            driver.m_rangeCheck, driver.m_recordCoercions,  driver.m_simulate};
  }

  // Members are destroyed in reverse order, so the driver goes before this log.
  CTraceLog traceLog;
  TestDriver driver;

 private:
  // The method info pushed as the driver's call context in SetUp.
  CMethodInfo m_initialize{IID_NULL, "IIviDriver", "Initialize"};
  CTraceLog* m_ownTraceLog = nullptr;
};

// ---------------------------------------------------------------- the pair grammar

struct SplitCase {
  const char* text;
  std::map<std::string, std::string> pairs;
};

// SplitNameValuePairs keeps names in their case and trims blanks. It drops a pair with an empty
// name or value or with no '='. For a repeated name, the last value wins.
TEST_F(OptionStringTest, SplitsNameValuePairsAsThePatternMatchesThem) {
  const SplitCase cases[] = {
      {"a=b", {{"a", "b"}}},
      {" a = b , c=d", {{"a", "b"}, {"c", "d"}}},
      {"a=b=c, d=e", {{"a", "b"}, {"d", "e"}}},  // a second '=' drops the rest up to the next ','
      {"=b, c=, d", {}},                         // empty name, empty value, no '='
      {"novalue, x=1", {{"x", "1"}}},
      {"A=1, a=2", {{"A", "1"}, {"a", "2"}}},  // names keep their case
      {"k=1, k=2", {{"k", "2"}}},             // the last of one name wins
      {",,,", {}},
      {"", {}},
      {"  =x, y=\t", {{"", "x"}, {"y", ""}}},  // white space only trims to empty
      {"sp ace = in side ", {{"sp ace", "in side"}}},
      {"n\xE9=\xFC\xFF, \x01=\x7F", {{"n\xE9", "\xFC\xFF"}, {"\x01", "\x7F"}}},  // every 8-bit character but , and =
  };
  for (const SplitCase& c : cases) {
    std::map<CString, CString> pairs;
    EXPECT_EQ(driver.SplitNameValuePairs(c.text, pairs), S_OK) << c.text;
    std::map<std::string, std::string> got;
    // Turned into std::string maps, so the expected pairs can be written as literals.
    for (const auto& [name, value] : pairs) got[name.Str()] = value.Str();
    EXPECT_EQ(got, c.pairs) << c.text;
  }
}

// end is the index just past the '='. For "driversetup   = model=X" that is 11 + 3 + 1 = 15. When
// only blanks follow the word, end is the string's length: 21 for "Cache=1, DriverSetup ". The
// word is matched anywhere, so "NoDriverSetup" matches at index 2.
TEST(DriverSetupMarker, IsFoundWithoutRegardToCaseAndWithBlanksBeforeTheEquals) {
  const struct {
    const char* options;
    int start;  // -1: no marker
    int end;
  } cases[] = {
      {"DriverSetup=Model=X", 0, 12},
      {"simulate=1, driversetup=x", 12, 24},
      {"driversetup   = model=X", 0, 15},
      {"DRIVERSETUP \t\r\n= x", 0, 16},
      {"DriverSetup  x=1", -1, 0},
      {"DriverSetup\t=1", -1, 0},       // the blank after the word is required
      {"Cache=1, DriverSetup ", 9, 21},  // white space up to the end: the marker runs to the end
      {"Cache=1, DriverSetup    ", 9, 24},
      {"NoDriverSetup=1", 2, 14},
      {"DriverSetup x, DriverSetup=Y", 15, 27},  // "DriverSetup=" is looked for first
      {"Simulate=true", -1, 0},
  };
  for (const auto& c : cases) {
    int start = -1;
    int end = 0;
    const bool found = zv::FindDriverSetupMarker(c.options, start, end);
    EXPECT_EQ(found, c.start >= 0) << c.options;
    // Positions are checked only for a marker that was found.
    if (found && c.start >= 0) {
      EXPECT_EQ(start, c.start) << c.options;
      EXPECT_EQ(end, c.end) << c.options;
    }
  }
}

// Only true, vi_true, 1, false, vi_false and 0, in any case, are accepted. Nothing is trimmed, so
// "true " and "01" are refused.
TEST(OptionWords, BooleansAreTheSixWordsInAnyCase) {
  const struct {
    const char* text;
    std::optional<bool> value;
  } cases[] = {{"true", true},     {"TRUE", true},      {"Vi_True", true},  {"VI_TRUE", true},  {"1", true},
               {"false", false},   {"FaLsE", false},    {"vi_false", false}, {"0", false},     {"yes", std::nullopt},
               {"on", std::nullopt}, {"01", std::nullopt}, {"true ", std::nullopt}, {"", std::nullopt},
               {"-1", std::nullopt}};
  for (const auto& c : cases) {
    // Starts from the opposite of the expected value, so a match proves the parse wrote it.
    bool value = !c.value.value_or(false);
    EXPECT_EQ(zv::ParseOptionBoolean(c.text, value), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(value, *c.value) << c.text;
    }
  }
}

// Leading white space, a sign and trailing garbage are treated as atoi treats them.
TEST(OptionWords, DecimalsAreReadAsAtoiReadsThem) {
  for (const char* text : {"12abc", "abc", "", "  42", "\t\n-7x", "+15", "-", "+-3", "0012", "2147483647",
                           "-2147483648", "1 2", " \v\f9"}) {
    EXPECT_EQ(zv::ParseLeadingDecimal(text), std::atoi(text)) << text;
  }
  // Out-of-range text clamps to the int limits; the comparison with atoi is left out here.
  EXPECT_EQ(zv::ParseLeadingDecimal("99999999999999999999"), 2147483647);
  EXPECT_EQ(zv::ParseLeadingDecimal("-99999999999"), -2147483647 - 1);
}

// ---------------------------------------------------------------- option strings

struct OptionCase {
  const char* name;
  const char* options;
  HRESULT result;
  Switches switches;
  std::vector<std::pair<std::string, std::string>> stored;  // the option map afterwards
  // Compared with the reporter's prefix added by Message.
  const char* error = nullptr;                              // the error object's description, if one
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionStringTableTest : public OptionStringTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionStringTableTest, SetsTheSwitchesAndKeepsTheAcceptedPairs) {
  const OptionCase& c = GetParam();
  EXPECT_EQ(driver.ParseOptionString(c.options), c.result);
  EXPECT_EQ(SwitchesNow(), c.switches);
  std::vector<std::pair<std::string, std::string>> stored;
  // Stored names come out in lower case, and they are sorted, so the comparison does not depend on
  // the map's order.
  for (const auto& [name, value] : driver.m_optionMap) stored.emplace_back(name.Str(), value.Str());
  std::sort(stored.begin(), stored.end());
  // Only pairs before the marker reach the option map. In MarkerBeforeTheSwitches, "Cache=false"
  // lies inside the DriverSetup text, so cache keeps its default and only simulate is stored.
  EXPECT_EQ(stored, c.stored);
  const std::optional<std::string> error = TakeErrorDescription();
  if (c.error == nullptr) {
    EXPECT_EQ(error, std::nullopt);
  } else {
    EXPECT_EQ(error, Message(c.error));
  }
}

constexpr Switches kAllOn{true, true, true, true, true, true};
constexpr Switches kAllOff{false, false, false, false, false, false};

// A copy of s with one switch changed through a pointer to member.
Switches With(Switches s, bool Switches::*field, bool value) {
  s.*field = value;
  return s;
}

// Split keeps case, and pairs apply in byte order of their names. "Cache=false" (uppercase C)
// applies before "cache=true" and before "Simulate=maybe". So in TwoFormsOfOneName, the
// lower-cased map keeps the later "true" and cache ends true. In RefusedAfterAnAppliedPair, cache
// is already false when Simulate is refused.
const OptionCase kOptionCases[] = {
    {"Empty", "", S_OK, kDefaults, {}},
    {"OneSwitch", "Simulate=true", S_OK, With(kDefaults, &Switches::simulate, true), {{"simulate", "true"}}},
    {"AllSwitchesOn",
     "cache=VI_TRUE, interchangecheck=1, queryinstrstatus=True, rangecheck=vi_true, recordcoercions=TRUE, simulate=1",
     S_OK,
     kAllOn,
     {{"cache", "VI_TRUE"},
      {"interchangecheck", "1"},
      {"queryinstrstatus", "True"},
      {"rangecheck", "vi_true"},
      {"recordcoercions", "TRUE"},
      {"simulate", "1"}}},
    {"AllSwitchesOffWithMixedCaseNames",
     "Cache=false, InterchangeCheck=0, QueryInstrStatus=VI_FALSE, RANGECHECK=False, RecordCoercions=0, "
     "Simulate=vi_false",
     S_OK,
     kAllOff,
     {{"cache", "false"},
      {"interchangecheck", "0"},
      {"queryinstrstatus", "VI_FALSE"},
      {"rangecheck", "False"},
      {"recordcoercions", "0"},
      {"simulate", "vi_false"}}},
    {"BlanksAroundNamesAndValues", "  Simulate  =  true  ,RangeCheck= 0", S_OK,
     With(With(kDefaults, &Switches::simulate, true), &Switches::rangeCheck, false),
     {{"rangecheck", "0"}, {"simulate", "true"}}},
    {"RefusedWordYes", "Simulate=yes", kBadOptionValue, kDefaults, {},
     "The yes value in the option string is unknown."},
    {"RefusedWordOn", "cache=on", kBadOptionValue, kDefaults, {}, "The on value in the option string is unknown."},
    // Pairs apply in name order; the ones before a refused pair stay applied.
    {"RefusedAfterAnAppliedPair", "Simulate=maybe, Cache=false", kBadOptionValue,
     With(kDefaults, &Switches::cache, false), {{"cache", "false"}},
     "The maybe value in the option string is unknown."},
    {"UnknownNameIsKeptWithoutEffect", "Foo=Bar, Sim ulate=true", S_OK, kDefaults,
     {{"foo", "Bar"}, {"sim ulate", "true"}}},
    {"BlankName", "  =true", kInvalidValue, kDefaults, {},
     "Invalid value (0) for method ProcessInitOption, parameter strNameIn."},
    {"BlankValue", "Simulate= \t", kInvalidValue, kDefaults, {},
     "Invalid value (0) for method ProcessInitOption, parameter strValueIn."},
    {"SameNameTwiceTakesTheLater", "Cache=false, Cache=true", S_OK, kDefaults, {{"cache", "true"}}},
    {"TwoFormsOfOneNameAreBothApplied", "cache=true, Cache=false", S_OK, kDefaults, {{"cache", "true"}}},
    {"NoMarkerWhenAnotherCharacterFollows", "DriverSetup  x=1, Simulate=true", S_OK,
     With(kDefaults, &Switches::simulate, true), {{"driversetup  x", "1"}, {"simulate", "true"}}},
    {"MarkerBeforeTheSwitches", "Simulate=true, DriverSetup=Model=Kelvane, Cache=false", S_OK,
     With(kDefaults, &Switches::simulate, true), {{"simulate", "true"}}},
    // A refused DriverSetup value fails the option string before any switch.
    {"RefusedDriverSetupValueStopsTheSwitches", "Simulate=true, Cache=false, DriverSetup=TraceArray=perhaps",
     kBadOptionValue, kDefaults, {}, "The perhaps value in the option string is unknown."},
};

INSTANTIATE_TEST_SUITE_P(Options, OptionStringTableTest, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// With no marker in an empty string, the stored DriverSetup text and its map stay as SetUp left
// them.
TEST_F(OptionStringTest, AnEmptyOptionStringLeavesTheDriverSetupAlone) {
  EXPECT_EQ(driver.ParseOptionString(""), S_OK);
  EXPECT_TRUE(driver.m_optionMap.empty());
  EXPECT_EQ(driver.m_driverSetup, "Before");
  EXPECT_EQ(driver.GetDriverSetupValue("before"), "1");
}

// Lookup lower-cases the name asked for; a name never given reads as empty.
TEST_F(OptionStringTest, OptionValuesAreReadBackByLowerCasedName) {
  EXPECT_EQ(driver.ParseOptionString("simulate=true, Foo=Bar"), S_OK);
  EXPECT_EQ(driver.GetOptionValue("SiMuLaTe"), "true");
  EXPECT_EQ(driver.GetOptionValue("FOO"), "Bar");
  EXPECT_EQ(driver.GetOptionValue("cache"), "");
}

// ---------------------------------------------------------------- DriverSetup

struct DriverSetupCase {
  const char* name;
  const char* options;
  HRESULT result;
  const char* driverSetup;  // the stored DriverSetup text
  std::vector<std::pair<std::string, std::string>> map;
  const char* model;
};

void PrintTo(const DriverSetupCase& c, std::ostream* os) { *os << c.name; }

class DriverSetupTableTest : public OptionStringTest, public ::testing::WithParamInterface<DriverSetupCase> {};

TEST_P(DriverSetupTableTest, StoresTheTextTheMapAndTheModel) {
  const DriverSetupCase& c = GetParam();
  // A marker value; it stays in cases whose DriverSetup names no model.
  driver.m_instrumentModel = "Earlier";
  EXPECT_EQ(driver.ParseOptionString(c.options), c.result);
  EXPECT_EQ(driver.m_driverSetup, c.driverSetup);
  std::vector<std::pair<std::string, std::string>> stored;
  for (const auto& [key, value] : driver.m_driverSetupMap) stored.emplace_back(key.Str(), value.Str());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, c.map);
  EXPECT_EQ(driver.m_instrumentModel, c.model);
}

// The stored text runs from the marker's end to the end of the string, leading blank included.
// Text that is empty or unmarked leaves the model unchanged. The "NumPhases:" colon form counts
// only in that exact case. A refused value is still kept in the text and the map.
const DriverSetupCase kDriverSetupCases[] = {
    {"Plain", "DriverSetup=Model=Kelvane", S_OK, "Model=Kelvane", {{"model", "Kelvane"}}, "Kelvane"},
    {"BlanksBeforeTheEquals", "driversetup   = model=X", S_OK, " model=X", {{"model", "X"}}, "X"},
    {"AfterSwitches", "Simulate=1, DRIVERSETUP=Model=Ostrel, NumPhases=3", S_OK, "Model=Ostrel, NumPhases=3",
     {{"model", "Ostrel"}, {"numphases", "3"}}, "Ostrel"},
    {"NoMarker", "DriverSetup  Model=X", S_OK, "Before", {{"before", "1"}}, "Earlier"},
    {"MarkerInsideAValue", "NoDriverSetup=Model=Brimlo", S_OK, "Model=Brimlo", {{"model", "Brimlo"}}, "Brimlo"},
    {"MarkerRunningToTheEnd", "Cache=1, DriverSetup  ", S_OK, "", {}, "Earlier"},
    {"NumPhasesWithAColon", "DriverSetup=NumPhases:3, Model=Y", S_OK, "NumPhases:3, Model=Y",
     {{"model", "Y"}, {"numphases", "3"}}, "Y"},
    {"NumPhasesColonIsExactCase", "DriverSetup=numphases:3", S_OK, "numphases:3", {}, "Earlier"},
    {"UnknownKeysAndABlankKey", "DriverSetup=Foo=1,  =x", S_OK, "Foo=1,  =x", {{"", "x"}, {"foo", "1"}}, "Earlier"},
    {"ARefusedValueIsStillKept", "DriverSetup=Trace=often", kBadOptionValue, "Trace=often", {{"trace", "often"}},
     "Earlier"},
    // The DriverSetup part comes first: a refused switch after it leaves the model set.
    {"AppliedBeforeARefusedSwitch", "Simulate=yes, DriverSetup=Model=Kelvane", kBadOptionValue, "Model=Kelvane",
     {{"model", "Kelvane"}}, "Kelvane"},
};

INSTANTIATE_TEST_SUITE_P(DriverSetup, DriverSetupTableTest, ::testing::ValuesIn(kDriverSetupCases),
                         [](const ::testing::TestParamInfo<DriverSetupCase>& info) { return info.param.name; });

// Size and interval values are read as leading decimals: "12abc" gives 12, "-7x" gives -7 and
// "abc" gives 0. Name and transform are taken as text, and flags as the six words. The map keeps
// each raw value.
TEST_F(OptionStringTest, TraceKeysWriteTheTraceLog) {
  EXPECT_EQ(driver.ProcessDriverSetup("TraceSizeMax=12abc, TraceArraySizeMax= -7x, TraceSaveInterval=abc, "
                                      "TraceName=my trace, TraceTransform=C:\\t.xslt, TraceArray=TRUE, Trace=vi_true"),
            S_OK);
  EXPECT_EQ(traceLog.m_traceSizeMax, 12);
  EXPECT_EQ(traceLog.m_traceArraySizeMax, -7);
  EXPECT_EQ(traceLog.m_traceSaveInterval, 0);
  EXPECT_EQ(traceLog.m_traceName, "my trace");
  EXPECT_EQ(traceLog.m_traceTransform, "C:\\t.xslt");
  EXPECT_TRUE(traceLog.m_traceArray);
  EXPECT_TRUE(traceLog.m_trace);
  EXPECT_EQ(driver.GetDriverSetupValue("TRACESIZEMAX"), "12abc");
}

// The second DriverSetup replaces the map, so "tracename" is gone. The trace log keeps the
// settings it does not name.
TEST_F(OptionStringTest, ALaterDriverSetupKeepsTheTraceSettingsItDoesNotName) {
  EXPECT_EQ(driver.ProcessDriverSetup("TraceName=first, TraceArray=1, Model=A"), S_OK);
  EXPECT_EQ(driver.ParseOptionString("DriverSetup=Model=B"), S_OK);
  EXPECT_EQ(traceLog.m_traceName, "first");
  EXPECT_TRUE(traceLog.m_traceArray);
  EXPECT_EQ(driver.m_instrumentModel, "B");
  EXPECT_EQ(driver.GetDriverSetupValue("tracename"), "");
}

TEST_F(OptionStringTest, TraceFalseAsksTheTraceLogToStop) {
  // Not tracing: nothing to stop.
  EXPECT_EQ(driver.ProcessDriverSetupOption("Trace", "false"), S_OK);
  EXPECT_FALSE(traceLog.m_trace);

  // Tracing wanted by an earlier DriverSetup, no file open yet: switched off.
  traceLog.m_trace = true;
  // The key is trimmed and matched without regard to case.
  EXPECT_EQ(driver.ProcessDriverSetupOption(" Trace ", "0"), S_OK);
  EXPECT_FALSE(traceLog.m_trace);
  EXPECT_EQ(driver.GetDriverSetupValue("trace"), "0");

  // An open file: tracing stops.
  traceLog.m_trace = true;
  traceLog.m_state = TraceOpen;
  // With the file open, stopping also puts the log back in TraceNotOpen.
  EXPECT_EQ(driver.ProcessDriverSetupOption("trace", "VI_FALSE"), S_OK);
  EXPECT_FALSE(traceLog.m_trace);
  EXPECT_EQ(traceLog.m_state, TraceNotOpen);
}

// With no trace log, trace values are only stored, but a flag value is still checked against the
// six words.
TEST_F(OptionStringTest, WithoutATraceLogTheTraceKeysAreOnlyKept) {
  driver.m_pTraceLog = nullptr;
  EXPECT_EQ(driver.ProcessDriverSetup("Trace=true, TraceName=x, TraceSizeMax=5"), S_OK);
  EXPECT_EQ(driver.GetDriverSetupValue("tracename"), "x");
  EXPECT_EQ(driver.ProcessDriverSetupOption("TraceArray", "sometimes"), kBadOptionValue);
  EXPECT_EQ(TakeErrorDescription(), Message("The sometimes value in the option string is unknown."));
}

// Only a string variant under "model" sets the instrument model. No entry, or a LONG one, leaves
// the model as it was.
TEST_F(OptionStringTest, TheModelInitialSettingIsTakenOnlyAsText) {
  driver.m_instrumentModel = "Earlier";
  EXPECT_EQ(driver.ApplyModelInitialSetting(), S_OK);
  EXPECT_EQ(driver.m_instrumentModel, "Earlier");
  driver.m_initialSettings["model"] = CComVariant(LONG{12});
  EXPECT_EQ(driver.ApplyModelInitialSetting(), S_OK);
  EXPECT_EQ(driver.m_instrumentModel, "Earlier");
  driver.m_initialSettings["model"] = CComVariant("Tasmin");
  EXPECT_EQ(driver.ApplyModelInitialSetting(), S_OK);
  EXPECT_EQ(driver.m_instrumentModel, "Tasmin");
}

}  // namespace
