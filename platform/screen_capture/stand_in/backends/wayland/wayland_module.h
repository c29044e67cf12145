// The wayland backend lives in a module of its own,
// libvt-screen-capture-wayland.so, beside the capture library
// (backend_module.h): libwayland's generated glue calls into libwayland-client
// directly, so only the module needs it, and the capture library still loads
// and serves where it is missing.
#pragma once

#include <string>

#include "platform/screen_capture/stand_in/shared/source_backend.h"
#include "platform/screen_capture/stand_in/shared/source_ids.h"

namespace VANTRELL_SCREEN_CAPTURE {

// The module's file name, in the capture library's folder.
constexpr const char* kWaylandModuleFile = "libvt-screen-capture-wayland.so";
// The entry point's name, and the version of WaylandModuleContext it takes:
// both sides are built together, the version only catches a stale module.
constexpr const char* kWaylandModuleEntry = "VtCaptureWaylandOpen";
constexpr int kWaylandModuleVersion = 3;

// What the capture library lends the backend. Borrowed: log and ids outlive
// every backend the module opens.
struct WaylandModuleContext {
  int version;
  const BackendLog* log;
  // Desktop ids by output name, kept by the library so an id stays the same
  // output's across backends opened one after another.
  MonitorIds* ids;
};

// Connects to the compositor named by WAYLAND_DISPLAY (a name in
// XDG_RUNTIME_DIR or an absolute socket path) and gives a backend owned by the
// caller (delete it to disconnect), or null with *reason set. Never throws.
// [host thread]
extern "C" {
using WaylandModuleOpenFunction = SourceBackend* (*)(const WaylandModuleContext* context,
                                                     std::string* reason);
}

}  // namespace VANTRELL_SCREEN_CAPTURE
