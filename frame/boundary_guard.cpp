#include "frame/boundary_guard.h"

#include "frame/log_instance.h"
#include "platform/log/vantrell_log.h"

namespace VANTRELL_COMMON {

void LogBoundaryFailure(const char* where, const char* what) noexcept {
  try {
    VANTRELL_LOG::Log(5, "{} failed: {}", where, what);
  } catch (...) {
    // Formatting itself failed (out of memory): fall back to the bare text.
    VantrellLogWrite(VANTRELL_LOG::kModuleTag, 5, what);
  }
}

}  // namespace VANTRELL_COMMON
