// Whether rows of 4-byte pixels that a producer describes (a compositor's
// wl_shm answer, a PipeWire buffer's chunk) fit in the memory they are read
// from. Every value is the producer's: the check is done in 64 bits, so
// nothing it sends can wrap it around. [any thread]
#pragma once

#include <cstdint>
#include <string>

namespace VANTRELL_SCREEN_CAPTURE {

// The largest picture side a backend takes (what the portal stream offers to
// negotiate), and the largest buffer it maps or reads.
constexpr uint64_t kMaxPictureSide = 16384;
constexpr uint64_t kMaxPictureBytes = uint64_t{1} << 30;

// height rows of width pixels, stride bytes apart, from offset into memory of
// size bytes. "" when they fit; otherwise what is wrong, for a log line.
std::string PixelLayoutProblem(uint64_t width, uint64_t height, uint64_t stride, uint64_t offset,
                               uint64_t size);

}  // namespace VANTRELL_SCREEN_CAPTURE
