/*
 * Exercises the COM object support: QueryInterface answering from interface maps, reference
 * counting with destruction at zero and module locking, creation through
 * CComObject::CreateInstance, CComCreator and CComClassFactory (including failing and throwing
 * construction), chained and disambiguating maps, CComPtr and CComQIPtr reference bookkeeping, and
 * critical sections. The fixture resets the shared FinalConstruct result and FinalRelease counter
 * before each test. Afterwards it requires that no CThing is still alive and that the module lock
 * count is back where the test started. The comtest counters are process-wide, so each test relies
 * on the fixture having reset them.
 */
#include "platform/ComObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "tests/platform/ComTestObjects.h"

namespace {

using comtest::CThing;
using comtest::g_finalConstructResult;
using comtest::g_finalReleases;
using comtest::g_liveThings;
using comtest::IBar;
using comtest::IFoo;
using comtest::RefCount;

// A non-null pointer preset into out parameters; a later check for null proves the call overwrote
// it, and it is never released.
void* const kGarbage = reinterpret_cast<void*>(0x1234);

class ComObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset here so that a test which made FinalConstruct fail cannot make the next test's
    // creations fail.
    g_finalConstructResult = S_OK;
    g_finalReleases = 0;
    // Recorded so TearDown compares against the count at the start rather than against zero, since
    // other module locks may already be held.
    locksBefore_ = zv::GetModuleLockCount();
  }
  void TearDown() override {
    g_finalConstructResult = S_OK;
    EXPECT_EQ(g_liveThings.load(), 0) << "an object outlived its test";
    EXPECT_EQ(zv::GetModuleLockCount(), locksBefore_) << "module lock count not restored";
  }

  // A new CThing holding one reference, as IFoo.
  static IFoo* NewThing() {
    IFoo* foo = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; on failure the caller gets null. The creator hands back the object with one reference,
    // owned by the caller.
    EXPECT_EQ(CComCreator<CComObject<CThing>>::CreateInstance(nullptr, comtest::IID_IFoo,
                                                               reinterpret_cast<void**>(&foo)),
              S_OK);
    return foo;
  }

  LONG locksBefore_ = 0;
};

// ---------------------------------------------------------------- QueryInterface table
enum class Expect { Null, Foo, Bar, Identity };

// One row of the table: the IID to ask for, the expected HRESULT, and which pointer the out
// parameter must then hold.
struct QiCase {
  const char* name;
  const IID* iid;
  HRESULT hr;
  Expect result;
};

TEST_F(ComObjectTest, QueryInterfaceAnswersFromTheMap) {
  const QiCase cases[] = {
      {"first entry", &comtest::IID_IFoo, S_OK, Expect::Foo},
      {"second entry", &comtest::IID_IBar, S_OK, Expect::Bar},
      {"IUnknown is the first entry", &IID_IUnknown, S_OK, Expect::Identity},
      {"interface not in the map", &comtest::IID_IMissing, E_NOINTERFACE, Expect::Null},
      {"IDispatch not in the map", &IID_IDispatch, E_NOINTERFACE, Expect::Null},
  };
  CComObject<CThing>* obj = nullptr;
  ASSERT_EQ(CComObject<CThing>::CreateInstance(&obj), S_OK);
  // CreateInstance leaves the count at zero (the final Release below returns 0 after this single
  // AddRef), so the test takes the one reference itself.
  obj->AddRef();
  for (const QiCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each query is made through both interface pointers of the same object, so the answer must
    // not depend on which vtable was asked.
    for (IUnknown* asked : {static_cast<IUnknown*>(static_cast<IFoo*>(obj)),
                            static_cast<IUnknown*>(static_cast<IBar*>(obj))}) {
      void* out = kGarbage;
      EXPECT_EQ(asked->QueryInterface(*c.iid, &out), c.hr);
      switch (c.result) {
        case Expect::Null:
          EXPECT_EQ(out, nullptr);
          break;
        case Expect::Foo:
          EXPECT_EQ(out, static_cast<IFoo*>(obj));
          break;
        case Expect::Bar:
          EXPECT_EQ(out, static_cast<IBar*>(obj));
          break;
        case Expect::Identity:
          EXPECT_EQ(out, static_cast<IUnknown*>(static_cast<IFoo*>(obj)));
          break;
      }
      // Releases only what a successful query handed out, balancing its AddRef; the count check
      // below depends on every such reference being returned.
      if (out && out != kGarbage) static_cast<IUnknown*>(out)->Release();
    }
  }
  // A null out pointer is refused with E_POINTER instead of being written.
  EXPECT_EQ(obj->QueryInterface(comtest::IID_IFoo, nullptr), E_POINTER);
  // GetUnknown must match the IUnknown that QueryInterface returns, which comes from the first map
  // entry (IFoo).
  EXPECT_EQ(obj->GetUnknown(), static_cast<IUnknown*>(static_cast<IFoo*>(obj)));
  EXPECT_EQ(RefCount(static_cast<IFoo*>(obj)), 1u) << "queries must leave the count as they found it";
  EXPECT_EQ(obj->Release(), 0u);
}

TEST_F(ComObjectTest, ReferenceCountDestroysAtZeroAndHoldsTheModule) {
  const LONG base = zv::GetModuleLockCount();
  IFoo* foo = NewThing();
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(g_liveThings.load(), 1);
  // While the object lives it holds exactly one module lock.
  EXPECT_EQ(zv::GetModuleLockCount(), base + 1);
  CAtlModule module;
  // DllCanUnloadNow answers S_FALSE while any lock is held.
  EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);

  // Count trace: 1 from NewThing, 2 after this AddRef, 3 after the query, then 2, 1 and 0 as the
  // releases below run; FinalRelease runs only on the last one.
  EXPECT_EQ(foo->AddRef(), 2u);
  IBar* bar = nullptr;
  ASSERT_EQ(foo->QueryInterface(comtest::IID_IBar, reinterpret_cast<void**>(&bar)), S_OK);
  EXPECT_EQ(bar->Bar(), 2);
  EXPECT_EQ(bar->Release(), 2u);
  EXPECT_EQ(foo->Release(), 1u);
  EXPECT_EQ(g_finalReleases.load(), 0);
  EXPECT_EQ(foo->Release(), 0u);
  EXPECT_EQ(g_liveThings.load(), 0);
  EXPECT_EQ(g_finalReleases.load(), 1);
  EXPECT_EQ(zv::GetModuleLockCount(), base);
  // S_OK can only be demanded when nothing else held the module before the test.
  if (base == 0) {
    EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
  }
}

TEST_F(ComObjectTest, ConcurrentAddRefAndReleaseKeepTheCount) {
  IFoo* foo = NewThing();
  std::vector<std::thread> threads;
  // Eight threads each make 20000 AddRef/Release pairs on the same object. The test's own
  // reference keeps the count above zero throughout, so a count that is not updated atomically
  // would drift and the final Release would not return 0.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([foo] {
      for (int i = 0; i < 20000; ++i) {
        foo->AddRef();
        foo->Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_liveThings.load(), 1);
  EXPECT_EQ(foo->Release(), 0u);
}

// ---------------------------------------------------------------- creation
TEST_F(ComObjectTest, FailedFinalConstructDestroysTheObject) {
  const HRESULT failures[] = {E_FAIL, E_OUTOFMEMORY, E_INVALIDARG, static_cast<HRESULT>(0x80044001u)};
  for (HRESULT failure : failures) {
    SCOPED_TRACE(failure);
    // Reset per case so the expected single FinalRelease belongs to this failure alone.
    g_finalReleases = 0;
    g_finalConstructResult = failure;
    // Preset to garbage to prove that a failed CreateInstance writes null.
    CComObject<CThing>* obj = reinterpret_cast<CComObject<CThing>*>(kGarbage);
    EXPECT_EQ(CComObject<CThing>::CreateInstance(&obj), failure);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(g_liveThings.load(), 0);
    EXPECT_EQ(g_finalReleases.load(), 1) << "the object is destroyed as any other";

    void* out = kGarbage;
    // The same failure must come back unchanged through the creator's void** path, again leaving
    // no object and a null out pointer.
    EXPECT_EQ(CComCreator<CComObject<CThing>>::CreateInstance(nullptr, IID_IUnknown, &out), failure);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_liveThings.load(), 0);
  }
  // A null out pointer is refused before any object is made.
  EXPECT_EQ(CComObject<CThing>::CreateInstance(nullptr), E_POINTER);
}

struct ThrowingThing : CThing {
  // CComObject<ThrowingThing> calls this FinalConstruct, which hides CThing's; the test expects
  // the exception's code as CreateInstance's result and the half-built object destroyed.
  HRESULT FinalConstruct() { throw CAtlException(E_OUTOFMEMORY); }
};

TEST_F(ComObjectTest, ExceptionFromFinalConstructBecomesItsResult) {
  CComObject<ThrowingThing>* obj = nullptr;
  EXPECT_EQ(CComObject<ThrowingThing>::CreateInstance(&obj), E_OUTOFMEMORY);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(g_liveThings.load(), 0);
}

// An object whose constructor throws the exception of the current case.
std::function<void()> g_constructorThrow;
struct ConstructorThrowingThing : CThing {
  // Calls whatever thrower the current case stored; it must be set before each creation, because
  // calling an empty std::function throws std::bad_function_call.
  ConstructorThrowingThing() { g_constructorThrow(); }
};

TEST_F(ComObjectTest, ExceptionFromTheConstructorBecomesAFailureAndNoObject) {
  const struct {
    const char* name;
    std::function<void()> thrower;
    HRESULT expected;
  } cases[] = {
      {"failure code", [] { throw CAtlException(E_INVALIDARG); }, E_INVALIDARG},
      // A success code thrown is still a failure to create: no object, no success.
      {"success code", [] { throw CAtlException(S_FALSE); }, E_FAIL},
      {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"other", [] { throw 42; }, E_FAIL},
  };
  for (const auto& c : cases) {
    // Stored in the global the constructor reads, since the constructor takes no arguments.
    g_constructorThrow = c.thrower;
    CComObject<ConstructorThrowingThing>* obj = nullptr;
    EXPECT_EQ(CComObject<ConstructorThrowingThing>::CreateInstance(&obj), c.expected) << c.name;
    EXPECT_EQ(obj, nullptr) << c.name;
  }
  g_constructorThrow = nullptr;
  EXPECT_EQ(g_liveThings.load(), 0);
}

// One creation attempt: whether an outer unknown is passed, the IID asked for, whether the out
// pointer is null, and the expected result.
struct CreatorCase {
  const char* name;
  bool outer;
  const IID* iid;
  bool nullOut;
  HRESULT hr;
};

TEST_F(ComObjectTest, CreatorAndClassFactoryRefuseWhatTheyCannotServe) {
  const CreatorCase cases[] = {
      {"plain creation", false, &comtest::IID_IBar, false, S_OK},
      {"IUnknown", false, &IID_IUnknown, false, S_OK},
      {"outer unknown asking for IUnknown", true, &IID_IUnknown, false, CLASS_E_NOAGGREGATION},
      {"outer unknown asking for another interface", true, &comtest::IID_IFoo, false, CLASS_E_NOAGGREGATION},
      {"interface the class lacks", false, &comtest::IID_IMissing, false, E_NOINTERFACE},
      {"null out pointer", false, &comtest::IID_IFoo, true, E_POINTER},
  };
  IClassFactory* factory = nullptr;
  // A factory over the same creator, so each case runs both directly and through
  // IClassFactory::CreateInstance and must give the same result.
  ASSERT_EQ(CComClassFactory::Create(&CComCreator<CComObject<CThing>>::CreateInstance, IID_IClassFactory,
                                     reinterpret_cast<void**>(&factory)),
            S_OK);
  // A live CThing used as the outer unknown; it keeps the live count at 1 throughout, and passing
  // it must be refused whatever IID is asked.
  IFoo* outer = NewThing();
  for (const CreatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool viaFactory : {false, true}) {
      void* out = kGarbage;
      void** pout = c.nullOut ? nullptr : &out;
      IUnknown* pOuter = c.outer ? outer : nullptr;
      const HRESULT hr = viaFactory ? factory->CreateInstance(pOuter, *c.iid, pout)
                                    : CComCreator<CComObject<CThing>>::CreateInstance(pOuter, *c.iid, pout);
      EXPECT_EQ(hr, c.hr) << (viaFactory ? "factory" : "creator");
      // With no out pointer there is nothing left to inspect.
      if (c.nullOut) continue;
      if (SUCCEEDED(c.hr)) {
        ASSERT_NE(out, nullptr);
        // Two live objects: the outer one plus the one just created.
        EXPECT_EQ(g_liveThings.load(), 2);
        // The created object holds exactly one reference, so this Release destroys it.
        EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 0u);
      } else {
        EXPECT_EQ(out, nullptr);
      }
      EXPECT_EQ(g_liveThings.load(), 1) << "only the outer object may be left";
    }
  }
  outer->Release();
  factory->Release();
}

TEST_F(ComObjectTest, ClassFactoryLocksTheModuleOnlyThroughLockServer) {
  const LONG base = zv::GetModuleLockCount();
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CComClassFactory::Create(&CComCreator<CComObject<CThing>>::CreateInstance, IID_IClassFactory,
                                     reinterpret_cast<void**>(&factory)),
            S_OK);
  // Making a factory takes no module lock.
  EXPECT_EQ(zv::GetModuleLockCount(), base);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // Each LockServer(TRUE) counts separately, so two calls add two locks and two FALSE calls remove
  // them.
  EXPECT_EQ(zv::GetModuleLockCount(), base + 2);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(zv::GetModuleLockCount(), base);

  void* out = kGarbage;
  // A factory over an empty ClassCreator can be made, but it has nothing to create with.
  EXPECT_EQ(CComClassFactory::Create(zv::ClassCreator{}, IID_IClassFactory, &out), S_OK);
  IClassFactory* empty = static_cast<IClassFactory*>(out);
  // The same out variable is reused; the refusal overwrites it with null.
  EXPECT_EQ(empty->CreateInstance(nullptr, IID_IUnknown, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  empty->Release();
  // Asking for an interface the factory lacks is refused and leaves no factory behind.
  EXPECT_EQ(CComClassFactory::Create(zv::ClassCreator{}, comtest::IID_IMissing, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  factory->Release();
}

// ---------------------------------------------------------------- maps built from maps
struct IExtra : IUnknown {
  virtual int Extra() = 0;

 protected:
  // A protected non-virtual destructor stops code from deleting an object through this interface
  // pointer; lifetime goes through Release.
  ~IExtra() = default;
};
inline constexpr IID IID_IExtra{0x6B1D0A04, 0x2C3E, 0x4F50, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0x04}};

// IDualA and IDualB both derive from IDispatch, so an object implementing both holds two IDispatch
// subobjects.
struct IDualA : IDispatch {
  virtual int A() = 0;

 protected:
  ~IDualA() = default;
};
struct IDualB : IDispatch {
  virtual int B() = 0;

 protected:
  ~IDualB() = default;
};
inline constexpr IID IID_IDualA{0x6B1D0A05, 0x2C3E, 0x4F50, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0x05}};
inline constexpr IID IID_IDualB{0x6B1D0A06, 0x2C3E, 0x4F50, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0x06}};

}  // namespace

ZV_DECLARE_IID(IExtra, IID_IExtra)
ZV_DECLARE_IID(IDualA, IID_IDualA)
ZV_DECLARE_IID(IDualB, IID_IDualB)

namespace {

// The map lists IExtra first, so IUnknown is answered from IExtra, then chains to CThing's map for
// IFoo and IBar; every answer belongs to one object with one count.
class CDerivedThing : public CThing, public IExtra {
 public:
  BEGIN_COM_MAP(CDerivedThing)
  COM_INTERFACE_ENTRY(IExtra)
  COM_INTERFACE_ENTRY_CHAIN(CThing)
  END_COM_MAP()
  int Extra() override { return 3; }
};

// IDispatch is reachable through two bases, so a plain entry would be ambiguous;
// COM_INTERFACE_ENTRY2 answers it with IDualA's. The IDispatch methods return E_NOTIMPL only to
// make the class concrete.
class CDual : public IDualA, public IDualB, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CDual)
  COM_INTERFACE_ENTRY(IDualA)
  COM_INTERFACE_ENTRY(IDualB)
  COM_INTERFACE_ENTRY2(IDispatch, IDualA)
  END_COM_MAP()
  int A() override { return 10; }
  int B() override { return 20; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

TEST_F(ComObjectTest, ChainedMapAnswersTheBaseInterfacesWithOneIdentity) {
  CComObject<CDerivedThing>* obj = nullptr;
  ASSERT_EQ(CComObject<CDerivedThing>::CreateInstance(&obj), S_OK);
  CComPtr<IExtra> extra(obj);
  // Queries through IExtra must reach the entries found in the chained base map.
  CComQIPtr<IFoo> foo(extra);
  CComQIPtr<IBar> bar(extra);
  ASSERT_TRUE(foo && bar);
  EXPECT_EQ(foo->Foo(), 1);
  EXPECT_EQ(bar->Bar(), 2);
  // From a base-map interface back to the derived class's own entry.
  CComQIPtr<IExtra> back(bar);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Extra(), 3);
  // The identity must be the same from either side, and it is IExtra's IUnknown because IExtra is
  // the first entry.
  CComQIPtr<IUnknown> unkFromFoo(foo.p), unkFromExtra(extra.p);
  EXPECT_EQ(unkFromFoo.p, unkFromExtra.p);
  EXPECT_EQ(unkFromExtra.p, static_cast<IUnknown*>(static_cast<IExtra*>(obj)));
  // Neither map lists IDispatch, so the query is refused.
  CComQIPtr<IDispatch> none(extra);
  EXPECT_FALSE(none);
}

TEST_F(ComObjectTest, InterfaceEntryThroughABaseDisambiguatesIDispatch) {
  CComObject<CDual>* obj = nullptr;
  ASSERT_EQ(CComObject<CDual>::CreateInstance(&obj), S_OK);
  CComPtr<IDualB> b(obj);
  CComQIPtr<IDispatch> disp(static_cast<IUnknown*>(b.p));  // a query, not a conversion
  ASSERT_TRUE(disp);
  // Even when asked through IDualB, the answer is IDualA's IDispatch subobject, as the ENTRY2
  // entry chose.
  EXPECT_EQ(disp.p, static_cast<IDispatch*>(static_cast<IDualA*>(obj)));
  EXPECT_EQ(b->B(), 20);
}

// ---------------------------------------------------------------- smart pointers
TEST_F(ComObjectTest, ComPtrKeepsExactlyItsOwnReferences) {
  IFoo* raw = NewThing();  // count 1, ours
  {
    // Count trace for this block: raw's own reference is 1; each line's expectation shows the
    // running total.
    CComPtr<IFoo> a(raw);
    EXPECT_EQ(RefCount(raw), 2u);
    CComPtr<IFoo> b(a);
    EXPECT_EQ(RefCount(raw), 3u);
    // Moving transfers b's reference to c without AddRef, leaving b null.
    CComPtr<IFoo> c(std::move(b));
    EXPECT_EQ(b.p, nullptr);
    EXPECT_EQ(RefCount(raw), 3u);
    c = a;  // same object again
    EXPECT_EQ(RefCount(raw), 3u);
    // Assigning null releases c's reference.
    c = nullptr;
    EXPECT_EQ(RefCount(raw), 2u);
    IFoo* copy = nullptr;
    // CopyTo AddRefs into a raw pointer that the caller then owns.
    EXPECT_EQ(a.CopyTo(&copy), S_OK);
    EXPECT_EQ(RefCount(raw), 3u);
    c.Attach(copy);  // takes that reference over
    EXPECT_EQ(RefCount(raw), 3u);
    // Detach hands out c's reference without releasing it, so the count stays at 3.
    IFoo* detached = c.Detach();
    EXPECT_EQ(detached, raw);
    EXPECT_EQ(RefCount(raw), 3u);
    // Releasing the detached reference brings the count back to 2: raw and a.
    detached->Release();
    IFoo** slot = &a;  // an out parameter releases what was held
    EXPECT_EQ(*slot, nullptr);
    // Only raw's own reference is left after a released its one.
    EXPECT_EQ(RefCount(raw), 1u);
    CComPtr<IBar> bar;
    // The temporary CComPtr adds one (2), the query gives bar one more (3), and destroying the
    // temporary at the end of the statement brings the count back to 2.
    EXPECT_EQ(CComPtr<IFoo>(raw).QueryInterface(&bar), S_OK);
    EXPECT_EQ(RefCount(raw), 2u);
    // IsEqualObject compares identities, so IBar and IFoo pointers of one object are equal.
    EXPECT_TRUE(bar.IsEqualObject(raw));
  }
  // bar was released at the end of the block.
  EXPECT_EQ(RefCount(raw), 1u);
  EXPECT_EQ(raw->Release(), 0u);
}

TEST_F(ComObjectTest, ComQIPtrQueriesAndStaysNullWhenRefused) {
  IFoo* raw = NewThing();
  {
    // A successful query holds one reference of its own.
    CComQIPtr<IBar> bar(raw);
    ASSERT_TRUE(bar);
    EXPECT_EQ(RefCount(raw), 2u);
    // A refused query leaves the pointer null and takes no reference.
    CComQIPtr<IDispatch> none(raw);
    EXPECT_FALSE(none);
    EXPECT_EQ(RefCount(raw), 2u);
    CComQIPtr<IFoo> foo;
    // Assigning an IUnknown* queries for IFoo rather than converting, which adds a third
    // reference.
    foo = static_cast<IUnknown*>(bar.p);
    ASSERT_TRUE(foo);
    EXPECT_EQ(foo.p, raw);
    EXPECT_EQ(RefCount(raw), 3u);
    // Assigning null releases what foo held.
    foo = static_cast<IUnknown*>(nullptr);
    EXPECT_FALSE(foo);
    EXPECT_EQ(RefCount(raw), 2u);
  }
  EXPECT_EQ(raw->Release(), 0u);
}

// ---------------------------------------------------------------- critical sections
bool TryLockFromAnotherThread(CComAutoCriticalSection& cs) {
  // The section is re-entrant, so only a TryLock from another thread shows whether it is held; a
  // successful probe unlocks at once, and the join makes reading the result safe.
  bool taken = false;
  std::thread([&] {
    taken = cs.TryLock();
    if (taken) cs.Unlock();
  }).join();
  return taken;
}

TEST(ComCriticalSection, IsReentrantAndExcludesOtherThreads) {
  CComAutoCriticalSection cs;
  {
    CComCritSecLock<CComAutoCriticalSection> outer(cs);
    {
      CComCritSecLock<CComAutoCriticalSection> inner(cs);  // the same thread takes it again
      // The section is now held twice by this thread.
      EXPECT_FALSE(TryLockFromAnotherThread(cs));
    }
    EXPECT_FALSE(TryLockFromAnotherThread(cs)) << "still held once";
    // Unlocking through the guard drops the last hold, so another thread can take the section.
    outer.Unlock();
    EXPECT_TRUE(TryLockFromAnotherThread(cs));
    EXPECT_EQ(outer.Lock(), S_OK);
    EXPECT_FALSE(TryLockFromAnotherThread(cs));
  }
  // The guard's destructor released the section it had re-locked.
  EXPECT_TRUE(TryLockFromAnotherThread(cs));
  // Passing false constructs the guard without locking.
  CComCritSecLock<CComAutoCriticalSection> notTaken(cs, false);
  EXPECT_TRUE(TryLockFromAnotherThread(cs));
}

TEST(ComCriticalSection, SerialisesWriters) {
  CComAutoCriticalSection cs;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CComCritSecLock<CComAutoCriticalSection> lock(cs);
        // A read and a write in separate steps, so without the lock concurrent increments would be
        // lost; the expected total is 8 × 20000 = 160000.
        const long seen = counter;
        counter = seen + 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

TEST_F(ComObjectTest, ObjectLockHoldsTheObjectsSection) {
  CComObject<CThing>* obj = nullptr;
  ASSERT_EQ(CComObject<CThing>::CreateInstance(&obj), S_OK);
  obj->AddRef();
  {
    // ObjectLock takes the object's own critical section.
    CThing::ObjectLock lock(obj);
    CThing::ObjectLock again(obj);  // re-entered by the same thread
    bool taken = true;
    std::thread([&] {
      // While this thread holds the object's section, the object's TryLock fails from another
      // thread.
      taken = obj->TryLock();
      if (taken) obj->Unlock();
    }).join();
    EXPECT_FALSE(taken);
  }
  // Drops the test's only reference, destroying the object before TearDown counts live objects.
  obj->Release();
}

}  // namespace
