// A thread that runs one piece of work at a steady pace until stopped: how the
// stand-in peers deliver sound and frames, and pull sound, on their own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace VANTRELL_HOST {

class PacedWorker {
 public:
  PacedWorker() = default;
  ~PacedWorker() { Stop(); }
  PacedWorker(const PacedWorker&) = delete;
  PacedWorker& operator=(const PacedWorker&) = delete;

  // Stops any earlier work, then runs work(0), work(1), ... on a new thread,
  // one call per period, the first at once. A zero period runs back to back.
  // [the controlling thread]
  void Start(std::chrono::microseconds period, std::function<void(uint64_t tick)> work);
  // Returns once work is not running and will not run again; a running call
  // finishes first. Must not be called from work. [the controlling thread]
  void Stop();
  bool Running() const { return m_thread.joinable(); }

 private:
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;  // under m_mutex
};

}  // namespace VANTRELL_HOST
