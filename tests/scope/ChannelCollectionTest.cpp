// The driver's channel collection (IIviScopeChannels Count and Name) as a
// client meets it through the COM object: a simulated session's twenty
// channel objects in order, names the configuration store maps, indexes
// outside the list; and the collection operations of a driver that has no
// channel objects (before Initialize, after Close). The names an instrument
// reports are checked against the emulator with identification.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "scope/ZorvekScope.h"
#include "tests/core/LifecycleTestSupport.h"
#include "tests/scope/ScopeObjectTest.h"

namespace {

using lifecycle::Bstr;
using lifecycle::TakeErrorText;
using lifecycle::Text;

constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701D);

// prefix1 .. prefix<count>, made independently of the driver.
void AppendNumbered(std::vector<std::string>& names, const char* prefix, int count) {
  for (int i = 1; i <= count; ++i) names.push_back(prefix + std::to_string(i));
}

class ChannelCollectionTest : public zv::test::ScopeObjectTest<IIviScopeChannels> {
 protected:
  void InitializeSimulated() {
    const Bstr resource("TCPIP0::127.0.0.1::1::SOCKET");
    const Bstr options("Simulate=True");
    ASSERT_EQ(S_OK, Driver()->Initialize(resource.value, VARIANT_TRUE, VARIANT_FALSE, options.value))
        << TakeErrorText();
  }

  // The name at the index through the COM object; "<null>" when none came back.
  std::string NameAt(LONG index, HRESULT expected = S_OK) {
    BSTR name = nullptr;
    EXPECT_EQ(expected, m_interface->get_Name(index, &name)) << index;
    const std::string text = Text(name);
    SysFreeString(name);
    return text;
  }
};

TEST_F(ChannelCollectionTest, ASimulatedSessionHasTwentyChannelsNamedInOrder) {
  InitializeSimulated();
  LONG count = -1;
  ASSERT_EQ(S_OK, m_interface->get_Count(&count));
  EXPECT_EQ(20, count);

  std::vector<std::string> expected;
  AppendNumbered(expected, "C", 8);
  AppendNumbered(expected, "F", 4);
  AppendNumbered(expected, "M", 4);
  AppendNumbered(expected, "Z", 4);
  std::vector<std::string> names;
  for (LONG index = 1; index <= count; ++index) names.push_back(NameAt(index));
  EXPECT_EQ(expected, names);
}

TEST_F(ChannelCollectionTest, AnIndexOutsideTheListIsAnInvalidValueForIndex) {
  InitializeSimulated();
  const LONG indexes[] = {0, 21, -1, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()};
  for (const LONG index : indexes) {
    EXPECT_EQ("<null>", NameAt(index, kInvalidValue));
    EXPECT_EQ("ZorvekScope: Invalid value (" + std::to_string(index) + ") for method get_Name, parameter Index.",
              TakeErrorText());
  }
  // The ends of the list are inside it.
  EXPECT_EQ("C1", NameAt(1));
  EXPECT_EQ("Z4", NameAt(20));
}

TEST_F(ChannelCollectionTest, NamesAreThoseTheConfigurationStoreGivesTheChannels) {
  InitializeSimulated();
  m_scope->m_softwareModuleNames["Channel!!C2"] = "Probe2";
  m_scope->m_softwareModuleNames["Channel!!M1"] = "Reference";
  EXPECT_EQ("C1", NameAt(1));
  EXPECT_EQ("Probe2", NameAt(2));
  EXPECT_EQ("Reference", NameAt(13));
}

TEST_F(ChannelCollectionTest, WithoutChannelObjectsTheEntriesRefuseAndTheOperationsAnswerUnexpected) {
  // Through the entries: the driver is not initialised.
  LONG count = 7;
  EXPECT_EQ(kNotInitialized, m_interface->get_Count(&count));
  EXPECT_EQ(7, count);

  // The operations themselves: no channel objects, no out value.
  EXPECT_EQ(E_UNEXPECTED, m_scope->GetChannelCount(&count));
  EXPECT_EQ(7, count);
  BSTR name = nullptr;
  EXPECT_EQ(E_UNEXPECTED, m_scope->GetChannelName(1, &name));
  EXPECT_EQ(nullptr, name);
  EXPECT_EQ(E_POINTER, m_scope->GetChannelCount(nullptr));
  EXPECT_EQ(E_POINTER, m_scope->GetChannelName(1, nullptr));

  // After Close the channel objects are gone again.
  InitializeSimulated();
  ASSERT_EQ(S_OK, Driver()->Close());
  EXPECT_EQ(kNotInitialized, m_interface->get_Name(1, &name));
  EXPECT_EQ(nullptr, name);
  EXPECT_EQ(E_UNEXPECTED, m_scope->GetChannelCount(&count));
  EXPECT_EQ(7, count);
}

}  // namespace
