// Process-wide objects: one heap object behind one static pointer.
#pragma once

namespace VANTRELL_COMMON {

// GetInstance creates the object on first use; DestroyInstance deletes it and
// sets the pointer to null. Neither takes a lock: the lifecycle exports, which
// create and destroy, never run concurrently with anything else.
template <typename T>
class Singleton {
 public:
  static T* GetInstance() {
    if (s_pInstance == nullptr) s_pInstance = new T();
    return s_pInstance;
  }
  static void DestroyInstance() {
    delete s_pInstance;
    s_pInstance = nullptr;
  }
  static bool Exists() { return s_pInstance != nullptr; }

  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;
  virtual ~Singleton() = default;

 protected:
  Singleton() = default;

 private:
  static inline T* s_pInstance = nullptr;
};

}  // namespace VANTRELL_COMMON
