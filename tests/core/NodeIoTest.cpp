// The node's I/O helpers against a recording session: which session calls each
// helper makes, with which time-out and end flag, what stops the sequence,
// what is refused before any I/O, and what the helpers do with the answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "core/EnumCommand.h"
#include "core/MethodInfo.h"
#include "core/Node.h"
#include "platform/OleAuto.h"
#include "tests/support/MockErrorReporter.h"
#include "tests/support/RecordingIoSession.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::NiceMock;
using ::testing::Return;

// The time-out that the tests pass to a helper. Where an expected session call shows 300, the
// helper forwarded the caller's time-out. Where it shows -2, the helper used its own value
// instead, as in every write step of the PrintfCurrentCommand and QueryCurrentCommand rows.
constexpr LONG kT = 300;  // the time-out a test passes to a helper
// Returned by RecordingIoSession::Fail and by the reporter mocks, and compared only by value, so
// any operation that fails can be told apart from a refusal such as E_POINTER or E_INVALIDARG.
constexpr HRESULT kIoFailure = static_cast<HRESULT>(0x80044214);
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701D);
constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059);

// A node outside any tree that answers the session, the reporter, the model
// and the call in progress; everything else is neutral.
class TestNode final : public CNode {
 public:
  // Clears the out pointer and answers E_NOINTERFACE for every interface, so the node is reachable
  // only through the CNode calls below.
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts with no deletion: the node is a member of each fixture, so reference counting
  // must never free it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }
  CDriver* GetDriver() override { return nullptr; }
  // A node outside any tree is its own root.
  CNode* GetRoot() override { return this; }
  CTraceLog* GetTraceLog() override { return nullptr; }
  // Answers the fixture's RecordingIoSession. ADetachedNodeIsRefusedWithMessage12WithoutIo sets
  // this to null and expects the helpers to report through the reporter without recording any I/O.
  IIoSession* GetIoSession() override { return session; }
  IErrorReporter* GetErrorReporter() override { return reporter; }
  const CString& GetClassName() override {
    static const CString name("TestNode");
    return name;
  }
  CString GetModel() override { return model; }
  CString GetResourceDescriptor() override { return CString(); }
  CString GetOptionValue(const CString&) override { return CString(); }
  CString GetDriverSetupValue(const CString&) override { return CString(); }
  bool GetInitialSetting(const CString&, bool*) override { return false; }
  bool GetInitialSetting(const CString&, double*) override { return false; }
  bool GetInitialSetting(const CString&, LONG*) override { return false; }
  bool GetInitialSetting(const CString&, CString&) override { return false; }
  bool GetInitialSetting(const CString&, VARIANT*) override { return false; }
  // The name mappers give back the name unchanged.
  CString MapVirtualName(const CString& name) override { return name; }
  CString LookupVirtualName(const CString& name) override { return name; }
  CString MapRepCapName(const CString&, const CString& name) override { return name; }
  bool IsInitialized() override { return true; }
  bool IsAvailable() override { return true; }
  HRESULT CheckAvailable() override { return S_OK; }
  bool IsCacheEnabled() override { return false; }
  bool IsInterchangeCheckEnabled() override { return false; }
  bool IsQueryInstrumentStatusEnabled() override { return false; }
  bool IsRangeCheckEnabled() override { return false; }
  bool IsRecordCoercionsEnabled() override { return false; }
  bool IsSimulating() override { return false; }
  // A list ended by nullptr with no descriptors before the end marker.
  const CChildDescriptor* const* GetChildDescriptors() override {
    static const CChildDescriptor* const none[] = {nullptr};
    return none;
  }
  CCoercionRecordQueue* GetCoercionRecords() override { return nullptr; }
  HRESULT PollInstrumentStatus() override { return S_OK; }
  // Throws E_FAIL through AtlThrow when no call is set.
  // WithoutACallInProgressTheConversionThrowsEFail expects this to leave the VARIANT_BOOL query as
  // a CAtlException.
  const CMethodInfo* GetCurrentCallContext() override {
    if (call == nullptr) AtlThrow(E_FAIL);
    return call;
  }

  // The fixtures set these four fields and own what they point to. The node only borrows them.
  IIoSession* session = nullptr;
  IErrorReporter* reporter = nullptr;
  CString model;
  const CMethodInfo* call = nullptr;
};

// A one-dimensional array of n bytes, destroyed with the object.
class ByteArray {
 public:
  // A vector of n VT_UI1 elements with lower bound 0. RecordingIoSession renders it as array[n],
  // for example array[3] for ByteArray(3).
  explicit ByteArray(ULONG n) : m_array(SafeArrayCreateVector(VT_UI1, 0, n)) {}
  // Copying is deleted below, so each array is destroyed exactly once, when its ByteArray leaves
  // scope after the helper has returned.
  ~ByteArray() { SafeArrayDestroy(m_array); }
  ByteArray(const ByteArray&) = delete;
  ByteArray& operator=(const ByteArray&) = delete;
  // Hands out the array without giving up ownership. Callers must not destroy it.
  SAFEARRAY* get() const { return m_array; }

 private:
  SAFEARRAY* m_array;
};

// The driver class's VARIANT_BOOL tables as far as the tests need them.
const CEnumCommandConverter<SHORT>* TestVariantBoolLookup(const CString& propertyKey) {
  // Both 1 and -1 map to "-1", and 0 maps to "0". Under this table the reply "-1" converts to
  // VARIANT_TRUE and "1" is unrecognized.
  static const CEnumCommandConverter<SHORT> minusOne("", {{1, {"-1"}}, {-1, {"-1"}}, {0, {"0"}}});
  // Under this table "1" converts to VARIANT_TRUE and "-1" is unrecognized, as
  // ThePropertyChoosesTheTable checks.
  static const CEnumCommandConverter<SHORT> plusOne("", {{1, {"1"}}, {-1, {"1"}}, {0, {"0"}}});
  // The key is interface and property joined by a dot, without the method's get_ prefix, as the
  // reported messages show, for example "IIviScopeTrigger.Source". This key is matched exactly,
  // not case-insensitively.
  if (propertyKey == "IIviScopeTrigger.Source") return nullptr;  // a property without a table
  // Only IZorvekScope.Hbx2Active, in any case, gets the minus-one table. Any other key, such as
  // IIviScopeChannel.Enabled, gets the plus-one table.
  return propertyKey.CompareNoCase("IZorvekScope.Hbx2Active") == 0 ? &minusOne : &plusOne;
}

// ---------------------------------------------------------------- the table

struct IoCase {
  // The row's test name. INSTANTIATE_TEST_SUITE_P uses it verbatim, so it must be unique and hold
  // only letters, digits and underscores.
  std::string name;
  // Runs the helper on the fixture's node and returns its result. Anything the lambda allocates
  // must be freed inside it.
  std::function<HRESULT(CNode&)> call;
  // The exact, ordered list of session calls expected. An empty list means the helper refused
  // before any I/O.
  std::vector<std::string> calls;  // as RecordingIoSession renders them
  HRESULT result = S_OK;
  // Empty means nothing fails. Otherwise the fixture arms this operation before the call, and the
  // list above shows where the sequence stops.
  std::string failing = "";  // a session operation that fails once with kIoFailure
};

// Makes gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const IoCase& c, std::ostream* os) { *os << c.name; }

// The command that the COM entry pushed; its "%" must travel as text.
const char kCommand[] = "C1:VDIV 50%s";
// The command as RecordingIoSession quotes it in its rendering.
const char kSent[] = "\"C1:VDIV 50%s\"";

// For example, Sent("WriteString", ", true, -2") gives WriteString("C1:VDIV 50%s", true, -2).
std::string Sent(const std::string& op, const std::string& rest) { return op + "(" + kSent + rest + ")"; }

// Arrays and VARIANT results are freed inside the calls, so every row owns
// what it creates.
HRESULT ReadListIntoVariant(CNode& n, VARTYPE type) {
  // VariantInit leaves the VARIANT as VT_EMPTY, so VariantClear is harmless when a refused call
  // never filled it.
  VARIANT v;
  VariantInit(&v);
  const HRESULT hr = n.ReadList(type, ",", &v, kT);
  VariantClear(&v);
  return hr;
}

// Starts as null so that a refused call leaves nothing to destroy.
HRESULT ReadListIntoArray(CNode& n, VARTYPE type) {
  SAFEARRAY* array = nullptr;
  const HRESULT hr = n.ReadList(type, ",", &array, kT);
  if (array != nullptr) SafeArrayDestroy(array);
  return hr;
}

HRESULT ReadBlockIntoVariant(CNode& n, VARTYPE type) {
  VARIANT v;
  VariantInit(&v);
  const HRESULT hr = n.ReadBinaryBlock(type, &v, true, false, kT);
  VariantClear(&v);
  return hr;
}

HRESULT ReadBlockIntoArray(CNode& n, VARTYPE type) {
  SAFEARRAY* array = nullptr;
  const HRESULT hr = n.ReadBinaryBlock(type, &array, true, false, kT);
  if (array != nullptr) SafeArrayDestroy(array);
  return hr;
}

// Builds a VARIANT whose value gives away the overload used. For example, 70000 does not fit a
// short, and the session renders it without a type prefix. Types without a case get only their
// tag, which is all the refusal rows need.
VARIANT NumberVariant(VARTYPE type) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  switch (type) {
    case VT_UI1: v.bVal = 5; break;
    case VT_I2: v.iVal = -5; break;
    case VT_I4: v.lVal = 70000; break;
    case VT_R4: v.fltVal = 1.5f; break;
    case VT_R8: v.dblVal = 2.25; break;
    case VT_BOOL: v.boolVal = VARIANT_TRUE; break;
    default: break;
  }
  return v;
}

// Builds every row: a fixed list first, then generated families for buffer masks, typed numbers,
// VARIANT numbers and array element types.
std::vector<IoCase> Cases() {
  std::vector<IoCase> cases = {
      // ------------------------------------------------ the current command
      {"PrintfCurrentCommand", [](CNode& n) { return n.PrintfCurrentCommand(0, LONG{7}); },
       {"VPrintf(\"%s\", {\"C1:VDIV 50%s\"}, -2)", "FlushWrite(true, -2)"}},
      {"PrintfCurrentCommandStopsAtAFailedFormat", [](CNode& n) { return n.PrintfCurrentCommand(0); },
       {"VPrintf(\"%s\", {\"C1:VDIV 50%s\"}, -2)"}, kIoFailure, "VPrintf"},
      {"WriteCurrentCommand", [](CNode& n) { return n.WriteCurrentCommand(); }, {Sent("WriteString", ", true, -2")}},
      {"PrintfCurrentCommandNoPoll", [](CNode& n) { return n.PrintfCurrentCommandNoPoll(0, 1.5); },
       {"VPrintfNoPoll(\"%s\", {\"C1:VDIV 50%s\"}, -2)", "FlushWrite(true, -2)"}},
      {"WriteCurrentCommandNoPoll", [](CNode& n) { return n.WriteCurrentCommandNoPoll(); },
       {Sent("WriteStringNoPoll", ", true, -2")}},
      {"QueryCurrentCommandFormattedGivesEveryArgumentToTheReply",
       [](CNode& n) {
         // Both pointers reach VScanf even though the format "%lf" has one conversion. The format
         // is the top of m_responseFormatStack, pushed in SetUp. All three steps use the caller's
         // 300, unlike PrintfCurrentCommand, which writes with -2.
         double value = 0;
         LONG count = 0;
         return n.QueryCurrentCommandFormatted(kT, &value, &count);
       },
       {"VPrintfNoPoll(\"%s\", {\"C1:VDIV 50%s\"}, 300)", "FlushWrite(true, 300)",
        "VScanf(\"%lf\", {(double*), (LONG*)}, 300)"}},
      {"QueryCurrentCommandFormattedStopsAtAFailedFlush",
       [](CNode& n) {
         // When the flush fails, no VScanf follows and the flush's code is returned.
         double value = 0;
         return n.QueryCurrentCommandFormatted(kT, &value);
       },
       {"VPrintfNoPoll(\"%s\", {\"C1:VDIV 50%s\"}, 300)", "FlushWrite(true, 300)"}, kIoFailure, "FlushWrite"},

      // ------------------------------------------------ status byte, clear, time-out
      {"Clear", [](CNode& n) { return n.Clear(); }, {"Clear()"}},
      {"ReadStatusByte",
       [](CNode& n) {
         // The session is handed a short pointer although the caller passes a LONG.
         // ReadStatusByteWidensWithSignAndStoresOnlyOnSuccess checks the widening. The session
         // operation's name is rendered as spelled.
         LONG status = 0;
         return n.ReadStatusByte(&status);
       },
       {"ReadStatusBte((short*))"}},
      {"SetTimeout", [](CNode& n) { return n.SetTimeout(2500); }, {"SetTimeout(2500)"}},
      {"GetTimeout",
       [](CNode& n) {
         LONG t = 0;
         return n.GetTimeout(&t);
       },
       {"GetTimeout((LONG*))"}},

      // ------------------------------------------------ queries of the current command
      {"QueryCurrentCommandBstr",
       [](CNode& n) {
         // The write goes out without polling and with -2, and only the read gets the caller's
         // 300. The row frees the reply it receives.
         BSTR reply = nullptr;
         const HRESULT hr = n.QueryCurrentCommand(&reply, kT);
         SysFreeString(reply);
         return hr;
       },
       {Sent("WriteStringNoPoll", ", true, -2"), "ReadString((BSTR*), 300)"}},
      {"QueryCurrentCommandCString",
       [](CNode& n) {
         // The 10 does not reach the session, whose ReadString call shows only the reply and the
         // time-out.
         CString reply;
         return n.QueryCurrentCommand(reply, 10, kT);
       },
       {Sent("WriteStringNoPoll", ", true, -2"), "ReadString((CString&), 300)"}},
      {"QueryCurrentCommandStopsAtAFailedWrite",
       [](CNode& n) {
         // After a failed write no ReadNumber call follows.
         double value = 0;
         return n.QueryCurrentCommand(&value, kT);
       },
       {Sent("WriteStringNoPoll", ", true, -2")}, kIoFailure, "WriteStringNoPoll"},
      {"QueryCurrentCommandVariantBool",
       [](CNode& n) {
         // The reply is read as a CString and then converted. With the fixture's reply "-1" and
         // the get_Hbx2Active call, the minus-one table gives VARIANT_TRUE.
         VARIANT_BOOL value = VARIANT_TRUE;
         return n.QueryCurrentCommandVariantBool(&value, kT);
       },
       {Sent("WriteStringNoPoll", ", true, -2"), "ReadString((CString&), 300)"}},
      {"QueryCurrentCommandVariantBoolNullPointer",
       [](CNode& n) { return n.QueryCurrentCommandVariantBool(nullptr, kT); }, {}, E_POINTER},

      // ------------------------------------------------ formatted writes and queries
      {"Printf", [](CNode& n) { return n.Printf("VBS '%s'", "x"); },
       {"VPrintf(\"VBS '%s'\", {\"x\"}, -2)", "FlushWrite(true, -2)"}},
      {"PrintfNoPoll", [](CNode& n) { return n.PrintfNoPoll("%s:TRSL %s", "C2", "POS"); },
       {"VPrintfNoPoll(\"%s:TRSL %s\", {\"C2\", \"POS\"}, -2)", "FlushWrite(true, -2)"}},
      {"QueryStringSendsTheCommandAsText",
       [](CNode& n) {
         // The command travels as the argument of the format "%s", so the "%" in "100%" stays
         // text. The reply format "%#$Cs" takes a LONG pointer and a CString pointer.
         CString reply;
         return n.QueryString("VBS? 'return=100%'", reply, 1024, kT);
       },
       {"TimedQueryf(\"%s\", \"%#$Cs\", 300, {\"VBS? 'return=100%'\", (LONG*), (CString*)})"}},
      {"PrintfQueryCString",
       [](CNode& n) {
         // No time-out is passed here, and all three session calls show -2. The 1024 does not
         // appear in them.
         CString reply;
         return n.PrintfQuery("%s:INR?", reply, 1024, "C1");
       },
       {"VPrintfNoPoll(\"%s:INR?\", {\"C1\"}, -2)", "FlushWrite(true, -2)", "ReadString((CString&), -2)"}},
      {"PrintfQueryStopsAtAFailedFormat",
       [](CNode& n) {
         // When formatting fails, neither the flush nor the read follows.
         CString reply;
         return n.PrintfQuery("%s:INR?", reply, 1024, "C1");
       },
       {"VPrintfNoPoll(\"%s:INR?\", {\"C1\"}, -2)"}, kIoFailure, "VPrintfNoPoll"},

      // ------------------------------------------------ raw and string transfers
      {"ReadBytesArray",
       [](CNode& n) {
         // The helper adds a true flag to the session call that the caller does not pass. The
         // count 16 and the time-out pass through.
         SAFEARRAY* data = nullptr;
         const HRESULT hr = n.ReadBytes(&data, 16, kT);
         SafeArrayDestroy(data);
         return hr;
       },
       {"ReadBytes((SAFEARRAY**), 16, true, 300)"}},
      {"ReadStringUntilKeepingTheTerminator",
       [](CNode& n) {
         // With true as the last argument, the terminator is only queried and left in place.
         CString reply;
         return n.ReadStringUntil(reply, 5, kT, true);
       },
       {"GetReadTerminator()", "ReadString((CString&), 300)"}},
      {"ReadStringUntilWithTheTerminator",
       [](CNode& n) {
         // With false, the terminator is set to "" for the read and then restored to the value
         // queried first, here "\n".
         CString reply;
         return n.ReadStringUntil(reply, 5, kT, false);
       },
       {"GetReadTerminator()", "SetReadTerminator(\"\")", "ReadString((CString&), 300)", "SetReadTerminator(\"\\n\")"}},
      {"ReadStringUntilRestoresTheTerminatorOnFailure",
       [](CNode& n) {
         // The restore still happens after the read fails, and the code of the read is returned.
         // The test body's check of readTerminator confirms the session is left as found.
         CString reply;
         return n.ReadStringUntil(reply, 5, kT, false);
       },
       {"GetReadTerminator()", "SetReadTerminator(\"\")", "ReadString((CString&), 300)", "SetReadTerminator(\"\\n\")"},
       kIoFailure, "ReadString"},
      {"ReadBytesBuffer",
       [](CNode& n) {
         BYTE buffer[16];
         LONG read = 0;
         return n.ReadBytes(buffer, 16, &read, kT);
       },
       {"ReadBytes((BYTE*), 16, (LONG*), true, 300)"}},
      {"WriteBytesArray",
       [](CNode& n) {
         // The array is still alive when the session renders it as array[3], because ByteArray
         // lives until the end of the lambda.
         ByteArray data(3);
         return n.WriteBytes(data.get(), 3, kT);
       },
       {"WriteBytes(array[3], 3, null, true, 300)"}},
      {"WriteCommand", [](CNode& n) { return n.WriteCommand("*RST", kT); }, {"WriteString(\"*RST\", true, 300)"}},
      {"WriteBytesBuffer",
       [](CNode& n) {
         const BYTE data[3] = {1, 2, 3};
         LONG written = 0;
         return n.WriteBytes(data, 3, &written, kT);
       },
       {"WriteBytes((const BYTE*), 3, (LONG*), true, 300)"}},
      {"WriteBytesNoPollArray",
       [](CNode& n) {
         ByteArray data(4);
         return n.WriteBytesNoPoll(data.get(), 4, kT);
       },
       {"WriteBytesNoPoll(array[4], 4, null, true, 300)"}},
      {"WriteCommandNoPoll", [](CNode& n) { return n.WriteCommandNoPoll("CHDR OFF", -2); },
       {"WriteStringNoPoll(\"CHDR OFF\", true, -2)"}},
      {"WriteBytesNoPollBuffer",
       [](CNode& n) {
         // A null count pointer is passed through as null.
         const BYTE data[2] = {1, 2};
         return n.WriteBytesNoPoll(data, 2, nullptr, kT);
       },
       {"WriteBytesNoPoll((const BYTE*), 2, null, true, 300)"}},
      {"WriteString", [](CNode& n) { return n.WriteString("C1:", false, kT); }, {"WriteString(\"C1:\", false, 300)"}},

      // ------------------------------------------------ number and list writes
      {"WriteNumberLong", [](CNode& n) { return n.WriteNumber(LONG{-7}, true, kT); }, {"WriteNumber(-7, true, 300)"}},
      {"WriteNumberByte", [](CNode& n) { return n.WriteNumber(BYTE{7}, false, kT); },
       {"WriteNumber((BYTE)7, false, 300)"}},
      {"WriteNumberDouble", [](CNode& n) { return n.WriteNumber(0.5, true, kT); }, {"WriteNumber(0.5, true, 300)"}},
      {"WriteListArray",
       [](CNode& n) {
         // The 99 does not reach the session, whose WriteList call shows only the array, rendered
         // by its own length 3.
         ByteArray data(3);
         return n.WriteList(data.get(), 99, CString(","), true, kT);
       },
       {"WriteList(array[3], \",\", true, 300)"}},
      {"WriteListBytes",
       [](CNode& n) {
         // The separator ";" and the false flag pass through unchanged.
         const BYTE v[2] = {1, 2};
         return n.WriteList(v, 2, ";", false, kT);
       },
       {"WriteList((const BYTE*), 2, \";\", false, 300)"}},
      {"WriteListLongs",
       [](CNode& n) {
         const LONG v[3] = {1, 2, 3};
         return n.WriteList(v, 3, ",", true, kT);
       },
       {"WriteList((const LONG*), 3, \",\", true, 300)"}},
      {"WriteListDoubles",
       [](CNode& n) {
         const double v[1] = {1};
         return n.WriteList(v, 1, ",", true, kT);
       },
       {"WriteList((const double*), 1, \",\", true, 300)"}},

      // ------------------------------------------------ block writes
      {"CommandWriteBinaryBlockArray",
       [](CNode& n) {
         ByteArray data(5);
         return n.CommandWriteBinaryBlock("WAVE ", data.get(), true, kT);
       },
       {"CommandWriteBinaryBlock(\"WAVE \", array[5], true, 300)"}},
      {"CommandWriteBinaryBlockBytes",
       [](CNode& n) {
         const BYTE v[2] = {1, 2};
         return n.CommandWriteBinaryBlock("W ", v, 2, true, kT);
       },
       {"CommandWriteBinaryBlock(\"W \", (const BYTE*), 2, true, 300)"}},
      {"CommandWriteBinaryBlockShorts",
       [](CNode& n) {
         // SHORT elements reach the session as a short pointer, and the false flag is kept.
         const SHORT v[2] = {1, 2};
         return n.CommandWriteBinaryBlock("W ", v, 2, false, kT);
       },
       {"CommandWriteBinaryBlock(\"W \", (const short*), 2, false, 300)"}},
      {"CommandWriteBinaryBlockLongs",
       [](CNode& n) {
         const LONG v[2] = {1, 2};
         return n.CommandWriteBinaryBlock("W ", v, 2, true, kT);
       },
       {"CommandWriteBinaryBlock(\"W \", (const LONG*), 2, true, 300)"}},
      {"CommandWriteBinaryBlockDoubles",
       [](CNode& n) {
         const double v[2] = {1, 2};
         return n.CommandWriteBinaryBlock("W ", v, 2, true, kT);
       },
       {"CommandWriteBinaryBlock(\"W \", (const double*), 2, true, 300)"}},

      // ------------------------------------------------ string and number reads
      {"ReadStringBstr",
       [](CNode& n) {
         // The caller owns the BSTR reply, so the row frees it.
         BSTR reply = nullptr;
         const HRESULT hr = n.ReadString(&reply, kT);
         SysFreeString(reply);
         return hr;
       },
       {"ReadString((BSTR*), 300)"}},
      {"ReadStringCString",
       [](CNode& n) {
         CString reply;
         return n.ReadString(reply, kT);
       },
       {"ReadString((CString&), 300)"}},
      {"ReadNumberVariantReadsADouble",
       [](CNode& n) {
         // Asking for VT_I2 still reads a double. The VARIANT is left uncleared because it ends as
         // VT_R8, which owns nothing.
         VARIANT v;
         VariantInit(&v);
         return n.ReadNumber(VT_I2, &v, true, kT);
       },
       {"ReadNumber((double*), true, 300)"}},
      {"ReadNumberVariantNullAfterTheRead", [](CNode& n) { return n.ReadNumber(VT_R8, nullptr, false, kT); },
       {"ReadNumber((double*), false, 300)"}, E_POINTER},
      {"ReadNumberByte",
       [](CNode& n) {
         BYTE v = 0;
         return n.ReadNumber(&v, false, kT);
       },
       {"ReadNumber((BYTE*), false, 300)"}},
      {"ReadNumberLong",
       [](CNode& n) {
         LONG v = 0;
         return n.ReadNumber(&v, true, kT);
       },
       {"ReadNumber((LONG*), true, 300)"}},
      {"ReadNumberDouble",
       [](CNode& n) {
         // A time-out other than kT, here -1, is forwarded unchanged.
         double v = 0;
         return n.ReadNumber(&v, true, -1);
       },
       {"ReadNumber((double*), true, -1)"}},

      // ------------------------------------------------ list and block reads into the caller's arrays
      {"ReadListBstrs",
       [](CNode& n) {
         BSTR v[4] = {};
         LONG read = 0;
         return n.ReadList(v, 4, &read, ",", kT);
       },
       {"ReadList((BSTR*), 4, (LONG*), \",\", 300)"}},
      {"ReadListBytes",
       [](CNode& n) {
         // The separator string is forwarded whole, so ",;" reaches the session as given.
         BYTE v[4] = {};
         LONG read = 0;
         return n.ReadList(v, 4, &read, ",;", kT);
       },
       {"ReadList((BYTE*), 4, (LONG*), \",;\", 300)"}},
      {"ReadListLongs",
       [](CNode& n) {
         // A null count pointer is allowed and forwarded as null.
         LONG v[4] = {};
         return n.ReadList(v, 4, nullptr, ",", kT);
       },
       {"ReadList((LONG*), 4, null, \",\", 300)"}},
      {"ReadListDoubles",
       [](CNode& n) {
         double v[4] = {};
         LONG read = 0;
         return n.ReadList(v, 4, &read, ",", kT);
       },
       {"ReadList((double*), 4, (LONG*), \",\", 300)"}},
      {"ReadBinaryBlockBytes",
       [](CNode& n) {
         // The two flags reach the session in the caller's order, here false then true.
         BYTE v[4] = {};
         LONG read = 0;
         return n.ReadBinaryBlock(v, 4, &read, false, true, kT);
       },
       {"ReadBinaryBlock((BYTE*), 4, (LONG*), false, true, 300)"}},
      {"ReadBinaryBlockLongs",
       [](CNode& n) {
         LONG v[4] = {};
         LONG read = 0;
         return n.ReadBinaryBlock(v, 4, &read, true, true, kT);
       },
       {"ReadBinaryBlock((LONG*), 4, (LONG*), true, true, 300)"}},
      {"ReadBinaryBlockDoubles",
       [](CNode& n) {
         double v[4] = {};
         LONG read = 0;
         return n.ReadBinaryBlock(v, 4, &read, true, false, kT);
       },
       {"ReadBinaryBlock((double*), 4, (LONG*), true, false, 300)"}},

      // ------------------------------------------------ flush, discard, buffers
      {"FlushWrite", [](CNode& n) { return n.FlushWrite(false, kT); }, {"FlushWrite(false, 300)"}},
      {"DiscardRead", [](CNode& n) { return n.DiscardRead(kT); }, {"DiscardRead(300)"}},
      {"SetBufferSizeRead", [](CNode& n) { return n.SetBufferSize(16, 4096); }, {"SetBufferSize(0, 4096)"}},
      {"SetBufferSizeWrite", [](CNode& n) { return n.SetBufferSize(32, 512); }, {"SetBufferSize(1, 512)"}},
      {"SetBufferSizeBoth", [](CNode& n) { return n.SetBufferSize(48, 1024); }, {"SetBufferSize(2, 1024)"}},
  };

  // Refused before any I/O: buffer masks other than 16, 32 and 48.
  for (LONG mask : {0, 1, 2, 64, 17, 112}) {
    cases.push_back({"SetBufferSizeRefusesMask" + std::to_string(mask),
                     [mask](CNode& n) { return n.SetBufferSize(mask, 1024); }, {}, E_INVALIDARG});
  }

  // The typed number families, one row per type.
  const struct {
    // The row name's type text, also used to render the pointer, for example "(float*)".
    const char* type;
    // QueryCurrentCommand with a typed pointer.
    std::function<HRESULT(CNode&)> query;
    // QueryNumber, which the session gets as a single call.
    std::function<HRESULT(CNode&)> queryNumber;
    // PrintfQuery without a time-out, whose steps all show -2.
    std::function<HRESULT(CNode&)> printfQuery;
  } numbers[] = {
      {"BYTE", [](CNode& n) { BYTE v; return n.QueryCurrentCommand(&v, kT); },
       [](CNode& n) { BYTE v; return n.QueryNumber("Q?", &v, kT); },
       [](CNode& n) { BYTE v; return n.PrintfQuery("%s?", &v, "Q"); }},
      {"short", [](CNode& n) { SHORT v; return n.QueryCurrentCommand(&v, kT); },
       [](CNode& n) { SHORT v; return n.QueryNumber("Q?", &v, kT); },
       [](CNode& n) { SHORT v; return n.PrintfQuery("%s?", &v, "Q"); }},
      {"LONG", [](CNode& n) { LONG v; return n.QueryCurrentCommand(&v, kT); },
       [](CNode& n) { LONG v; return n.QueryNumber("Q?", &v, kT); },
       [](CNode& n) { LONG v; return n.PrintfQuery("%s?", &v, "Q"); }},
      {"float", [](CNode& n) { float v; return n.QueryCurrentCommand(&v, kT); },
       [](CNode& n) { float v; return n.QueryNumber("Q?", &v, kT); },
       [](CNode& n) { float v; return n.PrintfQuery("%s?", &v, "Q"); }},
      {"double", [](CNode& n) { double v; return n.QueryCurrentCommand(&v, kT); },
       [](CNode& n) { double v; return n.QueryNumber("Q?", &v, kT); },
       [](CNode& n) { double v; return n.PrintfQuery("%s?", &v, "Q"); }},
  };
  for (const auto& number : numbers) {
    const std::string type = number.type;
    const std::string pointer = "(" + type + "*)";
    // The current command is written without polling and with -2. The number is then read with a
    // true flag and the caller's 300.
    cases.push_back({"QueryCurrentCommand_" + type, number.query,
                     {Sent("WriteStringNoPoll", ", true, -2"), "ReadNumber(" + pointer + ", true, 300)"}});
    cases.push_back({"QueryNumber_" + type, number.queryNumber,
                     {"QueryNumber(\"Q?\", " + pointer + ", true, 300)"}});
    // For the float row this expects VPrintfNoPoll("%s?", {"Q"}, -2), then FlushWrite(true, -2),
    // then ReadNumber((float*), true, -2).
    cases.push_back({"PrintfQuery_" + type, number.printfQuery,
                     {"VPrintfNoPoll(\"%s?\", {\"Q\"}, -2)", "FlushWrite(true, -2)",
                      "ReadNumber(" + pointer + ", true, -2)"}});
  }

  // WriteNumber of a VARIANT: by its type, anything else refused before any I/O.
  const struct {
    VARTYPE type;
    // How the session renders the value. The type prefix shows which WriteNumber overload the
    // helper chose, and LONG and double carry no prefix.
    const char* written;
  } variantNumbers[] = {{VT_UI1, "(BYTE)5"}, {VT_I2, "(short)-5"}, {VT_I4, "70000"}, {VT_R4, "(float)1.5"},
                        {VT_R8, "2.25"}};
  for (const auto& v : variantNumbers) {
    const VARTYPE type = v.type;
    // VT_EMPTY is passed as the second argument, yet the written value follows the VARIANT's own
    // tag.
    cases.push_back({"WriteNumberVariant_vt" + std::to_string(type),
                     [type](CNode& n) { return n.WriteNumber(NumberVariant(type), VT_EMPTY, true, kT); },
                     {std::string("WriteNumber(") + v.written + ", true, 300)"}});
  }
  // These tags are refused with no session call. Passing VT_R8 as the second argument does not
  // help them. VT_BOOL is refused although NumberVariant gives it a value, and VT_I4 with VT_BYREF
  // is refused although plain VT_I4 is written.
  for (VARTYPE type : std::initializer_list<VARTYPE>{VT_BOOL, VT_EMPTY, VT_BSTR, VT_I8, VT_I4 | VT_BYREF}) {
    cases.push_back({"WriteNumberVariantRefuses_vt" + std::to_string(type),
                     [type](CNode& n) { return n.WriteNumber(NumberVariant(type), VT_R8, true, kT); }, {},
                     E_INVALIDARG});
  }

  // The array reads: element-type mapping, BSTR for lists only, anything else
  // refused before any I/O.
  const struct {
    VARTYPE type;
    // The eType number that the session shows for this element type. There is no row for 3.
    int kind;
    // Whether binary blocks accept this element type. Only VT_BSTR does not.
    bool block;
  } elementTypes[] = {{VT_UI1, 0, true}, {VT_I2, 1, true}, {VT_I4, 2, true},  {VT_R4, 4, true},
                      {VT_R8, 5, true},  {VT_BSTR, 6, false}};
  for (const auto& e : elementTypes) {
    const VARTYPE type = e.type;
    const std::string vt = "_vt" + std::to_string(type);
    // For example, for VT_R4 this gives ReadList((SAFEARRAY**), eType=4, ",", 300).
    const std::string list = "ReadList((SAFEARRAY**), eType=" + std::to_string(e.kind) + ", \",\", 300)";
    const std::string block = "ReadBinaryBlock((SAFEARRAY**), eType=" + std::to_string(e.kind) + ", true, false, 300)";
    // The SAFEARRAY and VARIANT overloads must make the same single session call.
    cases.push_back({"ReadListArray" + vt, [type](CNode& n) { return ReadListIntoArray(n, type); }, {list}});
    cases.push_back({"ReadListVariant" + vt, [type](CNode& n) { return ReadListIntoVariant(n, type); }, {list}});
    if (e.block) {
      cases.push_back({"ReadBinaryBlockArray" + vt, [type](CNode& n) { return ReadBlockIntoArray(n, type); }, {block}});
      cases.push_back(
          {"ReadBinaryBlockVariant" + vt, [type](CNode& n) { return ReadBlockIntoVariant(n, type); }, {block}});
    } else {
      // A BSTR block read is refused before any I/O through both overloads, while BSTR lists are
      // read.
      cases.push_back(
          {"ReadBinaryBlockArrayRefuses" + vt, [type](CNode& n) { return ReadBlockIntoArray(n, type); }, {},
           E_INVALIDARG});
      cases.push_back({"ReadBinaryBlockVariantRefuses" + vt,
                       [type](CNode& n) { return ReadBlockIntoVariant(n, type); }, {}, E_INVALIDARG});
    }
  }
  // Each of these tags is refused before any I/O, for both list overloads and the VARIANT block
  // read. That includes tags combined with VT_ARRAY or VT_BYREF.
  for (VARTYPE type : std::initializer_list<VARTYPE>{VT_EMPTY, VT_BOOL, VT_I1, VT_UI2, VT_I8, VT_VARIANT,
                                                     VT_ARRAY | VT_I4, VT_BYREF | VT_R8}) {
    const std::string vt = "_vt" + std::to_string(type);
    cases.push_back({"ReadListArrayRefuses" + vt, [type](CNode& n) { return ReadListIntoArray(n, type); }, {},
                     E_INVALIDARG});
    cases.push_back({"ReadListVariantRefuses" + vt, [type](CNode& n) { return ReadListIntoVariant(n, type); }, {},
                     E_INVALIDARG});
    cases.push_back({"ReadBinaryBlockVariantRefuses" + vt,
                     [type](CNode& n) { return ReadBlockIntoVariant(n, type); }, {}, E_INVALIDARG});
  }
  return cases;
}

class NodeIoHelperTest : public ::testing::TestWithParam<IoCase> {
 protected:
  // Wires the node to this fixture's objects. It pushes the command and the response format so
  // that the current-command rows see kCommand and "%lf" on top.
  void SetUp() override {
    node.session = &session;
    node.reporter = &reporter;
    node.call = &m_call;
    node.m_commandStack.push_front(kCommand);
    node.m_responseFormatStack.push_front("%lf");
    // Installs the test tables as the second lookup with the first left null. TearDown removes
    // them again.
    zv::SetEnumConverterLookups(nullptr, &TestVariantBoolLookup);
  }
  void TearDown() override { zv::SetEnumConverterLookups(nullptr, nullptr); }

  RecordingIoSession session;
  // A NiceMock, so reporter calls that no row expects go through without warnings and return
  // defaults.
  NiceMock<MockErrorReporter> reporter;
  TestNode node;

 private:
  // Its key for the table lookup becomes IZorvekScope.Hbx2Active, which selects the minus-one
  // table.
  CMethodInfo m_call{IID_NULL, "IZorvekScope", "get_Hbx2Active"};
};

TEST_P(NodeIoHelperTest, MakesTheSessionCallsOfItsRow) {
  const IoCase& c = GetParam();
  // The failure is armed before the call so that it hits the first use of that operation.
  if (!c.failing.empty()) session.Fail(c.failing, kIoFailure);
  // Every row gets the reply "-1". Only the rows that read a string use it.
  session.replies = {"-1"};
  EXPECT_EQ(c.call(node), c.result);
  EXPECT_EQ(session.calls, c.calls);
  // Each row must leave the session's read terminator as it found it, "\n", including when a read
  // fails.
  EXPECT_EQ(session.readTerminator, "\n");
}

INSTANTIATE_TEST_SUITE_P(Helpers, NodeIoHelperTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<IoCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- what the helpers do with the answers

class NodeIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node.session = &session;
    node.reporter = &reporter;
    node.call = &m_call;
  }

  // Unlike the table fixture, this one pushes no command or response format, and its reporter is a
  // StrictMock. Any report a test does not expect fails it, so tests without EXPECT_CALL show that
  // nothing was reported.
  RecordingIoSession session;
  ::testing::StrictMock<MockErrorReporter> reporter;
  TestNode node;

 private:
  CMethodInfo m_call{IID_NULL, "IZorvekScope", "get_Hbx2Active"};
};

// With nothing on the command stack, both the write and the query send "". The query still returns
// the session's number, 2.5.
TEST_F(NodeIoTest, AnEmptyCommandStackSendsAnEmptyCommand) {
  EXPECT_EQ(node.WriteCurrentCommand(), S_OK);
  double value = 0;
  session.number = 2.5;
  EXPECT_EQ(node.QueryCurrentCommand(&value, kT), S_OK);
  EXPECT_EQ(value, 2.5);
  EXPECT_THAT(session.calls, ElementsAre("WriteString(\"\", true, -2)", "WriteStringNoPoll(\"\", true, -2)",
                                         "ReadNumber((double*), true, 300)"));
}

TEST_F(NodeIoTest, TheCommandInUseIsACopyOfTheTopOfTheStack) {
  // Each push_front puts its command on top, so "TOP" is current and "LOWER" is never sent.
  node.m_commandStack.push_front("LOWER");
  node.m_commandStack.push_front("TOP");
  EXPECT_EQ(node.GetCurrentCommand(), "TOP");
  EXPECT_EQ(node.WriteCurrentCommandNoPoll(), S_OK);
  EXPECT_THAT(session.calls, ElementsAre("WriteStringNoPoll(\"TOP\", true, -2)"));
}

TEST_F(NodeIoTest, ReadStatusByteWidensWithSignAndStoresOnlyOnSuccess) {
  // -3 as a short becomes -3 as a LONG, so the sign is kept.
  session.statusByte = -3;
  LONG status = 0;
  EXPECT_EQ(node.ReadStatusByte(&status), S_OK);
  EXPECT_EQ(status, -3);

  // The failed read leaves status at its earlier -3, although the session now holds 0x50.
  session.statusByte = 0x50;
  session.Fail("ReadStatusBte", kIoFailure);
  EXPECT_EQ(node.ReadStatusByte(&status), kIoFailure);
  EXPECT_EQ(status, -3);

  // A null pointer is refused before any session call, so only the first two reads are recorded.
  EXPECT_EQ(node.ReadStatusByte(nullptr), E_POINTER);
  EXPECT_EQ(session.calls.size(), 2u);
}

TEST_F(NodeIoTest, ReadStringUntilReturnsTheReplyWithTheTerminatorAndKeepsTheSessionsTerminator) {
  // With "\r\n" as the terminator, the reply keeps it, and the same "\r\n" is put back after the
  // read.
  session.readTerminator = "\r\n";
  session.replies = {"abc\r\n"};
  CString reply;
  EXPECT_EQ(node.ReadStringUntil(reply, 1, kT, false), S_OK);
  EXPECT_EQ(reply, "abc\r\n");
  EXPECT_EQ(session.readTerminator, "\r\n");
  EXPECT_THAT(session.calls, ElementsAre("GetReadTerminator()", "SetReadTerminator(\"\")",
                                         "ReadString((CString&), 300)",
                                         "SetReadTerminator(\"\\r\\n\")"));
}

// Whatever the VARIANT held is cleared and replaced by VT_R8. For example, asking for VT_I4 with
// the session's 1.25e3 gives the double 1250.0.
TEST_F(NodeIoTest, ReadNumberIntoAVariantAlwaysGivesADouble) {
  session.number = 1.25e3;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"old");  // cleared by the helper
  EXPECT_EQ(node.ReadNumber(VT_I4, &value, true, kT), S_OK);
  EXPECT_EQ(value.vt, VT_R8);
  EXPECT_EQ(value.dblVal, 1250.0);

  // On a failed read, the VARIANT keeps the value from the previous call.
  session.Fail("ReadNumber", kIoFailure);
  EXPECT_EQ(node.ReadNumber(VT_I4, &value, true, kT), kIoFailure);
  EXPECT_EQ(value.vt, VT_R8);
  EXPECT_EQ(value.dblVal, 1250.0);
}

TEST_F(NodeIoTest, ArrayReadsIntoAVariantTypeItByTheArraysElements) {
  const struct {
    VARTYPE asked;
    bool block;
  } cases[] = {{VT_BSTR, false}, {VT_R8, false}, {VT_UI1, true}, {VT_I2, true}, {VT_R4, true}};
  // For each asked type, the VARIANT's tag becomes VT_ARRAY combined with that type, and the
  // array's own element type matches. For example, VT_R4 gives VT_ARRAY | VT_R4 with float
  // elements.
  for (const auto& c : cases) {
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = c.block ? node.ReadBinaryBlock(c.asked, &value, false, true, kT)
                               : node.ReadList(c.asked, ",", &value, kT);
    EXPECT_EQ(hr, S_OK) << c.asked;
    EXPECT_EQ(value.vt, VT_ARRAY | c.asked) << c.asked;
    ASSERT_NE(value.parray, nullptr);
    VARTYPE element = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(value.parray, &element), S_OK);
    EXPECT_EQ(element, c.asked);
    VariantClear(&value);
  }
}

TEST_F(NodeIoTest, ArrayReadsIntoANullVariantReadAndFreeTheArray) {
  // The read still reaches the session before E_POINTER is returned, and the array it produced
  // must be freed inside the helper.
  EXPECT_EQ(node.ReadList(VT_I4, ",", static_cast<VARIANT*>(nullptr), kT), E_POINTER);
  EXPECT_EQ(node.ReadBinaryBlock(VT_I2, static_cast<VARIANT*>(nullptr), true, true, kT), E_POINTER);
  EXPECT_EQ(session.calls.size(), 2u);  // the sanitizer build finds the arrays if they leak
}

// A direct array and one reached through VT_BYREF are both unwrapped. The session sees array[3]
// and array[7], each with the separator, flags and time-outs forwarded as given.
TEST_F(NodeIoTest, ArrayWritesTakeTheVariantsArrayDirectlyOrThroughItsReference) {
  ByteArray three(3);
  ByteArray seven(7);
  VARIANT direct;
  VariantInit(&direct);
  direct.vt = VT_ARRAY | VT_UI1;
  direct.parray = three.get();
  // Must stay alive until the last write, because byReference points at this local.
  SAFEARRAY* referenced = seven.get();
  VARIANT byReference;
  VariantInit(&byReference);
  byReference.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
  byReference.pparray = &referenced;

  EXPECT_EQ(node.WriteList(direct, 0, ",", true, kT), S_OK);
  EXPECT_EQ(node.WriteList(byReference, 0, ",", false, -2), S_OK);
  EXPECT_EQ(node.CommandWriteBinaryBlock("DATA ", direct, true, kT), S_OK);
  EXPECT_EQ(node.CommandWriteBinaryBlock("DATA ", byReference, false, -1), S_OK);
  EXPECT_THAT(session.calls, ElementsAre("WriteList(array[3], \",\", true, 300)",
                                         "WriteList(array[7], \",\", false, -2)",
                                         "CommandWriteBinaryBlock(\"DATA \", array[3], true, 300)",
                                         "CommandWriteBinaryBlock(\"DATA \", array[7], false, -1)"));
}

// A VARIANT holding a plain VT_I4 is refused by both helpers before any I/O.
TEST_F(NodeIoTest, AVariantWithoutAnArrayIsNotWrittenAsOne) {
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 0x1234;
  EXPECT_EQ(node.WriteList(number, 0, ",", true, kT), E_INVALIDARG);
  EXPECT_EQ(node.CommandWriteBinaryBlock("DATA ", number, true, kT), E_INVALIDARG);
  EXPECT_THAT(session.calls, IsEmpty());
}

TEST_F(NodeIoTest, ADetachedNodeIsRefusedWithMessage12WithoutIo) {
  node.session = nullptr;
  // Each of the three helpers reports once with an empty text and returns what the reporter
  // returns.
  EXPECT_CALL(reporter, ReportNotInitialized(CString(""))).Times(3).WillRepeatedly(Return(kNotInitialized));
  EXPECT_EQ(node.WriteCurrentCommand(), kNotInitialized);
  double value = 0;
  EXPECT_EQ(node.QueryNumber("Q?", &value, kT), kNotInitialized);
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_EQ(node.QueryCurrentCommandVariantBool(&flag, kT), kNotInitialized);
  // The flag is set to VARIANT_FALSE even though the query was refused.
  EXPECT_EQ(flag, VARIANT_FALSE);
}

// ---------------------------------------------------------------- the VARIANT_BOOL query

class VariantBoolQueryTest : public NodeIoTest {
 protected:
  // Calls the base SetUp first so that the node is wired before the command is pushed. The table
  // lookup is installed here because the base fixture does not install it.
  void SetUp() override {
    NodeIoTest::SetUp();
    zv::SetEnumConverterLookups(nullptr, &TestVariantBoolLookup);
    node.m_commandStack.push_front("VBS? 'return=app.Hbx2'");
  }
  void TearDown() override { zv::SetEnumConverterLookups(nullptr, nullptr); }

  // Presets the value to 99 so that each test can see the helper always overwrites it.
  HRESULT Query(const char* reply, VARIANT_BOOL& value) {
    session.replies = {reply};
    value = 99;
    return node.QueryCurrentCommandVariantBool(&value, kT);
  }
};

// Spaces, tabs, "\r" and "\n" around the reply are stripped before lookup, so " -1\r\n" converts
// like "-1".
TEST_F(VariantBoolQueryTest, ConvertsTheTrimmedReplyWithThePropertysTable) {
  const struct {
    const char* reply;
    VARIANT_BOOL value;
  } cases[] = {{"-1", VARIANT_TRUE}, {" -1\r\n", VARIANT_TRUE}, {"0", VARIANT_FALSE}, {"\t0 ", VARIANT_FALSE}};
  for (const auto& c : cases) {
    VARIANT_BOOL value = 0;
    EXPECT_EQ(Query(c.reply, value), S_OK) << c.reply;
    EXPECT_EQ(value, c.value) << c.reply;
  }
}

// The report names the property without the get_ prefix and quotes the reply untrimmed, " 1\r".
// The value is left as VARIANT_FALSE.
TEST_F(VariantBoolQueryTest, AnUnknownReplyIsReportedWithThePropertyAndTheReplyAsRead) {
  EXPECT_CALL(reporter,
              ReportUnexpectedResponse(CString("Method IZorvekScope.Hbx2Active received unrecognized string ' 1\r'.")))
      .WillOnce(Return(kUnexpectedResponse));
  VARIANT_BOOL value = 0;
  EXPECT_EQ(Query(" 1\r", value), kUnexpectedResponse);
  EXPECT_EQ(value, VARIANT_FALSE);
}

// get_Enabled on IIviScopeChannel selects the plus-one table, so "1" converts and "-1", valid for
// Hbx2Active, is reported.
TEST_F(VariantBoolQueryTest, ThePropertyChoosesTheTable) {
  const CMethodInfo enabled(IID_NULL, "IIviScopeChannel", "get_Enabled");
  node.call = &enabled;
  VARIANT_BOOL value = 0;
  EXPECT_EQ(Query("1", value), S_OK);
  EXPECT_EQ(value, VARIANT_TRUE);
  EXPECT_CALL(reporter,
              ReportUnexpectedResponse(CString("Method IIviScopeChannel.Enabled received unrecognized string '-1'.")))
      .WillOnce(Return(kUnexpectedResponse));
  EXPECT_EQ(Query("-1", value), kUnexpectedResponse);
  EXPECT_EQ(value, VARIANT_FALSE);
}

// The lookup returns no table for IIviScopeTrigger.Source, so even "0" is reported as
// unrecognized.
TEST_F(VariantBoolQueryTest, APropertyWithoutATableReportsTheReply) {
  const CMethodInfo source(IID_NULL, "IIviScopeTrigger", "get_Source");
  node.call = &source;
  EXPECT_CALL(reporter,
              ReportUnexpectedResponse(CString("Method IIviScopeTrigger.Source received unrecognized string '0'.")))
      .WillOnce(Return(kUnexpectedResponse));
  VARIANT_BOOL value = 0;
  EXPECT_EQ(Query("0", value), kUnexpectedResponse);
  EXPECT_EQ(value, VARIANT_FALSE);
}

// The StrictMock reporter has no expectation here, so the failed read must come back unreported
// with the value set to VARIANT_FALSE.
TEST_F(VariantBoolQueryTest, AFailedReadIsReturnedWithoutAReport) {
  session.Fail("ReadString", kIoFailure);
  VARIANT_BOOL value = 0;
  EXPECT_EQ(Query("-1", value), kIoFailure);
  EXPECT_EQ(value, VARIANT_FALSE);
}

// The throw from GetCurrentCallContext passes through the helper. By then the value has already
// been set to VARIANT_FALSE.
TEST_F(VariantBoolQueryTest, WithoutACallInProgressTheConversionThrowsEFail) {
  node.call = nullptr;
  VARIANT_BOOL value = 0;
  EXPECT_THROW(Query("-1", value), CAtlException);
  EXPECT_EQ(value, VARIANT_FALSE);
}

}  // namespace
