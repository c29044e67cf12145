// What the display tests read from the plug-in's frames: the last I420 frame
// of callback A, copied out of the call, and the BT.601 values a solid colour
// converts to.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/calling_convention.h"

namespace VANTRELL_TEST {

// The last frame callback A delivered, copied out of the call.
struct LatestFrame {
  std::mutex mutex;
  int64_t count = 0;
  int width = 0;
  int height = 0;
  int strideY = 0, strideU = 0, strideV = 0;
  std::vector<uint8_t> y, u, v;
  std::vector<std::chrono::steady_clock::time_point> arrivals;  // of every frame

  static LatestFrame& Instance() {
    static LatestFrame frame;
    return frame;
  }
  static void VANTRELL_CALL Callback(int64_t, int64_t width, int64_t height, int64_t strideY,
                                     int64_t strideU, int64_t strideV, const char* y, const char* u,
                                     const char* v) {
    LatestFrame& f = Instance();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.width = static_cast<int>(width);
    f.height = static_cast<int>(height);
    f.strideY = static_cast<int>(strideY);
    f.strideU = static_cast<int>(strideU);
    f.strideV = static_cast<int>(strideV);
    const auto chroma = static_cast<size_t>((height + 1) / 2);
    f.y.assign(y, y + strideY * height);
    f.u.assign(u, u + static_cast<size_t>(strideU) * chroma);
    f.v.assign(v, v + static_cast<size_t>(strideV) * chroma);
    ++f.count;
    f.arrivals.push_back(std::chrono::steady_clock::now());
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    count = 0;
    width = height = 0;
    arrivals.clear();
  }
  // The capture thread writes every field: read them only under the lock.
  template <typename Reader>
  auto Read(Reader reader) {
    std::lock_guard<std::mutex> lock(mutex);
    return reader(static_cast<const LatestFrame&>(*this));
  }
};

struct Yuv {
  int y, u, v;
};

// BT.601, limited range: what an I420 conversion of a solid colour gives.
inline Yuv Bt601(uint32_t rgb) {
  const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return {static_cast<int>(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255 + 0.5),
          static_cast<int>(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255 + 0.5),
          static_cast<int>(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255 + 0.5)};
}

inline bool Near(const Yuv& a, const Yuv& b) {
  return std::abs(a.y - b.y) <= 2 && std::abs(a.u - b.u) <= 2 && std::abs(a.v - b.v) <= 2;
}

inline std::string Show(const Yuv& c) { return fmt::format("({}, {}, {})", c.y, c.u, c.v); }

}  // namespace VANTRELL_TEST
