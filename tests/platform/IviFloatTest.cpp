/*
 * Checks the IVI float helpers: the NaN helper must yield a quiet IEEE NaN, and the two infinity
 * helpers must match the standard infinities. IviFloat_GetType and IsIviNaN must sort zeros,
 * extremes, subnormals, infinities and NaNs of either sign or kind. IsIviNaN is reached both
 * unqualified and through zv.
 */
#include "platform/IviFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Limits = std::numeric_limits<double>;

// Copies the double's bytes into an integer so the bit pattern can be masked; memcpy avoids
// reading the object through an unrelated pointer type.
std::uint64_t Bits(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(IviFloat, NaNIsAQuietIeeeNaN) {
  const double nan = IviFloat_NaN();
  // A NaN is the only value unequal to itself.
  EXPECT_NE(nan, nan);
  const std::uint64_t bits = Bits(nan);
  EXPECT_EQ(bits & 0x7FF0000000000000u, 0x7FF0000000000000u) << std::hex << bits;  // exponent all ones
  EXPECT_NE(bits & 0x0008000000000000u, 0u) << std::hex << bits;                   // quiet bit
  EXPECT_TRUE(IsIviNaN(nan));
  EXPECT_TRUE(zv::IsIviNaN(nan));
}

TEST(IviFloat, Infinities) {
  EXPECT_EQ(IviFloat_PosInf(), Limits::infinity());
  EXPECT_EQ(IviFloat_NegInf(), -Limits::infinity());
}

TEST(IviFloat, ClassifiesEveryKindOfValue) {
  struct Case {
    const char* what;
    double value;
    std::int32_t type;
  };
  const Case cases[] = {
      {"zero", 0.0, IVIFLOAT_VAL_TYPE_FINITE},
      {"negative zero", -0.0, IVIFLOAT_VAL_TYPE_FINITE},
      {"ordinary", -1.5e-3, IVIFLOAT_VAL_TYPE_FINITE},
      {"largest", Limits::max(), IVIFLOAT_VAL_TYPE_FINITE},
      {"most negative", Limits::lowest(), IVIFLOAT_VAL_TYPE_FINITE},
      {"smallest normal", Limits::min(), IVIFLOAT_VAL_TYPE_FINITE},
      {"subnormal", Limits::denorm_min(), IVIFLOAT_VAL_TYPE_FINITE},
      {"positive infinity", Limits::infinity(), IVIFLOAT_VAL_TYPE_POS_INF},
      {"negative infinity", -Limits::infinity(), IVIFLOAT_VAL_TYPE_NEG_INF},
      {"IVI NaN", IviFloat_NaN(), IVIFLOAT_VAL_TYPE_NAN},
      {"negative NaN", -Limits::quiet_NaN(), IVIFLOAT_VAL_TYPE_NAN},
      {"signalling NaN", Limits::signaling_NaN(), IVIFLOAT_VAL_TYPE_NAN},
  };
  for (const Case& c : cases) {
    // Each case names itself in the failure message; IsIviNaN must agree exactly with the NAN
    // type, so signalling and negative NaNs count too.
    EXPECT_EQ(IviFloat_GetType(c.value), c.type) << c.what;
    EXPECT_EQ(IsIviNaN(c.value), c.type == IVIFLOAT_VAL_TYPE_NAN) << c.what;
  }
  EXPECT_EQ(IviFloat_GetType(IviFloat_PosInf()), IVIFLOAT_VAL_TYPE_POS_INF);
  EXPECT_EQ(IviFloat_GetType(IviFloat_NegInf()), IVIFLOAT_VAL_TYPE_NEG_INF);
}

}  // namespace
