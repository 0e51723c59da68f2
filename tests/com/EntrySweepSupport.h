// What the generated sweep tables (com/<Class>EntrySweep.h) describe an entry
// with, and the storage their call thunks write to. The tests walk the rows:
// each row names the entry, the steps its table row gives it, the simulation
// default of a getter, its out parameters, and two thunks that call it through
// its interface with the test values of variant 0 and 1.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "platform/ComBstr.h"
#include "platform/ComTypes.h"
#include "platform/OleAuto.h"

namespace zv::entry {

enum class SweepSim { kNone, kGet, kPut };
// The kind of an out parameter (and of a simulated property's value).
enum class SweepOut { kLong, kDouble, kBool, kText, kInterface, kArray };

// The default of a simulated getter, in the member of its kind.
struct SweepDefault {
  LONG number = 0;
  double real = 0.0;
  const char* text = nullptr;
};

// The In values of the two test variants (a setter stores them).
inline constexpr LONG kSweepLongs[2] = {7, -3};
inline constexpr double kSweepDoubles[2] = {0.25, -1.5};
inline constexpr VARIANT_BOOL kSweepBools[2] = {VARIANT_TRUE, VARIANT_FALSE};
inline constexpr const char* kSweepTexts[2] = {"C2", "Ext"};

// The BSTR In value of a variant; owned here, valid for the whole process.
inline BSTR SweepText(int variant) {
  static const std::array<CComBSTR, 2> texts = {CComBSTR(kSweepTexts[0]), CComBSTR(kSweepTexts[1])};
  return texts[variant].m_str;
}

// Storage of the out parameters of one call: out parameter k of a kind writes
// to element k of that kind's array. Every element starts with a sentinel that
// no entry writes.
struct SweepValues {
  static constexpr size_t kSlots = 6;
  static constexpr LONG kLongSentinel = 0x5A5A5A5A;
  static constexpr double kDoubleSentinel = -12345.5;
  static constexpr VARIANT_BOOL kBoolSentinel = 0x1234;

  SweepValues() {
    longs.fill(kLongSentinel);
    doubles.fill(kDoubleSentinel);
    bools.fill(kBoolSentinel);
    texts.fill(TextSentinel());
    interfaces.fill(InterfaceSentinel());
    arrays.fill(ArraySentinel());
  }
  SweepValues(const SweepValues&) = delete;
  SweepValues& operator=(const SweepValues&) = delete;
  // Frees what an entry stored (strings, interfaces); sentinels stay.
  ~SweepValues() {
    for (BSTR& text : texts) {
      if (text != TextSentinel()) SysFreeString(text);
    }
    for (IUnknown* unknown : interfaces) {
      if (unknown != nullptr && unknown != InterfaceSentinel()) unknown->Release();
    }
  }

  // Sentinel pointers: addresses of static objects no entry hands out.
  static BSTR TextSentinel() {
    static OLECHAR text[] = u"sentinel";
    return text;
  }
  static IUnknown* InterfaceSentinel() {
    static char object;
    return reinterpret_cast<IUnknown*>(&object);
  }
  static SAFEARRAY* ArraySentinel() {
    static char array;
    return reinterpret_cast<SAFEARRAY*>(&array);
  }

  // Whether out parameter `index` of the kind still holds its sentinel.
  bool Untouched(SweepOut kind, size_t index) const {
    switch (kind) {
      case SweepOut::kLong: return longs[index] == kLongSentinel;
      case SweepOut::kDouble: return doubles[index] == kDoubleSentinel;
      case SweepOut::kBool: return bools[index] == kBoolSentinel;
      case SweepOut::kText: return texts[index] == TextSentinel();
      case SweepOut::kInterface: return interfaces[index] == InterfaceSentinel();
      case SweepOut::kArray: return arrays[index] == ArraySentinel();
    }
    return false;
  }

  // Out parameters whose bit is set are passed as null pointers.
  unsigned nullMask = 0;
  std::array<LONG, kSlots> longs{};
  std::array<double, kSlots> doubles{};
  std::array<VARIANT_BOOL, kSlots> bools{};
  std::array<BSTR, kSlots> texts{};
  std::array<IUnknown*, kSlots> interfaces{};
  std::array<SAFEARRAY*, kSlots> arrays{};
};

template <class C>
using SweepCall = std::function<HRESULT(SweepValues&, C*)>;

// One entry of class C.
template <class C>
struct SweepRow {
  const char* interfaceName;
  const char* methodName;
  const char* fullName;
  // The interface of C the thunks call through.
  const char* via;
  bool initCheck;
  SweepSim sim;
  // The kind of the simulated property's value (kLong when not simulated).
  SweepOut valueKind;
  SweepDefault fallback;
  bool hasCommand;
  const char* commandTemplate;
  const char* responseFormat;
  std::vector<const char*> outNames;
  std::vector<SweepOut> outKinds;
  // The call with the In values of variant 0 and of variant 1.
  std::array<SweepCall<C>, 2> call;
};

// A thunk calling through interface I of an object of class C.
template <class C, class I, class F>
SweepCall<C> MakeSweepCall(F function) {
  return [function](SweepValues& values, C* object) { return function(values, static_cast<I*>(object)); };
}

}  // namespace zv::entry
