// The X11 backend: the display named by $DISPLAY through XCB. XCB reports
// errors per request, so a bad window id or a closed display is an answer here,
// never Xlib's process-wide exit.
//
// Which X facility each step uses:
//   desktops        RandR 1.5 GetMonitors (the whole root without RandR or
//                   monitors); ids stable by monitor name (source_ids.h)
//   windows         _NET_CLIENT_LIST on the root (each window once, never the
//                   root, only existing InputOutput top-level windows), else
//                   QueryTree of the root
//                   (mapped, not override-redirect, InputOutput), descending
//                   to the child with WM_STATE under a window manager
//   titles          _NET_WM_NAME (UTF-8), else WM_NAME (STRING, UTF8_STRING
//                   or COMPOUND_TEXT); application from WM_CLASS; process
//                   from _NET_WM_PID
//   icons           _NET_WM_ICON, largest of at most 256 px, scaled to 32 × 32
//   desktop frames  MIT-SHM ShmGetImage of the root; plain GetImage when the
//                   segment cannot be attached (other IPC namespace, remote
//                   display) or VT_SCREEN_CAPTURE_SHM=0
//   window frames   Composite: the window is redirected (automatic) for the
//                   share until it ends (for a thumbnail, during its grab),
//                   its pixmap named for each frame and read as above, so
//                   covered and off-screen parts are right and a resize is
//                   followed
//   cursor          XFixes GetCursorImage, blended over the frame
//   ignored windows their rectangles filled in desktop frames (X gives no
//                   picture of the desktop without a window)
#pragma once

#include <memory>
#include <string>

#include "platform/screen_capture/stand_in/shared/source_backend.h"

namespace VANTRELL_SCREEN_CAPTURE {

// OpenX11Backend of backend_table.h is defined with this backend, in
// x11_open.cpp; the backend's class, its files by job and their thread and
// lock rule are in xcb_backend.h.

}  // namespace VANTRELL_SCREEN_CAPTURE
