// What a share points at, as the area a grab reads: a monitor (waiting a
// moment while the layout changes) or a window (its Composite pixmap, else its
// visible part of the root); why a share ends.
//
// Threads and lock: Grab comes from the capture thread for a share's tracked
// grabs and from host or thumbnail worker threads for thumbnails; it takes
// m_mutex and starts a request sequence. The Locked helpers expect it held.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/screen_capture/stand_in/backends/x11/xcb_backend.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace x11 {

namespace {

// How long a shared monitor may be missing from the layout before its share
// ends.
constexpr auto kMonitorGoneAfter = std::chrono::seconds(1);

}  // namespace

GrabResult XcbBackend::GrabDesktopLocked(const ShareTarget& target, const GrabRequest& request,
                                         Picture& picture, GrabReport& report) {
  bool answered = false;
  const std::vector<DesktopInfo> desktops = MonitorsLocked(&answered);
  // Only a list the server answered in full says a monitor is missing.
  if (!answered) return GrabResult::kNoFrame;
  const auto found = std::find_if(desktops.begin(), desktops.end(),
                                  [&](const DesktopInfo& d) { return d.desktopId == target.id; });
  if (found == desktops.end()) {
    // A layout change may take a monitor away and set it again (RandR replaces
    // a monitor that way): a share waits a moment, showing nothing, before it
    // takes the monitor for removed. Its id never names another monitor.
    if (!request.tracked) return GrabResult::kSourceGone;
    const auto now = std::chrono::steady_clock::now();
    if (!(m_missing == target)) {
      m_missing = target;
      m_missingSince = now;
    }
    return now - m_missingSince >= kMonitorGoneAfter ? GrabResult::kSourceGone
                                                     : GrabResult::kNoFrame;
  }
  if (request.tracked) m_missing = ShareTarget{};
  // A monitor may reach past the root while the layout changes: read what is there.
  Area area;
  if (!OnRootLocked({found->left, found->top, found->width, found->height}, area))
    return GrabResult::kNoFrame;
  area.watched = m_root;
  area.watchedX = area.x;
  area.watchedY = area.y;
  area.desktop = true;
  return GrabAreaLocked(target, area, request, picture, report);
}

GrabResult XcbBackend::GrabWindowLocked(const ShareTarget& target, const GrabRequest& request,
                                        Picture& picture, GrabReport& report) {
  const auto window = static_cast<xcb_window_t>(target.id);
  Rect rect;
  bool viewable = false;
  switch (WindowRectLocked(window, rect, viewable)) {
    case Answer::kAnswered:
      break;
    case Answer::kRefused:
      return GrabResult::kSourceGone;
    case Answer::kLate:
      return GrabResult::kNoFrame;
  }
  if (!viewable) return GrabResult::kNoFrame;  // unmapped or minimised: no pixels
  if (rect.width < 1 || rect.height < 1) return GrabResult::kNoFrame;
  xcb_generic_error_t* raw = nullptr;
  Reply<xcb_get_geometry_reply_t> geometry(static_cast<xcb_get_geometry_reply_t*>(
      AwaitLocked((m_x.xcb_get_geometry(m_pConnection, window)).sequence, &raw)));
  const Error geometryError(raw);
  if (geometry == nullptr) {
    return geometryError != nullptr && isGoneCode(geometryError->error_code)
               ? GrabResult::kSourceGone
               : GrabResult::kNoFrame;
  }
  if (geometry->depth != 24 && geometry->depth != 32) {
    LogOnce(fmt::format("depth-{:x}", window), 4,
            fmt::format("x11: window 0x{:x} has depth {}: not captured", window, geometry->depth));
    return GrabResult::kNoFrame;
  }
  if (m_composite) {
    auto known = m_redirected.find(window);
    const bool redirectedBefore = known != m_redirected.end();
    if (!redirectedBefore) {
      bool answered = false;
      Error error(CheckLocked(m_x.xcb_composite_redirect_window_checked(
                                  m_pConnection, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC),
                              answered));
      if (!answered) return GrabResult::kNoFrame;
      if (error != nullptr && isGoneCode(error->error_code)) return GrabResult::kSourceGone;
      // BadAccess: another client redirects it by hand; its pixmap is still there.
      known = m_redirected.emplace(window, error == nullptr).first;
      // A thumbnail leaves the window as it found it (Grab undoes this).
      if (!request.tracked && known->second) m_grabRedirected = window;
    }
    // Named for each frame (a resize or a new mapping makes a new pixmap),
    // always under the one id, freed again after the grab.
    if (m_framePixmap == 0) m_framePixmap = m_x.xcb_generate_id(m_pConnection);
    const xcb_pixmap_t pixmap = m_framePixmap;
    bool answered = false;
    Error error(CheckLocked(
        m_x.xcb_composite_name_window_pixmap_checked(m_pConnection, window, pixmap), answered));
    if (!answered) {
      m_x.xcb_free_pixmap(m_pConnection, pixmap);
      return GrabResult::kNoFrame;
    }
    if (error == nullptr) {
      Area area;
      area.drawable = pixmap;
      area.x = geometry->border_width;
      area.y = geometry->border_width;
      area.width = geometry->width;
      area.height = geometry->height;
      area.origin = rect;
      area.watched = window;
      const GrabResult result = GrabAreaLocked(target, area, request, picture, report);
      m_x.xcb_free_pixmap(m_pConnection, pixmap);
      if (result != GrabResult::kNoFrame) return result;
      if (!Lost().empty()) return GrabResult::kSourceGone;
    } else if (isGoneCode(error->error_code)) {
      return GrabResult::kSourceGone;
    } else if (error->error_code == kBadMatch && redirectedBefore && known->second) {
      // Our redirection went with the window it was made for: the id (viewable
      // a moment ago) now names another window, never taken for the old one.
      return GrabResult::kSourceGone;
    }
  }
  // Without Composite: the window's visible area on the root, clipped to it.
  Area area;
  if (!OnRootLocked(rect, area)) return GrabResult::kNoFrame;
  return GrabAreaLocked(target, area, request, picture, report);
}

bool XcbBackend::OnRootLocked(const Rect& rect, Area& area) {
  const Rect root = RootRectLocked();
  const int64_t x0 = std::max<int64_t>(rect.left, 0);
  const int64_t y0 = std::max<int64_t>(rect.top, 0);
  const int64_t x1 = std::min(rect.left + rect.width, root.width);
  const int64_t y1 = std::min(rect.top + rect.height, root.height);
  if (x1 <= x0 || y1 <= y0) return false;
  area.drawable = m_root;
  area.x = static_cast<int>(x0);
  area.y = static_cast<int>(y0);
  area.width = static_cast<int>(x1 - x0);
  area.height = static_cast<int>(y1 - y0);
  area.origin = {x0, y0, x1 - x0, y1 - y0};
  return true;
}

GrabResult XcbBackend::Grab(const ShareTarget& target, const GrabRequest& request, Picture& picture,
                            GrabReport& report) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!BeginLocked() && Lost().empty()) return GrabResult::kNoFrame;  // late: the share goes on
  GrabResult result = GrabResult::kSourceGone;
  if (Lost().empty()) {
    result = target.kind == SourceKind::kDesktop
                 ? GrabDesktopLocked(target, request, picture, report)
                 : GrabWindowLocked(target, request, picture, report);
  }
  if (!Lost().empty()) {
    result = GrabResult::kSourceGone;
  } else if (result == GrabResult::kSourceGone && m_gaveUp) {
    // A reply came late in the same grab: whatever looked gone may only have
    // been unanswered. The next answered grab decides.
    result = GrabResult::kNoFrame;
  }
  if (m_grabRedirected != XCB_WINDOW_NONE) {
    m_x.xcb_composite_unredirect_window(m_pConnection, m_grabRedirected,
                                        XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    m_redirected.erase(m_grabRedirected);
    m_grabRedirected = XCB_WINDOW_NONE;
    FlushLocked();
  }
  if (result == GrabResult::kSourceGone) {
    // The server dropped its redirection with it; its id may come back for
    // another window, which is then redirected afresh.
    if (target.kind == SourceKind::kWindow)
      m_redirected.erase(static_cast<xcb_window_t>(target.id));
    if (request.tracked) StopWatchingLocked();
    report.why = Lost();
    if (report.why.empty()) {
      report.why = target.kind == SourceKind::kDesktop
                       ? fmt::format("monitor {} was removed", Ids().NameOf(target.id))
                       : fmt::format("window 0x{:x} is gone", static_cast<uint32_t>(target.id));
    }
  }
  return result;
}

void XcbBackend::ShareEnded() noexcept {
  std::lock_guard<std::mutex> lock(m_mutex);
  StopWatchingLocked();
  if (m_damageRegion != 0) {
    m_x.xcb_xfixes_destroy_region(m_pConnection, m_damageRegion);
    m_x.xcb_xfixes_select_cursor_input(m_pConnection, m_root, 0);
    m_damageRegion = 0;  // made again, with the selection, by the next share's watch
  }
  for (const auto& [window, ours] : m_redirected) {
    // A window that is gone gives an error event, read and dropped later.
    if (ours) {
      m_x.xcb_composite_unredirect_window(m_pConnection, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
  }
  m_redirected.clear();
  m_missing = ShareTarget{};
  FlushLocked();
}

}  // namespace x11
}  // namespace VANTRELL_SCREEN_CAPTURE
