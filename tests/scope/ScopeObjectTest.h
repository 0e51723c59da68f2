// A test fixture holding the driver object as a client creates it, with one
// of its interfaces: made in SetUp with no installed configuration store,
// closed (when a test left it initialised) and released in TearDown.
#pragma once

#include <gtest/gtest.h>

#include "scope/ZorvekScope.h"
#include "tests/core/LifecycleTestSupport.h"

namespace zv::test {

template <class Interface>
class ScopeObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lifecycle::UseNoInstalledConfiguration();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(S_OK, CComObject<ZorvekScope>::CreateInstance(&m_scope));
    m_scope->AddRef();
    ASSERT_EQ(S_OK, m_scope->QueryInterface(zv::IidOf<Interface>::value, reinterpret_cast<void**>(&m_interface.p)));
  }
  void TearDown() override {
    if (m_scope != nullptr && m_scope->IsInitialized()) {
      EXPECT_EQ(S_OK, Driver()->Close());
    }
    m_interface.Release();
    if (m_scope != nullptr) m_scope->Release();
    CoUninitialize();
  }

  IIviDriver* Driver() { return static_cast<IZorvekScope*>(m_scope); }

  CComObject<ZorvekScope>* m_scope = nullptr;
  CComPtr<Interface> m_interface;
};

}  // namespace zv::test
