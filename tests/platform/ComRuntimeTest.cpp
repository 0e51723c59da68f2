/*
 * Exercises the COM runtime: per-thread apartment initialisation, CoCreateInstance and
 * CoGetClassObject against the class table filled by zv::RegisterClassEntry, ProgID lookup,
 * component categories through ICatInformation, the global interface table, and per-thread error
 * objects. Before each test, ComRuntimeTest joins the multithreaded apartment and registers one
 * creatable class and one that is not creatable. Its TearDown revokes both, empties the thread's
 * error slot, uninitialises, and checks that the thread is no longer initialised and that no
 * CThing is alive. ComCategoryTest and ComGitTest build on it, releasing what they add before the
 * base TearDown runs. Work that must start on an uninitialised thread goes through OnNewThread.
 */
#include "platform/ComRuntime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ComObject.h"
#include "platform/OleAuto.h"
#include "tests/platform/ComTestObjects.h"

namespace {

using comtest::CThing;
using comtest::g_finalConstructResult;
using comtest::g_liveThings;
using comtest::IBar;
using comtest::IFoo;
using comtest::RefCount;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A non-null pointer preset into out parameters so a later check for null proves the call
// overwrote it; it is never released.
void* const kGarbage = reinterpret_cast<void*>(0x1234);

// The creatable class the fixture registers under two ProgIDs.
constexpr CLSID kClsThing{0x7C2E0B01, 0x3D4F, 0x4A61, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x01}};
// Registered with ProgIDs but not creatable, as a class whose objects only its module makes.
constexpr CLSID kClsInner{0x7C2E0B01, 0x3D4F, 0x4A61, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x02}};
// Never registered by the fixture; it serves as an absent class and for temporary registrations
// that each test revokes itself.
constexpr CLSID kClsUnknown{0x7C2E0B01, 0x3D4F, 0x4A61, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x03}};

// Has the creator signature the class table stores and forwards its arguments unchanged, so
// refusals such as aggregation come from CComCreator.
HRESULT CreateThing(IUnknown* outer, REFIID riid, void** ppv) {
  return CComCreator<CComObject<CThing>>::CreateInstance(outer, riid, ppv);
}

// Runs f on a new thread and waits for it.
template <class F>
void OnNewThread(F&& f) {
  // Joining before returning means the callable's expectations finish before the caller goes on
  // and the references it captured stay valid; the new thread starts with no apartment.
  std::thread(std::forward<F>(f)).join();
}

// The length comes from SysStringLen rather than a terminator; a null BSTR gives an empty string.
std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// The calling thread is in the multithreaded apartment and the two test
// classes are in the class table.
class ComRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(zv::RegisterClassEntry(kClsThing, "ZvTest.Thing", "ZvTest.Thing.1", &CreateThing), S_OK);
    // A null creator: the class has ProgIDs, but creating it answers CLASS_E_CLASSNOTAVAILABLE.
    ASSERT_EQ(zv::RegisterClassEntry(kClsInner, "ZvTest.Inner", "ZvTest.Inner.1", nullptr), S_OK);
  }
  void TearDown() override {
    // Undoes a test that made FinalConstruct fail.
    g_finalConstructResult = S_OK;
    EXPECT_EQ(zv::RevokeClassEntry(kClsThing), S_OK);
    EXPECT_EQ(zv::RevokeClassEntry(kClsInner), S_OK);
    IErrorInfo* left = nullptr;
    // GetErrorInfo hands over the slot's reference, so releasing it empties the slot before the
    // thread leaves the apartment.
    if (GetErrorInfo(0, &left) == S_OK) left->Release();
    CoUninitialize();
    // This would stay true if a test left an extra initialisation count behind.
    EXPECT_FALSE(zv::IsComInitialized());
    EXPECT_EQ(g_liveThings.load(), 0) << "an object outlived its test";
  }
};

// ---------------------------------------------------------------- apartments
enum class Op { Mta, Sta, Uninit };

struct InitStep {
  Op op;
  HRESULT hr;  // expected result of an initialisation
};

struct InitCase {
  const char* name;
  std::vector<InitStep> steps;
  // Whether the thread still counts as initialised after all steps.
  bool initialisedAfter;
};

TEST(ComApartment, CoInitializeExCountsPerThreadAndKeepsTheFirstModel) {
  const InitCase cases[] = {
      {"first call", {{Op::Mta, S_OK}}, true},
      {"again in the multithreaded model", {{Op::Mta, S_OK}, {Op::Mta, S_FALSE}}, true},
      {"again in the single-threaded model", {{Op::Sta, S_OK}, {Op::Sta, S_FALSE}}, true},
      {"multithreaded, then single-threaded", {{Op::Mta, S_OK}, {Op::Sta, RPC_E_CHANGED_MODE}}, true},
      {"single-threaded, then multithreaded", {{Op::Sta, S_OK}, {Op::Mta, RPC_E_CHANGED_MODE}}, true},
      {"balanced, then the other model", {{Op::Mta, S_OK}, {Op::Uninit, 0}, {Op::Sta, S_OK}}, true},
      {"one of two undone keeps the model",
       {{Op::Mta, S_OK}, {Op::Mta, S_FALSE}, {Op::Uninit, 0}, {Op::Sta, RPC_E_CHANGED_MODE}},
       true},
      {"changed mode adds no count", {{Op::Sta, S_OK}, {Op::Mta, RPC_E_CHANGED_MODE}, {Op::Uninit, 0}}, false},
      {"uninitialise without initialise", {{Op::Uninit, 0}, {Op::Mta, S_OK}}, true},
      {"both undone", {{Op::Sta, S_OK}, {Op::Sta, S_FALSE}, {Op::Uninit, 0}, {Op::Uninit, 0}}, false},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs on a fresh thread, so counts and the chosen model start from nothing.
    OnNewThread([&] {
      EXPECT_FALSE(zv::IsComInitialized());
      for (const InitStep& step : c.steps) {
        // CoUninitialize returns nothing to check.
        if (step.op == Op::Uninit) {
          CoUninitialize();
          continue;
        }
        const DWORD model = step.op == Op::Mta ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
        // Trace of "changed mode adds no count": STA gives S_OK and a count of 1, the refused MTA
        // call adds nothing, and one uninitialise brings the count to 0.
        EXPECT_EQ(CoInitializeEx(nullptr, model), step.hr);
      }
      // Any counts still left are undone by the loop below, so the thread ends uninitialised.
      EXPECT_EQ(zv::IsComInitialized(), c.initialisedAfter);
      while (zv::IsComInitialized()) CoUninitialize();
    });
  }
}

TEST(ComApartment, ArgumentsAndOtherThreads) {
  int reserved = 0;
  OnNewThread([&] {
    // A non-null reserved pointer is refused.
    EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
    EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
    // Neither refused call initialised the thread.
    EXPECT_FALSE(zv::IsComInitialized());
    // COINIT_DISABLE_OLE1DDE is accepted alongside the multithreaded model.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);  // CoInitialize is the single-threaded model
    // Another thread starts from nothing and picks its own model.
    OnNewThread([] {
      EXPECT_FALSE(zv::IsComInitialized());
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
      CoUninitialize();
    });
    // The nested thread's own initialisation left this thread's state alone.
    EXPECT_TRUE(zv::IsComInitialized());
    CoUninitialize();
  });
}

// ---------------------------------------------------------------- CoCreateInstance
struct CreateCase {
  const char* name;
  bool initialised;
  const CLSID* clsid;
  bool outer;
  DWORD context;
  const IID* iid;
  // When set, the call gets a null out pointer instead of &out.
  bool nullOut;
  HRESULT hr;
};

TEST_F(ComRuntimeTest, CoCreateInstanceResults) {
  const CreateCase cases[] = {
      {"created", true, &kClsThing, false, CLSCTX_ALL, &comtest::IID_IBar, false, S_OK},
      {"in-process server context", true, &kClsThing, false, CLSCTX_INPROC_SERVER, &IID_IUnknown, false, S_OK},
      {"thread not initialised", false, &kClsThing, false, CLSCTX_ALL, &comtest::IID_IFoo, false,
       CO_E_NOTINITIALIZED},
      {"unknown class", true, &kClsUnknown, false, CLSCTX_ALL, &IID_IUnknown, false, REGDB_E_CLASSNOTREG},
      {"local server only", true, &kClsThing, false, CLSCTX_LOCAL_SERVER, &IID_IUnknown, false,
       REGDB_E_CLASSNOTREG},
      {"outer unknown", true, &kClsThing, true, CLSCTX_ALL, &IID_IUnknown, false, CLASS_E_NOAGGREGATION},
      {"outer unknown, other interface", true, &kClsThing, true, CLSCTX_ALL, &comtest::IID_IFoo, false,
       CLASS_E_NOAGGREGATION},
      {"no such interface", true, &kClsThing, false, CLSCTX_ALL, &comtest::IID_IMissing, false, E_NOINTERFACE},
      {"null out pointer", true, &kClsThing, false, CLSCTX_ALL, &IID_IUnknown, true, E_POINTER},
      {"null out pointer, not initialised", false, &kClsThing, false, CLSCTX_ALL, &IID_IUnknown, true, E_POINTER},
      {"class that cannot be created", true, &kClsInner, false, CLSCTX_ALL, &IID_IUnknown, false,
       CLASS_E_CLASSNOTAVAILABLE},
  };
  // A live CThing used as the outer unknown; it keeps the live count at 1 throughout.
  CComPtr<IUnknown> outer;
  ASSERT_EQ(CreateThing(nullptr, IID_IUnknown, reinterpret_cast<void**>(&outer)), S_OK);
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto attempt = [&] {
      void* out = kGarbage;
      // CLSCTX_LOCAL_SERVER alone lacks the in-process bit, so the registered class is not found;
      // a null out pointer gives E_POINTER even on an uninitialised thread.
      const HRESULT hr =
          CoCreateInstance(*c.clsid, c.outer ? outer.p : nullptr, c.context, *c.iid, c.nullOut ? nullptr : &out);
      EXPECT_EQ(hr, c.hr);
      if (c.nullOut) return;
      if (FAILED(c.hr)) {
        EXPECT_EQ(out, nullptr);
      } else {
        ASSERT_NE(out, nullptr);
        // Two live objects: the outer one and the one just created, which holds exactly one
        // reference.
        EXPECT_EQ(g_liveThings.load(), 2);
        EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 0u);
      }
    };
    // Uninitialised cases need a thread that never joined an apartment, since the fixture's thread
    // has.
    if (c.initialised)
      attempt();
    else
      OnNewThread(attempt);
    EXPECT_EQ(g_liveThings.load(), 1) << "only the outer object may be alive";
  }
}

TEST_F(ComRuntimeTest, CreationFailureOfTheObjectIsTheResult) {
  // A FinalConstruct failure must reach the caller unchanged through the class table and the
  // creator.
  g_finalConstructResult = E_OUTOFMEMORY;
  CComPtr<IFoo> foo;
  EXPECT_EQ(foo.CoCreateInstance(kClsThing), E_OUTOFMEMORY);
  EXPECT_FALSE(foo);
  EXPECT_EQ(g_liveThings.load(), 0);
}

TEST_F(ComRuntimeTest, ThreadInAnotherApartmentStillCreates) {
  // As the C interface does: a single-threaded thread asked to join the
  // multithreaded apartment keeps its own and may create objects.
  OnNewThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CComPtr<IFoo> foo;
    EXPECT_EQ(foo.CoCreateInstance(kClsThing), S_OK);
    foo.Release();
    CoUninitialize();
    // Once the thread's only initialisation is undone, creation is refused.
    EXPECT_EQ(foo.CoCreateInstance(kClsThing), CO_E_NOTINITIALIZED);
  });
}

// ---------------------------------------------------------------- class objects
struct ClassObjectCase {
  const char* name;
  const CLSID* clsid;
  const IID* iid;
  bool serverInfo;
  HRESULT hr;
};

TEST_F(ComRuntimeTest, CoGetClassObjectResults) {
  // Only its address is used, as a non-null server-information pointer, which is refused.
  int serverInfo = 0;
  const ClassObjectCase cases[] = {
      {"class factory", &kClsThing, &IID_IClassFactory, false, S_OK},
      {"as IUnknown", &kClsThing, &IID_IUnknown, false, S_OK},
      {"not a class factory interface", &kClsThing, &IID_IDispatch, false, E_NOINTERFACE},
      {"unknown class", &kClsUnknown, &IID_IClassFactory, false, REGDB_E_CLASSNOTREG},
      {"class that cannot be created", &kClsInner, &IID_IClassFactory, false, CLASS_E_CLASSNOTAVAILABLE},
      {"remote server information", &kClsThing, &IID_IClassFactory, true, E_INVALIDARG},
  };
  for (const ClassObjectCase& c : cases) {
    SCOPED_TRACE(c.name);
    void* out = kGarbage;
    EXPECT_EQ(CoGetClassObject(*c.clsid, CLSCTX_ALL, c.serverInfo ? &serverInfo : nullptr, *c.iid, &out), c.hr);
    // On success the class object holds a reference the test must return.
    if (FAILED(c.hr))
      EXPECT_EQ(out, nullptr);
    else
      static_cast<IUnknown*>(out)->Release();
  }
  // A null out pointer is refused.
  EXPECT_EQ(CoGetClassObject(kClsThing, CLSCTX_ALL, nullptr, IID_IClassFactory, nullptr), E_POINTER);
  OnNewThread([] {
    void* out = kGarbage;
    // An uninitialised thread is refused, and the out pointer is nulled.
    EXPECT_EQ(CoGetClassObject(kClsThing, CLSCTX_ALL, nullptr, IID_IClassFactory, &out), CO_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);
  });
}

TEST_F(ComRuntimeTest, ClassObjectCreatesAndLocksTheServer) {
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(kClsThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // Read after the factory is obtained, so the changes below come only from the object and
  // LockServer.
  const LONG locks = zv::GetModuleLockCount();
  CComPtr<IBar> bar;
  ASSERT_EQ(factory->CreateInstance(nullptr, comtest::IID_IBar, reinterpret_cast<void**>(&bar)), S_OK);
  EXPECT_EQ(bar->Bar(), 2);
  // The live object holds one module lock.
  EXPECT_EQ(zv::GetModuleLockCount(), locks + 1);
  bar.Release();
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // With bar released, the one extra lock now comes from LockServer alone.
  EXPECT_EQ(zv::GetModuleLockCount(), locks + 1);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(zv::GetModuleLockCount(), locks);
}

TEST_F(ComRuntimeTest, ClassTableRegistration) {
  // Registration refuses what would make the table ambiguous.
  EXPECT_EQ(zv::RegisterClassEntry(CLSID_NULL, "ZvTest.Null", "", &CreateThing), E_INVALIDARG);
  // The global interface table's CLSID cannot be taken by a registration.
  EXPECT_EQ(zv::RegisterClassEntry(CLSID_StdGlobalInterfaceTable, "", "", &CreateThing), E_INVALIDARG);
  EXPECT_EQ(zv::RegisterClassEntry(kClsUnknown, "zvtest.thing", "", &CreateThing), E_INVALIDARG)
      << "a ProgID of another class, in other case";
  // The versioned ProgID already belongs to the inner class.
  EXPECT_EQ(zv::RegisterClassEntry(kClsUnknown, "ZvTest.Other", "ZvTest.Inner.1", &CreateThing), E_INVALIDARG);
  EXPECT_EQ(zv::RevokeClassEntry(kClsUnknown), REGDB_E_CLASSNOTREG) << "refused registrations add nothing";

  // Registering a class again replaces its entry: the inner class becomes creatable.
  ASSERT_EQ(zv::RegisterClassEntry(kClsInner, "ZvTest.Inner", "ZvTest.Inner.1", &CreateThing), S_OK);
  CComPtr<IFoo> foo;
  // The entry registered again with a creator replaces the one without, so creation now works.
  EXPECT_EQ(foo.CoCreateInstance(kClsInner), S_OK);
  foo.Release();

  // A revoked class is gone.
  ASSERT_EQ(zv::RegisterClassEntry(kClsUnknown, "ZvTest.Extra", "", &CreateThing), S_OK);
  EXPECT_EQ(foo.CoCreateInstance(kClsUnknown), S_OK);
  foo.Release();
  EXPECT_EQ(zv::RevokeClassEntry(kClsUnknown), S_OK);
  // A revoked class cannot be found.
  EXPECT_EQ(foo.CoCreateInstance(kClsUnknown), REGDB_E_CLASSNOTREG);
  CLSID clsid{};
  // Revoking also removes the class's ProgID.
  EXPECT_EQ(CLSIDFromProgID(u"ZvTest.Extra", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ComRuntimeTest, CreatorWithStateAndExceptions) {
  int calls = 0;
  // Empty ProgIDs and a capturing lambda as creator, showing the table keeps callables that carry
  // state.
  ASSERT_EQ(zv::RegisterClassEntry(kClsUnknown, "", "",
                                   [&calls](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
                                     // The second call throws; the runtime turns the exception
                                     // into an E_OUTOFMEMORY result instead of letting it escape.
                                     if (++calls == 2) throw std::bad_alloc();
                                     return CreateThing(outer, riid, ppv);
                                   }),
            S_OK);
  CComPtr<IFoo> foo;
  EXPECT_EQ(foo.CoCreateInstance(kClsUnknown), S_OK);
  foo.Release();
  EXPECT_EQ(foo.CoCreateInstance(kClsUnknown), E_OUTOFMEMORY);
  EXPECT_FALSE(foo);
  // The second creation did reach the creator.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(zv::RevokeClassEntry(kClsUnknown), S_OK);
}

// ---------------------------------------------------------------- ProgIDs
TEST_F(ComRuntimeTest, ProgIdRoundTrip) {
  LPOLESTR progId = nullptr;
  // With both ProgIDs registered, the versioned one is answered; the string comes from the task
  // allocator and is freed with CoTaskMemFree.
  ASSERT_EQ(ProgIDFromCLSID(kClsThing, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"ZvTest.Thing.1");
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
  EXPECT_EQ(clsid, kClsThing);
  CoTaskMemFree(progId);

  // Both registered forms resolve and case is ignored; an unregistered version, a bare prefix and
  // the empty string are refused.
  struct {
    const char16_t* progId;
    HRESULT hr;
    CLSID clsid;
  } const lookups[] = {
      {u"ZvTest.Thing", S_OK, kClsThing},
      {u"ZVTEST.THING.1", S_OK, kClsThing},
      {u"ZvTest.Inner.1", S_OK, kClsInner},
      {u"ZvTest.Thing.2", CO_E_CLASSSTRING, CLSID_NULL},
      {u"ZvTest", CO_E_CLASSSTRING, CLSID_NULL},
      {u"", CO_E_CLASSSTRING, CLSID_NULL},
  };
  for (const auto& l : lookups) {
    // Each char16_t is narrowed to char for the trace text; the names here are ASCII.
    SCOPED_TRACE(std::string(l.progId, l.progId + std::char_traits<char16_t>::length(l.progId)));
    // Preset so that a refusal can be seen to write CLSID_NULL.
    clsid = kClsUnknown;
    EXPECT_EQ(CLSIDFromProgID(l.progId, &clsid), l.hr);
    EXPECT_EQ(clsid, l.clsid);
  }

  // A class with only a version-independent ProgID answers that one; one without any answers none.
  ASSERT_EQ(zv::RegisterClassEntry(kClsUnknown, "ZvTest.Plain", "", &CreateThing), S_OK);
  ASSERT_EQ(ProgIDFromCLSID(kClsUnknown, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"ZvTest.Plain");
  CoTaskMemFree(progId);
  // Registering again with no ProgIDs replaces the entry, ProgIDs included.
  ASSERT_EQ(zv::RegisterClassEntry(kClsUnknown, "", "", &CreateThing), S_OK);
  // Preset so that the refusal can be seen to null the out pointer.
  progId = reinterpret_cast<LPOLESTR>(kGarbage);
  EXPECT_EQ(ProgIDFromCLSID(kClsUnknown, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
  EXPECT_EQ(zv::RevokeClassEntry(kClsUnknown), S_OK);
  EXPECT_EQ(ProgIDFromCLSID(kClsUnknown, &progId), REGDB_E_CLASSNOTREG);

  // Null arguments are refused with E_INVALIDARG.
  EXPECT_EQ(ProgIDFromCLSID(kClsThing, nullptr), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromProgID(u"ZvTest.Thing", nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------- component categories
constexpr CATID kCatA{0x7C2E0C01, 0x3D4F, 0x4A61, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x01}};
constexpr CATID kCatB{0x7C2E0C01, 0x3D4F, 0x4A61, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x02}};
constexpr CATID kCatNone{0x7C2E0C01, 0x3D4F, 0x4A61, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x03}};

// n changes both the first field and the last byte, giving a distinct CLSID for each n from 1 to
// 4.
constexpr CLSID ListenerClsid(std::uint8_t n) {
  return CLSID{0x7C2E0D00u + n, 0x3D4F, 0x4A61, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, n}};
}

class ComCategoryTest : public ComRuntimeTest {
 protected:
  void SetUp() override {
    ComRuntimeTest::SetUp();
    // Registration order, which enumeration keeps: 1 in A, 2 in A and B, 3 in B, 4 in none.
    ASSERT_EQ(zv::RegisterClassEntry(ListenerClsid(1), "", "", &CreateThing, {kCatA}), S_OK);
    ASSERT_EQ(zv::RegisterClassEntry(ListenerClsid(2), "", "", &CreateThing, {kCatA, kCatB}), S_OK);
    ASSERT_EQ(zv::RegisterClassEntry(ListenerClsid(3), "", "", &CreateThing, {kCatB}), S_OK);
    ASSERT_EQ(zv::RegisterClassEntry(ListenerClsid(4), "", "", &CreateThing), S_OK);
    // The category manager is obtained through CoCreateInstance like any class.
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                               reinterpret_cast<void**>(&catInfo_)),
              S_OK);
  }
  void TearDown() override {
    // Released before the classes are revoked and before the base TearDown uninitialises the
    // thread.
    catInfo_.Release();
    for (std::uint8_t n = 1; n <= 4; ++n) EXPECT_EQ(zv::RevokeClassEntry(ListenerClsid(n)), S_OK);
    ComRuntimeTest::TearDown();
  }

  // Every GUID of the enumerator, read batch by batch as the trace log does.
  static std::vector<GUID> ReadAll(IEnumGUID* e, ULONG batch) {
    std::vector<GUID> all;
    std::vector<GUID> buffer(batch);
    // Caps the loop at 1000 batches, so an enumerator that never ends fails the test instead of
    // hanging it.
    for (int guard = 0; guard < 1000; ++guard) {
      ULONG fetched = 0;
      const HRESULT hr = e->Next(batch, buffer.data(), &fetched);
      EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << hr;
      EXPECT_LE(fetched, batch);
      all.insert(all.end(), buffer.begin(), buffer.begin() + fetched);
      // S_FALSE marks the end. With two items and batch 2, Next gives S_OK with 2 and then S_FALSE
      // with 0; with batch 64, a single call gives S_FALSE with 2.
      if (hr != S_OK) break;
      EXPECT_EQ(fetched, batch) << "S_OK promises a full batch";
    }
    return all;
  }

  // Only our test classes (other classes of the process are left out).
  static std::vector<GUID> OnlyListeners(std::vector<GUID> all) {
    // Removes every GUID that is not one of the four listener classes and keeps the listeners'
    // order.
    std::erase_if(all, [](const GUID& g) {
      for (std::uint8_t n = 1; n <= 4; ++n)
        if (g == ListenerClsid(n)) return false;
      return true;
    });
    return all;
  }

  CComPtr<ICatInformation> catInfo_;
};

struct CategoryCase {
  const char* name;
  std::vector<CATID> implemented;
  // When set, the count passed is -1, so the list of categories is not used.
  bool any;
  std::vector<GUID> expected;
};

TEST_F(ComCategoryTest, ClassesOfCategoriesInRegistrationOrder) {
  const CategoryCase cases[] = {
      {"category A", {kCatA}, false, {ListenerClsid(1), ListenerClsid(2)}},
      {"category B", {kCatB}, false, {ListenerClsid(2), ListenerClsid(3)}},
      {"A or B", {kCatB, kCatA}, false, {ListenerClsid(1), ListenerClsid(2), ListenerClsid(3)}},
      {"a category without classes", {kCatNone}, false, {}},
      {"any category", {}, true, {ListenerClsid(1), ListenerClsid(2), ListenerClsid(3), ListenerClsid(4)}},
  };
  for (const CategoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Required counts of 0 and -1 must both give the same lists.
    for (ULONG required : {0u, static_cast<ULONG>(-1)}) {
      CComPtr<IEnumGUID> e;
      const ULONG count = c.any ? static_cast<ULONG>(-1) : static_cast<ULONG>(c.implemented.size());
      ASSERT_EQ(catInfo_->EnumClassesOfCategories(count, c.implemented.data(), required, nullptr, &e), S_OK);
      for (ULONG batch : {1u, 2u, 64u}) {
        // Reset before each batch size, so every read covers the whole enumeration.
        ASSERT_EQ(e->Reset(), S_OK);
        const std::vector<GUID> listed = ReadAll(e, batch);
        // "Any category" lists every registered class of the process, so only the listeners are
        // compared. "A or B" is given as B then A, yet the result follows registration order and
        // lists class 2 once.
        if (c.any)
          EXPECT_THAT(OnlyListeners(listed), ElementsAreArray(c.expected)) << "batch " << batch;
        else
          EXPECT_THAT(listed, ElementsAreArray(c.expected)) << "batch " << batch;
      }
    }
  }
}

TEST_F(ComCategoryTest, EnumeratorSkipsClonesAndChecksArguments) {
  CComPtr<IEnumGUID> e;
  ASSERT_EQ(catInfo_->EnumClassesOfCategories(1, &kCatA, 0, nullptr, &e), S_OK);
  GUID one{};
  // The first Next takes class 1 and leaves the enumerator standing at class 2.
  EXPECT_EQ(e->Next(1, &one, nullptr), S_OK) << "a count of 1 needs no fetched counter";
  EXPECT_EQ(one, ListenerClsid(1));
  CComPtr<IEnumGUID> clone;
  // The clone is made after one item was taken, so it must start at class 2.
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_THAT(ReadAll(clone, 64), ElementsAre(ListenerClsid(2))) << "a clone starts where its source stood";
  // One Skip passes class 2; the second finds nothing and answers S_FALSE.
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(e->Skip(1), S_FALSE);
  EXPECT_THAT(ReadAll(e, 64), IsEmpty());
  GUID two[2];
  // A count above 1 needs a fetched counter.
  EXPECT_EQ(e->Next(2, two, nullptr), E_INVALIDARG);
  EXPECT_EQ(e->Next(1, nullptr, nullptr), E_INVALIDARG);

  // The enumeration is a snapshot: a class registered later is not in it.
  ASSERT_EQ(e->Reset(), S_OK);
  // Registered after Reset, the new class still must not appear.
  ASSERT_EQ(zv::RegisterClassEntry(kClsUnknown, "", "", &CreateThing, {kCatA}), S_OK);
  EXPECT_THAT(ReadAll(e, 64), ElementsAre(ListenerClsid(1), ListenerClsid(2)));
  EXPECT_EQ(zv::RevokeClassEntry(kClsUnknown), S_OK);

  // Preset so the refusals can be seen to null the out pointer.
  IEnumGUID* out = reinterpret_cast<IEnumGUID*>(kGarbage);
  EXPECT_EQ(catInfo_->EnumClassesOfCategories(0, &kCatA, 0, nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(catInfo_->EnumClassesOfCategories(1, nullptr, 0, nullptr, &out), E_INVALIDARG);
  // A required count of 1 with a null required list is refused.
  EXPECT_EQ(catInfo_->EnumClassesOfCategories(1, &kCatA, 1, nullptr, &out), E_INVALIDARG);
  // A null out pointer gets E_POINTER, not E_INVALIDARG.
  EXPECT_EQ(catInfo_->EnumClassesOfCategories(1, &kCatA, 0, nullptr, nullptr), E_POINTER);
}

TEST_F(ComCategoryTest, CategoriesOfOneClass) {
  EXPECT_EQ(catInfo_->IsClassOfCategories(ListenerClsid(2), 1, &kCatB, 0, nullptr), S_OK);
  // Class 1 is registered only in A, so the answer is S_FALSE rather than an error.
  EXPECT_EQ(catInfo_->IsClassOfCategories(ListenerClsid(1), 1, &kCatB, 0, nullptr), S_FALSE);
  EXPECT_EQ(catInfo_->IsClassOfCategories(kClsUnknown, 1, &kCatB, 0, nullptr), REGDB_E_CLASSNOTREG);
  CComPtr<IEnumGUID> e;
  ASSERT_EQ(catInfo_->EnumImplCategoriesOfClass(ListenerClsid(2), &e), S_OK);
  // The categories come back in the order given at registration.
  EXPECT_THAT(ReadAll(e, 64), ElementsAre(kCatA, kCatB));
  ASSERT_EQ(catInfo_->EnumReqCategoriesOfClass(ListenerClsid(2), &e), S_OK);
  EXPECT_THAT(ReadAll(e, 64), IsEmpty());
  // &e releases the enumerator held from before, and the failed call leaves e null.
  EXPECT_EQ(catInfo_->EnumImplCategoriesOfClass(kClsUnknown, &e), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(e);
}

TEST_F(ComCategoryTest, ListedClassesAreCreatedAsTheTraceLogDoes) {
  CComPtr<IEnumGUID> e;
  ASSERT_EQ(catInfo_->EnumClassesOfCategories(1, &kCatB, 0, nullptr, &e), S_OK);
  // Holding every created object shows both are alive at once; they are released at the end of the
  // body, before TearDown counts.
  std::vector<CComPtr<IUnknown>> created;
  for (const GUID& clsid : ReadAll(e, 64)) {
    CComPtr<IUnknown> unk;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    created.push_back(unk);
  }
  EXPECT_EQ(created.size(), 2u);
  EXPECT_EQ(g_liveThings.load(), 2);
}

// ---------------------------------------------------------------- global interface table
class ComGitTest : public ComRuntimeTest {
 protected:
  // The table is obtained through CoCreateInstance, as other threads do below.
  void SetUp() override {
    ComRuntimeTest::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IGlobalInterfaceTable,
                               reinterpret_cast<void**>(&git_)),
              S_OK);
  }
  void TearDown() override {
    git_.Release();
    ComRuntimeTest::TearDown();
  }
  // Uses CreateThing directly rather than the class table and returns one reference the caller
  // owns.
  static IFoo* NewThing() {
    IFoo* foo = nullptr;
    EXPECT_EQ(CreateThing(nullptr, comtest::IID_IFoo, reinterpret_cast<void**>(&foo)), S_OK);
    return foo;
  }

  CComPtr<IGlobalInterfaceTable> git_;
};

TEST_F(ComGitTest, OneTablePerProcess) {
  CComPtr<IGlobalInterfaceTable> direct;
  ASSERT_EQ(zv::GetGlobalInterfaceTable(&direct), S_OK);
  // Every route gives one table object.
  EXPECT_TRUE(direct.IsEqualObject(git_));
  CAtlModule module;
  CComPtr<IGlobalInterfaceTable> fromModule;
  ASSERT_EQ(module.GetGITPtr(&fromModule), S_OK);
  EXPECT_TRUE(fromModule.IsEqualObject(git_));
  OnNewThread([] {
    CComPtr<IGlobalInterfaceTable> other;
    // CoCreateInstance is refused on an uninitialised thread.
    EXPECT_EQ(other.CoCreateInstance(CLSID_StdGlobalInterfaceTable), CO_E_NOTINITIALIZED);
    EXPECT_EQ(zv::GetGlobalInterfaceTable(&other), S_OK) << "the direct accessor needs no apartment";
  });
  void* out = kGarbage;
  // The table cannot be aggregated, and the out pointer is nulled.
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, git_, CLSCTX_ALL, IID_IUnknown, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ComGitTest, TableHoldsTheOnlyLastingReference) {
  // As the C interface keeps a driver: registered under IUnknown, the caller's reference dropped.
  IFoo* foo = NewThing();
  DWORD cookie = 0;
  // Registered under IUnknown; the table takes a reference of its own.
  ASSERT_EQ(git_->RegisterInterfaceInGlobal(foo, IID_IUnknown, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(RefCount(foo), 2u) << "the table keeps one reference";
  // After the caller's release, only the table keeps the object alive.
  foo->Release();
  EXPECT_EQ(g_liveThings.load(), 1);

  CComPtr<IBar> bar;
  ASSERT_EQ(git_->GetInterfaceFromGlobal(cookie, comtest::IID_IBar, reinterpret_cast<void**>(&bar)), S_OK);
  // Two references: the table's and bar's.
  EXPECT_EQ(RefCount(bar), 2u) << "the caller gets a reference of its own";
  EXPECT_EQ(bar->Bar(), 2);
  bar.Release();

  void* out = kGarbage;
  // An interface the object lacks is refused and the out pointer nulled; the entry stays
  // registered.
  EXPECT_EQ(git_->GetInterfaceFromGlobal(cookie, comtest::IID_IMissing, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(git_->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(g_liveThings.load(), 0) << "revocation releases the table's reference";
}

TEST_F(ComGitTest, CookiesAreNonZeroAndNeverReused) {
  IFoo* foo = NewThing();
  std::set<DWORD> issued;
  // Fifty register and revoke cycles on one object; the set catches any cookie issued twice.
  for (int i = 0; i < 50; ++i) {
    DWORD cookie = 0;
    ASSERT_EQ(git_->RegisterInterfaceInGlobal(foo, comtest::IID_IFoo, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_TRUE(issued.insert(cookie).second) << "cookie " << cookie << " handed out twice";
    ASSERT_EQ(git_->RevokeInterfaceFromGlobal(cookie), S_OK);
    void* out = kGarbage;
    EXPECT_EQ(git_->GetInterfaceFromGlobal(cookie, IID_IUnknown, &out), E_INVALIDARG) << "revoked";
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(git_->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG) << "revoked twice";
  }
  // Every revocation released the table's reference.
  EXPECT_EQ(RefCount(foo), 1u);
  foo->Release();
}

TEST_F(ComGitTest, RefusesBadArgumentsAndUnknownCookies) {
  IFoo* foo = NewThing();
  // Preset so that each refused registration can be seen to zero the cookie.
  DWORD cookie = 0xDEADBEEF;
  EXPECT_EQ(git_->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(git_->RegisterInterfaceInGlobal(foo, IID_IUnknown, nullptr), E_INVALIDARG);
  cookie = 0xDEADBEEF;
  // An IID the object lacks is refused without keeping a reference.
  EXPECT_EQ(git_->RegisterInterfaceInGlobal(foo, comtest::IID_IMissing, &cookie), E_NOINTERFACE);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(RefCount(foo), 1u) << "refused registrations keep no reference";

  // Zero is included; no cookie ever issued is zero.
  for (DWORD unknown : {0u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
    SCOPED_TRACE(unknown);
    void* out = kGarbage;
    EXPECT_EQ(git_->GetInterfaceFromGlobal(unknown, IID_IUnknown, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(git_->RevokeInterfaceFromGlobal(unknown), E_INVALIDARG);
  }
  ASSERT_EQ(git_->RegisterInterfaceInGlobal(foo, IID_IUnknown, &cookie), S_OK);
  // A null out pointer is refused with E_INVALIDARG.
  EXPECT_EQ(git_->GetInterfaceFromGlobal(cookie, IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(git_->RevokeInterfaceFromGlobal(cookie), S_OK);
  foo->Release();
}

TEST_F(ComGitTest, ConcurrentUseFromThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  IFoo* shared = NewThing();
  DWORD sharedCookie = 0;
  // Registered once; every thread fetches it in every round.
  ASSERT_EQ(git_->RegisterInterfaceInGlobal(shared, IID_IUnknown, &sharedCookie), S_OK);

  std::mutex mutex;
  std::vector<DWORD> cookies;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread joins the multithreaded apartment itself and takes its own table reference; an
    // ASSERT failure returns from this lambda only.
    threads.emplace_back([&] {
      ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      CComPtr<IGlobalInterfaceTable> git;
      ASSERT_EQ(git.CoCreateInstance(CLSID_StdGlobalInterfaceTable), S_OK);
      IFoo* own = NewThing();
      std::vector<DWORD> mine;
      for (int i = 0; i < kRounds; ++i) {
        DWORD cookie = 0;
        ASSERT_EQ(git->RegisterInterfaceInGlobal(own, comtest::IID_IFoo, &cookie), S_OK);
        mine.push_back(cookie);
        CComPtr<IFoo> back;
        ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, comtest::IID_IFoo, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back.p, own);
        CComPtr<IBar> fromShared;
        ASSERT_EQ(git->GetInterfaceFromGlobal(sharedCookie, comtest::IID_IBar,
                                              reinterpret_cast<void**>(&fromShared)),
                  S_OK);
        EXPECT_EQ(fromShared->Bar(), 2);
        if (i % 2 == 1) {  // revoke every other one now, the rest at the end
          ASSERT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
        }
      }
      // Indexes 0, 2, 4 and so on are the even rounds, which were not revoked inside the loop.
      for (std::size_t i = 0; i < mine.size(); i += 2) EXPECT_EQ(git->RevokeInterfaceFromGlobal(mine[i]), S_OK);
      // All 300 registrations are revoked, so only the thread's own reference remains.
      EXPECT_EQ(RefCount(own), 1u);
      own->Release();
      // The table reference is released before the thread leaves its apartment.
      git.Release();
      CoUninitialize();
      // Cookies are merged under the mutex, since every thread appends to one vector.
      std::lock_guard lock(mutex);
      cookies.insert(cookies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();

  // 8 threads × 300 rounds = 2400 cookies.
  EXPECT_EQ(cookies.size(), static_cast<std::size_t>(kThreads * kRounds));
  std::sort(cookies.begin(), cookies.end());
  // After sorting, any duplicate would sit next to its twin.
  EXPECT_EQ(std::adjacent_find(cookies.begin(), cookies.end()), cookies.end()) << "a cookie was handed out twice";
  EXPECT_EQ(std::count(cookies.begin(), cookies.end(), 0u), 0);
  EXPECT_EQ(std::count(cookies.begin(), cookies.end(), sharedCookie), 0);
  // Two references remain: the test's and the table's entry for the shared cookie.
  EXPECT_EQ(RefCount(shared), 2u);
  EXPECT_EQ(git_->RevokeInterfaceFromGlobal(sharedCookie), S_OK);
  EXPECT_EQ(shared->Release(), 0u);
}

// ---------------------------------------------------------------- error objects
// A new error object as IErrorInfo, with the given fields set.
CComPtr<IErrorInfo> MakeError(const char16_t* description) {
  CComPtr<ICreateErrorInfo> create;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  // The setter's result is not checked here.
  create->SetDescription(const_cast<LPOLESTR>(description));
  // Queries the same error object for IErrorInfo; the result holds its own reference after create
  // is released on return.
  return CComQIPtr<IErrorInfo>(create.p);
}

std::u16string DescriptionOf(IErrorInfo* info) {
  BSTR text = nullptr;
  // GetDescription returns a BSTR the caller owns, freed after it is copied.
  EXPECT_EQ(info->GetDescription(&text), S_OK);
  std::u16string out = Text(text);
  SysFreeString(text);
  return out;
}

TEST(ComErrorObject, FieldsRoundTrip) {
  const LONG locks = zv::GetModuleLockCount();
  CComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  // Error objects leave the module lock count unchanged.
  EXPECT_EQ(zv::GetModuleLockCount(), locks) << "error objects do not hold the driver module";
  CComQIPtr<IErrorInfo> info(create.p);
  ASSERT_TRUE(info);

  // Nothing set yet: null texts, GUID_NULL, context 0.
  GUID guid = comtest::IID_IFoo;
  // guid and context are preset to other values so the getters can be seen to write GUID_NULL and
  // 0.
  DWORD context = 7;
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, GUID_NULL);
  EXPECT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 0u);

  using Setter = HRESULT (ICreateErrorInfo::*)(LPOLESTR);
  using Getter = HRESULT (IErrorInfo::*)(BSTR*);
  // Member function pointers let one loop drive each setter and getter pair.
  struct Field {
    const char* name;
    Setter set;
    Getter get;
  } const fields[] = {
      {"source", &ICreateErrorInfo::SetSource, &IErrorInfo::GetSource},
      {"description", &ICreateErrorInfo::SetDescription, &IErrorInfo::GetDescription},
      {"help file", &ICreateErrorInfo::SetHelpFile, &IErrorInfo::GetHelpFile},
  };
  // Non-ASCII text, a CR LF pair and the empty string; each must round-trip, and even the empty
  // string yields a non-null BSTR.
  const char16_t* values[] = {u"ZorvekScope.ZorvekScope.1", u"Fehler \u00e9\u20ac\r\nsecond line", u""};
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    BSTR text = reinterpret_cast<BSTR>(kGarbage);
    EXPECT_EQ((info->*f.get)(&text), S_OK);
    EXPECT_EQ(text, nullptr) << "never set";
    for (const char16_t* value : values) {
      EXPECT_EQ((create->*f.set)(const_cast<LPOLESTR>(value)), S_OK);
      ASSERT_EQ((info->*f.get)(&text), S_OK);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(Text(text), value);
      SysFreeString(text);
    }
    // Setting null returns the field to unset.
    EXPECT_EQ((create->*f.set)(nullptr), S_OK);
    EXPECT_EQ((info->*f.get)(&text), S_OK);
    EXPECT_EQ(text, nullptr) << "set to null";
    // A null out pointer is refused.
    EXPECT_EQ((info->*f.get)(nullptr), E_POINTER);
  }
  EXPECT_EQ(create->SetGUID(comtest::IID_IBar), S_OK);
  EXPECT_EQ(create->SetHelpContext(400), S_OK);
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, comtest::IID_IBar);
  EXPECT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 400u);
  // A null out pointer is refused with E_INVALIDARG.
  EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
}

TEST(ComErrorObject, SlotPerThreadIsEmptiedByGetErrorInfo) {
  CComPtr<IErrorInfo> first = MakeError(u"first");
  CComPtr<IErrorInfo> second = MakeError(u"second");
  ASSERT_EQ(SetErrorInfo(0, first), S_OK);
  EXPECT_EQ(RefCount(first), 2u) << "the slot keeps a reference";
  ASSERT_EQ(SetErrorInfo(0, second), S_OK);
  EXPECT_EQ(RefCount(first), 1u) << "replacing releases the previous object";

  // Error slots are per thread, so the new thread starts with an empty slot.
  OnNewThread([] {
    IErrorInfo* seen = reinterpret_cast<IErrorInfo*>(kGarbage);
    EXPECT_EQ(GetErrorInfo(0, &seen), S_FALSE) << "another thread sees none";
    EXPECT_EQ(seen, nullptr);
    CComPtr<IErrorInfo> own = MakeError(u"other thread");
    EXPECT_EQ(SetErrorInfo(0, own), S_OK);  // released when this thread ends
  });

  IErrorInfo* taken = nullptr;
  // Taking hands the slot's reference to the caller, so the count stays at 2: second's and
  // taken's.
  ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
  EXPECT_EQ(taken, second.p);
  EXPECT_EQ(DescriptionOf(taken), u"second");
  EXPECT_EQ(RefCount(second), 2u) << "the slot's reference went to the caller";
  taken->Release();
  // Preset so that the empty answer can be seen to write null.
  taken = reinterpret_cast<IErrorInfo*>(kGarbage);
  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE) << "taking empties the slot";
  EXPECT_EQ(taken, nullptr);

  ASSERT_EQ(SetErrorInfo(0, first), S_OK);
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
  // Setting null releases the object the slot held.
  EXPECT_EQ(RefCount(first), 1u) << "clearing releases";
  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
}

TEST(ComErrorObject, SavedAndRestoredAroundOtherWork) {
  // As the trace log does around its listener calls: take the object out,
  // let other code set its own, put the saved one back.
  CComPtr<IErrorInfo> callers = MakeError(u"caller's error");
  ASSERT_EQ(SetErrorInfo(0, callers), S_OK);
  CComPtr<IErrorInfo> saved;
  // Taking the object out leaves the slot empty; saved now holds the slot's former reference.
  ASSERT_EQ(GetErrorInfo(0, &saved), S_OK);
  CComPtr<IErrorInfo> listeners = MakeError(u"listener's error");
  ASSERT_EQ(SetErrorInfo(0, listeners), S_OK);
  // Putting the saved object back releases the listener's object from the slot.
  ASSERT_EQ(SetErrorInfo(0, saved), S_OK);
  // The slot holds a reference of its own, so saved can let go.
  saved.Release();
  CComPtr<IErrorInfo> now;
  ASSERT_EQ(GetErrorInfo(0, &now), S_OK);
  EXPECT_EQ(now.p, callers.p);
  EXPECT_EQ(RefCount(listeners), 1u);
}

TEST(ComErrorObject, ThreadEndReleasesItsObject) {
  CComPtr<IErrorInfo> info = MakeError(u"left behind");
  // The thread ends with the object still in its slot.
  OnNewThread([&] { EXPECT_EQ(SetErrorInfo(0, info), S_OK); });
  // Once the thread is joined, the slot's reference has been released.
  EXPECT_EQ(RefCount(info), 1u);
}

TEST(ComErrorObject, ReservedArgumentsAndNullOut) {
  CComPtr<IErrorInfo> info = MakeError(u"x");
  // A non-zero reserved argument is refused without taking a reference.
  EXPECT_EQ(SetErrorInfo(1, info), E_INVALIDARG);
  EXPECT_EQ(RefCount(info), 1u);
  IErrorInfo* out = nullptr;
  // A non-zero reserved argument is refused here too, as is a null out pointer.
  EXPECT_EQ(GetErrorInfo(1, &out), E_INVALIDARG);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
}

}  // namespace
