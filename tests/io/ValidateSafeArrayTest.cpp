// ValidateSafeArray: the shape and type checks in their order, the reports
// made through the error reporter, and the bare results without one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "core/IErrorReporter.h"
#include "tests/support/MockErrorReporter.h"
#include "io/ValidateSafeArray.h"
#include "platform/OleAuto.h"

namespace {

using ::testing::Eq;
using ::testing::Matcher;
using ::testing::Return;
using ::testing::StrEq;
using ::testing::StrictMock;

// The HRESULTs of message 22 (null pointer) and message 8 (invalid value).
constexpr HRESULT kNullPointerReport = hr_(0x80047058u);
constexpr HRESULT kInvalidValueReport = hr_(0x80047010u);

// Frees each case's array at the end of its loop pass; unique_ptr never calls the deleter for the
// null shape.
struct SafeArrayDeleter {
  void operator()(SAFEARRAY* psa) const { SafeArrayDestroy(psa); }
};
using SafeArrayPtr = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

// The array shapes the cases are built from. The last one fails both the dimension check and the
// bound check, which shows the order the checks run in.
enum class Shape { kNull, kVector, kEmptyVector, kLowerBoundOne, kTwoDimensional, kTwoDimensionalLowerBoundOne };

SafeArrayPtr MakeArray(Shape shape, VARTYPE elementType) {
  switch (shape) {
    case Shape::kNull:
      return nullptr;
    case Shape::kVector:
      // SafeArrayCreateVector takes the type, the lower bound and the count: three elements from 0
      // here, none for kEmptyVector, and three from 1 for kLowerBoundOne.
      return SafeArrayPtr(SafeArrayCreateVector(elementType, 0, 3));
    case Shape::kEmptyVector:
      return SafeArrayPtr(SafeArrayCreateVector(elementType, 0, 0));
    case Shape::kLowerBoundOne:
      return SafeArrayPtr(SafeArrayCreateVector(elementType, 1, 3));
    case Shape::kTwoDimensional: {
      // Each SAFEARRAYBOUND is {count, lower bound}, so this is a zero-based 2 by 3 array; the
      // next shape is the same array based at 1.
      SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};
      return SafeArrayPtr(SafeArrayCreate(elementType, 2, bounds));
    }
    case Shape::kTwoDimensionalLowerBoundOne: {
      SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 1}};
      return SafeArrayPtr(SafeArrayCreate(elementType, 2, bounds));
    }
  }
  // Not reached for any listed shape; it keeps every path returning a value.
  return nullptr;
}

// What the check must find; the texts are the details of the invalid-value report.
enum class Outcome { kPasses, kNullArray, kNotOneDimensional, kNotZeroBased, kWrongType };

// Null and passing outcomes have no detail text. They get the empty string, and it is never used
// as an expected argument.
const char* DetailOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kNotOneDimensional:
      return "SAFEARRAY is not one-dimensional.";
    case Outcome::kNotZeroBased:
      return "SAFEARRAY is not zero-based.";
    case Outcome::kWrongType:
      return "SAFEARRAY was not of the expected type.";
    default:
      return "";
  }
}

struct Case {
  const char* name;
  Shape shape;
  VARTYPE elementType;
  // The type the check is asked for; as the case names show, VT_NULL accepts any element type.
  VARTYPE expectedType;
  Outcome outcome;
};

// The checks run in this order: null, dimensions, lower bound, type. A case that would fail more
// than one check expects only the first failure.
const Case kCases[] = {
    {"null array, typed check", Shape::kNull, VT_R8, VT_R8, Outcome::kNullArray},
    {"null array, any type", Shape::kNull, VT_R8, VT_NULL, Outcome::kNullArray},
    {"two dimensions, any type", Shape::kTwoDimensional, VT_R8, VT_NULL, Outcome::kNotOneDimensional},
    {"two dimensions, matching type", Shape::kTwoDimensional, VT_R8, VT_R8, Outcome::kNotOneDimensional},
    {"dimensions checked before bound and type", Shape::kTwoDimensionalLowerBoundOne, VT_R8, VT_I2,
     Outcome::kNotOneDimensional},
    {"lower bound 1, any type", Shape::kLowerBoundOne, VT_R8, VT_NULL, Outcome::kNotZeroBased},
    {"lower bound 1, matching type", Shape::kLowerBoundOne, VT_R8, VT_R8, Outcome::kNotZeroBased},
    {"bound checked before type", Shape::kLowerBoundOne, VT_R8, VT_I2, Outcome::kNotZeroBased},
    {"doubles where shorts are expected", Shape::kVector, VT_R8, VT_I2, Outcome::kWrongType},
    {"bytes where doubles are expected", Shape::kVector, VT_UI1, VT_R8, Outcome::kWrongType},
    {"doubles, any type", Shape::kVector, VT_R8, VT_NULL, Outcome::kPasses},
    {"doubles, doubles expected", Shape::kVector, VT_R8, VT_R8, Outcome::kPasses},
    {"bytes, bytes expected", Shape::kVector, VT_UI1, VT_UI1, Outcome::kPasses},
    {"strings, strings expected", Shape::kVector, VT_BSTR, VT_BSTR, Outcome::kPasses},
    {"empty vector passes", Shape::kEmptyVector, VT_R8, VT_R8, Outcome::kPasses},
};

TEST(ValidateSafeArrayTest, ReportsEachFailureThroughTheReporterAndReturnsItsResult) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SafeArrayPtr array = MakeArray(c.shape, c.elementType);
    // Only the null shape may come back null, so a failed creation cannot pass as the null case.
    ASSERT_EQ(array == nullptr, c.shape == Shape::kNull);
    // Strict, so a passing case fails on any report, and a failing case fails on any report but
    // the expected one.
    StrictMock<MockErrorReporter> reporter;
    HRESULT expected = S_OK;
    if (c.outcome == Outcome::kNullArray) {
      EXPECT_CALL(reporter, ReportNullPointerForCurrentMethod(Eq("SAFEARRAY is NULL."), Eq("")))
          .WillOnce(Return(kNullPointerReport));
      expected = kNullPointerReport;
    } else if (c.outcome != Outcome::kPasses) {
      // The invalid-value report names the parameter psa and gives a fixed placeholder for its
      // value; only the detail text differs from one failure to the next.
      EXPECT_CALL(reporter, ReportInvalidValueForCurrentMethod(
                                Eq("psa"), Matcher<const char*>(StrEq("<Unknown Value>")), Eq(DetailOf(c.outcome))))
          .WillOnce(Return(kInvalidValueReport));
      expected = kInvalidValueReport;
    }
    // The function must hand back whatever HRESULT the reporter returned, not a result of its own.
    EXPECT_EQ(ValidateSafeArray(array.get(), c.expectedType, &reporter), expected);
  }
}

TEST(ValidateSafeArrayTest, WithoutReporterReturnsBareResults) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SafeArrayPtr array = MakeArray(c.shape, c.elementType);
    // Without a reporter, a null array gives E_POINTER and every shape or type failure gives
    // E_INVALIDARG.
    HRESULT expected = c.outcome == Outcome::kPasses      ? S_OK
                       : c.outcome == Outcome::kNullArray ? E_POINTER
                                                          : E_INVALIDARG;
    EXPECT_EQ(ValidateSafeArray(array.get(), c.expectedType, nullptr), expected);
  }
}

}  // namespace
