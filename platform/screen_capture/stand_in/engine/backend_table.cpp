/*
 * Builds this build's backend rows once, in a function-local static, on the first call. It looks a
 * row up by exact name and joins the row names after "auto" for choices and messages.
 */
#include "platform/screen_capture/stand_in/engine/backend_table.h"

#include <algorithm>

namespace VANTRELL_SCREEN_CAPTURE {

const std::vector<BackendRow>& BackendRows() {
  // Rows left out by the platform and module macros do not exist for auto or FindBackendRow.
  // Synthetic has the highest autoOrder, so auto tries it last.
  static const std::vector<BackendRow> rows = {
    {"synthetic", "all", 9, OpenSyntheticBackend},
#if defined(_WIN32)
    {"gdi", "Windows", 1, OpenGdiBackend},
#else
    {"x11", "Linux", 1, OpenX11Backend, AutoSession::kNotWayland},
#endif
#if defined(VANTRELL_WAYLAND_BACKEND)
    {"wayland", "Linux", 2, OpenWaylandBackend, AutoSession::kWayland},
#endif
#if defined(VANTRELL_PORTAL_BACKEND)
    {"portal", "Linux", 3, OpenPortalBackend, AutoSession::kWayland},
#endif
  };
  return rows;
}

const BackendRow* FindBackendRow(const std::string& name) {
  const auto& rows = BackendRows();
  const auto found = std::find_if(rows.begin(), rows.end(),
                                  [&](const BackendRow& row) { return name == row.name; });
  return found == rows.end() ? nullptr : &*found;
}

std::string BackendNames(const char* separator) {
  std::string names = "auto";
  for (const BackendRow& row : BackendRows()) names.append(separator).append(row.name);
  return names;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
