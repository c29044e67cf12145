// --capture NAME: which backend the capture library stand-in uses, passed to
// it as VT_SCREEN_CAPTURE before the plug-in is loaded, and the backend that
// then served and why, read back from the stand-in's control surface (looked
// up at run time: a library without it is simply not asked). [main thread]
#pragma once

#include <cstdint>
#include <string>

namespace VANTRELL_HOST {

// Throws Failure (a usage error) when choice, or VT_SCREEN_CAPTURE when
// choice is "", names no backend this build's stand-in has; nothing is
// checked when the library is not the stand-in.
void CheckCaptureChoice(const std::string& choice);

// Sets VT_SCREEN_CAPTURE for this process; "" leaves it as it is.
void ApplyCaptureChoice(const std::string& choice);
// --sound auto|system|tone, likewise: VT_SOUND_SOURCE, read by the stand-in
// audio capturer at each startCapture.
void ApplySoundChoice(const std::string& choice);

// The stand-in's backend once the plug-in has initialised it ("synthetic",
// "x11", "gdi", or "none"), or "unknown" when the library is not the stand-in.
std::string ServedCaptureBackend();

// Why the serving backend serves (the backends auto skipped, or why the named
// one could not start); "" when nothing was skipped.
std::string CaptureBackendReason();

// The picture a share of the desktop with id delivers, in pixels, as the
// stand-in tells (its list gives the compositor's layout units, which differ
// on a scaled or turned Wayland output). False when the library is not the
// stand-in or does not list the desktop. [main thread]
bool DesktopPixelSize(int64_t id, int64_t& width, int64_t& height);

// Why the capture library itself last ended a share, as the stand-in tells;
// "" while none did or when the library is not the stand-in. [main thread]
std::string CaptureLastStopReason();

}  // namespace VANTRELL_HOST
