// Tells whether the plug-in has freed a buffer it handed out, where the
// AddressSanitizer run can see it; other builds cannot and skip the check.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace VANTRELL_TEST {

inline bool CanSeeFrees() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// Freed memory stays poisoned while it sits in the sanitizer's quarantine.
inline bool IsFreed(const void* buffer) {
#if defined(__SANITIZE_ADDRESS__)
  return __asan_address_is_poisoned(buffer) != 0;
#else
  (void)buffer;
  return false;
#endif
}

}  // namespace VANTRELL_TEST
