// The capture library's own log lines, passed into the plug-in's log.
#pragma once

#include "platform/calling_convention.h"

namespace VANTRELL_LOG {

// Registered with ScreenCapture::RegistLogCallback before Initialize. Levels 1
// to 5 are written unchanged under the plug-in's tag; any other level is
// dropped. The message is read during the call only; null counts as empty.
// [capture thread, or the host thread calling into the library]
void VANTRELL_CALL CaptureLibraryLogCallback(const int& level, const char* message) noexcept;

}  // namespace VANTRELL_LOG
