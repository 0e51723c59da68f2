// Interfaces and a COM class for the tests of the object framework and the
// COM runtime: an object with two interfaces that counts its instances and
// whose FinalConstruct result the test chooses.
#pragma once

#include <atomic>

#include "platform/ComObject.h"

namespace comtest {

struct IFoo : IUnknown {
  virtual int Foo() = 0;

 protected:
  ~IFoo() = default;
};

struct IBar : IUnknown {
  virtual int Bar() = 0;

 protected:
  ~IBar() = default;
};

inline constexpr IID IID_IFoo{0x6B1D0A01, 0x2C3E, 0x4F50, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0x01}};
inline constexpr IID IID_IBar{0x6B1D0A02, 0x2C3E, 0x4F50, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0x02}};
// An interface that no test object has.
inline constexpr IID IID_IMissing{0x6B1D0A03, 0x2C3E, 0x4F50, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0x03}};

}  // namespace comtest

ZV_DECLARE_IID(comtest::IFoo, comtest::IID_IFoo)
ZV_DECLARE_IID(comtest::IBar, comtest::IID_IBar)

namespace comtest {

inline std::atomic<int> g_liveThings{0};
inline std::atomic<int> g_finalReleases{0};
// What the next FinalConstruct returns (set by a test, reset by its fixture).
inline std::atomic<HRESULT> g_finalConstructResult{S_OK};

class CThing : public IFoo, public IBar, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CThing)
  COM_INTERFACE_ENTRY(IFoo)
  COM_INTERFACE_ENTRY(IBar)
  END_COM_MAP()

  CThing() { ++g_liveThings; }
  ~CThing() { --g_liveThings; }

  HRESULT FinalConstruct() {
    // A reference taken and dropped here must not destroy the object.
    IFoo* self = nullptr;
    if (SUCCEEDED(InternalQueryInterface(IID_IFoo, reinterpret_cast<void**>(&self)))) self->Release();
    return g_finalConstructResult.load();
  }
  void FinalRelease() { ++g_finalReleases; }

  int Foo() override { return 1; }
  int Bar() override { return 2; }
};

// The object's reference count, read by an AddRef/Release pair.
inline ULONG RefCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

}  // namespace comtest
