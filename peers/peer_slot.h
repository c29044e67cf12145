// The callback behind one entry point that a peer calls: replaced by requests on
// host threads while the peer's thread may be calling it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "frame/boundary_guard.h"
#include "frame/log_instance.h"

namespace VANTRELL_PEERS {

// Holds the callback as a shared, immutable object: a caller takes its own
// reference under the lock and calls with the lock released, so a replacement
// never destroys a callback that is running, and a slow callback never holds
// up a request. Slots are objects of static storage: they outlive
// ExportedUninit and stay until the plug-in is unloaded, which cannot happen
// while a peer may call (frame/module_pin.h). [Set: host thread; Get: any thread]
template <typename Callback>
class PeerSlot {
 public:
  // An empty callback empties the slot.
  void Set(Callback callback) {
    std::shared_ptr<const Callback> next;
    if (callback) next = std::make_shared<const Callback>(std::move(callback));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback.swap(next);
  }  // the old callback goes when its last caller lets go
  std::shared_ptr<const Callback> Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callback;
  }

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<const Callback> m_callback;
};

// The body of an entry point: calls the slot's callback with args and returns
// its result; with the slot empty ("{name} called with an empty slot") or when
// the callback throws, logs at level 5 and returns failure. [any thread]
template <typename Callback, typename Result, typename... Args>
Result CallSlot(const PeerSlot<Callback>& slot, const char* name, Result failure,
                Args... args) noexcept {
  return VANTRELL_COMMON::CallGuarded(name, failure, [&]() -> Result {
    const auto callback = slot.Get();
    if (!callback) {
      VANTRELL_LOG::Log(5, "{} called with an empty slot", name);
      return failure;
    }
    return (*callback)(args...);
  });
}

}  // namespace VANTRELL_PEERS
