// A host callback that may be replaced while another thread calls it.
#pragma once

#include <atomic>

namespace VANTRELL_SCREENSHARE {

// The host hands plain function pointers, so swapping one is a single atomic
// store: a caller that loaded the old pointer calls code that still exists, and
// no lock or allocation sits on the frame path. [set: host thread; read: any]
template <typename Fn>
class HostCallback {
 public:
  void Set(Fn callback) { m_callback.store(callback, std::memory_order_release); }
  Fn Get() const { return m_callback.load(std::memory_order_acquire); }

 private:
  std::atomic<Fn> m_callback{nullptr};
};

}  // namespace VANTRELL_SCREENSHARE
