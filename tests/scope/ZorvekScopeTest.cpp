// The driver class and the channel class as a client meets them: creation
// through the class table, the interface map and its sub-objects, the identity
// block and time-outs set at creation, a simulated session from Initialize to
// Close with its 20 channel objects, a channel a client still holds after
// Close, the remembered state, and that no object outlives Close and Release.
// One session against the instrument emulator on 127.0.0.1 checks "CHDR OFF"
// and the channel names an instrument reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/MessageTable.h"
#include "platform/Guid.h"
#include "scope/ZorvekScope.h"
#include "scope/ZorvekScopeChannel.h"
#include "tests/core/LifecycleTestSupport.h"
#include "tools/emulator/Emulator.h"

using namespace std::chrono_literals;
using lifecycle::Bstr;
using lifecycle::TakeErrorText;
using lifecycle::Text;

namespace {

// The code Close, the instrument identity getters and a detached channel's CheckAvailable return
// when no session is open; the text below is what the error information then carries.
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701D);
constexpr char kNotInitializedText[] = "ZorvekScope: A connection to the instrument has not been established.";

// The twenty names a simulated session gives its channel objects, in the order the tree builds
// them: eight inputs, then four each of F, M and Z. ChannelNames and GetPhysicalNames are compared
// with this list element by element.
const char* const kSimulatedNames[] = {"C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "F1", "F2",
                                       "F3", "F4", "M1", "M2", "M3", "M4", "Z1", "Z2", "Z3", "Z4"};

// The driver object behind any of its interfaces.
ZorvekScope* ObjectOf(IUnknown* unknown) {
  // Reaches the C++ object by asking for IPersonalityHost and casting down through CDriver; an
  // object that does not offer it gives null, which Create's ASSERT_NE turns into a failure. The
  // CComPtr drops its reference on return, so the result borrows the reference the caller holds.
  CComPtr<IPersonalityHost> host;
  if (FAILED(unknown->QueryInterface(IID_IPersonalityHost, reinterpret_cast<void**>(&host.p)))) return nullptr;
  return static_cast<ZorvekScope*>(static_cast<CDriver*>(host.p));
}

// The IUnknown of the object behind an interface (one reference).
CComPtr<IUnknown> IdentityOf(IUnknown* unknown) {
  CComPtr<IUnknown> identity;
  // The IUnknown pointer is the COM identity, so two interfaces belong to one object exactly when
  // these pointers are equal. The HRESULT is ignored; on failure the CComPtr stays null.
  unknown->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p));
  return identity;
}

// The interface asked for, as a raw pointer (one reference held by the result).
CComPtr<IUnknown> Query(IUnknown* unknown, const IID& iid) {
  CComPtr<IUnknown> result;
  // The HRESULT is dropped: callers check the pointer, which stays null when the interface is not
  // offered.
  unknown->QueryInterface(iid, reinterpret_cast<void**>(&result.p));
  return result;
}

// Lists the physical names of the channel children in their stored order. With no channel entry in
// the child map, as before Initialize or after Close, it returns an empty vector rather than
// failing.
std::vector<std::string> ChannelNames(ZorvekScope* driver) {
  std::vector<std::string> names;
  auto found = driver->m_childMap.find(ZorvekScopeChannel::GetClassNameStatic());
  if (found == driver->m_childMap.end()) return names;
  // Every node under the channel class key is cast to ZorvekScopeChannel without a check.
  for (CNode* node : found->second) names.push_back(static_cast<ZorvekScopeChannel*>(node)->m_physicalName.Str());
  return names;
}

// Calls any BSTR getter of IIviDriverIdentity through a member pointer, reports the getter's
// HRESULT through hr and returns the text, so one helper serves every string property.
std::string StringOf(HRESULT (IIviDriverIdentity::*getter)(BSTR*), IIviDriverIdentity* identity, HRESULT* hr) {
  BSTR value = nullptr;
  *hr = (identity->*getter)(&value);
  // The text is copied before SysFreeString, so the returned string never refers to the freed
  // BSTR.
  std::string text = Text(value);
  SysFreeString(value);
  return text;
}

// The driver's own interfaces, each of which offers error information.
const IID* const kDriverInterfaces[] = {&IID_IProvideClassInfo,
                                        &IID_IProvideClassInfo2,
                                        &IID_IIviDriver,
                                        &IID_IIviDriverOperation,
                                        &IID_IIviDriverIdentity,
                                        &IID_IIviComponentIdentity,
                                        &IID_IIviDriverUtility,
                                        &IID_IZorvekScope,
                                        &IID_IIviScopeAcquisition,
                                        &IID_IIviScopeChannels,
                                        &IID_IIviScopeMeasurements,
                                        &IID_IIviScopeReferenceLevel,
                                        &IID_IIviScopeTriggerAcLine,
                                        &IID_IIviScopeTriggerEdge,
                                        &IID_IIviScopeTriggerGlitch,
                                        &IID_IIviScopeTriggerRunt,
                                        &IID_IIviScopeTriggerTv,
                                        &IID_IIviScopeTriggerWidth,
                                        &IID_IIviScopeTrigger,
                                        &IID_IIviScope,
                                        &IID_IZorvekScopeDirectIO};

// Each test runs in its own multithreaded apartment and ends by comparing the module lock count
// with the count taken at the start, so a driver or channel object still alive after the test
// fails TearDown.
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lifecycle::UseNoInstalledConfiguration();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Taken after COM starts; TearDown's equality is the leak check, and
    // NoObjectOutlivesCloseAndRelease reads intermediate counts against it (21 with a session, 1
    // after Close).
    m_locksBefore = zv::GetModuleLockCount();
  }
  void TearDown() override {
    // The driver must be released before the counts are compared. A test that already released it
    // leaves m_driver null, and Release on an empty CComPtr does nothing.
    m_driver.Release();
    // Every object the test made (driver and channels) is gone.
    EXPECT_EQ(zv::GetModuleLockCount(), m_locksBefore);
    // Pairs with CoInitializeEx in SetUp and runs after every COM object of the test is released.
    CoUninitialize();
  }

  // Creates the driver through the class table, as a client does.
  void Create() {
    // CoCreateInstance with CLSID_ZorvekScope goes through the module's class table, as a client's
    // creation does; m_driver holds the IIviDriver reference that keeps the object alive.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZorvekScope, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDriver,
                                     reinterpret_cast<void**>(&m_driver.p)));
    // m_object is borrowed: it stays valid only while m_driver or another reference keeps the
    // object alive.
    m_object = ObjectOf(m_driver);
    ASSERT_NE(m_object, nullptr);
  }

  // idQuery selects the second argument; reset is always VARIANT_FALSE; options is an option
  // string such as "Simulate=True". The Bstr holders own both strings for the length of the call.
  HRESULT Initialize(const char* resource, bool idQuery, const char* options) {
    const Bstr name(resource);
    const Bstr text(options);
    return m_driver->Initialize(name.value, idQuery ? VARIANT_TRUE : VARIANT_FALSE, VARIANT_FALSE, text.value);
  }

  // Null when the driver does not offer IIviDriverIdentity; callers assert on it where it matters.
  CComPtr<IIviDriverIdentity> Identity() {
    CComPtr<IIviDriverIdentity> identity;
    m_driver->QueryInterface(IID_IIviDriverIdentity, reinterpret_cast<void**>(&identity.p));
    return identity;
  }

  LONG m_locksBefore = 0;
  CComPtr<IIviDriver> m_driver;
  ZorvekScope* m_object = nullptr;
};

// ---------------------------------------------------------------- creation and interface map

TEST_F(ScopeTest, CreationThroughTheClassTableAnswersEveryInterfaceOfTheMapOnOneObject) {
  Create();
  // Besides the map's own driver interfaces, IUnknown, ISupportErrorInfo and IPersonalityHost must
  // also answer.
  std::vector<const IID*> answered = {&IID_IUnknown, &IID_ISupportErrorInfo, &IID_IPersonalityHost};
  answered.insert(answered.end(), std::begin(kDriverInterfaces), std::end(kDriverInterfaces));
  const CComPtr<IUnknown> identity = IdentityOf(m_driver);
  for (const IID* iid : answered) {
    const CComPtr<IUnknown> found = Query(m_driver, *iid);
    ASSERT_NE(found.p, nullptr) << zv::FormatGuid(*iid);
    // Every interface must report the driver's identity, which shows all of them are served by one
    // COM object and not by separate ones.
    EXPECT_EQ(IdentityOf(found).p, identity.p) << zv::FormatGuid(*iid);
  }

  // IIviDriver is the IZorvekScope sub-object, IIviComponentIdentity the IIviDriverIdentity one.
  EXPECT_EQ(Query(m_driver, IID_IIviDriver).p, Query(m_driver, IID_IZorvekScope).p);
  // These pairs share one interface pointer, while IIviScope must be a pointer apart from
  // IZorvekScope.
  EXPECT_EQ(Query(m_driver, IID_IIviComponentIdentity).p, Query(m_driver, IID_IIviDriverIdentity).p);
  EXPECT_EQ(Query(m_driver, IID_IProvideClassInfo).p, Query(m_driver, IID_IProvideClassInfo2).p);
  EXPECT_NE(Query(m_driver, IID_IIviScope).p, Query(m_driver, IID_IZorvekScope).p);

  // The channel's interfaces belong to the channel objects only.
  void* channel = &channel;
  // channel starts non-null (its own address), so the check below shows QueryInterface wrote null
  // when it refused with E_NOINTERFACE.
  EXPECT_EQ(E_NOINTERFACE, m_driver->QueryInterface(IID_IIviScopeChannel, &channel));
  EXPECT_EQ(channel, nullptr);
}

// Checks the identity block as final construction leaves it, plus the coercion record store, the
// error reporter, and the class name and CLSID the class reports.
TEST_F(ScopeTest, FinalConstructionFillsTheIdentityBlockAndSetsTheDriverTimeOuts) {
  Create();
  const CDriverDescription& d = m_object->m_driverDescription;
  EXPECT_EQ(d.m_driverPrefix, "zvscope");
  EXPECT_EQ(d.m_identifier, "ZorvekScope");
  EXPECT_EQ(d.m_vendor, "Zorvek");
  EXPECT_EQ(d.m_description, "IVI-COM/IVI-C driver for Zorvek oscilloscopes.");
  EXPECT_EQ(d.m_revision, "3.2.9.0");
  EXPECT_EQ(d.m_groupCapabilities,
            "IviScopeBase,IviScopeInterpolation,IviScopeTVTrigger,IviScopeRuntTrigger,IviScopeGlitchTrigger,"
            "IviScopeWidthTrigger,IviScopeAcLineTrigger,IviScopeWaveformMeas,IviScopeProbeAutoSense,"
            "IviScopeContinuousAcquisition,IviScopeAverageAcquisition,IviScopeSampleMode,IviScopeTriggerModifier,"
            "IviScopeAutoSetup");
  EXPECT_EQ(d.m_supportedInstrumentModels,
            "Kelvane,Ostrel,Brimlo,Tasmin,Quillet,Pardeen,Vossik,Lumbret,Dravon,Ketra,Ombrel,Feltran,Corvane,Ispen");
  EXPECT_EQ(d.m_defaultModelForSimulation, "Kelvane");
  EXPECT_EQ(d.m_specificationMajorVersion, 3);
  EXPECT_EQ(d.m_specificationMinorVersion, 0);
  EXPECT_FALSE(d.m_interchangeCheckSupported);
  // The identity block's 2000 ms are replaced by the driver's hook.
  EXPECT_EQ(d.m_selfTestTimeout, 30000);
  // All three time-outs are 30000 ms after the hook, not the block's 2000 ms.
  EXPECT_EQ(d.m_disableTimeout, 30000);
  EXPECT_EQ(d.m_resetTimeout, 30000);
  ASSERT_NE(m_object->m_coercionRecords, nullptr);
  // The coercion record store is created at construction with room for 1000 records.
  EXPECT_EQ(m_object->m_coercionRecords->GetCapacity(), 1000u);
  EXPECT_NE(m_object->GetErrorReporter(), nullptr);

  EXPECT_EQ(m_object->GetClassName(), "ZorvekScope");
  // GetClassName returns a reference to the same static string as GetClassNameStatic, checked by
  // address, not only by value.
  EXPECT_EQ(&m_object->GetClassName(), &ZorvekScope::GetClassNameStatic());
  GUID clsid = GUID_NULL;
  // GetObjectCLSID writes through its argument and returns that same pointer.
  EXPECT_EQ(ZorvekScope::GetObjectCLSID(&clsid), &clsid);
  EXPECT_EQ(clsid, CLSID_ZorvekScope);
  // The I/O session is the I/O provider seen through IIoSession, and the enum formatter is the
  // driver object itself.
  EXPECT_EQ(m_object->GetIoSession(), static_cast<IIoSession*>(m_object->GetIoProvider()));
  EXPECT_EQ(m_object->GetEnumFormatter(), static_cast<IEnumFormatter*>(m_object));
}

TEST_F(ScopeTest, ErrorInformationIsOfferedForTheDriversInterfacesOnly) {
  Create();
  CComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(S_OK, m_driver->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support.p)));
  for (const IID* iid : kDriverInterfaces) {
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(*iid)) << zv::FormatGuid(*iid);
  }
  // IPersonalityHost, ISupportErrorInfo and IUnknown are answered by QueryInterface but still get
  // S_FALSE here; the channel's two interfaces get S_FALSE from the driver.
  const IID* const unsupported[] = {&IID_IPersonalityHost, &IID_ISupportErrorInfo, &IID_IUnknown, &IID_IIviScopeChannel,
                                    &IID_IIviScopeMeasurement};
  for (const IID* iid : unsupported) {
    EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(*iid)) << zv::FormatGuid(*iid);
  }
}

TEST_F(ScopeTest, ClassInformationSaysThereIsNoTypeLibraryAndNoEventInterface) {
  Create();
  CComPtr<IProvideClassInfo2> info;
  ASSERT_EQ(S_OK, m_driver->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info.p)));
  // typeInfo starts as a non-null pointer that is never dereferenced, so the check below shows
  // GetClassInfo cleared it when it returned E_NOTIMPL.
  int sentinel = 0;
  ITypeInfo* typeInfo = reinterpret_cast<ITypeInfo*>(&sentinel);
  EXPECT_EQ(E_NOTIMPL, info->GetClassInfo(&typeInfo));
  EXPECT_EQ(typeInfo, nullptr);
  EXPECT_EQ(E_POINTER, info->GetClassInfo(nullptr));

  // guid starts non-null so the check sees GetGUID overwrite it with GUID_NULL: no event
  // interface. Any other kind, here 2, gives E_INVALIDARG, and a null out pointer gives E_POINTER.
  GUID guid = IID_IIviDriver;
  EXPECT_EQ(S_OK, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid));
  EXPECT_EQ(guid, GUID_NULL);
  EXPECT_EQ(E_INVALIDARG, info->GetGUID(2, &guid));
  EXPECT_EQ(E_POINTER, info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr));
}

// ---------------------------------------------------------------- identity

TEST_F(ScopeTest, TheStaticIdentityAnswersBeforeInitializeAndTheInstrumentIdentityDoesNot) {
  Create();
  const CComPtr<IIviDriverIdentity> identity = Identity();
  ASSERT_NE(identity.p, nullptr);
  HRESULT hr = E_FAIL;
  EXPECT_EQ(StringOf(&IIviDriverIdentity::get_Identifier, identity, &hr), "ZorvekScope");
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(StringOf(&IIviDriverIdentity::get_Vendor, identity, &hr), "Zorvek");
  EXPECT_EQ(StringOf(&IIviDriverIdentity::get_Revision, identity, &hr), "3.2.9.0");
  // The getter appends " [Compiled for 64-bit.]" to the block's description, which the previous
  // test saw without it.
  EXPECT_EQ(StringOf(&IIviDriverIdentity::get_Description, identity, &hr),
            "IVI-COM/IVI-C driver for Zorvek oscilloscopes. [Compiled for 64-bit.]");
  EXPECT_EQ(StringOf(&IIviDriverIdentity::get_SupportedInstrumentModels, identity, &hr),
            "Kelvane,Ostrel,Brimlo,Tasmin,Quillet,Pardeen,Vossik,Lumbret,Dravon,Ketra,Ombrel,Feltran,Corvane,Ispen");
  LONG version = -1;
  EXPECT_EQ(S_OK, identity->get_SpecificationMajorVersion(&version));
  EXPECT_EQ(version, 3);
  EXPECT_EQ(S_OK, identity->get_SpecificationMinorVersion(&version));
  EXPECT_EQ(version, 0);

  // The instrument-side identity needs a session: before Initialize it fails with kNotInitialized
  // and sets the fixed error text, while get_Initialized still succeeds and answers false.
  EXPECT_EQ(StringOf(&IIviDriverIdentity::get_InstrumentModel, identity, &hr), "<null>");
  EXPECT_EQ(hr, kNotInitialized);
  EXPECT_EQ(TakeErrorText(), kNotInitializedText);
  VARIANT_BOOL initialized = VARIANT_TRUE;
  EXPECT_EQ(S_OK, m_driver->get_Initialized(&initialized));
  EXPECT_EQ(initialized, VARIANT_FALSE);
  // Close without a session fails with the same code rather than succeeding.
  EXPECT_EQ(kNotInitialized, m_driver->Close());
}

// ---------------------------------------------------------------- a simulated session

TEST_F(ScopeTest, ASimulatedSessionHasTheDriversIdentityAndTwentyChannelsInOrder) {
  Create();
  ASSERT_EQ(S_OK, Initialize("TCPIP0::127.0.0.1::1::SOCKET", true, "Simulate=True")) << TakeErrorText();

  VARIANT_BOOL initialized = VARIANT_FALSE;
  EXPECT_EQ(S_OK, m_driver->get_Initialized(&initialized));
  EXPECT_EQ(initialized, VARIANT_TRUE);
  EXPECT_EQ(m_object->m_driverDescription.m_driverPrefix, "zvscope");
  const CComPtr<IIviDriverIdentity> identity = Identity();
  HRESULT hr = E_FAIL;
  // The simulated model is the identity block's default simulation model, and the firmware
  // revision is "Sim" followed by the driver revision.
  EXPECT_EQ(StringOf(&IIviDriverIdentity::get_InstrumentModel, identity, &hr), "Kelvane");
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(StringOf(&IIviDriverIdentity::get_InstrumentManufacturer, identity, &hr), "Zorvek");
  EXPECT_EQ(StringOf(&IIviDriverIdentity::get_InstrumentFirmwareRevision, identity, &hr), "Sim3.2.9.0");
  EXPECT_EQ(StringOf(&IIviDriverIdentity::get_Revision, identity, &hr), "3.2.9.0");
  EXPECT_EQ(StringOf(&IIviDriverIdentity::get_Identifier, identity, &hr), "ZorvekScope");

  // One channel object per simulated name, in order, each knowing its place.
  EXPECT_EQ(ChannelNames(m_object), std::vector<std::string>(std::begin(kSimulatedNames), std::end(kSimulatedNames)));
  // A reference into the child map; it stays valid until Close below rebuilds or clears the map.
  const std::vector<CNode*>& channels = m_object->m_childMap[ZorvekScopeChannel::GetClassNameStatic()];
  for (size_t i = 0; i < channels.size(); ++i) {
    auto* channel = static_cast<ZorvekScopeChannel*>(channels[i]);
    // m_index is the channel's position in the child vector, so channel 0 is "C1" and channel 19
    // is "Z4".
    EXPECT_EQ(channel->m_index, i);
    EXPECT_TRUE(channel->IsInitialized());
    // While attached, every channel reaches its driver through FromNode and shares the driver's
    // session, I/O provider and error reporter.
    EXPECT_EQ(ZorvekScope::FromNode(channel), m_object);
    EXPECT_EQ(channel->GetIoSession(), m_object->GetIoSession());
    EXPECT_EQ(channel->GetIoProvider(), m_object->GetIoProvider());
    EXPECT_EQ(channel->GetErrorReporter(), m_object->GetErrorReporter());
    // Each channel answers the channel and measurement interfaces and never the driver's
    // IIviDriver.
    EXPECT_NE(Query(static_cast<CNode*>(channel), IID_IIviScopeChannel).p, nullptr);
    EXPECT_NE(Query(static_cast<CNode*>(channel), IID_IIviScopeMeasurement).p, nullptr);
    EXPECT_EQ(Query(static_cast<CNode*>(channel), IID_IIviDriver).p, nullptr);
    // Building the tree leaves the coupling table empty and the impedance NaN; only LoadCouplings
    // and the instrument fill them.
    EXPECT_TRUE(channel->m_couplings.empty());
    EXPECT_TRUE(IsIviNaN(channel->m_inputImpedance));
  }

  // Simulation detects nothing: the remembered state is as the tree build left it.
  EXPECT_EQ(m_object->m_channelCount, -1);
  // The acquisition type's unset value is 0, not the -1 the counts use; ResetState restores the
  // same values.
  EXPECT_EQ(m_object->m_acquisitionType, 0);
  EXPECT_EQ(m_object->GetErrorQueueCount(), 0u);
  EXPECT_TRUE(m_object->IsModelSupported());

  // Close removes the channel objects from the child map, so ChannelNames is empty afterwards.
  EXPECT_EQ(S_OK, m_driver->Close());
  EXPECT_EQ(S_OK, m_driver->get_Initialized(&initialized));
  EXPECT_EQ(initialized, VARIANT_FALSE);
  EXPECT_TRUE(ChannelNames(m_object).empty());

  // The object can start a new session after Close.
  ASSERT_EQ(S_OK, Initialize("TCPIP0::127.0.0.1::1::SOCKET", false, "Simulate=True"));
  // The new session gives 20 channels, not 40: Close left no channels for the rebuild to add to.
  EXPECT_EQ(ChannelNames(m_object).size(), 20u);
  EXPECT_EQ(S_OK, m_driver->Close());
}

// A client reference taken before Close keeps a channel object alive, detached from the driver,
// until that reference is released.
TEST_F(ScopeTest, AChannelHeldAfterCloseIsRefusedWithMessage12AndFreedWithItsLastReference) {
  Create();
  ASSERT_EQ(S_OK, Initialize("TCPIP0::127.0.0.1::1::SOCKET", false, "Simulate=True"));
  // Index 2 is the third simulated name, "C3".
  auto* channel = static_cast<ZorvekScopeChannel*>(m_object->m_childMap[ZorvekScopeChannel::GetClassNameStatic()][2]);
  // This reference is what keeps the channel alive past Close; the raw channel pointer is used
  // only while held lives.
  CComPtr<IUnknown> held = Query(static_cast<CNode*>(channel), IID_IIviScopeChannel);
  ASSERT_NE(held.p, nullptr);
  ASSERT_EQ(S_OK, m_driver->Close());

  // Detached: no driver, no session, its own reporter.
  EXPECT_FALSE(channel->IsInitialized());
  // Close detaches the channel: FromNode no longer finds a driver, and the session and provider
  // are gone.
  EXPECT_EQ(ZorvekScope::FromNode(channel), nullptr);
  EXPECT_EQ(channel->GetIoSession(), nullptr);
  EXPECT_EQ(channel->GetIoProvider(), nullptr);
  ASSERT_NE(channel->GetErrorReporter(), nullptr);
  // A detached channel reports through a reporter of its own, distinct from the driver's.
  EXPECT_NE(channel->GetErrorReporter(), m_object->GetErrorReporter());
  // Clears the thread's error object, so TakeErrorText reads only what CheckAvailable reports.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(kNotInitialized, channel->CheckAvailable());
  EXPECT_EQ(TakeErrorText(), kNotInitializedText);
  // What an entry does when it finds the channel uninitialised.
  const CMethodInfo info(IID_IIviScopeChannel, "IIviScopeChannel", "get_Range");
  {
    // A call context on a detached channel does not attach, so the entry reports kNotInitialized
    // itself and gets the same code and text as CheckAvailable.
    zv::CallContextScope scope(channel, info);
    EXPECT_FALSE(scope.Attached());
    EXPECT_EQ(kNotInitialized, channel->ReportError(zv::msg::kNotInitialized));
  }
  EXPECT_EQ(TakeErrorText(), kNotInitializedText);
  CComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(S_OK, held->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support.p)));
  // The detached channel still answers ISupportErrorInfo for its own two interfaces and S_FALSE
  // for IIviDriver.
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IIviScopeChannel));
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IIviScopeMeasurement));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IIviDriver));

  // The driver may go first; the held channel still answers and then goes too (TearDown counts).
  m_driver.Release();
  // Releasing the driver first leaves the channel alive and still detached.
  EXPECT_FALSE(channel->IsInitialized());
  // These releases drop the channel's last references; TearDown's lock count then shows it was
  // freed.
  support.Release();
  held.Release();
}

TEST_F(ScopeTest, NoObjectOutlivesCloseAndRelease) {
  // Released without a session.
  Create();
  m_driver.Release();
  // A driver released without a session returns the count to the baseline at once.
  EXPECT_EQ(zv::GetModuleLockCount(), m_locksBefore);

  // Released after a simulated session with channels the client looked at.
  Create();
  ASSERT_EQ(S_OK, Initialize("TCPIP0::127.0.0.1::1::SOCKET", false, "Simulate=True"));
  // 21 locks: the driver and each of its 20 channel objects hold one.
  EXPECT_EQ(zv::GetModuleLockCount(), m_locksBefore + 21);
  {
    // The channel's interface reference is released at the end of this block, so it must not keep
    // the channel alive past Close.
    CComPtr<IUnknown> channel =
        Query(m_object->m_childMap[ZorvekScopeChannel::GetClassNameStatic()][0], IID_IIviScopeMeasurement);
    EXPECT_NE(channel.p, nullptr);
  }
  ASSERT_EQ(S_OK, m_driver->Close());
  // After Close only the driver's lock remains; TearDown's Release brings the count back to the
  // baseline.
  EXPECT_EQ(zv::GetModuleLockCount(), m_locksBefore + 1);
}

// ---------------------------------------------------------------- hooks and remembered state

TEST_F(ScopeTest, PhysicalNamesAreReportedOnlyForTheChannelClass) {
  Create();
  // m_simulate is set directly, without Initialize, so GetPhysicalNames gives the simulated names.
  m_object->m_simulate = true;
  std::vector<CString> names{"kept"};
  // The class name is matched case-sensitively: neither the lower-case channel class nor the
  // driver class adds a name, and "kept" stays the only entry.
  EXPECT_EQ(S_OK, m_object->GetPhysicalNames("zorvekscopechannel", names));
  EXPECT_EQ(S_OK, m_object->GetPhysicalNames("ZorvekScope", names));
  ASSERT_EQ(names.size(), 1u);
  // Names are appended, not replaced, so the result holds "kept" and then the 20 simulated names:
  // 21 in all.
  EXPECT_EQ(S_OK, m_object->GetPhysicalNames("ZorvekScopeChannel", names));
  ASSERT_EQ(names.size(), 21u);
  // names[i + 1] skips the "kept" entry in front.
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(names[i + 1], kSimulatedNames[i]);

  // The descriptor array ends with a null entry after its one channel descriptor, and each call
  // returns the same array.
  const CChildDescriptor* const* descriptors = m_object->GetChildDescriptors();
  ASSERT_NE(descriptors[0], nullptr);
  EXPECT_EQ(descriptors[1], nullptr);
  EXPECT_EQ(descriptors[0]->m_className, "ZorvekScopeChannel");
  // The descriptor's first static name is empty.
  EXPECT_TRUE(descriptors[0]->m_staticNames()[0].IsEmpty());
  EXPECT_EQ(m_object->GetChildDescriptors(), descriptors);
}

TEST_F(ScopeTest, ResetStateForgetsTheInstrumentStateButKeepsWhatDoesNotChangeWithIt) {
  Create();
  ZorvekScope& s = *m_object;
  // Every member gets a value other than its reset value, so each check below shows ResetState
  // changed it.
  s.m_channelCount = 4;
  s.m_acquisitionType = 4;
  s.m_numberOfPointsMin = 500;
  s.m_triggerSource = "C2";
  s.m_triggerType = 1;
  s.m_triggerModifier = 2;
  s.m_referenceLevelHigh = s.m_referenceLevelMid = s.m_referenceLevelLow = s.m_triggerLevel = 1.0;
  s.m_acLineSlope = s.m_edgeSlope = s.m_glitchPolarity = s.m_runtPolarity = 1;
  s.m_glitchWidth = s.m_runtThresholdHigh = s.m_runtThresholdLow = 2.0;
  s.m_tvPolarity = s.m_tvEvent = s.m_tvLineNumber = s.m_tvSignalFormat = s.m_widthPolarity = s.m_widthCondition = 1;
  s.m_widthThresholdHigh = s.m_widthThresholdLow = 3.0;
  s.m_family = "Kelvane";
  s.m_bandwidthInterleaveOption = true;
  s.m_eightChannelSync = true;
  s.m_measurementParameters.emplace("Rise", "Rise");
  // One queue entry, so that emptying the queue is visible.
  s.AddErrorQueueEntry(1, "Channel 1 overload condition detected.");

  s.ResetState();

  // Counts and settings go back to -1 and the acquisition type to 0, as after the tree build.
  EXPECT_EQ(s.m_channelCount, -1);
  EXPECT_EQ(s.m_acquisitionType, 0);
  EXPECT_EQ(s.m_numberOfPointsMin, -1);
  EXPECT_TRUE(s.m_triggerSource.IsEmpty());
  EXPECT_EQ(s.m_triggerType, -1);
  EXPECT_EQ(s.m_triggerModifier, -1);
  for (double level :
       {s.m_referenceLevelHigh, s.m_referenceLevelMid, s.m_referenceLevelLow, s.m_triggerLevel, s.m_glitchWidth,
        s.m_runtThresholdHigh, s.m_runtThresholdLow, s.m_widthThresholdHigh, s.m_widthThresholdLow}) {
    // Each remembered level, width and threshold goes back to NaN.
    EXPECT_TRUE(IsIviNaN(level));
  }
  for (LONG setting : {s.m_acLineSlope, s.m_edgeSlope, s.m_glitchPolarity, s.m_runtPolarity, s.m_tvPolarity,
                       s.m_tvEvent, s.m_tvLineNumber, s.m_tvSignalFormat, s.m_widthPolarity, s.m_widthCondition}) {
    EXPECT_EQ(setting, -1);
  }
  EXPECT_TRUE(s.m_family.IsEmpty());
  EXPECT_FALSE(s.m_bandwidthInterleaveOption);
  EXPECT_EQ(s.GetErrorQueueCount(), 0u);
  // Learnt once per instrument, not per reset.
  EXPECT_TRUE(s.m_eightChannelSync);
  // The measurement parameters survive the reset, as the eight-channel-sync flag does.
  EXPECT_EQ(s.m_measurementParameters.count("Rise"), 1u);
}

// FromNode of the driver is the driver itself, and a null node gives null instead of failing.
TEST_F(ScopeTest, FromNodeFindsTheDriverOfAnyNodeOfItsTree) {
  Create();
  EXPECT_EQ(ZorvekScope::FromNode(m_object), m_object);
  EXPECT_EQ(ZorvekScope::FromNode(nullptr), nullptr);
}

// The driver and its channels share one object lock: what the driver holds,
// no channel can take on another thread.
TEST_F(ScopeTest, TheDriverAndItsChannelsTakeOneLock) {
  Create();
  ASSERT_EQ(S_OK, Initialize("TCPIP0::127.0.0.1::1::SOCKET", false, "Simulate=True"));
  auto* channel = static_cast<ZorvekScopeChannel*>(m_object->m_childMap[ZorvekScopeChannel::GetClassNameStatic()][5]);
  // Runs TryLock on a new thread and unlocks at once if it succeeded, so an attempt never leaves
  // the lock held; join before returning makes taken safe to read.
  const auto tryFromAnotherThread = [](auto* object) {
    bool taken = false;
    std::thread other([&] {
      taken = object->TryLock();
      if (taken) object->Unlock();
    });
    other.join();
    return taken;
  };
  {
    // While the driver's lock is held, another thread cannot lock the channel, which shows one
    // lock serves both; the holding thread can take it again.
    ZorvekScope::ObjectLock lock(m_object);
    EXPECT_FALSE(tryFromAnotherThread(channel));
    EXPECT_TRUE(channel->TryLock());  // re-entrant on the holding thread
    channel->Unlock();
  }
  // Once the driver's lock is released, another thread can take the channel's lock.
  EXPECT_TRUE(tryFromAnotherThread(channel));
  {
    // It also works the other way round: holding the channel's lock keeps the driver's from other
    // threads.
    ZorvekScopeChannel::ObjectLock lock(channel);
    EXPECT_FALSE(tryFromAnotherThread(m_object));
  }
  EXPECT_EQ(S_OK, m_driver->Close());
}

// ---------------------------------------------------------------- hooks over a recording session

// The recording session, which also notes the byte order it is given.
class ScopeSession : public lifecycle::FakeSession {
 public:
  // Records the byte order as a call string, so the hooks' choice shows in the session log next to
  // the I/O calls.
  void SetBigEndian(bool bigEndian) override {
    calls.push_back(bigEndian ? "SetBigEndian(true)" : "SetBigEndian(false)");
  }
};

// The driver with its I/O replaced by the recording session.
class RecordingScope : public ZorvekScope {
 public:
  // Every session call the driver makes goes to the recording session, so the hooks run without a
  // socket.
  IIoSession* GetIoSession() override { return &session; }
  ScopeSession session;
};

// Builds the driver through CComObject, not the class table, so the I/O override applies, and
// holds one reference of its own.
class ScopeHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    CComObject<RecordingScope>* object = nullptr;
    // CreateInstance returns the object with no references, so the AddRef below is the reference
    // TearDown releases.
    ASSERT_EQ(S_OK, CComObject<RecordingScope>::CreateInstance(&object));
    m_scope = object;
    m_scope->AddRef();
    // Set directly; this is the resource OpenIo passes to Open, as kOpen expects.
    m_scope->m_resourceDescriptor = "TCPIP0::127.0.0.1::5025::SOCKET";
  }
  void TearDown() override {
    m_scope->Release();
    CoUninitialize();
  }

  template <class Call>
  HRESULT InCall(Call call) {
    // The hooks run inside the Initialize call context, as they do under the driver's Initialize.
    zv::CallContextScope scope(m_scope, lifecycle::kInitializeCall);
    return call();
  }

  RecordingScope* m_scope = nullptr;
};

// The exact strings the recording session logs for the open and the header switch.
constexpr char kOpen[] = "Open(\"TCPIP0::127.0.0.1::5025::SOCKET\")";
constexpr char kHeadersOff[] = "WriteStringNoPoll(\"CHDR OFF\", true, -2)";

TEST_F(ScopeHookTest, OpenIoSwitchesHeadersOffAndIgnoresAnInstrumentThatRefuses) {
  // OpenIo opens the session and then sends "CHDR OFF".
  EXPECT_EQ(S_OK, InCall([&] { return m_scope->OpenIo(); }));
  EXPECT_THAT(m_scope->session.calls, ::testing::ElementsAre(kOpen, kHeadersOff));

  m_scope->session.calls.clear();
  // With the write failing, OpenIo still succeeds and the log is the same: a refused "CHDR OFF" is
  // ignored.
  m_scope->session.Fail("WriteStringNoPoll", static_cast<HRESULT>(0x80044214));
  EXPECT_EQ(S_OK, InCall([&] { return m_scope->OpenIo(); }));
  EXPECT_THAT(m_scope->session.calls, ::testing::ElementsAre(kOpen, kHeadersOff));

  // A session that does not open sends nothing.
  m_scope->session.calls.clear();
  m_scope->session.Fail("Open", static_cast<HRESULT>(0x80044214));
  // A failing Open's code is returned and nothing is written after it.
  EXPECT_EQ(static_cast<HRESULT>(0x80044214), InCall([&] { return m_scope->OpenIo(); }));
  EXPECT_THAT(m_scope->session.calls, ::testing::ElementsAre(kOpen));

  // A simulated session opens nothing.
  m_scope->session.calls.clear();
  // A simulated session opens nothing even though Open is still set to fail, since Open is never
  // called.
  m_scope->m_simulate = true;
  EXPECT_EQ(S_OK, InCall([&] { return m_scope->OpenIo(); }));
  EXPECT_TRUE(m_scope->session.calls.empty());
}

TEST_F(ScopeHookTest, InitializationDetectsTheCapabilitiesOnlyWhenNoResetFollowsAndTheInstrumentIsNoFeltran) {
  // Set directly, so the hook runs without a real Initialize.
  m_scope->m_initialized = true;

  // Initialize with reset: its Reset detects the capabilities.
  m_scope->m_resetFlag = true;
  // With a reset to follow, OnInitialize only sets the byte order to little-endian and leaves
  // detection to Reset.
  EXPECT_EQ(S_OK, InCall([&] { return m_scope->OnInitialize(); }));
  EXPECT_THAT(m_scope->session.calls, ::testing::ElementsAre("SetBigEndian(false)"));

  // A Feltran instrument is known by its model number and not probed.
  m_scope->session.calls.clear();
  m_scope->m_resetFlag = false;
  // The lower-case "ft9100" is still taken as a Feltran model: the byte order is set and no query
  // is sent.
  m_scope->m_instrumentModel = "ft9100";
  EXPECT_EQ(S_OK, InCall([&] { return m_scope->OnInitialize(); }));
  EXPECT_THAT(m_scope->session.calls, ::testing::ElementsAre("SetBigEndian(false)"));

  // A simulated session does nothing.
  m_scope->session.calls.clear();
  // ResetState first drops what the earlier calls remembered; a simulated session then records
  // nothing, not even the byte order.
  m_scope->ResetState();
  m_scope->m_instrumentModel = "Kelvane";
  m_scope->m_simulate = true;
  EXPECT_EQ(S_OK, InCall([&] { return m_scope->OnInitialize(); }));
  EXPECT_TRUE(m_scope->session.calls.empty());

  // Any other instrument: Initialize's result is the detection's, and only
  // a successful detection sets the byte order.
  m_scope->m_simulate = false;
  // Detection's outcome against the recording session is not fixed here, so OnInitialize's result
  // is compared with a separate DetectCapabilities call, and its calls are saved before the log is
  // cleared.
  const HRESULT initialized = InCall([&] { return m_scope->OnInitialize(); });
  const std::vector<std::string> calls = m_scope->session.calls;
  m_scope->session.calls.clear();
  const HRESULT detected = InCall([&] { return m_scope->DetectCapabilities(); });
  EXPECT_EQ(initialized, detected);
  // A final SetBigEndian(false) means the byte order was set after detection, which must happen
  // exactly when Initialize succeeds.
  const bool byteOrderSet = !calls.empty() && calls.back() == "SetBigEndian(false)";
  EXPECT_EQ(byteOrderSet, SUCCEEDED(initialized));
}

// ---------------------------------------------------------------- against the instrument emulator

class ScopeEmulatorTest : public ScopeTest {
 protected:
  void SetUp() override {
    ScopeTest::SetUp();
    // A Feltran model is known by its number: no family query and no
    // capability detection at Initialize.
    m_emulator.SetIdn("ZORVEK,FT9100,EMU00001,9.1.0");
    // Four inputs, one function, two memories and no zooms give the seven names checked later: C1
    // to C4, F1, M1 and M2.
    m_emulator.SetSetting("app.ExecsNameCx", "C1,C2,C3,C4");
    m_emulator.SetSetting("app.Display.NumFunctions", "1");
    m_emulator.SetSetting("app.Display.NumMemories", "2");
    m_emulator.SetSetting("app.Display.NumZooms", "0");
    // The emulator picks its own port, so the resource is built from it for each test.
    m_resource = "TCPIP0::127.0.0.1::" + std::to_string(m_emulator.Port()) + "::SOCKET";
  }

  // Unlike TakeCommands in the trigger tests, this leaves the emulator's log as it is.
  std::vector<std::string> Commands() {
    std::vector<std::string> texts;
    for (const zv::emu::LogEntry& entry : m_emulator.Log()) texts.push_back(entry.text);
    return texts;
  }

  zv::emu::Emulator m_emulator;
  std::string m_resource;
};

TEST_F(ScopeEmulatorTest, InitializeSwitchesHeadersOffFirstAndNamesTheChannelsTheInstrumentReports) {
  Create();
  // idQuery is true so the identity query is sent, which lets the command order be checked.
  ASSERT_EQ(S_OK, Initialize(m_resource.c_str(), true, "")) << TakeErrorText();
  const std::vector<std::string> commands = Commands();
  ASSERT_GE(commands.size(), 2u);
  // The header switch comes before the identity query, so every reply after it arrives without
  // headers.
  EXPECT_EQ(commands[0], "CHDR OFF");
  EXPECT_EQ(commands[1], "*IDN?");
  // The emulator's own setting shows the instrument applied the command.
  EXPECT_EQ(m_emulator.GetSetting("CHDR"), "OFF");
  EXPECT_EQ(ChannelNames(m_object), (std::vector<std::string>{"C1", "C2", "C3", "C4", "F1", "M1", "M2"}));
  EXPECT_TRUE(m_object->IsModelSupported());

  EXPECT_EQ(S_OK, m_driver->Close());
  // Close must drop the TCP connection; the emulator is given up to 10 s to see no open
  // connections.
  EXPECT_TRUE(m_emulator.WaitForOpenConnections(0, 10s));
}

// ---------------------------------------------------------------- the channel's tables, against the emulator

class ChannelTablesTest : public ScopeEmulatorTest {
 protected:
  // Opens a session without the identity query and takes channel index 1, which must be "C2", the
  // channel the C2 setting keys below address.
  void SetUp() override {
    ScopeEmulatorTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(Create());
    ASSERT_EQ(S_OK, Initialize(m_resource.c_str(), false, "")) << TakeErrorText();
    // .at throws rather than reading past the end when fewer channels were built.
    m_channel = static_cast<ZorvekScopeChannel*>(m_object->m_childMap[ZorvekScopeChannel::GetClassNameStatic()].at(1));
    ASSERT_EQ(m_channel->m_physicalName, "C2");
  }
  void TearDown() override {
    // Close runs before the base TearDown, which releases the driver and checks the lock count.
    EXPECT_EQ(S_OK, m_driver->Close());
    ScopeEmulatorTest::TearDown();
  }

  // Runs a channel operation inside a call context, as its COM entry would.
  template <class Call>
  HRESULT InCall(Call call) {
    // Clears the thread's error object, so each TakeErrorText sees only this call's error.
    SetErrorInfo(0, nullptr);
    // The loaders report through this channel call context; the method named is get_Coupling.
    const CMethodInfo info(IID_IIviScopeChannel, "IIviScopeChannel", "get_Coupling");
    zv::CallContextScope scope(m_channel, info);
    return call();
  }

  ZorvekScopeChannel* m_channel = nullptr;
};

// A comparable copy of a coupling entry; the defaulted == lets whole tables be compared, and
// PrintTo lets gtest show rows on failure.
struct CouplingRow {
  ULONG kind;
  double impedance;
  std::string text;
  bool operator==(const CouplingRow&) const = default;
};

void PrintTo(const CouplingRow& row, std::ostream* os) {
  *os << "{" << row.kind << ", " << row.impedance << ", " << row.text << "}";
}

// Copies the channel's coupling table in order, so a test sees rows, order and duplicates exactly.
std::vector<CouplingRow> Rows(const ZorvekScopeChannel& channel) {
  std::vector<CouplingRow> rows;
  for (const CCouplingEntry& entry : channel.m_couplings)
    rows.push_back({entry.m_kind, entry.m_impedance, entry.m_text.Str()});
  return rows;
}

constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059);
constexpr char kUnexpectedText[] = "ZorvekScope: Unexpected response from the instrument.";
// The instrument settings for C2's coupling list and bandwidth-limit list.
constexpr char kCouplingSetting[] = "app.Acquisition.C2.Coupling.RangeStringAutomation";
constexpr char kBandwidthSetting[] = "app.Acquisition.C2.BandwidthLimit.Range";

// Traced from the cases: DC rows have kind 1, GND kind 2 at 50, AC kind 0; a bare number is DC at
// that impedance; DC or AC without a number is 1e6; K and M scale by 1e3 and 1e6 in either case;
// pieces are trimmed and text kept as sent.
TEST_F(ChannelTablesTest, TheCouplingTableHoldsEveryCouplingTheInstrumentListsWithItsKindAndImpedance) {
  const struct {
    const char* reply;
    std::vector<CouplingRow> rows;
  } cases[] = {
      {"DC50, GND, DC1M, AC1M, DIFF", {{1, 50.0, "DC50"}, {2, 50.0, "GND"}, {1, 1e6, "DC1M"}, {0, 1e6, "AC1M"}}},
      {"gnd,Diff", {{2, 50.0, "gnd"}}},
      {"DC,AC", {{1, 1e6, "DC"}, {0, 1e6, "AC"}}},
      {"DC1K,DC2kK,AC1.5M,AC2m", {{1, 1000.0, "DC1K"}, {1, 2000.0, "DC2kK"}, {0, 1.5e6, "AC1.5M"}, {0, 2e6, "AC2m"}}},
      {"50,75.5", {{1, 50.0, "50"}, {1, 75.5, "75.5"}}},
      // Separators in a row give no piece; a blank piece ends the list.
      {",DC50,,GND,", {{1, 50.0, "DC50"}, {2, 50.0, "GND"}}},
      {"DC50, ,GND", {{1, 50.0, "DC50"}}},
      // A coupling the driver cannot name gets no row.
      {"DC50,SOMETHING,GND", {{1, 50.0, "DC50"}, {2, 50.0, "GND"}}},
      {"", {}},
  };
  // The same channel is loaded once per case, so each result also shows the previous case's rows
  // are gone.
  for (const auto& c : cases) {
    m_emulator.SetSetting(kCouplingSetting, c.reply);
    EXPECT_EQ(S_OK, InCall([&] { return m_channel->LoadCouplings(); })) << c.reply;
    EXPECT_EQ(Rows(*m_channel), c.rows) << c.reply;
  }

  // Loading again gives the same table, not a longer one.
  m_emulator.SetSetting(kCouplingSetting, "DC50,GND");
  // Loading twice gives two rows, not four: each load starts from an empty table.
  ASSERT_EQ(S_OK, InCall([&] { return m_channel->LoadCouplings(); }));
  ASSERT_EQ(S_OK, InCall([&] { return m_channel->LoadCouplings(); }));
  EXPECT_EQ(Rows(*m_channel), (std::vector<CouplingRow>{{1, 50.0, "DC50"}, {2, 50.0, "GND"}}));

  // row starts with marker values. FindCoupling matches the text case-sensitively: "dc50" misses
  // and leaves row untouched, while "GND" hits and copies kind and impedance.
  CCouplingEntry row{9, 9.0, "untouched"};
  EXPECT_FALSE(m_channel->FindCoupling("dc50", row));
  EXPECT_EQ(row.m_text, "untouched");
  EXPECT_TRUE(m_channel->FindCoupling("GND", row));
  EXPECT_EQ(row.m_kind, 2u);
  EXPECT_EQ(row.m_impedance, 50.0);
}

// A zero impedance ("DC0") and an unreadable one ("ACX") both fail with the error text naming the
// piece; DC50 before it stays, GND after it is never loaded.
TEST_F(ChannelTablesTest, ACouplingWithoutImpedanceStopsTheLoadingAndKeepsTheRowsBeforeIt) {
  for (const char* piece : {"DC0", "ACX"}) {
    m_emulator.SetSetting(kCouplingSetting, std::string("DC50,") + piece + ",GND");
    EXPECT_EQ(kUnexpectedResponse, InCall([&] { return m_channel->LoadCouplings(); })) << piece;
    EXPECT_EQ(TakeErrorText(), std::string(kUnexpectedText) + "\r\nUnexpected coupling mode '" + piece + "'.");
    EXPECT_EQ(Rows(*m_channel), (std::vector<CouplingRow>{{1, 50.0, "DC50"}})) << piece;
  }
}

// A number followed by a Hz unit whose prefix is matched in any case; leading spaces, exponents
// and "20xMHz" are accepted, giving 2e7 for "2e1MHz".
TEST_F(ChannelTablesTest, BandwidthTextsAreReadAsHertz) {
  const struct {
    const char* text;
    double hertz;
  } good[] = {{"20MHz", 2e7},   {"1.5GHz", 1.5e9}, {"350mhz", 3.5e8}, {"500KHz", 5e5},
              {" 200MHz", 2e8}, {"2e1MHz", 2e7},   {"20xMHz", 2e7}};
  for (const auto& c : good) {
    double value = -1.0;
    EXPECT_EQ(S_OK, InCall([&] { return m_channel->ParseFrequency(c.text, &value); })) << c.text;
    EXPECT_EQ(value, c.hertz) << c.text;
  }
  // "500Hz" is the number 50 with the unit "0Hz".
  for (const char* text : {"500Hz", "MHz", "abcMHz", "20", "", "infMHz"}) {
    double value = -1.0;
    EXPECT_EQ(kUnexpectedResponse, InCall([&] { return m_channel->ParseFrequency(text, &value); })) << text;
    EXPECT_EQ(value, 0.0) << text;
    EXPECT_EQ(TakeErrorText(), kUnexpectedText) << text;
  }
}

TEST_F(ChannelTablesTest, TheBandwidthMapHoldsTheLimitsTheInstrumentOffers) {
  // Keyed by hertz with the instrument's text; "Full" gives no entry and no error.
  m_emulator.SetSetting(kBandwidthSetting, "20MHz,200MHz,Full");
  ASSERT_EQ(S_OK, InCall([&] { return m_channel->LoadBandwidthLimits(); }));
  EXPECT_EQ(m_channel->m_bandwidthLimits, (CBandwidthLimitMap{{2e7, "20MHz"}, {2e8, "200MHz"}}));

  // "Raw" is passed over, a later text of the same limit replaces the earlier,
  // and the list ends at its first empty piece.
  m_emulator.SetSetting(kBandwidthSetting, "raw,20MHz,0.02GHz,,200MHz");
  ASSERT_EQ(S_OK, InCall([&] { return m_channel->LoadBandwidthLimits(); }));
  // Only 2e7 remains, so the previous load's 200 MHz entry was cleared rather than kept.
  EXPECT_EQ(m_channel->m_bandwidthLimits, (CBandwidthLimitMap{{2e7, "0.02GHz"}}));

  // A text that is no bandwidth ends the loading; the limits before it stay.
  m_emulator.SetSetting(kBandwidthSetting, "20MHz,500Hz,200MHz");
  // The failing piece stops the loading with kUnexpectedResponse; 20 MHz stays and 200 MHz is
  // never read.
  EXPECT_EQ(kUnexpectedResponse, InCall([&] { return m_channel->LoadBandwidthLimits(); }));
  EXPECT_EQ(m_channel->m_bandwidthLimits, (CBandwidthLimitMap{{2e7, "20MHz"}}));
}

// Only "0" and "1", after trimming, are accepted; "-1" and "True" fail with kUnexpectedResponse
// and leave the flag false.
TEST_F(ChannelTablesTest, TheProbeAttenuationIsReadOnlyExactlyWhenTheInstrumentSaysOne) {
  const struct {
    const char* reply;
    HRESULT hr;
    bool readOnly;
  } cases[] = {{"0", S_OK, false},
               {"1", S_OK, true},
               {" 1 ", S_OK, true},
               {"-1", kUnexpectedResponse, false},
               {"True", kUnexpectedResponse, false}};
  for (const auto& c : cases) {
    m_emulator.SetSetting("app.Acquisition.C2.ProbeAttenuation.IsReadOnly", c.reply);
    // readOnly starts opposite to the expected answer, so each check shows the call wrote it.
    bool readOnly = !c.readOnly;
    EXPECT_EQ(c.hr, InCall([&] { return m_channel->IsProbeAttenuationReadOnly(&readOnly); })) << c.reply;
    EXPECT_EQ(readOnly, c.readOnly) << c.reply;
  }
}

// ResetStateRecursive on the driver reaches the channels: both tables are emptied and the
// impedance goes back to NaN.
TEST_F(ChannelTablesTest, ResetStateEmptiesTheTablesAndForgetsTheImpedance) {
  m_emulator.SetSetting(kCouplingSetting, "DC50");
  m_emulator.SetSetting(kBandwidthSetting, "20MHz");
  ASSERT_EQ(S_OK, InCall([&] { return m_channel->LoadCouplings(); }));
  ASSERT_EQ(S_OK, InCall([&] { return m_channel->LoadBandwidthLimits(); }));
  m_channel->m_inputImpedance = 50.0;

  m_object->ResetStateRecursive();

  EXPECT_TRUE(m_channel->m_couplings.empty());
  EXPECT_TRUE(m_channel->m_bandwidthLimits.empty());
  EXPECT_TRUE(IsIviNaN(m_channel->m_inputImpedance));
}

// ---------------------------------------------------------------- enum-command tables installed at start-up

TEST(EnumConverterTest, TheVariantBoolTablesSendMinusOneForTheDriversSwitchesAndOneForTheClassProperties) {
  // The empty key and the driver's switches, matched in any case, send "-1" for true; the class
  // properties, and any IIviScopeAcquisition key, send "1".
  const struct {
    const char* key;
    const char* trueText;
  } tables[] = {{"", "-1"},
                {"IZorvekScope.Hbx2Active", "-1"},
                {"izorvekscope.hbx3active", "-1"},
                {"IIviScopeChannel.Enabled", "1"},
                {"IIviScopeTrigger.Continuous", "1"},
                {"IIviScopeAcquisition.Anything", "1"}};
  for (const auto& t : tables) {
    const CEnumCommandConverter<SHORT>* converter = zv::FindVariantBoolConverter(t.key);
    ASSERT_NE(converter, nullptr) << t.key;
    CString command;
    // Both 1 and VARIANT_TRUE (-1) format as the table's true text, and VARIANT_FALSE as "0".
    EXPECT_TRUE(converter->EnumToCommand("", 1, command));
    EXPECT_EQ(command, t.trueText) << t.key;
    EXPECT_TRUE(converter->EnumToCommand("", VARIANT_TRUE, command));
    EXPECT_EQ(command, t.trueText) << t.key;
    EXPECT_TRUE(converter->EnumToCommand("", VARIANT_FALSE, command));
    EXPECT_EQ(command, "0") << t.key;

    SHORT value = 7;
    // Replies parse only as the table's exact true text or a trimmed "0"; the other table's true
    // text is refused.
    EXPECT_TRUE(converter->ResponseToEnum("", t.trueText, &value)) << t.key;
    EXPECT_EQ(value, VARIANT_TRUE) << t.key;
    EXPECT_TRUE(converter->ResponseToEnum("", " 0 ", &value)) << t.key;
    EXPECT_EQ(value, VARIANT_FALSE) << t.key;
    const char* otherTrue = std::string(t.trueText) == "1" ? "-1" : "1";
    EXPECT_FALSE(converter->ResponseToEnum("", otherTrue, &value)) << t.key;
  }
  // Enabled and Continuous send the same texts but get separate table objects.
  EXPECT_NE(zv::FindVariantBoolConverter("IIviScopeChannel.Enabled"),
            zv::FindVariantBoolConverter("IIviScopeTrigger.Continuous"));
}

// The four type names, in any case, and the channel coupling key, in any case or empty, all find
// one table.
TEST(EnumConverterTest, TheVerticalCouplingTableServesTheChannelsCouplingUnderEachOfItsTypeNames) {
  for (const char* type :
       {"VerticalCoupling", "IviScopeVerticalCouplingEnum", "IviScopeVerticalCoupling", "verticalcouplingENUM"}) {
    for (const char* key : {"IIviScopeChannel.Coupling", "iiviscopechannel.coupling", ""}) {
      const IEnumCommandConverter* converter = zv::FindEnumConverter(type, key);
      ASSERT_NE(converter, nullptr) << type << " " << key;
      CString command("x");
      // 0 formats as empty text and still succeeds, 1 as "DC50", 2 as "Gnd"; 3 is refused.
      EXPECT_TRUE(converter->ToCommand("Kelvane", 0, command));
      EXPECT_EQ(command, "");
      EXPECT_TRUE(converter->ToCommand("Kelvane", 1, command));
      EXPECT_EQ(command, "DC50");
      EXPECT_TRUE(converter->ToCommand("Kelvane", 2, command));
      EXPECT_EQ(command, "Gnd");
      EXPECT_FALSE(converter->ToCommand("Kelvane", 3, command));
      LONG value = -1;
      // Replies are trimmed but matched case-sensitively, so " DC50 " gives 1 and "gnd" is
      // refused.
      EXPECT_TRUE(converter->ToEnum("", " DC50 ", &value));
      EXPECT_EQ(value, 1);
      EXPECT_FALSE(converter->ToEnum("", "gnd", &value));
    }
    // Under the trigger's coupling key these type names find no table.
    EXPECT_EQ(zv::FindEnumConverter(type, "IIviScopeTrigger.Coupling"), nullptr) << type;
  }
  EXPECT_NE(zv::FindEnumConverter("variant_bool", "IIviScopeChannel.Enabled"), nullptr);
  // These type names have no table under the empty key, while "variant_bool" does.
  for (const char* type : {"TVTriggerEvent", "AcquisitionType", "Measurement", "TimeOut", "NoSuchEnum", ""}) {
    EXPECT_EQ(zv::FindEnumConverter(type, ""), nullptr) << type;
  }
}

// The framework's enum formatter finds the driver's tables through the
// look-ups installed when the module started.
TEST_F(ScopeTest, TheDriversEnumFormatterUsesTheTablesOfTheCallsProperty) {
  Create();
  const CMethodInfo info(IID_IIviScopeChannel, "IIviScopeChannel", "put_Coupling");
  // The call context names put_Coupling on IIviScopeChannel, so the formatter picks the channel's
  // coupling table and names that method in its errors.
  zv::CallContextScope scope(m_object, info);
  CString command;
  EXPECT_EQ(S_OK, m_object->GetEnumFormatter()->FormatEnum("IviScopeVerticalCouplingEnum", 1, command));
  EXPECT_EQ(command, "DC50");
  LONG value = -1;
  EXPECT_EQ(S_OK, m_object->GetEnumFormatter()->ParseEnum("IviScopeVerticalCouplingEnum", "Gnd", &value));
  EXPECT_EQ(value, 2);
  // Clears the thread's error object, so TakeErrorText sees only the formatter's error.
  SetErrorInfo(0, nullptr);
  // A value outside the table fails with this code and a text naming the value, the method and the
  // parameter nVal.
  EXPECT_EQ(static_cast<HRESULT>(0x80047010),
            m_object->GetEnumFormatter()->FormatEnum("IviScopeVerticalCouplingEnum", 3, command));
  EXPECT_EQ(TakeErrorText(), "ZorvekScope: Invalid value (3) for method put_Coupling, parameter nVal.");
}

}  // namespace
