/*
 * Records what the plug-in delivers through the share callbacks into the single ShareHost
 * instance. The callbacks are static so they can be passed as plain function pointers. Each one
 * reaches the instance through Instance() and appends under its mutex, since delivery may come on
 * any thread. The accessors return copies taken under the same lock, and Reset empties every list
 * and the OtherCallbackA count.
 */
#include "tests/support/share_host.h"

#include "platform/screen_capture/stand_in/screen_capture_control.h"

namespace VANTRELL_TEST {

ShareHost& ShareHost::Instance() {
  static ShareHost host;
  return host;
}

void VANTRELL_CALL ShareHost::CallbackA(int64_t frameValue, int64_t width, int64_t height,
                                        int64_t strideY, int64_t strideU, int64_t strideV,
                                        const char* y, const char* u, const char* v) {
  // The mark is computed from the Y plane with its stride before the lock is taken; y, u and v are
  // then stored as raw pointers, not as copies of the planes.
  const int64_t mark = VANTRELL_SCREEN_CAPTURE::ReadFrameMark(
      reinterpret_cast<const uint8_t*>(y), static_cast<int>(strideY), 1, static_cast<int>(width),
      static_cast<int>(height));
  ShareHost& host = Instance();
  {
    std::lock_guard<std::mutex> lock(host.m_mutex);
    host.m_framesA.push_back({frameValue, width, height, strideY, strideU, strideV, y, u, v, mark});
  }
}

void VANTRELL_CALL ShareHost::OtherCallbackA(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                                             const char*, const char*, const char*) {
  ShareHost& host = Instance();
  {
    std::lock_guard<std::mutex> lock(host.m_mutex);
    ++host.m_otherA;
  }
}

void VANTRELL_CALL ShareHost::CallbackB(uint64_t frameValue, int64_t width, int64_t height,
                                        const char* pixels) {
  ShareHost& host = Instance();
  {
    std::lock_guard<std::mutex> lock(host.m_mutex);
    host.m_framesB.push_back({frameValue, width, height, pixels});
  }
}

void VANTRELL_CALL ShareHost::CallbackC(uint64_t value, const char* text) {
  ShareHost& host = Instance();
  {
    std::lock_guard<std::mutex> lock(host.m_mutex);
    // A null text is stored as "(null)", so no std::string is built from a null pointer.
    host.m_texts.emplace_back(value, text != nullptr ? text : "(null)");
  }
}

// CallbackD accepts every call and records nothing.
void VANTRELL_CALL ShareHost::CallbackD(const char*, int64_t, int64_t, int64_t, int64_t) {}

void ShareHost::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_framesA.clear();
  m_framesB.clear();
  m_texts.clear();
  m_otherA = 0;
}

std::vector<FrameA> ShareHost::FramesA() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_framesA;
}

std::vector<FrameB> ShareHost::FramesB() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_framesB;
}

std::vector<std::pair<uint64_t, std::string>> ShareHost::Texts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_texts;
}

int ShareHost::OtherACount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_otherA;
}

}  // namespace VANTRELL_TEST
