// Initialize, Close and the inherent capabilities over the driver's real I/O
// session against the instrument emulator on 127.0.0.1: identification,
// a refused model that leaves no connection open, "*CLS" and the default
// status poll ("*ESR?"), and the instrument's reset, self-test and error
// queue ("*RST;*OPC?", "*TST?", ":SYST:ERR?").
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "io/ZorvekScopeIoProvider.h"
#include "tests/core/LifecycleTestSupport.h"
#include "tools/emulator/Emulator.h"

using namespace lifecycle;
using namespace std::chrono_literals;
using nodetest::Cfg;

namespace {

// Runs the lifecycle driver over a socket I/O provider against an in-process emulator, so each
// test checks both the HRESULT the driver returns and the command texts the emulator logged. SetUp
// points the driver's m_session at m_provider and builds the socket resource string from the
// emulator's port. Initialize and Call run driver entry points through InCall with the thread's
// error object cleared first, so TakeErrorText sees only that call's error. A test calls ClearLog
// before an action and Commands after it to get the exact sequence that action sent. TearDown
// closes any open session before releasing the driver, and Cfg().live must then be back at zero.
constexpr HRESULT kInstrumentStatus = static_cast<HRESULT>(0x80047001);
// Expected from Initialize when the identification reply names a model the driver does not accept.
constexpr HRESULT kIdQueryFailed = static_cast<HRESULT>(0x8004705E);
// The four comma-separated fields come back as manufacturer, model, serial number and firmware
// revision in the first test.
constexpr char kIdn[] = "ZORVEK,Kelvane,EMU00001,1.0.0";

class InherentEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseNoInstalledConfiguration();
    // Paired with CoUninitialize in TearDown, since the driver's strings and error info are COM
    // objects.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Cfg().Reset();
    Cfg().descriptors["TestDriver"] = {&nodetest::kChannelDescriptor};
    Cfg().physicalNames["TestChannel"] = {"C1", "C2"};
    m_emulator.SetIdn(kIdn);
    // The resource embeds whatever port the emulator reports, so it can only be built after the
    // emulator member exists.
    m_resource = "TCPIP0::127.0.0.1::" + std::to_string(m_emulator.Port()) + "::SOCKET";
    m_driver = NewLifecycleDriver();
    ASSERT_NE(m_driver, nullptr);
    // The driver only points at m_provider, which the fixture owns, so its I/O reaches the
    // emulator's socket.
    m_driver->m_session = &m_provider;
  }
  void TearDown() override {
    if (m_driver->IsInitialized()) {
      EXPECT_EQ(S_OK, Call([&] { return driver().Close(); }));
    }
    // Runs after the driver's Close and before the driver is released, so no socket stays open
    // into the next test.
    m_provider.Close();
    m_driver->DestroyNodeTree();
    m_driver->Release();
    // Every counted object must be gone once the driver is released; a leak in any path shows up
    // here.
    EXPECT_EQ(Cfg().live, 0);
    CoUninitialize();
  }

  CDriver& driver() { return *m_driver; }

  HRESULT Call(const std::function<HRESULT()>& operation) {
    SetErrorInfo(0, nullptr);
    return InCall(m_driver, kUtilityCall, operation);
  }

  HRESULT Initialize(bool reset = false, const char* options = "") {
    const Bstr name(m_resource.c_str());
    const Bstr text(options);
    SetErrorInfo(0, nullptr);
    // The reset flag becomes the third argument, and the options text stays alive in text until
    // the call returns.
    return InCall(m_driver, kInitializeCall, [&] {
      return driver().Initialize(name.value, VARIANT_TRUE, reset ? VARIANT_TRUE : VARIANT_FALSE, text.value);
    });
  }

  // The command texts the emulator received since the last ClearLog.
  std::vector<std::string> Commands() {
    std::vector<std::string> texts;
    for (const zv::emu::LogEntry& entry : m_emulator.Log()) texts.push_back(entry.text);
    return texts;
  }

  zv::emu::Emulator m_emulator;
  CZorvekScopeIoProvider m_provider;
  LifecycleDriver* m_driver = nullptr;
  std::string m_resource;
};

TEST_F(InherentEmulatorTest, InitializeIdentifiesTheInstrumentAndCloseEndsTheConnection) {
  ASSERT_EQ(S_OK, Initialize());
  // Waited for with a timeout rather than read straight from the log, since the emulator logs
  // commands as they arrive.
  ASSERT_TRUE(m_emulator.WaitForCommand("*IDN?", 10s));
  EXPECT_EQ(m_driver->m_instrumentManufacturer, "ZORVEK");
  EXPECT_EQ(m_driver->GetModel(), "Kelvane");
  EXPECT_EQ(m_driver->GetSerialNumber(), "EMU00001");
  EXPECT_EQ(m_driver->m_firmwareRevision, "1.0.0");
  // A successful Initialize holds exactly one open connection.
  EXPECT_EQ(m_emulator.OpenConnections(), 1u);

  ASSERT_EQ(S_OK, Call([&] { return driver().Close(); }));
  // The disconnect is waited for because the emulator may see it after Close has already returned.
  EXPECT_TRUE(m_emulator.WaitForOpenConnections(0, 10s));
}

TEST_F(InherentEmulatorTest, ARefusedModelLeavesNoConnectionOpenAndTheNextInitializeConnectsAgain) {
  // The model field is not one the driver accepts, so Initialize connects, reads the reply and
  // then fails.
  m_emulator.SetIdn("ZORVEK,KELVANE-EMU,EMU00001,1.0.0");
  EXPECT_EQ(kIdQueryFailed, Initialize());
  EXPECT_EQ(TakeErrorText(), "ZorvekScope: Instrument ID query failed.\r\nUnrecognized model: KELVANE-EMU.");
  EXPECT_TRUE(m_emulator.WaitForOpenConnections(0, 10s));
  // The refused Initialize leaves exactly one counted object live; only the connection is gone.
  EXPECT_EQ(Cfg().live, 1);

  m_emulator.SetIdn(kIdn);
  ASSERT_EQ(S_OK, Initialize());
  // Two accepted connections in total show the second Initialize opened a new socket.
  EXPECT_TRUE(m_emulator.WaitForAcceptedConnections(2, 10s));
  EXPECT_EQ(m_emulator.OpenConnections(), 1u);
}

TEST_F(InherentEmulatorTest, QueryInstrumentStatusOnSendsClsAndTheStatusPollReadsTheEventRegister) {
  ASSERT_EQ(S_OK, Initialize());
  zv::emu::Registers registers;
  registers.esr = 32;  // a command error before the switch goes on: "*CLS" clears it
  m_emulator.SetRegisters(registers);
  // Clears the log, so Commands() then holds only what switching status queries on sends.
  m_emulator.ClearLog();

  ASSERT_EQ(S_OK, Call([&] { return driver().put_QueryInstrumentStatus(VARIANT_TRUE); }));
  // Switching on sends "*CLS" first, so the poll right after it reads a cleared register and
  // succeeds.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"*CLS", "*ESR?"}));

  registers.esr = 1;  // operation complete only
  m_emulator.SetRegisters(registers);
  EXPECT_EQ(S_OK, Call([&] { return driver().PollInstrumentStatus(); }));

  registers.esr = 16;  // an execution error
  m_emulator.SetRegisters(registers);
  EXPECT_EQ(kInstrumentStatus, Call([&] { return driver().PollInstrumentStatus(); }));
  EXPECT_EQ(TakeErrorText(), "ZorvekScope: Instrument error detected.  Use ErrorQuery() to determine error(s).");
  // Reading the register cleared it.
  EXPECT_EQ(S_OK, Call([&] { return driver().PollInstrumentStatus(); }));
}

TEST_F(InherentEmulatorTest, ResetAndDisableResetTheInstrumentAndWaitForItsCompletion) {
  ASSERT_EQ(S_OK, Initialize(true));  // Initialize's reset goes through the driver's own entry
  // Waited for before ClearLog so the reset sent by Initialize does not leak into the sequence
  // checked below.
  EXPECT_TRUE(m_emulator.WaitForCommand("*OPC?", 10s));
  m_emulator.ClearLog();
  EXPECT_EQ(S_OK, Call([&] { return driver().Reset(); }));
  EXPECT_EQ(S_OK, Call([&] { return driver().Disable(); }));
  // Reset and Disable each send "*RST" and "*OPC?", logged as separate texts, four in all.
  EXPECT_EQ(Commands(), (std::vector<std::string>{"*RST", "*OPC?", "*RST", "*OPC?"}));
}

TEST_F(InherentEmulatorTest, SelfTestReadsTheInstrumentsResult) {
  ASSERT_EQ(S_OK, Initialize());
  struct Case {
    const char* reply;
    LONG result;
    const char* message;
  };
  // The reply text becomes the numeric result unchanged; only "0" gives the passed message.
  for (const Case& c : {Case{"0", 0, "Selftest passed"}, Case{"1", 1, "Selftest failed"}}) {
    m_emulator.SetSelfTestResult(c.reply);
    // The sentinel -1 shows the result was actually written.
    LONG result = -1;
    BSTR message = nullptr;
    EXPECT_EQ(S_OK, Call([&] { return driver().SelfTest(&result, &message); }));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Text(message), c.message);
    // The message belongs to the caller once SelfTest returns.
    SysFreeString(message);
  }
}

TEST_F(InherentEmulatorTest, ErrorQueryReadsTheInstrumentsErrorQueueWithoutPolling) {
  // Status queries are switched on so the final log can show that ErrorQuery sends no status poll
  // of its own.
  ASSERT_EQ(S_OK, Initialize(false, "QueryInstrStatus=true"));
  // The emulator answers ":SYST:ERR?" with a code and a quoted message.
  m_emulator.AddRule(":SYST:ERR?", zv::emu::Reply::Text("-113,\"Undefined header\""));
  m_emulator.ClearLog();
  LONG code = 0;
  BSTR message = nullptr;
  EXPECT_EQ(S_OK, Call([&] { return driver().ErrorQuery(&code, &message); }));
  // The reply is split at the comma into the code and the message with its quotes removed.
  EXPECT_EQ(code, -113);
  EXPECT_EQ(Text(message), "Undefined header");
  SysFreeString(message);
  EXPECT_EQ(Commands(), (std::vector<std::string>{":SYST:ERR?"}));  // no "*ESR?" after it
}

}  // namespace
