// The stand-in's synthetic screen: the desktops and windows it pretends to see,
// and the pictures it paints of them. A picture is width × height pixels of
// 0xAARRGGBB, which little-endian memory holds as the bytes B, G, R, A.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_capture/screen_capture.h"
#include "platform/screen_capture/stand_in/shared/ignore_matcher.h"
#include "platform/screen_capture/stand_in/shared/source_backend.h"

namespace VANTRELL_SCREEN_CAPTURE {

static_assert(std::endian::native == std::endian::little, "pictures are handed out as BGRA bytes");

// A window with its own copies of the texts.
using SyntheticWindow = SourceWindow;

struct ScreenModel {
  std::vector<DesktopInfo> desktops;
  std::vector<SyntheticWindow> windows;

  // Desktops 1 and 2, windows 101 to 105.
  static ScreenModel Defaults();
  const DesktopInfo* FindDesktop(int desktopId) const;
  const SyntheticWindow* FindWindow(int windowId) const;
};

// Sizes every source must keep to, in pixels on each side.
inline constexpr int kMaxSourceSide = 16384;

// What a picture shows besides its source.
struct PaintOptions {
  uint64_t frameNumber = 0;  // moves the picture; its low 32 bits go into the mark
  bool moving = true;        // the moving square and pointer; false: a still screen
  bool drawCursor = false;
  bool drawMark = false;
};

// Paints desktop at width × height pixels (the desktop scaled to that size):
// its background and the windows on it, leaving out the ignored ones.
void PaintDesktop(const DesktopInfo& desktop, const std::vector<SyntheticWindow>& windows,
                  const IgnoreMatcher& ignored, const PaintOptions& options, int width, int height,
                  uint32_t* pixels);
// Paints one window scaled to width × height.
void PaintWindow(const SyntheticWindow& window, const PaintOptions& options, int width, int height,
                 uint32_t* pixels);

}  // namespace VANTRELL_SCREEN_CAPTURE
