#include "platform/screen_capture/stand_in/shared/pixel_layout.h"

#include <fmt/format.h>

namespace VANTRELL_SCREEN_CAPTURE {

std::string PixelLayoutProblem(uint64_t width, uint64_t height, uint64_t stride, uint64_t offset,
                               uint64_t size) {
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
    return fmt::format("a {}x{} picture is outside 1..{} a side", width, height, kMaxPictureSide);
  }
  // Sides below 2^15 and stride, offset and size at most 2^30 from here on:
  // no product or sum below can wrap 64 bits.
  const uint64_t row = width * 4;
  if (stride < row || stride > kMaxPictureBytes) {
    return fmt::format("stride {} for rows of {} bytes", stride, row);
  }
  if (size > kMaxPictureBytes || offset > size) {
    return fmt::format("offset {} into {} bytes", offset, size);
  }
  const uint64_t end = offset + stride * (height - 1) + row;
  if (end > size) {
    return fmt::format("{}x{} with stride {} from offset {} ends at byte {}, past {}", width,
                       height, stride, offset, end, size);
  }
  return {};
}

}  // namespace VANTRELL_SCREEN_CAPTURE
