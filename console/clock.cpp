#include "console/clock.hpp"

#include <ctime>

namespace zem {
namespace {

class LocalClock : public Clock {
 public:
  TimeOfDay Now() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 10'000'000)};
  }
};

}  // namespace

Clock& SystemClock() {
  static LocalClock clock;
  return clock;
}

float ClockReading(const TimeOfDay& time) {
  const long minutes = (time.hours * 60L) + time.minutes;
  const long seconds = (minutes * 60L) + time.seconds;
  const long hundredths = (seconds * 100L) + time.hundredths;
  return static_cast<float>(hundredths) / 100.0f;
}

}  // namespace zem
