// The host's event loop as the reference host lends it: the 16-entry table,
// driven on the main thread, ticking every 10 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "vantrell/vantrell_screenshare.h"

namespace VANTRELL_HOST {

class HostEventLoop {
 public:
  HostEventLoop();
  ~HostEventLoop();
  HostEventLoop(const HostEventLoop&) = delete;
  HostEventLoop& operator=(const HostEventLoop&) = delete;

  // The table to pass to ExportedInit; its entries reach this loop.
  const VantrellHostEventLoopTable& Table() const { return m_table; }

  // Runs the loop on the calling thread until duration has passed or stop()
  // returns true: the registered tick every 10 ms, repeating tasks at their
  // interval (the value, in ms), once tasks after their delay, posted tasks on
  // the next turn; the loop sleeps until something is due, a tick at most.
  // between runs once per turn. [main thread]
  void RunFor(std::chrono::milliseconds duration, const std::function<void()>& between = {},
              const std::function<bool()>& stop = {});
  uint64_t Ticks() const;

 private:
  VantrellHostEventLoopTable m_table{};
};

}  // namespace VANTRELL_HOST
