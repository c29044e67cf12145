// Records of the screen share handed to the host: little-endian, 32-bit
// pointers, 64-bit integers and doubles on 8-byte boundaries. Texts are heap
// copies owned by a result collection; the host never frees them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VANTRELL_SCREENSHARE {

// One desktop: the capture library's seven integers, sign-extended.
struct DesktopInfoFFI {
  alignas(8) int64_t values[7];
};

// One window. Every integer is sign-extended from the library's 32 bits.
struct WindowInfoFFI {
  alignas(8) int64_t windowId;
  alignas(8) int64_t second;
  alignas(8) int64_t third;
  const char* firstText;   // UTF-8
  const char* secondText;  // UTF-8
  alignas(8) int64_t sixth;
  alignas(8) int64_t seventh;
  alignas(8) int64_t eighth;
  alignas(8) int64_t ninth;
  const char* iconText;   // the library's icon text for this window
  const char* emptyText;  // always ""
};

// One thumbnail: the source id as a double and the library's thumbnail text.
struct ThumbnailFFI {
  alignas(8) double sourceId;
  const char* text;
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(DesktopInfoFFI) == 56 && offsetof(DesktopInfoFFI, values) == 0);
static_assert(sizeof(WindowInfoFFI) == 72);
static_assert(offsetof(WindowInfoFFI, windowId) == 0 && offsetof(WindowInfoFFI, second) == 8 &&
              offsetof(WindowInfoFFI, third) == 16 && offsetof(WindowInfoFFI, firstText) == 24 &&
              offsetof(WindowInfoFFI, secondText) == 28 && offsetof(WindowInfoFFI, sixth) == 32 &&
              offsetof(WindowInfoFFI, seventh) == 40 && offsetof(WindowInfoFFI, eighth) == 48 &&
              offsetof(WindowInfoFFI, ninth) == 56 && offsetof(WindowInfoFFI, iconText) == 64 &&
              offsetof(WindowInfoFFI, emptyText) == 68);
static_assert(sizeof(ThumbnailFFI) == 16 && offsetof(ThumbnailFFI, sourceId) == 0 &&
              offsetof(ThumbnailFFI, text) == 8);
#endif

}  // namespace VANTRELL_SCREENSHARE
