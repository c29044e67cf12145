/*
 * Rate-limits its caller to one pass per interval.
 */
#include "frame/interval_gate.h"

#include "frame/clock.h"

namespace VANTRELL_COMMON {

bool IntervalGate::Pass() {
  const int64_t now = NowMilliseconds();
  // Last 1000, now 3000: 2000 < 5000, refused.
  if (static_cast<uint64_t>(now - m_lastTime) < static_cast<uint64_t>(m_interval)) return false;
  m_lastTime = now;
  return true;
}

}  // namespace VANTRELL_COMMON
