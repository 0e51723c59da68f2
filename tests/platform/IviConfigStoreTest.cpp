// The IVI configuration server stand-in: reading store files (the example
// store, every kind of data component, the XML forms a writer may use, ids and
// idrefs), the faults of a malformed or unreadable file with the line and the
// problem, and where the store file is looked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/ComBstr.h"
#include "platform/ComRuntime.h"
#include "platform/IviConfigStore.h"
#include "platform/OleAuto.h"
#include "platform/Registry.h"
#include "tests/support/TempFiles.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using zv::test::ScopedEnv;
using zv::test::TempDir;

// The parent folders are created first, so nested paths such as
// root/Data/IviConfigurationStore.xml can be written. Binary mode writes the bytes unchanged,
// which matters for the byte-order mark, UTF-16 and invalid UTF-8 cases, and trunc lets a loop
// rewrite the same file with shorter content.
void WriteFile(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The environment is registered during static initialization, so gtest runs it around every test
// of the program; gtest owns the object, and the pointer is kept only so that the call can stand
// at namespace scope.
const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new zv::test::TempRegistryEnvironment("zvconfigstore"));

// A complete store as the configuration server writes one.
constexpr std::string_view kExampleStore = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<IviConfigStore xmlns:dt="urn:schemas-microsoft-com:datatypes">
  <Name>IVI Configuration Server</Name>
  <Description>Hand-written example store for the zvscope driver</Description>
  <Vendor>IVI Foundation, Inc</Vendor>
  <Revision>1.6.0.0</Revision>
  <SpecificationMajorVersion>1</SpecificationMajorVersion>
  <SpecificationMinorVersion>0</SpecificationMinorVersion>
  <MasterLocation>/var/lib/ivi/IviConfigurationStore.xml</MasterLocation>
  <ProcessDefaultLocation></ProcessDefaultLocation>
  <ActualLocation></ActualLocation>
  <PublishedAPIs>
    <IviPublishedAPI id="p1"><Name>IviDriver</Name><MajorVersion>1</MajorVersion><MinorVersion>0</MinorVersion><Type>IVI-COM</Type></IviPublishedAPI>
    <IviPublishedAPI id="p2"><Name>IviScope</Name><MajorVersion>4</MajorVersion><MinorVersion>0</MinorVersion><Type>IVI-COM</Type></IviPublishedAPI>
    <IviPublishedAPI id="p3"><Name>IviDriver</Name><MajorVersion>1</MajorVersion><MinorVersion>0</MinorVersion><Type>IVI-C</Type></IviPublishedAPI>
    <IviPublishedAPI id="p4"><Name>IviScope</Name><MajorVersion>4</MajorVersion><MinorVersion>0</MinorVersion><Type>IVI-C</Type></IviPublishedAPI>
  </PublishedAPIs>
  <SoftwareModules>
    <IviSoftwareModule id="p5">
      <Name>zvscope</Name>
      <Description>IVI-COM/IVI-C oscilloscope driver (example entry)</Description>
      <DataComponents>
        <IviStructure id="p6">
          <Name>Configurable Initial Settings</Name>
          <Description>Settings applied at Initialize</Description>
          <ReadOnly>1</ReadOnly>
          <UsedInSession>Required</UsedInSession>
          <Type>Structure</Type>
          <HelpContextID>0</HelpContextID>
          <HelpFilePath></HelpFilePath>
          <SoftwareModuleKey></SoftwareModuleKey>
          <DataComponents>
            <IviString id="p7">
              <Name>Model</Name>
              <Description>Instrument model to assume when simulating</Description>
              <ReadOnly>1</ReadOnly>
              <UsedInSession>Required</UsedInSession>
              <Type>String</Type>
              <HelpContextID>0</HelpContextID>
              <HelpFilePath></HelpFilePath>
              <SoftwareModuleKey>model</SoftwareModuleKey>
              <Value></Value>
            </IviString>
          </DataComponents>
        </IviStructure>
      </DataComponents>
      <ModulePath>libzvscope.so</ModulePath>
      <Prefix>zvscope</Prefix>
      <ProgID>ZorvekScope.ZorvekScope</ProgID>
      <SupportedInstrumentModels>MODEL-A,MODEL-B</SupportedInstrumentModels>
      <PhysicalNames>
        <IviPhysicalName id="p8">
          <Name>C</Name>
          <RCName>Channel</RCName>
          <PhysicalNames/>
          <PhysicalRanges>
            <IviPhysicalRange id="p9"><Name>C 1-8</Name><Max>8</Max><Min>1</Min></IviPhysicalRange>
          </PhysicalRanges>
        </IviPhysicalName>
      </PhysicalNames>
      <PublishedAPIs>
        <IviPublishedAPI idref="p1"/>
        <IviPublishedAPI idref="p2"/>
        <IviPublishedAPI idref="p3"/>
        <IviPublishedAPI idref="p4"/>
      </PublishedAPIs>
    </IviSoftwareModule>
  </SoftwareModules>
  <HardwareAssets>
    <IviHardwareAsset id="p10">
      <Name>BenchScope</Name>
      <Description>Scope on bench 1</Description>
      <DataComponents/>
      <IOResourceDescriptor>TCPIP0::192.0.2.10::inst0::INSTR</IOResourceDescriptor>
    </IviHardwareAsset>
  </HardwareAssets>
  <DriverSessions>
    <IviDriverSession id="p11">
      <Name>BenchScopeSession</Name>
      <Description>zvscope on bench 1</Description>
      <DataComponents>
        <IviStructure id="p12">
          <Name>Configurable Initial Settings</Name>
          <Description>Settings applied at Initialize</Description>
          <ReadOnly>0</ReadOnly>
          <UsedInSession>Required</UsedInSession>
          <Type>Structure</Type>
          <HelpContextID>0</HelpContextID>
          <HelpFilePath></HelpFilePath>
          <SoftwareModuleKey></SoftwareModuleKey>
          <DataComponents>
            <IviString id="p13">
              <Name>Model</Name>
              <Description>Instrument model to assume when simulating</Description>
              <ReadOnly>0</ReadOnly>
              <UsedInSession>Required</UsedInSession>
              <Type>String</Type>
              <HelpContextID>0</HelpContextID>
              <HelpFilePath></HelpFilePath>
              <SoftwareModuleKey>model</SoftwareModuleKey>
              <Value>MODEL-A</Value>
            </IviString>
          </DataComponents>
        </IviStructure>
      </DataComponents>
      <IviHardwareAsset idref="p10"/>
      <IviSoftwareModuleRef idref="p5"/>
      <VirtualNames>
        <IviVirtualName id="p14">
          <Name>Probe</Name>
          <MapTo>C1</MapTo>
          <VirtualRanges/>
        </IviVirtualName>
        <IviVirtualName id="p15">
          <Name>CH</Name>
          <MapTo>C</MapTo>
          <VirtualRanges>
            <IviVirtualRange id="p16"><Name>CH 1-4</Name><Max>4</Max><Min>1</Min><StartingPhysicalIndex>5</StartingPhysicalIndex></IviVirtualRange>
          </VirtualRanges>
        </IviVirtualName>
      </VirtualNames>
      <SoftwareModuleName>zvscope</SoftwareModuleName>
      <Cache>1</Cache>
      <DriverSetup>Model=MODEL-A, Trace=false</DriverSetup>
      <InterchangeCheck>0</InterchangeCheck>
      <QueryInstrStatus>1</QueryInstrStatus>
      <RangeCheck>1</RangeCheck>
      <RecordCoercions>0</RecordCoercions>
      <Simulate>0</Simulate>
    </IviDriverSession>
  </DriverSessions>
  <Sessions>
    <IviDriverSession idref="p11"/>
  </Sessions>
  <LogicalNames>
    <IviLogicalName id="p17">
      <Name>Scope1</Name>
      <Description>Logical name used by test programs</Description>
      <IviDriverSession idref="p11"/>
    </IviLogicalName>
  </LogicalNames>
</IviConfigStore>
)XML";

// ---------------------------------------------------------------- reading helpers
template <class I, class Owner>
std::u16string Wide(I* object, HRESULT (Owner::*getter)(BSTR*)) {
  // A getter that answers a null BSTR reads the same as one that answers an empty string. Length
  // counts UTF-16 units, so text with an embedded null keeps all its characters. A failing getter
  // is recorded by EXPECT_EQ, and whatever was read is still returned.
  CComBSTR value;
  EXPECT_EQ((object->*getter)(&value), S_OK);
  return std::u16string(value.m_str ? value.m_str : u"", value.Length());
}

// Narrow form of Wide for comparing with ASCII literals; tests whose text has characters beyond
// ASCII use Wide and compare UTF-16 instead.
template <class I, class Owner>
std::string Text(I* object, HRESULT (Owner::*getter)(BSTR*)) {
  return Utf16ToAnsi(Wide(object, getter));
}

// The out value starts value-initialized, so a getter that fails without writing gives 0, 0.0 or
// VARIANT_FALSE rather than an indeterminate value. T is deduced from the member pointer, so one
// helper serves the LONG, DOUBLE and VARIANT_BOOL getters.
template <class I, class Owner, class T>
T Value(I* object, HRESULT (Owner::*getter)(T*)) {
  T value{};
  EXPECT_EQ((object->*getter)(&value), S_OK);
  return value;
}

// The CComPtr stays null when the getter fails or answers null, which the checks on a session
// without an asset or a module rely on; the reference the getter hands out is owned by the
// returned pointer.
template <class I, class Owner, class R>
CComPtr<R> Object(I* object, HRESULT (Owner::*getter)(R**)) {
  CComPtr<R> value;
  EXPECT_EQ((object->*getter)(&value), S_OK);
  return value;
}

template <class Item>
LONG Count(zv::IviCollectionOf<Item>* collection) {
  // The count starts at -1, so a get_Count that fails without writing cannot pass a check for 0.
  LONG count = -1;
  EXPECT_EQ(collection->get_Count(&count), S_OK);
  return count;
}

template <class Item>
CComPtr<Item> ItemAt(zv::IviCollectionOf<Item>* collection, const VARIANT& index) {
  CComPtr<Item> item;
  EXPECT_EQ(collection->get_Item(index, &item), S_OK);
  return item;
}

template <class Item>
CComPtr<Item> Named(zv::IviCollectionOf<Item>* collection, const char* name) {
  // CComVariant(const char*) builds a VT_BSTR, which the collections match by exact,
  // case-sensitive name.
  return ItemAt(collection, CComVariant(name));
}

// The data component of that name, asked for interface I.
template <class I, class Owner>
CComQIPtr<I> Component(Owner* owner, const char* name) {
  // The lookup walks from the owner to its data component collection, then to the item of that
  // name, then queries it for I. The result is null when the item is missing or does not answer I.
  // Owner may be a session, a software module or a structure, since each of these has
  // get_DataComponents.
  CComPtr<IIviDataComponentCollection> components = Object(owner, &Owner::get_DataComponents);
  CComPtr<IIviDataComponent> item = Named(components.p, name);
  return CComQIPtr<I>(item.p);
}

// The description of the thread's error object, which is taken.
std::string TakeErrorDescription() {
  // GetErrorInfo hands over the thread's error object and clears it, so each call also empties the
  // error state for the next check. When there is no error object it answers S_FALSE with a null
  // pointer, and the description comes back empty.
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  CComBSTR text;
  EXPECT_EQ(info->GetDescription(&text), S_OK);
  return BstrToAnsi(text);
}

// Holds the HRESULT of one Deserialize together with the error description taken straight after
// it, so the description cannot belong to a later call.
struct Failure {
  HRESULT hr;
  std::string description;
};

// ---------------------------------------------------------------- fixture
// Each test has its own folder, the IVI root folder inside it and no process
// default location.
class ConfigStoreTest : public ::testing::Test {
 protected:
  // Each test gets its own COM apartment. IVIROOTDIR points at root inside the test folder, which
  // puts the master store at root/Data/IviConfigurationStore.xml. The process default variable is
  // removed, so only tests that set it see one.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    m_env.Set("IVIROOTDIR", (m_dir.Path() / "root").string());
    m_env.Set(zv::kIviConfigServerDefaultVariable, std::nullopt);
    // The registry is reset and any leftover error object is dropped, so neither state carries
    // over from an earlier test.
    zv::ResetRegistry();
    TakeErrorDescription();
  }
  // Undoes SetUp in reverse order; the error object is taken while COM is still initialized.
  void TearDown() override {
    TakeErrorDescription();
    zv::ResetRegistry();
    CoUninitialize();
  }

  // The path is returned as a string because that form is used both for Deserialize and in the
  // expected error messages.
  std::string Write(const std::string& name, std::string_view content) {
    const fs::path path = m_dir.Path() / name;
    WriteFile(path, content);
    return path.string();
  }

  HRESULT Deserialize(IIviConfigStore* store, const std::string& path) {
    return store->Deserialize(CComBSTR(path.c_str()));
  }

  // Creates the store directly. This works with no store file on disk, unlike CoCreateInstance of
  // CLSID_IviConfigStore, which TheServerIsInstalledOnlyWhileAStoreFileIsThere shows failing until
  // a master file exists.
  CComPtr<IIviConfigStore> NewStore() {
    CComPtr<IIviConfigStore> store;
    EXPECT_EQ(zv::CreateIviConfigStore(&store), S_OK);
    return store;
  }

  // A store loaded from a file with this content.
  CComPtr<IIviConfigStore> Load(std::string_view content) {
    // Every call writes store.xml in the test folder, so ActualLocation reads back as that path. A
    // failed load is reported together with its error description, and the store is returned
    // anyway.
    CComPtr<IIviConfigStore> store = NewStore();
    const HRESULT hr = Deserialize(store.p, Write("store.xml", content));
    EXPECT_EQ(hr, S_OK) << TakeErrorDescription();
    return store;
  }

  // The path is kept in m_path so At() can build the expected prefix; each case rewrites the same
  // bad.xml.
  Failure LoadFailure(std::string_view content) {
    m_path = Write("bad.xml", content);
    return FailureOf(NewStore(), m_path);
  }

  Failure FailureOf(CComPtr<IIviConfigStore> store, const std::string& path) {
    const HRESULT hr = Deserialize(store.p, path);
    return {hr, TakeErrorDescription()};
  }

  // "IVI configuration store <file>, line <n>: "
  std::string At(int line) const {
    return "IVI configuration store " + m_path + ", line " + std::to_string(line) + ": ";
  }

  // Declared first, so the folder is built before m_env and destroyed after it.
  TempDir m_dir{"zvconfigstore"};
  ScopedEnv m_env;
  // Empty until LoadFailure sets it; At() gives a meaningful prefix only after that.
  std::string m_path;
};

// A store with one driver session around the given session content.
std::string StoreWithSession(std::string_view sessionContent, std::string_view extra = {}) {
  return "<IviConfigStore>\n<HardwareAssets><IviHardwareAsset id=\"a1\"><Name>Asset</Name>"
         "<IOResourceDescriptor>TCPIP::h::INSTR</IOResourceDescriptor></IviHardwareAsset></HardwareAssets>\n"
         "<DriverSessions><IviDriverSession id=\"s1\"><Name>S</Name>" +
         std::string(sessionContent) + "</IviDriverSession></DriverSessions>\n" + std::string(extra) +
         "</IviConfigStore>\n";
}

// A store whose session S holds these initial settings.
std::string StoreWithSettings(std::string_view components) {
  return StoreWithSession("<DataComponents><IviStructure><Name>Configurable Initial Settings</Name><DataComponents>" +
                          std::string(components) + "</DataComponents></IviStructure></DataComponents>");
}

// ---------------------------------------------------------------- the example store
TEST_F(ConfigStoreTest, TheExampleStoreReadsAsItsTextSays) {
  CComPtr<IIviConfigStore> store = Load(kExampleStore);
  ASSERT_TRUE(store);
  EXPECT_EQ(Text(store.p, &IIviConfigStore::get_Name), "IVI Configuration Server");
  EXPECT_EQ(Text(store.p, &IIviConfigStore::get_Vendor), "IVI Foundation, Inc");
  EXPECT_EQ(Text(store.p, &IIviConfigStore::get_Revision), "1.6.0.0");
  EXPECT_EQ(Value(store.p, &IIviConfigStore::get_SpecificationMajorVersion), 1);
  EXPECT_EQ(Value(store.p, &IIviConfigStore::get_SpecificationMinorVersion), 0);
  // ActualLocation reads back as the path of the file read, not as the empty ActualLocation
  // element written in the file.
  EXPECT_EQ(Text(store.p, &IIviConfigStore::get_ActualLocation), (m_dir.Path() / "store.xml").string());

  // Scope1 is the logical name whose idref points at session p11, and BenchScopeSession is that
  // session's own name. Both lookups must therefore give the same object, and the same checks run
  // for each.
  for (const char* name : {"Scope1", "BenchScopeSession"}) {
    SCOPED_TRACE(name);
    CComPtr<IIviDriverSession> session;
    ASSERT_EQ(store->GetDriverSession(CComBSTR(name), &session), S_OK);
    EXPECT_EQ(Text(session.p, &IIviSession::get_Name), "BenchScopeSession");
    EXPECT_EQ(Text(session.p, &IIviDriverSession::get_DriverSetup), "Model=MODEL-A, Trace=false");
    EXPECT_EQ(Text(session.p, &IIviSession::get_SoftwareModuleName), "zvscope");
    // VARIANT_TRUE is -1, so a switch written as 1 must read as -1, not as the integer 1.
    const VARIANT_BOOL t = VARIANT_TRUE, f = VARIANT_FALSE;
    EXPECT_EQ(Value(session.p, &IIviDriverSession::get_Cache), t);
    EXPECT_EQ(Value(session.p, &IIviDriverSession::get_InterchangeCheck), f);
    EXPECT_EQ(Value(session.p, &IIviDriverSession::get_QueryInstrStatus), t);
    EXPECT_EQ(Value(session.p, &IIviDriverSession::get_RangeCheck), t);
    EXPECT_EQ(Value(session.p, &IIviDriverSession::get_RecordCoercions), f);
    EXPECT_EQ(Value(session.p, &IIviDriverSession::get_Simulate), f);

    // The asset is reached through the idref p10 in the session.
    CComPtr<IIviHardwareAsset> asset = Object(session.p, &IIviSession::get_HardwareAsset);
    ASSERT_TRUE(asset);
    EXPECT_EQ(Text(asset.p, &IIviHardwareAsset::get_Name), "BenchScope");
    EXPECT_EQ(Text(asset.p, &IIviHardwareAsset::get_IOResourceDescriptor), "TCPIP0::192.0.2.10::inst0::INSTR");

    // The lookup goes two levels deep: the session's Configurable Initial Settings structure, then
    // its Model string. The session's copy holds MODEL-A, while the module's copy checked further
    // down is empty and read-only.
    CComQIPtr<IIviString> model =
        Component<IIviString>(Component<IIviStructure>(session.p, "Configurable Initial Settings").p, "Model");
    ASSERT_TRUE(model);
    EXPECT_EQ(Text(model.p, &IIviString::get_Value), "MODEL-A");
    EXPECT_EQ(Text(model.p, &IIviDataComponent::get_Type), "String");
    EXPECT_EQ(Text(model.p, &IIviDataComponent::get_UsedInSession), "Required");
    EXPECT_EQ(Text(model.p, &IIviDataComponent::get_SoftwareModuleKey), "model");
    EXPECT_EQ(Value(model.p, &IIviDataComponent::get_ReadOnly), VARIANT_FALSE);

    CComPtr<IIviVirtualNameCollection> names = Object(session.p, &IIviSession::get_VirtualNames);
    ASSERT_EQ(Count(names.p), 2);
    // Indexes are 1-based: item 1 is the first virtual name in file order.
    CComPtr<IIviVirtualName> probe = ItemAt(names.p, CComVariant(1));
    EXPECT_EQ(Text(probe.p, &IIviVirtualName::get_Name), "Probe");
    EXPECT_EQ(Text(probe.p, &IIviVirtualName::get_MapTo), "C1");
    // An empty <VirtualRanges/> gives a collection with Count 0, not a null pointer or a failure.
    EXPECT_EQ(Count(Object(probe.p, &IIviVirtualName::get_VirtualRanges).p), 0);
    CComPtr<IIviVirtualName> ch = ItemAt(names.p, CComVariant(2));
    EXPECT_EQ(Text(ch.p, &IIviVirtualName::get_MapTo), "C");
    CComPtr<IIviVirtualRangeCollection> ranges = Object(ch.p, &IIviVirtualName::get_VirtualRanges);
    ASSERT_EQ(Count(ranges.p), 1);
    CComPtr<IIviVirtualRange> range = ItemAt(ranges.p, CComVariant(1));
    EXPECT_EQ(Text(range.p, &IIviVirtualRange::get_Name), "CH 1-4");
    EXPECT_EQ(Value(range.p, &IIviVirtualRange::get_Min), 1);
    EXPECT_EQ(Value(range.p, &IIviVirtualRange::get_Max), 4);
    EXPECT_EQ(Value(range.p, &IIviVirtualRange::get_StartingPhysicalIndex), 5);

    // The module is resolved through the session's IviSoftwareModuleRef idref p5.
    CComPtr<IIviSoftwareModule> module = Object(session.p, &IIviSession::get_SoftwareModule);
    ASSERT_TRUE(module);
    EXPECT_EQ(Text(module.p, &IIviSoftwareModule::get_Name), "zvscope");
  }

  CComPtr<IIviSoftwareModuleCollection> modules = Object(store.p, &IIviConfigStore::get_SoftwareModules);
  ASSERT_EQ(Count(modules.p), 1);
  // The store-level collection holds the module under its Name, which Named looks up.
  CComPtr<IIviSoftwareModule> module = Named(modules.p, "zvscope");
  ASSERT_TRUE(module);
  EXPECT_EQ(Text(module.p, &IIviSoftwareModule::get_Prefix), "zvscope");
  EXPECT_EQ(Text(module.p, &IIviSoftwareModule::get_ProgID), "ZorvekScope.ZorvekScope");
  EXPECT_EQ(Text(module.p, &IIviSoftwareModule::get_ModulePath), "libzvscope.so");
  EXPECT_EQ(Text(module.p, &IIviSoftwareModule::get_SupportedInstrumentModels), "MODEL-A,MODEL-B");
  CComQIPtr<IIviString> defaultModel =
      Component<IIviString>(Component<IIviStructure>(module.p, "Configurable Initial Settings").p, "Model");
  ASSERT_TRUE(defaultModel);
  // An empty <Value></Value> reads as an empty string.
  EXPECT_EQ(Text(defaultModel.p, &IIviString::get_Value), "");
  // The module's copy says ReadOnly 1 where the session's copy says 0, so each component keeps its
  // own flags.
  EXPECT_EQ(Value(defaultModel.p, &IIviDataComponent::get_ReadOnly), VARIANT_TRUE);

  CComPtr<IIviPhysicalNameCollection> physical = Object(module.p, &IIviSoftwareModule::get_PhysicalNames);
  ASSERT_EQ(Count(physical.p), 1);
  CComPtr<IIviPhysicalName> c = ItemAt(physical.p, CComVariant(1));
  EXPECT_EQ(Text(c.p, &IIviPhysicalName::get_Name), "C");
  EXPECT_EQ(Text(c.p, &IIviPhysicalName::get_RCName), "Channel");
  // A self-closing <PhysicalNames/> inside a physical name gives an empty nested collection.
  EXPECT_EQ(Count(Object(c.p, &IIviPhysicalName::get_PhysicalNames).p), 0);
}

TEST_F(ConfigStoreTest, AnUnknownSessionNameFailsWithTheServersCodeAndNamesTheStore) {
  CComPtr<IIviConfigStore> store = Load(kExampleStore);
  // The names tried are an IO resource descriptor, the logical name in the wrong case, a hardware
  // asset's name and the empty string. None of them names a session or a logical name, because the
  // lookup compares exact text and does not search the assets.
  for (const char* name : {"TCPIP0::192.0.2.10::inst0::INSTR", "scope1", "BenchScope", ""}) {
    CComPtr<IIviDriverSession> session;
    EXPECT_EQ(store->GetDriverSession(CComBSTR(name), &session), zv::kConfigStoreSessionNotFound) << name;
    // Each failure leaves the out pointer null and sets an error object whose description names
    // the store file and quotes the name asked for.
    EXPECT_FALSE(session);
    EXPECT_EQ(TakeErrorDescription(), "The IVI configuration store " + (m_dir.Path() / "store.xml").string() +
                                          " has no driver session or logical name \"" + name + "\".");
  }
  EXPECT_EQ(store->GetDriverSession(CComBSTR("Scope1"), nullptr), E_POINTER);
}

// ---------------------------------------------------------------- collections
TEST_F(ConfigStoreTest, ItemsAreFoundByAnyIntegerIndexOrByExactName) {
  CComPtr<IIviConfigStore> store = Load(kExampleStore);
  CComPtr<IIviDriverSession> session;
  // The session is found by its logical name; its virtual names are Probe at index 1 and CH at
  // index 2.
  ASSERT_EQ(store->GetDriverSession(CComBSTR("Scope1"), &session), S_OK);
  CComPtr<IIviVirtualNameCollection> names = Object(session.p, &IIviSession::get_VirtualNames);

  CComVariant r8(2.0);
  CComVariant i8(static_cast<LONGLONG>(2));
  // Every integer variant type selects by 1-based position. Index 0, Count + 1 and negative
  // numbers are out of range, and names match only exactly. A real is refused as a type mismatch
  // even though 2.0 is a whole number.
  const struct {
    const char* label;
    CComVariant index;
    HRESULT hr;
    const char* name;  // of the item found
  } cases[] = {
      {"VT_I4 1", CComVariant(1), S_OK, "Probe"},
      {"VT_INT 2", CComVariant(2, VT_INT), S_OK, "CH"},
      {"VT_I2 2", CComVariant(static_cast<SHORT>(2)), S_OK, "CH"},
      {"VT_UI1 1", CComVariant(static_cast<BYTE>(1)), S_OK, "Probe"},
      {"VT_I8 2", i8, S_OK, "CH"},
      {"name", CComVariant("CH"), S_OK, "CH"},
      {"0", CComVariant(0), DISP_E_BADINDEX, nullptr},
      {"Count + 1", CComVariant(3), DISP_E_BADINDEX, nullptr},
      {"negative", CComVariant(-1), DISP_E_BADINDEX, nullptr},
      {"name in other case", CComVariant("ch"), DISP_E_BADINDEX, nullptr},
      {"unknown name", CComVariant("Nope"), DISP_E_BADINDEX, nullptr},
      {"a real", r8, DISP_E_TYPEMISMATCH, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CComPtr<IIviVirtualName> item;
    EXPECT_EQ(names->get_Item(c.index, &item), c.hr);
    // Failing cases must leave the item null and set an error object; taking the description also
    // clears it for the next case.
    if (c.name) {
      ASSERT_TRUE(item);
      EXPECT_EQ(Text(item.p, &IIviVirtualName::get_Name), c.name);
    } else {
      EXPECT_FALSE(item);
      EXPECT_FALSE(TakeErrorDescription().empty());
    }
  }
  EXPECT_EQ(names->get_Item(CComVariant(1), nullptr), E_POINTER);
  EXPECT_EQ(names->get_Count(nullptr), E_POINTER);
}

// ---------------------------------------------------------------- data components
TEST_F(ConfigStoreTest, EachKindOfDataComponentAnswersItsOwnInterface) {
  // The settings hold seven components: a String, an Integer, a Real, two Booleans, an
  // APIReference and a Structure. Deep sits one level down inside Inner and is not counted among
  // the settings.
  CComPtr<IIviConfigStore> store = Load(StoreWithSettings(R"(
      <IviString><Name> Model </Name><Type>String</Type><Value>  A &amp; B  </Value></IviString>
      <IviInteger><Name>Count</Name><Type>Integer</Type><Value> -2147483648 </Value><Units>pts</Units></IviInteger>
      <IviReal><Name>Level</Name><Type>Real</Type><Value>+1.5e3</Value><Units>V</Units></IviReal>
      <IviBoolean><Name>On</Name><Type>Boolean</Type><Value>true</Value></IviBoolean>
      <IviBoolean><Name>Off</Name><Value>0</Value></IviBoolean>
      <IviAPIReference><Name>Api</Name><Type>APIReference</Type></IviAPIReference>
      <IviStructure><Name>Inner</Name><Type>Structure</Type><HelpContextID>7</HelpContextID>
        <DataComponents><IviInteger><Name>Deep</Name><Value>3</Value></IviInteger></DataComponents></IviStructure>
  )"));
  CComPtr<IIviDriverSession> session;
  ASSERT_EQ(store->GetDriverSession(CComBSTR("S"), &session), S_OK);
  CComQIPtr<IIviStructure> settings = Component<IIviStructure>(session.p, "Configurable Initial Settings");
  ASSERT_TRUE(settings);
  CComPtr<IIviDataComponentCollection> components = Object(settings.p, &IIviStructure::get_DataComponents);
  ASSERT_EQ(Count(components.p), 7);

  CComQIPtr<IIviString> text = Component<IIviString>(settings.p, " Model ");  // the name keeps its blanks
  ASSERT_TRUE(text);
  // The entity is decoded, and the two blanks on each side are kept in a string's value.
  EXPECT_EQ(Text(text.p, &IIviString::get_Value), "  A & B  ");

  CComQIPtr<IIviInteger> integer = Component<IIviInteger>(settings.p, "Count");
  ASSERT_TRUE(integer);
  // Blanks around an integer are accepted, and the smallest 32-bit value is read exactly.
  EXPECT_EQ(Value(integer.p, &IIviInteger::get_Value), INT32_MIN);
  EXPECT_EQ(Text(integer.p, &IIviInteger::get_Units), "pts");

  CComQIPtr<IIviReal> real = Component<IIviReal>(settings.p, "Level");
  ASSERT_TRUE(real);
  // A leading plus sign and an exponent are accepted: +1.5e3 reads as 1500.
  EXPECT_EQ(Value(real.p, &IIviReal::get_Value), 1500.0);

  CComQIPtr<IIviBoolean> on = Component<IIviBoolean>(settings.p, "On");
  CComQIPtr<IIviBoolean> off = Component<IIviBoolean>(settings.p, "Off");
  ASSERT_TRUE(on && off);
  // Both spellings are boolean: true reads as VARIANT_TRUE and 0 as VARIANT_FALSE.
  EXPECT_EQ(Value(on.p, &IIviBoolean::get_Value), VARIANT_TRUE);
  EXPECT_EQ(Value(off.p, &IIviBoolean::get_Value), VARIANT_FALSE);
  EXPECT_EQ(Text(off.p, &IIviDataComponent::get_Type), "Boolean");  // from the element when <Type> is missing

  CComQIPtr<IIviStructure> inner = Component<IIviStructure>(settings.p, "Inner");
  ASSERT_TRUE(inner);
  EXPECT_EQ(Value(inner.p, &IIviDataComponent::get_HelpContextID), 7);
  // Component also works on a nested structure, because a structure has its own data component
  // collection.
  CComQIPtr<IIviInteger> deep = Component<IIviInteger>(inner.p, "Deep");
  ASSERT_TRUE(deep);
  EXPECT_EQ(Value(deep.p, &IIviInteger::get_Value), 3);

  // Each component answers its own interface and IIviDataComponent, no other.
  const struct {
    const char* name;
    const char* type;
    const IID* own;
  } kinds[] = {{" Model ", "String", &IID_IIviString}, {"Count", "Integer", &IID_IIviInteger},
               {"Level", "Real", &IID_IIviReal},       {"On", "Boolean", &IID_IIviBoolean},
               {"Api", "APIReference", nullptr},       {"Inner", "Structure", &IID_IIviStructure}};
  const IID* all[] = {&IID_IIviString, &IID_IIviInteger, &IID_IIviReal, &IID_IIviBoolean, &IID_IIviStructure};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    CComPtr<IIviDataComponent> item = Named(components.p, k.name);
    ASSERT_TRUE(item);
    EXPECT_EQ(Text(item.p, &IIviDataComponent::get_Type), k.type);
    for (const IID* iid : all) {
      CComPtr<IUnknown> answer;
      // Each answer is held by a fresh CComPtr, so the reference from a successful QueryInterface
      // is released at the end of the iteration.
      EXPECT_EQ(item->QueryInterface(*iid, reinterpret_cast<void**>(&answer)), iid == k.own ? S_OK : E_NOINTERFACE);
    }
  }
}

// ---------------------------------------------------------------- XML forms
TEST_F(ConfigStoreTest, EveryXmlFormOfTextIsReadAsItsCharacters) {
  // Each case builds a new store with the value inside <DriverSetup> of session S and compares the
  // UTF-16 result unit for unit. &#x1F600; is above U+FFFF and must become a surrogate pair. CR LF
  // and a lone CR both become LF, and text of white space only reads as empty while blanks around
  // other text stay.
  const struct {
    const char* label;
    std::string value;  // the content of <DriverSetup>
    std::u16string expected;
  } cases[] = {
      {"predefined entities", "&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos;", u"<a> & \"b\" 'c'"},
      {"character references", "&#65;&#x42;&#x20AC;&#x1F600;", u"AB\u20AC\U0001F600"},
      {"CDATA", "x<![CDATA[<not> & markup]]>y", u"x<not> & markupy"},
      {"comments and processing instructions", "a<!-- <b> -->b<?note skip?>c", u"abc"},
      {"UTF-8 text", "caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
      {"CR LF and CR line ends", "a\r\nb\rc\nd", u"a\nb\nc\nd"},
      {"white space only is empty", " \n\t ", u""},
      {"blanks around text stay", "  x  ", u"  x  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CComPtr<IIviConfigStore> store = Load(StoreWithSession("<DriverSetup>" + c.value + "</DriverSetup>"));
    CComPtr<IIviDriverSession> session;
    ASSERT_EQ(store->GetDriverSession(CComBSTR("S"), &session), S_OK);
    EXPECT_EQ(Wide(session.p, &IIviDriverSession::get_DriverSetup), c.expected);
  }
}

// In each case a prefix comes before the root. The cases are a UTF-8 byte-order mark with a
// declaration in single quotes, a declared ISO-8859-1 encoding where the single byte 0xE9 is é,
// and US-ASCII spelled in lower case with blanks around the '='.
TEST_F(ConfigStoreTest, TheDeclaredEncodingAByteOrderMarkAndAttributeFormsAreAccepted) {
  const struct {
    const char* label;
    std::string prefix;
    std::string name;  // bytes of the session's name in the file
    std::u16string expected;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF<?xml version='1.0'?>", "S\xC3\xA9", u"S\u00E9"},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "S\xE9", u"S\u00E9"},
      {"US-ASCII", "<?xml version=\"1.0\" encoding = 'us-ascii' ?>", "S", u"S"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The id attribute has blanks around '=', single quotes and an entity. The idref in double
    // quotes matches it only after both values are decoded to the same text, x&1.
    CComPtr<IIviConfigStore> store = Load(c.prefix +
                                          "\n<IviConfigStore><DriverSessions><IviDriverSession id = 'x&amp;1' >"
                                          "<Name>" +
                                          c.name +
                                          "</Name></IviDriverSession></DriverSessions>"
                                          "<LogicalNames><IviLogicalName id=\"l\"><Name>L</Name>"
                                          "<IviDriverSession idref=\"x&amp;1\"/></IviLogicalName>"
                                          "</LogicalNames></IviConfigStore>");
    CComPtr<IIviDriverSession> session;
    // The session is reached through the logical name L, so the lookup also exercises that idref
    // resolution.
    ASSERT_EQ(store->GetDriverSession(CComBSTR("L"), &session), S_OK);
    EXPECT_EQ(Wide(session.p, &IIviSession::get_Name), c.expected);
  }
}

// ---------------------------------------------------------------- ids and references
TEST_F(ConfigStoreTest, ReferencesAreResolvedWhereverTheObjectStands) {
  // Sessions and logical names come before the objects they name.
  CComPtr<IIviConfigStore> store = Load(R"(<IviConfigStore>
    <LogicalNames>
      <IviLogicalName id="l1"><Name>Shared</Name><IviDriverSession idref="s2"/></IviLogicalName>
    </LogicalNames>
    <DriverSessions>
      <IviDriverSession id="s1"><Name>Shared</Name><IviHardwareAsset idref="a1"/><IviSoftwareModuleRef idref="m1"/></IviDriverSession>
      <IviDriverSession id="s2"><Name>Bare</Name></IviDriverSession>
    </DriverSessions>
    <HardwareAssets><IviHardwareAsset id="a1"><Name>A</Name><IOResourceDescriptor>GPIB0::7::INSTR</IOResourceDescriptor></IviHardwareAsset></HardwareAssets>
    <SoftwareModules><IviSoftwareModule id="m1"><Name>mod</Name></IviSoftwareModule></SoftwareModules>
  </IviConfigStore>)");

  // A logical name wins over a driver session of the same name.
  CComPtr<IIviDriverSession> byLogicalName;
  // Shared resolves through l1 to s2, whose name is Bare, even though s1 also carries the name
  // Shared and comes first among the sessions.
  ASSERT_EQ(store->GetDriverSession(CComBSTR("Shared"), &byLogicalName), S_OK);
  EXPECT_EQ(Text(byLogicalName.p, &IIviSession::get_Name), "Bare");
  // A session without an asset or a module answers null for them.
  EXPECT_FALSE(Object(byLogicalName.p, &IIviSession::get_HardwareAsset));
  EXPECT_FALSE(Object(byLogicalName.p, &IIviSession::get_SoftwareModule));
  // Missing switches take the IVI defaults.
  EXPECT_EQ(Value(byLogicalName.p, &IIviDriverSession::get_Cache), VARIANT_TRUE);
  EXPECT_EQ(Value(byLogicalName.p, &IIviDriverSession::get_RangeCheck), VARIANT_TRUE);
  EXPECT_EQ(Value(byLogicalName.p, &IIviDriverSession::get_Simulate), VARIANT_FALSE);

  // Declared here but filled from the second store below.
  CComPtr<IIviDriverSession> full;
  CComPtr<IIviSoftwareModuleCollection> modules = Object(store.p, &IIviConfigStore::get_SoftwareModules);
  ASSERT_EQ(Count(modules.p), 1);
  // The module m1 comes last in the file yet is still read and listed.
  CComPtr<IIviSoftwareModule> module = ItemAt(modules.p, CComVariant(1));
  EXPECT_EQ(Text(module.p, &IIviSoftwareModule::get_Name), "mod");
  // The asset of the session named Shared is reached only through a store
  // where no logical name shadows it.
  CComPtr<IIviConfigStore> second = Load(R"(<IviConfigStore>
    <DriverSessions><IviDriverSession id="s1"><Name>Shared</Name><IviHardwareAsset idref="a1"/></IviDriverSession></DriverSessions>
    <HardwareAssets><IviHardwareAsset id="a1"><Name>A</Name><IOResourceDescriptor>GPIB0::7::INSTR</IOResourceDescriptor></IviHardwareAsset></HardwareAssets>
  </IviConfigStore>)");
  // In this store Shared names only s1, whose idref a1 points forward to the asset listed after
  // the sessions.
  ASSERT_EQ(second->GetDriverSession(CComBSTR("Shared"), &full), S_OK);
  CComPtr<IIviHardwareAsset> asset = Object(full.p, &IIviSession::get_HardwareAsset);
  ASSERT_TRUE(asset);
  EXPECT_EQ(Text(asset.p, &IIviHardwareAsset::get_IOResourceDescriptor), "GPIB0::7::INSTR");
}

TEST_F(ConfigStoreTest, ObjectsKeepTheirContentsAfterTheStoreIsGoneOrReloaded) {
  CComPtr<IIviConfigStore> store = Load(kExampleStore);
  CComPtr<IIviDriverSession> session;
  ASSERT_EQ(store->GetDriverSession(CComBSTR("Scope1"), &session), S_OK);
  // The collection is taken before the reload, so both it and the session must outlive what the
  // store held.
  CComPtr<IIviVirtualNameCollection> names = Object(session.p, &IIviSession::get_VirtualNames);
  // Reloading from an empty root replaces the store's content, and then the last store reference
  // is dropped; the session and its collection must still answer from their own data.
  ASSERT_EQ(Deserialize(store.p, Write("other.xml", "<IviConfigStore/>")), S_OK);
  store.Release();
  EXPECT_EQ(Text(session.p, &IIviSession::get_Name), "BenchScopeSession");
  EXPECT_EQ(Count(names.p), 2);
}

// ---------------------------------------------------------------- malformed files
struct MalformedCase {
  // line is the 1-based line the description must name. problem need only appear inside the
  // description, so some cases give just its tail.
  const char* label;
  std::string content;
  int line;
  std::string problem;
};

TEST_F(ConfigStoreTest, AMalformedFileIsRefusedWithItsLineAndWhatIsWrong) {
  // The root plus 64 nested <X> make 65 levels, one past the limit. The expected problem is the
  // depth, not the end tags that are never written.
  std::string deep = "<IviConfigStore>";
  for (int i = 0; i < 64; ++i) deep += "<X>";
  const MalformedCase cases[] = {
      {"no element", "hello", 1, "the file does not start with an element"},
      {"empty file", "", 1, "the file holds no element"},
      {"end tag", "<IviConfigStore>\n<Name>x</Nmae>\n</IviConfigStore>", 2,
       "the end tag </Nmae> does not match the start tag <Name> of line 2"},
      {"not closed", "<IviConfigStore>\n<DriverSessions>\n", 2,
       "the element <DriverSessions> that starts here is not closed"},
      {"unknown entity", "<IviConfigStore>\n\n<Name>&nbsp;</Name></IviConfigStore>", 3,
       "the entity &nbsp; is not defined"},
      {"bare ampersand", "<IviConfigStore><Name>A & B</Name></IviConfigStore>", 1,
       "an '&' that starts no entity or character reference"},
      {"reference to a control character", "<IviConfigStore><Name>&#1;</Name></IviConfigStore>", 1,
       "the character reference &#1; names no character that XML allows"},
      {"document type", "<!DOCTYPE x [<!ENTITY a \"b\">]>\n<IviConfigStore/>", 1,
       "document type declarations are not supported"},
      {"attribute twice", "<IviConfigStore>\n<A id=\"1\" id=\"2\"/></IviConfigStore>", 2,
       "the attribute id appears twice in <A>"},
      {"unquoted attribute", "<IviConfigStore><A id=1/></IviConfigStore>", 1,
       "the value of the attribute id of <A> is not in quotes"},
      {"second root", "<IviConfigStore/>\n<IviConfigStore/>", 2,
       "a second root element follows the root element <IviConfigStore>"},
      {"wrong root", "<Store/>", 1, "the root element is <Store>; a configuration store's root is <IviConfigStore>"},
      {"invalid UTF-8", "<IviConfigStore>\r\n<Name>\xC3\x28</Name></IviConfigStore>", 2,
       "the bytes are not valid UTF-8"},
      {"control character", "<IviConfigStore>\n<Name>\x01</Name></IviConfigStore>", 2,
       "the character U+0001 is not allowed in XML"},
      {"unsupported encoding", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><IviConfigStore/>", 1,
       "the encoding \"Shift_JIS\" is not supported"},
      {"UTF-16", std::string("\xFF\xFE<\0I\0", 6), 1, "the file is in UTF-16"},
      {"too deep", deep, 1, "elements are nested more than 64 levels deep"},
      {"id twice",
       "<IviConfigStore>\n<HardwareAssets><IviHardwareAsset id=\"p1\"><Name>A</Name></IviHardwareAsset>\n"
       "<IviHardwareAsset id=\"p1\"><Name>B</Name></IviHardwareAsset></HardwareAssets></IviConfigStore>",
       3, "the id \"p1\" is used twice (also on line 2)"},
      {"idref to nothing", StoreWithSession("\n<IviHardwareAsset idref=\"p99\"/>"), 4,
       "the idref \"p99\" of <IviHardwareAsset> names no object"},
      {"idref to the wrong class", StoreWithSession("<IviSoftwareModuleRef idref=\"a1\"/>"), 3,
       "the idref \"a1\" of <IviSoftwareModuleRef> names a <IviHardwareAsset> (line 2)"},
      {"session without name",
       "<IviConfigStore><DriverSessions>\n<IviDriverSession/></DriverSessions></IviConfigStore>", 2,
       "<IviDriverSession> has no <Name>"},
      {"switch not a boolean", StoreWithSession("\n<Simulate>yes</Simulate>"), 4,
       "<Simulate> of <IviDriverSession> \"S\" is not a boolean (0, 1, true or false): \"yes\""},
      {"integer with garbage", StoreWithSettings("<IviInteger><Name>N</Name>\n<Value>12x</Value></IviInteger>"), 4,
       "<Value> of <IviInteger> \"N\" is not a 32-bit integer: \"12x\""},
      {"integer beyond 32 bits", StoreWithSettings("<IviInteger><Name>N</Name><Value>2147483648</Value></IviInteger>"),
       3, "is not a 32-bit integer: \"2147483648\""},
      {"real that is no number", StoreWithSettings("<IviReal><Name>R</Name><Value>1,5</Value></IviReal>"), 3,
       "<Value> of <IviReal> \"R\" is not a number: \"1,5\""},
      {"boolean without value", StoreWithSettings("\n<IviBoolean><Name>B</Name></IviBoolean>"), 4,
       "<IviBoolean> \"B\" has no <Value>"},
      {"type that does not match", StoreWithSettings("<IviString><Name>M</Name>\n<Type>Integer</Type></IviString>"), 4,
       "<IviString> \"M\" has the <Type> \"Integer\"; an <IviString> has the type String"},
      {"element inside a value", StoreWithSession("<DriverSetup>a\n<b/></DriverSetup>"), 4,
       "<DriverSetup> of <IviDriverSession> \"S\" holds the element <b>; it may hold text only"},
      {"range without StartingPhysicalIndex",
       StoreWithSession("<VirtualNames><IviVirtualName><Name>V</Name><VirtualRanges>\n"
                        "<IviVirtualRange><Min>1</Min><Max>2</Max></IviVirtualRange>"
                        "</VirtualRanges></IviVirtualName></VirtualNames>"),
       4, "<IviVirtualRange> has no <StartingPhysicalIndex>"},
      {"range too wide",
       StoreWithSession("<VirtualNames><IviVirtualName><Name>V</Name><VirtualRanges>\n"
                        "<IviVirtualRange><Name>R</Name><Min>0</Min><Max>65536</Max>"
                        "<StartingPhysicalIndex>0</StartingPhysicalIndex></IviVirtualRange>"
                        "</VirtualRanges></IviVirtualName></VirtualNames>"),
       4, "<IviVirtualRange> \"R\" of <IviVirtualName> \"V\" spans 65537 numbers; a range may span at most 65536"},
      {"range over the whole 32-bit span",
       StoreWithSession("<VirtualNames><IviVirtualName><Name>V</Name><VirtualRanges>\n"
                        "<IviVirtualRange><Min>-2147483648</Min><Max>2147483647</Max>"
                        "<StartingPhysicalIndex>0</StartingPhysicalIndex></IviVirtualRange>"
                        "</VirtualRanges></IviVirtualName></VirtualNames>"),
       4, "spans 4294967296 numbers"},
  };
  // A span is Max - Min + 1: 0 to 65536 spans 65537, and INT32_MIN to INT32_MAX spans 4294967296,
  // more than 32 bits can hold. 2147483648 is one above the largest 32-bit integer. The UTF-16
  // content is built with an explicit length of 6 because its bytes contain nulls.
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Failure failure = LoadFailure(c.content);
    // Every malformed file gives the same kConfigStoreInvalidFile code; the cases differ only in
    // their description.
    EXPECT_EQ(failure.hr, zv::kConfigStoreInvalidFile);
    // The description starts with the file path and line from At(), followed by the problem.
    EXPECT_THAT(failure.description, StartsWith(At(c.line)));
    EXPECT_THAT(failure.description, HasSubstr(c.problem));
  }
}

TEST_F(ConfigStoreTest, TheLimitsThemselvesAreAccepted) {
  std::string deep = "<IviConfigStore>";
  // The root plus 63 nested <X> is 64 levels, exactly the limit, and every element is closed.
  for (int i = 0; i < 63; ++i) deep += "<X>";
  for (int i = 0; i < 63; ++i) deep += "</X>";
  deep += "</IviConfigStore>";
  // Load itself checks that the load returned S_OK; the pointer tested here is non-null even when
  // the load fails.
  EXPECT_TRUE(Load(deep));

  // For the first range, Max - Min + 1 = -2147418113 - (-2147483648) + 1 = 65536, exactly the
  // widest span allowed, with StartingPhysicalIndex at INT32_MAX. The second range has Min 5 above
  // Max 4 and is still accepted.
  CComPtr<IIviConfigStore> store = Load(StoreWithSession(
      "<VirtualNames><IviVirtualName><Name>V</Name><VirtualRanges>"
      "<IviVirtualRange><Min>-2147483648</Min><Max>-2147418113</Max><StartingPhysicalIndex>2147483647</"
      "StartingPhysicalIndex></IviVirtualRange>"
      "<IviVirtualRange><Min>5</Min><Max>4</Max><StartingPhysicalIndex>0</StartingPhysicalIndex></IviVirtualRange>"
      "</VirtualRanges></IviVirtualName></VirtualNames>"));
  CComPtr<IIviDriverSession> session;
  ASSERT_EQ(store->GetDriverSession(CComBSTR("S"), &session), S_OK);
  CComPtr<IIviVirtualName> name = ItemAt(Object(session.p, &IIviSession::get_VirtualNames).p, CComVariant(1));
  CComPtr<IIviVirtualRangeCollection> ranges = Object(name.p, &IIviVirtualName::get_VirtualRanges);
  ASSERT_EQ(Count(ranges.p), 2);
  CComPtr<IIviVirtualRange> widest = ItemAt(ranges.p, CComVariant(1));
  EXPECT_EQ(Value(widest.p, &IIviVirtualRange::get_Min), INT32_MIN);
  // INT32_MIN + 65535 is -2147418113, the Max written in the file.
  EXPECT_EQ(Value(widest.p, &IIviVirtualRange::get_Max), INT32_MIN + 65535);
}

TEST_F(ConfigStoreTest, AFailedLoadKeepsWhatTheStoreHeld) {
  CComPtr<IIviConfigStore> store = Load(kExampleStore);
  const std::string good = Text(store.p, &IIviConfigStore::get_ActualLocation);
  // The root of this file is never closed, so the load fails. The store must keep the content and
  // ActualLocation of the earlier good load.
  EXPECT_EQ(Deserialize(store.p, Write("broken.xml", "<IviConfigStore>")), zv::kConfigStoreInvalidFile);
  // Drops the error object set by the failed load, so later checks start without it.
  TakeErrorDescription();
  EXPECT_EQ(Text(store.p, &IIviConfigStore::get_ActualLocation), good);
  CComPtr<IIviDriverSession> session;
  EXPECT_EQ(store->GetDriverSession(CComBSTR("Scope1"), &session), S_OK);
}

// ---------------------------------------------------------------- unreadable files
TEST_F(ConfigStoreTest, AFileThatCannotBeReadIsNamedWithTheReason) {
  // The four paths are a folder, a named pipe made with mkfifo, a file one byte past
  // kMaxConfigStoreFileSize and a path that is never created.
  const std::string dir = (m_dir.Path() / "folder").string();
  fs::create_directories(dir);
  const std::string fifo = (m_dir.Path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (m_dir.Path() / "big.xml").string();
  { std::ofstream out(big, std::ios::binary); }
  // resize_file extends the empty file with zero bytes, so the size limit is reached without
  // writing any content.
  fs::resize_file(big, zv::kMaxConfigStoreFileSize + 1);
  const std::string missing = (m_dir.Path() / "missing.xml").string();

  const struct {
    const char* label;
    std::string path;
    HRESULT hr;
    const char* why;
  } cases[] = {
      {"missing", missing, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "the file does not exist"},
      {"folder", dir, E_ACCESSDENIED, "it is not a regular file"},
      {"pipe", fifo, E_ACCESSDENIED, "it is not a regular file"},
      {"too large", big, HRESULT_FROM_WIN32(223), "it is larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Failure failure = FailureOf(NewStore(), c.path);
    EXPECT_EQ(failure.hr, c.hr);
    // Unreadable files get a message with no line number, just "cannot be read: " and the reason,
    // unlike malformed files.
    EXPECT_EQ(failure.description, "IVI configuration store " + c.path + " cannot be read: " + c.why);
  }

  CComPtr<IIviConfigStore> store = NewStore();
  // A null BSTR, an empty one and a 3-unit one holding a null in the middle are all refused as
  // invalid arguments. CComBSTR(3, withNull) keeps all three units, so the embedded null really
  // reaches Deserialize.
  EXPECT_EQ(store->Deserialize(nullptr), E_INVALIDARG);
  EXPECT_EQ(store->Deserialize(CComBSTR("")), E_INVALIDARG);
  const OLECHAR withNull[] = {u'a', u'\0', u'b'};
  EXPECT_EQ(store->Deserialize(CComBSTR(3, withNull)), E_INVALIDARG);
}

// ---------------------------------------------------------------- which file
TEST_F(ConfigStoreTest, TheServerIsInstalledOnlyWhileAStoreFileIsThere) {
  // IVIROOTDIR from SetUp makes the master location root/Data/IviConfigurationStore.xml, and with
  // the default variable removed the process default is empty.
  const std::string master = (m_dir.Path() / "root" / "Data" / "IviConfigurationStore.xml").string();
  EXPECT_EQ(zv::IviConfigStoreMasterLocation(), master);
  EXPECT_EQ(zv::IviConfigStoreProcessDefaultLocation(), "");

  CComPtr<IIviConfigStore> store;
  // With no file at the master location the class counts as not registered, and the out pointer
  // stays null.
  EXPECT_EQ(CoCreateInstance(CLSID_IviConfigStore, nullptr, CLSCTX_ALL, IID_IIviConfigStore,
                             reinterpret_cast<void**>(&store)),
            REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(store);

  // Writing the master store is enough for creation to succeed.
  WriteFile(master, kExampleStore);
  ASSERT_EQ(CoCreateInstance(CLSID_IviConfigStore, nullptr, CLSCTX_ALL, IID_IIviConfigStore,
                             reinterpret_cast<void**>(&store)),
            S_OK);
  EXPECT_EQ(Text(store.p, &IIviConfigStore::get_MasterLocation), master);
  EXPECT_EQ(Text(store.p, &IIviConfigStore::get_ProcessDefaultLocation), "");
  EXPECT_EQ(Deserialize(store.p, master), S_OK);
  // The store answers ISupportErrorInfo for its own interface, which tells callers to fetch the
  // error object after a failure.
  CComQIPtr<ISupportErrorInfo> support(store.p);
  ASSERT_TRUE(support);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IIviConfigStore), S_OK);
}

TEST_F(ConfigStoreTest, TheProcessDefaultComesFirstAndIsNeverReplacedByTheMaster) {
  const std::string master = (m_dir.Path() / "root" / "Data" / "IviConfigurationStore.xml").string();
  WriteFile(master, kExampleStore);
  const std::string own = Write("own.xml", "<IviConfigStore><Name>own</Name></IviConfigStore>");

  // Unset and empty both read back as empty. A set value is reported as given even when the file
  // it names is missing, and the master location is the same in every case.
  const struct {
    const char* label;
    std::optional<std::string> processDefault;
    std::string expected;  // the process default location read back
  } cases[] = {
      {"unset", std::nullopt, ""},
      {"empty counts as unset", "", ""},
      {"set", own, own},
      {"set to a missing file", (m_dir.Path() / "none.xml").string(), (m_dir.Path() / "none.xml").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv env;
    env.Set(zv::kIviConfigServerDefaultVariable, c.processDefault);
    CComPtr<IIviConfigStore> store;
    // Creation succeeds in every case because the master file exists.
    ASSERT_EQ(CoCreateInstance(CLSID_IviConfigStore, nullptr, CLSCTX_ALL, IID_IIviConfigStore,
                               reinterpret_cast<void**>(&store)),
              S_OK);
    EXPECT_EQ(Text(store.p, &IIviConfigStore::get_ProcessDefaultLocation), c.expected);
    EXPECT_EQ(Text(store.p, &IIviConfigStore::get_MasterLocation), master);
  }

  // A process default whose file is missing still makes the server installed.
  fs::remove(master);
  // With the master removed only the process default remains, and a variable naming a missing file
  // still makes IsIviConfigServerInstalled true.
  ScopedEnv env;
  env.Set(zv::kIviConfigServerDefaultVariable, (m_dir.Path() / "none.xml").string());
  EXPECT_TRUE(zv::IsIviConfigServerInstalled());
}

TEST_F(ConfigStoreTest, TheRegistryCanNameTheDataFolderOrTheMasterStore) {
  const std::string registry = (m_dir.Path() / "registry.txt").string();
  const std::string data = (m_dir.Path() / "data").string();
  const std::string named = (m_dir.Path() / "elsewhere" / "master.xml").string();
  // A key line lists a root and its subkey names, and a value line gives a name, the type sz and
  // the string. IviDataDir names the folder that holds IviConfigurationStore.xml. A MasterStore
  // value under CONFIGURATIONSERVER names the master file itself, and in the second case it wins
  // over IviDataDir even though both are set.
  const struct {
    const char* label;
    std::string lines;
    std::string expected;
  } cases[] = {
      {"IviDataDir", "key \"HKEY_LOCAL_MACHINE\" \"SOFTWARE\" \"IVI\"\nvalue \"IviDataDir\" sz \"" + data + "\"\n",
       data + "/IviConfigurationStore.xml"},
      {"MasterStore",
       "key \"HKEY_LOCAL_MACHINE\" \"SOFTWARE\" \"IVI\"\nvalue \"IviDataDir\" sz \"" + data +
           "\"\nkey \"HKEY_LOCAL_MACHINE\" \"SOFTWARE\" \"IVI\" \"CONFIGURATIONSERVER\"\nvalue \"MasterStore\" sz \"" +
           named + "\"\n",
       named},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The first line is the file's header; ResetRegistry is then called with this file.
    WriteFile(registry, "zvscope-registry 1\n" + c.lines);
    zv::ResetRegistry(registry);
    // The location is computed whether or not the file exists.
    EXPECT_EQ(zv::IviConfigStoreMasterLocation(), c.expected);
    // Installation follows the file: false until it is written, true after. WriteFile creates the
    // elsewhere folder for the MasterStore case.
    EXPECT_FALSE(zv::IsIviConfigServerInstalled());
    WriteFile(c.expected, "<IviConfigStore/>");
    EXPECT_TRUE(zv::IsIviConfigServerInstalled());
  }
}

}  // namespace
