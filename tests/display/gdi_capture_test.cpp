// The GDI backend of the Windows DLL through the plug-in's exports, under wine
// with a display of its own (run by wine_display_run.sh): a window of this
// program with a known fill and a title with a surrogate pair is listed and
// captured. Wine paints asynchronously: every check polls with a deadline.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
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
  // One window for the suite: wine waits up to 2 s for a window manager each
  // time a window goes away.
  static void SetUpTestSuite() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground =
        CreateSolidBrush(RGB((kFill >> 16) & 0xFF, (kFill >> 8) & 0xFF, kFill & 0xFF));
    windowClass.lpszClassName = L"VantrellGdiTestWindow";
    RegisterClassW(&windowClass);
    // A popup: without a window manager wine draws no frame, and a frame's
    // area would capture black.
    s_window =
        CreateWindowExW(WS_EX_TOPMOST, windowClass.lpszClassName, kTitle, WS_POPUP | WS_VISIBLE,
                        120, 100, 240, 160, nullptr, nullptr, windowClass.hInstance, nullptr);
    UpdateWindow(s_window);
  }
  static void TearDownTestSuite() {
    if (s_window != nullptr) DestroyWindow(s_window);
    s_window = nullptr;
  }

  void SetUp() override {
    window = s_window;
    ASSERT_NE(window, nullptr);
    _putenv_s("VT_SCREEN_CAPTURE", "gdi");
    ASSERT_NO_FATAL_FAILURE(ScreenShareFixture::SetUp());
    VtCaptureSetFrameSource(kVtCaptureMovingPicture);
    VANTRELL_SCREENSHARE::BoolInBlock cursor{false};
    ASSERT_TRUE(Call(23800311, cursor));  // scShowCursor
    ASSERT_NO_FATAL_FAILURE(SetCallbacks(LatestFrame::Callback));
    LatestFrame::Instance().Reset();

    PumpMessages();
  }
  void TearDown() override {
    Call(23800162);  // scShareStop
    ScreenShareFixture::TearDown();
  }

  static HWND s_window;
  HWND window = nullptr;
};

HWND GdiCaptureTest::s_window = nullptr;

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

// Polls until the frame's pixel (x, y) reads as rgb, in a frame of width ×
// height when given.
bool WaitForColour(int x, int y, uint32_t rgb, Yuv& seen, int width = 0, int height = 0) {
  const Yuv wanted = Bt601(rgb);
  return PollWhilePumping([&] {
    LatestFrame& f = LatestFrame::Instance();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (f.count == 0 || f.width <= x || f.height <= y) return false;
    if (width != 0 && (f.width != width || f.height != height)) return false;
    seen = {f.y[static_cast<size_t>(y * f.strideY + x)],
            f.u[static_cast<size_t>(y / 2 * f.strideU + x / 2)],
            f.v[static_cast<size_t>(y / 2 * f.strideV + x / 2)]};
    return Near(seen, wanted);
  });
}

TEST_F(GdiCaptureTest, DesktopShareShowsTheWindowsFill) {
  ASSERT_EQ(ShareDesktop(1), 0);
  Yuv seen{};
  // The window's centre in screen coordinates: (240, 180).
  EXPECT_TRUE(WaitForColour(240, 180, kFill, seen)) << Show(seen) << " for " << Show(Bt601(kFill));
}

TEST_F(GdiCaptureTest, WindowShareIsTheWindowsRectangle) {
  const auto id = static_cast<int64_t>(static_cast<int32_t>(reinterpret_cast<uintptr_t>(window)));
  VANTRELL_SCREENSHARE::ShareBlock share{id, 99};
  ASSERT_TRUE(Call(23800446, share));  // scShareWindow
  ASSERT_EQ(share.result, 0);
  Yuv seen{};
  EXPECT_TRUE(WaitForColour(120, 80, kFill, seen, 240, 160)) << Show(seen);
}

TEST_F(GdiCaptureTest, IgnoredWindowIsFilledAndIconIsDrawn) {
  VANTRELL_SCREENSHARE::IgnoreWindowBlock ignore{};
  ignore.kind = 3;
  ignore.windowHandle = static_cast<int64_t>(reinterpret_cast<uintptr_t>(window));
  ASSERT_TRUE(Call(23800920, ignore));  // scAddIgnoreWindow
  ASSERT_EQ(ShareDesktop(1), 0);
  Yuv seen{};
  EXPECT_TRUE(WaitForColour(240, 180, 0x808080, seen)) << Show(seen);
  // An icon of our own window (another process's is out of reach under wine).
  SendMessageW(
      window, WM_SETICON, ICON_BIG,
      reinterpret_cast<LPARAM>(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION))));
  VANTRELL_SCREENSHARE::WindowIconBlock icon{ignore.windowHandle, nullptr};
  ASSERT_TRUE(Call(23800964, icon));  // scGetWindowIcon
  EXPECT_GT(std::strlen(icon.text), 0u);
}

TEST_F(GdiCaptureTest, ClosingTheSharedWindowEndsTheShareThroughOnStop) {
  HWND closing =
      CreateWindowExW(WS_EX_TOPMOST, L"VantrellGdiTestWindow", L"closing", WS_POPUP | WS_VISIBLE,
                      500, 400, 100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(closing, nullptr);
  const auto id = static_cast<int64_t>(static_cast<int32_t>(reinterpret_cast<uintptr_t>(closing)));
  VANTRELL_SCREENSHARE::ShareBlock share{id, 99};
  ASSERT_TRUE(Call(23800446, share));  // scShareWindow
  ASSERT_EQ(share.result, 0);
  Yuv seen{};
  ASSERT_TRUE(WaitForColour(50, 50, kFill, seen, 100, 100)) << Show(seen);
  DestroyWindow(closing);
  EXPECT_TRUE(PollWhilePumping([&] {
    const auto statuses = Statuses();
    return std::find(statuses.begin(), statuses.end(), std::make_pair<int64_t, int64_t>(4, 1)) !=
           statuses.end();
  }));
}

TEST_F(GdiCaptureTest, AStillDesktopIsComparedInBlocksAndSentOnlyAsAKeepAlive) {
  VANTRELL_SCREENSHARE::Int64InBlock fps{30};
  ASSERT_TRUE(Call(23800882, fps));  // scSetCaptureRtcFps
  ASSERT_EQ(ShareDesktop(1), 0);
  Yuv seen{};
  ASSERT_TRUE(WaitForColour(240, 180, kFill, seen)) << Show(seen);
  LatestFrame::Instance().Reset();
  ASSERT_TRUE(PollWhilePumping([] {
    return LatestFrame::Instance().Read([](const LatestFrame& f) { return f.count; }) >= 3;
  }));
  const auto arrivals =
      LatestFrame::Instance().Read([](const LatestFrame& f) { return f.arrivals; });
  for (size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 1], std::chrono::milliseconds(900)) << "frame " << i + 1;
  }
}

// A window of this process whose thread sits in a wait, as a host's thread
// does inside scShareStop while it joins the capture thread.
class BlockedWindow {
 public:
  explicit BlockedWindow(const wchar_t* title)
      : m_release(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    m_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_title = title;
    m_thread = CreateThread(nullptr, 0, &BlockedWindow::Run, this, 0, nullptr);
    WaitForSingleObject(m_ready, 20000);
  }
  ~BlockedWindow() {
    SetEvent(m_release);
    WaitForSingleObject(m_thread, 20000);
    CloseHandle(m_thread);
    CloseHandle(m_ready);
    CloseHandle(m_release);
  }
  HWND Window() const { return m_window; }

 private:
  static DWORD WINAPI Run(void* context) {
    auto* self = static_cast<BlockedWindow*>(context);
    self->m_window = CreateWindowExW(WS_EX_TOPMOST, L"VantrellGdiTestWindow", self->m_title,
                                     WS_POPUP | WS_VISIBLE, 420, 300, 100, 80, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
    SetEvent(self->m_ready);
    WaitForSingleObject(self->m_release, INFINITE);  // no messages pumped meanwhile
    DestroyWindow(self->m_window);
    return 0;
  }

  HANDLE m_release;
  HANDLE m_ready;
  const wchar_t* m_title;
  HWND m_window = nullptr;
  HANDLE m_thread;
};

TEST_F(GdiCaptureTest, AStopIsNotHeldByAnIgnoredWindowWhoseThreadIsBlocked) {
  BlockedWindow blocked(L"blocked by its own thread");
  ASSERT_NE(blocked.Window(), nullptr);
  const char* names[] = {"blocked by its own thread"};
  VANTRELL_SCREENSHARE::IgnoreWindowBlock name{};
  name.kind = 2;
  name.nameValue = -1;
  name.names = names;
  name.nameCount = 1;
  ASSERT_TRUE(Call(23800920, name));  // scAddIgnoreWindow
  ASSERT_EQ(ShareDesktop(1), 0);
  Yuv seen{};
  // Matched by its title without a message to its thread: filled grey.
  EXPECT_TRUE(WaitForColour(470, 340, 0x808080, seen)) << Show(seen);
  auto stop = std::async(std::launch::async, [&] { return Call(23800162); });  // scShareStop
  // The window's thread is still blocked here; it is let go when the test ends.
  EXPECT_EQ(stop.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the stop waited for the window";
  EXPECT_TRUE(stop.get());
}

}  // namespace
}  // namespace VANTRELL_TEST
