// Where the stand-in's pictures come from: one small interface over the
// synthetic screen, the X11 display (Linux) and GDI (Windows). The engine owns
// one backend, chosen at Initialize from the table of backend_table.h; shares,
// lists, thumbnails and icons all go through it. Backends paint or grab and say
// what changed; pacing, scaling to the resolution limit, format conversion,
// dropping unchanged pictures and the listener stay in the engine and the
// session.
//
// Threads: a backend is called from host threads (lists, thumbnails, icons,
// share starts), the thumbnail worker thread and one share's capture thread at
// a time, possibly all at once; each backend serialises its own requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen_capture/screen_capture.h"

namespace VANTRELL_SCREEN_CAPTURE {

enum class SourceKind : int32_t { kNone = 0, kDesktop = 1, kWindow = 2 };

struct ShareTarget {
  SourceKind kind = SourceKind::kNone;
  int id = 0;
};

inline bool operator==(const ShareTarget& a, const ShareTarget& b) {
  return a.kind == b.kind && a.id == b.id;
}

// width × height pixels of 0xFFRRGGBB (bytes B, G, R, 0xFF in memory), rows of
// width pixels, top row first. The fourth byte is always 0xFF: readers may take
// it for alpha.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  void Resize(int w, int h) {
    width = w;
    height = h;
    pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  }
};

// A rectangle of a picture, in its pixels: [left, left + width) × [top, top +
// height).
struct PixelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The parts of a picture that changed since the previous grab: rectangles
// inside the picture, which may overlap.
using Region = std::vector<PixelRect>;

// A window as a backend lists it, with its own copies of the texts.
struct SourceWindow {
  int32_t windowId = 0;
  int32_t processId = 0;
  int32_t desktopId = 0;
  std::u16string title;
  std::u16string appName;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// How long a person has to answer a system sharing dialog.
inline constexpr std::chrono::milliseconds kDialogLimit{60'000};

// What one grab should show.
struct GrabRequest {
  bool drawCursor = false;
  // Desktop grabs: windows to leave out (filled). Never null.
  const std::vector<IgnoredWindow>* ignored = nullptr;
  // The size the engine scales the picture to afterwards (0 = the source's): a
  // backend that paints may paint at it directly.
  uint32_t maxPixels = 0;
  // Thumbnails: the box the picture is fitted into (0 = none).
  int boxWidth = 0;
  int boxHeight = 0;
  // A share's grab: picture holds what the previous tracked grab of the same
  // target left there, and the backend may update only what changed and answer
  // kUnchanged. Only one share tracks at a time. Untracked grabs (thumbnails)
  // always paint the whole picture and leave the share's tracking alone.
  bool tracked = false;
  // A share that waits on a person (a system sharing dialog) ends when no
  // answer came this long after it asked.
  std::chrono::milliseconds dialogLimit = kDialogLimit;
};

enum class GrabResult {
  kFrame,       // picture holds the source; the report says which parts changed
  kUnchanged,   // picture holds the source as before: nothing changed
  kNoFrame,     // nothing this time (unmapped window, source briefly unlisted,
                // a late reply); picture may be anything
  kSourceGone,  // the source or the display is gone for good: the share ends
};

// How a wait for a change of a share's source ended.
enum class ChangeWait {
  kChanged,     // the source gave notice that something may have changed
  kTimedOut,    // the deadline came first
  kWoken,       // WakeChangeWait ended it early
  kCannotTell,  // the backend has no notice to wait on: sample at the rate
};

// What a wait for change watches besides the source's own notices.
struct ChangeWatch {
  // The pointer is drawn into the frames: its moves count as changes, looked
  // at every pointerPeriod (nothing tells of a moving pointer).
  bool pointer = false;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::microseconds pointerPeriod{0};
};

// What a grab says besides its result.
struct GrabReport {
  // kFrame: the rectangles of picture that differ from what it held before.
  // The whole picture when the backend cannot tell, when the size changed or
  // when the grab was not tracked.
  Region updated;
  // kSourceGone: why, for the host's log and VtCaptureLastStopReason, e.g.
  // "window 0x20000c is gone".
  std::string why;
};

class SourceBackend {
 public:
  virtual ~SourceBackend() = default;
  // Its row's name in the backend table. [any thread]
  virtual const char* Name() const noexcept = 0;
  // The sources now, in list order. May throw. [any thread]
  virtual std::vector<DesktopInfo> Desktops() = 0;
  virtual std::vector<SourceWindow> Windows() = 0;
  // The picture a share of a listed desktop delivers, in pixels: the listed
  // size is in the compositor's layout units, which differ on a scaled or
  // turned output. False when it is not listed. The listed size unless a
  // backend says otherwise. May throw. [any thread]
  virtual bool DesktopPixelSize(int desktopId, int& width, int& height);
  // Whether a share of the source may start. [host thread]
  virtual bool HasDesktop(int desktopId);
  virtual bool HasWindow(int windowId);
  // The window's icon as a 32 × 32 picture; false when it has none. [host
  // thread, thumbnail worker thread]
  virtual bool Icon(int windowId, Picture& icon) = 0;
  // One picture of target into picture, which stays the caller's. May throw.
  // [capture thread for tracked grabs; host or thumbnail worker thread for
  // thumbnails]
  virtual GrabResult Grab(const ShareTarget& target, const GrabRequest& request, Picture& picture,
                          GrabReport& report) = 0;
  // The share that made tracked grabs has ended: what the backend kept for it
  // (a portal session, a stream) is released. Never throws. [capture thread,
  // its last call]
  virtual void ShareEnded() noexcept {}
  // Waits until the tracked share's source may have changed since its last
  // grab, watch.deadline passes or WakeChangeWait is called; kCannotTell at
  // once when the backend gets no notice of change. Never throws.
  // [capture thread, between tracked grabs]
  virtual ChangeWait WaitForChange(const ChangeWatch& watch) noexcept {
    (void)watch;
    return ChangeWait::kCannotTell;
  }
  // Ends a WaitForChange running now, or the next one, at once. [any thread]
  virtual void WakeChangeWait() noexcept {}
  // Why the backend can no longer serve (its display went away), else "".
  // [any thread]
  virtual std::string Lost() { return {}; }
};

// A backend's log lines: level as the log callback's, message valid during
// the call. [any thread]
using BackendLog = std::function<void(int level, const std::string& message)>;

}  // namespace VANTRELL_SCREEN_CAPTURE
