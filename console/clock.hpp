#pragma once

namespace zem {

struct TimeOfDay {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay Now() = 0;
};

// The host's local time of day.
Clock& SystemClock();

// Seconds since midnight, with hundredths, in single precision.
float ClockReading(const TimeOfDay& time);

}  // namespace zem
