/*
 * Produces the IVI special reals from std::numeric_limits and classifies a real with std::isnan
 * and std::isinf.
 */
#include "platform/IviFloat.h"

#include <cmath>
#include <limits>

double IviFloat_NaN(void) { return std::numeric_limits<double>::quiet_NaN(); }

double IviFloat_PosInf(void) { return std::numeric_limits<double>::infinity(); }

double IviFloat_NegInf(void) { return -std::numeric_limits<double>::infinity(); }

std::int32_t IviFloat_GetType(double value) {
  // NaN is checked first; every value left that is not infinite is finite.
  if (std::isnan(value)) return IVIFLOAT_VAL_TYPE_NAN;
  if (std::isinf(value)) return value > 0 ? IVIFLOAT_VAL_TYPE_POS_INF : IVIFLOAT_VAL_TYPE_NEG_INF;
  return IVIFLOAT_VAL_TYPE_FINITE;
}

bool IsIviNaN(double value) noexcept { return std::isnan(value); }
