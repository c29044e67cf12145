// The portal backend lives in a module of its own,
// libvt-screen-capture-portal.so, beside the capture library
// (backend_module.h): only the module needs libsystemd (sd-bus, for the
// ScreenCast portal on the session bus) and libpipewire-0.3 (the stream the
// portal hands over), so the capture library still loads and serves where
// they are missing.
#pragma once

#include <string>

#include "platform/screen_capture/stand_in/shared/source_backend.h"

namespace VANTRELL_SCREEN_CAPTURE {

// The module's file name, in the capture library's folder.
constexpr const char* kPortalModuleFile = "libvt-screen-capture-portal.so";
// The entry point's name, and the version of PortalModuleContext it takes:
// both sides are built together, the version only catches a stale module.
constexpr const char* kPortalModuleEntry = "VtCapturePortalOpen";
constexpr int kPortalModuleVersion = 3;

// What the capture library lends the backend. Borrowed: log outlives every
// backend the module opens.
struct PortalModuleContext {
  int version;
  const BackendLog* log;
};

// Connects to the session bus (DBUS_SESSION_BUS_ADDRESS, else the user's) and
// checks that org.freedesktop.portal.ScreenCast answers there; gives a backend
// owned by the caller (delete it to disconnect), or null with *reason set.
// Never throws. [host thread]
extern "C" {
using PortalModuleOpenFunction = SourceBackend* (*)(const PortalModuleContext* context,
                                                    std::string* reason);
}

}  // namespace VANTRELL_SCREEN_CAPTURE
