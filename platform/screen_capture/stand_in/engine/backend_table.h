// The capture backends of this build, one row each. Adding a backend is one
// folder with its code and one row in backend_table.cpp: VT_SCREEN_CAPTURE's
// accepted values, auto's order, the error texts, the host's --capture choices
// (through VtCaptureBackendNames) and the docs' list all come from the rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/screen_capture/stand_in/shared/source_backend.h"

namespace VANTRELL_SCREEN_CAPTURE {

// What an open function may use. [host thread]
struct BackendContext {
  BackendLog log;
  // The one synthetic screen, which the control surface edits; shared, not
  // copied, by the synthetic row.
  std::shared_ptr<SourceBackend> synthetic;
};

// Opens a backend, or gives null with the reason it cannot serve here (no
// libraries, no display, a pixel format it cannot read). [host thread]
using OpenBackendFunction = std::shared_ptr<SourceBackend> (*)(const BackendContext& context,
                                                               std::string& reason);

// Which desktops auto tries a row on. In a Wayland session the X server is
// XWayland, which shows only X clients: auto must not take it for the desktop.
enum class AutoSession { kAny, kWayland, kNotWayland };

struct BackendRow {
  const char* name;       // the VT_SCREEN_CAPTURE value, and SourceBackend::Name
  const char* platforms;  // where the row exists, for the docs and messages
  int autoOrder;          // auto tries rows from the lowest; the last never fails
  OpenBackendFunction open;
  AutoSession session = AutoSession::kAny;
};

// This build's rows, in the order users see them (synthetic first).
const std::vector<BackendRow>& BackendRows();
// The row named name, or null.
const BackendRow* FindBackendRow(const std::string& name);
// "auto" and then every row's name, joined by separator.
std::string BackendNames(const char* separator);

// The rows' open functions, each defined in its backend's folder.
std::shared_ptr<SourceBackend> OpenSyntheticBackend(const BackendContext& context,
                                                    std::string& reason);
std::shared_ptr<SourceBackend> OpenX11Backend(const BackendContext& context, std::string& reason);
// Opens the wayland module (backends/wayland/wayland_module.h) and its backend.
std::shared_ptr<SourceBackend> OpenWaylandBackend(const BackendContext& context,
                                                  std::string& reason);
// Opens the portal module (backends/portal/portal_module.h) and its backend.
std::shared_ptr<SourceBackend> OpenPortalBackend(const BackendContext& context,
                                                 std::string& reason);
std::shared_ptr<SourceBackend> OpenGdiBackend(const BackendContext& context, std::string& reason);

}  // namespace VANTRELL_SCREEN_CAPTURE
