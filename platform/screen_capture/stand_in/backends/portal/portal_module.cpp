// Opening the portal module (portal_module.h) and its backend row.
#include "platform/screen_capture/stand_in/backends/portal/portal_module.h"

#include "platform/screen_capture/stand_in/engine/backend_module.h"
#include "platform/screen_capture/stand_in/engine/backend_table.h"

namespace VANTRELL_SCREEN_CAPTURE {

// A null entry point returns null at once, with reason left as BackendModuleEntry set it.
std::shared_ptr<SourceBackend> OpenPortalBackend(const BackendContext& context,
                                                 std::string& reason) {
  auto open = reinterpret_cast<PortalModuleOpenFunction>(
      BackendModuleEntry(kPortalModuleFile, kPortalModuleEntry, reason));
  if (open == nullptr) return nullptr;
  // The log is lent by address, so context.log must outlive every backend this opens; the version
  // lets a stale module refuse.
  const PortalModuleContext moduleContext{kPortalModuleVersion, &context.log};
  // shared_ptr takes ownership and deletes the backend when the last copy goes, which disconnects
  // it. A null result gives an empty pointer.
  return std::shared_ptr<SourceBackend>(open(&moduleContext, &reason));
}

}  // namespace VANTRELL_SCREEN_CAPTURE
