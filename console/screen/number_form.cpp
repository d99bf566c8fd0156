#include "console/screen/number_form.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace zem {
namespace {

constexpr std::size_t kSignificantDigits = 7;

Text WithSignAndBlank(bool negative, const std::string& digits) { return (negative ? "-" : " ") + digits + " "; }

}  // namespace

Text PrintedNumber(std::int64_t value) {
  // The magnitude of the most negative value does not fit in its own type.
  auto magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return WithSignAndBlank(value < 0, std::to_string(magnitude));
}

Text PrintedNumber(float value) {
  bool negative = std::signbit(value) && value != 0.0f;
  double magnitude = std::fabs(static_cast<double>(value));
  if (magnitude == 0.0) return WithSignAndBlank(false, "0");
  // No count or time of the program comes out so; shown rather than refused.
  if (!std::isfinite(magnitude)) return WithSignAndBlank(negative, std::isnan(magnitude) ? "NaN" : "Inf");

  // Every float is exact as a double, and to_chars with a precision writes the
  // exact decimal expansion: 120 digits hold all of a float's.
  char buffer[200];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 120);
  std::string_view exact(buffer, static_cast<std::size_t>(written.ptr - buffer));
  auto ePosition = exact.find('e');
  int exponent = std::stoi(std::string(exact.substr(ePosition + 1)));
  std::string digits;
  for (char c : exact.substr(0, ePosition)) {
    if (c != '.') digits += c;
  }

  // Round half up at the seventh digit, carrying through nines.
  bool roundUp = digits.size() > kSignificantDigits && digits[kSignificantDigits] >= '5';
  digits.resize(kSignificantDigits);
  if (roundUp) {
    int i = static_cast<int>(kSignificantDigits) - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++exponent;
    } else {
      ++digits[static_cast<std::size_t>(i)];
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  int digitCount = static_cast<int>(digits.size());
  int placesAfterPoint = digitCount - 1 - exponent;
  std::string shown;
  constexpr int kMostPlaces = static_cast<int>(kSignificantDigits);
  if (exponent < kMostPlaces && placesAfterPoint <= kMostPlaces) {
    if (exponent >= 0) {
      std::string whole =
          digits.substr(0, std::min<std::size_t>(digits.size(), static_cast<std::size_t>(exponent) + 1));
      whole.append(static_cast<std::size_t>(exponent) + 1 - whole.size(), '0');
      shown = whole;
      if (placesAfterPoint > 0) {
        shown += '.';
        shown.append(digits, static_cast<std::size_t>(exponent) + 1);
      }
    } else {
      shown = ".";
      shown.append(static_cast<std::size_t>(-exponent - 1), '0');
      shown += digits;
    }
  } else {
    shown = digits.substr(0, 1);
    if (digitCount > 1) {
      shown += '.';
      shown.append(digits, 1);
    }
    int power = std::abs(exponent);
    shown += exponent < 0 ? "E-" : "E+";
    if (power < 10) shown += '0';
    shown += std::to_string(power);
  }
  return WithSignAndBlank(negative, shown);
}

}  // namespace zem
