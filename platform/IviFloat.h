// Floating-point support of the IVI shared components: the IVI not-a-number
// value (an IEEE-754 quiet NaN), the infinities and the classification of a
// real. A real setting that has not been learnt yet holds the not-a-number
// value; IsIviNaN tells it apart from every other value.
#pragma once

#include <cstdint>

constexpr std::int32_t IVIFLOAT_VAL_TYPE_FINITE = 0;
constexpr std::int32_t IVIFLOAT_VAL_TYPE_POS_INF = 1;
constexpr std::int32_t IVIFLOAT_VAL_TYPE_NEG_INF = 2;
constexpr std::int32_t IVIFLOAT_VAL_TYPE_NAN = 3;

extern "C" {
double IviFloat_NaN(void);
double IviFloat_PosInf(void);
double IviFloat_NegInf(void);
// One of the IVIFLOAT_VAL_TYPE_ values; every NaN, quiet or signalling and
// whatever its payload, is IVIFLOAT_VAL_TYPE_NAN.
std::int32_t IviFloat_GetType(double value);
}

// True for the IVI not-a-number value (and any other NaN); false for every
// finite value and for both infinities.
bool IsIviNaN(double value) noexcept;

namespace zv {
using ::IsIviNaN;
}
