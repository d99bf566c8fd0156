/*
 * Compares the exact text of both PrintedNumber overloads, sign position and trailing blank
 * included, at the values where the form changes: sign, rounding, and the switch between plain
 * decimals and the exponent form.
 */
#include "console/screen/number_form.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace zem {
namespace {

TEST(NumberFormTest, IntegersHaveASignPositionAndATrailingBlank) {
  struct Case {
    std::int64_t value;
    const char* printed;
  };
  // The last case has the magnitude 9223372036854775808, one more than std::int64_t can hold, so
  // it passes only if the sign is split off in unsigned arithmetic.
  for (Case c : {Case{0, " 0 "}, Case{5, " 5 "}, Case{-5, "-5 "}, Case{20000, " 20000 "}, Case{32767, " 32767 "},
                 Case{-32768, "-32768 "}, Case{2147483647, " 2147483647 "}, Case{5000000000LL, " 5000000000 "},
                 Case{std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 "}}) {
    EXPECT_EQ(PrintedNumber(c.value), c.printed) << c.value;
  }
}

TEST(NumberFormTest, SinglePrecisionRoundsHalfUpToSevenDigits) {
  struct Case {
    float value;
    const char* printed;
  };
  // Plain form needs an exponent below 7 and at most seven places after the point. 0.0000001 has
  // one digit at exponent -7, so 1 - 1 + 7 = 7 places and stays plain; 0.00000001 would need 8 and
  // becomes 1E-08.
  const Case cases[] = {
      {61.0f / 60.0f, " 1.016667 "},
      {90.0f / 60.0f, " 1.5 "},
      {120.0f / 60.0f, " 2 "},
      {0.5f, " .5 "},
      {0.0f, " 0 "},
      {-0.0f, " 0 "},
      {-2.5f, "-2.5 "},
      {1e7f, " 1E+07 "},
      {9999999.0f, " 9999999 "},
      {9999999.5f, " 1E+07 "},  // the carry makes an eighth digit
      {12345678.0f, " 1.234568E+07 "},
      {0.1f, " .1 "},  // 0.100000001490116... rounds to .1
      {1.0f / 3.0f, " .3333333 "},
      {2.0f / 3.0f, " .6666667 "},
      {0.0000001f, " .0000001 "},  // the last digit seven places after the point
      {0.00000001f, " 1E-08 "},
      {0.000000015f, " 1.5E-08 "},
      {123456.7f, " 123456.7 "},  // 123456.703125 rounds down
      {1234567.5f, " 1234568 "},  // exactly half: up
      {FLT_MAX, " 3.402823E+38 "},
      {1e-40f, " 9.999946E-41 "},  // subnormal
  };
  for (const Case& c : cases) EXPECT_EQ(PrintedNumber(c.value), c.printed) << c.value;
}

TEST(NumberFormTest, ValuesBeyondTheNumbersAreShownNotRefused) {
  EXPECT_EQ(PrintedNumber(std::numeric_limits<float>::infinity()), " Inf ");
  EXPECT_EQ(PrintedNumber(-std::numeric_limits<float>::infinity()), "-Inf ");
  EXPECT_EQ(PrintedNumber(std::numeric_limits<float>::quiet_NaN()), " NaN ");
}

TEST(NumberFormTest, RoundingStartsFromTheExactValueNotAShorterDecimal) {
  // 1.0000005 as a float is 1.00000047683716..., below the half: it rounds down,
  // where rounding the decimal 1.0000005 would go up.
  EXPECT_EQ(PrintedNumber(1.0000005f), " 1 ");
  // The next float up is about 1.000000596, whose eighth digit is 5, so the seventh goes up.
  EXPECT_EQ(PrintedNumber(std::nextafter(1.0000005f, 2.0f)), " 1.000001 ");
}

}  // namespace
}  // namespace zem
