// The printed number form of integers and single-precision values.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console/screen/number_form.hpp"
#include "console/text.hpp"
#include "fuzz/fuzz_check.hpp"

namespace zem::fuzz {
namespace {

constexpr int kSignificantDigits = 7;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), IsDigit); }

// A sign position, then the number, then one blank; returns the number.
std::string CheckFrame(const Text& printed, bool negative) {
  ZEM_FUZZ_CHECK(printed.size() >= 3);
  ZEM_FUZZ_CHECK(printed[0] == (negative ? '-' : ' '));
  ZEM_FUZZ_CHECK(printed.back() == ' ');
  std::string number = printed.substr(1, printed.size() - 2);
  ZEM_FUZZ_CHECK(number.find(' ') == std::string::npos);
  return number;
}

void CheckInteger(std::int64_t value) {
  std::string digits = CheckFrame(PrintedNumber(value), value < 0);
  ZEM_FUZZ_CHECK(AllDigits(digits));
  ZEM_FUZZ_CHECK(digits == "0" || digits[0] != '0');
  // The digits read back as the magnitude, the most negative value included.
  std::uint64_t magnitude = 0;
  for (char c : digits) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  ZEM_FUZZ_CHECK(magnitude == (value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value)));
}

// Digits with a point somewhere or nowhere: no leading zero before the point
// (below 1 the number begins with the point), no trailing zero after it.
bool IsPlainDecimal(std::string_view text) {
  std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  if (!AllDigits(whole) || (whole.size() > 1 && whole[0] == '0')) return false;
  if (point == std::string_view::npos) return !whole.empty();
  if (whole == "0") return false;
  std::string_view fraction = text.substr(point + 1);
  return !fraction.empty() && AllDigits(fraction) && fraction.back() != '0';
}

// The value rounded half up to seven significant digits, from its exact
// decimal expansion (every float has one of fewer than 160 digits after the
// first); also its power of ten and its count of digits less trailing zeros.
struct Rounded {
  double value;
  int exponent;
  int digitCount;
};

Rounded RoundToSevenDigits(float magnitude) {
  char exact[200];
  std::snprintf(exact, sizeof exact, "%.160e", static_cast<double>(magnitude));
  std::string digits = std::string(1, exact[0]) + std::string(exact + 2, exact + 2 + kSignificantDigits - 1);
  int exponent = std::atoi(std::strchr(exact, 'e') + 1);
  if (exact[2 + kSignificantDigits - 1] >= '5') {
    int i = kSignificantDigits - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) {
      digits = "1" + digits.substr(0, kSignificantDigits - 1);
      ++exponent;
    } else {
      ++digits[static_cast<std::size_t>(i)];
    }
  }
  std::string spelled = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return Rounded{std::strtod(spelled.c_str(), nullptr), exponent, static_cast<int>(digits.size())};
}

void CheckFloat(float value) {
  // The program prints only finite values: elapsed times and their minutes.
  if (!std::isfinite(value)) return;
  std::string number = CheckFrame(PrintedNumber(value), value < 0);
  if (value == 0) {
    ZEM_FUZZ_CHECK(number == "0");
    return;
  }

  std::size_t e = number.find('E');
  std::string_view mantissa = std::string_view(number).substr(0, e);
  std::string significant;
  for (char c : mantissa) {
    if (IsDigit(c)) significant += c;
  }
  significant.erase(0, significant.find_first_not_of('0'));
  significant.erase(significant.find_last_not_of('0') + 1);
  ZEM_FUZZ_CHECK(!significant.empty() && significant.size() <= kSignificantDigits);

  Rounded rounded = RoundToSevenDigits(std::fabs(value));
  bool plain = rounded.exponent < kSignificantDigits && rounded.digitCount - 1 - rounded.exponent <= kSignificantDigits;
  if (plain) {
    ZEM_FUZZ_CHECK(e == std::string::npos);
    ZEM_FUZZ_CHECK(IsPlainDecimal(number));
  } else {
    // One digit before the point, the letter E, a sign and at least two digits.
    ZEM_FUZZ_CHECK(e != std::string::npos);
    ZEM_FUZZ_CHECK(IsDigit(mantissa[0]) && mantissa[0] != '0');
    ZEM_FUZZ_CHECK(mantissa.size() == 1 || (mantissa[1] == '.' && IsPlainDecimal(mantissa)));
    std::string_view power = std::string_view(number).substr(e + 1);
    ZEM_FUZZ_CHECK(power.size() >= 3 && (power[0] == '+' || power[0] == '-'));
    ZEM_FUZZ_CHECK(AllDigits(power.substr(1)));
  }
  // Read back, the printed number is the value rounded to seven digits.
  ZEM_FUZZ_CHECK(std::strtod(number.c_str(), nullptr) == rounded.value);
}

void TestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  while (provider.remaining_bytes() > 0) {
    CheckInteger(provider.ConsumeIntegral<std::int64_t>());
    CheckInteger(provider.ConsumeIntegral<std::int32_t>());
    CheckInteger(provider.ConsumeIntegral<std::int16_t>());
    CheckFloat(std::bit_cast<float>(provider.ConsumeIntegral<std::uint32_t>()));
    CheckFloat(static_cast<float>(provider.ConsumeIntegral<std::int32_t>()) / 60.0f);
  }
}

}  // namespace
}  // namespace zem::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zem::fuzz::TestOneInput(data, size);
  return 0;
}
