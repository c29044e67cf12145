// Process-wide objects: one heap object behind one static pointer.
#pragma once

#include <atomic>
#include <mutex>

namespace VANTRELL_COMMON {

// GetInstance creates the object on first use; DestroyInstance deletes it and
// sets the pointer to null. The pointer is atomic and creation is serialised,
// so threads that reach an object (capture, peer and pull threads as well as
// several host threads) all see the one instance. What the accessor cannot
// promise is lifetime: an object that another thread may still be using must
// not be destroyed under it (see the shut-down notes in frame/threads.h).
// [any thread]; DestroyInstance [host thread, alone]
template <typename T>
class Singleton {
 public:
  static T* GetInstance() {
    T* instance = s_pInstance.load(std::memory_order_acquire);
    if (instance != nullptr) return instance;
    std::lock_guard<std::mutex> lock(s_creation);
    instance = s_pInstance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
      instance = new T();
      s_pInstance.store(instance, std::memory_order_release);
    }
    return instance;
  }
  static void DestroyInstance() {
    T* instance = nullptr;
    {
      std::lock_guard<std::mutex> lock(s_creation);
      instance = s_pInstance.exchange(nullptr, std::memory_order_acq_rel);
    }
    delete instance;  // outside the lock: a destructor may reach singletons too
  }
  static bool Exists() { return s_pInstance.load(std::memory_order_acquire) != nullptr; }

  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;
  virtual ~Singleton() = default;

 protected:
  Singleton() = default;

 private:
  static inline std::atomic<T*> s_pInstance{nullptr};
  static inline std::mutex s_creation;
};

}  // namespace VANTRELL_COMMON
