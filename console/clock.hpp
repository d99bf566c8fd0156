#pragma once

#include <cstdint>

namespace zem {

// A clock that only goes forward: a step of the wall clock (a time server's
// correction, a change of time zone) and midnight do not move it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Hundredths of a second from some fixed moment.
  virtual std::int64_t Hundredths() = 0;
};

// The host's clock since it started, the time it was suspended included, so
// that a run's time is the time it took.
Clock& SystemClock();

}  // namespace zem
