/*
 * Default lookups over the backend's own lists: each call takes a fresh Desktops() or Windows()
 * list and scans it in order, so anything those throw reaches the caller.
 */
#include "platform/screen_capture/stand_in/shared/source_backend.h"

namespace VANTRELL_SCREEN_CAPTURE {

bool SourceBackend::HasDesktop(int desktopId) {
  for (const DesktopInfo& desktop : Desktops()) {
    if (desktop.desktopId == desktopId) return true;
  }
  return false;
}

// width and height are left untouched when the id is not listed.
bool SourceBackend::DesktopPixelSize(int desktopId, int& width, int& height) {
  for (const DesktopInfo& desktop : Desktops()) {
    if (desktop.desktopId != desktopId) continue;
    width = desktop.width;
    height = desktop.height;
    return true;
  }
  return false;
}

bool SourceBackend::HasWindow(int windowId) {
  for (const SourceWindow& window : Windows()) {
    if (window.windowId == windowId) return true;
  }
  return false;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
