// The X11 backend's change tracker: a Damage object on the watched window and
// the root's cursor notices, read as queued events; the damage taken as the
// region a share's grab reads again.
//
// Threads and lock: with m_mutex held, in grabs. Watching follows the share's
// tracked grabs (the capture thread); every grab drains the events.
// StopWatchingLocked also runs from the destructor, when no other thread has
// the backend.
#include <cstdint>
#include <cstdlib>

#include "platform/screen_capture/stand_in/backends/x11/xcb_backend.h"
#include "platform/screen_capture/stand_in/shared/picture_ops.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace x11 {

void XcbBackend::WatchLocked(xcb_window_t window) {
  StopWatchingLocked();
  if (m_damageRegion == 0) {
    m_damageRegion = m_x.xcb_generate_id(m_pConnection);
    m_x.xcb_xfixes_create_region(m_pConnection, m_damageRegion, 0, nullptr);
    m_x.xcb_xfixes_select_cursor_input(m_pConnection, m_root,
                                       XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  }
  m_damageId = m_x.xcb_generate_id(m_pConnection);
  m_x.xcb_damage_create(m_pConnection, m_damageId, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  m_watched = window;
}

void XcbBackend::StopWatchingLocked() {
  // A window's damage object goes with the window: destroying it again gives
  // an error event, which DrainEventsLocked reads and drops.
  if (m_damageId != 0) m_x.xcb_damage_destroy(m_pConnection, m_damageId);
  m_damageId = 0;
  m_watched = XCB_WINDOW_NONE;
  m_tracking = false;
}

bool XcbBackend::DrainEventsLocked() {
  bool cursorChanged = false;
  while (xcb_generic_event_t* event = m_x.xcb_poll_for_event(m_pConnection)) {
    const uint8_t type = event->response_type & 0x7F;
    if (m_xfixesFirstEvent != 0 && type == m_xfixesFirstEvent + XCB_XFIXES_CURSOR_NOTIFY) {
      cursorChanged = true;
    }
    std::free(event);
  }
  return cursorChanged;
}

Region XcbBackend::TakeDamageLocked(const Area& area) {
  m_x.xcb_damage_subtract(m_pConnection, m_damageId, XCB_NONE, m_damageRegion);
  Reply<xcb_xfixes_fetch_region_reply_t> reply(static_cast<xcb_xfixes_fetch_region_reply_t*>(
      AwaitLocked((m_x.xcb_xfixes_fetch_region(m_pConnection, m_damageRegion)).sequence, nullptr)));
  Region damaged;
  if (reply == nullptr) {
    // No answer: all of it may have changed.
    damaged.push_back({0, 0, area.width, area.height});
    return damaged;
  }
  const xcb_rectangle_t* rects = m_x.xcb_xfixes_fetch_region_rectangles(reply.get());
  const int count = m_x.xcb_xfixes_fetch_region_rectangles_length(reply.get());
  for (int i = 0; i < count; ++i) {
    const PixelRect rect = ClipRect(
        {rects[i].x - area.watchedX, rects[i].y - area.watchedY, rects[i].width, rects[i].height},
        area.width, area.height);
    if (rect.width > 0) damaged.push_back(rect);
  }
  return damaged;
}

}  // namespace x11
}  // namespace VANTRELL_SCREEN_CAPTURE
