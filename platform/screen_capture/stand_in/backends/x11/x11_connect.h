// Connecting to the X server under a deadline (x11_connect.cpp).
#pragma once

#include <chrono>
#include <string>

#include "platform/screen_capture/stand_in/backends/x11/xcb_library.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace x11 {

// A connection to the display name (as $DISPLAY) whose setup reply came
// within limit, with its screen number in screen; null with reason otherwise:
// "display \"NAME\" does not answer" when the server took too long, "cannot be
// opened" when it refused or is not there. Nothing of a failed try is left
// open or running. [the thread that opens the backend]
xcb_connection_t* ConnectWithDeadline(const XcbLibrary& x, const char* name,
                                      std::chrono::milliseconds limit, int& screen,
                                      std::string& reason);

}  // namespace x11
}  // namespace VANTRELL_SCREEN_CAPTURE
