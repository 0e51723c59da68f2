// Identification and capability detection of the driver: the instrument
// family and the model check, installed options, the channel objects' names
// from the channel list and the display counts (with their caps), the
// capabilities learnt after Initialize and the measurement-parameter set.
// Over a scripted instrument (each reply shape, each failing query) and
// against the instrument emulator on 127.0.0.1 (Initialize end to end).
//
// Capability detection reads the channel count and the trigger source and
// type through COM entries of their own. Over the scripted instrument, which
// answers only the detection's own queries, the test driver answers those
// three properties itself; against the emulator the driver class runs as it
// is, entries and bodies included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/MethodInfo.h"
#include "core/RepCap.h"
#include "platform/ComRuntime.h"
#include "platform/OleAuto.h"
#include "scope/ZorvekScope.h"
#include "tests/support/NotImplIoSession.h"
#include "tools/emulator/Emulator.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Driver error codes the tests compare results with; kIoTimeout is also what InstrumentScript
// returns for any command without an answer, so it stands for a failed query throughout.
constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059);
constexpr HRESULT kIoTimeout = static_cast<HRESULT>(0x80044215);
constexpr HRESULT kIdQueryFailed = static_cast<HRESULT>(0x8004705E);

// The scripted answers are keyed by exact command text, so these strings must match what the
// driver sends character for character.
constexpr char kFamilyQuery[] = "VBS? 'return=app.InstrumentFamily'";
constexpr char kChannelListQuery[] = "VBS? 'return=app.ExecsNameCx";
constexpr char kFunctionsQuery[] = "VBS? 'return=app.Display.NumFunctions'";
constexpr char kMemoriesQuery[] = "VBS? 'return=app.Display.NumMemories'";
constexpr char kZoomsQuery[] = "VBS? 'return=app.Display.NumZooms'";
constexpr char kTriggerModeQuery[] = "VBS? 'return=app.Acquisition.TriggerMode'";
// Option queries are this prefix, trailing space included, followed by the option name.
constexpr char kOptionQuery[] = "$$OP_PRESENT? ";
constexpr char kParameterQuery[] = "VBS? 'return=app.Measure.P1.ParamEngine.RangeStringAutomation'";
constexpr char kTriggerSourceQuery[] = "VBS? 'return=app.Acquisition.Trigger.Source'";
constexpr char kTriggerTypeQuery[] = "VBS? 'return=app.Acquisition.Trigger.Type'";

// Method info for IIviDriverUtility::Reset, used by the DetectCapabilities helper so that
// detection runs in the same call context it would have during Reset.
const CMethodInfo kResetCall(IID_IIviDriverUtility, "IIviDriverUtility", "Reset");

// Returns an empty string when no error object is set; the tests use that to show that a failure
// was not reported.
std::string TakeErrorText() {
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info.p) != S_OK || !info) return std::string();
  BSTR description = nullptr;
  info->GetDescription(&description);
  std::string text = BstrToAnsi(description);
  SysFreeString(description);
  return text;
}

// Converts driver names to std::string so gtest can compare and print them.
std::vector<std::string> Texts(const std::vector<CString>& names) {
  std::vector<std::string> texts;
  for (const CString& name : names) texts.push_back(name.Str());
  return texts;
}

// Names prefix1 .. prefix<count>, made independently of the driver.
std::vector<std::string> Numbered(const char* prefix, int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// Concatenates the parts in the order given, matching the order the driver builds names in.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// ---------------------------------------------------------------- scripted instrument

// An instrument behind a fake session: every query is answered by its command
// text from `answers`; a command without an answer times out. Every transfer
// is recorded as "<transfer> <command>": QueryString (the whole reply),
// QueryWord (the node's word query), QueryNumber, Write, and Poll for the
// status poll's register query.
class InstrumentScript : public NotImplIoSession {
 public:
  using NotImplIoSession::QueryNumber;
  using NotImplIoSession::QueryString;
  using NotImplIoSession::ReadStringNoPoll;
  using NotImplIoSession::WriteString;
  using NotImplIoSession::WriteStringNoPoll;

  // Exact command text mapped to reply text; a command missing here times out.
  std::map<std::string, std::string> answers;
  // Log of every transfer, in the order sent, as "<transfer> <command>".
  std::vector<std::string> sent;
  // The reply of the status poll's register query.
  std::string registers = "0;0;0;0";

  HRESULT QueryString(const CString& command, CString& reply, LONG timeout) override {
    return Answer("QueryString", command, timeout, reply);
  }
  // Checks that the word query uses these exact format strings, then scans the arguments for the
  // command text and the reply destination; if either is missing the call fails with E_INVALIDARG.
  HRESULT TimedQueryf(const CString& writeFormat, const CString& readFormat, LONG timeout,
                      zv::FormatArgs& args) override {
    EXPECT_EQ("%s", writeFormat);
    EXPECT_EQ("%#$Cs", readFormat);
    const CString* command = nullptr;
    CString* reply = nullptr;
    zv::FormatArgs list = args;
    for (const zv::FormatArg* arg = list.Next(); arg != nullptr; arg = list.Next()) {
      if (arg->Kind() == zv::FormatArgKind::kCString) arg->GetCString(command);
      if (arg->Kind() == zv::FormatArgKind::kPtrCString) arg->GetDestination(reply);
    }
    if (command == nullptr || reply == nullptr) return E_INVALIDARG;
    return Answer("QueryWord", *command, timeout, *reply);
  }
  // The reply is parsed with strtol in base 10, so non-numeric text gives 0 and "-5" gives -5; on
  // a failed query *value is left untouched.
  HRESULT QueryNumber(const CString& command, LONG* value, bool end, LONG timeout) override {
    EXPECT_TRUE(end);
    CString reply;
    const HRESULT hr = Answer("QueryNumber", command, timeout, reply);
    if (SUCCEEDED(hr)) *value = static_cast<LONG>(strtol(reply.GetString(), nullptr, 10));
    return hr;
  }
  // Writes always succeed and are only logged; like every scripted transfer, they must use the
  // default timeout of -2.
  HRESULT WriteString(const CString& text, bool end, LONG timeout) override {
    EXPECT_TRUE(end);
    EXPECT_EQ(-2, timeout);
    sent.push_back("Write " + text.Str());
    return S_OK;
  }
  // Only the status poll's register query is expected without polling; it is logged as "Poll", and
  // ReadStringNoPoll returns `registers` as its reply.
  HRESULT WriteStringNoPoll(const char* text, bool, LONG) override {
    EXPECT_STREQ("*ESR?;DDR?;CMR?;EXR?\n", text);
    sent.push_back("Poll");
    return S_OK;
  }
  HRESULT ReadStringNoPoll(CString& reply, LONG) override {
    reply = registers.c_str();
    return S_OK;
  }
  HRESULT Clear() override { return S_OK; }

  // The commands sent with the given transfer, in order.
  std::vector<std::string> Sent(const std::string& transfer) const {
    std::vector<std::string> commands;
    for (const std::string& line : sent) {
      // Strips the "<transfer> " prefix so that callers compare bare command text.
      if (line.starts_with(transfer + " ")) commands.push_back(line.substr(transfer.size() + 1));
    }
    return commands;
  }

 private:
  // The transfer is logged before the lookup, so a failing query still appears in `sent`; on a
  // miss, reply is left unchanged.
  HRESULT Answer(const char* transfer, const CString& command, LONG timeout, CString& reply) {
    EXPECT_EQ(-2, timeout) << command.Str();
    sent.push_back(std::string(transfer) + " " + command.Str());
    const auto found = answers.find(command.Str());
    if (found == answers.end()) return kIoTimeout;
    reply = found->second.c_str();
    return S_OK;
  }
};

// The driver over the scripted instrument, answering the three properties
// that capability detection reads through their entries (their own queries
// and replies are tested with the trigger getters and the channel collection).
class ScriptedScope : public ZorvekScope {
 public:
  // Sends all of the driver's I/O to the script instead of a real session.
  IIoSession* GetIoSession() override { return &script; }
  // These three overrides answer detection's property reads directly, so no query for them reaches
  // the script.
  HRESULT get_Count(LONG* val) override {
    *val = channelObjects;
    return S_OK;
  }
  HRESULT get_Source(BSTR* val) override {
    *val = AnsiToBstr(triggerSource);
    return S_OK;
  }
  HRESULT get_Type(IviScopeTriggerTypeEnum* val) override {
    *val = triggerType;
    return S_OK;
  }

  InstrumentScript script;
  // Channel-object count checked against the channel list's count; test 1059 lowers it to force
  // the mismatch.
  LONG channelObjects = 20;
  std::string triggerSource = "C2";
  IviScopeTriggerTypeEnum triggerType = IviScopeTriggerTypeGlitch;
};

class IdentificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own COM apartment, which TearDown closes.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(S_OK, CComObject<ScriptedScope>::CreateInstance(&m_scope));
    // CreateInstance hands back the object without a reference, so the fixture takes one here and
    // drops it in TearDown.
    m_scope->AddRef();
    // Starts from the driver's reset state, and clears any leftover error object so TakeErrorText
    // sees only this test's reports.
    m_scope->ResetState();
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    m_scope->Release();
    CoUninitialize();
  }

  InstrumentScript& script() { return m_scope->script; }
  std::map<std::string, std::string>& answers() { return m_scope->script.answers; }

  // An instrument whose options answer "1" for the installed ones and "0" for the others.
  void InstallOptions(std::set<std::string> installed) {
    // The four options detection may ask about; each gets an explicit "1" or "0" so that no option
    // query times out.
    for (const char* option : {"8CH-SYNC", "HBX", "HBX2", "DHO"}) {
      answers()[std::string("$$OP_PRESENT? ") + option] = installed.contains(option) ? "1" : "0";
    }
  }

  // A complete instrument for capability detection.
  void AnswerCapabilityQueries(const std::string& channelList) {
    // A minimal instrument for detection: the given channel list, a Normal trigger mode and no
    // options installed.
    answers()[kChannelListQuery] = channelList;
    answers()[kTriggerModeQuery] = "Normal";
    InstallOptions({});
  }

  HRESULT DetectCapabilities() {
    // The scope binds the Reset method info to the driver for the duration of the detection call.
    zv::CallContextScope call(m_scope, kResetCall);
    return m_scope->DetectCapabilities();
  }

  // The names are returned even when the call fails, so tests can see the names collected before
  // the failure.
  std::vector<std::string> PhysicalNames(HRESULT expected = S_OK) {
    std::vector<CString> names;
    EXPECT_EQ(expected, m_scope->GetInstrumentPhysicalNames(names));
    return Texts(names);
  }

  CComObject<ScriptedScope>* m_scope = nullptr;
};

// ---------------------------------------------------------------- family and model

TEST_F(IdentificationTest, TheFamilyIsAskedOnceAndComparedWithoutRegardToCase) {
  // Padding around the reply shows that it is trimmed before it is stored and compared.
  answers()[kFamilyQuery] = " Kelvane\t";
  EXPECT_TRUE(m_scope->IsModelInFamily("kelvane"));
  EXPECT_TRUE(m_scope->IsModelInFamily("KELVANE"));
  EXPECT_FALSE(m_scope->IsModelInFamily("Ostrel"));
  EXPECT_EQ("Kelvane", m_scope->m_family);
  // Three checks but a single query: the family is cached after the first answer.
  EXPECT_THAT(script().sent, ElementsAre(std::string("QueryWord ") + kFamilyQuery));

  // ResetState forgets the family: the next check asks again.
  m_scope->ResetState();
  answers()[kFamilyQuery] = "Ostrel";
  EXPECT_TRUE(m_scope->IsModelInFamily("Ostrel"));
  // Two queries: the one before ResetState and one after, because ResetState forgets the cached
  // family.
  EXPECT_EQ(2u, script().sent.size());
}

TEST_F(IdentificationTest, AFailedFamilyQueryAnswersFalseWithoutAReportAndIsAskedAgain) {
  // With no answer the query times out, the check is false, nothing is reported and the family
  // stays empty; since nothing was cached, the next check asks again.
  EXPECT_FALSE(m_scope->IsModelInFamily("Kelvane"));
  EXPECT_TRUE(m_scope->m_family.IsEmpty());
  EXPECT_EQ("", TakeErrorText());

  answers()[kFamilyQuery] = "Kelvane";
  EXPECT_TRUE(m_scope->IsModelInFamily("Kelvane"));
  EXPECT_EQ(2u, script().sent.size());
}

TEST_F(IdentificationTest, FeltranModelNumbersNeedNoQuery) {
  // For these model strings, the check against that family is decided from m_instrumentModel
  // alone, without any traffic.
  m_scope->m_initialized = true;
  for (const char* model : {"PLX9000", "qra100g", "FT100H", "Ft9000", "ft9100"}) {
    m_scope->ResetState();
    m_scope->m_instrumentModel = model;
    EXPECT_TRUE(m_scope->IsModelInFamily("Feltran")) << model;
    EXPECT_TRUE(m_scope->IsModelInFamily("FELTRAN")) << model;
  }
  EXPECT_THAT(script().sent, IsEmpty());

  // Any other model asks the instrument.
  m_scope->ResetState();
  // A model string that is not one of those falls back to the family query, which here names a
  // different family.
  m_scope->m_instrumentModel = "FT9100X";
  answers()[kFamilyQuery] = "Ketra";
  EXPECT_FALSE(m_scope->IsModelInFamily("Feltran"));
  EXPECT_EQ(1u, script().sent.size());
}

TEST_F(IdentificationTest, TheModelIsSupportedWhenItsFamilyIsOneOfTheDriversFamilies) {
  // A family reply is supported only for these names; a bare prefix without a model number,
  // another name, or an empty reply is not.
  const std::pair<const char*, bool> cases[] = {
      {"Tasmin", true}, {"kelvane", true}, {"Ispen4000", true}, {"ISPEN6000", true}, {"Ispen", false},
      {"Zorvek", false}, {"", false}};
  for (const auto& [family, supported] : cases) {
    m_scope->ResetState();
    answers()[kFamilyQuery] = family;
    EXPECT_EQ(supported, m_scope->IsModelSupported()) << family;
  }
}

TEST_F(IdentificationTest, WhileSimulatingEveryModelIsSupportedWithoutAQuery) {
  // In simulation, support is answered without contacting the instrument.
  m_scope->m_simulate = true;
  EXPECT_TRUE(m_scope->IsModelSupported());
  EXPECT_THAT(script().sent, IsEmpty());
}

// ---------------------------------------------------------------- options

TEST_F(IdentificationTest, AnOptionIsPresentWhenItsReplyHoldsAOne) {
  // Going by these cases, a reply counts as present when it contains a 1; a 0, whitespace, empty
  // text or a word without a 1 do not.
  const std::pair<const char*, bool> cases[] = {{"1", true},    {"10", true}, {" 0 1 ", true}, {"0", false},
                                                {" 0\r\n", false}, {"", false}, {"ON", false}};
  for (const auto& [reply, present] : cases) {
    answers()["$$OP_PRESENT? HBX"] = reply;
    EXPECT_EQ(present, m_scope->IsOptionPresent("HBX")) << '"' << reply << '"';
  }
  // A failed query: not present, nothing reported.
  EXPECT_FALSE(m_scope->IsOptionPresent("DHO"));
  EXPECT_EQ("", TakeErrorText());
  EXPECT_EQ("QueryWord $$OP_PRESENT? DHO", script().sent.back());
}

// ---------------------------------------------------------------- physical names

struct ChannelListCase {
  const char* reply;
  int channels;
};

void PrintTo(const ChannelListCase& c, std::ostream* os) { *os << '"' << c.reply << '"'; }

class ChannelListTest : public IdentificationTest, public ::testing::WithParamInterface<ChannelListCase> {};

// Zero function, memory and zoom counts leave only the acquisition-channel names to compare.
TEST_P(ChannelListTest, CountsTheAcquisitionChannels) {
  answers()[kChannelListQuery] = GetParam().reply;
  answers()[kFunctionsQuery] = "0";
  answers()[kMemoriesQuery] = "0";
  answers()[kZoomsQuery] = "0";
  EXPECT_EQ(Numbered("C", GetParam().channels), PhysicalNames());
}

// Names are numbered from 1 by count, not copied from the tokens: "C1,C9,C0,CX,D1,C,c2,C8" matches
// C1 and C8 and yields C1 and C2. " C3" fails because it keeps its leading space, and "C4 "
// passes.
INSTANTIATE_TEST_SUITE_P(Replies, ChannelListTest,
                         ::testing::Values(ChannelListCase{"C1,C2,C3,C4", 4}, ChannelListCase{"", 0},
                                           // Only tokens C1.. to C8.. count.
                                           ChannelListCase{"C1,C9,C0,CX,D1,C,c2,C8", 2},
                                           ChannelListCase{"C10,C2x", 2},
                                           // Only the first token is trimmed.
                                           ChannelListCase{"  C1 ,C2, C3,C4 ", 3},
                                           // Split at commas only.
                                           ChannelListCase{"C1;C2;C3", 1}, ChannelListCase{",,C1,,C2,", 2},
                                           // At most eight acquisition channels, whatever the reply lists.
                                           ChannelListCase{"C1,C2,C3,C4,C5,C6,C7,C8", 8},
                                           ChannelListCase{"C1,C1,C1,C1,C1,C1,C1,C1,C1,C1,C1,C1", 8}));

// Channels come first, then functions, memories (none here) and zooms, each numbered from 1; the
// list is read as a whole string and each count as a number, in that order.
TEST_F(IdentificationTest, TheTracesFollowTheChannelsInFunctionMemoryZoomOrder) {
  answers()[kChannelListQuery] = "C1,C2";
  answers()[kFunctionsQuery] = "3";
  answers()[kMemoriesQuery] = "0";
  answers()[kZoomsQuery] = "2";
  EXPECT_EQ(Join({Numbered("C", 2), Numbered("F", 3), Numbered("Z", 2)}), PhysicalNames());
  EXPECT_THAT(script().sent,
              ElementsAre(std::string("QueryString ") + kChannelListQuery, std::string("QueryNumber ") + kFunctionsQuery,
                          std::string("QueryNumber ") + kMemoriesQuery, std::string("QueryNumber ") + kZoomsQuery));
}

// Each kind is capped at 64 (100000000 and 65 both give 64), and a negative count such as -5 gives
// no names.
TEST_F(IdentificationTest, ATraceCountIsCappedPerKindAndANegativeCountGivesNone) {
  answers()[kChannelListQuery] = "C1";
  answers()[kFunctionsQuery] = "100000000";
  answers()[kMemoriesQuery] = "-5";
  answers()[kZoomsQuery] = "65";
  const std::vector<std::string> names = PhysicalNames();
  EXPECT_EQ(Join({Numbered("C", 1), Numbered("F", 64), Numbered("Z", 64)}), names);
  EXPECT_EQ(64, ZorvekScope::kMaxTracesPerKind);
}

// The unanswered memory count fails the call with kIoTimeout; the names before it are kept, and
// the zoom count is never asked.
TEST_F(IdentificationTest, AFailedCountQueryEndsTheNamesKeepingThoseBefore) {
  answers()[kChannelListQuery] = "C1,C2";
  answers()[kFunctionsQuery] = "1";
  // NumMemories is not answered.
  EXPECT_EQ(Join({Numbered("C", 2), Numbered("F", 1)}), PhysicalNames(kIoTimeout));
  EXPECT_EQ(std::string("QueryNumber ") + kMemoriesQuery, script().sent.back());
}

// If the channel list fails, no counts are asked and no names are produced.
TEST_F(IdentificationTest, AFailedChannelListGivesNoNames) {
  EXPECT_THAT(PhysicalNames(kIoTimeout), IsEmpty());
  EXPECT_EQ(1u, script().sent.size());
}

// ---------------------------------------------------------------- capability detection

TEST_F(IdentificationTest, DetectCapabilitiesAsksInItsOrderAndRemembersWhatItLearnt) {
  // HBX2 is installed, so option probing stops there and DHO is never asked. The channel count
  // comes from the list reply (4), not from get_Count (20). Trigger source and type come from the
  // overridden getters, without traffic.
  AnswerCapabilityQueries("C1,C2,C3,C4");
  answers()[kTriggerModeQuery] = "Auto";
  InstallOptions({"HBX2", "DHO"});

  ASSERT_EQ(S_OK, DetectCapabilities());
  EXPECT_THAT(script().sent, ElementsAre(std::string("QueryString ") + kChannelListQuery,
                                         "QueryWord $$OP_PRESENT? 8CH-SYNC",
                                         "Write VBS 'app.Acquisition.C1.VerScaleVariable = True'",
                                         "Write VBS 'app.Acquisition.C2.VerScaleVariable = True'",
                                         "Write VBS 'app.Acquisition.C3.VerScaleVariable = True'",
                                         "Write VBS 'app.Acquisition.C4.VerScaleVariable = True'",
                                         std::string("QueryString ") + kTriggerModeQuery,
                                         "QueryWord $$OP_PRESENT? HBX", "QueryWord $$OP_PRESENT? HBX2"));
  EXPECT_EQ(4, m_scope->m_channelCount);
  EXPECT_FALSE(m_scope->m_eightChannelSync);
  EXPECT_TRUE(m_scope->m_bandwidthInterleaveOption);
  EXPECT_EQ(IviScopeTriggerModifierAuto, m_scope->m_triggerModifier);
  EXPECT_EQ("C2", m_scope->m_triggerSource);
  EXPECT_EQ(IviScopeTriggerTypeGlitch, m_scope->m_triggerType);
}

TEST_F(IdentificationTest, TheTriggerSourceIsMappedToItsPhysicalName) {
  AnswerCapabilityQueries("C1");
  // The source from get_Source ("MyTrigger") is found under the lowercase key, and its physical
  // name C3 is stored.
  m_scope->m_virtualNames["mytrigger"] = "C3";
  m_scope->triggerSource = "MyTrigger";
  ASSERT_EQ(S_OK, DetectCapabilities());
  EXPECT_EQ("C3", m_scope->m_triggerSource);
}

// With eight-channel sync, only C1 to C4 receive the variable-scale write, although all eight
// channels are counted.
TEST_F(IdentificationTest, WithEightChannelSyncOnlyTheLowerFourChannelsGetAVariableScale) {
  AnswerCapabilityQueries("C1,C2,C3,C4,C5,C6,C7,C8");
  InstallOptions({"8CH-SYNC"});
  ASSERT_EQ(S_OK, DetectCapabilities());
  std::vector<std::string> expected;
  for (int i = 1; i <= 4; ++i) expected.push_back("VBS 'app.Acquisition.C" + std::to_string(i) + ".VerScaleVariable = True'");
  EXPECT_EQ(expected, script().Sent("Write"));
  EXPECT_EQ(8, m_scope->m_channelCount);
  EXPECT_TRUE(m_scope->m_eightChannelSync);
  EXPECT_FALSE(m_scope->m_bandwidthInterleaveOption);
}

TEST_F(IdentificationTest, OnlyATriggerModeOfExactlyAutoMeansTheAutoModifier) {
  // Only the exact text "Auto" selects the Auto modifier; a different case or a trailing space
  // gives None.
  const std::pair<const char*, LONG> cases[] = {
      {"Auto", IviScopeTriggerModifierAuto}, {"auto", IviScopeTriggerModifierNone},
      {"Auto ", IviScopeTriggerModifierNone}, {"Normal", IviScopeTriggerModifierNone},
      {"Stopped", IviScopeTriggerModifierNone}};
  for (const auto& [mode, modifier] : cases) {
    AnswerCapabilityQueries("C1");
    answers()[kTriggerModeQuery] = mode;
    ASSERT_EQ(S_OK, DetectCapabilities());
    EXPECT_EQ(modifier, m_scope->m_triggerModifier) << '"' << mode << '"';
  }
}

// HBX being present stops the probing before HBX2 and DHO; a second detection with nothing
// installed does not clear the flag.
TEST_F(IdentificationTest, TheBandwidthInterleaveFlagIsSetByTheFirstOptionPresentAndNeverCleared) {
  AnswerCapabilityQueries("C1");
  InstallOptions({"HBX"});
  ASSERT_EQ(S_OK, DetectCapabilities());
  EXPECT_TRUE(m_scope->m_bandwidthInterleaveOption);
  EXPECT_THAT(script().Sent("QueryWord"), ElementsAre("$$OP_PRESENT? 8CH-SYNC", "$$OP_PRESENT? HBX"));

  InstallOptions({});
  ASSERT_EQ(S_OK, DetectCapabilities());
  EXPECT_TRUE(m_scope->m_bandwidthInterleaveOption);
}

// The list shows 3 channels but only 2 channel objects exist, so detection fails, reporting both
// numbers.
TEST_F(IdentificationTest, MoreChannelsThanChannelObjectsIsAnUnexpectedResponse) {
  AnswerCapabilityQueries("C1,C2,C3");
  m_scope->channelObjects = 2;
  EXPECT_EQ(kUnexpectedResponse, DetectCapabilities());
  EXPECT_EQ(
      "ZorvekScope: Unexpected response from the instrument.\r\n"
      "The driver detected 3 channels present in the instrument when a maximum of 2 are expected.",
      TakeErrorText());
  // The count is kept; nothing after the check was sent.
  EXPECT_EQ(3, m_scope->m_channelCount);
  EXPECT_THAT(script().Sent("Write"), IsEmpty());
}

TEST_F(IdentificationTest, DetectCapabilitiesEndsWithAStatusPollWhoseFailureItIgnores) {
  AnswerCapabilityQueries("C1");
  // With status queries enabled, detection ends with a poll; this register reply queues one error
  // with code 2 while detection still returns S_OK.
  m_scope->m_queryInstrumentStatus = true;
  script().registers = "32;0;2;0";
  EXPECT_EQ(S_OK, DetectCapabilities());
  EXPECT_EQ("Poll", script().sent.back());
  ASSERT_EQ(1u, m_scope->GetErrorQueueCount());
  EXPECT_EQ(2u, m_scope->m_errorQueue.front().m_code);
}

TEST_F(IdentificationTest, AFailedStepEndsDetectionWithItsResult) {
  // The channel list is not answered.
  answers()[kTriggerModeQuery] = "Auto";
  // Without a channel-list answer, detection stops after its first query.
  EXPECT_EQ(kIoTimeout, DetectCapabilities());
  EXPECT_EQ(1u, script().sent.size());

  // The trigger mode is not answered: what was learnt before stays.
  script().sent.clear();
  AnswerCapabilityQueries("C1,C2");
  answers().erase(kTriggerModeQuery);
  // Detection stops at the unanswered trigger mode with its error, keeping the channel count of 2
  // it had already learnt.
  EXPECT_EQ(kIoTimeout, DetectCapabilities());
  EXPECT_EQ(2, m_scope->m_channelCount);
  EXPECT_EQ(std::string("QueryString ") + kTriggerModeQuery, script().sent.back());
}

// ---------------------------------------------------------------- measurement parameters

TEST_F(IdentificationTest, TheParameterListIsAskedOnceAndKept) {
  // Each token is trimmed; the consecutive commas between Base and Cycles are skipped. Matching is
  // case-sensitive ("area" fails), and an empty name never matches.
  answers()[kParameterQuery] = " Amplitude, Area ,Base,,Cycles\r\n";
  EXPECT_TRUE(m_scope->IsMeasurementParameterSupported("Area"));
  EXPECT_TRUE(m_scope->IsMeasurementParameterSupported("Amplitude"));
  EXPECT_TRUE(m_scope->IsMeasurementParameterSupported("Cycles"));
  EXPECT_FALSE(m_scope->IsMeasurementParameterSupported("area"));
  EXPECT_FALSE(m_scope->IsMeasurementParameterSupported(""));
  // The one query is kept; the later checks read the stored set.
  EXPECT_EQ(1u, script().sent.size());

  // ResetState keeps the set.
  m_scope->ResetState();
  EXPECT_TRUE(m_scope->IsMeasurementParameterSupported("Base"));
  EXPECT_EQ(1u, script().sent.size());
}

// A token that is only a space trims to empty and ends the list, unlike the bare ",," above, so
// Area is never added.
TEST_F(IdentificationTest, TheParameterListEndsAtTheFirstEmptyToken) {
  answers()[kParameterQuery] = "Amplitude, ,Area";
  EXPECT_TRUE(m_scope->IsMeasurementParameterSupported("Amplitude"));
  EXPECT_FALSE(m_scope->IsMeasurementParameterSupported("Area"));
}

TEST_F(IdentificationTest, WhileTheSetIsEmptyEveryCheckAsksAgain) {
  // A failed query and an empty reply both leave the set empty, so each of the three checks
  // queries again.
  EXPECT_FALSE(m_scope->IsMeasurementParameterSupported("Amplitude"));
  EXPECT_EQ("", TakeErrorText());
  answers()[kParameterQuery] = "";
  EXPECT_FALSE(m_scope->IsMeasurementParameterSupported("Amplitude"));
  answers()[kParameterQuery] = "Amplitude";
  EXPECT_TRUE(m_scope->IsMeasurementParameterSupported("Amplitude"));
  EXPECT_EQ(3u, script().sent.size());
  EXPECT_EQ(std::string("QueryWord ") + kParameterQuery, script().sent.back());
}

// ---------------------------------------------------------------- against the emulator

class IdentificationEmulatorTest : public ::testing::Test {
 protected:
  // The variables are set only when absent, so a caller can still point the test at other files.
  void SetUp() override {
    // No registry, IVI folder or configuration store of the machine.
    if (getenv("ZVSCOPE_REGISTRY_FILE") == nullptr) setenv("ZVSCOPE_REGISTRY_FILE", "/nonexistent/registry.txt", 1);
    if (getenv("IVIROOTDIR") == nullptr) setenv("IVIROOTDIR", "/nonexistent", 1);
    unsetenv("IVICONFIGSERVERDEFAULT");
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    m_emulator.SetIdn("ZORVEK,KELVANE-8104,EMU01,9.2.0");
    m_emulator.SetSetting("app.InstrumentFamily", "Kelvane");
    m_emulator.SetSetting("app.ExecsNameCx", "C1,C2,C3,C4");
    m_emulator.SetSetting("app.Display.NumFunctions", "2");
    m_emulator.SetSetting("app.Display.NumMemories", "1");
    m_emulator.SetSetting("app.Display.NumZooms", "3");
    m_emulator.SetSetting("app.Acquisition.TriggerMode", "Auto");
    m_emulator.SetSetting("app.Acquisition.Trigger.Source", "C3");
    m_emulator.SetSetting("app.Acquisition.Trigger.Type", "Glitch");
    // Answers any option query with "1" when the option's name is in m_installed, and "0"
    // otherwise.
    m_emulator.AddRule([](const std::string& text) { return text.starts_with(kOptionQuery); },
                       [this](const zv::emu::Command& command) {
                         const std::string option = command.text.substr(std::string_view(kOptionQuery).size());
                         return zv::emu::Reply::Text(m_installed.contains(option) ? "1" : "0");
                       });
    // The resource points at the emulator's own port on the loopback address.
    m_resource = "TCPIP0::127.0.0.1::" + std::to_string(m_emulator.Port()) + "::SOCKET";

    ASSERT_EQ(S_OK, CComObject<ZorvekScope>::CreateInstance(&m_scope));
    m_scope->AddRef();
  }
  void TearDown() override {
    // Close is called only after a successful Initialize; tests where Initialize fails leave
    // nothing open.
    if (m_scope->IsInitialized()) {
      EXPECT_EQ(S_OK, static_cast<IIviDriver*>(static_cast<IZorvekScope*>(m_scope))->Close());
    }
    m_scope->Release();
    CoUninitialize();
  }

  HRESULT Initialize() {
    const CComBSTR resource(m_resource.c_str());
    const CComBSTR options("");
    SetErrorInfo(0, nullptr);
    return static_cast<IIviDriver*>(static_cast<IZorvekScope*>(m_scope))
        ->Initialize(resource, VARIANT_TRUE, VARIANT_FALSE, options);
  }

  // Reset is reached through the IIviDriverUtility interface, as a client would call it.
  HRESULT Reset() {
    CComPtr<IIviDriverUtility> utility;
    EXPECT_EQ(S_OK, m_scope->QueryInterface(IID_IIviDriverUtility, reinterpret_cast<void**>(&utility.p)));
    SetErrorInfo(0, nullptr);
    return utility ? utility->Reset() : E_NOINTERFACE;
  }

  // The channel names through the driver's channel collection, as a client reads them.
  std::vector<std::string> ChannelCollectionNames() {
    CComPtr<IIviScopeChannels> channels;
    EXPECT_EQ(S_OK, m_scope->QueryInterface(IID_IIviScopeChannels, reinterpret_cast<void**>(&channels.p)));
    std::vector<std::string> names;
    LONG count = 0;
    if (!channels || channels->get_Count(&count) != S_OK) return names;
    for (LONG index = 1; index <= count; ++index) {
      CComBSTR name;
      EXPECT_EQ(S_OK, channels->get_Name(index, &name.m_str)) << index;
      names.push_back(BstrToAnsi(name));
    }
    return names;
  }

  // Reads the physical names of the channel child nodes directly from the driver's node tree,
  // bypassing COM; each child must be a CRepCap, or the reference cast throws.
  std::vector<std::string> ChannelObjectNames() {
    std::vector<std::string> names;
    for (CNode* child : m_scope->m_childMap["ZorvekScopeChannel"]) {
      names.push_back(dynamic_cast<CRepCap&>(*child).m_physicalName.Str());
    }
    return names;
  }

  std::vector<std::string> Commands() {
    std::vector<std::string> texts;
    for (const zv::emu::LogEntry& entry : m_emulator.Log()) texts.push_back(entry.text);
    return texts;
  }

  // Counts exact matches only, so a command sent with different text is not counted.
  std::size_t CountOf(const std::string& command) {
    const std::vector<std::string> commands = Commands();
    return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
  }

  zv::emu::Emulator m_emulator;
  std::set<std::string> m_installed;
  std::string m_resource;
  CComObject<ZorvekScope>* m_scope = nullptr;
};

TEST_F(IdentificationEmulatorTest, InitializeIdentifiesTheInstrumentItsChannelsAndOptions) {
  m_installed = {"HBX2"};
  ASSERT_EQ(S_OK, Initialize()) << TakeErrorText();

  EXPECT_EQ("KELVANE-8104", m_scope->GetModel());
  EXPECT_EQ("Kelvane", m_scope->m_family);
  EXPECT_EQ(1u, CountOf("*IDN?"));
  // Asked for the model check, and again after the tree build forgot it (ResetState).
  EXPECT_EQ(2u, CountOf(kFamilyQuery));
  // Four channels, two functions, one memory and three zooms give ten channel objects, in that
  // order.
  EXPECT_EQ(Join({Numbered("C", 4), Numbered("F", 2), Numbered("M", 1), Numbered("Z", 3)}), ChannelObjectNames());

  EXPECT_EQ(4, m_scope->m_channelCount);
  EXPECT_FALSE(m_scope->m_eightChannelSync);
  EXPECT_TRUE(m_scope->m_bandwidthInterleaveOption);
  EXPECT_EQ(IviScopeTriggerModifierAuto, m_scope->m_triggerModifier);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(1u, CountOf("VBS 'app.Acquisition.C" + std::to_string(i) + ".VerScaleVariable = True'")) << i;
  }
  EXPECT_EQ(0u, CountOf("$$OP_PRESENT? DHO"));
  // HBX is asked once and found absent; HBX2 is present, so DHO is never asked.
  EXPECT_EQ(1u, CountOf("$$OP_PRESENT? HBX"));

  // Trigger source and type, read through their entries.
  EXPECT_EQ(1u, CountOf(kTriggerSourceQuery));
  EXPECT_EQ(2u, CountOf(kTriggerTypeQuery));
  EXPECT_EQ("C3", m_scope->m_triggerSource);
  EXPECT_EQ(IviScopeTriggerTypeGlitch, m_scope->m_triggerType);

  // The channel collection lists the same channel objects.
  EXPECT_EQ(ChannelObjectNames(), ChannelCollectionNames());
}

TEST_F(IdentificationEmulatorTest, InitializeWithoutResetAndThenResetEachDetectTheCapabilities) {
  // DHO is the last option probed and is present, so the interleave flag is set even though
  // neither HBX nor HBX2 is installed.
  m_installed = {"8CH-SYNC", "DHO"};
  m_emulator.SetSetting("app.ExecsNameCx", "C1,C2,C3,C4,C5,C6,C7,C8");
  ASSERT_EQ(S_OK, Initialize()) << TakeErrorText();
  EXPECT_EQ(8, m_scope->m_channelCount);
  EXPECT_TRUE(m_scope->m_eightChannelSync);
  EXPECT_TRUE(m_scope->m_bandwidthInterleaveOption);
  EXPECT_EQ(IviScopeTriggerTypeGlitch, m_scope->m_triggerType);

  // The instrument now triggers on an edge of C2 without options; Reset
  // forgets what Initialize learnt and learns it again.
  m_installed = {};
  m_emulator.SetSetting("app.Acquisition.Trigger.Source", "C2");
  m_emulator.SetSetting("app.Acquisition.Trigger.Type", "EDGE");
  m_emulator.SetSetting("app.Acquisition.TriggerMode", "Normal");
  m_emulator.ClearLog();
  ASSERT_EQ(S_OK, Reset()) << TakeErrorText();

  const std::vector<std::string> commands = Commands();
  ASSERT_GE(commands.size(), 4u);
  // Reset sends its reset commands first; the channel-list query that follows starts the new
  // detection.
  EXPECT_EQ((std::vector<std::string>{"*RST", "*OPC?", "VBS 'app.SetToDefaultSetup'", kChannelListQuery}),
            std::vector<std::string>(commands.begin(), commands.begin() + 4));
  EXPECT_EQ(1u, CountOf(kTriggerSourceQuery));
  EXPECT_EQ(2u, CountOf(kTriggerTypeQuery));
  EXPECT_EQ(8, m_scope->m_channelCount);
  EXPECT_FALSE(m_scope->m_eightChannelSync);
  // Detection alone never clears this flag (test 1047), so false here means Reset cleared it
  // before detecting again.
  EXPECT_FALSE(m_scope->m_bandwidthInterleaveOption);
  EXPECT_EQ(IviScopeTriggerModifierNone, m_scope->m_triggerModifier);
  EXPECT_EQ("C2", m_scope->m_triggerSource);
  EXPECT_EQ(IviScopeTriggerTypeEdge, m_scope->m_triggerType);
  // Without eight-channel sync every channel gets a variable scale again.
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(1u, CountOf("VBS 'app.Acquisition.C" + std::to_string(i) + ".VerScaleVariable = True'")) << i;
  }
}

// An unsupported family fails Initialize with kIdQueryFailed, and the driver closes its connection
// to the emulator.
TEST_F(IdentificationEmulatorTest, AnUnknownFamilyFailsTheIdQuery) {
  m_emulator.SetSetting("app.InstrumentFamily", "Scopemaster");
  EXPECT_EQ(kIdQueryFailed, Initialize());
  EXPECT_FALSE(m_scope->IsInitialized());
  EXPECT_TRUE(m_emulator.WaitForOpenConnections(0, 10s));
}

TEST_F(IdentificationEmulatorTest, AFeltranInstrumentIsNeitherAskedItsFamilyNorProbed) {
  m_emulator.SetIdn("ZORVEK,FT9100,EMU02,1.0.0");
  m_emulator.SetSetting("app.Display.NumFunctions", "1000");
  ASSERT_EQ(S_OK, Initialize()) << TakeErrorText();

  EXPECT_EQ(0u, CountOf(kFamilyQuery));
  EXPECT_EQ(0u, CountOf("$$OP_PRESENT? 8CH-SYNC"));
  // The channel count keeps -1 because no capability detection was run for this model.
  EXPECT_EQ(-1, m_scope->m_channelCount);
  // The names come from the instrument all the same, the function count capped.
  EXPECT_EQ(Join({Numbered("C", 4), Numbered("F", 64), Numbered("M", 1), Numbered("Z", 3)}), ChannelObjectNames());
}

}  // namespace
