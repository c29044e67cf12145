// Operations on Pictures shared by the backends and the engine.
#pragma once

#include <cstdint>

#include "platform/screen_capture/stand_in/shared/source_backend.h"

namespace VANTRELL_SCREEN_CAPTURE {

// source scaled to width × height into target (libyuv ARGBScale, box filter
// when shrinking); a source side longer than libyuv takes is first averaged
// down by a whole step. Sizes of at least 1, any aspect ratio; throws
// std::invalid_argument for a smaller one, std::runtime_error when libyuv
// refuses.
void ScalePicture(const Picture& source, int width, int height, Picture& target);

// Fills [left, left + width) × [top, top + height), clipped to the picture.
void FillRect(Picture& picture, int64_t left, int64_t top, int64_t width, int64_t height,
              uint32_t colour);

// Blends a premultiplied ARGB image (cursor images are) whose top-left corner
// lands at (left, top), clipped to the picture; the result stays opaque.
void BlendPremultiplied(Picture& picture, int64_t left, int64_t top, const uint32_t* image,
                        int width, int height);

// Copies rows of 32-bit pixels with bytes B, G, R, X into picture, forcing the
// fourth byte to 0xFF. stride in bytes.
void CopyOpaque(const uint8_t* source, int stride, int width, int height, Picture& picture);

// The size a source of sourceWidth × sourceHeight is delivered at under a
// pixel limit (0 = none): scaled down keeping its aspect ratio, at least 1 × 1.
void FitPixelLimit(int sourceWidth, int sourceHeight, uint32_t maxPixels, int& width, int& height);
// The largest size inside boxWidth × boxHeight with the source's aspect ratio,
// never larger than the source, at least 1 × 1.
void FitBox(int sourceWidth, int sourceHeight, int boxWidth, int boxHeight, int& width,
            int& height);

// The whole picture as a region (empty for an empty picture).
Region WholePicture(const Picture& picture);

// rect clipped to [0, width) × [0, height); empty (width or height 0) outside.
PixelRect ClipRect(const PixelRect& rect, int width, int height);
// The smallest rectangle holding every rectangle of region (empty for none).
PixelRect BoundingBox(const Region& region);
// Pixels covered, counting overlaps twice.
int64_t RegionArea(const Region& region);

// Copies the rectangles of region from source into picture, forcing the fourth
// byte to 0xFF, in one pass. source holds rows of stride bytes of B, G, R, X
// pixels; its first pixel is picture pixel (originX, originY). Rectangles are
// clipped to the picture; the source must hold every clipped one.
void CopyOpaqueRegion(const uint8_t* source, int stride, int originX, int originY,
                      const Region& region, Picture& picture);

// How a source's pixels lie against the picture a person sees: the output
// transforms of Wayland (wl_output.transform, same numbering), each the turn
// anticlockwise, after a mirror about the vertical axis for the flipped ones,
// that made the source from the upright picture.
enum class PictureTurn : int32_t {
  kNormal = 0,
  k90 = 1,
  k180 = 2,
  k270 = 3,
  kFlipped = 4,
  kFlipped90 = 5,
  kFlipped180 = 6,
  kFlipped270 = 7,
};

// Whether the upright picture's width is the source's height.
inline bool SwapsSides(PictureTurn turn) { return (static_cast<int32_t>(turn) & 1) != 0; }

// Copies width × height pixels of source (rows stride bytes apart, B, G, R, X;
// a negative stride reads the rows bottom up) into picture turned upright,
// forcing the fourth byte to 0xFF; picture takes the upright size (height ×
// width for the quarter turns). Mirrors and half turns in one pass; quarter
// turns as libyuv's rotation, then the fourth byte. Sizes of at least 1.
void CopyUpright(const uint8_t* source, int stride, int width, int height, PictureTurn turn,
                 Picture& picture);
// Where rect of a width × height source lands in the upright picture.
PixelRect UprightRect(const PixelRect& rect, int width, int height, PictureTurn turn);

// Compares source (rows of stride bytes of B, G, R, X pixels, picture's size)
// with picture in blocks of blockSide × blockSide pixels (smaller at the right
// and bottom edges), ignoring the fourth byte. Each block that differs is
// copied into picture as CopyOpaque would; the result holds them, runs of
// neighbours in one row of blocks joined. Empty: nothing changed.
Region UpdateChangedBlocks(const uint8_t* source, int stride, int blockSide, Picture& picture);

}  // namespace VANTRELL_SCREEN_CAPTURE
