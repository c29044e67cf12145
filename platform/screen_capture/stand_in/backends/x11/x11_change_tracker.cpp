// The X11 backend's change tracker: a Damage object on the watched window and
// the root's cursor notices, read as queued events; the damage taken as the
// region a share's grab reads again; and the share's wait between grabs, which
// sleeps on the connection until one of those notices arrives.
//
// Threads and lock: with m_mutex held, in grabs. Watching follows the share's
// tracked grabs (the capture thread); every grab drains the events.
// StopWatchingLocked also runs from the destructor, when no other thread has
// the backend. WaitForChange runs on the capture thread and takes m_mutex only
// to read what arrived, never while it sleeps; WakeChangeWait, from any
// thread, only writes the eventfd.
#include <poll.h>

#include <algorithm>
#include <chrono>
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

bool XcbBackend::NoticeArrivedLocked() {
  bool notice = false;
  while (xcb_generic_event_t* event = m_x.xcb_poll_for_event(m_pConnection)) {
    const uint8_t type = event->response_type & 0x7F;
    // Errors (0) are answers to requests of ours, such as destroying a
    // damage object whose window went; every event we select is a notice.
    if (type != 0) notice = true;
    if (m_xfixesFirstEvent != 0 && type == m_xfixesFirstEvent + XCB_XFIXES_CURSOR_NOTIFY) {
      m_cursorNotified = true;
    }
    std::free(event);
  }
  return notice;
}

bool XcbBackend::PointerMovedLocked() {
  // A server that left our requests unread gets no more: the grab finds out.
  if (!BeginLocked()) return true;
  Reply<xcb_query_pointer_reply_t> pointer(static_cast<xcb_query_pointer_reply_t*>(
      AwaitLocked((m_x.xcb_query_pointer(m_pConnection, m_root)).sequence, nullptr)));
  // No answer: the grab that follows finds out what the server does.
  if (pointer == nullptr) return true;
  return pointer->root_x != m_pointerX || pointer->root_y != m_pointerY;
}

ChangeWait XcbBackend::WaitForChange(const ChangeWatch& watch) noexcept {
  using Clock = std::chrono::steady_clock;
  if (m_wakeEvent < 0) return ChangeWait::kCannotTell;
  int descriptor = -1;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_tracking || m_damageId == 0) return ChangeWait::kCannotTell;  // nothing watched
    if (m_x.xcb_connection_has_error(m_pConnection) != 0) return ChangeWait::kChanged;
    if (NoticeArrivedLocked()) return ChangeWait::kChanged;
    descriptor = m_x.xcb_get_file_descriptor(m_pConnection);
  }
  const bool pointer = watch.pointer && m_pointerDrawn;
  Clock::time_point nextPointerLook = Clock::now() + watch.pointerPeriod;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= watch.deadline) return ChangeWait::kTimedOut;
    // Another thread's request may read a notice off the socket into XCB's
    // queue while this one sleeps, so the queue is looked at every 100 ms.
    Clock::time_point until = std::min(watch.deadline, now + std::chrono::milliseconds(100));
    if (pointer) until = std::min(until, nextPointerLook);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    pollfd watched[2] = {{m_wakeEvent, POLLIN, 0}, {descriptor, POLLIN, 0}};
    const int ready = poll(watched, 2, static_cast<int>(std::max<int64_t>(0, wait.count())));
    if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      (void)!read(m_wakeEvent, &count, sizeof count);
      return ChangeWait::kWoken;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_tracking || m_x.xcb_connection_has_error(m_pConnection) != 0) {
      return ChangeWait::kChanged;  // the grab that follows says what happened
    }
    if (NoticeArrivedLocked()) return ChangeWait::kChanged;
    if (pointer && Clock::now() >= nextPointerLook) {
      if (PointerMovedLocked()) return ChangeWait::kChanged;
      nextPointerLook = Clock::now() + watch.pointerPeriod;
    }
  }
}

void XcbBackend::WakeChangeWait() noexcept {
  if (m_wakeEvent < 0) return;
  const uint64_t one = 1;
  (void)!write(m_wakeEvent, &one, sizeof one);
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
