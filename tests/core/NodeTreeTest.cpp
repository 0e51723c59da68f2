// The node tree: building and tearing down with the reference counts it
// leaves (also after failed builds), the walk orders of the recursive hooks,
// the tree links, the model checks and the command stacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/Node.h"
#include "tests/core/NodeTestSupport.h"

using namespace nodetest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Each test starts from a reset Config and a driver that is made on first use. TearDown destroys
// the tree before it releases the driver. Every child holds a reference to its root and to its
// parent, so releasing first would leave the driver alive and the final live check would fail.
class NodeTreeTest : public ::testing::Test {
 protected:
  // Cfg() is one static object shared by all tests, so descriptors, failures, counters and events
  // would otherwise carry over from the previous test.
  void SetUp() override { Cfg().Reset(); }
  void TearDown() override {
    if (m_driver) {
      m_driver->DestroyNodeTree();
      m_driver->Release();
    }
    // Every object of the test is gone: no reference cycle survived.
    EXPECT_EQ(Cfg().live, 0);
  }

  // The first call makes the driver through NewDriver. The fixture owns the one reference it
  // returns, and TearDown drops it. If creation fails, this returns null and TearDown skips the
  // teardown.
  TestDriver* Driver() {
    if (!m_driver) m_driver = NewDriver();
    return m_driver;
  }
  // The driver is passed as the root with no parent, so a successful build leaves it as its own
  // root with a null parent.
  HRESULT Build() { return Driver()->BuildNodeTree(Driver(), nullptr); }

  // Driver -> groups G1, G2 -> leaves L1, L2 each.
  void ConfigureTwoLevels() {
    // Physical names are looked up by child class alone, so both groups get leaves L1 and L2. The
    // leaf class has no descriptors, so the tree ends at the leaves: 2 groups plus 4 leaves, and 7
    // resets counting the driver.
    Cfg().descriptors["TestDriver"] = {&kGroupDescriptor};
    Cfg().descriptors[kGroupClass] = {&kLeafDescriptor};
    Cfg().physicalNames[kGroupClass] = {"G1", "G2"};
    Cfg().physicalNames[kLeafClass] = {"L1", "L2"};
  }

  // Null until Driver() is first called; tests that never touch the driver leave TearDown nothing
  // to do.
  TestDriver* m_driver = nullptr;
};

// With no child classes, a build only attaches the driver as its own root and runs its ResetState
// once.
TEST_F(NodeTreeTest, NodeWithoutChildClassesIsAttachedAndResetOnce) {
  ASSERT_EQ(Build(), S_OK);
  EXPECT_TRUE(Driver()->IsRoot());
  EXPECT_EQ(Driver()->GetRootPointer(), Driver());
  EXPECT_EQ(Driver()->m_pParent, nullptr);
  EXPECT_THAT(Cfg().events, ElementsAre("reset:driver"));
  EXPECT_TRUE(Driver()->m_childMap.empty());
  EXPECT_EQ(RefCount(Driver()), 1u);  // the root link to itself holds no reference

  // Teardown clears the root link, so the driver stops reporting itself as root.
  EXPECT_EQ(Driver()->DestroyNodeTree(), S_OK);
  EXPECT_EQ(Driver()->GetRootPointer(), nullptr);
  EXPECT_FALSE(Driver()->IsRoot());
}

// Static names come before physical names: S0 gets index 0, C1 index 1 and C2 index 2. Each child
// is linked to the driver as both root and parent.
TEST_F(NodeTreeTest, StaticNamesComeFirstAndTheIndexCountsOverBoth) {
  Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
  // ConfiguredStaticNames appends the empty terminator that the list lacks here.
  Cfg().staticNames[kChannelClass] = {"S0"};
  Cfg().physicalNames[kChannelClass] = {"C1", "C2"};
  ASSERT_EQ(Build(), S_OK);

  const auto& channels = Children(Driver(), kChannelClass);
  ASSERT_EQ(channels.size(), 3u);
  const char* names[] = {"S0", "C1", "C2"};
  for (size_t i = 0; i < channels.size(); ++i) {
    auto* channel = Child(Driver(), kChannelClass, i);
    EXPECT_EQ(channel->m_physicalName, names[i]);
    EXPECT_EQ(channel->m_index, i);
    EXPECT_EQ(channel->GetRootPointer(), Driver());
    EXPECT_EQ(channel->m_pParent, Driver());
    EXPECT_EQ(channel->GetDriver(), Driver());
    EXPECT_EQ(RefCount(channel), 1u);  // the child list's reference
  }
  // Each child holds its root and its parent.
  EXPECT_EQ(RefCount(Driver()), 1u + 2u * 3u);
  // The driver plus three channels.
  EXPECT_EQ(Cfg().live, 4);

  // Teardown drops the children, so the driver's count falls back to the fixture's single
  // reference and only the driver is alive.
  EXPECT_EQ(Driver()->DestroyNodeTree(), S_OK);
  EXPECT_TRUE(Driver()->m_childMap.empty());
  EXPECT_EQ(RefCount(Driver()), 1u);
  EXPECT_EQ(Cfg().live, 1);
}

// A class whose names come back empty still gets an entry in the child map, holding an empty list.
TEST_F(NodeTreeTest, ClassWithoutNamesStillGetsAnEmptyList) {
  Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
  ASSERT_EQ(Build(), S_OK);
  // Children() returns the same empty list for a missing key, so only this count shows that the
  // key was created.
  ASSERT_EQ(Driver()->m_childMap.count(CString(kChannelClass)), 1u);
  EXPECT_THAT(Children(Driver(), kChannelClass), IsEmpty());
}

// Teardown detaches a child that a client still holds. Its root, parent and driver links are
// cleared and its initialized flag drops. The driver loses the two references that child held.
TEST_F(NodeTreeTest, ChildHeldByAClientOutlivesTheTreeDetached) {
  Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
  Cfg().physicalNames[kChannelClass] = {"C1"};
  ASSERT_EQ(Build(), S_OK);
  TestChild* channel = Child(Driver(), kChannelClass, 0);
  // This extra reference is the only thing keeping the channel alive once DestroyNodeTree releases
  // the child list.
  channel->AddRef();

  ASSERT_EQ(Driver()->DestroyNodeTree(), S_OK);
  EXPECT_EQ(channel->GetRootPointer(), nullptr);
  EXPECT_EQ(channel->m_pParent, nullptr);
  EXPECT_FALSE(channel->IsInitialized());
  EXPECT_EQ(channel->GetDriver(), nullptr);
  EXPECT_EQ(RefCount(channel), 1u);
  EXPECT_EQ(RefCount(Driver()), 1u);
  // The last reference goes, so the channel is destroyed; only the driver stays alive.
  channel->Release();
  EXPECT_EQ(Cfg().live, 1);
}

// Reset and initialize walk in pre-order: each parent, then its children in list order. Close
// walks in post-order: children first, then their parent.
TEST_F(NodeTreeTest, HooksWalkParentsBeforeChildrenAndCloseChildrenFirst) {
  ConfigureTwoLevels();
  ASSERT_EQ(Build(), S_OK);
  // Building runs the reset walk itself, so the events right after Build are exactly this list.
  const std::vector<std::string> resets = {"reset:driver", "reset:G1", "reset:G1/L1", "reset:G1/L2",
                                           "reset:G2",     "reset:G2/L1", "reset:G2/L2"};
  EXPECT_EQ(Cfg().events, resets);

  Cfg().events.clear();
  Driver()->ResetStateRecursive();
  EXPECT_EQ(Cfg().events, resets);

  Cfg().events.clear();
  // InitializeChildren runs only the descendants' hooks; "init:driver" is absent.
  EXPECT_EQ(Driver()->InitializeChildren(), S_OK);
  EXPECT_THAT(Cfg().events, ElementsAre("init:G1", "init:G1/L1", "init:G1/L2", "init:G2", "init:G2/L1", "init:G2/L2"));

  Cfg().events.clear();
  // CloseChildren also leaves out the driver's own OnClose.
  EXPECT_EQ(Driver()->CloseChildren(), S_OK);
  EXPECT_THAT(Cfg().events,
              ElementsAre("close:G1/L1", "close:G1/L2", "close:G1", "close:G2/L1", "close:G2/L2", "close:G2"));
}

TEST_F(NodeTreeTest, HookWalksStopAtTheFirstFailure) {
  ConfigureTwoLevels();
  ASSERT_EQ(Build(), S_OK);
  const HRESULT failure = static_cast<HRESULT>(0x80040005);
  // Failures are keyed by Name(), the slash-joined path of physical names.
  Cfg().initializeFailure["G1/L1"] = failure;
  Cfg().closeFailure["G1/L1"] = failure;

  Cfg().events.clear();
  EXPECT_EQ(Driver()->InitializeChildren(), failure);
  // G1 initializes before its leaves, and the walk stops at G1/L1, so G1/L2 and the G2 subtree
  // never run.
  EXPECT_THAT(Cfg().events, ElementsAre("init:G1", "init:G1/L1"));

  Cfg().events.clear();
  EXPECT_EQ(Driver()->CloseChildren(), failure);
  // G1/L1 is the first node in post-order, so closing fails before any other hook runs.
  EXPECT_THAT(Cfg().events, ElementsAre("close:G1/L1"));
}

// Once the tree is destroyed, the recursive walks find no children. Only the driver's own
// ResetState runs, and InvalidateCache records nothing.
TEST_F(NodeTreeTest, WalksOfADetachedNodeTouchTheNodeAlone) {
  ConfigureTwoLevels();
  ASSERT_EQ(Build(), S_OK);
  ASSERT_EQ(Driver()->DestroyNodeTree(), S_OK);
  Cfg().events.clear();
  Driver()->ResetStateRecursive();
  EXPECT_EQ(Driver()->InitializeChildren(), S_OK);
  EXPECT_EQ(Driver()->CloseChildren(), S_OK);
  Driver()->InvalidateCache();
  EXPECT_THAT(Cfg().events, ElementsAre("reset:driver"));
}

// InitializeNodeTree builds the tree (the 7 resets), then runs the driver's OnInitialize, then the
// children's in pre-order. CloseNodeTree closes the children in post-order, closes the driver last
// and empties the child map.
TEST_F(NodeTreeTest, SessionTreeRunsTheDriversHookBeforeTheChildrens) {
  ConfigureTwoLevels();
  ASSERT_EQ(Driver()->InitializeNodeTree(), S_OK);
  EXPECT_THAT(Cfg().events, ElementsAre("reset:driver", "reset:G1", "reset:G1/L1", "reset:G1/L2", "reset:G2",
                                        "reset:G2/L1", "reset:G2/L2", "init:driver", "init:G1", "init:G1/L1",
                                        "init:G1/L2", "init:G2", "init:G2/L1", "init:G2/L2"));

  Cfg().events.clear();
  EXPECT_EQ(Driver()->CloseNodeTree(), S_OK);
  EXPECT_THAT(Cfg().events, ElementsAre("close:G1/L1", "close:G1/L2", "close:G1", "close:G2/L1", "close:G2/L2",
                                        "close:G2", "close:driver"));
  EXPECT_TRUE(Driver()->m_childMap.empty());
  // The children are gone after CloseNodeTree; only the driver stays alive.
  EXPECT_EQ(Cfg().live, 1);
}

// A failing hook of the session's tree leaves no tree (and no cycle) behind.
struct FailingHookCase {
  // The suffix of the generated test name.
  const char* name;
  // The Name() path of the failing node, or "driver" for the driver.
  const char* node;
  // Selects closeFailure instead of initializeFailure, and whether the failure is met in
  // CloseNodeTree or in InitializeNodeTree.
  bool atClose;
  // The expected hook events, counted without the build's resets.
  std::vector<std::string> events;  // after the build
};
// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const FailingHookCase& c, std::ostream* os) { *os << c.name; }

// Each case shows where the walk stops. A failing driver init runs no child init. A failing G2
// init comes after the whole G1 subtree. A failing G1/L2 close stops before G1 closes. A failing
// driver close comes after every child has closed.
const FailingHookCase kFailingHooks[] = {
    {"DriversInitialize", "driver", false, {"init:driver"}},
    {"ChildsInitialize", "G2", false, {"init:driver", "init:G1", "init:G1/L1", "init:G1/L2", "init:G2"}},
    {"LeafsClose", "G1/L2", true, {"close:G1/L1", "close:G1/L2"}},
    {"DriversClose", "driver", true,
     {"close:G1/L1", "close:G1/L2", "close:G1", "close:G2/L1", "close:G2/L2", "close:G2", "close:driver"}},
};

class FailingHookTest : public NodeTreeTest, public ::testing::WithParamInterface<FailingHookCase> {};

// Whichever hook fails, the session leaves no children and no root link. The driver holds one
// reference and is the only live object.
TEST_P(FailingHookTest, TearsTheTreeDownAndReturnsTheFailure) {
  const FailingHookCase& c = GetParam();
  const HRESULT failure = static_cast<HRESULT>(0x80040009);
  ConfigureTwoLevels();
  (c.atClose ? Cfg().closeFailure : Cfg().initializeFailure)[c.node] = failure;
  if (c.atClose) {
    // A close failure is reached only through a tree that initialized, so initialization must
    // succeed first.
    ASSERT_EQ(Driver()->InitializeNodeTree(), S_OK);
    Cfg().events.clear();
    EXPECT_EQ(Driver()->CloseNodeTree(), failure);
  } else {
    EXPECT_EQ(Driver()->InitializeNodeTree(), failure);
    // The tree is built before any init hook runs, even when the driver's own init fails, so the
    // first 7 events are the resets of the driver, G1, G1/L1, G1/L2, G2, G2/L1 and G2/L2.
    Cfg().events.erase(Cfg().events.begin(), Cfg().events.begin() + 7);  // the resets of the build
  }
  EXPECT_EQ(Cfg().events, c.events);
  EXPECT_TRUE(Driver()->m_childMap.empty());
  EXPECT_EQ(Driver()->GetRootPointer(), nullptr);
  EXPECT_EQ(RefCount(Driver()), 1u);
  EXPECT_EQ(Cfg().live, 1);
}

// gtest accepts only alphanumeric test names, so each case's name field is written as such an
// identifier.
INSTANTIATE_TEST_SUITE_P(Cases, FailingHookTest, ::testing::ValuesIn(kFailingHooks),
                         [](const auto& info) { return std::string(info.param.name); });

// A build that fails at any point leaves nothing behind: the failure comes
// back unchanged, the children made so far are gone, the driver is detached
// and holds only the test's reference.
struct FailedBuildCase {
  const char* name;
  // Run after SetUp has reset Config, to set up the failure.
  void (*configure)();
  // The result Build must return, passed on unchanged from where it arose.
  HRESULT expected;
};
void PrintTo(const FailedBuildCase& c, std::ostream* os) { *os << c.name; }

// Returned by GetPhysicalNames through physicalNamesFailure, and expected back from Build
// unchanged.
const HRESULT kNamesFailure = static_cast<HRESULT>(0x80070005);

const FailedBuildCase kFailedBuilds[] = {
    {"PhysicalNamesOfTheOnlyClassFail",
     [] {
       // The driver's only child class fails when asked for its names, before any child exists.
       Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
       Cfg().physicalNamesFailure[kChannelClass] = kNamesFailure;
     },
     kNamesFailure},
    {"CreatorFailsForTheSecondChild",
     [] {
       // failCreation 1 matches the second creation (counted from 0). C1 is made, then C2's
       // creator returns null, which Build reports as E_FAIL.
       Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
       Cfg().physicalNames[kChannelClass] = {"C1", "C2", "C3"};
       Cfg().failCreation = 1;
     },
     E_FAIL},
    {"GrandchildrenOfTheSecondGroupFail",
     [] {
       Cfg().descriptors["TestDriver"] = {&kGroupDescriptor};
       Cfg().descriptors[kGroupClass] = {&kLeafDescriptor};
       Cfg().physicalNames[kGroupClass] = {"G1", "G2"};
       Cfg().physicalNames[kLeafClass] = {"L1", "L2"};
       Cfg().failCreation = 4;  // G1, G1/L1, G1/L2, G2, then G2/L1 fails
     },
     E_FAIL},
    {"SecondClassFailsAfterTheFirstWasBuilt",
     [] {
       // Both channels are built before the group class's names fail, so the teardown must also
       // drop children that were already finished.
       Cfg().descriptors["TestDriver"] = {&kChannelDescriptor, &kGroupDescriptor};
       Cfg().physicalNames[kChannelClass] = {"C1", "C2"};
       Cfg().physicalNamesFailure[kGroupClass] = kNamesFailure;
     },
     kNamesFailure},
};

class FailedBuildTest : public NodeTreeTest, public ::testing::WithParamInterface<FailedBuildCase> {};

TEST_P(FailedBuildTest, LeavesNoChildrenAndNoReferences) {
  // Runs after SetUp, so the case starts from a default Config.
  GetParam().configure();
  EXPECT_EQ(Build(), GetParam().expected);
  EXPECT_TRUE(Driver()->m_childMap.empty());
  EXPECT_EQ(Driver()->GetRootPointer(), nullptr);
  EXPECT_EQ(Driver()->m_pParent, nullptr);
  EXPECT_EQ(RefCount(Driver()), 1u);
  EXPECT_EQ(Cfg().live, 1);

  // The driver can be built again afterwards.
  Cfg().physicalNamesFailure.clear();
  // creations is not reset, but -1 never matches it, so no creation fails this time.
  Cfg().failCreation = -1;
  // A second build of the same driver succeeds; TearDown destroys it.
  EXPECT_EQ(Build(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedBuildTest, ::testing::ValuesIn(kFailedBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

// The names are fetched before any child of the class is made, so a names failure stops even the
// static S0 from being created.
TEST_F(NodeTreeTest, PhysicalNamesFailureCreatesNothing) {
  Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
  Cfg().staticNames[kChannelClass] = {"S0"};
  Cfg().physicalNamesFailure[kChannelClass] = kNamesFailure;
  EXPECT_EQ(Build(), kNamesFailure);
  EXPECT_EQ(Cfg().creations, 0);
}

// A second Build tears the existing children down before it makes new ones.
TEST_F(NodeTreeTest, RebuildWithoutTeardownReleasesTheOldChildren) {
  Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
  Cfg().physicalNames[kChannelClass] = {"C1", "C2"};
  ASSERT_EQ(Build(), S_OK);
  TestChild* old = Child(Driver(), kChannelClass, 0);
  old->AddRef();

  ASSERT_EQ(Build(), S_OK);
  EXPECT_NE(Child(Driver(), kChannelClass, 0), old);
  // The old channel is detached and uninitialized; only the test's own reference keeps it alive.
  EXPECT_FALSE(old->IsInitialized());  // torn down, held only by the test
  EXPECT_EQ(RefCount(old), 1u);
  old->Release();
  // The driver and the two new channels. The new channels hold 2 references each on the driver: 1
  // + 2 × 2.
  EXPECT_EQ(Cfg().live, 3);
  EXPECT_EQ(RefCount(Driver()), 1u + 2u * 2u);
}

// Destroying a tree that was never built succeeds and leaves both links null.
TEST_F(NodeTreeTest, TeardownOfANeverBuiltNodeSucceeds) {
  EXPECT_EQ(Driver()->DestroyNodeTree(), S_OK);
  EXPECT_EQ(Driver()->GetRootPointer(), nullptr);
  EXPECT_EQ(Driver()->m_pParent, nullptr);
}

// other is a second driver, used only as a link target; the test owns one reference to it.
TEST_F(NodeTreeTest, LinksCountReferencesExceptTheRootOnItself) {
  TestDriver* other = NewDriver();
  TestDriver* node = Driver();

  // A node that is its own root takes no reference on itself, so the count stays at the fixture's
  // 1.
  node->SetRoot(node);
  EXPECT_EQ(RefCount(node), 1u);
  node->SetRoot(other);
  EXPECT_EQ(RefCount(other), 2u);
  // Setting the root it already has takes no second reference.
  node->SetRoot(other);  // the same root again changes nothing
  EXPECT_EQ(RefCount(other), 2u);
  node->SetParent(other);
  // The same holds for the parent link: the count is the test's 1, plus 1 for the root, plus 1 for
  // the parent.
  node->SetParent(other);
  EXPECT_EQ(RefCount(other), 3u);

  // The final release drops both links.
  node->FinalReleaseNode();
  EXPECT_EQ(node->GetRootPointer(), nullptr);
  EXPECT_EQ(node->m_pParent, nullptr);
  // FinalReleaseNode released both references it held on other.
  EXPECT_EQ(RefCount(other), 1u);

  node->SetRoot(node);
  node->FinalReleaseNode();  // its own root, no parent: nothing to release
  // The self link survives FinalReleaseNode because no reference was taken for it.
  EXPECT_EQ(node->GetRootPointer(), node);
  // Clears the self link before TearDown destroys and releases the driver.
  node->SetRoot(nullptr);
  // Drops NewDriver's reference, the last one on other.
  other->Release();
}

// ---------------------------------------------------------------- model checks

struct ModelCheckCase {
  const char* name;
  // Copied into the driver's m_initialized.
  bool initialized;
  // Copied into the driver's m_instrumentModel.
  const char* model;
  bool (*check)(CNode*);
  bool expected;
};
void PrintTo(const ModelCheckCase& c, std::ostream* os) { *os << c.name; }

// Model and family names compare case-sensitively. A driver that is not initialized answers false
// for checks on its own model. IsMemberOfFamily, given a model explicitly, answers without a
// session. A family name is not accepted as a group name. Each plain form answers like its
// registered form.
const ModelCheckCase kModelChecks[] = {
    {"RegisteredModel", true, "Kelvane", [](CNode* n) { return n->IsRegisteredModel(); }, true},
    {"SupportedFollowsRegistered", true, "Ispen", [](CNode* n) { return n->IsModelSupported(); }, true},
    {"UnknownModel", true, "Kelvane2", [](CNode* n) { return n->IsRegisteredModel(); }, false},
    {"FamilyNameIsCaseSensitive", true, "kelvane", [](CNode* n) { return n->IsRegisteredModel(); }, false},
    {"UninitialisedModelIsNotRegistered", false, "Kelvane", [](CNode* n) { return n->IsModelSupported(); }, false},
    {"InTheDefaultGroup", true, "Ostrel", [](CNode* n) { return n->IsModelInFamily("Default"); }, true},
    {"AFamilyIsNoGroup", true, "Ostrel", [](CNode* n) { return n->IsModelInRegisteredFamily("Ostrel"); }, false},
    {"UninitialisedNotInGroup", false, "Ostrel", [](CNode* n) { return n->IsModelInFamily("Default"); }, false},
    {"ModelEqual", true, "Brimlo", [](CNode* n) { return n->IsModel("Brimlo"); }, true},
    {"ModelEqualIsCaseSensitive", true, "Brimlo", [](CNode* n) { return n->IsModelEqual("BRIMLO"); }, false},
    {"UninitialisedModelNotEqual", false, "Brimlo", [](CNode* n) { return n->IsModel("Brimlo"); }, false},
    {"MemberOfFamilyNeedsNoSession", false, "",
     [](CNode* n) { return n->IsMemberOfFamily("Tasmin", "Default"); }, true},
    {"UnknownMember", false, "",
     [](CNode* n) { return n->IsRegisteredMemberOfFamily("Nobody", "Default"); }, false},
    {"UnknownGroup", true, "Tasmin",
     [](CNode* n) { return n->IsRegisteredMemberOfFamily("Tasmin", "Other"); }, false},
};

class ModelCheckTest : public NodeTreeTest, public ::testing::WithParamInterface<ModelCheckCase> {};

// Only the driver's fields are set, so the child giving the same answer shows that it reads the
// model state through its driver.
TEST_P(ModelCheckTest, DriverAndAttachedChildAnswerAlike) {
  const ModelCheckCase& c = GetParam();
  Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
  Cfg().physicalNames[kChannelClass] = {"C1"};
  ASSERT_EQ(Build(), S_OK);
  Driver()->m_initialized = c.initialized;
  Driver()->m_instrumentModel = c.model;

  EXPECT_EQ(c.check(Driver()), c.expected);
  EXPECT_EQ(c.check(Child(Driver(), kChannelClass, 0)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelCheckTest, ::testing::ValuesIn(kModelChecks),
                         [](const auto& info) { return std::string(info.param.name); });

// The plain forms go through the registered forms' virtual slots.
class OwnModelDriver : public TestDriver {
 public:
  // Only the registered forms are overridden. The plain forms then answer true without any
  // session, which shows that they call these virtual slots.
  bool IsRegisteredModel() override { return true; }
  bool IsModelInRegisteredFamily(const CString& family) override { return family == "Mine"; }
  bool IsModelEqual(const CString&) override { return true; }
  bool IsRegisteredMemberOfFamily(const CString&, const CString&) override { return true; }
};

TEST_F(NodeTreeTest, ModelChecksUseTheOverriddenRegisteredForms) {
  CComObject<OwnModelDriver>* driver = nullptr;
  ASSERT_EQ(CComObject<OwnModelDriver>::CreateInstance(&driver), S_OK);
  // ATL's CreateInstance returns the object with a count of zero. This reference makes the Release
  // below destroy it, which brings the live count back to zero for TearDown.
  driver->AddRef();
  EXPECT_TRUE(driver->IsModelSupported());
  EXPECT_TRUE(driver->IsModelInFamily("Mine"));
  EXPECT_TRUE(driver->IsModel("anything"));
  EXPECT_TRUE(driver->IsMemberOfFamily("a", "b"));
  driver->Release();
}

// ---------------------------------------------------------------- command stacks

struct StackCase {
  const char* name;
  // The free push function under test.
  void (*push)(CNode*, const CString&);
  // Pops into its out parameter; throws on an empty stack.
  void (*pop)(CNode*, CString&);
  // Reads the current top without popping.
  const CString& (*top)(CNode*);
};
void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

// The command and response-format stacks must behave alike.
const StackCase kStacks[] = {
    {"Command", &PushCommand, &PopCommand, [](CNode* n) -> const CString& { return n->GetCurrentCommand(); }},
    {"ResponseFormat", &PushResponseFormat, &PopResponseFormat,
     [](CNode* n) -> const CString& { return n->GetCurrentResponseFormat(); }},
};

class StackTest : public NodeTreeTest, public ::testing::WithParamInterface<StackCase> {};

// A stack reads empty until a push and after its last pop. A pop on an empty stack throws a
// CAtlException carrying E_FAIL.
TEST_P(StackTest, TopIsTheLastPushAndAnEmptyStackReadsEmpty) {
  const StackCase& c = GetParam();
  CNode* node = Driver();
  EXPECT_EQ(c.top(node), "");
  // A format specifier is pushed and read back verbatim.
  c.push(node, "first %d");
  c.push(node, "second");
  EXPECT_EQ(c.top(node), "second");

  CString popped;
  c.pop(node, popped);
  EXPECT_EQ(popped, "second");
  EXPECT_EQ(c.top(node), "first %d");
  c.pop(node, popped);
  EXPECT_EQ(popped, "first %d");
  EXPECT_EQ(c.top(node), "");

  // The pop after the stack was emptied must throw, and must not return an empty string.
  try {
    c.pop(node, popped);
    ADD_FAILURE() << "popping an empty stack must throw";
  } catch (const CAtlException& e) {
    EXPECT_EQ(e.m_hr, E_FAIL);
  }
}

INSTANTIATE_TEST_SUITE_P(Stacks, StackTest, ::testing::ValuesIn(kStacks),
                         [](const auto& info) { return std::string(info.param.name); });

// A push on the driver leaves its child's command stack empty.
TEST_F(NodeTreeTest, EachNodeHasItsOwnStacks) {
  Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
  Cfg().physicalNames[kChannelClass] = {"C1"};
  ASSERT_EQ(Build(), S_OK);
  PushCommand(Driver(), "DRIVER");
  EXPECT_EQ(Child(Driver(), kChannelClass, 0)->GetCurrentCommand(), "");
  CString popped;
  // Pops the driver's stack back to empty.
  PopCommand(Driver(), popped);
}

}  // namespace
