// --capture auto|synthetic|x11|gdi: which backend the capture library stand-in
// uses, passed to it as VT_SCREEN_CAPTURE before the plug-in is loaded, and
// the backend that then served, read back from the stand-in.
#pragma once

#include <string>

namespace VANTRELL_HOST {

// Sets VT_SCREEN_CAPTURE for this process; "" leaves it as it is.
void ApplyCaptureChoice(const std::string& choice);

// The stand-in's backend once the plug-in has initialised it ("synthetic",
// "x11", "gdi", or "none"), or "unknown" when the library is not the stand-in.
std::string ServedCaptureBackend();

// Why the capture library itself last ended a share, as the stand-in tells;
// "" while none did or when the library is not the stand-in. [main thread]
std::string CaptureLastStopReason();

}  // namespace VANTRELL_HOST
