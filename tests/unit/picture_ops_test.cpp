// The stand-in's picture operations at the edges: rectangles and cursors that
// reach past the picture on any side, and copies that force the fourth byte.
// Pictures are exactly sized heap blocks, so ASan sees any write past them.
#include "platform/screen_capture/stand_in/shared/picture_ops.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

constexpr uint32_t kBack = 0xFF000000u;
constexpr uint32_t kFill = 0xFF808080u;

Picture Blank(int width, int height) {
  Picture picture;
  picture.Resize(width, height);
  picture.pixels.shrink_to_fit();
  std::fill(picture.pixels.begin(), picture.pixels.end(), kBack);
  return picture;
}

int Count(const Picture& picture, uint32_t colour) {
  return static_cast<int>(std::count(picture.pixels.begin(), picture.pixels.end(), colour));
}

TEST(PictureOpsTest, FillRectClipsToThePictureOnEverySide) {
  struct Case {
    int64_t left, top, width, height;
    int filled;
  } cases[] = {
      {0, 0, 4, 3, 12},         // exactly the picture
      {-2, -1, 4, 3, 2 * 2},    // off the top-left corner
      {2, 1, 100, 100, 2 * 2},  // past the bottom-right
      {-100, -100, 1000, 1000, 12},
      {4, 0, 5, 5, 0},    // right of it
      {0, 3, 5, 5, 0},    // below it
      {1, 1, 0, 5, 0},    // empty
      {1, 1, -3, -3, 0},  // negative sizes
      {INT64_C(-5000000000), 0, INT64_C(10000000000), 1, 4},
  };
  for (const Case& c : cases) {
    Picture picture = Blank(4, 3);
    FillRect(picture, c.left, c.top, c.width, c.height, kFill);
    EXPECT_EQ(Count(picture, kFill), c.filled)
        << c.left << "," << c.top << " " << c.width << "x" << c.height;
  }
}

TEST(PictureOpsTest, BlendPremultipliedClipsAndKeepsThePictureOpaque) {
  // A 3 × 3 cursor: opaque white centre, half-transparent grey around.
  const uint32_t half = 0x80404040u;  // premultiplied: 0x40 = 0x80 × 0x80 / 0xFF
  const std::vector<uint32_t> cursor{half, half, half, half, 0xFFFFFFFFu, half, half, half, half};
  struct Case {
    int64_t left, top;
    int white;
  } cases[] = {{0, 0, 1}, {-1, -1, 1}, {-2, -2, 0}, {3, 2, 1}, {4, 3, 0}, {-100, 50, 0}};
  for (const Case& c : cases) {
    Picture picture = Blank(5, 4);
    BlendPremultiplied(picture, c.left, c.top, cursor.data(), 3, 3);
    EXPECT_EQ(Count(picture, 0xFFFFFFFFu), c.white) << c.left << "," << c.top;
    for (uint32_t pixel : picture.pixels) EXPECT_EQ(pixel >> 24, 0xFFu);
  }
  Picture picture = Blank(2, 2);
  BlendPremultiplied(picture, 0, 0, nullptr, 3, 3);  // nothing to blend
  BlendPremultiplied(picture, 0, 0, cursor.data(), 0, 3);
  EXPECT_EQ(Count(picture, kBack), 4);
}

TEST(PictureOpsTest, CopyOpaqueForcesTheFourthByteAndHonoursTheStride) {
  // Two rows of 3 pixels in rows of 16 bytes (4 bytes of padding), X = 0x00.
  const std::vector<uint8_t> source{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0,    0xEE, 0xEE, 0xEE, 0xEE,
                                    9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0x12, 0xEE, 0xEE, 0xEE, 0xEE};
  Picture picture;
  CopyOpaque(source.data(), 16, 3, 2, picture);
  ASSERT_EQ(picture.pixels.size(), 6u);
  EXPECT_EQ(picture.pixels[0], 0xFF030201u);
  EXPECT_EQ(picture.pixels[2], 0xFF090807u);
  EXPECT_EQ(picture.pixels[3], 0xFF070809u);
  EXPECT_EQ(picture.pixels[5], 0xFF010203u);
}

// The row copy goes four pixels at a time: widths around that step, sources
// at every byte offset, and the last row ending where the source block ends,
// each pixel checked against the plain rule and the pixels beside the copied
// rectangle left alone.
TEST(PictureOpsTest, OpaqueCopiesMatchThePlainRuleAtEveryWidthAndOffset) {
  for (int width : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 67}) {
    for (int offset = 0; offset < 4; ++offset) {
      const int rows = 3;
      const int stride = width * 4 + 4;
      // The last row ends the block: nothing past it is readable under ASan.
      std::vector<uint8_t> block(static_cast<size_t>(offset) + stride * (rows - 1) + width * 4);
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37 + 11);
      const uint8_t* source = block.data() + offset;
      const auto expected = [&](int x, int y) {
        uint32_t pixel;
        std::memcpy(&pixel, source + static_cast<ptrdiff_t>(y) * stride + x * 4, 4);
        return pixel | 0xFF000000u;
      };
      const std::string where = std::to_string(width) + " wide, offset " + std::to_string(offset);

      Picture whole;
      CopyOpaque(source, stride, width, rows, whole);
      ASSERT_EQ(whole.pixels.size(), static_cast<size_t>(width) * rows) << where;
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
          ASSERT_EQ(whole.pixels[static_cast<size_t>(y) * width + x], expected(x, y)) << where;
        }
      }

      // The same rows as a rectangle at (3, 1) of a larger picture.
      Picture picture = Blank(width + 6, rows + 2);
      CopyOpaqueRegion(source, stride, 3, 1, {{3, 1, width, rows}}, picture);
      for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
          const bool inside = x >= 3 && x < 3 + width && y >= 1 && y < 1 + rows;
          ASSERT_EQ(picture.pixels[static_cast<size_t>(y) * picture.width + x],
                    inside ? expected(x - 3, y - 1) : kBack)
              << where << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(PictureOpsTest, ScalePictureShrinksAndRefusesEmptySizes) {
  Picture source = Blank(8, 6);
  FillRect(source, 0, 0, 4, 6, 0xFFFF0000u);  // left half red
  Picture target;
  ScalePicture(source, 4, 3, target);
  ASSERT_EQ(target.pixels.size(), 12u);
  EXPECT_EQ(target.pixels[0], 0xFFFF0000u);
  EXPECT_EQ(target.pixels[3], kBack);
  EXPECT_THROW(ScalePicture(source, 0, 3, target), std::invalid_argument);
  EXPECT_THROW(ScalePicture(Picture{}, 4, 3, target), std::invalid_argument);
}

// Sides longer than libyuv scales (an icon of 65535 × 1): averaged down
// first, never to 0 pixels. The first half of the long side is red, the rest
// blue: the first and last pixels keep them.
TEST(PictureOpsTest, ScalePictureTakesAnyAspectRatio) {
  struct Case {
    int width, height, toWidth, toHeight;
  } cases[] = {
      {65535, 1, 32, 32}, {1, 65535, 32, 32},   {65535, 2, 1, 1},  {40000, 3, 5, 7},
      {2, 70000, 1, 8},   {32769, 1, 32768, 1}, {100000, 1, 2, 1}, {65535, 1, 40000, 1},
  };
  for (const Case& c : cases) {
    const std::string name =
        fmt::format("{}x{} to {}x{}", c.width, c.height, c.toWidth, c.toHeight);
    Picture source = Blank(c.width, c.height);
    const bool wide = c.width > c.height;
    FillRect(source, 0, 0, wide ? c.width / 2 : c.width, wide ? c.height : c.height / 2,
             0xFFFF0000u);
    FillRect(source, wide ? c.width / 2 : 0, wide ? 0 : c.height / 2, c.width, c.height,
             0xFF0000FFu);
    Picture target;
    ASSERT_NO_THROW(ScalePicture(source, c.toWidth, c.toHeight, target)) << name;
    ASSERT_EQ(target.width, c.toWidth) << name;
    ASSERT_EQ(target.height, c.toHeight) << name;
    ASSERT_EQ(target.pixels.size(), static_cast<size_t>(c.toWidth) * c.toHeight) << name;
    if (c.toWidth * c.toHeight == 1) continue;  // one pixel: a blend of both
    // libyuv's filter rounds a channel down by up to 2 when it widens.
    const auto near = [](uint32_t a, uint32_t b) {
      for (int shift = 0; shift < 32; shift += 8) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) -
                     static_cast<int>((b >> shift) & 0xFF)) > 3) {
          return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(near(target.pixels.front(), 0xFFFF0000u))
        << name << std::hex << " " << target.pixels.front();
    EXPECT_TRUE(near(target.pixels.back(), 0xFF0000FFu))
        << name << std::hex << " " << target.pixels.back();
  }
}

// A screen as a capture reads it: rows of stride bytes, B, G, R and a fourth
// byte that is not 0xFF.
struct Screen {
  int width, height, stride;
  std::vector<uint8_t> bytes;

  Screen(int w, int h, int padding) : width(w), height(h), stride(w * 4 + padding) {
    bytes.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), 0);
  }
  void Set(int x, int y, uint32_t bgrx) {
    std::memcpy(&bytes[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4], &bgrx, 4);
  }
};

std::string Show(const Region& region) {
  std::string text;
  for (const PixelRect& r : region) {
    text += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
            std::to_string(r.width) + "x" + std::to_string(r.height) + ")";
  }
  return text;
}

TEST(PictureOpsTest, ChangedBlocksAreFoundCopiedAndJoinedAlongARow) {
  struct Change {
    int x, y;
    uint32_t bgrx;
  };
  struct Case {
    const char* name;
    int width, height;
    std::vector<Change> changes;
    std::string region;
  } cases[] = {
      {"nothing", 70, 40, {}, ""},
      {"only the fourth byte", 70, 40, {{5, 5, 0x12000000u}}, ""},
      {"top-left pixel", 70, 40, {{0, 0, 0x00010203u}}, "(0,0 32x32)"},
      {"bottom-right corner, a short and narrow block", 70, 40, {{69, 39, 1}}, "(64,32 6x8)"},
      {"two neighbours in a row are one rectangle",
       70,
       40,
       {{31, 3, 1}, {32, 3, 1}},
       "(0,0 64x32)"},
      {"two blocks apart stay two", 70, 40, {{0, 0, 1}, {69, 0, 1}}, "(0,0 32x32)(64,0 6x32)"},
      {"one row of blocks below the other",
       40,
       70,
       {{0, 0, 1}, {0, 69, 1}},
       "(0,0 32x32)(0,64 32x6)"},
      {"a picture smaller than a block", 5, 3, {{4, 2, 1}}, "(0,0 5x3)"},
      {"one pixel", 1, 1, {{0, 0, 1}}, "(0,0 1x1)"},
  };
  for (const Case& c : cases) {
    for (const int padding : {0, 12}) {
      Screen screen(c.width, c.height, padding);
      Picture picture = Blank(c.width, c.height);  // the same screen, opaque
      for (const Change& change : c.changes) screen.Set(change.x, change.y, change.bgrx);
      const Region region = UpdateChangedBlocks(screen.bytes.data(), screen.stride, 32, picture);
      EXPECT_EQ(Show(region), c.region) << c.name << ", padding " << padding;
      // The picture is now the screen, opaque, wherever it changed.
      for (const Change& change : c.changes) {
        EXPECT_EQ(picture.pixels[static_cast<size_t>(change.y) * c.width + change.x],
                  change.bgrx | 0xFF000000u)
            << c.name;
      }
      EXPECT_EQ(UpdateChangedBlocks(screen.bytes.data(), screen.stride, 32, picture).size(), 0u)
          << c.name << ": a second look finds nothing";
    }
  }
  Picture picture = Blank(2, 2);
  Screen screen(2, 2, 0);
  EXPECT_THROW(UpdateChangedBlocks(screen.bytes.data(), screen.stride, 0, picture),
               std::invalid_argument);
}

TEST(PictureOpsTest, RegionCopiesTouchOnlyTheirClippedRectangles) {
  // A 6 × 4 source window whose first pixel is picture pixel (2, 1).
  Screen screen(6, 4, 8);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) screen.Set(x, y, 0x00112233u);
  }
  struct Case {
    Region region;
    int copied;
  } cases[] = {
      {{}, 0},
      {{{2, 1, 2, 2}}, 4},
      {{{2, 1, 6, 4}}, 6 * 3},            // clipped to the 8 × 4 picture's last row
      {{{3, 2, 1, 1}, {4, 2, 2, 1}}, 3},  // neighbours
      {{{2, 1, 0, 3}, {-5, -5, 1, 1}}, 0},
  };
  for (const Case& c : cases) {
    Picture picture = Blank(8, 4);
    CopyOpaqueRegion(screen.bytes.data(), screen.stride, 2, 1, c.region, picture);
    EXPECT_EQ(Count(picture, 0xFF112233u), c.copied) << Show(c.region);
    EXPECT_EQ(Count(picture, kBack), 32 - c.copied) << Show(c.region);
  }
  EXPECT_EQ(Show({BoundingBox({{4, 2, 1, 1}, {1, 5, 2, 2}, {0, 0, 0, 9}})}), "(1,2 4x5)");
  EXPECT_EQ(Show({ClipRect({-3, 2, 10, 10}, 5, 4)}), "(0,2 5x2)");
  EXPECT_EQ(ClipRect({6, 0, 3, 3}, 5, 4).width, 0);
}

// What the compositor hands over for an upright picture: turned anticlockwise
// by turn's quarter turns after the mirror, pixel by pixel, the slow way.
std::vector<uint32_t> Turned(const std::vector<uint32_t>& upright, int width, int height,
                             PictureTurn turn, int& turnedWidth, int& turnedHeight) {
  const int value = static_cast<int>(turn);
  std::vector<uint32_t> pixels = upright;
  int w = width;
  int h = height;
  if (value >= 4) {
    for (int y = 0; y < h; ++y) std::reverse(pixels.begin() + y * w, pixels.begin() + (y + 1) * w);
  }
  for (int quarter = 0; quarter < value % 4; ++quarter) {
    // Anticlockwise: the top row becomes the left column, read bottom up.
    std::vector<uint32_t> next(pixels.size());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) next[static_cast<size_t>(w - 1 - x) * h + y] = pixels[y * w + x];
    }
    pixels.swap(next);
    std::swap(w, h);
  }
  turnedWidth = w;
  turnedHeight = h;
  return pixels;
}

// Every turn at awkward sizes, with padded rows and rows read bottom up: the
// copy is the upright picture with the fourth byte forced, and each source
// rectangle lands where its pixels went. The source ends its block, so ASan
// sees any read past it.
TEST(PictureOpsTest, EveryTurnCopiesTheUprightPictureAndItsRectanglesLandWhereTheirPixelsWent) {
  const struct {
    int width, height;
  } sizes[] = {{1, 1}, {1, 5}, {5, 1}, {2, 3}, {7, 3}, {33, 17}, {64, 9}};
  for (int t = 0; t < 8; ++t) {
    const auto turn = static_cast<PictureTurn>(t);
    for (const auto& size : sizes) {
      for (const bool bottomUp : {false, true}) {
        std::vector<uint32_t> upright(static_cast<size_t>(size.width) * size.height);
        for (size_t i = 0; i < upright.size(); ++i)
          upright[i] = static_cast<uint32_t>(i * 2654435761u);
        int w = 0;
        int h = 0;
        const std::vector<uint32_t> turned = Turned(upright, size.width, size.height, turn, w, h);
        const int stride = w * 4 + 8;
        std::vector<uint8_t> block(static_cast<size_t>(stride) * (h - 1) + w * 4);
        for (int y = 0; y < h; ++y) {
          const int row = bottomUp ? h - 1 - y : y;
          std::memcpy(block.data() + static_cast<size_t>(row) * stride,
                      &turned[static_cast<size_t>(y) * w], static_cast<size_t>(w) * 4);
        }
        const uint8_t* first =
            block.data() + (bottomUp ? static_cast<size_t>(stride) * (h - 1) : 0);
        const std::string where = std::to_string(t) + " of " + std::to_string(w) + "x" +
                                  std::to_string(h) + (bottomUp ? " bottom up" : "");
        Picture picture;
        CopyUpright(first, bottomUp ? -stride : stride, w, h, turn, picture);
        ASSERT_EQ(picture.width, size.width) << where;
        ASSERT_EQ(picture.height, size.height) << where;
        for (size_t i = 0; i < upright.size(); ++i) {
          ASSERT_EQ(picture.pixels[i], upright[i] | 0xFF000000u) << where << " at " << i;
        }
        // Rectangles of the source, marked in a picture of indices: their
        // upright place is the bounding box of where the marks went.
        std::vector<uint32_t> indices(upright.size());
        for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint32_t>(i);
        const std::vector<uint32_t> sourceIndices =
            Turned(indices, size.width, size.height, turn, w, h);
        for (const PixelRect& rect :
             {PixelRect{0, 0, w, h}, PixelRect{0, 0, 1, 1}, PixelRect{w / 2, h / 3, (w + 1) / 2, 1},
              PixelRect{w - 1, 0, 5, h}, PixelRect{-2, h / 2, 3, 9}}) {
          Region landed;
          const PixelRect clipped = ClipRect(rect, w, h);
          for (int y = clipped.top; y < clipped.top + clipped.height; ++y) {
            for (int x = clipped.left; x < clipped.left + clipped.width; ++x) {
              const uint32_t index = sourceIndices[static_cast<size_t>(y) * w + x];
              landed.push_back({static_cast<int>(index) % size.width,
                                static_cast<int>(index) / size.width, 1, 1});
            }
          }
          EXPECT_EQ(Show({UprightRect(rect, w, h, turn)}), Show({BoundingBox(landed)}))
              << where << ", source " << Show({rect});
        }
      }
    }
  }
  Picture picture;
  EXPECT_THROW(CopyUpright(nullptr, 4, 0, 1, PictureTurn::k90, picture), std::invalid_argument);
  EXPECT_EQ(UprightRect({5, 5, 2, 2}, 4, 4, PictureTurn::k90).width, 0);
}

}  // namespace
}  // namespace VANTRELL_SCREEN_CAPTURE
