// The X11 backend's frame composer: one grab of an area into the caller's
// picture. For a share, the changed region (damage, the cursor's and the
// ignored windows' old and new places) is read again and the rest kept; then
// ignored windows are filled grey and the cursor blended over.
//
// Threads and lock: with m_mutex held, on the grabbing thread: the capture
// thread for a share's tracked grabs (the only one that touches m_tracked),
// host or thumbnail worker threads for thumbnails.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/screen_capture/stand_in/backends/x11/xcb_backend.h"
#include "platform/screen_capture/stand_in/shared/picture_ops.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace x11 {

namespace {

// What ignored windows leave in a desktop frame.
constexpr uint32_t kIgnoredFill = 0xFF808080u;

}  // namespace

Region XcbBackend::IgnoredRectsLocked(const IgnoreMatcher& ignored, const Rect& origin) {
  std::vector<xcb_window_t> targets(ignored.Handles().begin(), ignored.Handles().end());
  if (ignored.MatchesByName()) {
    const std::vector<DesktopInfo> desktops;
    for (xcb_window_t window : TopLevelsLocked()) {
      SourceWindow described;
      if (!DescribeLocked(window, desktops, described)) continue;
      if (ignored.MatchesName(described.processId, described.title)) targets.push_back(window);
    }
  }
  Region rects;
  for (xcb_window_t window : targets) {
    Rect rect;
    bool viewable = false;
    if (WindowRectLocked(window, rect, viewable) != Answer::kAnswered || !viewable) continue;
    rects.push_back({static_cast<int>(rect.left - origin.left),
                     static_cast<int>(rect.top - origin.top), static_cast<int>(rect.width),
                     static_cast<int>(rect.height)});
  }
  return rects;
}

namespace {

bool SameRect(const PixelRect& a, const PixelRect& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

bool SameRegion(const Region& a, const Region& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameRect);
}

bool SameIgnored(const std::vector<IgnoredWindow>& a, const std::vector<IgnoredWindow>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(IgnoredWindow)) == 0);
}

}  // namespace

GrabResult XcbBackend::GrabAreaLocked(const ShareTarget& target, const Area& area,
                                      const GrabRequest& request, Picture& picture,
                                      GrabReport& report) {
  const bool watch = request.tracked && m_damage && area.watched != XCB_WINDOW_NONE;
  if (request.tracked && !watch) StopWatchingLocked();
  // Events are read by any grab, the cursor notice kept for the share's.
  m_cursorNotified = DrainEventsLocked() || m_cursorNotified;
  const bool cursorNotified = watch && m_cursorNotified;
  if (watch) m_cursorNotified = false;
  const IgnoreMatcher ignored(*request.ignored);
  const Region ignoredRects =
      area.desktop && !ignored.Empty() ? IgnoredRectsLocked(ignored, area.origin) : Region{};
  Reply<xcb_xfixes_get_cursor_image_reply_t> cursor;
  PixelRect cursorRect;
  if (request.drawCursor && m_xfixes) {
    cursor.reset(static_cast<xcb_xfixes_get_cursor_image_reply_t*>(
        AwaitLocked((m_x.xcb_xfixes_get_cursor_image(m_pConnection)).sequence, nullptr)));
    const uint64_t pixels = cursor != nullptr ? uint64_t{cursor->width} * cursor->height : 0;
    // length: 4-byte units after the header.
    if (pixels == 0 || cursor->length < pixels) {
      cursor.reset();
    } else {
      cursorRect = {static_cast<int>(cursor->x - cursor->xhot - area.origin.left),
                    static_cast<int>(cursor->y - cursor->yhot - area.origin.top), cursor->width,
                    cursor->height};
    }
  }

  bool whole = true;
  Region changed;
  if (watch) {
    if (m_watched != area.watched) WatchLocked(area.watched);
    whole = !m_tracking || !(m_tracked.target == target) || picture.width != area.width ||
            picture.height != area.height || m_tracked.origin.left != area.origin.left ||
            m_tracked.origin.top != area.origin.top || m_tracked.drawCursor != request.drawCursor ||
            !SameIgnored(m_tracked.ignored, *request.ignored);
    // Taken before the read: what changes in between is read now and again next time.
    changed = TakeDamageLocked(area);
  }
  if (!whole) {
    const bool damaged = !changed.empty();
    // The pointer and the grey fills are drawn over the screen's pixels: where
    // they were and where they are now is read again when anything moved.
    if (request.drawCursor &&
        (damaged || cursorNotified || !SameRect(cursorRect, m_tracked.cursor))) {
      changed.push_back(m_tracked.cursor);
      changed.push_back(cursorRect);
    }
    if (damaged || !SameRegion(ignoredRects, m_tracked.ignoredRects)) {
      changed.insert(changed.end(), m_tracked.ignoredRects.begin(), m_tracked.ignoredRects.end());
      changed.insert(changed.end(), ignoredRects.begin(), ignoredRects.end());
    }
    Region clipped;
    for (const PixelRect& rect : changed) {
      const PixelRect r = ClipRect(rect, area.width, area.height);
      if (r.width > 0) clipped.push_back(r);
    }
    changed = std::move(clipped);
    if (changed.empty()) return GrabResult::kUnchanged;
  }

  bool gone = false;
  const uint8_t* data = nullptr;
  if (whole) {
    if (!FetchLocked(area.drawable, area.x, area.y, area.width, area.height, data, gone)) {
      m_tracking = false;
      return gone ? GrabResult::kSourceGone : GrabResult::kNoFrame;
    }
    CopyOpaque(data, area.width * 4, area.width, area.height, picture);
    report.updated = WholePicture(picture);
  } else {
    // One read of the rectangle around the changes; only the changes are copied.
    const PixelRect box = BoundingBox(changed);
    if (!FetchLocked(area.drawable, area.x + box.left, area.y + box.top, box.width, box.height,
                     data, gone)) {
      m_tracking = false;
      return gone ? GrabResult::kSourceGone : GrabResult::kNoFrame;
    }
    CopyOpaqueRegion(data, box.width * 4, box.left, box.top, changed, picture);
    report.updated = std::move(changed);
  }
  for (const PixelRect& rect : ignoredRects) {
    FillRect(picture, rect.left, rect.top, rect.width, rect.height, kIgnoredFill);
  }
  if (cursor != nullptr) {
    BlendPremultiplied(picture, cursorRect.left, cursorRect.top,
                       m_x.xcb_xfixes_get_cursor_image_cursor_image(cursor.get()), cursor->width,
                       cursor->height);
  }
  if (watch) {
    m_tracking = true;
    m_tracked.target = target;
    m_tracked.origin = area.origin;
    m_tracked.drawCursor = request.drawCursor;
    m_tracked.ignored = *request.ignored;
    m_tracked.cursor = cursor != nullptr ? cursorRect : PixelRect{};
    m_pointerDrawn = cursor != nullptr;
    if (cursor != nullptr) {
      m_pointerX = cursor->x;
      m_pointerY = cursor->y;
    }
    m_tracked.ignoredRects = ignoredRects;
  }
  return GrabResult::kFrame;
}

}  // namespace x11
}  // namespace VANTRELL_SCREEN_CAPTURE
