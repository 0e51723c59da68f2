// Register and memory access of the VISA session over a recording stand-in of
// the VISA library: the address-space and data-width maps, argument passing of
// every width and form, the refusals of values outside the enumerations and of
// arrays that cannot serve a transfer, byte order, increment and shared
// memory; then the same calls through the library's socket backend, which has
// no register access.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "io/VisaSession.h"
#include "io/ZorvekScopeIoProvider.h"
#include "platform/OleAuto.h"
#include "tests/io/SessionTestSupport.h"
#include "tests/io/VisaStandInSupport.h"
#include "tests/support/MockErrorReporter.h"
#include "tools/emulator/Emulator.h"

namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Return;
using ::testing::ReturnArg;
using ::testing::StrictMock;
using namespace std::chrono_literals;
using zv::test::DescriptionOf;
using zv::test::Hex;
using zv::test::NoEnums;
using zv::test::NoPoll;

// HRESULTs of the messages the session reports.
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);  // message 12
// The fixture's mock reporter returns these values from its reports, so a test can tell which
// report the session made from the HRESULT that the session returns.
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058u);     // message 22
constexpr HRESULT kIoGeneral = static_cast<HRESULT>(0x80044214u);       // message 45
constexpr HRESULT kIoTimeout = static_cast<HRESULT>(0x80044215u);       // message 46
// The status rule's results of VISA errors: severity bit, low twelve bits, 0x40000.
constexpr HRESULT kBusError = static_cast<HRESULT>(0x80040038u);     // VI_ERROR_BERR
// Worked through the rule: VI_ERROR_NSUP_OPER is 0xBFFF0067. Its low twelve bits, 0x067, combined
// with the severity bit and 0x40000 give 0x80040067. In the same way, VI_ERROR_BERR's 0x038 gives
// 0x80040038.
constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x80040067u); // VI_ERROR_NSUP_OPER

// The session passes these detail texts to ReportIoGeneral when a value lies outside its
// address-space or data-width enumeration. MoveRefusalTest tells the order of the session's checks
// from which of the two arrives.
constexpr const char* kSpace = "Unsupported VISA address space.";
constexpr const char* kWidth = "Unsupported VISA data width.";

constexpr const char* kPxi = "PXI0::3-0::INSTR";
// Truncated to 32 bits, this would reach the library as 0x23456780, so a recorded 0x123456780
// shows that the whole 64-bit offset arrived.
constexpr ULONGLONG kHighOffset = 0x123456780ull;  // above 32 bits: must travel whole

// Element i of what a block read delivers, of any width.
template <class T>
T Pattern(std::size_t i) {
  // Multiplying and then casting keeps the low bytes. For USHORT, i = 0 gives 0x0708 and i = 1
  // gives 0x0E10, the low half of 0x020406080A0C0E10. Neighbouring elements differ, so a shifted
  // or short copy shows up.
  return static_cast<T>(0x0102030405060708ull * (i + 1));
}

// A stand-in for the VISA library: records every call as text, answers the
// register and memory calls with scripted statuses and a fixed pattern, and
// serves the attributes an Open of a PXI instrument reads.
class RecordingVisa : public zv::test::RecordingVisaBase<RecordingVisa> {
 public:
  // Starts from the open and close entries and fills in the attribute, register, block, move and
  // shared-memory entries. The lambdas capture nothing, so each converts to the plain function
  // pointer that the table stores.
  zv::VisaApi Api() const {
    zv::VisaApi api = OpenCloseApi();
    // Attribute reads go through GetAttribute below and never take a scripted status, so Script
    // affects only the calls that consult Next.
    api.viGetAttribute = [](ViObject vi, ViAttr attr, void* value) { return A().GetAttribute(vi, attr, value); };
    api.viSetAttribute = [](ViObject vi, ViAttr attr, ViAttrState value) {
      A().Record("viSetAttribute(" + std::to_string(vi) + "," + Hex(attr) + "," + Hex(value) + ")");
      return A().Next();
    };
    // Each family is one template, instantiated once per width, so all four widths share one
    // recording and answering path.
    api.viIn8Ex = &In<ViUInt8>;
    api.viIn16Ex = &In<ViUInt16>;
    api.viIn32Ex = &In<ViUInt32>;
    api.viIn64Ex = &In<ViUInt64>;
    api.viOut8Ex = &Out<ViUInt8>;
    api.viOut16Ex = &Out<ViUInt16>;
    api.viOut32Ex = &Out<ViUInt32>;
    api.viOut64Ex = &Out<ViUInt64>;
    api.viMoveIn8Ex = &MoveIn<ViUInt8>;
    api.viMoveIn16Ex = &MoveIn<ViUInt16>;
    api.viMoveIn32Ex = &MoveIn<ViUInt32>;
    api.viMoveIn64Ex = &MoveIn<ViUInt64>;
    api.viMoveOut8Ex = &MoveOut<ViUInt8>;
    api.viMoveOut16Ex = &MoveOut<ViUInt16>;
    api.viMoveOut32Ex = &MoveOut<ViUInt32>;
    api.viMoveOut64Ex = &MoveOut<ViUInt64>;
    // Records both ends in full, with offsets in hex so that a 64-bit offset shows whole, then
    // answers the next scripted status.
    api.viMoveEx = [](ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth,
                      ViUInt16 destSpace, ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize count) {
      A().Record("viMoveEx(" + std::to_string(vi) + "," + std::to_string(srcSpace) + "," + Hex(srcOffset) + "," +
                 std::to_string(srcWidth) + "," + std::to_string(destSpace) + "," + Hex(destOffset) + "," +
                 std::to_string(destWidth) + "," + std::to_string(count) + ")");
      return A().Next();
    };
    api.viMoveAsyncEx = [](ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth,
                           ViUInt16 destSpace, ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize count,
                           ViPJobId jobId) {
      A().Record("viMoveAsyncEx(" + std::to_string(vi) + "," + std::to_string(srcSpace) + "," + Hex(srcOffset) +
                 "," + std::to_string(srcWidth) + "," + std::to_string(destSpace) + "," + Hex(destOffset) + "," +
                 std::to_string(destWidth) + "," + std::to_string(count) + "," + (jobId ? "job" : "null") + ")");
      // A fixed job id, written only when the caller passes somewhere to put it. The record says
      // job or null, so a test can see which one the session passed on.
      if (jobId) *jobId = 55;
      return A().Next();
    };
    // Writes 0xABC000 to the offset before consulting the script, so the offset is written even
    // when a scripted failure follows.
    api.viMemAllocEx = [](ViSession vi, ViBusSize size, ViPBusAddress64 offset) {
      A().Record("viMemAllocEx(" + std::to_string(vi) + "," + Hex(size) + ")");
      *offset = 0xABC000;
      return A().Next();
    };
    api.viMemFreeEx = [](ViSession vi, ViBusAddress64 offset) {
      A().Record("viMemFreeEx(" + std::to_string(vi) + "," + Hex(offset) + ")");
      return A().Next();
    };
    return api;
  }

  // The next register, memory or attribute-setting call answers this status
  // (queued; unscripted calls succeed).
  void Script(ViStatus status) { statuses_.push_back(status); }

  // What a register read delivers, cut to the register's width.
  ViUInt64 registerValue = 0x0123456789ABCDEFull;
  // The elements each block write handed over.
  std::vector<ViUInt64> movedOut;
  // Numeric attributes of the instrument session.
  std::map<ViAttr, ViUInt64> attributes;
  // Attributes whose reads fail, for the tests of a failed read.
  std::set<ViAttr> failingAttributes;

 private:
  // Statuses come out in the order Script queued them. An empty queue answers VI_SUCCESS, so tests
  // script only the failures.
  ViStatus Next() {
    if (statuses_.empty()) return VI_SUCCESS;
    const ViStatus status = statuses_.front();
    statuses_.pop_front();
    return status;
  }

  template <class T>
  static std::string Bits() {
    // The width in bits gives the suffix the real functions carry: ViUInt16 yields 16, so the call
    // records as viIn16Ex.
    return std::to_string(sizeof(T) * 8);
  }

  template <class T>
  static ViStatus In(ViSession vi, ViUInt16 space, ViBusAddress64 offset, T* value) {
    A().Record("viIn" + Bits<T>() + "Ex(" + std::to_string(vi) + "," + std::to_string(space) + "," + Hex(offset) +
               ")");
    const ViStatus status = A().Next();
    // Only a status of VI_SUCCESS or above writes the value, so after a failure any value the
    // session hands out is its own doing. The cast keeps the low bytes of registerValue: 0xEF for
    // eight bits.
    if (status >= VI_SUCCESS) *value = static_cast<T>(A().registerValue);
    return status;
  }
  template <class T>
  static ViStatus Out(ViSession vi, ViUInt16 space, ViBusAddress64 offset, T value) {
    A().Record("viOut" + Bits<T>() + "Ex(" + std::to_string(vi) + "," + std::to_string(space) + "," + Hex(offset) +
               "," + Hex(value) + ")");
    return A().Next();
  }
  template <class T>
  static ViStatus MoveIn(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize count, T* buffer) {
    A().Record("viMoveIn" + Bits<T>() + "Ex(" + std::to_string(vi) + "," + std::to_string(space) + "," +
               Hex(offset) + "," + std::to_string(count) + ")");
    const ViStatus status = A().Next();
    if (status >= VI_SUCCESS) {
      // Fills exactly count elements with Pattern, and nothing on failure, so a block read's
      // output shows both how many elements the session handed over and in which positions.
      for (ViBusSize i = 0; i < count; ++i) buffer[i] = Pattern<T>(i);
    }
    return status;
  }
  template <class T>
  static ViStatus MoveOut(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize count, T* buffer) {
    A().Record("viMoveOut" + Bits<T>() + "Ex(" + std::to_string(vi) + "," + std::to_string(space) + "," +
               Hex(offset) + "," + std::to_string(count) + ")");
    // Copies the handed-over elements, widened to 64 bits, before answering. movedOut therefore
    // holds the last write's data whatever status follows, and one expected list serves every
    // width.
    A().movedOut.assign(buffer, buffer + count);
    return A().Next();
  }

  ViStatus GetAttribute(ViObject vi, ViAttr attr, void* value) {
    Record("viGetAttribute(" + std::to_string(vi) + "," + Hex(attr) + ")");
    // Listed attributes fail with VI_ERROR_NSUP_ATTR, which the status rule turns into 0x8004001D.
    if (failingAttributes.count(attr)) return VI_ERROR_NSUP_ATTR;
    // Class and name are answered as strings, copied with their terminator into the caller's
    // buffer.
    const char* text = attr == VI_ATTR_RSRC_CLASS ? "INSTR" : attr == VI_ATTR_RSRC_NAME ? kPxi : nullptr;
    if (text) {
      std::memcpy(value, text, std::strlen(text) + 1);
      return VI_SUCCESS;
    }
    if (attr == VI_ATTR_INTF_TYPE) {
      const ViUInt16 type = VI_INTF_PXI;
      std::memcpy(value, &type, sizeof type);
      return VI_SUCCESS;
    }
    // Byte orders are 16-bit attributes, increments 32-bit: the library
    // writes that many bytes (little-endian: the low ones).
    const ViUInt64 number = attributes.at(attr);
    const bool narrow = attr == VI_ATTR_SRC_BYTE_ORDER || attr == VI_ATTR_DEST_BYTE_ORDER;
    // Copying 2 or 4 bytes of the 64-bit value takes its low bytes on a little-endian host. An
    // increment of 0xFFFFFFFF therefore arrives as the 32 bits of -1.
    std::memcpy(value, &number, narrow ? 2 : 4);
    return VI_SUCCESS;
  }

  // Shared by the register, block, move, shared-memory and attribute-setting calls, in the order
  // they happen.
  std::deque<ViStatus> statuses_;
};

class VisaMemoryTest : public ::testing::Test {
 protected:
  VisaMemoryTest() {
    // ON_CALL only chooses return values; StrictMock still fails on any report a test has not
    // expected. ReportHresult hands back its first argument, so the session's result equals the
    // translated status.
    ON_CALL(reporter, ReportHresult(_, _)).WillByDefault(ReturnArg<0>());
    ON_CALL(reporter, ReportIoTimeout(_)).WillByDefault(Return(kIoTimeout));
    ON_CALL(reporter, ReportIoGeneral(_)).WillByDefault(Return(kIoGeneral));
    ON_CALL(reporter, ReportNullPointer(_, _, _)).WillByDefault(Return(kNullPointer));
    ON_CALL(reporter, ReportNotInitialized(_)).WillByDefault(Return(kNotInitialized));
  }

  // Opens the PXI instrument and forgets the calls that took.
  void Open() {
    ASSERT_EQ(S_OK, session.Open(kPxi, &poller, &reporter, &formatter));
    // Clearing the record leaves only the calls of the operation under test, which is why the
    // expected lists start with that operation.
    visa.calls.clear();
  }

  // Expects one report of a value outside an enumeration.
  void ExpectRefusal(const char* detail) { EXPECT_CALL(reporter, ReportIoGeneral(CString(detail))); }

  // Declaration order matters here: api is built from visa and session from api, so the members
  // must initialize in the order visa, api, session.
  RecordingVisa visa;
  zv::VisaApi api = visa.Api();
  StrictMock<MockErrorReporter> reporter;
  NoPoll poller;
  NoEnums formatter;
  CVisaCSession session{api};
};

// ---------------------------------------------------------------- address-space map

struct SpaceCase {
  // value is the enumeration value the session takes; visa is the code the library must receive
  // for it.
  LONG value;
  ViUInt16 visa;
};

class AddressSpaceMapTest : public VisaMemoryTest, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(AddressSpaceMapTest, ReachesTheLibraryAsItsVisaCode) {
  const auto space = static_cast<VisaAddressSpaceEnum>(GetParam().value);
  const std::string code = std::to_string(GetParam().visa);
  Open();
  BYTE value = 0;
  // In8 and Move each carry the space, and both records must show the same code, so the map is
  // checked on both paths. Width 8 appears as 1 in the move record.
  EXPECT_EQ(S_OK, session.In8(space, 0x10, &value));
  EXPECT_EQ(S_OK, session.Move(space, 0x10, VisaDataWidth8, space, 0x20, VisaDataWidth8, 1));
  EXPECT_THAT(visa.calls, ElementsAre("viIn8Ex(201," + code + ",0x10)",
                                      "viMoveEx(201," + code + ",0x10,1," + code + ",0x20,1,1)"));
}

// The VISA codes of the address spaces; PXI allocated memory comes last but
// has the lowest PXI code.
INSTANTIATE_TEST_SUITE_P(Values, AddressSpaceMapTest,
                         ::testing::Values(SpaceCase{0, 1}, SpaceCase{1, 2}, SpaceCase{2, 3}, SpaceCase{3, 4},
                                           SpaceCase{4, 10}, SpaceCase{5, 11}, SpaceCase{6, 12}, SpaceCase{7, 13},
                                           SpaceCase{8, 14}, SpaceCase{9, 15}, SpaceCase{10, 16},
                                           SpaceCase{11, 9}));

class UnsupportedSpaceTest : public VisaMemoryTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(UnsupportedSpaceTest, IsRefusedByEveryOperationWithoutALibraryCall) {
  const auto space = static_cast<VisaAddressSpaceEnum>(GetParam());
  Open();
  USHORT value = 0xBEEF;
  // Each refusal expects its own report, so a session that reports once for several calls, or not
  // at all, fails the strict mock.
  ExpectRefusal(kSpace);
  EXPECT_EQ(kIoGeneral, session.In16(space, 0, &value));
  EXPECT_EQ(0, value);  // cleared before the space is looked at

  ExpectRefusal(kSpace);
  EXPECT_EQ(kIoGeneral, session.Out32(space, 0, 7u));

  BYTE bytes[4] = {};
  ExpectRefusal(kSpace);
  EXPECT_EQ(kIoGeneral, session.MoveIn8(space, 0, 4, bytes));

  SAFEARRAY* created = reinterpret_cast<SAFEARRAY*>(bytes);  // any value: the call must clear it
  ExpectRefusal(kSpace);
  // Even when refused, the created-array form must leave the caller's pointer null.
  EXPECT_EQ(kIoGeneral, session.MoveIn64(space, 0, 4, &created));
  EXPECT_EQ(nullptr, created);

  // Before the array is looked at: this one is too small and of another type.
  SAFEARRAY* wrong = SafeArrayCreateVector(VT_R8, 0, 1);
  ExpectRefusal(kSpace);
  // Had the session inspected this single VT_R8 element first, it would answer E_INVALIDARG.
  // kIoGeneral shows the space check came earlier.
  EXPECT_EQ(kIoGeneral, session.MoveOut8(space, 0, 100, wrong));
  SafeArrayDestroy(wrong);

  ExpectRefusal(kSpace);
  // A bad space is refused whether it sits at the source or at the destination.
  EXPECT_EQ(kIoGeneral, session.Move(space, 0, VisaDataWidth8, VisaAddressSpaceA16, 0, VisaDataWidth8, 1));
  ExpectRefusal(kSpace);
  EXPECT_EQ(kIoGeneral, session.Move(VisaAddressSpaceA16, 0, VisaDataWidth8, space, 0, VisaDataWidth8, 1));
  ViJobId job = 0;
  ExpectRefusal(kSpace);
  EXPECT_EQ(kIoGeneral,
            session.MoveAsync(space, 0, VisaDataWidth8, VisaAddressSpaceA16, 0, VisaDataWidth8, 1, &job));

  // Checked once for all the operations above: none of the refusals reached the library.
  EXPECT_THAT(visa.calls, IsEmpty());
}

// Each value lies outside the twelve mapped ones, 0 to 11: just below, just above, and far beyond
// in both directions.
INSTANTIATE_TEST_SUITE_P(Values, UnsupportedSpaceTest, ::testing::Values(-1, 12, 13, 0xFFFF, INT32_MAX, INT32_MIN));

// ---------------------------------------------------------------- data-width map and moves

struct WidthCase {
  LONG value;
  ViUInt16 visa;
};

class DataWidthMapTest : public VisaMemoryTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(DataWidthMapTest, ReachesTheLibraryAsItsVisaWidth) {
  const auto width = static_cast<VisaDataWidthEnum>(GetParam().value);
  const std::string code = std::to_string(GetParam().visa);
  Open();
  ViJobId job = 0;
  // The width under test sits at the source of the synchronous move and at the destination of the
  // asynchronous one, so both positions pass through the map. The fixed ends show A16 as 1, A24 as
  // 2, A32 as 3 and 32 bits as 4.
  EXPECT_EQ(S_OK, session.Move(VisaAddressSpaceA16, 0x10, width, VisaAddressSpaceA32, kHighOffset,
                               VisaDataWidth32, 7));
  EXPECT_EQ(S_OK, session.MoveAsync(VisaAddressSpaceA24, 0x10, VisaDataWidth8, VisaAddressSpaceA16, 0x20, width, 9,
                                    &job));
  EXPECT_EQ(55u, job);  // the library's job id, passed through
  EXPECT_THAT(visa.calls, ElementsAre("viMoveEx(201,1,0x10," + code + ",3,0x123456780,4,7)",
                                      "viMoveAsyncEx(201,2,0x10,1,1,0x20," + code + ",9,job)"));
}

// Widths reach the library as their size in bytes: 8, 16, 32 and 64 bits become 1, 2, 4 and 8.
INSTANTIATE_TEST_SUITE_P(Values, DataWidthMapTest,
                         ::testing::Values(WidthCase{0, 1}, WidthCase{1, 2}, WidthCase{2, 4}, WidthCase{3, 8}));

// label names the generated test, and detail is the one text the refusal must carry.
struct MoveRefusalCase {
  const char* label;
  LONG sourceSpace, destinationSpace, sourceWidth, destinationWidth;
  const char* detail;
};

class MoveRefusalTest : public VisaMemoryTest, public ::testing::WithParamInterface<MoveRefusalCase> {};

TEST_P(MoveRefusalTest, ReportsTheFirstUnsupportedValueOnlyAndCallsNothing) {
  const MoveRefusalCase& c = GetParam();
  Open();
  EXPECT_CALL(reporter, ReportIoGeneral(CString(c.detail))).Times(2);  // once per call, never twice in one
  EXPECT_EQ(kIoGeneral, session.Move(static_cast<VisaAddressSpaceEnum>(c.sourceSpace), 0,
                                     static_cast<VisaDataWidthEnum>(c.sourceWidth),
                                     static_cast<VisaAddressSpaceEnum>(c.destinationSpace), 0,
                                     static_cast<VisaDataWidthEnum>(c.destinationWidth), 1));
  // Passing nullptr for the job id draws no null-pointer report, which the strict mock would
  // otherwise reject.
  EXPECT_EQ(kIoGeneral, session.MoveAsync(static_cast<VisaAddressSpaceEnum>(c.sourceSpace), 0,
                                          static_cast<VisaDataWidthEnum>(c.sourceWidth),
                                          static_cast<VisaAddressSpaceEnum>(c.destinationSpace), 0,
                                          static_cast<VisaDataWidthEnum>(c.destinationWidth), 1, nullptr));
  EXPECT_THAT(visa.calls, IsEmpty());
}

// SourceWidth4 uses 4, one past the last width. DestinationWidthMinus1 uses one below the first.
// The last two cases make a space and a width bad together; expecting kSpace shows that both
// spaces are checked before either width.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveRefusalTest,
    ::testing::Values(MoveRefusalCase{"SourceWidth4", 0, 0, 4, 0, kWidth},
                      MoveRefusalCase{"DestinationWidthMinus1", 0, 0, 0, -1, kWidth},
                      MoveRefusalCase{"SpaceBeforeWidth", 12, 0, 4, 4, kSpace},
                      MoveRefusalCase{"DestinationSpaceBeforeWidth", 0, 12, 4, 0, kSpace}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(VisaMemoryTest, AsynchronousMovePassesANullJobIdOn) {
  Open();
  EXPECT_EQ(S_OK, session.MoveAsync(VisaAddressSpaceA16, 0, VisaDataWidth16, VisaAddressSpaceA16, 2,
                                    VisaDataWidth16, 1, nullptr));
  // A16 goes as 1 and 16 bits as 2. The null job id reaches the library as null.
  EXPECT_THAT(visa.calls, ElementsAre("viMoveAsyncEx(201,1,0x0,2,1,0x2,2,1,null)"));
}

// ---------------------------------------------------------------- every width and form

// How a test reaches the operations of one width.
template <class T>
struct Width;

// Each row gives the width in bits, the element type, its VARTYPE, a VARTYPE the width must
// refuse, and the name the In method gives its out parameter. ZV_TEST_WIDTH turns each row into a
// Width specialization.
#define ZV_TEST_WIDTHS(X) \
  X(8, BYTE, VT_UI1, VT_UI2, puVal) \
  X(16, USHORT, VT_UI2, VT_I2, psVal) \
  X(32, ULONG, VT_UI4, VT_R4, plVal) \
  X(64, ULONGLONG, VT_UI8, VT_R8, pllVal)

// Token pasting picks the session's method of that width, so In##bits becomes In16 for the USHORT
// row. The templated Memory parameter lets one helper reach the pointer, SAFEARRAY and
// CComSafeArray forms, and memory is passed as an lvalue so that reference overloads see the
// caller's object.
#define ZV_TEST_WIDTH(bits, T, type, otherType, readParameter)                                            \
  template <>                                                                                             \
  struct Width<T> {                                                                                       \
    static constexpr const char* kBits = #bits;                                                           \
    static constexpr VARTYPE kType = type;                                                                \
    static constexpr VARTYPE kOtherType = otherType; /* an element type the width does not take */        \
    static constexpr const char* kReadParameter = #readParameter;                                         \
    static HRESULT In(CVisaCSession& s, VisaAddressSpaceEnum space, ULONGLONG offset, T* value) {         \
      return s.In##bits(space, offset, value);                                                            \
    }                                                                                                     \
    static HRESULT Out(CVisaCSession& s, VisaAddressSpaceEnum space, ULONGLONG offset, T value) {         \
      return s.Out##bits(space, offset, value);                                                           \
    }                                                                                                     \
    template <class Memory>                                                                               \
    static HRESULT MoveIn(CVisaCSession& s, VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,    \
                          Memory&& memory) {                                                              \
      return s.MoveIn##bits(space, offset, count, memory);                                                \
    }                                                                                                     \
    template <class Memory>                                                                               \
    static HRESULT MoveOut(CVisaCSession& s, VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,   \
                           Memory&& memory) {                                                             \
      return s.MoveOut##bits(space, offset, count, memory);                                               \
    }                                                                                                     \
  };
// For 16, 32 and 64 bits the refused type has the same element size as the right one, so only a
// type check can refuse it. For 8 bits it is wider.
ZV_TEST_WIDTHS(ZV_TEST_WIDTH)
#undef ZV_TEST_WIDTH
#undef ZV_TEST_WIDTHS

template <class T>
class VisaWidthTest : public VisaMemoryTest {
 protected:
  using W = Width<T>;
  // Builds one expected record: for USHORT, Call("viMoveIn", "2,0x100,5") gives
  // viMoveIn16Ex(201,2,0x100,5).
  std::string Call(const char* family, const std::string& arguments) const {
    return std::string(family) + W::kBits + "Ex(201," + arguments + ")";
  }
  // The pattern a block read of count elements delivers.
  static std::vector<T> Expected(std::size_t count) {
    std::vector<T> values;
    for (std::size_t i = 0; i < count; ++i) values.push_back(Pattern<T>(i));
    return values;
  }
  // A new array of the width's element type holding 0x11, 0x22, ...
  static SAFEARRAY* ArrayOf(ULONG count, VARTYPE type = W::kType) {
    SAFEARRAY* array = SafeArrayCreateVector(type, 0, count);
    // An array of another element type stays zeroed, since T values would not match its element
    // size.
    if (type != W::kType) return array;
    // Element i holds 0x11 times i+1, so the first three are 0x11, 0x22 and 0x33, values that fit
    // even a byte.
    for (ULONG i = 0; i < count; ++i) static_cast<T*>(array->pvData)[i] = static_cast<T>(0x11 * (i + 1));
    return array;
  }
  static std::vector<T> Contents(SAFEARRAY* array) {
    const T* data = static_cast<const T*>(array->pvData);
    // Reads as many elements as the first dimension holds, so an array longer or shorter than
    // expected shows up.
    return std::vector<T>(data, data + array->rgsabound[0].cElements);
  }
};

using Widths = ::testing::Types<BYTE, USHORT, ULONG, ULONGLONG>;
// Every typed test below runs once per width: BYTE, USHORT, ULONG and ULONGLONG.
TYPED_TEST_SUITE(VisaWidthTest, Widths);

TYPED_TEST(VisaWidthTest, RegisterAccessPassesSpaceOffsetAndValue) {
  using T = TypeParam;
  using W = Width<T>;
  this->Open();
  T value = 0;
  EXPECT_EQ(S_OK, W::In(this->session, VisaAddressSpaceA32, kHighOffset, &value));
  // registerValue cut to the width: 0xEF, 0xCDEF, 0x89ABCDEF, or the whole value for 64 bits.
  EXPECT_EQ(static_cast<T>(0x0123456789ABCDEFull), value);
  const T written = static_cast<T>(0xFEDCBA9876543210ull);
  EXPECT_EQ(S_OK, W::Out(this->session, VisaAddressSpacePxiBar0, 0x40, written));
  // A32 records as 3 and PxiBar0 as 11. written is already cut to T, so Hex shows just its low
  // bytes.
  EXPECT_THAT(this->visa.calls,
              ElementsAre(this->Call("viIn", "3,0x123456780"), this->Call("viOut", "11,0x40," + Hex(written))));
}

TYPED_TEST(VisaWidthTest, AFailedRegisterReadLeavesZeroAndIsReported) {
  using T = TypeParam;
  this->Open();
  this->visa.Script(VI_ERROR_BERR);
  // The session must forward the translated status 0x80040038 together with the library's own
  // description of VI_ERROR_BERR.
  EXPECT_CALL(this->reporter, ReportHresult(kBusError, CString(DescriptionOf(VI_ERROR_BERR))));
  // All bits are set, so a session that left the output untouched would fail the zero check.
  T value = static_cast<T>(~0ull);
  EXPECT_EQ(kBusError, Width<T>::In(this->session, VisaAddressSpaceA16, 0, &value));
  EXPECT_EQ(0u, value);
}

TYPED_TEST(VisaWidthTest, BlockReadsFillEveryForm) {
  using T = TypeParam;
  using W = Width<T>;
  this->Open();
  T buffer[5] = {};
  EXPECT_EQ(S_OK, W::MoveIn(this->session, VisaAddressSpaceA24, 0x100, 5, buffer));
  EXPECT_THAT(buffer, ElementsAreArray(this->Expected(5)));

  SAFEARRAY* created = nullptr;
  EXPECT_EQ(S_OK, W::MoveIn(this->session, VisaAddressSpaceA24, 0x100, 3, &created));
  ASSERT_NE(nullptr, created);
  VARTYPE type = VT_EMPTY;
  EXPECT_EQ(S_OK, SafeArrayGetVartype(created, &type));
  EXPECT_EQ(W::kType, type);
  EXPECT_EQ(this->Expected(3), this->Contents(created));
  EXPECT_EQ(S_OK, SafeArrayDestroy(created));  // the caller's, and not left locked

  // The object's array is replaced by one of exactly count elements.
  CComSafeArray<T> values(2);
  EXPECT_EQ(S_OK, W::MoveIn(this->session, VisaAddressSpaceA24, 0x100, 4, values));
  ASSERT_EQ(4u, values.GetCount());
  for (LONG i = 0; i < 4; ++i) EXPECT_EQ(Pattern<T>(i), values[i]);

  // A24 records as 2, and each form reaches the library with its own count.
  EXPECT_THAT(this->visa.calls, ElementsAre(this->Call("viMoveIn", "2,0x100,5"), this->Call("viMoveIn", "2,0x100,3"),
                                            this->Call("viMoveIn", "2,0x100,4")));
}

TYPED_TEST(VisaWidthTest, AnEmptyBlockReadStillReachesTheLibrary) {
  using T = TypeParam;
  this->Open();
  SAFEARRAY* created = nullptr;
  // A count of zero still makes the call and hands out a zero-element array, not null.
  EXPECT_EQ(S_OK, Width<T>::MoveIn(this->session, VisaAddressSpaceA16, 0, 0, &created));
  ASSERT_NE(nullptr, created);
  EXPECT_EQ(0u, created->rgsabound[0].cElements);
  SafeArrayDestroy(created);
  EXPECT_THAT(this->visa.calls, ElementsAre(this->Call("viMoveIn", "1,0x0,0")));
}

TYPED_TEST(VisaWidthTest, AFailedBlockReadHandsOutNoArrayAndKeepsTheOldOne) {
  using T = TypeParam;
  using W = Width<T>;
  this->Open();
  // Two scripted failures and two reports. The mock's default returns kBusError, which becomes the
  // session's result.
  EXPECT_CALL(this->reporter, ReportHresult(kBusError, _)).Times(2);
  this->visa.Script(VI_ERROR_BERR);
  SAFEARRAY* created = nullptr;
  EXPECT_EQ(kBusError, W::MoveIn(this->session, VisaAddressSpaceA16, 0, 3, &created));
  // created stays null, so the caller has nothing to free.
  EXPECT_EQ(nullptr, created);

  CComSafeArray<T> values(2);
  values[0] = 7;
  values[1] = 8;
  this->visa.Script(VI_ERROR_BERR);
  // The object's array must not be replaced before the read succeeds: the old elements 7 and 8
  // survive.
  EXPECT_EQ(kBusError, W::MoveIn(this->session, VisaAddressSpaceA16, 0, 3, values));
  ASSERT_EQ(2u, values.GetCount());
  EXPECT_EQ(7u, values[0]);
  EXPECT_EQ(8u, values[1]);
}

TYPED_TEST(VisaWidthTest, BlockWritesHandOverTheFirstCountElementsOfEveryForm) {
  using T = TypeParam;
  using W = Width<T>;
  this->Open();
  // movedOut widens each element to 64 bits, so this one list serves all widths.
  const std::vector<ViUInt64> firstThree = {0x11, 0x22, 0x33};

  const T buffer[4] = {0x11, 0x22, 0x33, 0x44};
  // A count of 3 from a four-element buffer: the fourth element, 0x44, must not travel. A64
  // records as 4.
  EXPECT_EQ(S_OK, W::MoveOut(this->session, VisaAddressSpaceA64, 0x8, 3, buffer));
  EXPECT_EQ(firstThree, this->visa.movedOut);

  SAFEARRAY* array = this->ArrayOf(4);
  EXPECT_EQ(S_OK, W::MoveOut(this->session, VisaAddressSpaceA64, 0x8, 3, array));
  EXPECT_EQ(firstThree, this->visa.movedOut);
  EXPECT_EQ(S_OK, SafeArrayDestroy(array));  // released again

  CComSafeArray<T> values;
  values.Attach(this->ArrayOf(3));
  // Through Attach, values owns this array and frees it when it goes out of scope.
  EXPECT_EQ(S_OK, W::MoveOut(this->session, VisaAddressSpaceA64, 0x8, 3, values));
  EXPECT_EQ(firstThree, this->visa.movedOut);

  EXPECT_THAT(this->visa.calls, ElementsAre(this->Call("viMoveOut", "4,0x8,3"), this->Call("viMoveOut", "4,0x8,3"),
                                            this->Call("viMoveOut", "4,0x8,3")));
}

TYPED_TEST(VisaWidthTest, ArrayWritesNeverReadPastTheArrayOrTakeOtherElements) {
  using T = TypeParam;
  using W = Width<T>;
  this->Open();
  // Three refusals, each reported as E_INVALIDARG through ReportHresult.
  EXPECT_CALL(this->reporter, ReportHresult(E_INVALIDARG, _)).Times(3);

  SAFEARRAY* small = this->ArrayOf(3);
  // Three elements cannot feed a count of four.
  EXPECT_EQ(E_INVALIDARG, W::MoveOut(this->session, VisaAddressSpaceA16, 0, 4, small));

  // Enough bytes for the count, but elements of another kind.
  SAFEARRAY* other = this->ArrayOf(64, W::kOtherType);
  // For BYTE the refused type gives 128 bytes; for the other widths it gives 64 elements of the
  // width's own size. Either way the bytes suffice, so only the element type can decide.
  EXPECT_EQ(E_INVALIDARG, W::MoveOut(this->session, VisaAddressSpaceA16, 0, 1, other));

  CComSafeArray<T> values;
  values.Attach(this->ArrayOf(2));
  // The same size limit through the object form: two elements against a count of three.
  EXPECT_EQ(E_INVALIDARG, W::MoveOut(this->session, VisaAddressSpaceA16, 0, 3, values));
  EXPECT_THAT(this->visa.calls, IsEmpty());

  // The whole array is fine.
  EXPECT_EQ(S_OK, W::MoveOut(this->session, VisaAddressSpaceA16, 0, 3, small));
  EXPECT_EQ(S_OK, SafeArrayDestroy(small));
  EXPECT_EQ(S_OK, SafeArrayDestroy(other));
}

TYPED_TEST(VisaWidthTest, NullOutValuesAndBuffersAreReportedWithoutALibraryCall) {
  using T = TypeParam;
  using W = Width<T>;
  this->Open();
  // The expected method names carry the width, such as MoveIn16 for USHORT. Every null-pointer
  // report's third argument is empty.
  const CString moveIn = CString("MoveIn") + W::kBits;
  const CString moveOut = CString("MoveOut") + W::kBits;
  // The In methods name their out parameter per width, taken from the macro row.
  EXPECT_CALL(this->reporter, ReportNullPointer(CString("In") + W::kBits, CString(W::kReadParameter), CString()));
  EXPECT_CALL(this->reporter, ReportNullPointer(moveIn, CString("pBuf"), CString()));
  EXPECT_CALL(this->reporter, ReportNullPointer(moveIn, CString("ppsaBuf"), CString()));
  EXPECT_CALL(this->reporter, ReportNullPointer(moveOut, CString("pBuf"), CString()));
  // Expected twice: once for a null SAFEARRAY*, and once for the CComSafeArray that holds no
  // array.
  EXPECT_CALL(this->reporter, ReportNullPointer(moveOut, CString("psaBuf"), CString())).Times(2);

  EXPECT_EQ(kNullPointer, W::In(this->session, VisaAddressSpaceA16, 0, static_cast<T*>(nullptr)));
  EXPECT_EQ(kNullPointer, W::MoveIn(this->session, VisaAddressSpaceA16, 0, 1, static_cast<T*>(nullptr)));
  EXPECT_EQ(kNullPointer, W::MoveIn(this->session, VisaAddressSpaceA16, 0, 1, static_cast<SAFEARRAY**>(nullptr)));
  EXPECT_EQ(kNullPointer, W::MoveOut(this->session, VisaAddressSpaceA16, 0, 1, static_cast<const T*>(nullptr)));
  EXPECT_EQ(kNullPointer, W::MoveOut(this->session, VisaAddressSpaceA16, 0, 1, static_cast<SAFEARRAY*>(nullptr)));
  CComSafeArray<T> empty;  // holds no array: meets the array form's check
  EXPECT_EQ(kNullPointer, W::MoveOut(this->session, VisaAddressSpaceA16, 0, 1, empty));
  EXPECT_THAT(this->visa.calls, IsEmpty());
}

// ---------------------------------------------------------------- byte order, increment, shared memory

TEST_F(VisaMemoryTest, ByteOrderIsSetAsTheVisaValue) {
  Open();
  // true reaches the library as 0x0 and false as 0x1, VISA's values for big and little endian.
  // Source and destination use different attributes.
  EXPECT_EQ(S_OK, session.SetSourceBigEndian(true));
  EXPECT_EQ(S_OK, session.SetSourceBigEndian(false));
  EXPECT_EQ(S_OK, session.SetDestinationBigEndian(true));
  EXPECT_EQ(S_OK, session.SetDestinationBigEndian(false));
  EXPECT_THAT(visa.calls, ElementsAre("viSetAttribute(201,0x3FFF003D,0x0)", "viSetAttribute(201,0x3FFF003D,0x1)",
                                      "viSetAttribute(201,0x3FFF003A,0x0)", "viSetAttribute(201,0x3FFF003A,0x1)"));
}

class ByteOrderReadTest : public VisaMemoryTest, public ::testing::WithParamInterface<std::pair<ViUInt64, bool>> {};

TEST_P(ByteOrderReadTest, IsBigEndianOnlyForVisaBigEndian) {
  Open();
  visa.attributes[VI_ATTR_SRC_BYTE_ORDER] = GetParam().first;
  visa.attributes[VI_ATTR_DEST_BYTE_ORDER] = GetParam().first;
  // The outputs start opposite the expected value, so an output the session never wrote fails the
  // check.
  bool source = !GetParam().second;
  bool destination = !GetParam().second;
  EXPECT_EQ(S_OK, session.GetSourceBigEndian(&source));
  EXPECT_EQ(S_OK, session.GetDestinationBigEndian(&destination));
  EXPECT_EQ(GetParam().second, source);
  EXPECT_EQ(GetParam().second, destination);
}

// 2 is neither VISA order. Only VI_BIG_ENDIAN reads as true, so 2 reads as false.
INSTANTIATE_TEST_SUITE_P(Values, ByteOrderReadTest,
                         ::testing::Values(std::pair<ViUInt64, bool>{VI_BIG_ENDIAN, true},
                                           std::pair<ViUInt64, bool>{VI_LITTLE_ENDIAN, false},
                                           std::pair<ViUInt64, bool>{2, false}));

TEST_F(VisaMemoryTest, AFailedByteOrderReadLeavesFalse) {
  Open();
  // Both byte-order attributes answer VI_ERROR_NSUP_ATTR, which the status rule maps to
  // 0x8004001D.
  visa.failingAttributes = {VI_ATTR_SRC_BYTE_ORDER, VI_ATTR_DEST_BYTE_ORDER};
  EXPECT_CALL(reporter, ReportHresult(static_cast<HRESULT>(0x8004001Du), _)).Times(2);
  // Starting at true, a false result shows that the session wrote the output on failure.
  bool source = true;
  bool destination = true;
  EXPECT_EQ(static_cast<HRESULT>(0x8004001Du), session.GetSourceBigEndian(&source));
  EXPECT_EQ(static_cast<HRESULT>(0x8004001Du), session.GetDestinationBigEndian(&destination));
  EXPECT_FALSE(source);
  EXPECT_FALSE(destination);
}

TEST_F(VisaMemoryTest, IncrementsTravelAsTheValuesBits) {
  Open();
  // -1 travels as its 32-bit pattern 0xFFFFFFFF, while 1 stays 0x1.
  EXPECT_EQ(S_OK, session.SetSourceIncrement(-1));
  EXPECT_EQ(S_OK, session.SetDestinationIncrement(1));
  EXPECT_THAT(visa.calls,
              ElementsAre("viSetAttribute(201,0x3FFF0040,0xFFFFFFFF)", "viSetAttribute(201,0x3FFF0041,0x1)"));
  // Reading back, the four bytes of 0xFFFFFFFF give -1 and 0 gives 0, both overwriting the
  // starting 5.
  visa.attributes[VI_ATTR_SRC_INCREMENT] = 0xFFFFFFFFu;
  visa.attributes[VI_ATTR_DEST_INCREMENT] = 0;
  LONG source = 5;
  LONG destination = 5;
  EXPECT_EQ(S_OK, session.GetSourceIncrement(&source));
  EXPECT_EQ(S_OK, session.GetDestinationIncrement(&destination));
  EXPECT_EQ(-1, source);
  EXPECT_EQ(0, destination);
}

TEST_F(VisaMemoryTest, SharedMemoryIsAllocatedAndFreedByOffset) {
  Open();
  ULONGLONG offset = 0;
  EXPECT_EQ(S_OK, session.AllocateMemory(0x100000000ull, &offset));
  EXPECT_EQ(0xABC000u, offset);
  EXPECT_EQ(S_OK, session.FreeMemory(kHighOffset));
  EXPECT_THAT(visa.calls, ElementsAre("viMemAllocEx(201,0x100000000)", "viMemFreeEx(201,0x123456780)"));
}

// method and parameter name the expected report, and operation makes the call with a null out
// pointer.
struct NullCase {
  const char* method;
  const char* parameter;
  std::function<HRESULT(CVisaCSession&)> operation;
};

class MemoryNullPointerTest : public VisaMemoryTest, public ::testing::WithParamInterface<NullCase> {};

TEST_P(MemoryNullPointerTest, IsReportedWithoutALibraryCall) {
  Open();
  EXPECT_CALL(reporter, ReportNullPointer(CString(GetParam().method), CString(GetParam().parameter), CString()));
  EXPECT_EQ(kNullPointer, GetParam().operation(session));
  EXPECT_THAT(visa.calls, IsEmpty());
}

// Each getter, plus AllocateMemory, is called with a null out pointer; FreeMemory takes no out
// pointer.
INSTANTIATE_TEST_SUITE_P(
    OutPointers, MemoryNullPointerTest,
    ::testing::Values(
        NullCase{"GetSourceBigEndian", "pbBigEndian", [](CVisaCSession& s) { return s.GetSourceBigEndian(nullptr); }},
        NullCase{"GetDestinationBigEndian", "pbBigEndian",
                 [](CVisaCSession& s) { return s.GetDestinationBigEndian(nullptr); }},
        NullCase{"GetSourceIncrement", "plIncrement", [](CVisaCSession& s) { return s.GetSourceIncrement(nullptr); }},
        NullCase{"GetDestinationIncrement", "plIncrement",
                 [](CVisaCSession& s) { return s.GetDestinationIncrement(nullptr); }},
        NullCase{"AllocateMemory", "pullOffset", [](CVisaCSession& s) { return s.AllocateMemory(16, nullptr); }}));

TEST_F(VisaMemoryTest, AClosedSessionAnswersNotInitializedWithoutALibraryCall) {
  // No Open here, so every operation meets a closed session.
  ULONG value = 0;
  bool flag = false;
  LONG increment = 0;
  ULONGLONG offset = 0;
  SAFEARRAY* created = nullptr;
  const std::vector<std::function<HRESULT()>> operations = {
      [&] { return session.In32(VisaAddressSpaceA16, 0, &value); },
      [&] { return session.Out8(VisaAddressSpaceA16, 0, 1); },
      [&] { return session.MoveIn16(VisaAddressSpaceA16, 0, 1, &created); },
      [&] { return session.MoveOut32(VisaAddressSpaceA16, 0, 1, &value); },
      [&] { return session.Move(VisaAddressSpaceA16, 0, VisaDataWidth8, VisaAddressSpaceA16, 0, VisaDataWidth8, 1); },
      [&] { return session.SetSourceBigEndian(true); },
      [&] { return session.GetDestinationBigEndian(&flag); },
      [&] { return session.GetSourceIncrement(&increment); },
      [&] { return session.AllocateMemory(16, &offset); },
      [&] { return session.FreeMemory(0); },
  };
  // The index in the message tells which operation failed.
  for (std::size_t i = 0; i < operations.size(); ++i) EXPECT_EQ(kNotInitialized, operations[i]()) << "operation " << i;
  EXPECT_THAT(visa.calls, IsEmpty());
}

// ---------------------------------------------------------------- through the socket backend

class SocketMemoryTest : public ::testing::Test {
 protected:
  // Opens a real socket session to the emulator's local port. It then asks the library for its own
  // text of VI_ERROR_NSUP_OPER, so the expected report carries exactly that text.
  void SetUp() override {
    ON_CALL(reporter, ReportHresult(_, _)).WillByDefault(ReturnArg<0>());
    const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(emulator.Port()) + "::SOCKET";
    ASSERT_EQ(S_OK, session.Open(resource.c_str(), &poller, &reporter, &formatter));
    // The library's own description of the status is the error text.
    ViSession handle = 0;
    ASSERT_EQ(S_OK, session.GetSessionHandle(&handle));
    char text[1024] = {};
    // A negative status would mean the description could not be fetched, so the test stops there.
    ASSERT_GE(viStatusDesc(handle, VI_ERROR_NSUP_OPER, text), VI_SUCCESS);
    description = text;
  }
  // Closing must succeed after every test, even though each operation was refused.
  void TearDown() override { EXPECT_EQ(S_OK, session.Close()); }

  // Declared first, so the emulator exists before SetUp opens the session and is destroyed after
  // the session.
  zv::emu::Emulator emulator;
  StrictMock<MockErrorReporter> reporter;
  NoPoll poller;
  NoEnums formatter;
  CZorvekScopeIoProvider session;
  CString description;
};

TEST_F(SocketMemoryTest, RegisterAndMemoryAccessIsNotSupportedOverASocket) {
  USHORT value = 0xBEEF;
  SAFEARRAY* created = nullptr;
  ULONGLONG offset = 0;
  ViJobId job = 0;
  const std::vector<std::function<HRESULT()>> operations = {
      [&] { return session.In16(VisaAddressSpaceA16, 0, &value); },
      [&] { return session.Out64(VisaAddressSpaceA64, 0, 1); },
      [&] { return session.MoveIn8(VisaAddressSpaceA16, 0, 4, &created); },
      [&] { return session.Move(VisaAddressSpaceA16, 0, VisaDataWidth8, VisaAddressSpaceA16, 8, VisaDataWidth8, 1); },
      [&] {
        return session.MoveAsync(VisaAddressSpaceA16, 0, VisaDataWidth8, VisaAddressSpaceA16, 8, VisaDataWidth8, 1,
                                 &job);
      },
      [&] { return session.AllocateMemory(16, &offset); },
      [&] { return session.FreeMemory(0); },
  };
  // One report per operation, each with 0x80040067 and the library's own text.
  EXPECT_CALL(reporter, ReportHresult(kNotSupported, description)).Times(static_cast<int>(operations.size()));
  for (std::size_t i = 0; i < operations.size(); ++i) EXPECT_EQ(kNotSupported, operations[i]()) << "operation " << i;
  // Although refused, the read's output is cleared to zero and no array is handed out.
  EXPECT_EQ(0, value);
  EXPECT_EQ(nullptr, created);
}

}  // namespace
