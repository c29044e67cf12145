// The GDI backend of the Windows DLL through the plug-in's exports, under wine
// with a display of its own (run by wine_display_run.sh): a window of this
// program with a known fill and a title with a surrogate pair is listed and
// captured. Wine paints asynchronously: every check polls with a deadline.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/display/frame_probe.h"
#include "tests/support/screen_share_fixture.h"

namespace VANTRELL_TEST {
namespace {

constexpr uint32_t kFill = 0x20B040;  // 0xRRGGBB
const wchar_t kTitle[] = L"Wine \xD83D\xDE00 fill";
const char kTitleUtf8[] = "Wine \xF0\x9F\x98\x80 fill";

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

template <typename Predicate>
bool PollWhilePumping(Predicate&& done) {
  return WaitUntil([&] {
    PumpMessages();
    return done();
  });
}

class GdiCaptureTest : public ScreenShareFixture {
 protected:
  void SetUp() override {
    _putenv_s("VT_SCREEN_CAPTURE", "gdi");
    ASSERT_NO_FATAL_FAILURE(ScreenShareFixture::SetUp());
    VtCaptureSetFrameSource(kVtCaptureMovingPicture);
    VANTRELL_SCREENSHARE::BoolInBlock cursor{false};
    ASSERT_TRUE(Call(23800311, cursor));  // scShowCursor
    ASSERT_NO_FATAL_FAILURE(SetCallbacks(LatestFrame::Callback));
    LatestFrame::Instance().Reset();

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground =
        CreateSolidBrush(RGB((kFill >> 16) & 0xFF, (kFill >> 8) & 0xFF, kFill & 0xFF));
    windowClass.lpszClassName = L"VantrellGdiTestWindow";
    RegisterClassW(&windowClass);
    // A popup: without a window manager wine draws no frame, and a frame's
    // area would capture black.
    window = CreateWindowExW(WS_EX_TOPMOST, windowClass.lpszClassName, kTitle,
                             WS_POPUP | WS_VISIBLE, 120, 100, 240, 160, nullptr, nullptr,
                             windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    UpdateWindow(window);
    PumpMessages();
  }
  void TearDown() override {
    Call(23800162);  // scShareStop
    if (window != nullptr) DestroyWindow(window);
    ScreenShareFixture::TearDown();
  }

  HWND window = nullptr;
};

TEST_F(GdiCaptureTest, DesktopListMatchesTheScreen) {
  VANTRELL_SCREENSHARE::DesktopListBlock block{};
  ASSERT_TRUE(Call(23800797, block));
  ASSERT_GE(block.count, 1);
  EXPECT_EQ(block.desktops[0].values[0], 1);
  EXPECT_EQ(block.desktops[0].values[3], GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(block.desktops[0].values[4], GetSystemMetrics(SM_CYSCREEN));
}

TEST_F(GdiCaptureTest, WindowListHoldsTheWindowWithItsUtf16Title) {
  const auto id = static_cast<int64_t>(static_cast<int32_t>(reinterpret_cast<uintptr_t>(window)));
  std::string title = "<missing>";
  EXPECT_TRUE(PollWhilePumping([&] {
    VANTRELL_SCREENSHARE::WindowListBlock block{};
    if (!Call(23800333, block)) return false;
    for (int32_t i = 0; i < block.count; ++i) {
      if (block.windows[i].windowId == id) title = block.windows[i].firstText;
    }
    return title != "<missing>";
  }));
  EXPECT_EQ(title, kTitleUtf8);
}

TEST_F(GdiCaptureTest, DesktopShareShowsTheWindowsFill) {
  ASSERT_EQ(ShareDesktop(1), 0);
  const Yuv wanted = Bt601(kFill);
  Yuv seen{};
  // The window's centre in screen coordinates: (240, 180).
  EXPECT_TRUE(PollWhilePumping([&] {
    LatestFrame& f = LatestFrame::Instance();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (f.count == 0 || f.width <= 240 || f.height <= 180) return false;
    seen = {f.y[static_cast<size_t>(180 * f.strideY + 240)],
            f.u[static_cast<size_t>(90 * f.strideU + 120)],
            f.v[static_cast<size_t>(90 * f.strideV + 120)]};
    return Near(seen, wanted);
  })) << Show(seen) << " for " << Show(wanted);
}

}  // namespace
}  // namespace VANTRELL_TEST
