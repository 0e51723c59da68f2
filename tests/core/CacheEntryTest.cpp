// The simulation value cache: an entry's value and validity, BSTR ownership
// (run under the sanitizers, a leaked or twice-freed string fails), the
// per-node maps, the type check of an entry found under a key, and
// invalidation across the tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/CacheEntry.h"
#include "platform/OleAuto.h"
#include "tests/core/NodeTestSupport.h"

using namespace nodetest;

namespace {

// An enumeration used as the cache's value type, checked to round-trip unchanged.
enum TestSlopeEnum { TestSlopeNegative = 0, TestSlopePositive = 1 };

// A BSTR that frees itself.
struct Bstr {
  // A null text gives a null BSTR. Copying is deleted so that each string has one owner, which
  // frees it once.
  explicit Bstr(const char16_t* text) : p(text ? SysAllocString(text) : nullptr) {}
  ~Bstr() { SysFreeString(p); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR p;
};

TEST(CacheEntryTest, EmptyEntryLeavesTheCallersValueAlone) {
  CCacheEntry<LONG> entry;
  LONG value = 77;
  EXPECT_FALSE(entry.IsValid());
  // On an invalid entry, Get returns false and leaves the out value as it was.
  EXPECT_FALSE(entry.Get(&value));
  EXPECT_EQ(value, 77);

  // The later Set replaces the earlier value: 5000 then 42 reads back 42.
  entry.Set(5000);
  entry.Set(42);
  EXPECT_TRUE(entry.IsValid());
  EXPECT_TRUE(entry.Get(&value));
  EXPECT_EQ(value, 42);

  entry.Invalidate();
  // Reset to 77 so the check shows that Get wrote nothing after Invalidate.
  value = 77;
  EXPECT_FALSE(entry.Get(&value));
  EXPECT_EQ(value, 77);
}

TEST(CacheEntryTest, PlainTypesAndEnumerationsKeepTheirValues) {
  CCacheEntry<double> level;
  level.Set(-0.25);
  double d = 0;
  EXPECT_TRUE(level.Get(&d));
  EXPECT_EQ(d, -0.25);

  CCacheEntry<SHORT> enabled;
  // VARIANT_TRUE is -1 and goes through a SHORT entry unchanged.
  enabled.Set(VARIANT_TRUE);
  SHORT b = 0;
  EXPECT_TRUE(enabled.Get(&b));
  EXPECT_EQ(b, VARIANT_TRUE);

  CCacheEntry<TestSlopeEnum> slope;
  slope.Set(TestSlopePositive);
  TestSlopeEnum s = TestSlopeNegative;
  EXPECT_TRUE(slope.Get(&s));
  EXPECT_EQ(s, TestSlopePositive);
}

TEST(CacheEntryTest, StringEntryKeepsItsOwnCopyAndHandsOutNewOnes) {
  CCacheEntry<BSTR> entry;
  {
    Bstr first(u"CH1");
    entry.Set(first.p);
    Bstr second(u"EXT");
    entry.Set(second.p);  // frees the copy of the first
  }  // the caller's strings are gone; the entry's copy stays

  BSTR a = nullptr;
  BSTR b = nullptr;
  ASSERT_TRUE(entry.Get(&a));
  ASSERT_TRUE(entry.Get(&b));
  // Each Get hands out a fresh allocation that the caller frees; equal text at different addresses
  // shows the entry kept its own copy.
  EXPECT_NE(a, b);
  EXPECT_EQ(BstrToAnsi(a), "EXT");
  EXPECT_EQ(BstrToAnsi(b), "EXT");
  SysFreeString(a);
  SysFreeString(b);

  // A null string is a valid value: Get succeeds and writes null.
  entry.Set(nullptr);
  BSTR none = SysAllocString(u"stale");
  // out starts at another live string, which Get overwrites without freeing. The test frees that
  // string itself, so a Get that freed it would show as a double free.
  BSTR out = none;
  ASSERT_TRUE(entry.Get(&out));
  EXPECT_EQ(out, nullptr);
  SysFreeString(none);

  Bstr again(u"Line");
  entry.Set(again.p);
  entry.Invalidate();  // releases the held string
  out = nullptr;
  EXPECT_FALSE(entry.Get(&out));
  EXPECT_EQ(out, nullptr);
}

TEST(CacheEntryTest, DestroyingThroughTheBaseReleasesTheString) {
  Bstr text(u"TRIG");
  // The entry is destroyed through the base pointer, which reaches CCacheEntry<BSTR>'s own cleanup
  // only through a virtual destructor.
  std::unique_ptr<CCacheEntryBase> entry = std::make_unique<CCacheEntry<BSTR>>();
  static_cast<CCacheEntry<BSTR>&>(*entry).Set(text.p);
  entry.reset();  // a leak shows under the sanitizers
}

class CacheMapTest : public ::testing::Test {
 protected:
  // Two channels, C1 and C2, under the test driver. The configuration is reset first so that no
  // earlier test's descriptors or names carry over.
  void SetUp() override {
    Cfg().Reset();
    m_driver = NewDriver();
    Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
    Cfg().physicalNames[kChannelClass] = {"C1", "C2"};
    ASSERT_EQ(m_driver->BuildNodeTree(m_driver, nullptr), S_OK);
  }
  void TearDown() override {
    m_driver->DestroyNodeTree();
    m_driver->Release();
    // Every node counted in live must be gone once the tree is destroyed and the driver released.
    EXPECT_EQ(Cfg().live, 0);
  }

  TestChild* Channel(size_t i) { return Child(m_driver, kChannelClass, i); }

  TestDriver* m_driver = nullptr;
};

TEST_F(CacheMapTest, OneEntryPerKeyAndNode) {
  CCacheEntry<double>& first = FindOrCreateCacheEntry<double>(Channel(0), "IIviScopeChannel.Range");
  EXPECT_FALSE(first.IsValid());
  first.Set(10.0);
  // The same node and key give back the same entry, not a new one.
  EXPECT_EQ(&FindOrCreateCacheEntry<double>(Channel(0), "IIviScopeChannel.Range"), &first);

  // Another channel, the driver and a key differing in case have entries of their own.
  double value = -1;
  EXPECT_FALSE(FindOrCreateCacheEntry<double>(Channel(1), "IIviScopeChannel.Range").Get(&value));
  EXPECT_FALSE(FindOrCreateCacheEntry<double>(m_driver, "IIviScopeChannel.Range").Get(&value));
  // Keys are compared with case: "range" is a different entry from "Range".
  EXPECT_FALSE(FindOrCreateCacheEntry<double>(Channel(0), "IIviScopeChannel.range").Get(&value));
  EXPECT_EQ(value, -1);
  EXPECT_TRUE(FindOrCreateCacheEntry<double>(Channel(0), "IIviScopeChannel.Range").Get(&value));
  EXPECT_EQ(value, 10.0);
}

TEST_F(CacheMapTest, EntryOfAnotherTypeIsNeverReadThroughTheWrongType) {
  Bstr source(u"C1");
  FindOrCreateCacheEntry<BSTR>(m_driver, "IIviScopeTrigger.Source").Set(source.p);

  // Asking for a different type under a key does not reuse the string entry: the LONG entry reads
  // as invalid and leaves 9 in place.
  CCacheEntry<LONG>& asLong = FindOrCreateCacheEntry<LONG>(m_driver, "IIviScopeTrigger.Source");
  LONG value = 9;
  EXPECT_FALSE(asLong.Get(&value));
  EXPECT_EQ(value, 9);
  asLong.Set(3);

  // And back: the string is gone, a new empty entry stands under the key.
  BSTR text = nullptr;
  EXPECT_FALSE(FindOrCreateCacheEntry<BSTR>(m_driver, "IIviScopeTrigger.Source").Get(&text));
  // Each type change replaced the entry under the key instead of adding one beside it.
  EXPECT_EQ(m_driver->m_cacheEntries.size(), 1u);
}

TEST_F(CacheMapTest, InvalidationReachesTheSubtreeAndKeepsTheEntries) {
  FindOrCreateCacheEntry<LONG>(m_driver, "IIviScopeAcquisition.NumberOfAverages").Set(16);
  Bstr source(u"EXT");
  FindOrCreateCacheEntry<BSTR>(m_driver, "IIviScopeTrigger.Source").Set(source.p);
  FindOrCreateCacheEntry<SHORT>(Channel(0), "IIviScopeChannel.Enabled").Set(VARIANT_TRUE);
  FindOrCreateCacheEntry<double>(Channel(1), "IIviScopeChannel.Offset").Set(0.5);

  // A child's invalidation stays in its own subtree.
  Channel(1)->InvalidateCache();
  EXPECT_FALSE(FindOrCreateCacheEntry<double>(Channel(1), "IIviScopeChannel.Offset").IsValid());
  EXPECT_TRUE(FindOrCreateCacheEntry<SHORT>(Channel(0), "IIviScopeChannel.Enabled").IsValid());
  EXPECT_TRUE(FindOrCreateCacheEntry<LONG>(m_driver, "IIviScopeAcquisition.NumberOfAverages").IsValid());

  m_driver->InvalidateCache();
  for (CNode* node : {static_cast<CNode*>(m_driver), static_cast<CNode*>(Channel(0)),
                      static_cast<CNode*>(Channel(1))}) {
    for (const auto& [key, entry] : node->m_cacheEntries) EXPECT_FALSE(entry->IsValid()) << key.GetString();
  }
  // Invalidation keeps the entries in the maps: the driver still has its two and channel 0 its
  // one.
  EXPECT_EQ(m_driver->m_cacheEntries.size(), 2u);
  EXPECT_EQ(Channel(0)->m_cacheEntries.size(), 1u);
}

TEST_F(CacheMapTest, TeardownFreesTheChildrensStrings) {
  Bstr source(u"C3");
  FindOrCreateCacheEntry<BSTR>(Channel(0), "IIviScopeTrigger.Source").Set(source.p);
  FindOrCreateCacheEntry<BSTR>(Channel(1), "IIviScopeTrigger.Source").Set(source.p);
  ASSERT_EQ(m_driver->DestroyNodeTree(), S_OK);  // the channels go with their strings
  // Only the driver node is still counted; TearDown's Release brings the count to zero.
  EXPECT_EQ(Cfg().live, 1);
}

}  // namespace
