// What the backend tests say about a grab: the changed region as text for a
// failure message, whether it covers a rectangle, and a pixel of the kept
// picture.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/screen_capture/stand_in/shared/source_backend.h"

namespace VANTRELL_TEST {

inline std::string ShowRegion(const VANTRELL_SCREEN_CAPTURE::Region& region) {
  std::string text;
  for (const VANTRELL_SCREEN_CAPTURE::PixelRect& r : region) {
    text += fmt::format("({},{} {}x{})", r.left, r.top, r.width, r.height);
  }
  return text;
}

// Every pixel of rect lies in some rectangle of region.
inline bool RegionCovers(const VANTRELL_SCREEN_CAPTURE::Region& region,
                         const VANTRELL_SCREEN_CAPTURE::PixelRect& rect) {
  for (int y = rect.top; y < rect.top + rect.height; ++y) {
    for (int x = rect.left; x < rect.left + rect.width; ++x) {
      bool inside = false;
      for (const VANTRELL_SCREEN_CAPTURE::PixelRect& r : region) {
        inside |= x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
      }
      if (!inside) return false;
    }
  }
  return true;
}

// The picture's pixel at x, y as 0xRRGGBB.
inline uint32_t PixelAt(const VANTRELL_SCREEN_CAPTURE::Picture& picture, int x, int y) {
  return picture.pixels[static_cast<std::size_t>(y) * picture.width + x] & 0xFFFFFFu;
}

}  // namespace VANTRELL_TEST
