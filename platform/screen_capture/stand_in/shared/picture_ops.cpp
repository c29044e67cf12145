/*
 * Pixel helpers shared by the capture backends: libyuv scaling with a box pre-average for sides
 * libyuv will not take, rectangle fills, cursor blending, and sizing under pixel or box limits.
 * They also copy raw B, G, R, X rows into Pictures with the fourth byte forced to 0xFF, turn
 * sources upright, do rectangle arithmetic on Regions and find changed blocks. Most copy paths go
 * row by row through OpaqueRow or MirroredOpaqueRow, four pixels per SSE2 step on x86. Functions
 * that produce a whole picture call Resize on it first, while CopyOpaqueRegion and
 * UpdateChangedBlocks write into a picture the caller has already sized.
 */
#include "platform/screen_capture/stand_in/shared/picture_ops.h"

#include <fmt/format.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>
#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace VANTRELL_SCREEN_CAPTURE {

namespace {

// libyuv scales no source with a side longer than this.
constexpr int kLongestScaledSide = 32768;

// The whole step a side is averaged down by before libyuv scales it to
// target: 1 for a side libyuv takes, else about side / target and at least
// enough to bring it within kLongestScaledSide. Never more than side.
int ReduceStep(int side, int target) {
  // A side libyuv already takes needs no reduce step.
  if (side <= kLongestScaledSide) return 1;
  const int least = (side + kLongestScaledSide - 1) / kLongestScaledSide;
  // Example: side 65535 with target 64 gives least = ceil(65535 / 32768) = 2 and side / target =
  // 1023. The step is 1023, so the side shrinks to ceil(65535 / 1023) = 65 before libyuv scales it
  // to 64.
  return std::max(least, side / target);
}

// source averaged over boxes of stepX × stepY pixels (shorter at the right
// and bottom edges): each side ceil(side / step), so at least 1.
void BoxReduce(const Picture& source, int stepX, int stepY, Picture& target) {
  // Ceiling division keeps a partial box at the right and bottom: width 10 with step 4 gives 3
  // columns, the last averaging only 2 pixels.
  target.Resize((source.width + stepX - 1) / stepX, (source.height + stepY - 1) / stepY);
  for (int ty = 0; ty < target.height; ++ty) {
    const int y0 = ty * stepY;
    const int y1 = std::min(source.height, y0 + stepY);
    for (int tx = 0; tx < target.width; ++tx) {
      const int x0 = tx * stepX;
      const int x1 = std::min(source.width, x0 + stepX);
      uint64_t sums[4] = {};
      for (int y = y0; y < y1; ++y) {
        const uint32_t* row = source.pixels.data() + static_cast<ptrdiff_t>(y) * source.width;
        for (int x = x0; x < x1; ++x) {
          // Each of the four bytes of a pixel is summed separately into its own 64-bit total.
          for (int c = 0; c < 4; ++c) sums[c] += (row[x] >> (c * 8)) & 0xFF;
        }
      }
      const uint64_t count = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
      uint32_t pixel = 0;
      for (int c = 0; c < 4; ++c) {
        // Adding count / 2 before dividing rounds to nearest: a total of 5 over 2 pixels gives 3,
        // not 2.
        pixel |= static_cast<uint32_t>((sums[c] + count / 2) / count) << (c * 8);
      }
      target.pixels[static_cast<size_t>(ty) * static_cast<size_t>(target.width) +
                    static_cast<size_t>(tx)] = pixel;
    }
  }
}

}  // namespace

void ScalePicture(const Picture& source, int width, int height, Picture& target) {
  // ReduceStep divides by the target side, and libyuv needs positive sizes, so sizes below 1 are
  // rejected before any work.
  if (source.width < 1 || source.height < 1 || width < 1 || height < 1) {
    throw std::invalid_argument("picture sizes must be at least 1");
  }
  // A side libyuv does not take (an icon of 65535 × 1) is averaged down first.
  const Picture* from = &source;
  // from may point at reduced, so reduced must stay alive until ARGBScale below has read it.
  Picture reduced;
  const int stepX = ReduceStep(source.width, width);
  const int stepY = ReduceStep(source.height, height);
  // Each side has its own step. The box pass runs when either step exceeds 1, and a step of 1
  // leaves that side unchanged.
  if (stepX > 1 || stepY > 1) {
    BoxReduce(source, stepX, stepY, reduced);
    from = &reduced;
  }
  target.Resize(width, height);
  // Both strides are width * 4 because Picture rows are packed 32-bit pixels with no padding.
  const int failed =
      libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(from->pixels.data()), from->width * 4,
                        from->width, from->height, reinterpret_cast<uint8_t*>(target.pixels.data()),
                        width * 4, width, height, libyuv::kFilterBox);
  if (failed != 0) {
    throw std::runtime_error(
        fmt::format("ARGBScale failed ({}x{} to {}x{})", from->width, from->height, width, height));
  }
}

void FillRect(Picture& picture, int64_t left, int64_t top, int64_t width, int64_t height,
              uint32_t colour) {
  const int64_t x0 = std::clamp<int64_t>(left, 0, picture.width);
  const int64_t y0 = std::clamp<int64_t>(top, 0, picture.height);
  // Working in int64_t and clamping both edges makes off-picture or negative-size rectangles clip
  // to nothing instead of wrapping. A negative width counts as 0; left -5 with width 10 fills
  // columns 0 to 4.
  const int64_t x1 = std::clamp<int64_t>(left + std::max<int64_t>(width, 0), 0, picture.width);
  const int64_t y1 = std::clamp<int64_t>(top + std::max<int64_t>(height, 0), 0, picture.height);
  for (int64_t y = y0; y < y1; ++y) {
    uint32_t* row = picture.pixels.data() + y * picture.width;
    std::fill(row + x0, row + x1, colour);
  }
}

void BlendPremultiplied(Picture& picture, int64_t left, int64_t top, const uint32_t* image,
                        int width, int height) {
  // No image, or an image with no area, leaves the picture as it was.
  if (image == nullptr || width < 1 || height < 1) return;
  const int64_t x0 = std::max<int64_t>(left, 0);
  const int64_t y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(left + width, picture.width);
  const int64_t y1 = std::min<int64_t>(top + height, picture.height);
  for (int64_t y = y0; y < y1; ++y) {
    // Image rows and columns are found by subtracting top and left, so the parts hanging off the
    // top or left edge are skipped.
    const uint32_t* source = image + (y - top) * width;
    uint32_t* row = picture.pixels.data() + y * picture.width;
    for (int64_t x = x0; x < x1; ++x) {
      const uint32_t s = source[x - left];
      const uint32_t alpha = s >> 24;
      // Fully transparent source pixels leave the destination untouched.
      if (alpha == 0) continue;
      const uint32_t d = row[x];
      // The result's alpha byte is set to 0xFF whatever the inputs hold, and the loop below fills
      // only the three colour bytes.
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t sc = (s >> shift) & 0xFF;
        const uint32_t dc = (d >> shift) & 0xFF;
        // Premultiplied over: out = src + dst × (255 − alpha) / 255, capped at 255. Example: src
        // 100, dst 200 and alpha 128 give 100 + 25400 / 255 = 100 + 99 = 199.
        out |= std::min<uint32_t>(255, sc + dc * (255 - alpha) / 255) << shift;
      }
      row[x] = out;
    }
  }
}

namespace {

// Copies count pixels and forces their fourth byte to 0xFF in the same pass;
// source need not be aligned. Four pixels at a time with SSE2, which every
// x86 build already assumes (libyuv is compiled with it): the copy out of the
// shared segment is the busiest loop of a busy share, and the compiler keeps
// the plain loop scalar.
#if defined(__i386__) || defined(__x86_64__)
__attribute__((target("sse2")))
#endif
void OpaqueRow(const uint8_t* source, int count, uint32_t* __restrict out) {
  // x carries over from the vector loop into the scalar tail, which handles the last count % 4
  // pixels, or every pixel off x86.
  int x = 0;
#if defined(__i386__) || defined(__x86_64__)
  // On x86 the fourth byte of each pixel is the high byte of its 32-bit lane, so this mask sets it
  // with a single OR.
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; x + 4 <= count; x += 4) {
    const __m128i pixels =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + static_cast<ptrdiff_t>(x) * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(pixels, opaque));
  }
#endif
  for (; x < count; ++x) {
    uint32_t pixel;
    // memcpy reads the possibly unaligned source pixel into an aligned local.
    std::memcpy(&pixel, source + static_cast<ptrdiff_t>(x) * 4, 4);
    out[x] = pixel | 0xFF000000u;
  }
}

// OpaqueRow reading the source from right to left.
#if defined(__i386__) || defined(__x86_64__)
__attribute__((target("sse2")))
#endif
void MirroredOpaqueRow(const uint8_t* source, int count, uint32_t* __restrict out) {
  int x = 0;
#if defined(__i386__) || defined(__x86_64__)
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; x + 4 <= count; x += 4) {
    const __m128i pixels = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(source + static_cast<ptrdiff_t>(count - x - 4) * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_or_si128(_mm_shuffle_epi32(pixels, 0x1B), opaque));
  }
#endif
  for (; x < count; ++x) {
    uint32_t pixel;
    // out[x] takes source pixel count - 1 - x: with count 6, one vector step fills out 0 to 3,
    // then x 4 and 5 read pixels 1 and 0.
    std::memcpy(&pixel, source + static_cast<ptrdiff_t>(count - 1 - x) * 4, 4);
    out[x] = pixel | 0xFF000000u;
  }
}

}  // namespace

void CopyOpaque(const uint8_t* source, int stride, int width, int height, Picture& picture) {
  // Picture rows are packed at width pixels, while source rows are stride bytes apart.
  picture.Resize(width, height);
  for (int y = 0; y < height; ++y) {
    OpaqueRow(source + static_cast<ptrdiff_t>(y) * stride, width,
              picture.pixels.data() + static_cast<ptrdiff_t>(y) * width);
  }
}

void CopyUpright(const uint8_t* source, int stride, int width, int height, PictureTurn turn,
                 Picture& picture) {
  if (width < 1 || height < 1) throw std::invalid_argument("picture sizes must be at least 1");
  const bool swap = SwapsSides(turn);
  // A quarter turn swaps the sides: a 1080 × 1920 source under k90 becomes a 1920 × 1080 picture.
  picture.Resize(swap ? height : width, swap ? width : height);
  uint32_t* out = picture.pixels.data();
  const auto row = [&](int y) { return source + static_cast<ptrdiff_t>(y) * stride; };
  switch (turn) {
    case PictureTurn::kNormal:
    // A mirror followed by a half turn equals flipping top to bottom, so only the row order
    // changes.
    case PictureTurn::kFlipped180:  // upside down
      for (int y = 0; y < height; ++y) {
        OpaqueRow(row(turn == PictureTurn::kNormal ? y : height - 1 - y), width,
                  out + static_cast<ptrdiff_t>(y) * width);
      }
      return;
    case PictureTurn::k180:
    // A half turn equals mirroring each row and reversing the row order; kFlipped mirrors each row
    // in place.
    case PictureTurn::kFlipped:  // mirrored
      for (int y = 0; y < height; ++y) {
        MirroredOpaqueRow(row(turn == PictureTurn::kFlipped ? y : height - 1 - y), width,
                          out + static_cast<ptrdiff_t>(y) * width);
      }
      return;
    default:
      break;
  }
  // Undoing a turn anticlockwise is a turn clockwise; a flipped quarter turn
  // is the same turn of the source read bottom up.
  const bool flipped = turn == PictureTurn::kFlipped90 || turn == PictureTurn::kFlipped270;
  const libyuv::RotationMode mode = turn == PictureTurn::k90 || turn == PictureTurn::kFlipped90
                                        ? libyuv::kRotate90
                                        : libyuv::kRotate270;
  // The destination stride uses picture.width, which after the swap is the source height.
  const int failed = libyuv::ARGBRotate(source, stride, reinterpret_cast<uint8_t*>(out),
                                        picture.width * 4, width, flipped ? -height : height, mode);
  if (failed != 0) throw std::runtime_error("ARGBRotate failed");
  // The rotation moves whole pixels along with their fourth byte, so that byte is forced to 0xFF
  // in a separate pass afterwards.
  for (uint32_t& pixel : picture.pixels) pixel |= 0xFF000000u;
}

PixelRect UprightRect(const PixelRect& rect, int width, int height, PictureTurn turn) {
  // The rectangle's first and last pixel, each where it lands.
  const auto land = [&](int x, int y, int& ux, int& uy) {
    // Each case maps a source pixel to its place in the upright picture. Under k90, with a source
    // 1920 wide and 1080 high, source pixel (0, 0) lands at (1079, 0).
    switch (turn) {
      case PictureTurn::kNormal:
        ux = x, uy = y;
        break;
      case PictureTurn::k90:
        ux = height - 1 - y, uy = x;
        break;
      case PictureTurn::k180:
        ux = width - 1 - x, uy = height - 1 - y;
        break;
      case PictureTurn::k270:
        ux = y, uy = width - 1 - x;
        break;
      case PictureTurn::kFlipped:
        ux = width - 1 - x, uy = y;
        break;
      case PictureTurn::kFlipped90:
        ux = y, uy = x;
        break;
      case PictureTurn::kFlipped180:
        ux = x, uy = height - 1 - y;
        break;
      case PictureTurn::kFlipped270:
        ux = height - 1 - y, uy = width - 1 - x;
        break;
    }
  };
  // Clipping first keeps both corners inside the source, so both landed corners fall inside the
  // upright picture.
  const PixelRect r = ClipRect(rect, width, height);
  if (r.width < 1 || r.height < 1) return {};
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  land(r.left, r.top, x0, y0);
  land(r.left + r.width - 1, r.top + r.height - 1, x1, y1);
  // A turn can swap which corner comes first, so the result takes the smaller coordinate and the
  // inclusive span. Corners that land at x 10 and x 4 give left 4 and width 7.
  return {std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0) + 1, std::abs(y1 - y0) + 1};
}

void FitPixelLimit(int sourceWidth, int sourceHeight, uint32_t maxPixels, int& width, int& height) {
  width = sourceWidth;
  height = sourceHeight;
  const uint64_t pixels = static_cast<uint64_t>(sourceWidth) * static_cast<uint64_t>(sourceHeight);
  // A limit of 0 means no limit, and a source already within the limit keeps its size.
  if (maxPixels == 0 || pixels <= maxPixels) return;
  // The small addend keeps exact fits exact (1920 × 1080 to 1280 × 720); rounding
  // may still leave the product a little over the limit: shrink until it fits.
  double scale = std::sqrt(static_cast<double>(maxPixels) / static_cast<double>(pixels));
  do {
    width = std::max(1, static_cast<int>(sourceWidth * scale + 1e-6));
    height = std::max(1, static_cast<int>(sourceHeight * scale + 1e-6));
    // Each retry trims scale by 0.1% until the product fits. The loop also stops at 1 × 1, which
    // always fits because maxPixels is at least 1 here.
    scale *= 0.999;
  } while (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > maxPixels &&
           (width > 1 || height > 1));
}

void FitBox(int sourceWidth, int sourceHeight, int boxWidth, int boxHeight, int& width,
            int& height) {
  // Capping scale at 1 means a source is never enlarged, and the smaller ratio decides so both
  // sides fit. For example, 1920 × 1080 into 800 × 800 uses 800 / 1920, giving 800 × 450.
  const double scale = std::min({1.0, static_cast<double>(boxWidth) / sourceWidth,
                                 static_cast<double>(boxHeight) / sourceHeight});
  // Rounding to nearest could spill past the box, so each side is clamped to [1, box]; a box side
  // below 1 still yields 1.
  width = std::clamp(static_cast<int>(sourceWidth * scale + 0.5), 1, std::max(1, boxWidth));
  height = std::clamp(static_cast<int>(sourceHeight * scale + 0.5), 1, std::max(1, boxHeight));
}

Region WholePicture(const Picture& picture) {
  // A picture with no area yields an empty region, not a region holding one empty rectangle.
  if (picture.width < 1 || picture.height < 1) return {};
  return {PixelRect{0, 0, picture.width, picture.height}};
}

PixelRect ClipRect(const PixelRect& rect, int width, int height) {
  const int64_t x0 = std::clamp<int64_t>(rect.left, 0, width);
  const int64_t y0 = std::clamp<int64_t>(rect.top, 0, height);
  // The right and bottom edges are summed in 64 bits so left + width cannot overflow int, and a
  // negative width or height counts as 0.
  const int64_t x1 = std::clamp<int64_t>(int64_t{rect.left} + std::max(rect.width, 0), 0, width);
  const int64_t y1 = std::clamp<int64_t>(int64_t{rect.top} + std::max(rect.height, 0), 0, height);
  // A rectangle with no area left inside the picture becomes the default empty rectangle.
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
          static_cast<int>(y1 - y0)};
}

PixelRect BoundingBox(const Region& region) {
  int64_t x0 = INT64_MAX;
  int64_t y0 = INT64_MAX;
  int64_t x1 = INT64_MIN;
  int64_t y1 = INT64_MIN;
  for (const PixelRect& r : region) {
    // Rectangles with no area are skipped so they cannot stretch the box.
    if (r.width <= 0 || r.height <= 0) continue;
    x0 = std::min<int64_t>(x0, r.left);
    y0 = std::min<int64_t>(y0, r.top);
    x1 = std::max<int64_t>(x1, int64_t{r.left} + r.width);
    y1 = std::max<int64_t>(y1, int64_t{r.top} + r.height);
  }
  // The bounds stay at their starting extremes when no rectangle had area, which yields the empty
  // rectangle.
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
          static_cast<int>(y1 - y0)};
}

int64_t RegionArea(const Region& region) {
  int64_t area = 0;
  for (const PixelRect& r : region) {
    if (r.width > 0 && r.height > 0) area += int64_t{r.width} * r.height;
  }
  return area;
}

void CopyOpaqueRegion(const uint8_t* source, int stride, int originX, int originY,
                      const Region& region, Picture& picture) {
  for (const PixelRect& rect : region) {
    // After clipping, picture pixel (x, y) reads source pixel (x − originX, y − originY).
    const PixelRect r = ClipRect(rect, picture.width, picture.height);
    for (int y = r.top; y < r.top + r.height; ++y) {
      const uint8_t* row = source + static_cast<ptrdiff_t>(y - originY) * stride +
                           static_cast<ptrdiff_t>(r.left - originX) * 4;
      OpaqueRow(row, r.width,
                picture.pixels.data() + static_cast<ptrdiff_t>(y) * picture.width + r.left);
    }
  }
}

Region UpdateChangedBlocks(const uint8_t* source, int stride, int blockSide, Picture& picture) {
  if (blockSide < 1) throw std::invalid_argument("blocks must be at least 1 pixel");
  Region changed;
  for (int top = 0; top < picture.height; top += blockSide) {
    const int height = std::min(blockSide, picture.height - top);
    for (int left = 0; left < picture.width; left += blockSide) {
      // Edge blocks shrink: a 1000-wide picture with blockSide 64 ends in a block 1000 − 960 = 40
      // wide.
      const int width = std::min(blockSide, picture.width - left);
      bool differs = false;
      // The source's fourth byte is forced to 0xFF to match what OpaqueRow stored, so only B, G
      // and R differences count. The scan stops after the first row that differs.
      for (int y = top; y < top + height && !differs; ++y) {
        const uint8_t* row =
            source + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(left) * 4;
        const uint32_t* kept =
            picture.pixels.data() + static_cast<ptrdiff_t>(y) * picture.width + left;
        for (int x = 0; x < width; ++x) {
          uint32_t pixel;
          std::memcpy(&pixel, row + static_cast<ptrdiff_t>(x) * 4, 4);
          differs |= (pixel | 0xFF000000u) != kept[x];
        }
      }
      if (!differs) continue;
      // A changed block is copied whole, not only its differing pixels.
      for (int y = top; y < top + height; ++y) {
        OpaqueRow(source + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(left) * 4,
                  width, picture.pixels.data() + static_cast<ptrdiff_t>(y) * picture.width + left);
      }
      PixelRect* last = changed.empty() ? nullptr : &changed.back();
      // Blocks are visited left to right within a row of blocks, all the same height, so a changed
      // block right after the last one widens it. Changed blocks at left 0 and 64 with side 64
      // become one rectangle 128 wide.
      if (last != nullptr && last->top == top && last->left + last->width == left) {
        last->width += width;
      } else {
        changed.push_back({left, top, width, height});
      }
    }
  }
  return changed;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
