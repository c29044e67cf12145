// The one clock of the plug-in: milliseconds since the epoch of the system
// clock, signed 64-bit. The tracer and the interval gates read it.
#pragma once

#include <cstdint>

namespace VANTRELL_COMMON {

int64_t NowMilliseconds();  // [any thread]

// Test seam: replaces the system clock for the whole process; null restores it.
using ClockSource = int64_t (*)();
void SetClockSourceForTesting(ClockSource source);

}  // namespace VANTRELL_COMMON
