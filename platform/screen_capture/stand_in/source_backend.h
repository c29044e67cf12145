// Where the stand-in's pictures come from: one small interface over the
// synthetic screen, the X11 display (Linux) and GDI (Windows). The engine owns
// one backend, chosen at Initialize; shares, lists, thumbnails and icons all go
// through it. Backends paint or grab; pacing, scaling to the resolution limit,
// format conversion and the listener stay in the engine and the session.
#pragma once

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

// What one grab should show.
struct GrabRequest {
  bool drawCursor = false;
  // Desktop grabs: windows to leave out (filled). Never null.
  const std::vector<IgnoredWindow>* ignored = nullptr;
  // The size the engine scales the picture to afterwards (0 = the source's): a
  // backend that paints may paint at it directly.
  uint32_t maxPixels = 0;
  int boxWidth = 0;
  int boxHeight = 0;
  // The synthetic screen's moving picture; real backends ignore these.
  uint64_t frameNumber = 0;
  bool drawMark = false;
  bool black = false;
};

enum class GrabResult {
  kFrame,       // picture holds the source
  kNoFrame,     // nothing this time (unmapped window, source briefly unlisted)
  kSourceGone,  // the source or the display is gone for good: the share ends
};

class SourceBackend {
 public:
  virtual ~SourceBackend() = default;
  // "synthetic", "x11" or "gdi". [any thread]
  virtual const char* Name() const noexcept = 0;
  // The sources now, in list order. May throw. [any thread]
  virtual std::vector<DesktopInfo> Desktops() = 0;
  virtual std::vector<SourceWindow> Windows() = 0;
  virtual bool HasDesktop(int desktopId);
  virtual bool HasWindow(int windowId);
  // The window's icon as a 32 × 32 picture; false when it has none. [any thread]
  virtual bool Icon(int windowId, Picture& icon) = 0;
  // One picture of target. May throw. [capture thread, or host thread for
  // thumbnails]
  virtual GrabResult Grab(const ShareTarget& target, const GrabRequest& request,
                          Picture& picture) = 0;
  // Why the backend can no longer serve (its display went away), else "".
  virtual std::string Lost() { return {}; }
};

// Backend selection at Initialize, from VT_SCREEN_CAPTURE.
enum class BackendChoice { kAuto, kSynthetic, kX11, kGdi };

// Parses the variable's value; empty or absent is kAuto. False for an unknown
// value.
bool ParseBackendChoice(const char* value, BackendChoice& choice);

// A backend's log lines: level as the log callback's, message valid during
// the call. [any thread]
using BackendLog = std::function<void(int level, const std::string& message)>;

// Opens the X11 backend on $DISPLAY (null with the reason when it cannot serve:
// no libraries, no display, a visual it cannot read, or not built for this
// platform). Auto takes X11 exactly when this succeeds.
std::unique_ptr<SourceBackend> OpenX11Backend(const BackendLog& log, std::string& reason);
// Opens the GDI backend (Windows builds), else null with the reason.
std::unique_ptr<SourceBackend> OpenGdiBackend(const BackendLog& log, std::string& reason);

}  // namespace VANTRELL_SCREEN_CAPTURE
