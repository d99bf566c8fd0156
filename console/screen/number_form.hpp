#pragma once

#include <cstdint>

#include "console/text.hpp"

namespace zem {

// A number as the console prints it: a sign position (a blank, or "-"), the
// digits, and one trailing blank.
Text PrintedNumber(std::int64_t value);

// A single-precision value rounded half up to seven significant digits from
// its exact decimal value, trailing zeros dropped, in plain decimals (.5,
// 1.016667) or, when that would need more than seven digits on either side of
// the point, in the exponent form (1E+07); sign position and trailing blank
// as for integers.
Text PrintedNumber(float value);

}  // namespace zem
