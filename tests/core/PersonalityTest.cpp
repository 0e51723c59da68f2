// Personalities: activation by name (message 43 when a personality is not
// installed or not active), who is told of an activation, the hooks that stop
// at the first failure, and Close releasing every active personality.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/OleAuto.h"
#include "tests/core/NodeTestSupport.h"
#include "tests/support/MockErrorReporter.h"

using namespace nodetest;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::NiceMock;
using ::testing::Return;

namespace {

const HRESULT kNotInstalled = static_cast<HRESULT>(0x80044212);
const HRESULT kFailure = static_cast<HRESULT>(0x80040077);

// A function-local static gives every fake one shared log, kept in call order, so a test can check
// the order of calls across personalities; SetUp clears it so each test sees only its own calls.
// Entries read "op:name", for example "activate:beta".
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// A personality that records the operations it is asked for.
class FakePersonality : public IPersonality, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(FakePersonality)
  COM_INTERFACE_ENTRY(IPersonalityHost)
  END_COM_MAP()

  HRESULT ActivatePersonality(BSTR) override { return E_NOTIMPL; }
  HRESULT PersonalityClose() override { return Record("close"); }
  HRESULT PersonalityActivate() override { return Record("activate"); }
  HRESULT PersonalityOtherActivated() override { return Record("other"); }
  HRESULT PersonalityDisable() override { return Record("disable"); }
  HRESULT PersonalityReset() override { return Record("reset"); }
  HRESULT PersonalityResetWithDefaults() override { return Record("resetwithdefaults"); }
  HRESULT PersonalityInvalidateAllAttributes() override { return Record("invalidate"); }
  IEnumFormatter* GetPersonalityEnumFormatter() override { return nullptr; }

  std::string m_name;
  // Empty by default, so every operation returns S_OK until a test names one; only the named
  // operation returns kFailure.
  std::string m_failing;  // the operation that fails

 private:
  // The call is logged before the result is chosen, so a failing operation still shows in Calls();
  // that is how the tests see exactly where an iteration stopped.
  HRESULT Record(const std::string& op) {
    Calls().push_back(op + ":" + m_name);
    return op == m_failing ? kFailure : S_OK;
  }
};

class PersonalityTest : public ::testing::Test {
 protected:
  // Without the ON_CALL default, an unexpected not-installed report would return a default HRESULT
  // of 0 (S_OK) and hide the refusal.
  void SetUp() override {
    Cfg().Reset();
    Calls().clear();
    m_driver = NewDriver();
    m_driver->m_reporter = &m_reporter;
    ON_CALL(m_reporter, ReportPersonalityNotInstalled).WillByDefault(Return(kNotInstalled));
  }
  // ClosePersonalities runs first so the driver drops its references. After that, each fake must
  // hold exactly the one reference Add took, and releasing it and the driver must bring Cfg().live
  // back to zero.
  void TearDown() override {
    m_driver->ClosePersonalities();
    for (FakePersonality* p : m_personalities) EXPECT_EQ(Count(p), 1u) << p->m_name;
    for (FakePersonality* p : m_personalities) p->Release();
    m_driver->Release();
    EXPECT_EQ(Cfg().live, 0);
  }

  // AddRef then Release leaves the count unchanged and returns it. For example, a fake just added
  // and still held by the driver's map reads 2.
  static ULONG Count(FakePersonality* p) {
    p->AddRef();
    return p->Release();
  }

  // A personality, active under its name, and installed unless told otherwise.
  FakePersonality* Add(const char* name, bool installed = true) {
    // CreateInstance yields a count of 0, and the AddRef below is the test's own reference. The
    // close test shows the active-map entry holding a second one.
    CComObject<FakePersonality>* p = nullptr;
    EXPECT_EQ(CComObject<FakePersonality>::CreateInstance(&p), S_OK);
    p->AddRef();
    p->m_name = name;
    m_personalities.push_back(p);
    // Activation needs the name in both maps: in the active map below and, when installed, in the
    // registry. The tests refuse a name found in only one of them.
    m_driver->m_activePersonalities[CString(name)] = p;
    if (installed) m_driver->m_driverDescription.m_personalityRegistry[CString(name)] = {};
    return p;
  }

  // The BSTR is freed as soon as the call returns, so the driver only borrows it for the call.
  HRESULT Activate(const char16_t* name) {
    BSTR text = SysAllocString(name);
    const HRESULT hr = m_driver->ActivatePersonality(text);
    SysFreeString(text);
    return hr;
  }

  TestDriver* m_driver = nullptr;
  NiceMock<MockErrorReporter> m_reporter;
  std::vector<FakePersonality*> m_personalities;
};

// With no personality installed, the reporter is called with an empty CString and its answer is
// returned unchanged. A hook over the empty set succeeds.
TEST_F(PersonalityTest, NothingInstalledReportsMessage43) {
  EXPECT_CALL(m_reporter, ReportPersonalityNotInstalled(Eq(CString("")))).WillOnce(Return(kNotInstalled));
  EXPECT_EQ(Activate(u"Anything"), kNotInstalled);
  EXPECT_EQ(m_driver->ForEachActivePersonality(&IPersonality::PersonalityReset), S_OK);
}

// "ghost" is installed but not active, and "stray" is active but not installed. Both are refused
// before any hook runs, so the log stays empty.
TEST_F(PersonalityTest, InstalledButNotActiveOrActiveButNotInstalledIsNotInstalled) {
  m_driver->m_driverDescription.m_personalityRegistry["ghost"] = {};
  Add("stray", /*installed=*/false);
  EXPECT_CALL(m_reporter, ReportPersonalityNotInstalled(Eq(CString("")))).Times(2);
  EXPECT_EQ(Activate(u"Ghost"), kNotInstalled);
  EXPECT_EQ(Activate(u"stray"), kNotInstalled);
  EXPECT_THAT(Calls(), ::testing::IsEmpty());
}

// "BETA" activates "beta", so the lookup ignores case. The activated personality is told first,
// then every other one in map order, skipping itself: alpha, then gamma.
TEST_F(PersonalityTest, ActivationTellsEveryOtherActivePersonality) {
  Add("alpha");
  Add("beta");
  Add("gamma");
  EXPECT_EQ(Activate(u"BETA"), S_OK);
  EXPECT_THAT(Calls(), ElementsAre("activate:beta", "other:alpha", "other:gamma"));
}

// alpha's failing "other" stops the loop before gamma is told. In the second round, beta's own
// activate fails, so no one else is told.
TEST_F(PersonalityTest, ActivationStopsAtTheFirstFailure) {
  Add("alpha")->m_failing = "other";
  Add("beta");
  Add("gamma");
  EXPECT_EQ(Activate(u"beta"), kFailure);
  EXPECT_THAT(Calls(), ElementsAre("activate:beta", "other:alpha"));

  Calls().clear();
  m_personalities[1]->m_failing = "activate";
  EXPECT_EQ(Activate(u"beta"), kFailure);
  EXPECT_THAT(Calls(), ElementsAre("activate:beta"));
}

// Disable succeeds on all three. Reset stops at beta's failure, so gamma is never reset and the
// failure is the result.
TEST_F(PersonalityTest, HooksRunWhileTheResultsAreSuccesses) {
  Add("alpha");
  Add("beta")->m_failing = "reset";
  Add("gamma");
  EXPECT_EQ(m_driver->ForEachActivePersonality(&IPersonality::PersonalityDisable), S_OK);
  EXPECT_EQ(m_driver->ForEachActivePersonality(&IPersonality::PersonalityReset), kFailure);
  EXPECT_THAT(Calls(), ElementsAre("disable:alpha", "disable:beta", "disable:gamma", "reset:alpha", "reset:beta"));
}

// Close carries on past alpha's failure, empties the active map, and drops each count from 2 to 1.
TEST_F(PersonalityTest, CloseTellsEveryoneDespiteFailuresAndReleasesThem) {
  Add("alpha")->m_failing = "close";
  Add("beta");
  EXPECT_EQ(Count(m_personalities[0]), 2u);
  m_driver->ClosePersonalities();
  EXPECT_THAT(Calls(), ElementsAre("close:alpha", "close:beta"));
  EXPECT_TRUE(m_driver->m_activePersonalities.empty());
  EXPECT_EQ(Count(m_personalities[0]), 1u);
  EXPECT_EQ(Count(m_personalities[1]), 1u);
}

}  // namespace
