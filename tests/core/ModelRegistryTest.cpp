// The model registry and the maps that file objects by model or group.
#include "core/ModelRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The fourteen family names the shared registry is expected to list, each under the group Default;
// the size check on the group's members relies on this list having exactly fourteen entries.
const char* const kFamilies[] = {"Kelvane", "Ostrel", "Brimlo", "Tasmin",  "Quillet", "Pardeen", "Vossik",
                                 "Lumbret", "Dravon", "Ketra",  "Ombrel", "Feltran", "Corvane", "Ispen"};

// ------------------------------------------------------------ registry

TEST(ModelRegistryTest, DriverRegistryKnowsTheFourteenFamiliesInTheGroupDefault) {
  const CModelRegistry& registry = GetModelRegistry();
  for (const char* family : kFamilies) {
    SCOPED_TRACE(family);
    EXPECT_TRUE(registry.IsKnownModel(family));
    EXPECT_TRUE(registry.IsMemberOf(family, "Default"));
    CString parent;
    ASSERT_TRUE(registry.GetParent(family, parent));
    EXPECT_EQ(parent, "Default");
  }
  const CModelRegistry::MemberSet* members = registry.FindMembers("Default");
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(members->size(), 14u);
  EXPECT_TRUE(registry.IsKnownParent("Default"));
}

TEST(ModelRegistryTest, OnlyFamilyNamesInTheirOwnCaseAreKnownModels) {
  const CModelRegistry& registry = GetModelRegistry();
  // Lookups are exact: lower case, upper case, a trailing space, the empty string and the group
  // name itself all fail, so a model name must match a family name character for character.
  for (const char* name : {"Default", "kelvane", "KELVANE", "Kelvane ", "", "WaveRunner", "C1"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(registry.IsKnownModel(name));
  }
  EXPECT_FALSE(registry.IsKnownParent("Kelvane"));
  EXPECT_EQ(registry.FindMembers("default"), nullptr);
  EXPECT_FALSE(registry.IsMemberOf("Default", "Default"));
  EXPECT_FALSE(registry.IsMemberOf("Kelvane", "Kelvane"));
  // GetParent is expected to leave its output alone when the name has no parent, so the preset
  // text shows that a failed lookup writes nothing.
  CString parent("unchanged");
  EXPECT_FALSE(registry.GetParent("Default", parent));
  EXPECT_EQ(parent, "unchanged");
}

TEST(ModelRegistryTest, ConcurrentFirstUsesSeeOneRegistry) {
  constexpr int kThreads = 8;
  std::vector<const CModelRegistry*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&seen, i] { seen[i] = &GetModelRegistry(); });
  for (std::thread& t : threads) t.join();
  for (const CModelRegistry* registry : seen) {
    EXPECT_EQ(registry, &GetModelRegistry());
    EXPECT_TRUE(registry->IsKnownModel("Ispen"));
  }
}

TEST(ModelRegistryTest, RowsBuildModelAndParentMaps) {
  // Rows are model and parent pairs; A appears twice with different parents and B has an empty
  // parent, which the checks below use to trace replacement and the empty case.
  const CModelRegistry registry{{"A", "G1"}, {"B", ""}, {"A", "G2"}, {"C", "G1"}};
  // Every row names a model, also one without parent; a later row replaces
  // the parent of the model.
  for (const char* model : {"A", "B", "C"}) EXPECT_TRUE(registry.IsKnownModel(model)) << model;
  CString parent;
  ASSERT_TRUE(registry.GetParent("A", parent));
  EXPECT_EQ(parent, "G2");
  ASSERT_TRUE(registry.GetParent("B", parent));
  EXPECT_EQ(parent, "");
  // Groups collect the members of every row that names them.
  EXPECT_TRUE(registry.IsMemberOf("A", "G1"));
  EXPECT_TRUE(registry.IsMemberOf("C", "G1"));
  EXPECT_TRUE(registry.IsMemberOf("A", "G2"));
  // An empty parent makes no group: B is a known model but a member of nothing, and the empty name
  // never becomes a known parent.
  EXPECT_FALSE(registry.IsMemberOf("B", ""));
  EXPECT_FALSE(registry.IsKnownParent(""));
  EXPECT_FALSE(registry.IsKnownModel("G1"));
}

// ------------------------------------------------------------ model-based maps

// An item that records its destruction.
class TestItem : public CModelBasedType {
 public:
  // The destroyed vector is borrowed, not owned, so it must outlive the item; a null pointer turns
  // recording off.
  TestItem(const CString& model, std::string label, std::vector<std::string>* destroyed)
      : CModelBasedType(model), m_label(std::move(label)), m_destroyed(destroyed) {}
  ~TestItem() override {
    if (m_destroyed) m_destroyed->push_back(m_label);
  }
  const std::string& Label() const { return m_label; }

 private:
  std::string m_label;
  std::vector<std::string>* m_destroyed;
};

// An item given for a group that takes a member's entry over.
class PushyItem : public TestItem {
 public:
  using TestItem::TestItem;
  // Returning false makes this group item override entries already filed for its members. A plain
  // TestItem instead leaves an earlier family entry in place, as the case with Kelvane added
  // before Default shows.
  bool DefersTo(const CModelBasedType&) const override { return false; }
};

struct Item {
  const char* model;
  const char* label;
};
struct Lookup {
  const char* model;
  const char* label;  // nullptr: no item
};
struct MapCase {
  const char* what;
  std::vector<Item> items;
  std::vector<Lookup> lookups;
  // The number of items the map keeps; the rest are expected to be deleted during Add.
  std::size_t owned;
};

// Turns a null lookup result into a fixed marker so that expected and actual values compare as
// strings.
std::string Describe(const TestItem* item) { return item ? item->Label() : "<none>"; }

TEST(ModelBasedMapTest, FilesItemsByModelGroupAndAllModels) {
  // In the second case, Kelvane finds its group entry D. Other and the group name Default have no
  // entry of their own, so both fall back to E, the item filed under the empty name.
  const std::vector<MapCase> cases = {
      {"a group item files under every member",
       {{"Default", "D"}},
       {{"Kelvane", "D"}, {"Ispen", "D"}, {"Ketra", "D"}, {"Default", nullptr}, {"Other", nullptr}, {"", nullptr}},
       1},
      {"the item for all models serves names without an entry",
       {{"Default", "D"}, {"", "E"}},
       {{"Kelvane", "D"}, {"Other", "E"}, {"Default", "E"}, {"", "E"}},
       2},
      {"a family item added before the group item keeps its entry",
       {{"Kelvane", "K"}, {"Default", "D"}},
       {{"Kelvane", "K"}, {"Ostrel", "D"}, {"Ispen", "D"}},
       2},
      {"a family item added after the group item replaces that family only",
       {{"Default", "D"}, {"Kelvane", "K"}},
       {{"Kelvane", "K"}, {"Ostrel", "D"}},
       2},
      {"the later of two items for one family wins",
       {{"Kelvane", "K1"}, {"Kelvane", "K2"}},
       {{"Kelvane", "K2"}, {"Ostrel", nullptr}},
       2},
      {"a second group item defers to the first",
       {{"Default", "D1"}, {"Default", "D2"}},
       {{"Kelvane", "D1"}, {"Corvane", "D1"}},
       2},
      {"the later item for all models wins", {{"", "E1"}, {"", "E2"}}, {{"Kelvane", "E2"}, {"x", "E2"}}, 2},
      {"an unknown name that is no group is ignored",
       {{"Unknown", "U"}},
       {{"Unknown", nullptr}, {"Kelvane", nullptr}},
       0},
      {"an ignored name falls back to the item for all models",
       {{"Unknown", "U"}, {"", "E"}},
       {{"Unknown", "E"}},
       1},
      {"names are case-sensitive", {{"kelvane", "k"}, {"DEFAULT", "d"}}, {{"Kelvane", nullptr}, {"kelvane", nullptr}}, 0},
      {"an empty map finds nothing", {}, {{"Kelvane", nullptr}, {"", nullptr}}, 0},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> destroyed;
    {
      CModelBasedMap<TestItem> map;
      for (const Item& item : c.items) map.Add(std::make_unique<TestItem>(item.model, item.label, &destroyed));
      for (const Lookup& lookup : c.lookups)
        EXPECT_EQ(Describe(map.GetForModel(lookup.model)), lookup.label ? lookup.label : "<none>")
            << "model '" << lookup.model << "'";
      EXPECT_EQ(map.GetItemCount(), c.owned);
      // This is checked while the map is still alive. With two Kelvane items and two owned,
      // nothing is deleted yet, so the replaced K1 stays owned until the map goes.
      EXPECT_EQ(destroyed.size(), c.items.size() - c.owned) << "ignored items are deleted at once";
    }
    // Every item is deleted exactly once, whatever the number of names it was filed under.
    EXPECT_EQ(destroyed.size(), c.items.size());
  }
}

TEST(ModelBasedMapTest, OwnedItemsAreDeletedInTheOrderTheyWereAdded) {
  std::vector<std::string> destroyed;
  {
    CModelBasedMap<TestItem> map;
    // The list of raw pointers ends with a nullptr. The item for Nobody matches no model or group,
    // so the map deletes it during Add and keeps three.
    map.Add({new TestItem("Default", "first", &destroyed), new TestItem("", "second", &destroyed),
             new TestItem("Nobody", "ignored", &destroyed), new TestItem("Ketra", "third", &destroyed), nullptr});
    EXPECT_EQ(destroyed, std::vector<std::string>{"ignored"});
    EXPECT_EQ(map.GetItemCount(), 3u);
    EXPECT_EQ(Describe(map.GetForModel("Ketra")), "third");
    EXPECT_EQ(Describe(map.GetForModel("Dravon")), "first");
    // Clearing here leaves only the deletions made when the map goes out of scope for the final
    // check.
    destroyed.clear();
  }
  // Owned items are deleted in the order they were added, whatever names they were filed under.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(ModelBasedMapTest, GroupItemThatDoesNotDeferReplacesMemberEntries) {
  std::vector<std::string> destroyed;
  CModelBasedMap<TestItem> map;
  map.Add(std::make_unique<TestItem>("Kelvane", "K", &destroyed));
  map.Add(std::make_unique<PushyItem>("Default", "P", &destroyed));
  // Ostrel had no entry before, so it would get P in any case. Kelvane shows the override, and K
  // stays owned, which the count of two confirms.
  EXPECT_EQ(Describe(map.GetForModel("Kelvane")), "P");
  EXPECT_EQ(Describe(map.GetForModel("Ostrel")), "P");
  EXPECT_EQ(map.GetItemCount(), 2u);
}

}  // namespace
