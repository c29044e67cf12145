// Waiting for something another thread does, without timing assertions: the
// deadline is only there so a broken build fails instead of hanging.
#pragma once

#include <chrono>
#include <thread>

namespace VANTRELL_TEST {

template <typename Predicate>
bool WaitUntil(Predicate&& done, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace VANTRELL_TEST
