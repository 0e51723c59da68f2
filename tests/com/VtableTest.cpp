// The method order of every interface of the driver and channel objects,
// checked by calling each vtable slot through a raw interface pointer and
// looking at which entry ran. The expected order is the IVI interfaces'
// published order (and the driver's own interfaces' declared order), written
// out here independently of the generator's table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scope/ZorvekScope.h"
// After the class it describes.
#include "com/ZorvekScopeEntrySweep.h"
#include "tests/com/StandIns.h"

namespace {

using entrytest::Bodies;

// One interface's expected vtable: iid is what CheckLayout asks QueryInterface for, and name
// labels the trace and the assertion message. Slots 0 to 2 belong to IUnknown, hence the entries
// begin at slot 3.
struct Layout {
  const IID* iid;
  const char* name;
  // Entries in slot order from slot 3 on, as "<Interface>_<Method>".
  std::vector<std::string> entries;
};

// Joins each method name to the interface name with an underscore, in the given order;
// Prefixed("IIviDriver", {"Close"}) gives {"IIviDriver_Close"}. CheckLayout later reads the part
// before the first underscore back as the declaring interface, so an interface name passed here
// must hold no underscore.
std::vector<std::string> Prefixed(const std::string& interfaceName, const std::vector<std::string>& methods) {
  std::vector<std::string> entries;
  for (const std::string& method : methods) entries.push_back(interfaceName + "_" + method);
  return entries;
}

// Appends b to a copy of a, keeping a's entries first, so a derived interface's vtable is written
// as its base's entries followed by its own.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The six IIviDriver entries, built once on first use. The IIviDriver, IZorvekScope and IIviScope
// rows all start with them, so slot 6 of each of the three is expected to run
// IIviDriver_Initialize.
const std::vector<std::string>& DriverMethods() {
  static const std::vector<std::string> methods = Prefixed(
      "IIviDriver", {"get_DriverOperation", "get_Identity", "get_Utility", "Initialize", "get_Initialized", "Close"});
  return methods;
}

// Every row is checked against the driver object, and a row whose iid QueryInterface refuses stops
// at the assertion. IIviDriverIdentity's row starts with the three IIviComponentIdentity entries,
// so for those slots the method record must name IIviComponentIdentity rather than the interface
// asked for.
const std::vector<Layout>& DriverLayouts() {
  static const std::vector<Layout> layouts = {
      {&IID_IIviDriver, "IIviDriver", DriverMethods()},
      {&IID_IZorvekScope, "IZorvekScope",
       Concat(DriverMethods(),
              Prefixed("IZorvekScope", {"get_DirectIO", "get_ActiveInput", "put_ActiveInput", "get_DefaultInput",
                                        "put_DefaultInput", "get_Hbx2Active", "put_Hbx2Active", "get_Hbx3Active",
                                        "put_Hbx3Active"}))},
      {&IID_IIviScopeAcquisition, "IIviScopeAcquisition",
       Prefixed("IIviScopeAcquisition",
                {"ConfigureRecord", "get_NumberOfAverages", "put_NumberOfAverages", "get_NumberOfEnvelopes",
                 "put_NumberOfEnvelopes", "get_Interpolation", "put_Interpolation", "get_RecordLength",
                 "get_SampleMode", "get_SampleRate", "get_Type", "put_Type", "get_NumberOfPointsMin",
                 "put_NumberOfPointsMin", "get_StartTime", "put_StartTime", "get_TimePerRecord",
                 "put_TimePerRecord"})},
      {&IID_IIviScopeChannels, "IIviScopeChannels",
       Prefixed("IIviScopeChannels", {"get_Item", "get_Count", "get_Name"})},
      {&IID_IIviScopeMeasurements, "IIviScopeMeasurements",
       Prefixed("IIviScopeMeasurements", {"get_Item", "get_Count", "get_Name", "Initiate", "Abort", "AutoSetup",
                                          "Status", "IsWaveformElementInvalid"})},
      {&IID_IIviScopeReferenceLevel, "IIviScopeReferenceLevel",
       Prefixed("IIviScopeReferenceLevel", {"Configure", "get_High", "put_High", "get_Low", "put_Low", "get_Mid",
                                            "put_Mid"})},
      {&IID_IIviScopeTriggerAcLine, "IIviScopeTriggerAcLine",
       Prefixed("IIviScopeTriggerAcLine", {"put_Slope", "get_Slope"})},
      {&IID_IIviScopeTriggerEdge, "IIviScopeTriggerEdge",
       Prefixed("IIviScopeTriggerEdge", {"Configure", "put_Slope", "get_Slope"})},
      {&IID_IIviScopeTriggerGlitch, "IIviScopeTriggerGlitch",
       Prefixed("IIviScopeTriggerGlitch", {"Configure", "put_condition", "get_condition", "put_polarity",
                                           "get_polarity", "put_Width", "get_Width"})},
      {&IID_IIviScopeTriggerRunt, "IIviScopeTriggerRunt",
       Prefixed("IIviScopeTriggerRunt", {"Configure", "put_polarity", "get_polarity", "put_ThresholdHigh",
                                         "get_ThresholdHigh", "put_ThresholdLow", "get_ThresholdLow"})},
      {&IID_IIviScopeTriggerTv, "IIviScopeTriggerTv",
       Prefixed("IIviScopeTriggerTv", {"Configure", "put_LineNumber", "get_LineNumber", "put_Event", "get_Event",
                                       "put_polarity", "get_polarity", "put_SignalFormat", "get_SignalFormat"})},
      {&IID_IIviScopeTriggerWidth, "IIviScopeTriggerWidth",
       Prefixed("IIviScopeTriggerWidth", {"Configure", "put_condition", "get_condition", "put_polarity",
                                          "get_polarity", "put_ThresholdLow", "get_ThresholdLow", "put_ThresholdHigh",
                                          "get_ThresholdHigh"})},
      {&IID_IIviScopeTrigger, "IIviScopeTrigger",
       Prefixed("IIviScopeTrigger",
                {"Configure", "put_Continuous", "get_Continuous", "put_Coupling", "get_Coupling", "put_Level",
                 "get_Level", "put_Modifier", "get_Modifier", "put_Source", "get_Source", "put_Holdoff",
                 "get_Holdoff", "put_Type", "get_Type", "get_AcLine", "get_Edge", "get_Glitch", "get_Runt", "get_TV",
                 "get_Width"})},
      {&IID_IIviScope, "IIviScope",
       Concat(DriverMethods(), Prefixed("IIviScope", {"get_Acquisition", "get_Channels", "get_Measurements",
                                                      "get_ReferenceLevel", "get_Trigger"}))},
      {&IID_IIviDriverOperation, "IIviDriverOperation",
       Prefixed("IIviDriverOperation",
                {"get_LogicalName", "get_IoResourceDescriptor", "get_Cache", "put_Cache", "get_InterchangeCheck",
                 "put_InterchangeCheck", "get_QueryInstrumentStatus", "put_QueryInstrumentStatus", "get_RangeCheck",
                 "put_RangeCheck", "get_RecordCoercions", "put_RecordCoercions", "get_Simulate", "put_Simulate",
                 "get_DriverSetup", "InvalidateAllAttributes", "ClearInterchangeWarnings",
                 "GetNextInterchangeWarning", "ResetInterchangeCheck", "GetNextCoercionRecord"})},
      {&IID_IIviComponentIdentity, "IIviComponentIdentity",
       Prefixed("IIviComponentIdentity", {"get_Description", "get_Revision", "get_Vendor"})},
      {&IID_IIviDriverIdentity, "IIviDriverIdentity",
       Concat(Prefixed("IIviComponentIdentity", {"get_Description", "get_Revision", "get_Vendor"}),
              Prefixed("IIviDriverIdentity", {"get_InstrumentManufacturer", "get_InstrumentModel",
                                              "get_InstrumentFirmwareRevision", "get_Identifier",
                                              "get_SupportedInstrumentModels", "get_SpecificationMajorVersion",
                                              "get_SpecificationMinorVersion", "get_GroupCapabilities"}))},
      {&IID_IIviDriverUtility, "IIviDriverUtility",
       Prefixed("IIviDriverUtility", {"Reset", "ResetWithDefaults", "Disable", "SelfTest", "ErrorQuery", "LockObject",
                                      "UnlockObject"})},
      {&IID_IZorvekScopeDirectIO, "IZorvekScopeDirectIO",
       Prefixed("IZorvekScopeDirectIO", {"WriteString", "ReadString"})},
  };
  return layouts;
}

// The two interfaces that are checked on a channel object rather than on the driver.
const std::vector<Layout>& ChannelLayouts() {
  static const std::vector<Layout> layouts = {
      {&IID_IIviScopeChannel, "IIviScopeChannel",
       Prefixed("IIviScopeChannel",
                {"Configure", "ConfigureCharacteristics", "get_ProbeSense", "get_Coupling", "put_Coupling",
                 "get_Enabled", "put_Enabled", "get_InputFrequencyMax", "put_InputFrequencyMax",
                 "get_InputImpedance", "put_InputImpedance", "get_Offset", "put_Offset", "get_ProbeAttenuation",
                 "put_ProbeAttenuation", "get_Range", "put_Range"})},
      {&IID_IIviScopeMeasurement, "IIviScopeMeasurement",
       Prefixed("IIviScopeMeasurement", {"FetchWaveform", "FetchWaveformMeasurement", "FetchWaveformMinMax",
                                         "ReadWaveform", "ReadWaveformMeasurement", "ReadWaveformMinMax"})},
  };
  return layouts;
}

// Arguments for any slot: every parameter that travels in an integer
// register gets the address of zeroed scratch memory, which serves as a valid
// out pointer, as an empty string and as a number alike. Real parameters
// travel in the floating-point registers and are not read by the stand-in
// bodies.
struct Scratch {
  // Zeroed on construction, and a new Scratch is made for each call, so no call sees bytes that an
  // earlier body wrote.
  alignas(16) unsigned char bytes[256] = {};
  // Points at the middle, so reads just before the pointer (such as a BSTR's length prefix) and
  // writes after it both stay inside the zeroed bytes.
  void* Argument() { return bytes + 128; }
};

using RawSlot = HRESULT (*)(void* self, void* a1, void* a2, void* a3, void* a4, void* a5);

// Reads the vtable address from the object's first word, as COM lays it out, then takes entry slot
// and calls it with the interface pointer as self and the scratch address for every argument. slot
// counts IUnknown's three entries, so slot 3 is the interface's first own method.
HRESULT CallSlot(IUnknown* pointer, size_t slot, Scratch& scratch) {
  void** table = *reinterpret_cast<void***>(pointer);
  const RawSlot method = reinterpret_cast<RawSlot>(table[slot]);
  void* a = scratch.Argument();
  return method(pointer, a, a, a, a, a);
}

// What each body saw of its call: the body and the current method record.
struct Seen {
  std::string body;
  // The IID of the current method record. It is checked where an entry reached through a derived
  // interface must report the interface that declares it.
  IID iid;
  std::string interfaceName;
};

class VtableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Bodies().Reset();
    Bodies().hook = [this](CNode* object, const std::string& body) {
      const CMethodInfo* info = object->GetCurrentCallContext();
      m_seen.push_back({body, info->GetIid(), info->GetInterfaceName().GetString()});
      return S_OK;
    };
  }
  void TearDown() override { Bodies().Reset(); }

  // Calls every slot of the layout's interface on the object and checks the
  // entry that ran. `built` says which entries exist; the others must answer
  // E_NOTIMPL without running anything.
  template <class Object>
  void CheckLayout(Object* object, const Layout& layout, const std::function<bool(const std::string&)>& built) {
    // QueryInterface adds a reference, which is released after the loop.
    IUnknown* pointer = nullptr;
    ASSERT_EQ(S_OK, object->QueryInterface(*layout.iid, reinterpret_cast<void**>(&pointer))) << layout.name;
    // Entry i sits in slot i + 3; for IIviDriver, Initialize is i = 3 and so slot 6.
    for (size_t i = 0; i < layout.entries.size(); ++i) {
      const std::string& entry = layout.entries[i];
      SCOPED_TRACE(std::string(layout.name) + " slot " + std::to_string(i + 3) + " (" + entry + ")");
      // Cleared for each slot so that m_seen shows only the body this one call ran.
      m_seen.clear();
      Scratch scratch;
      const HRESULT hr = CallSlot(pointer, i + 3, scratch);
      // An entry the predicate calls unbuilt must be refused with E_NOTIMPL before any body runs,
      // hence an empty record.
      if (!built(entry)) {
        EXPECT_EQ(E_NOTIMPL, hr);
        EXPECT_TRUE(m_seen.empty());
        continue;
      }
      EXPECT_EQ(S_OK, hr);
      ASSERT_EQ(1u, m_seen.size());
      EXPECT_EQ(entry + "Impl", m_seen[0].body);
      // The method record names the interface that declares the method.
      const std::string declaring = entry.substr(0, entry.find('_'));
      EXPECT_EQ(declaring, m_seen[0].interfaceName);
    }
    pointer->Release();
  }

  // Filled by the hook installed in SetUp, one element per body run.
  std::vector<Seen> m_seen;
};

// ---------------------------------------------------------------- every row, over the stand-ins

class StandInVtableTest : public VtableTest {
 protected:
  // The base SetUp runs first so the recording hook is installed before the driver exists.
  // CreateInstance leaves the ATL object at a reference count of zero, and the AddRef here is the
  // reference that TearDown's Release gives back.
  void SetUp() override {
    VtableTest::SetUp();
    ASSERT_EQ(S_OK, CComObject<standin::ZorvekScope>::CreateInstance(&m_driver));
    m_driver->AddRef();
    m_driver->StartSession(/*simulate=*/false);
  }
  // Reverse of SetUp: the session ends and the object is released while the hook is still set, and
  // the bodies are reset last.
  void TearDown() override {
    m_driver->EndSession();
    m_driver->Release();
    VtableTest::TearDown();
  }

  CComObject<standin::ZorvekScope>* m_driver = nullptr;
};

TEST_F(StandInVtableTest, EverySlotOfTheDriverRunsItsEntry) {
  for (const Layout& layout : DriverLayouts()) CheckLayout(m_driver, layout, [](const std::string&) { return true; });
}

TEST_F(StandInVtableTest, EverySlotOfTheChannelRunsItsEntry) {
  // at() throws if the driver holds fewer than two channels, which fails the test instead of
  // reading past the end.
  standin::ZorvekScopeChannel* channel = m_driver->Channels().at(1);
  for (const Layout& layout : ChannelLayouts()) CheckLayout(channel, layout, [](const std::string&) { return true; });
}

TEST_F(StandInVtableTest, InitializeThroughEitherRootInterfaceIsTheIIviDriverEntry) {
  // Slot 6 of each root interface is the inherited Initialize; whichever interface it is called
  // through, the body and the recorded IID must be IIviDriver's.
  for (const IID* iid : {&IID_IZorvekScope, &IID_IIviScope, &IID_IIviDriver}) {
    IUnknown* pointer = nullptr;
    ASSERT_EQ(S_OK, m_driver->QueryInterface(*iid, reinterpret_cast<void**>(&pointer)));
    m_seen.clear();
    Scratch scratch;
    EXPECT_EQ(S_OK, CallSlot(pointer, 6, scratch));  // Initialize: slot 3 + 3
    ASSERT_EQ(1u, m_seen.size());
    EXPECT_EQ("IIviDriver_InitializeImpl", m_seen[0].body);
    EXPECT_EQ(IID_IIviDriver, m_seen[0].iid);
    pointer->Release();
  }
}

TEST_F(StandInVtableTest, DescriptionThroughDriverIdentityIsTheComponentIdentityEntry) {
  IUnknown* pointer = nullptr;
  ASSERT_EQ(S_OK, m_driver->QueryInterface(IID_IIviDriverIdentity, reinterpret_cast<void**>(&pointer)));
  Scratch scratch;
  // Slot 3 of IIviDriverIdentity is the first inherited IIviComponentIdentity method. m_seen is
  // still empty in a fresh fixture, so no clear is needed first.
  EXPECT_EQ(S_OK, CallSlot(pointer, 3, scratch));
  ASSERT_EQ(1u, m_seen.size());
  EXPECT_EQ("IIviComponentIdentity_get_DescriptionImpl", m_seen[0].body);
  EXPECT_EQ(IID_IIviComponentIdentity, m_seen[0].iid);
  pointer->Release();
}

TEST_F(StandInVtableTest, EdgeTriggerSlotsAreConfigureThenPutThenGetSlope) {
  IUnknown* pointer = nullptr;
  ASSERT_EQ(S_OK, m_driver->QueryInterface(IID_IIviScopeTriggerEdge, reinterpret_cast<void**>(&pointer)));
  // Here put precedes get, the reverse of the get/put order of IIviScopeChannel, for example, so a
  // table that placed getters first would fail.
  const char* expected[] = {"IIviScopeTriggerEdge_ConfigureImpl", "IIviScopeTriggerEdge_put_SlopeImpl",
                            "IIviScopeTriggerEdge_get_SlopeImpl"};
  for (size_t slot = 3; slot <= 5; ++slot) {
    m_seen.clear();
    Scratch scratch;
    EXPECT_EQ(S_OK, CallSlot(pointer, slot, scratch));
    ASSERT_EQ(1u, m_seen.size());
    EXPECT_EQ(expected[slot - 3], m_seen[0].body);
  }
  pointer->Release();
}

// ---------------------------------------------------------------- the driver class itself

// The driver class with every body replaced by the recording stand-in body.
class ProbeScope : public ZorvekScope {
 public:
  ZV_ZORVEKSCOPE_BODY_OVERRIDES(ENTRYTEST_BODY)
};

// Linear search of the sweep rows for a "<interfaceName>_<methodName>" equal to the layout entry.
// Any layout entry without a row is expected to answer E_NOTIMPL.
bool IsBuiltDriverEntry(const std::string& entry) {
  for (const auto& row : ZorvekScopeSweepRows()) {
    if (entry == std::string(row.interfaceName) + "_" + row.methodName) return true;
  }
  return false;
}

TEST_F(VtableTest, TheDriverClassRunsItsBuiltEntriesAndRefusesTheOthers) {
  CComObject<ProbeScope>* driver = nullptr;
  ASSERT_EQ(S_OK, CComObject<ProbeScope>::CreateInstance(&driver));
  driver->AddRef();
  // Initialised without a session and not simulating, so that every entry
  // (a simulated property's too) reaches its body.
  driver->m_initialized = true;
  // Each driver layout is called on the probe class: slots whose entry has a sweep row must run
  // their body, and the rest must be refused.
  for (const Layout& layout : DriverLayouts()) CheckLayout(driver, layout, IsBuiltDriverEntry);
  driver->m_initialized = false;
  driver->Release();
}

}  // namespace
