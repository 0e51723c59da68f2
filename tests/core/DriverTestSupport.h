// A driver object outside COM for the tests of the driver's own parts: it
// answers no interface, its reference count is fixed, it has no I/O session
// and no children, and every hook succeeds. The test's driver derives from it
// and gives the error reporter.
#pragma once

#include "core/Driver.h"

namespace zv::test {

class StandAloneDriver : public CDriver {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnFinalConstruct() override { return S_OK; }
  void OnFinalRelease() override {}
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }
  IIoSession* GetIoSession() override { return nullptr; }
  const CString& GetClassName() override {
    static const CString name("TestDriver");
    return name;
  }
  const CChildDescriptor* const* GetChildDescriptors() override {
    static const CChildDescriptor* const none[] = {nullptr};
    return none;
  }
};

}  // namespace zv::test
