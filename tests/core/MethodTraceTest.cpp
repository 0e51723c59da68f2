// Method trace records: whole trace files compared byte for byte with golden
// files (times and the thread id come from a fixed clock), the values of
// every VARIANT type, the size limit that keeps whole records, the periodic
// check, the close at the end of the outermost record, and the records that
// reach the listeners.
#include "core/MethodTrace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"
#include "platform/OleAuto.h"
#include "tests/core/TraceTestSupport.h"

namespace {

using tracetest::FixedClock;
using tracetest::Golden;
using tracetest::ReadFile;
using ::testing::ElementsAre;

// Registers the shared trace-test environment with googletest during static initialisation; the
// pointer is kept only so the call runs, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const kEnvironment = tracetest::InstallEnvironment();

// Puts an error object with that description on the calling thread.
void SetErrorDescription(const char16_t* text) {
  CComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  // SetDescription takes a non-const string pointer, so the literal is first copied into a
  // writable buffer.
  std::u16string copy(text);
  create->SetDescription(copy.data());
  // A failing ASSERT here leaves only this helper, not the calling test.
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(create.QueryInterface(&info), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
}

// An array output as the entries build it: the caller's array now and the
// caller's array variable.
CMethodTraceParam ArrayOut(const char* name, SAFEARRAY** variable) {
  CMethodTraceParam param;
  param.m_name = name;
  param.m_direction = zv::TraceDirection::Out;
  param.m_array = *variable;
  param.m_callerArray = variable;
  return param;
}

// An input array record: only the name and array pointer are set, and the direction is left at the
// record's default.
CMethodTraceParam ArrayIn(const char* name, SAFEARRAY* array) {
  CMethodTraceParam param;
  param.m_name = name;
  param.m_array = array;
  return param;
}

// A default-constructed record holding a value, as the entries build
// enumeration values (VT_I4) and the doubles of Configure methods (VT_R8).
CMethodTraceParam ValueIn(const char* name, LONG value) {
  CMethodTraceParam param;
  param.m_name = name;
  param.m_value.vt = VT_I4;
  param.m_value.lVal = value;
  return param;
}
CMethodTraceParam ValueIn(const char* name, double value) {
  CMethodTraceParam param;
  param.m_name = name;
  param.m_value.vt = VT_R8;
  param.m_value.dblVal = value;
  return param;
}

// Counts non-overlapping occurrences: each search resumes after the previous match, so
// Count("aaaa", "aa") is 2.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Each test gets a fresh scratch folder, fixed clock and trace log; members are destroyed in
// reverse order, so the log goes before the clock and the folder.
class MethodTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears any error object left on the thread and the listener calls recorded by earlier tests,
    // since several tests compare error objects and call lists exactly.
    SetErrorInfo(0, nullptr);
    tracetest::Log().calls.clear();
  }
  void TearDown() override { SetErrorInfo(0, nullptr); }

  // Closes the log and gives the whole file.
  std::string Finish() {
    // Closed before reading, so the file read back is complete, closing tag included.
    log.Close();
    return ReadFile(std::string(log.GetFileName().View()));
  }

  // A successful getter of a 32-bit value.
  void GetLong(const char* itf, const char* method, LONG answer) {
    HRESULT hr = S_OK;
    LONG val = 0;
    // The record is built while val is still 0 and written when trace leaves scope at the end of
    // this function, reading val through its pointer; so GetLong(..., 5000) records an output
    // value of 5000.
    CMethodTrace trace(&log, itf, method, &hr, CMethodTraceParam::OutLong("val", &val));
    val = answer;
  }

  // The outer call makes two traced calls between its In and Out parameters;
  // a second outermost call follows.
  void RunNestedCalls() {
    // Builds one outermost FetchWaveformMeasurement record with two inner records written between
    // its parameters, then a separate outermost get_Enabled record; the nested golden file and the
    // listener test both rely on this exact sequence.
    HRESULT outer = S_OK;
    LONG count = 2;
    double measurement = 0;
    {
      CMethodTraceParam countParam;
      countParam.m_name = "Count";
      countParam.m_direction = zv::TraceDirection::InOut;
      // By reference, so the record reads count when it starts (2) and again when it ends (3).
      countParam.m_value.vt = VT_I4 | VT_BYREF;
      countParam.m_value.plVal = &count;
      CMethodTrace trace(&log, "IIviScopeMeasurement", "FetchWaveformMeasurement", &outer,
                         ValueIn("MeasFunction", LONG{1005}), CMethodTraceParam::InLong("MaxTimeMilliseconds", 5000),
                         std::move(countParam), CMethodTraceParam::OutDouble("Measurement", &measurement));
      // Both inner calls run while the outer trace is alive, so their records nest inside the
      // outer one.
      GetLong("IIviScopeAcquisition", "get_RecordLength", 5000);
      {
        HRESULT hr = S_OK;
        CMethodTrace inner(&log, "IIviScopeTrigger", "put_Level", &hr, ValueIn("val", 0.125));
      }
      // Changed after the inner calls and before the outer trace ends, so the outer record's
      // outputs differ from its inputs.
      count = 3;
      measurement = 3.25e-7;
    }
    HRESULT hr = S_OK;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    // A second outermost record, begun after the first has ended; enabled is set afterwards, so
    // the output reads true.
    CMethodTrace trace(&log, "IIviScopeChannel", "get_Enabled", &hr, CMethodTraceParam::OutBool("val", &enabled));
    enabled = VARIANT_TRUE;
  }

  tracetest::ScratchFolder folder;
  FixedClock clock;
  CTraceLog log;
};

// ---------------------------------------------------------------- golden files

TEST_F(MethodTraceTest, GetterRecordMatchesGolden) {
  // Opens a file named "getter" on the fixed clock, so start times, timestamps and the thread id
  // match the golden file byte for byte.
  tracetest::OpenWithClock(log, clock, "getter");
  GetLong("IIviScopeAcquisition", "get_RecordLength", 5000);
  EXPECT_EQ(Finish(), Golden("getter.xml"));
}

TEST_F(MethodTraceTest, InnerCallsLieBetweenTheOuterInAndOutParameters) {
  tracetest::OpenWithClock(log, clock, "nested");
  RunNestedCalls();
  EXPECT_EQ(Finish(), Golden("nested.xml"));
}

TEST_F(MethodTraceTest, ArraysMatchGolden) {
  tracetest::OpenWithClock(log, clock, "arrays");
  // Array contents are traced, with the array size limit set to 10 against a 1000-element
  // waveform.
  log.m_traceArray = true;
  log.m_traceArraySizeMax = 10;

  // Null on entry; the array is created inside the record's scope and reached through
  // m_callerArray.
  SAFEARRAY* waveform = nullptr;
  {
    HRESULT hr = S_OK;
    double initialX = 0, xIncrement = 0;
    CMethodTrace trace(&log, "IIviScopeMeasurement", "FetchWaveform", &hr, ArrayOut("WaveformArray", &waveform),
                       CMethodTraceParam::OutDouble("InitialX", &initialX),
                       CMethodTraceParam::OutDouble("XIncrement", &xIncrement));
    // The implementation hands out a new array through the caller's variable.
    waveform = SafeArrayCreateVector(VT_R8, 0, 1000);
    double* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(waveform, reinterpret_cast<void**>(&data)), S_OK);
    // Values run -1, -0.75, -0.5 and so on, in steps of 0.25.
    for (int i = 0; i < 1000; ++i) data[i] = i * 0.25 - 1;
    SafeArrayUnaccessData(waveform);
    initialX = -5e-6;
    xIncrement = 1e-9;
  }
  // The same waveform traced again with array tracing off.
  log.m_traceArray = false;
  {
    HRESULT hr = S_OK;
    CMethodTrace trace(&log, "IIviScopeMeasurement", "ReadWaveform", &hr, ArrayOut("WaveformArray", &waveform));
  }
  log.m_traceArray = true;
  {
    // A failed call whose array output stays null.
    SAFEARRAY* none = nullptr;
    HRESULT hr = S_OK;
    CMethodTrace trace(&log, "IIviScopeMeasurement", "FetchWaveform", &hr, ArrayOut("WaveformArray", &none));
    hr = E_FAIL;
  }
  // Each bound is {element count, lower bound}: a 3 by 4 array of zeros.
  SAFEARRAYBOUND bounds[2] = {{3, 0}, {4, 0}};
  SAFEARRAY* matrix = SafeArrayCreate(VT_I4, 2, bounds);
  {
    HRESULT hr = S_OK;
    CMethodTrace trace(&log, "IIviScopeMeasurement", "FetchWaveformMinMax", &hr, ArrayOut("MinWaveform", &matrix));
  }
  // Lower bound 1 and three elements; only indices 1 and 2 are filled, so the third string stays
  // null, and the second holds characters the markup must escape.
  SAFEARRAY* names = SafeArrayCreateVector(VT_BSTR, 1, 3);
  {
    LONG index = 1;
    CComBSTR one("one"), two("two & <three>");
    // SafeArrayPutElement copies the BSTR, so the CComBSTRs can go at the end of this block.
    SafeArrayPutElement(names, &index, one.m_str);
    index = 2;
    SafeArrayPutElement(names, &index, two.m_str);
    HRESULT hr = S_OK;
    CMethodTrace trace(&log, "IZorvekScope", "SetNames", &hr, ArrayIn("Names", names));
  }
  SAFEARRAY* values = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  {
    // A variant array mixing a 32-bit integer and a string.
    CComVariant seven(LONG{7}), x("x");
    LONG index = 0;
    SafeArrayPutElement(values, &index, &seven);
    index = 1;
    SafeArrayPutElement(values, &index, &x);
    HRESULT hr = S_OK;
    CMethodTrace trace(&log, "IZorvekScope", "SetValues", &hr, ArrayIn("Values", values));
  }
  EXPECT_EQ(Finish(), Golden("arrays.xml"));
  // The test owns these arrays and the records only pointed at them, so they are destroyed once
  // the file is complete.
  for (SAFEARRAY* array : {waveform, matrix, names, values}) SafeArrayDestroy(array);
}

TEST_F(MethodTraceTest, FailedCallCarriesTheErrorObjectsTextAndCloseEndsTheFile) {
  tracetest::OpenWithClock(log, clock, "failed");
  CComPtr<IErrorInfo> before;
  {
    HRESULT hr = S_OK;
    CMethodTrace trace(&log, "IIviScopeTrigger", "put_Level", &hr, CMethodTraceParam::InDouble("val", 1.5));
    // GetErrorInfo takes the object off the thread; putting it back leaves it both for the record
    // to read and held in before for the comparison below.
    SetErrorDescription(u"ZorvekScope: Invalid value (1.5) for method put_Level, parameter nVal.\r\nLevel out of range.");
    ASSERT_EQ(GetErrorInfo(0, &before), S_OK);
    SetErrorInfo(0, before);
    // A failing HRESULT set before the trace ends, so the record is written as a failed call
    // carrying the error text.
    hr = 0x80047010;
  }
  // The caller still finds the same error object after the record is written.
  CComPtr<IErrorInfo> after;
  // This GetErrorInfo takes the object off the thread again, so the failure below runs without
  // one.
  ASSERT_EQ(GetErrorInfo(0, &after), S_OK);
  EXPECT_EQ(after.p, before.p);

  {
    // A failure without an error object; the output string stays null.
    HRESULT hr = S_OK;
    BSTR val = nullptr;
    CMethodTrace trace(&log, "IZorvekScopeDirectIO", "ReadString", &hr, CMethodTraceParam::OutBstr("val", &val));
    hr = E_FAIL;
  }
  {
    // The driver's Close asks for the file to be closed with its own record.
    HRESULT hr = S_OK;
    // Close's own record asks for the close; the file closes when this record ends, after it has
    // been written.
    CMethodTrace trace(&log, "IIviDriver", "Close", &hr);
    log.m_closeRequested = true;
  }
  // After the requested close the log is not open and the request flag is cleared.
  EXPECT_FALSE(log.IsFileOpen());
  EXPECT_EQ(log.m_state, TraceNotOpen);
  EXPECT_FALSE(log.m_closeRequested);
  GetLong("IIviScopeAcquisition", "get_RecordLength", 1);  // after Close: not traced

  // Read directly, as the log is already closed.
  EXPECT_EQ(ReadFile(std::string(log.GetFileName().View())), Golden("failed.xml"));
}

TEST_F(MethodTraceTest, HostileStringsCannotBreakTheMarkup) {
  tracetest::OpenWithClock(log, clock, "hostile");
  {
    HRESULT hr = S_OK;
    // Quotes, ampersand, angle brackets, control characters and non-ASCII text, with a sequence
    // that would end the attribute and begin a new element if written unescaped.
    CComBSTR command(u"VBS? \"x\" & <y>\t\r\n\x01\u00B5\"/><Method Name=\"evil");
    CMethodTrace trace(&log, "IZorvekScopeDirectIO", "WriteString", &hr,
                       CMethodTraceParam::InBstr("Command", command));
  }
  BSTR reply = nullptr;
  {
    HRESULT hr = S_OK;
    CMethodTrace trace(&log, "IZorvekScopeDirectIO", "ReadString", &hr, CMethodTraceParam::OutBstr("val", &reply));
    // Set after the record starts, so the output is read at the end; the text tries to end the
    // document and open a comment.
    reply = SysAllocString(u"</Method></TraceRecords><!--\x7f\u20AC");
    SetErrorDescription(u"Reply was: \"<ERR>\" & more");
    hr = E_FAIL;
  }
  // Freed here because an output record never frees the caller's string.
  SysFreeString(reply);
  EXPECT_EQ(Finish(), Golden("hostile.xml"));
}

// ---------------------------------------------------------------- listeners

// Each outermost record reaches every listener as it stands in the file, from
// its "Method" start tag to the line end after its end tag.
TEST_F(MethodTraceTest, ListenersReceiveEachOutermostRecordAsInTheFile) {
  tracetest::ListenerClasses classes;
  // Two listener classes are registered and the listeners are created before the trace file is
  // opened.
  classes.AddListener(1);
  classes.AddListener(2);
  // This prefix is what each listener receives as its identifier below.
  log.m_filePrefix = "ZorvekScope";
  ASSERT_EQ(log.CreateListeners(), S_OK);
  tracetest::OpenWithClock(log, clock, "nested");
  RunNestedCalls();
  log.Close();

  const std::string golden = Golden("nested.xml");
  const std::string startOfSecond = "\t<Method Name=\"get_Enabled\"";
  // The +1 skips the leading tab, so a record starts at its "<Method"; record1 runs up to the tab
  // before the second outermost record and record2 up to "</TraceRecords>", each ending with the
  // CRLF after its end tag.
  const size_t first = golden.find("\t<Method") + 1;
  const size_t second = golden.find(startOfSecond);
  const size_t end = golden.find("</TraceRecords>");
  ASSERT_NE(second, std::string::npos);
  const std::string record1 = golden.substr(first, second - first);
  const std::string record2 = golden.substr(second + 1, end - second - 1);

  const auto& calls = tracetest::Log().calls;
  // Two records times two listeners: each record reaches listener 1 then listener 2 before the
  // next record is sent.
  ASSERT_EQ(calls.size(), 4u);
  const std::string expected[4] = {record1, record1, record2, record2};
  const int listener[4] = {1, 2, 1, 2};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].listener, listener[i]);
    EXPECT_EQ(calls[i].record, expected[i]);
    // The remaining fields are what each listener call carried: the same dispatch id, locale and
    // method flag, no named arguments, no result wanted, and four positional arguments typed UI4,
    // BSTR, I4 and BSTR.
    EXPECT_EQ(calls[i].id, 7);
    EXPECT_EQ(calls[i].lcid, LOCALE_USER_DEFAULT);
    EXPECT_EQ(calls[i].flags, DISPATCH_METHOD);
    EXPECT_EQ(calls[i].namedArgs, 0u);
    EXPECT_FALSE(calls[i].wantedResult);
    EXPECT_THAT(calls[i].types, ElementsAre(VT_UI4, VT_BSTR, VT_I4, VT_BSTR));
    EXPECT_EQ(calls[i].processId, GetCurrentProcessId());
    EXPECT_EQ(calls[i].identifier, "ZorvekScope");
    EXPECT_EQ(calls[i].kind, 1);
  }
}

// Listener 1's dispatch name cannot be resolved, so it is never called; listener 2 fails and sets
// its own error object; listener 3 is still called, and afterwards the caller's error object is
// back on the thread.
TEST_F(MethodTraceTest, AFailingListenerStopsNoOtherAndLeavesTheCallersErrorObject) {
  tracetest::ListenerClasses classes;
  classes.AddListener(1, {.unknownName = true});
  classes.AddListener(2, {.invokeResult = E_FAIL, .setsErrorObject = true});
  classes.AddListener(3);
  ASSERT_EQ(log.CreateListeners(), S_OK);
  tracetest::OpenWithClock(log, clock, "listeners");

  SetErrorDescription(u"the caller's");
  CComPtr<IErrorInfo> callers;
  ASSERT_EQ(GetErrorInfo(0, &callers), S_OK);
  // Put back so the thread holds the caller's object while the record is written.
  SetErrorInfo(0, callers);
  GetLong("IIviScopeAcquisition", "get_RecordLength", 5);

  const auto& calls = tracetest::Log().calls;
  ASSERT_EQ(calls.size(), 2u);
  // Only listeners 2 and 3 were invoked, in that order.
  EXPECT_EQ(calls[0].listener, 2);
  EXPECT_EQ(calls[1].listener, 3);
  CComPtr<IErrorInfo> now;
  ASSERT_EQ(GetErrorInfo(0, &now), S_OK);
  EXPECT_EQ(now.p, callers.p);
}

// ---------------------------------------------------------------- values

struct VariantCase {
  // Used as the instance's test name, so each must be a distinct identifier.
  const char* name;
  VARIANT value;
  const char* text;
  const char* dataType;
};

// VariantInit first, then the type and the matching union member through setter; the raw VARIANT
// is returned by value and never cleared, as no case owns a resource.
VARIANT Make(VARTYPE vt, auto setter) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  setter(v);
  return v;
}

// The by-reference cases point at these globals, so they must outlive the case table.
LONG g_long = 42;
BSTR g_nullBstr = nullptr;
VARIANT g_inner{};
IUnknown* g_nullUnknown = nullptr;

// Notable rows: a float 0.1 widened to double and printed with 15 significant digits gives
// 0.100000001490116; exponents have three digits; a VT_BOOL of 1 counts as true; VT_INT is named
// Int32; currency, date, error and VT_UINT get "(unknown)" for both; an array in a variant keeps
// its element type name but no text.
const VariantCase kVariantCases[] = {
    {"Empty", Make(VT_EMPTY, [](VARIANT&) {}), "(empty)", "(unknown)"},
    {"Null", Make(VT_NULL, [](VARIANT&) {}), "(null)", "(unknown)"},
    {"Char", Make(VT_I1, [](VARIANT& v) { v.cVal = -5; }), "-5", "Char"},
    {"Byte", Make(VT_UI1, [](VARIANT& v) { v.bVal = 250; }), "250", "Byte"},
    {"Int16", Make(VT_I2, [](VARIANT& v) { v.iVal = -32768; }), "-32768", "Int16"},
    {"UInt16", Make(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; }), "65535", "UInt16"},
    {"Int32", Make(VT_I4, [](VARIANT& v) { v.lVal = std::numeric_limits<LONG>::min(); }), "-2147483648", "Int32"},
    {"Int", Make(VT_INT, [](VARIANT& v) { v.intVal = 7; }), "7", "Int32"},
    {"UInt32", Make(VT_UI4, [](VARIANT& v) { v.ulVal = 4294967295u; }), "4294967295", "UInt32"},
    {"Int64", Make(VT_I8, [](VARIANT& v) { v.llVal = std::numeric_limits<LONGLONG>::min(); }),
     "-9223372036854775808", "Int64"},
    {"UInt64", Make(VT_UI8, [](VARIANT& v) { v.ullVal = std::numeric_limits<ULONGLONG>::max(); }),
     "18446744073709551615", "UInt64"},
    {"SingleWidened", Make(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; }), "0.100000001490116", "Single"},
    {"Double", Make(VT_R8, [](VARIANT& v) { v.dblVal = 1234.5; }), "1234.5", "Double"},
    {"DoubleThreeDigitExponent", Make(VT_R8, [](VARIANT& v) { v.dblVal = -2.5e-10; }), "-2.5e-010", "Double"},
    {"NullString", Make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }), "", "String"},
    {"True", Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), "true", "Boolean"},
    {"OneIsTrue", Make(VT_BOOL, [](VARIANT& v) { v.boolVal = 1; }), "true", "Boolean"},
    {"False", Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), "false", "Boolean"},
    {"Dispatch", Make(VT_DISPATCH, [](VARIANT& v) { v.pdispVal = nullptr; }), "(interface)", "IDispatch"},
    {"Unknown", Make(VT_UNKNOWN, [](VARIANT& v) { v.punkVal = nullptr; }), "(interface)", "IUnknown"},
    {"Currency", Make(VT_CY, [](VARIANT& v) { v.llVal = 1; }), "(unknown)", "(unknown)"},
    {"Date", Make(VT_DATE, [](VARIANT& v) { v.date = 1; }), "(unknown)", "(unknown)"},
    {"Error", Make(VT_ERROR, [](VARIANT& v) { v.scode = 1; }), "(unknown)", "(unknown)"},
    {"UInt", Make(VT_UINT, [](VARIANT& v) { v.uintVal = 1; }), "(unknown)", "(unknown)"},
    {"LongByReference", Make(VT_I4 | VT_BYREF, [](VARIANT& v) { v.plVal = &g_long; }), "42", "Int32"},
    {"NullStringByReference", Make(VT_BSTR | VT_BYREF, [](VARIANT& v) { v.pbstrVal = &g_nullBstr; }), "",
     "String"},
    {"VariantByReference", Make(VT_VARIANT | VT_BYREF, [](VARIANT& v) { v.pvarVal = &g_inner; }), "(variant)",
     "VARIANT"},
    {"InterfaceByReference", Make(VT_UNKNOWN | VT_BYREF, [](VARIANT& v) { v.ppunkVal = &g_nullUnknown; }),
     "(interface)", "IUnknown"},
    {"ArrayInAVariant", Make(VT_ARRAY | VT_R8, [](VARIANT& v) { v.parray = nullptr; }), "(unknown)", "Double"},
};

class VariantValueTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(VariantValueTest, ValueAndDataType) {
  // Each case opens its own file in its own scratch folder.
  tracetest::ScratchFolder folder;
  CTraceLog log;
  FixedClock clock;
  tracetest::OpenWithClock(log, clock, "values");
  // StartElement and EndElement with false write an empty element, so WriteVariant's Value and
  // DataType attributes end up in one "<P .../>" line.
  log.StartElement("P", false);
  log.WriteVariant(GetParam().value);
  log.EndElement(false);
  const std::string file = ReadFile(std::string(log.GetFileName().View()));
  const std::string expected = std::string("<P Value=\"") + GetParam().text + "\" DataType=\"" +
                               GetParam().dataType + "\"/>\r\n";
  // Compares from "<P " on, skipping the file's header.
  EXPECT_EQ(file.substr(file.find("<P ")), expected);
}

// Names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Types, VariantValueTest, ::testing::ValuesIn(kVariantCases),
                         [](const ::testing::TestParamInfo<VariantCase>& info) { return info.param.name; });

TEST(VartypeNameTest, NamesWithAndWithoutTheArrayMark) {
  // The second argument adds "[]"; VT_BYREF is ignored; unknown types stay "(unknown)" with no
  // mark.
  EXPECT_EQ(VartypeName(VT_R8, true), "Double[]");
  EXPECT_EQ(VartypeName(VT_R8 | VT_BYREF, false), "Double");
  EXPECT_EQ(VartypeName(VT_INT, true), "Int32[]");
  EXPECT_EQ(VartypeName(VT_VARIANT, true), "VARIANT[]");
  EXPECT_EQ(VartypeName(VT_EMPTY, true), "(unknown)");
  EXPECT_EQ(VartypeName(VT_DECIMAL, true), "(unknown)");
}

// ---------------------------------------------------------------- parameter records

TEST(MethodTraceParamTest, InRecordsCopyOutRecordsReferToTheCallersVariable) {
  BSTR text = SysAllocString(u"abc");
  // An input record copies the string into its own VARIANT; the output record below stores a
  // pointer to the caller's variable instead.
  CMethodTraceParam in = CMethodTraceParam::InBstr("s", text);
  SysFreeString(text);  // the record holds its own copy
  EXPECT_EQ(in.m_value.vt, VT_BSTR);
  EXPECT_EQ(BstrToAnsi(in.m_value.bstrVal), "abc");
  EXPECT_EQ(in.m_direction, zv::TraceDirection::In);
  // A null input BSTR stays null rather than becoming an empty string.
  EXPECT_EQ(CMethodTraceParam::InBstr("s", nullptr).m_value.bstrVal, nullptr);

  BSTR callers = SysAllocString(u"keep");
  {
    CMethodTraceParam out = CMethodTraceParam::OutBstr("val", &callers);
    EXPECT_EQ(out.m_value.vt, VT_BSTR | VT_BYREF);
    EXPECT_EQ(out.m_value.pbstrVal, &callers);
    EXPECT_EQ(out.m_direction, zv::TraceDirection::Out);
    // Moving a record keeps the pointer to the caller's variable.
    CMethodTraceParam moved(std::move(out));
    EXPECT_EQ(moved.m_value.pbstrVal, &callers);
  }
  EXPECT_EQ(BstrToAnsi(callers), "keep") << "a by-reference record never frees the caller's string";
  SysFreeString(callers);

  IDispatch* object = nullptr;
  // An IDispatch variable is accepted as an IUnknown output, recorded by reference, with neither
  // array field set.
  CMethodTraceParam unknown = CMethodTraceParam::OutUnknown("val", &object);
  EXPECT_EQ(unknown.m_value.vt, VT_UNKNOWN | VT_BYREF);
  EXPECT_EQ(unknown.m_array, nullptr);
  EXPECT_EQ(unknown.m_callerArray, nullptr);

  // InBool stores the flag by value as VT_BOOL.
  const CMethodTraceParam flag = CMethodTraceParam::InBool("b", VARIANT_TRUE);
  EXPECT_EQ(flag.m_value.vt, VT_BOOL);
  EXPECT_EQ(flag.m_value.boolVal, VARIANT_TRUE);
}

TEST_F(MethodTraceTest, AtMostTwentyFiveParametersAreTraced) {
  tracetest::OpenWithClock(log, clock, "many");
  std::vector<CMethodTraceParam> params;
  // Thirty parameters valued 0 to 29; only the first 25 reach the file, so 24 is the last value
  // written and 25 never appears.
  for (LONG i = 0; i < 30; ++i) params.push_back(CMethodTraceParam::InLong("p", i));
  {
    HRESULT hr = S_OK;
    CMethodTrace trace(&log, "IZorvekScope", "Many", &hr, std::move(params));
  }
  const std::string file = Finish();
  EXPECT_EQ(Count(file, "<Parameter "), 25u);
  EXPECT_NE(file.find("Value=\"24\""), std::string::npos);
  EXPECT_EQ(file.find("Value=\"25\""), std::string::npos);
}

// ---------------------------------------------------------------- when records are written

TEST_F(MethodTraceTest, NothingIsWrittenUnlessTheLogTakesRecords) {
  // With a null log the trace does nothing at all.
  HRESULT hr = S_OK;
  { CMethodTrace trace(nullptr, "I", "NoLog", &hr); }  // no log: nothing at all

  tracetest::OpenWithClock(log, clock, "quiet");
  // The file right after opening, to prove later that nothing was added.
  const std::string header = ReadFile(std::string(log.GetFileName().View()));
  // A stopped log makes the record inactive: it neither writes nor runs the periodic check, so the
  // check time stays 0.
  log.m_state = TraceStopped;
  {
    CMethodTrace trace(&log, "I", "Stopped", &hr);
    EXPECT_FALSE(trace.IsActive());
  }
  EXPECT_EQ(log.m_lastCheckTime, 0) << "an inactive record makes no check";
  EXPECT_EQ(ReadFile(std::string(log.GetFileName().View())), header);
  log.m_state = TraceOpen;
  {
    // Back in TraceOpen, the same kind of record is active and written.
    CMethodTrace trace(&log, "I", "Open", &hr);
    EXPECT_TRUE(trace.IsActive());
  }
  EXPECT_NE(ReadFile(std::string(log.GetFileName().View())), header);
}

// A file that was closed while a record was in progress (tracing switched
// off, a new file opened) is never continued in the next file.
TEST_F(MethodTraceTest, ARecordBegunInAClosedFileIsNotContinuedInTheNext) {
  // The Initialize record starts in file "first"; switching the state to TraceNotOpen closes that
  // file mid-record, and a second file is opened before the record ends.
  tracetest::OpenWithClock(log, clock, "first");
  const std::string first(log.GetFileName().View());
  {
    HRESULT hr = S_OK;
    CMethodTrace trace(&log, "IIviDriver", "Initialize", &hr);
    EXPECT_EQ(log.SetState(TraceNotOpen), S_OK);
    log.m_traceName = "second";
    ASSERT_EQ(log.OpenTraceFile(), S_OK);
  }
  // The first file keeps only the record's start, closed as an empty element, plus its own end
  // tag; the second receives nothing of the record and stays an empty TraceRecords element.
  EXPECT_EQ(ReadFile(first),
            "<?xml version=\"1.0\"?>\r\n<TraceRecords>\r\n\t<Method Name=\"Initialize\" Interface=\"IIviDriver\" "
            "StartTime=\"14:5:3:27\" Thread=\"4242\" Timestamp=\"1000000\"/>\r\n</TraceRecords>\r\n");
  EXPECT_EQ(Finish(), "<?xml version=\"1.0\"?>\r\n<TraceRecords/>\r\n");
}

// ---------------------------------------------------------------- size limit and periodic check

TEST_F(MethodTraceTest, TheSizeLimitKeepsWholeRecords) {
  tracetest::OpenWithClock(log, clock, "limited");
  // A 700-byte limit, checked after every record since the save interval is 0.
  log.m_traceSizeMax = 700;
  log.m_traceSaveInterval = 0;
  const std::string path(log.GetFileName().View());

  int records = 0;
  std::uintmax_t size = 0;
  // Adds records until the check stops the file, bounded at 50 in case it never does.
  while (log.m_state == TraceOpen && records < 50) {
    // The size before each record is within the limit; the record that crosses it is kept whole,
    // so the final size exceeds 700.
    EXPECT_LE(size, 700u) << "records go on only while the file is within the limit";
    GetLong("IIviScopeAcquisition", "get_RecordLength", records);
    ++records;
    size = std::filesystem::file_size(path);
  }
  ASSERT_EQ(log.m_state, TraceStopped);
  EXPECT_GT(size, 700u);
  // Three more records after the stop leave the file size unchanged.
  for (int i = 0; i < 3; ++i) GetLong("IIviScopeAcquisition", "get_RecordLength", -1);
  EXPECT_EQ(std::filesystem::file_size(path), size) << "a stopped file takes no more records";

  const std::string file = Finish();
  // Each written record is complete: as many start tags and end tags as records, and the file
  // still ends properly.
  EXPECT_EQ(Count(file, "\t<Method "), static_cast<size_t>(records));
  EXPECT_EQ(Count(file, "\t</Method>\r\n"), static_cast<size_t>(records));
  EXPECT_TRUE(file.ends_with("\t</Method>\r\n</TraceRecords>\r\n"));
}

// The check after an inner record stops the file; the outer record, begun
// before, is still completed, and later inner calls are not traced.
TEST_F(MethodTraceTest, AnOuterRecordBegunBeforeTheStopIsCompleted) {
  tracetest::OpenWithClock(log, clock, "stopped-inside");
  // A 1-byte limit with a check after every record, so the first record to end stops the file.
  log.m_traceSizeMax = 1;
  log.m_traceSaveInterval = 0;
  {
    HRESULT hr = S_OK;
    CMethodTrace outer(&log, "IIviScopeMeasurement", "ReadWaveformMeasurement", &hr);
    // The inner record ends first and its check stops the file.
    GetLong("IIviScopeAcquisition", "get_RecordLength", 1);
    EXPECT_EQ(log.m_state, TraceStopped);
    // Begun after the stop, so it is not traced.
    GetLong("IIviScopeAcquisition", "get_HorizontalTimePerRecord", 2);
  }
  const std::string file = Finish();
  // Two records: the inner get_RecordLength and the outer one, completed although the stop came
  // before its end.
  EXPECT_EQ(Count(file, "<Method "), 2u);
  EXPECT_EQ(Count(file, "</Method>"), 2u);
  EXPECT_EQ(file.find("get_HorizontalTimePerRecord"), std::string::npos);
  EXPECT_TRUE(file.ends_with("\t</Method>\r\n</TraceRecords>\r\n"));
}

struct IntervalCase {
  const char* name;
  // Minutes between checks.
  LONG interval;
  // Seconds the fixed clock advances between the two records.
  std::int64_t secondsLater;
  // Whether the second record runs the check.
  bool checked;
};

// The fixture with a parameter, so each case gets the same log and clock setup.
class SaveIntervalTest : public MethodTraceTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(SaveIntervalTest, TheCheckRunsOncePerInterval) {
  tracetest::OpenWithClock(log, clock, "interval");
  log.m_traceSaveInterval = GetParam().interval;
  // The first record always checks (no check has run yet); the file is within the limit.
  GetLong("I", "First", 1);
  EXPECT_EQ(log.m_lastCheckTime, clock.m_now);
  EXPECT_EQ(log.m_state, TraceOpen);

  // With a limit of 0 any check stops the file, so the state shows whether the second record
  // checked.
  log.m_traceSizeMax = 0;
  const std::int64_t firstCheck = clock.m_now;
  // The interval is in minutes and the clock in seconds: with interval 1, 59 seconds later is too
  // early and 60 is enough; with 90, 5399 and 5400. An interval of 0 or below checks at every
  // record.
  clock.m_now += GetParam().secondsLater;
  GetLong("I", "Second", 2);
  EXPECT_EQ(log.m_state, GetParam().checked ? TraceStopped : TraceOpen);
  // The check time moves only when a check runs.
  EXPECT_EQ(log.m_lastCheckTime, GetParam().checked ? clock.m_now : firstCheck);
}

INSTANTIATE_TEST_SUITE_P(Minutes, SaveIntervalTest,
                         ::testing::Values(IntervalCase{"EveryRecord", 0, 0, true},
                                           IntervalCase{"OneMinuteNotYet", 1, 59, false},
                                           IntervalCase{"OneMinute", 1, 60, true},
                                           IntervalCase{"NinetyNotYet", 90, 90 * 60 - 1, false},
                                           IntervalCase{"Ninety", 90, 90 * 60, true},
                                           IntervalCase{"NegativeAlways", -1, 0, true}),
                         [](const ::testing::TestParamInfo<IntervalCase>& info) { return info.param.name; });

TEST_F(MethodTraceTest, ANegativeLimitIsNeverPassed) {
  tracetest::OpenWithClock(log, clock, "unlimited");
  // A negative limit: three records, each followed by a check, never stop the file.
  log.m_traceSizeMax = -1;
  log.m_traceSaveInterval = 0;
  for (int i = 0; i < 3; ++i) GetLong("I", "Get", i);
  EXPECT_EQ(log.m_state, TraceOpen);
}

// A file found too large while tracing is switched off is an error of the
// check; the state stays, and the record does not carry out a requested close.
TEST_F(MethodTraceTest, AFailedCheckKeepsTheStateAndTheFileOpen) {
  tracetest::OpenWithClock(log, clock, "failed-check");
  log.m_traceSizeMax = 0;
  log.m_traceSaveInterval = 0;
  // With tracing off, a file over the limit makes CheckSize return E_UNEXPECTED; the state stays
  // TraceOpen, yet the check time is still updated.
  log.m_trace = false;
  EXPECT_EQ(log.CheckSize(), E_UNEXPECTED);
  EXPECT_EQ(log.m_state, TraceOpen);
  EXPECT_EQ(log.m_lastCheckTime, clock.m_now);

  {
    HRESULT hr = S_OK;
    // After the failed check, a Close record asking for the close leaves the file open and the
    // request pending.
    CMethodTrace trace(&log, "IIviDriver", "Close", &hr);
    log.m_closeRequested = true;
  }
  EXPECT_TRUE(log.IsFileOpen());
  EXPECT_TRUE(log.m_closeRequested);
}

// ---------------------------------------------------------------- the close asked for by Close

TEST_F(MethodTraceTest, TheCloseWaitsForTheOutermostRecord) {
  tracetest::OpenWithClock(log, clock, "close");
  {
    HRESULT hr = S_OK;
    CMethodTrace trace(&log, "IIviDriver", "Close", &hr);
    // The close is requested at the start of Close's record; the traced call made inside Close
    // must not act on it.
    log.m_closeRequested = true;
    GetLong("IIviScopeChannel", "get_Count", 4);  // a traced call made by Close itself
    EXPECT_TRUE(log.IsFileOpen()) << "the inner record must not close the file";
  }
  EXPECT_FALSE(log.IsFileOpen());
  const std::string file = ReadFile(std::string(log.GetFileName().View()));
  EXPECT_EQ(Count(file, "<Method "), 2u);
  // Finds the last start tag at depth one: inner records are indented further, so "\n\t<Method "
  // matches only outermost ones. The 21 characters compared are exactly "\t<Method
  // Name=\"Close\"".
  const size_t last = file.rfind("\n\t<Method ");
  EXPECT_EQ(file.substr(last + 1, 21), "\t<Method Name=\"Close\"") << "the last outermost record is Close's";
  // The file ends with Close's execution time from the fixed clock, its end tag and the document's
  // end tag.
  EXPECT_TRUE(file.ends_with("\t\t<Execution ExecutionTime=\"7.500000e-003\"/>\r\n\t</Method>\r\n</TraceRecords>\r\n"));
}

}  // namespace
