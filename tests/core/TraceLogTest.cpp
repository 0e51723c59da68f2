// The trace log: file names, header and stylesheet instruction, the element
// writer and its escaping, the trace states, the listeners of the category,
// and the driver's start of tracing, with the rules that keep sessions and
// driver objects apart (a leftover file is closed, "Trace=false" switches
// tracing off, listeners are not added twice, two logs never share a file).
#include "core/TraceLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/Driver.h"
#include "core/MethodTrace.h"
#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"
#include "platform/OleAuto.h"
#include "platform/Windows.h"
#include "tests/core/NodeTestSupport.h"
#include "tests/core/TraceTestSupport.h"

namespace {

using tracetest::FixedClock;
using tracetest::ReadFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Installs the global environment during static initialization, so the main thread joins the
// multithreaded apartment and the private registry file is set before any test runs. The pointer
// is kept only so that the call happens.
[[maybe_unused]] ::testing::Environment* const kEnvironment = tracetest::InstallEnvironment();

// The result that OpenTraceFile gives when another log already holds the same file open, as
// TwoLogsNeverWriteIntoOneFile and TwoDriversNeverShareATraceFile expect.
constexpr HRESULT kSharingViolation = static_cast<HRESULT>(0x80070020);
// Every trace file begins with this declaration, and lines end in CR LF throughout.
const std::string kDeclaration = "<?xml version=\"1.0\"?>\r\n";

// Each test gets a fresh scratch folder that is also the current directory, a fixed clock and an
// unopened log. Members are destroyed in reverse order, so the log releases its file before the
// folder restores the directory and removes itself.
class TraceLogTest : public ::testing::Test {
 protected:
  // The listener record is a function-local static that outlives each test, so its calls and live
  // count are cleared here.
  void SetUp() override { tracetest::Log() = {}; }

  // Reads the file the log actually chose, so tests can check its text without rebuilding the
  // path.
  std::string FileText() const { return ReadFile(std::string(log.GetFileName().View())); }

  tracetest::ScratchFolder folder;
  FixedClock clock;
  CTraceLog log;
};

// ---------------------------------------------------------------- file names

struct NameCase {
  // Also used as the test name suffix, so it must be a valid identifier.
  const char* name;
  const char* traceName;  // "@" stands for the scratch folder
  const char* expected;   // relative to the scratch folder
};

class FileNameTest : public TraceLogTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FileNameTest, NameOfTheOpenedFile) {
  // These folders exist so the relative and absolute names can be opened. A name in a missing
  // folder fails with ERROR_PATH_NOT_FOUND, as OpenFailuresLeaveTheStateAsItWas shows.
  std::filesystem::create_directories(folder / "sub");
  std::filesystem::create_directories(folder / "x.d");
  std::filesystem::create_directories(folder / "abs");
  std::string traceName = GetParam().traceName;
  // Only the leading "@" is replaced, turning "@/abs/a" into an absolute path inside the scratch
  // folder.
  if (traceName.starts_with("@")) traceName = folder.Path() + traceName.substr(1);

  // With the fixed clock the default name, built from the prefix and the clock's local time, is
  // the same on every run.
  log.SetClock(&clock);
  log.m_trace = true;
  log.m_filePrefix = "ZorvekScope";
  log.m_traceName = traceName;
  ASSERT_EQ(log.OpenTraceFile(), S_OK);
  EXPECT_EQ(log.m_state, TraceOpen);
  // The expectation is an absolute path even for relative names, so GetFileName must report the
  // name resolved against the current directory.
  const std::string expected = folder / GetParam().expected;
  EXPECT_EQ(std::string(log.GetFileName().View()), expected);
  EXPECT_TRUE(std::filesystem::exists(expected));
}

// ".xml" is added unless the name already ends in it, compared without case ("run.XML" is kept).
// "run.log" becomes "run.log.xml", and a dot inside a folder name is not taken as an extension. An
// empty name falls back to prefix, underscore, date and time.
INSTANTIATE_TEST_SUITE_P(
    Names, FileNameTest,
    ::testing::Values(NameCase{"Bare", "trace", "trace.xml"}, NameCase{"UpperCaseExtensionKept", "run.XML", "run.XML"},
                      NameCase{"OtherExtension", "run.log", "run.log.xml"},
                      NameCase{"RelativeFolder", "sub/a", "sub/a.xml"},
                      NameCase{"DotOnlyInTheFolder", "x.d/run", "x.d/run.xml"},
                      NameCase{"Absolute", "@/abs/a", "abs/a.xml"},
                      NameCase{"Default", "", "ZorvekScope_2024-03-09_14-05-03.xml"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// The fixed clock never advances its local time, so all three sessions compute the same default
// name. The second and third get "_2" and "_3" instead of overwriting the first.
TEST_F(TraceLogTest, DefaultNamesNeverReplaceAnEarlierTrace) {
  // Two logs and a second session of the first, all within one second.
  CTraceLog other;
  for (CTraceLog* each : {&log, &other}) {
    each->SetClock(&clock);
    each->m_trace = true;
    each->m_filePrefix = "ZorvekScope";
    ASSERT_EQ(each->OpenTraceFile(), S_OK);
  }
  // Closing the first session and opening again still picks a new name; the finished first file is
  // not reused.
  log.Close();
  ASSERT_EQ(log.OpenTraceFile(), S_OK);
  // Files() sorts the names, so the expected order is alphabetical, not the order of opening.
  EXPECT_THAT(folder.Files(), ElementsAre("ZorvekScope_2024-03-09_14-05-03.xml", "ZorvekScope_2024-03-09_14-05-03_2.xml",
                                          "ZorvekScope_2024-03-09_14-05-03_3.xml"));
  // Close finishes a file that received no records by turning the open root tag into an empty
  // element.
  EXPECT_EQ(ReadFile(folder / "ZorvekScope_2024-03-09_14-05-03.xml"), kDeclaration + "<TraceRecords/>\r\n");
}

TEST_F(TraceLogTest, AGivenNameIsReplacedByTheNextSession) {
  // The old content is longer than the new header, so the check below also shows that opening
  // truncates the file.
  tracetest::WriteFile(folder / "fixed.xml", "an older file that is much longer than a header");
  tracetest::OpenWithClock(log, clock, "fixed");
  // Right after opening, the root start tag stays unterminated until a child element or Close
  // decides between ">" and "/>".
  EXPECT_EQ(FileText(), kDeclaration + "<TraceRecords");
  log.Close();
  ASSERT_EQ(log.OpenTraceFile(), S_OK);
  // A second session with the same given name overwrites the file instead of adding a suffix.
  EXPECT_EQ(FileText(), kDeclaration + "<TraceRecords");
}

TEST_F(TraceLogTest, TwoLogsNeverWriteIntoOneFile) {
  tracetest::OpenWithClock(log, clock, "shared");
  CTraceLog other;
  other.m_trace = true;
  // The same file reached through an absolute path, so the sharing check cannot depend on the
  // spelling of the name.
  other.m_traceName = (folder / "shared.xml").c_str();  // the same file by another name
  // The rejected open leaves the second log untouched: no state change and no handle.
  EXPECT_EQ(other.OpenTraceFile(), kSharingViolation);
  EXPECT_EQ(other.m_state, TraceNotOpen);
  EXPECT_FALSE(other.IsFileOpen());

  {
    HRESULT hr = S_OK;
    // The method trace writes a Method element into the first log and closes it when the scope
    // ends.
    CMethodTrace trace(&log, "IIviDriver", "Reset", &hr);
  }
  log.Close();
  const std::string text = ReadFile(folder / "shared.xml");
  // The first child turns the root's pending start tag into "<TraceRecords>" followed by a line
  // end.
  EXPECT_TRUE(text.starts_with(kDeclaration + "<TraceRecords>\r\n\t<Method Name=\"Reset\""));
  EXPECT_TRUE(text.ends_with("\t</Method>\r\n</TraceRecords>\r\n"));

  // Once the first log has closed, its file can be opened by another log.
  EXPECT_EQ(other.OpenTraceFile(), S_OK) << "a closed file is free again";
}

TEST_F(TraceLogTest, OpenFailuresLeaveTheStateAsItWas) {
  log.m_trace = true;
  log.m_traceName = "missing-folder/t";
  // A failed open reports the system error as an HRESULT and keeps the state TraceNotOpen.
  EXPECT_EQ(log.OpenTraceFile(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(log.m_state, TraceNotOpen);
  EXPECT_FALSE(log.IsFileOpen());

  log.m_traceName = "t";
  ASSERT_EQ(log.OpenTraceFile(), S_OK);
  // Opening again while a file is open is refused, not reopened.
  EXPECT_EQ(log.OpenTraceFile(), E_UNEXPECTED);
  log.m_state = TraceStopped;
  // TraceStopped still holds the file, so it counts as open for this check.
  EXPECT_EQ(log.OpenTraceFile(), E_UNEXPECTED) << "a stopped file is still open";
}

// ---------------------------------------------------------------- header and stylesheet

TEST_F(TraceLogTest, HeaderAndAnEmptyRoot) {
  tracetest::OpenWithClock(log, clock, "empty");
  EXPECT_EQ(FileText(), kDeclaration + "<TraceRecords");
  // The root element is the one open element after opening.
  EXPECT_EQ(log.GetOpenElementCount(), 1u);
  EXPECT_EQ(log.Close(), S_OK);
  // Close with nothing written between produces the self-closing root and CR LF.
  EXPECT_EQ(FileText(), kDeclaration + "<TraceRecords/>\r\n");
  EXPECT_EQ(log.m_state, TraceNotOpen);
}

struct StylesheetCase {
  const char* name;
  const char* transform;  // "@" stands for the scratch folder
  const char* resolved;   // the same
  // Whether the expected file carries the xml-stylesheet instruction at all.
  bool instruction;
  const char* href;       // the escaped path in the instruction, "@" as above
};

// Only its address matters: it identifies the module that holds the tests, so version strings can
// be registered for that module.
const char kThisModule = 0;

// The module names a company that has no stylesheet folder of its own.
class StylesheetTest : public TraceLogTest, public ::testing::WithParamInterface<StylesheetCase> {
 protected:
  // The base SetUp must still run to clear the listener record.
  void SetUp() override {
    TraceLogTest::SetUp();
    zv::RegisterModuleVersionStrings(zv::ModuleFromAddress(&kThisModule), {{"CompanyName", "Zorvek"}});
  }
  // Unregistered so later tests see the module without a company name.
  void TearDown() override { zv::UnregisterModuleVersionStrings(zv::ModuleFromAddress(&kThisModule)); }
};

TEST_P(StylesheetTest, InstructionOnlyForAnExistingStylesheet) {
  // IVIROOTDIR points at the scratch folder's "ivi", so stylesheets are looked up under its
  // Components folder. Thessalind is the fallback used when the company's own folder is missing.
  const std::string thessalind = folder / "ivi/Components/Thessalind";
  std::filesystem::create_directories(thessalind);
  std::filesystem::create_directories(folder / "abs");
  // A folder name holding all four characters that must be escaped inside the href attribute.
  std::filesystem::create_directories(folder / "q\"&<>");
  for (const std::string& file : {thessalind + "/trace.xslt", thessalind + "/my.xslt", folder / "abs/t.xsl",
                                  folder / "q\"&<>/t.xsl"})
    tracetest::WriteFile(file, "<xsl/>");
  const auto expand = [&](std::string text) {
    return text.starts_with("@") ? folder.Path() + text.substr(1) : text;
  };

  // Set before opening, because the instruction is written as part of the header.
  log.m_traceTransform = expand(GetParam().transform);
  tracetest::OpenWithClock(log, clock, "styled");
  // The resolved path is stored back into m_traceTransform even when no such file exists.
  EXPECT_EQ(std::string(log.m_traceTransform.View()), expand(GetParam().resolved));
  std::string expected = kDeclaration;
  if (GetParam().instruction)
    expected += "<?xml-stylesheet type=\"text/xsl\" href=\"file:\\\\" + expand(GetParam().href) + "\"?>\r\n";
  EXPECT_EQ(FileText(), expected + "<TraceRecords");
}

// An empty name means trace.xslt. A bare name gets ".xslt" unless it already ends in it, and is
// placed in the stylesheet folder. A path is kept as given. Missing files still resolve but get no
// instruction.
INSTANTIATE_TEST_SUITE_P(
    Transforms, StylesheetTest,
    ::testing::Values(
        StylesheetCase{"Default", "", "@/ivi/Components/Thessalind/trace.xslt", true,
                       "@/ivi/Components/Thessalind/trace.xslt"},
        StylesheetCase{"BareName", "my", "@/ivi/Components/Thessalind/my.xslt", true,
                       "@/ivi/Components/Thessalind/my.xslt"},
        StylesheetCase{"BareNameMissing", "none.xslt", "@/ivi/Components/Thessalind/none.xslt", false, ""},
        StylesheetCase{"PathUnchanged", "@/abs/t.xsl", "@/abs/t.xsl", true, "@/abs/t.xsl"},
        StylesheetCase{"PathMissing", "@/abs/none", "@/abs/none", false, ""},
        StylesheetCase{"PathNeedingEscapes", "@/q\"&<>/t.xsl", "@/q\"&<>/t.xsl", true,
                       "@/q&quot;&amp;&lt;&gt;/t.xsl"}),
    [](const ::testing::TestParamInfo<StylesheetCase>& info) { return info.param.name; });

TEST_F(TraceLogTest, TheStylesheetFolderIsNamedAfterTheModulesCompany) {
  const std::string components = folder / "ivi/Components";
  // With no company name registered, the stylesheet is looked up directly in Components.
  EXPECT_EQ(std::string(log.FindTraceStylesheet("x").View()), components + "/x.xslt")
      << "without a company name the Components folder itself";
  const HMODULE module = zv::ModuleFromAddress(&kThisModule);
  zv::RegisterModuleVersionStrings(module, {{"CompanyName", "Acme Instruments"}});
  // A company name whose folder does not exist yet falls back to the Thessalind folder.
  EXPECT_EQ(std::string(log.FindTraceStylesheet("x").View()), components + "/Thessalind/x.xslt")
      << "no company folder yet";
  std::filesystem::create_directories(components + "/Acme Instruments");
  // Once the company folder exists it is used, and an extension of ".XSLT" in any case is kept,
  // not doubled.
  EXPECT_EQ(std::string(log.FindTraceStylesheet("x.XSLT").View()), components + "/Acme Instruments/x.XSLT");
  zv::UnregisterModuleVersionStrings(module);
}

// ---------------------------------------------------------------- element writer

TEST_F(TraceLogTest, ElementsNestWithTabsAndCloseOnTheirOwnLine) {
  tracetest::OpenWithClock(log, clock, "writer");
  // The start tag is left open so the attributes that follow can still be added to it.
  log.StartElement("A", false);
  log.WriteAttribute("x", "1");
  log.StartElement("B", false);
  // An element closed without children is written as "<B/>" on one line.
  log.EndElement(false);
  // B's start already completed A's start tag and B is closed, so no start tag is open and this
  // attribute is dropped.
  log.WriteAttribute("late", "ignored: no start tag is open");
  log.StartElement("C", false);
  // Attribute values go through EscapeXml, so quotes, angle brackets and ampersands become
  // entities.
  log.WriteAttribute("y", "a \"quoted\" <value> & more");
  log.StartElement("D", false);
  log.EndElement(false);
  log.EndElement(false);
  log.EndElement(false);
  // Only the root remains open after the three EndElement calls match A, C and D.
  EXPECT_EQ(log.GetOpenElementCount(), 1u);
  log.Close();
  EXPECT_EQ(FileText(), kDeclaration +
                            "<TraceRecords>\r\n"
                            "\t<A x=\"1\">\r\n"
                            "\t\t<B/>\r\n"
                            "\t\t<C y=\"a &quot;quoted&quot; &lt;value&gt; &amp; more\">\r\n"
                            "\t\t\t<D/>\r\n"
                            "\t\t</C>\r\n"
                            "\t</A>\r\n"
                            "</TraceRecords>\r\n");
  // Without a file nothing is written and nothing is counted.
  log.StartElement("E", true);
  // After Close the count is zero, and StartElement without a file does not raise it.
  EXPECT_EQ(log.GetOpenElementCount(), 0u);
  // EndElement without a file still succeeds, so callers need not check for an open file first.
  EXPECT_EQ(log.EndElement(true), S_OK);
}

struct EscapeCase {
  const char* name;
  std::string text;
  std::string escaped;
};

// No fixture: EscapeXml is a free function and needs no file or folder.
class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, EveryTextIsSafeInsideAnAttribute) { EXPECT_EQ(zv::EscapeXml(GetParam().text), GetParam().escaped); }

// The ampersand is escaped even inside an existing entity. CR, LF and tab become numeric
// references so attribute normalization keeps them. Controls that XML cannot carry become the
// replacement character U+FFFD. Bytes from 0x7F up become references to their own value, so input
// is read byte by byte as Latin-1.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeTest,
    ::testing::Values(EscapeCase{"Plain", "VBS? 'return=app.X' 1.5e+003", "VBS? 'return=app.X' 1.5e+003"},
                      EscapeCase{"Markup", "<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
                      EscapeCase{"AlreadyEscaped", "&amp;", "&amp;amp;"},
                      EscapeCase{"LineEndsAndTab", "a\r\nb\tc", "a&#13;&#10;b&#9;c"},
                      EscapeCase{"ControlsXmlCannotCarry", std::string("\x00\x01\x1f", 3), "&#65533;&#65533;&#65533;"},
                      EscapeCase{"Delete", "\x7f", "&#127;"},
                      EscapeCase{"Latin1", "\xb5\xff", "&#181;&#255;"},
                      EscapeCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- states

struct StateCase {
  const char* name;
  bool trace;
  TraceState before;
  TraceState requested;
  HRESULT result;
  TraceState after;
};

class SetStateTest : public ::testing::TestWithParam<StateCase> {};

// A fresh log with no file, so only the flag and the preset state decide the result.
TEST_P(SetStateTest, Result) {
  CTraceLog log;
  log.m_trace = GetParam().trace;
  log.m_state = GetParam().before;
  EXPECT_EQ(log.SetState(GetParam().requested), GetParam().result);
  EXPECT_EQ(log.m_state, GetParam().after);
}

// Stopping or resuming needs tracing switched on and a file that is open or stopped. A refused
// request returns E_UNEXPECTED and keeps the state. Switching off succeeds from any state.
INSTANTIATE_TEST_SUITE_P(
    States, SetStateTest,
    ::testing::Values(StateCase{"StopWhileOff", false, TraceOpen, TraceStopped, E_UNEXPECTED, TraceOpen},
                      StateCase{"StopWithoutFile", true, TraceNotOpen, TraceStopped, E_UNEXPECTED, TraceNotOpen},
                      StateCase{"Stop", true, TraceOpen, TraceStopped, S_OK, TraceStopped},
                      StateCase{"Resume", true, TraceStopped, TraceOpen, S_OK, TraceOpen},
                      // Switching off needs no open file.
                      StateCase{"OffWithoutFile", true, TraceNotOpen, TraceNotOpen, S_OK, TraceNotOpen},
                      StateCase{"OffWhileOpen", false, TraceOpen, TraceNotOpen, S_OK, TraceNotOpen}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.name; });

TEST_F(TraceLogTest, SwitchingOffClosesTheFileProperly) {
  tracetest::OpenWithClock(log, clock, "off");
  // The Method element is left open so that switching off has to close it.
  log.StartElement("Method", true);
  log.m_closeRequested = true;
  // Switching off closes the open Method and the root, releases the file and clears a pending
  // close request.
  EXPECT_EQ(log.SetState(TraceNotOpen), S_OK);
  EXPECT_FALSE(log.IsFileOpen());
  EXPECT_FALSE(log.m_closeRequested);
  EXPECT_EQ(FileText(), kDeclaration + "<TraceRecords>\r\n\t<Method/>\r\n</TraceRecords>\r\n");
  // The same log can open a file again after switching off.
  EXPECT_EQ(log.OpenTraceFile(), S_OK) << "the next session opens its file again";
}

TEST_F(TraceLogTest, CloseWithoutAFileOnlyResetsTheState) {
  log.m_state = TraceStopped;
  log.m_closeRequested = true;
  // With no file, Close only resets the state and the close request and still reports success.
  EXPECT_EQ(log.Close(), S_OK);
  EXPECT_EQ(log.m_state, TraceNotOpen);
  EXPECT_FALSE(log.m_closeRequested);
}

TEST_F(TraceLogTest, DestroyingTheLogReleasesTheFileWithoutFinishingIt) {
  std::string path;
  {
    CTraceLog doomed;
    tracetest::OpenWithClock(doomed, clock, "doomed");
    // Copied before the log's destructor runs at the end of the block.
    path = std::string(doomed.GetFileName().View());
  }
  // The destructor writes no closing root tag, so the file keeps only the header and the open root
  // start tag.
  EXPECT_EQ(ReadFile(path), kDeclaration + "<TraceRecords");
  // Opening the same name succeeds, so the destroyed log released its handle.
  tracetest::OpenWithClock(log, clock, "doomed");  // not held by anybody any more
}

// ---------------------------------------------------------------- listeners

// The classes of the category in the order the category manager lists them.
std::vector<CLSID> ClassesOfTheCategory() {
  CComPtr<ICatInformation> categories;
  // The component categories manager supplies the enumeration order used as the expected
  // notification order.
  EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                             reinterpret_cast<void**>(&categories)),
            S_OK);
  CComPtr<IEnumGUID> classes;
  // Asks for the classes implementing exactly one category, the trace-listener category.
  EXPECT_EQ(categories->EnumClassesOfCategories(1, &CATID_ZorvekScopeTraceListener, 0, nullptr, &classes), S_OK);
  std::vector<CLSID> all;
  CLSID clsid;
  while (classes->Next(1, &clsid, nullptr) == S_OK) all.push_back(clsid);
  return all;
}

TEST_F(TraceLogTest, OneListenerPerUsableClassInTheCategorysOrder) {
  tracetest::ListenerClasses classes;
  // Seventy classes force the enumeration past its first batch, so fetching must continue across
  // batches.
  constexpr int kListeners = 70;  // more than one batch of the enumeration
  for (int i = 0; i < kListeners; ++i) {
    // The uncreatable class and the class without IDispatch sit among the usable ones. They are
    // skipped without failing CreateListeners and are not counted.
    if (i == 3) classes.AddUncreatable(1000);
    if (i == 5) classes.AddNotADispatch(1001);
    classes.AddListener(i);
  }
  std::vector<int> expectedOrder;
  // Maps the enumerated CLSIDs back to listener indices. The two unusable classes never match an
  // index below kListeners and drop out.
  for (const CLSID& clsid : ClassesOfTheCategory())
    for (int i = 0; i < kListeners; ++i)
      if (clsid == tracetest::ListenerClsid(i)) expectedOrder.push_back(i);

  ASSERT_EQ(log.CreateListeners(), S_OK);
  EXPECT_EQ(log.GetListenerCount(), static_cast<size_t>(kListeners));
  // A second session does not add them again: the earlier objects are released.
  ASSERT_EQ(log.CreateListeners(), S_OK);
  EXPECT_EQ(log.GetListenerCount(), static_cast<size_t>(kListeners));
  EXPECT_EQ(tracetest::Log().live, kListeners);

  log.NotifyListeners(1, "<Method/>");
  std::vector<int> order;
  // One recorded call per listener, in the order NotifyListeners reached them.
  for (const tracetest::ListenerCall& call : tracetest::Log().calls) order.push_back(call.listener);
  EXPECT_EQ(order, expectedOrder);
}

TEST_F(TraceLogTest, NoListenersIsFine) {
  // With no classes in the category CreateListeners still succeeds, and notifying an empty list is
  // S_OK.
  ASSERT_EQ(log.CreateListeners(), S_OK);
  EXPECT_EQ(log.GetListenerCount(), 0u);
  EXPECT_EQ(log.NotifyListeners(1, "<Method/>"), S_OK);
}

TEST_F(TraceLogTest, ListenersNeedAnApartment) {
  HRESULT hr = S_OK;
  // The new thread never joins an apartment (the environment initialized only the main thread),
  // and CreateListeners returns that failure.
  std::thread([&] { hr = log.CreateListeners(); }).join();
  EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
}

// ---------------------------------------------------------------- the driver's start of tracing

class TracingDriver : public nodetest::TestDriver {
 public:
  HRESULT get_Identifier(BSTR* val) override {
    // Fails before touching val, so StartTracing must stop on this result.
    if (FAILED(m_identifierResult)) return m_identifierResult;
    *val = AnsiToBstr("ZorvekScope");
    return S_OK;
  }
  HRESULT m_identifierResult = S_OK;
};

class StartTracingTest : public TraceLogTest {
 protected:
  void SetUp() override {
    TraceLogTest::SetUp();
    // The node test configuration is shared, so each test starts from its reset state.
    nodetest::Cfg().Reset();
    driver = NewDriver();
  }
  void TearDown() override {
    for (TracingDriver* each : drivers) each->Release();
  }
  TracingDriver* NewDriver() {
    CComObject<TracingDriver>* object = nullptr;
    // CreateInstance returns the object with no reference held; the AddRef below keeps it alive
    // until TearDown releases it.
    EXPECT_EQ(CComObject<TracingDriver>::CreateInstance(&object), S_OK);
    object->AddRef();
    drivers.push_back(object);
    // Each driver owns its log, so each one needs the fixed clock set separately.
    object->GetTraceLog()->SetClock(&clock);
    return object;
  }
  CTraceLog& Log(TracingDriver* d) { return *d->GetTraceLog(); }

  std::vector<TracingDriver*> drivers;
  TracingDriver* driver = nullptr;
};

TEST_F(StartTracingTest, EveryDriverHasItsOwnLog) {
  ASSERT_NE(driver->GetTraceLog(), nullptr);
  EXPECT_NE(NewDriver()->GetTraceLog(), driver->GetTraceLog());
  // The log records the process id that listeners receive as their first argument.
  EXPECT_EQ(Log(driver).GetProcessId(), GetCurrentProcessId());
}

TEST_F(StartTracingTest, TheIdentifierNamesTheFile) {
  Log(driver).m_trace = true;
  // StartTracing reads the identifier, stores it as the prefix and opens a default-named file.
  ASSERT_EQ(driver->StartTracing(), S_OK);
  EXPECT_EQ(Log(driver).m_filePrefix, "ZorvekScope");
  EXPECT_THAT(folder.Files(), ElementsAre("ZorvekScope_2024-03-09_14-05-03.xml"));
  EXPECT_EQ(Log(driver).m_state, TraceOpen);
}

TEST_F(StartTracingTest, AFailingIdentifierStopsTheStart) {
  tracetest::ListenerClasses classes;
  classes.AddListener(1);
  Log(driver).m_trace = true;
  driver->m_identifierResult = E_NOTIMPL;
  // The identifier's failure is returned unchanged. No file is made and no listener is created, so
  // the identifier is read before listeners are created.
  EXPECT_EQ(driver->StartTracing(), E_NOTIMPL);
  EXPECT_THAT(folder.Files(), IsEmpty());
  EXPECT_EQ(tracetest::Log().live, 0) << "no listener created";
}

TEST_F(StartTracingTest, WithTraceOffListenersExistButHearNothing) {
  tracetest::ListenerClasses classes;
  classes.AddListener(1);
  // With m_trace off, StartTracing still creates listeners but opens no file.
  ASSERT_EQ(driver->StartTracing(), S_OK);
  EXPECT_EQ(Log(driver).GetListenerCount(), 1u);
  EXPECT_THAT(folder.Files(), IsEmpty());
  {
    HRESULT hr = S_OK;
    CMethodTrace trace(driver->GetTraceLog(), "IIviDriver", "Reset", &hr);
  }
  // Listeners hear nothing from a method trace while no file is open.
  EXPECT_THAT(tracetest::Log().calls, IsEmpty());
}

TEST_F(StartTracingTest, EachSessionHasOneListenerPerClass) {
  tracetest::ListenerClasses classes;
  classes.AddListener(1);
  classes.AddListener(2);
  // Each start releases the previous session's listeners, so the count stays at one per class.
  for (int session = 0; session < 3; ++session) ASSERT_EQ(driver->StartTracing(), S_OK);
  EXPECT_EQ(Log(driver).GetListenerCount(), 2u);
  EXPECT_EQ(tracetest::Log().live, 2);
}

// "Trace=false" after an earlier "Trace=true" (as from the configuration
// store's DriverSetup, then the option string's) switches tracing off.
TEST_F(StartTracingTest, TraceFalseAfterTraceTrueSwitchesTracingOff) {
  // Sets tracing on and a name the way the stored DriverSetup would.
  EXPECT_EQ(driver->ProcessDriverSetup("Trace=true, TraceName=t"), S_OK);
  // The option string's later DriverSetup overrides the earlier value.
  EXPECT_EQ(driver->ParseOptionString("Simulate=true, DriverSetup=Trace=false"), S_OK);
  EXPECT_FALSE(Log(driver).m_trace);
  ASSERT_EQ(driver->StartTracing(), S_OK);
  EXPECT_THAT(folder.Files(), IsEmpty());
}

// A session whose Initialize failed after tracing started may leave its file
// open; the next start finishes that file and opens a new one.
TEST_F(StartTracingTest, AFileLeftOpenIsFinishedAndTheNextStartWorks) {
  Log(driver).m_trace = true;
  ASSERT_EQ(driver->StartTracing(), S_OK);
  const std::string first(Log(driver).GetFileName().View());
  // The second start finishes the open file with an empty root and, within the same second, picks
  // a new suffixed name.
  ASSERT_EQ(driver->StartTracing(), S_OK);
  EXPECT_EQ(ReadFile(first), kDeclaration + "<TraceRecords/>\r\n");
  EXPECT_NE(std::string(Log(driver).GetFileName().View()), first);
  EXPECT_EQ(Log(driver).m_state, TraceOpen);

  // The failed Initialize's own undo: tracing switched off closes the file.
  EXPECT_EQ(Log(driver).SetState(TraceNotOpen), S_OK);
  EXPECT_FALSE(Log(driver).IsFileOpen());
  // Tracing is asked for again, and the next start opens a fresh file after the explicit
  // switch-off.
  Log(driver).m_trace = true;
  EXPECT_EQ(driver->StartTracing(), S_OK);
}

TEST_F(StartTracingTest, TwoDriversNeverShareATraceFile) {
  TracingDriver* second = NewDriver();
  for (TracingDriver* each : {driver, second}) {
    Log(each).m_trace = true;
    // Both logs ask for the same given name, which is not suffixed the way default names are.
    Log(each).m_traceName = "same";
  }
  ASSERT_EQ(driver->StartTracing(), S_OK);
  // StartTracing returns the open failure of the second log unchanged, and the second log holds no
  // file.
  EXPECT_EQ(second->StartTracing(), kSharingViolation);
  EXPECT_FALSE(Log(second).IsFileOpen());

  // With default names, within the same second, each gets its own file.
  TracingDriver* third = NewDriver();
  TracingDriver* fourth = NewDriver();
  Log(third).m_trace = true;
  Log(fourth).m_trace = true;
  ASSERT_EQ(third->StartTracing(), S_OK);
  ASSERT_EQ(fourth->StartTracing(), S_OK);
  // Default names differ even in one second, because an existing file makes the name take the next
  // suffix.
  EXPECT_NE(Log(third).GetFileName(), Log(fourth).GetFileName());
}

}  // namespace
