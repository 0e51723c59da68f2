// The trigger source and type getters of the driver (IIviScopeTrigger
// get_Source and get_Type) through the COM object: while simulating they
// answer the cache's value or their defaults and send nothing; against the
// instrument emulator on 127.0.0.1 they send their queries, map the source to
// the client's name and convert the type with the trigger-type table,
// remember the type, and report a reply the table does not know.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/CacheEntry.h"
#include "scope/ZorvekScope.h"
#include "tests/core/LifecycleTestSupport.h"
#include "tests/scope/ScopeObjectTest.h"
#include "tools/emulator/Emulator.h"

namespace {

using namespace std::chrono_literals;
using lifecycle::Bstr;
using lifecycle::TakeErrorText;
using lifecycle::Text;

constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059);

constexpr char kSourceQuery[] = "VBS? 'return=app.Acquisition.Trigger.Source'";
constexpr char kTypeQuery[] = "VBS? 'return=app.Acquisition.Trigger.Type'";

// The driver created as a client creates it, with its trigger interface.
class TriggerGettersTest : public zv::test::ScopeObjectTest<IIviScopeTrigger> {
 protected:
  HRESULT Initialize(const std::string& resource, const char* options) {
    const Bstr name(resource.c_str());
    const Bstr text(options);
    return Driver()->Initialize(name.value, VARIANT_FALSE, VARIANT_FALSE, text.value);
  }

  std::string Source(HRESULT expected = S_OK) {
    BSTR source = nullptr;
    EXPECT_EQ(expected, m_interface->get_Source(&source));
    const std::string text = Text(source);
    SysFreeString(source);
    return text;
  }

  LONG Type(HRESULT expected = S_OK) {
    IviScopeTriggerTypeEnum type = IviScopeTriggerTypeImmediate;
    EXPECT_EQ(expected, m_interface->get_Type(&type));
    return static_cast<LONG>(type);
  }
};

// ---------------------------------------------------------------- the trigger-type table

TEST(TriggerTypeTableTest, TypesSendTheirTextAndRepliesParseTrimmedAndCaseSensitively) {
  // Every name a format item may give the type selects the table of the
  // property, whose name is compared without regard to case.
  const IEnumCommandConverter* table = GetEnumConverter("IviScopeTriggerTypeEnum", "IIviScopeTrigger.Type");
  ASSERT_NE(nullptr, table);
  for (const char* name : {"TriggerType", "ivisCopeTriggerType", "TriggerTypeEnum"}) {
    EXPECT_EQ(table, GetEnumConverter(name, "iiviscopetrigger.type")) << name;
  }
  EXPECT_EQ(table, GetEnumConverter("TriggerType", ""));
  EXPECT_EQ(nullptr, GetEnumConverter("TriggerType", "IIviScopeTrigger.Source"));

  const std::pair<LONG, const char*> commands[] = {{1, "EDGE"}, {2, "WIDTH"}, {3, "Runt"}, {4, "Glitch"},
                                                   {5, "TV"},   {6, ""},      {7, ""}};
  for (const auto& [value, text] : commands) {
    CString command("unchanged");
    EXPECT_TRUE(table->ToCommand("", value, command)) << value;
    EXPECT_EQ(text, command) << value;
  }
  for (const LONG value : {0, 8, -1}) {
    CString command;
    EXPECT_FALSE(table->ToCommand("Kelvane", value, command)) << value;
  }

  const std::pair<const char*, LONG> replies[] = {{"EDGE", 1},  {"Edge", 1},       {" EDGE\r\n", 1}, {"WIDTH", 2},
                                                  {"Width", 2}, {"Runt", 3},       {"Glitch", 4},    {"TV", 5},
                                                  {"edge", -1}, {"Immediate", -1}, {"", -1},         {"Sync8CH", -1}};
  for (const auto& [reply, expected] : replies) {
    LONG value = -1;
    EXPECT_EQ(expected != -1, table->ToEnum("Kelvane", reply, &value)) << '"' << reply << '"';
    EXPECT_EQ(expected, value) << '"' << reply << '"';
  }
  EXPECT_EQ(6, table->GetMaxLength());  // "Glitch"
}

// ---------------------------------------------------------------- simulated

TEST_F(TriggerGettersTest, WhileSimulatingTheGettersAnswerTheirDefaultsUntilTheCacheHoldsAValue) {
  ASSERT_EQ(S_OK, Initialize("TCPIP0::127.0.0.1::1::SOCKET", "Simulate=True")) << TakeErrorText();

  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ("C1", Source());
    EXPECT_EQ(IviScopeTriggerTypeEdge, Type());
  }
  // The bodies did not run: nothing was learnt or remembered.
  EXPECT_EQ(-1, m_scope->m_triggerType);
  EXPECT_TRUE(m_scope->m_triggerSource.IsEmpty());

  // What the setters store is what the getters answer.
  const Bstr ext("Ext");
  FindOrCreateCacheEntry<BSTR>(m_scope, "IIviScopeTrigger.Source").Set(ext.value);
  FindOrCreateCacheEntry<IviScopeTriggerTypeEnum>(m_scope, "IIviScopeTrigger.Type")
      .Set(static_cast<IviScopeTriggerTypeEnum>(8));
  EXPECT_EQ("Ext", Source());
  EXPECT_EQ(8, Type());

  // Invalidated, they answer their defaults again.
  m_scope->CDriver::InvalidateAllAttributes();
  EXPECT_EQ("C1", Source());
  EXPECT_EQ(IviScopeTriggerTypeEdge, Type());
}

// ---------------------------------------------------------------- against the emulator

// A session to a Feltran instrument, which Initialize does not probe, so the
// getters run on a driver that has learnt nothing about the trigger.
class TriggerGettersEmulatorTest : public TriggerGettersTest {
 protected:
  void SetUp() override {
    TriggerGettersTest::SetUp();
    m_emulator.SetIdn("ZORVEK,FT9100,EMU03,1.0.0");
    m_emulator.SetSetting("app.ExecsNameCx", "C1,C2");
    m_emulator.SetSetting("app.Display.NumFunctions", "0");
    m_emulator.SetSetting("app.Display.NumMemories", "0");
    m_emulator.SetSetting("app.Display.NumZooms", "0");
    m_emulator.SetSetting("app.Acquisition.Trigger.Source", "C2");
    m_emulator.SetSetting("app.Acquisition.Trigger.Type", "Edge");
    const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(m_emulator.Port()) + "::SOCKET";
    ASSERT_EQ(S_OK, Initialize(resource, "")) << TakeErrorText();
    ASSERT_EQ(-1, m_scope->m_triggerType);
    m_emulator.ClearLog();
  }

  // The commands the emulator received since the log was last cleared; clears it.
  std::vector<std::string> TakeCommands() {
    std::vector<std::string> texts;
    for (const zv::emu::LogEntry& entry : m_emulator.Log()) texts.push_back(entry.text);
    m_emulator.ClearLog();
    return texts;
  }

  zv::emu::Emulator m_emulator;
};

TEST_F(TriggerGettersEmulatorTest, TheSourceIsTheInstrumentsAsTheClientNamesIt) {
  EXPECT_EQ("C2", Source());
  EXPECT_EQ(std::vector<std::string>{kSourceQuery}, TakeCommands());

  // A virtual name configured for the physical one is what the client gets.
  m_scope->m_physicalToVirtualNames["c2"] = "MyTrigger";
  EXPECT_EQ("MyTrigger", Source());
  EXPECT_EQ(std::vector<std::string>{kSourceQuery}, TakeCommands());

  // The source is read every time and never remembered by the getter.
  m_emulator.SetSetting("app.Acquisition.Trigger.Source", "Ext");
  EXPECT_EQ("Ext", Source());
  EXPECT_TRUE(m_scope->m_triggerSource.IsEmpty());
}

TEST_F(TriggerGettersEmulatorTest, AFailedSourceQueryIsReturnedAndLeavesTheValueNull) {
  zv::emu::ReplyFaults faults;
  faults.close = zv::emu::ReplyFaults::Close::BeforeReply;
  m_emulator.FaultNextReply(faults);
  BSTR source = nullptr;
  EXPECT_TRUE(FAILED(m_interface->get_Source(&source)));
  EXPECT_EQ(nullptr, source);
}

struct TypeReply {
  const char* reply;
  LONG type;
};

TEST_F(TriggerGettersEmulatorTest, TheTypeIsAskedTwiceConvertedByTheTableAndRemembered) {
  const TypeReply cases[] = {{"EDGE", IviScopeTriggerTypeEdge},   {"Edge", IviScopeTriggerTypeEdge},
                             {"WIDTH", IviScopeTriggerTypeWidth}, {"Width", IviScopeTriggerTypeWidth},
                             {"Runt", IviScopeTriggerTypeRunt},   {"Glitch", IviScopeTriggerTypeGlitch},
                             {"TV", IviScopeTriggerTypeTV}};
  for (const TypeReply& c : cases) {
    SCOPED_TRACE(c.reply);
    m_scope->m_triggerType = -1;
    m_emulator.SetSetting("app.Acquisition.Trigger.Type", c.reply);
    EXPECT_EQ(c.type, Type());
    // The first reply is only compared with "Sync8CH"; the entry's query is then converted.
    EXPECT_EQ((std::vector<std::string>{kTypeQuery, kTypeQuery}), TakeCommands());
    EXPECT_EQ(c.type, m_scope->m_triggerType);

    // Remembered: answered without asking.
    EXPECT_EQ(c.type, Type());
    EXPECT_TRUE(TakeCommands().empty());
  }
}

TEST_F(TriggerGettersEmulatorTest, TheEightChannelSyncTypeIsEightAfterOneQuery) {
  m_emulator.SetSetting("app.Acquisition.Trigger.Type", "Sync8CH");
  EXPECT_EQ(8, Type());
  EXPECT_EQ(std::vector<std::string>{kTypeQuery}, TakeCommands());
  EXPECT_EQ(8, m_scope->m_triggerType);
}

TEST_F(TriggerGettersEmulatorTest, AReplyWithoutARowIsAnUnexpectedResponseAndNothingIsRemembered) {
  for (const char* reply : {"Immediate", "edge", "Sync8ch"}) {
    SCOPED_TRACE(reply);
    m_emulator.SetSetting("app.Acquisition.Trigger.Type", reply);
    IviScopeTriggerTypeEnum type = IviScopeTriggerTypeGlitch;
    EXPECT_EQ(kUnexpectedResponse, m_interface->get_Type(&type));
    EXPECT_EQ(std::string("ZorvekScope: Unexpected response from the instrument.\r\n"
                          "Method IIviScopeTrigger.Type received unrecognized string '") +
                  reply + "'.",
              TakeErrorText());
    // The entry zeroed the value; the body wrote nothing.
    EXPECT_EQ(0, static_cast<LONG>(type));
    EXPECT_EQ(-1, m_scope->m_triggerType);
  }
}

TEST_F(TriggerGettersEmulatorTest, ARememberedTypeIsAnsweredWithoutAQuery) {
  m_scope->m_triggerType = IviScopeTriggerTypeRunt;
  EXPECT_EQ(IviScopeTriggerTypeRunt, Type());
  EXPECT_TRUE(TakeCommands().empty());
}

TEST_F(TriggerGettersEmulatorTest, TheTypedQueryRefusesANullValueWithoutIo) {
  EXPECT_EQ(E_POINTER, m_scope->QueryEnum<IviScopeTriggerTypeEnum>(nullptr, -2));
  EXPECT_TRUE(TakeCommands().empty());
}

}  // namespace
