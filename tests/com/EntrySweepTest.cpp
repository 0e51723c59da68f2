// A sweep over every entry of the table, each called through its interface:
//  - on an uninitialised object an entry with the init check answers the
//    message-12 HRESULT and leaves its out values alone;
//  - on an initialised object a null out pointer answers message 22 naming
//    the method and that parameter, and leaves the other out values alone;
//  - the call-context, command and response-format stacks are balanced after
//    every call, also when the body throws, and the lock is free again;
//  - a body sees its own method and command, also after a nested call;
//  - a simulated getter answers its default before a set, the stored value
//    after it, and the default again after the cache is invalidated; each
//    channel keeps its own values.
// The sweep runs over the built rows on the driver class itself, and over
// every row (also those whose bodies come later) on the stand-in classes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "scope/ZorvekScope.h"
// After the class it describes.
#include "com/ZorvekScopeEntrySweep.h"
#include "tests/com/StandIns.h"

namespace {

using entrytest::ErrorText;
using zv::entry::SweepOut;
using zv::entry::SweepRow;
using zv::entry::SweepSim;
using zv::entry::SweepValues;

constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701D);
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058);

template <class C>
std::string Name(const SweepRow<C>& row) {
  return std::string(row.interfaceName) + "." + row.methodName;
}

// ---------------------------------------------------------------- the probe every body runs

enum class ProbeMode { kPassOn, kThrow, kNest };

struct Seen {
  std::string method;
  std::string command;
  std::string responseFormat;
};

struct ProbeState {
  ProbeMode mode = ProbeMode::kPassOn;
  int depth = 0;
  int bodies = 0;
  std::vector<Seen> seen;
  // The nested call a body makes in kNest mode.
  std::function<HRESULT(CNode*)> nested;
};

ProbeState& Probe() {
  static ProbeState state;
  return state;
}

Seen SeenBy(CNode* object) {
  const CMethodInfo* info = object->GetCurrentCallContext();
  return {info ? info->GetMethodName().GetString() : "(none)", object->GetCurrentCommand().GetString(),
          object->GetCurrentResponseFormat().GetString()};
}

// A body: pass the call on to passOn, throw, or record what it sees around a
// nested call.
template <class PassOn>
HRESULT ProbeBody(CNode* object, PassOn passOn) {
  ProbeState& probe = Probe();
  ++probe.bodies;
  switch (probe.mode) {
    case ProbeMode::kPassOn:
      return passOn();
    case ProbeMode::kThrow:
      throw std::bad_alloc();
    case ProbeMode::kNest:
      probe.seen.push_back(SeenBy(object));
      if (probe.depth == 0 && probe.nested) {
        ++probe.depth;
        const HRESULT inner = probe.nested(object);
        --probe.depth;
        EXPECT_EQ(S_OK, inner);
        probe.seen.push_back(SeenBy(object));
      }
      return S_OK;
  }
  return E_UNEXPECTED;
}

// The driver class with every body behind the probe.
class ProbeScope : public ZorvekScope {
 public:
#define SWEEP_PROBE(name, args) ProbeBody(this, [&]() -> HRESULT { return ZorvekScope::name args; })
  ZV_ZORVEKSCOPE_BODY_OVERRIDES(SWEEP_PROBE)
#undef SWEEP_PROBE
};

// ---------------------------------------------------------------- the sweeps

// Nothing of any call is left on the tree's stacks, and the lock is free.
void ExpectBalanced(CDriver* driver) {
  EXPECT_TRUE(driver->m_callContextStack.empty());
  EXPECT_TRUE(driver->m_commandStack.empty());
  EXPECT_TRUE(driver->m_responseFormatStack.empty());
  for (auto& [className, children] : driver->m_childMap) {
    for (CNode* child : children) {
      EXPECT_TRUE(child->m_commandStack.empty()) << className.GetString();
      EXPECT_TRUE(child->m_responseFormatStack.empty()) << className.GetString();
    }
  }
  std::atomic<bool> taken{false};
  std::thread other([&] {
    if (driver->TryLockTree()) {
      taken = true;
      driver->UnlockTree();
    }
  });
  other.join();
  EXPECT_TRUE(taken) << "the lock is still held";
}

template <class C>
void SweepUninitialised(const std::vector<SweepRow<C>>& rows, C* object, CDriver* driver) {
  for (const SweepRow<C>& row : rows) {
    if (!row.initCheck) continue;
    SCOPED_TRACE(Name(row));
    for (unsigned nullMask : {0u, ~0u}) {
      Probe().bodies = 0;
      SweepValues values;
      values.nullMask = nullMask;
      EXPECT_EQ(kNotInitialized, row.call[0](values, object));
      EXPECT_EQ("ZorvekScope: A connection to the instrument has not been established.", ErrorText());
      for (size_t k = 0; k < row.outKinds.size(); ++k) EXPECT_TRUE(values.Untouched(row.outKinds[k], k)) << k;
      EXPECT_EQ(0, Probe().bodies);
      ExpectBalanced(driver);
    }
  }
}

template <class C>
void SweepNullPointers(const std::vector<SweepRow<C>>& rows, C* object, CDriver* driver) {
  for (const SweepRow<C>& row : rows) {
    SCOPED_TRACE(Name(row));
    for (size_t k = 0; k < row.outNames.size(); ++k) {
      // Out parameter k null alone, and k with every one after it.
      for (unsigned nullMask : {1u << k, ~((1u << k) - 1)}) {
        Probe().bodies = 0;
        SweepValues values;
        values.nullMask = nullMask;
        EXPECT_EQ(kNullPointer, row.call[0](values, object));
        EXPECT_EQ(std::string("ZorvekScope: Null pointer passed for method ") + row.methodName + ", parameter " +
                      row.outNames[k] + ".",
                  ErrorText());
        for (size_t j = 0; j < row.outKinds.size(); ++j) EXPECT_TRUE(values.Untouched(row.outKinds[j], j)) << j;
        EXPECT_EQ(0, Probe().bodies);
        ExpectBalanced(driver);
      }
    }
  }
}

template <class C>
void SweepThrowingBodies(const std::vector<SweepRow<C>>& rows, C* object, CDriver* driver) {
  Probe().mode = ProbeMode::kThrow;
  for (const SweepRow<C>& row : rows) {
    SCOPED_TRACE(Name(row));
    Probe().bodies = 0;
    SweepValues values;
    EXPECT_EQ(E_OUTOFMEMORY, row.call[0](values, object));
    EXPECT_EQ(1, Probe().bodies);
    ExpectBalanced(driver);
  }
  Probe().mode = ProbeMode::kPassOn;
}

// Every body sees its own method and command before and after the nested
// call, which sees its own.
template <class C>
void SweepNested(const std::vector<SweepRow<C>>& rows, C* object, CDriver* driver,
                 const std::function<HRESULT(CNode*)>& nested, const std::string& nestedMethod) {
  Probe().mode = ProbeMode::kNest;
  Probe().nested = nested;
  for (const SweepRow<C>& row : rows) {
    SCOPED_TRACE(Name(row));
    Probe().seen.clear();
    SweepValues values;
    EXPECT_EQ(S_OK, row.call[0](values, object));
    ASSERT_EQ(3u, Probe().seen.size());
    const Seen& before = Probe().seen[0];
    const Seen& inner = Probe().seen[1];
    const Seen& after = Probe().seen[2];
    EXPECT_EQ(row.methodName, before.method);
    if (!row.hasCommand) {
      EXPECT_EQ("", before.command);
    } else if (std::string(row.commandTemplate).find('%') == std::string::npos) {
      EXPECT_EQ(row.commandTemplate, before.command);
    } else {
      EXPECT_NE("", before.command);
    }
    EXPECT_EQ(row.responseFormat ? row.responseFormat : "", before.responseFormat);
    EXPECT_EQ(nestedMethod, inner.method);
    EXPECT_EQ(before.method, after.method);
    EXPECT_EQ(before.command, after.command);
    EXPECT_EQ(before.responseFormat, after.responseFormat);
    ExpectBalanced(driver);
  }
  Probe().mode = ProbeMode::kPassOn;
  Probe().nested = nullptr;
}

// Whether out value 0 of the call holds the getter default.
template <class C>
void ExpectDefault(const SweepRow<C>& row, const SweepValues& values) {
  switch (row.valueKind) {
    case SweepOut::kLong: EXPECT_EQ(row.fallback.number, values.longs[0]); break;
    case SweepOut::kDouble: EXPECT_EQ(row.fallback.real, values.doubles[0]); break;
    case SweepOut::kBool: EXPECT_EQ(row.fallback.number, values.bools[0]); break;
    case SweepOut::kText: EXPECT_EQ(row.fallback.text, BstrToAnsi(values.texts[0])); break;
    default: ADD_FAILURE() << "no simulated value of this kind";
  }
}

// Whether out value 0 holds what a setter stored with the values of variant 0.
template <class C>
void ExpectStored(const SweepRow<C>& row, const SweepValues& values) {
  switch (row.valueKind) {
    case SweepOut::kLong: EXPECT_EQ(zv::entry::kSweepLongs[0], values.longs[0]); break;
    case SweepOut::kDouble: EXPECT_EQ(zv::entry::kSweepDoubles[0], values.doubles[0]); break;
    case SweepOut::kBool: EXPECT_EQ(zv::entry::kSweepBools[0], values.bools[0]); break;
    case SweepOut::kText: EXPECT_EQ(zv::entry::kSweepTexts[0], BstrToAnsi(values.texts[0])); break;
    default: ADD_FAILURE() << "no simulated value of this kind";
  }
}

// On a simulating driver: default, stored value, default after invalidation;
// `other` (another object of the same class, or null) keeps its own value.
template <class C>
void SweepSimulation(const std::vector<SweepRow<C>>& rows, C* object, C* other, CDriver* driver) {
  Probe().bodies = 0;
  for (const SweepRow<C>& getter : rows) {
    if (getter.sim != SweepSim::kGet) continue;
    SCOPED_TRACE(Name(getter));
    const auto get = [&](C* target, const std::function<void(const SweepValues&)>& check) {
      SweepValues values;
      EXPECT_EQ(S_OK, getter.call[0](values, target));
      check(values);
    };
    get(object, [&](const SweepValues& v) { ExpectDefault(getter, v); });
    for (const SweepRow<C>& setter : rows) {
      if (setter.sim != SweepSim::kPut || std::string(setter.fullName) != getter.fullName) continue;
      SweepValues none;
      EXPECT_EQ(S_OK, setter.call[0](none, object));
      get(object, [&](const SweepValues& v) { ExpectStored(getter, v); });
      if (other) get(other, [&](const SweepValues& v) { ExpectDefault(getter, v); });
      driver->InvalidateCache();
      get(object, [&](const SweepValues& v) { ExpectDefault(getter, v); });
    }
    ExpectBalanced(driver);
  }
  EXPECT_EQ(0, Probe().bodies) << "a simulated property ran its body";
}

// ---------------------------------------------------------------- the driver class: its built rows

class DriverClassSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Initialize reaches the configuration store, a COM server.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    Probe() = ProbeState();
    ASSERT_EQ(S_OK, CComObject<ProbeScope>::CreateInstance(&m_driver));
    m_driver->AddRef();
    ASSERT_FALSE(ZorvekScopeSweepRows().empty());
  }
  void TearDown() override {
    if (m_driver->IsInitialized()) {
      Probe() = ProbeState();
      static_cast<IZorvekScope*>(m_driver)->Close();
    }
    m_driver->Release();
    Probe() = ProbeState();
    SetErrorInfo(0, nullptr);
    CoUninitialize();
  }

  void InitializeSimulated() {
    CComBSTR resource("TCPIP0::127.0.0.1::inst0::INSTR");
    CComBSTR options("Simulate=True");
    ASSERT_EQ(S_OK, static_cast<IZorvekScope*>(m_driver)->Initialize(resource, VARIANT_FALSE, VARIANT_FALSE, options));
  }

  // The rows whose bodies a simulating driver calls: those without a
  // simulation step (a simulated property answers from the value cache).
  static std::vector<SweepRow<ZorvekScope>> RowsReachingTheirBodies() {
    std::vector<SweepRow<ZorvekScope>> rows;
    for (const SweepRow<ZorvekScope>& row : ZorvekScopeSweepRows()) {
      if (row.sim == SweepSim::kNone) rows.push_back(row);
    }
    return rows;
  }

  CComObject<ProbeScope>* m_driver = nullptr;
};

TEST_F(DriverClassSweepTest, UninitialisedDriverRefusesEveryEntryWithTheInitCheck) {
  SweepUninitialised(ZorvekScopeSweepRows(), static_cast<ZorvekScope*>(m_driver), m_driver);
}

TEST_F(DriverClassSweepTest, NullOutPointersAreNamed) {
  InitializeSimulated();
  SweepNullPointers(ZorvekScopeSweepRows(), static_cast<ZorvekScope*>(m_driver), m_driver);
}

TEST_F(DriverClassSweepTest, ThrowingBodiesLeaveTheStacksBalanced) {
  InitializeSimulated();
  SweepThrowingBodies(RowsReachingTheirBodies(), static_cast<ZorvekScope*>(m_driver), m_driver);
}

TEST_F(DriverClassSweepTest, BodiesSeeTheirOwnMethodAroundANestedCall) {
  InitializeSimulated();
  SweepNested(
      RowsReachingTheirBodies(), static_cast<ZorvekScope*>(m_driver), m_driver,
      [this](CNode*) {
        CComBSTR vendor;
        return static_cast<IIviDriverIdentity*>(m_driver)->get_Vendor(&vendor);
      },
      "get_Vendor");
}

TEST_F(DriverClassSweepTest, SimulatedGettersAnswerDefaultsThenStoredValues) {
  InitializeSimulated();
  SweepSimulation(ZorvekScopeSweepRows(), static_cast<ZorvekScope*>(m_driver), static_cast<ZorvekScope*>(nullptr),
                  m_driver);
}

// ---------------------------------------------------------------- every row, over the stand-ins

class StandInSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Probe() = ProbeState();
    entrytest::Bodies().Reset();
    entrytest::Bodies().hook = [](CNode* object, const std::string&) {
      return ProbeBody(object, [] { return S_OK; });
    };
    ASSERT_EQ(S_OK, CComObject<standin::ZorvekScope>::CreateInstance(&m_driver));
    m_driver->AddRef();
  }
  void TearDown() override {
    if (m_driver->IsInitialized()) m_driver->EndSession();
    m_driver->Release();
    entrytest::Bodies().Reset();
    Probe() = ProbeState();
    SetErrorInfo(0, nullptr);
  }

  standin::ZorvekScope* Driver() { return m_driver; }
  standin::ZorvekScopeChannel* Channel(size_t index) { return m_driver->Channels().at(index); }
  // A nested call on the object a body runs on.
  static HRESULT NestedCall(CNode* object) {
    if (auto* channel = dynamic_cast<standin::ZorvekScopeChannel*>(object)) {
      double range = 0;
      return static_cast<IIviScopeChannel*>(channel)->get_Range(&range);
    }
    auto* driver = dynamic_cast<standin::ZorvekScope*>(object);
    double level = 0;
    return static_cast<IIviScopeTrigger*>(driver)->get_Level(&level);
  }

  CComObject<standin::ZorvekScope>* m_driver = nullptr;
};

TEST_F(StandInSweepTest, UninitialisedObjectsRefuseEveryEntryWithTheInitCheck) {
  SweepUninitialised(standin::ZorvekScopeSweepRows(), Driver(), m_driver);
  // A channel of a driver that closed its session.
  m_driver->StartSession(/*simulate=*/false);
  CComPtr<IUnknown> hold(Channel(0)->GetUnknown());
  standin::ZorvekScopeChannel* detached = Channel(0);
  m_driver->EndSession();
  SweepUninitialised(standin::ZorvekScopeChannelSweepRows(), detached, m_driver);
}

TEST_F(StandInSweepTest, NullOutPointersAreNamed) {
  m_driver->StartSession(/*simulate=*/false);
  SweepNullPointers(standin::ZorvekScopeSweepRows(), Driver(), m_driver);
  SweepNullPointers(standin::ZorvekScopeChannelSweepRows(), Channel(1), m_driver);
}

TEST_F(StandInSweepTest, ThrowingBodiesLeaveTheStacksBalanced) {
  m_driver->StartSession(/*simulate=*/false);
  SweepThrowingBodies(standin::ZorvekScopeSweepRows(), Driver(), m_driver);
  SweepThrowingBodies(standin::ZorvekScopeChannelSweepRows(), Channel(1), m_driver);
}

TEST_F(StandInSweepTest, BodiesSeeTheirOwnMethodAndCommandAroundANestedCall) {
  m_driver->StartSession(/*simulate=*/false);
  SweepNested(standin::ZorvekScopeSweepRows(), Driver(), m_driver, &NestedCall, "get_Level");
  SweepNested(standin::ZorvekScopeChannelSweepRows(), Channel(2), m_driver, &NestedCall, "get_Range");
}

TEST_F(StandInSweepTest, SimulatedGettersAnswerDefaultsThenStoredValuesPerObject) {
  m_driver->StartSession(/*simulate=*/true);
  SweepSimulation(standin::ZorvekScopeSweepRows(), Driver(), static_cast<standin::ZorvekScope*>(nullptr), m_driver);
  SweepSimulation(standin::ZorvekScopeChannelSweepRows(), Channel(0), Channel(1), m_driver);
}

}  // namespace
