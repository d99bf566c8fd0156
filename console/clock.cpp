#include "console/clock.hpp"

#include <ctime>

namespace zem {
namespace {

class BootClock : public Clock {
 public:
  std::int64_t Hundredths() override {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<std::int64_t>(now.tv_sec) * 100) + (now.tv_nsec / 10'000'000);
  }
};

}  // namespace

Clock& SystemClock() {
  static BootClock clock;
  return clock;
}

}  // namespace zem
