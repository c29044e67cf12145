/*
 * Runs one callback on its own thread at a fixed period, ticks counting from 0, until Stop sets
 * m_stop under m_mutex, wakes the thread and joins it.
 */
#include "host/peers/paced_worker.h"

#include <algorithm>
#include <utility>

namespace VANTRELL_HOST {

void PacedWorker::Start(std::chrono::microseconds period, std::function<void(uint64_t)> work) {
  Stop();
  m_stop = false;
  m_thread = std::thread([this, period, work = std::move(work)] {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    for (uint64_t tick = 0;; ++tick) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate's value comes back, so true means a stop came before the deadline; the
        // first deadline is now, so tick 0 runs at once.
        if (m_wake.wait_until(lock, next, [this] { return m_stop; })) return;
      }
      // At 10 ms with a call 35 ms late, next becomes now minus 10 ms: one immediate call, then
      // the usual pace.
      work(tick);
      // A late call does not make the next ones come in a burst.
      next = std::max(next + period, Clock::now() - period);
    }
  });
}

void PacedWorker::Stop() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the mutex so the thread cannot miss it between testing the predicate and starting
    // to wait.
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

}  // namespace VANTRELL_HOST
