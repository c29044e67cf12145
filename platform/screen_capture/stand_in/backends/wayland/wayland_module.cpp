// Opening the wayland module (wayland_module.h) and its backend row.
#include "platform/screen_capture/stand_in/backends/wayland/wayland_module.h"

#include "platform/screen_capture/stand_in/engine/backend_module.h"
#include "platform/screen_capture/stand_in/engine/backend_table.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

// Whose ids the wayland backends share, so reopening keeps them.
MonitorIds& WaylandIds() {
  static MonitorIds ids;
  return ids;
}

}  // namespace

std::shared_ptr<SourceBackend> OpenWaylandBackend(const BackendContext& context,
                                                  std::string& reason) {
  auto open = reinterpret_cast<WaylandModuleOpenFunction>(
      BackendModuleEntry(kWaylandModuleFile, kWaylandModuleEntry, reason));
  if (open == nullptr) return nullptr;
  const WaylandModuleContext moduleContext{kWaylandModuleVersion, &context.log, &WaylandIds()};
  return std::shared_ptr<SourceBackend>(open(&moduleContext, &reason));
}

}  // namespace VANTRELL_SCREEN_CAPTURE
