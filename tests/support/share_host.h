// The host's share callbacks A to D for tests: plain functions that record what
// the plug-in delivers, on whatever thread it delivers it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "screenshare/method_blocks.h"

namespace VANTRELL_TEST {

struct FrameA {
  int64_t frameValue, width, height, strideY, strideU, strideV;
  const char *y, *u, *v;
  int64_t mark;  // the stand-in's frame mark read from Y, -1 without one
};

struct FrameB {
  uint64_t frameValue;
  int64_t width, height;
  const char* pixels;
};

class ShareHost {
 public:
  static ShareHost& Instance();

  static void VANTRELL_CALL CallbackA(int64_t frameValue, int64_t width, int64_t height,
                                      int64_t strideY, int64_t strideU, int64_t strideV,
                                      const char* y, const char* u, const char* v);
  // A second A, to tell which of two installed callbacks a frame reached.
  static void VANTRELL_CALL OtherCallbackA(int64_t frameValue, int64_t width, int64_t height,
                                           int64_t strideY, int64_t strideU, int64_t strideV,
                                           const char* y, const char* u, const char* v);
  static void VANTRELL_CALL CallbackB(uint64_t frameValue, int64_t width, int64_t height,
                                      const char* pixels);
  static void VANTRELL_CALL CallbackC(uint64_t value, const char* text);
  static void VANTRELL_CALL CallbackD(const char* data, int64_t a, int64_t b, int64_t c, int64_t d);

  void Reset();
  std::vector<FrameA> FramesA() const;
  std::vector<FrameB> FramesB() const;
  std::vector<std::pair<uint64_t, std::string>> Texts() const;
  int OtherACount() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<FrameA> m_framesA;
  std::vector<FrameB> m_framesB;
  std::vector<std::pair<uint64_t, std::string>> m_texts;
  int m_otherA = 0;
};

}  // namespace VANTRELL_TEST
