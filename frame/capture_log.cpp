/*
 * Passes each capture library log line into the plug-in's log under its tag, guarded so nothing
 * thrown reaches the library.
 */
#include "frame/capture_log.h"

#include <string>

#include "frame/boundary_guard.h"
#include "frame/log_instance.h"

namespace VANTRELL_LOG {

void VANTRELL_CALL CaptureLibraryLogCallback(const int& level, const char* message) noexcept {
  if (level < 1 || level > 5) return;
  // Levels outside 1 to 5 already returned above, before the guard or the log instance is reached.
  VANTRELL_COMMON::CallGuarded("VANTRELL_LOG::CaptureLibraryLogCallback", [&] {
    LogInstance::GetInstance()->Write(kModuleTag, level, message != nullptr ? message : "");
  });
}

}  // namespace VANTRELL_LOG
