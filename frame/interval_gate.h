// Passes at most once per interval (5000 ms for every gate of the plug-in).
#pragma once

#include <cstdint>

namespace VANTRELL_COMMON {

// Each gate is a function-local static of its one caller and is read and
// written without a lock by that caller's thread.
class IntervalGate {
 public:
  // True on the first call and whenever the interval has passed since the last
  // true; the difference is compared as unsigned, so a clock set back passes.
  bool Pass();

 private:
  int64_t m_lastTime = 0;
  int64_t m_interval = 5000;
};

}  // namespace VANTRELL_COMMON
