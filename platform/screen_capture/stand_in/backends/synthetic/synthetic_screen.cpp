/*
 * Paints the synthetic desktops and windows as packed 0xAARRGGBB pixels and supplies the default
 * model. Painting goes through Canvas, which scales source coordinates to the output size so a
 * source paints the same layout at any fitted size. A desktop gets a tinted gradient, then its
 * windows that are not ignored, each with a darker title bar, then the overlays. A window is a
 * flat colour with a title bar, then the overlays. The overlays are a square, an optional cursor
 * and an optional frame mark, placed from the frame number so that successive frames differ.
 */
#include "platform/screen_capture/stand_in/backends/synthetic/synthetic_screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/screen_capture/stand_in/screen_capture_control.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kOrange = 0xFFFF8C00u;
constexpr int kSquareSide = 64;  // the moving square, in source pixels
constexpr int kTitleBar = 24;    // window title bars, in source pixels

uint32_t Rgb(int r, int g, int b) {
  return 0xFF000000u | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
         static_cast<uint32_t>(b);
}

uint32_t Darker(uint32_t colour) {
  // Halves each colour channel and forces full alpha; for example, a channel of 200 becomes 100.
  const auto part = [colour](int shift) { return static_cast<int>((colour >> shift) & 0xFF) / 2; };
  return Rgb(part(16), part(8), part(0));
}

uint32_t WindowColour(int32_t windowId) {
  static constexpr uint32_t kPalette[] = {0xFFF2E8D5u, 0xFFD5E8F2u, 0xFFE2F2D5u,
                                          0xFFF2D5E5u, 0xFFE5E5E5u, 0xFFF2F0C8u};
  // The cast makes negative ids index in range. Ids cycle through six colours: 101 % 6 = 5, the
  // same as 107, and -1 becomes 4294967295 % 6 = 3.
  const auto index = static_cast<uint32_t>(windowId) % (sizeof(kPalette) / sizeof(kPalette[0]));
  return kPalette[index];
}

// Target of one picture: width × height pixels showing a source of
// sourceWidth × sourceHeight.
struct Canvas {
  uint32_t* pixels;
  int width;
  int height;
  int sourceWidth;
  int sourceHeight;

  // The product is taken in 64 bits so large coordinates cannot overflow; for example, x = 100 on
  // a 1920-wide source painted 960 wide maps to 50. sourceWidth and sourceHeight must be nonzero.
  int MapX(int64_t x) const { return static_cast<int>(x * width / sourceWidth); }
  int MapY(int64_t y) const { return static_cast<int>(y * height / sourceHeight); }

  // Canvas pixels [x0, x1) × [y0, y1), clipped.
  void Fill(int x0, int y0, int x1, int y1, uint32_t colour) const {
    // Clipping lets windows that hang off the desktop paint only their visible part; an empty or
    // inverted span paints nothing.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    for (int y = y0; y < y1; ++y) {
      std::fill(pixels + static_cast<ptrdiff_t>(y) * width + x0,
                pixels + static_cast<ptrdiff_t>(y) * width + x1, colour);
    }
  }
  // Source pixels [x, x + w) × [y, y + h), at least one canvas pixel each way.
  void FillSource(int64_t x, int64_t y, int64_t w, int64_t h, uint32_t colour) const {
    const int x0 = MapX(x);
    const int y0 = MapY(y);
    // Forcing at least one pixel keeps a sliver visible at small scales; a 4-pixel source strip at
    // 1/8 scale would otherwise map to zero width.
    Fill(x0, y0, std::max(MapX(x + w), x0 + 1), std::max(MapY(y + h), y0 + 1), colour);
  }
};

void PaintMovingSquare(const Canvas& canvas, uint64_t frameNumber) {
  // Travel is at least 1, so the modulo never divides by zero when the source is narrower than the
  // square. On a 1920-wide source, travel is 1856, and frame 310 puts the square at 1860 % 1856 =
  // 4.
  const int64_t travel = std::max(1, canvas.sourceWidth - kSquareSide);
  const int64_t x = static_cast<int64_t>(frameNumber * 6 % static_cast<uint64_t>(travel));
  // The square is centred vertically and clamped to the top when the source is shorter than the
  // square.
  const int64_t y = std::max(0, canvas.sourceHeight / 2 - kSquareSide / 2);
  canvas.FillSource(x, y, kSquareSide, kSquareSide, kOrange);
}

// A 12 × 18 pointer (fixed size, as a real pointer does not scale).
void PaintCursor(const Canvas& canvas, uint64_t frameNumber) {
  // The position moves in source coordinates, but the 12 × 18 size is in canvas pixels; the second
  // fill leaves a one-pixel black outline around white.
  const int x = canvas.MapX(
      static_cast<int64_t>(frameNumber * 7 % static_cast<uint64_t>(canvas.sourceWidth)));
  const int y = canvas.MapY(
      static_cast<int64_t>(frameNumber * 4 % static_cast<uint64_t>(canvas.sourceHeight)));
  canvas.Fill(x, y, x + 12, y + 18, kBlack);
  canvas.Fill(x + 1, y + 1, x + 11, y + 17, kWhite);
}

void PaintMark(const Canvas& canvas, uint64_t frameNumber) {
  // A canvas too small for the whole row of cells gets no mark at all rather than a partial one.
  if (canvas.width < kFrameMarkCells * kFrameMarkCellSize || canvas.height < kFrameMarkCellSize) {
    return;
  }
  const auto value = static_cast<uint32_t>(frameNumber);
  for (int cell = 0; cell < kFrameMarkCells; ++cell) {
    // Cells read left to right from the highest of the low kFrameMarkCells bits down, white for 1
    // and black for 0; higher bits of the frame number are not shown.
    const bool one = ((value >> (kFrameMarkCells - 1 - cell)) & 1u) != 0;
    const int x = cell * kFrameMarkCellSize;
    canvas.Fill(x, 0, x + kFrameMarkCellSize, kFrameMarkCellSize, one ? kWhite : kBlack);
  }
}

void PaintOverlays(const Canvas& canvas, const PaintOptions& options) {
  // A still screen pins the square and cursor at position 0; the mark still uses the real frame
  // number. The mark paints last, so it sits on top.
  const uint64_t position = options.moving ? options.frameNumber : 0;
  PaintMovingSquare(canvas, position);
  if (options.drawCursor) PaintCursor(canvas, position);
  if (options.drawMark) PaintMark(canvas, options.frameNumber);
}

}  // namespace

ScreenModel ScreenModel::Defaults() {
  ScreenModel model;
  model.desktops = {
      {1, 0, 0, 1920, 1080, 1, 100},
      {2, 1920, 0, 1366, 768, 0, 125},
  };
  // The windows include odd sizes and titles with accents, an emoji, CJK text and a lone
  // surrogate, so title handling meets these cases.
  model.windows = {
      {101, 4100, 1, u"Quarterly report - Notes", u"notes.exe", 100, 80, 1280, 720},
      {102, 4200, 1, u"Caf\u00e9 cr\u00e8me \u2013 menu", u"browser.exe", 300, 200, 801, 601},
      {103, 4300, 1, u"Launch plan \U0001F680", u"chat.exe", 600, 300, 640, 480},
      // A title cut in the middle of a surrogate pair, as some programs leave it.
      {104, 4400, 2, u"Broken \xD83D title", u"legacy.exe", 2000, 100, 1024, 600},
      {105, 4500, 2, u"\u4F1A\u8BAE\u7EAA\u8981", u"minutes.exe", 2100, 300, 900, 400},
  };
  return model;
}

const DesktopInfo* ScreenModel::FindDesktop(int desktopId) const {
  const auto found =
      std::find_if(desktops.begin(), desktops.end(),
                   [desktopId](const DesktopInfo& d) { return d.desktopId == desktopId; });
  // Returns a pointer into the vector, valid only while this model lives; the backend keeps its
  // snapshot alive for that.
  return found == desktops.end() ? nullptr : &*found;
}

const SyntheticWindow* ScreenModel::FindWindow(int windowId) const {
  const auto found =
      std::find_if(windows.begin(), windows.end(),
                   [windowId](const SyntheticWindow& w) { return w.windowId == windowId; });
  return found == windows.end() ? nullptr : &*found;
}

void PaintDesktop(const DesktopInfo& desktop, const std::vector<SyntheticWindow>& windows,
                  const IgnoreMatcher& ignored, const PaintOptions& options, int width, int height,
                  uint32_t* pixels) {
  const Canvas canvas{pixels, width, height, desktop.width, desktop.height};
  // A vertical gradient whose tint tells the desktops apart.
  const int tint = (desktop.desktopId * 53) % 96;
  for (int y = 0; y < height; ++y) {
    // The shade rises from 0 at the top to at most 63 at the bottom, whatever the height.
    const int shade = y * 64 / height;
    canvas.Fill(0, y, width, y + 1, Rgb(20 + tint / 2, 50 + shade, 110 + tint + shade / 2));
  }
  for (const SyntheticWindow& window : windows) {
    // Windows from other desktops and ignored windows are skipped, so the background shows where
    // they would be.
    if (window.desktopId != desktop.desktopId ||
        ignored.Matches(window.windowId, window.processId, window.title))
      continue;
    // Position relative to the desktop's origin, in 64 bits; negative offsets are clipped by Fill.
    const int64_t x = static_cast<int64_t>(window.left) - desktop.left;
    const int64_t y = static_cast<int64_t>(window.top) - desktop.top;
    const uint32_t colour = WindowColour(window.windowId);
    // The body is painted first, then the title bar over its top rows, capped at the window's
    // height; later windows in the vector cover earlier ones.
    canvas.FillSource(x, y, window.width, window.height, colour);
    canvas.FillSource(x, y, window.width, std::min(kTitleBar, window.height), Darker(colour));
  }
  // Overlays are painted after the windows, so they stay visible above them.
  PaintOverlays(canvas, options);
}

void PaintWindow(const SyntheticWindow& window, const PaintOptions& options, int width, int height,
                 uint32_t* pixels) {
  const Canvas canvas{pixels, width, height, window.width, window.height};
  const uint32_t colour = WindowColour(window.windowId);
  canvas.Fill(0, 0, width, height, colour);
  canvas.FillSource(0, 0, window.width, std::min(kTitleBar, window.height), Darker(colour));
  PaintOverlays(canvas, options);
}

}  // namespace VANTRELL_SCREEN_CAPTURE
