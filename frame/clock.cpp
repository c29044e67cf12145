#include "frame/clock.h"

#include <atomic>
#include <chrono>
#include <ratio>

namespace VANTRELL_COMMON {
namespace {

std::atomic<ClockSource> g_source{nullptr};

int64_t SystemMilliseconds() {
  // Read in units of 100 ns, then divide, as the host's own clock does.
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  const auto ticks =
      std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
  return ticks.count() / 10000;
}

}  // namespace

int64_t NowMilliseconds() {
  const ClockSource source = g_source.load(std::memory_order_acquire);
  return source != nullptr ? source() : SystemMilliseconds();
}

void SetClockSourceForTesting(ClockSource source) {
  g_source.store(source, std::memory_order_release);
}

}  // namespace VANTRELL_COMMON
