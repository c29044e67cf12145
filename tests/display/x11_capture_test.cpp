// The X11 backend through the plug-in's exports, against Xvfb servers the
// tests start themselves and windows a small X client of their own maps.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/display/frame_probe.h"
#include "tests/display/x_test_client.h"
#include "tests/display/xvfb.h"
#include "tests/support/screen_share_fixture.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace VANTRELL_TEST {
namespace {

using ::testing::HasSubstr;

constexpr uint32_t kRed = 0xD03020;
constexpr uint32_t kGreen = 0x20B040;
constexpr uint32_t kBlue = 0x3050E0;
constexpr uint32_t kIgnoredFill = 0x808080;  // what the backend leaves of an ignored window

class X11CaptureTest : public ScreenShareFixture {
 protected:
  static void SetUpTestSuite() {
    s_server = new Xvfb("800x600x24");
    s_started = s_server->Start();
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(s_started) << s_server->Error();
    ASSERT_NO_FATAL_FAILURE(ScreenShareFixture::SetUp());
    client = std::make_unique<XTestClient>(s_server->Display());
    ASSERT_TRUE(client->Connected());
    ASSERT_NO_FATAL_FAILURE(UseDisplay(s_server->Display(), "x11"));
  }
  void TearDown() override {
    Call(23800162);  // scShareStop
    ScreenShareFixture::TearDown();
    client.reset();  // its windows go with its connection
  }

  // Re-initialises the plug-in on display with backend mode, frames to
  // LatestFrame, no pointer drawn.
  void UseDisplay(const std::string& display, const char* mode) {
    Plugin().uninit();
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VT_SCREEN_CAPTURE", mode, 1);
    ASSERT_TRUE(Plugin().init(nullptr, RecordingHost::Notify, nullptr, &table, "", "x11-test", 3));
    VtCaptureSetFrameSource(kVtCaptureMovingPicture);
    VANTRELL_SCREENSHARE::BoolInBlock cursor{false};
    ASSERT_TRUE(Call(23800311, cursor));  // scShowCursor
    VANTRELL_SCREENSHARE::Int64InBlock fps{30};
    ASSERT_TRUE(Call(23800882, fps));  // scSetCaptureRtcFps
    ASSERT_NO_FATAL_FAILURE(SetCallbacks(LatestFrame::Callback));
    LatestFrame::Instance().Reset();
  }

  std::vector<DesktopInfoFFI> Desktops() {
    VANTRELL_SCREENSHARE::DesktopListBlock block{};
    EXPECT_TRUE(Call(23800797, block));
    return {block.desktops, block.desktops + block.count};
  }
  std::vector<std::pair<int64_t, std::string>> Windows() {
    VANTRELL_SCREENSHARE::WindowListBlock block{};
    EXPECT_TRUE(Call(23800333, block));
    std::vector<std::pair<int64_t, std::string>> windows;
    for (int32_t i = 0; i < block.count; ++i) {
      windows.emplace_back(block.windows[i].windowId, block.windows[i].firstText);
    }
    return windows;
  }
  int64_t ShareWindow(int64_t id) {
    VANTRELL_SCREENSHARE::ShareBlock block{id, 99};
    EXPECT_TRUE(Call(23800446, block));
    return block.result;
  }

  // Waits for a frame whose pixel (x, y) reads as rgb; the last value read
  // otherwise.
  bool WaitForColour(int x, int y, uint32_t rgb, Yuv& seen, int width = 0, int height = 0) {
    const Yuv wanted = Bt601(rgb);
    return WaitUntil(
        [&] {
          LatestFrame& f = LatestFrame::Instance();
          std::lock_guard<std::mutex> lock(f.mutex);
          if (f.count == 0 || x >= f.width || y >= f.height) return false;
          if (width != 0 && (f.width != width || f.height != height)) return false;
          seen = {f.y[static_cast<size_t>(y * f.strideY + x)],
                  f.u[static_cast<size_t>(y / 2 * f.strideU + x / 2)],
                  f.v[static_cast<size_t>(y / 2 * f.strideV + x / 2)]};
          return Near(seen, wanted);
        },
        std::chrono::seconds(10));
  }
  bool LogHas(const std::string& part) const {
    const auto messages = log.Messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(part) != std::string::npos; });
  }
  bool WaitForStop() {
    return WaitUntil([&] {
      const auto statuses = Statuses();
      return std::find(statuses.begin(), statuses.end(), std::make_pair<int64_t, int64_t>(4, 1)) !=
             statuses.end();
    });
  }

  static std::string ControlText(int32_t (*read)(char*, int32_t)) {
    char buffer[512] = {};
    read(buffer, sizeof(buffer));
    return buffer;
  }
  static std::string LastStopReason() { return ControlText(VtCaptureLastStopReason); }
  static std::string BackendReason() { return ControlText(VtCaptureBackendReason); }

  static Xvfb* s_server;
  static bool s_started;
  std::unique_ptr<XTestClient> client;
};

Xvfb* X11CaptureTest::s_server = nullptr;
bool X11CaptureTest::s_started = false;

TEST_F(X11CaptureTest, DesktopListIsTheServersScreen) {
  const auto desktops = Desktops();
  ASSERT_EQ(desktops.size(), 1u);
  EXPECT_EQ(desktops[0].values[0], 1);  // id
  EXPECT_EQ(desktops[0].values[1], 0);
  EXPECT_EQ(desktops[0].values[2], 0);
  EXPECT_EQ(desktops[0].values[3], 800);
  EXPECT_EQ(desktops[0].values[4], 600);
  EXPECT_EQ(desktops[0].values[5], 1);  // primary
}

TEST_F(X11CaptureTest, WindowListHoldsTheWindowsWithTheirExactTitles) {
  const uint32_t plain = client->CreateWindow(10, 10, 100, 80, kRed, "Plain title");
  const uint32_t accented =
      client->CreateWindow(150, 10, 100, 80, kGreen, "Caf\xC3\xA9 \xE2\x80\x93 menu");
  const uint32_t emoji = client->CreateWindow(300, 10, 100, 80, kBlue, "Launch \xF0\x9F\x98\x80");
  // WM_NAME only, as STRING (ISO 8859-1): "Gr\xFCn".
  const uint32_t legacy = client->CreateWindow(450, 10, 100, 80, kRed, "");
  client->SetProperty(legacy, "WM_NAME", "STRING", 8, "Gr\xFCn", 4);
  const auto windows = Windows();
  const auto title = [&](uint32_t id) {
    for (const auto& [windowId, text] : windows) {
      if (windowId == static_cast<int64_t>(id)) return text;
    }
    return std::string("<missing>");
  };
  EXPECT_EQ(title(plain), "Plain title");
  EXPECT_EQ(title(accented), "Caf\xC3\xA9 \xE2\x80\x93 menu");
  // Through UTF-16 (the pair D83D DE00) and back to one four-byte sequence.
  EXPECT_EQ(title(emoji), "Launch \xF0\x9F\x98\x80");
  EXPECT_EQ(title(legacy), "Gr\xC3\xBCn");
}

TEST_F(X11CaptureTest, RandrMonitorsAreTheDesktopsAndALayoutChangeIsFollowed) {
  ASSERT_TRUE(client->AddMonitor("VT-LEFT", 0, 0, 400, 600));
  ASSERT_TRUE(client->AddMonitor("VT-RIGHT", 400, 0, 400, 600));
  client->CreateWindow(500, 200, 200, 200, kBlue, "right half");
  // The output's own monitor stays beside the two without outputs.
  int64_t right = 0;
  for (const DesktopInfoFFI& d : Desktops()) {
    if (d.values[1] == 400 && d.values[2] == 0 && d.values[3] == 400 && d.values[4] == 600) {
      right = d.values[0];
    }
  }
  ASSERT_NE(right, 0) << "no desktop at (400, 0) 400x600 among " << Desktops().size();
  ASSERT_EQ(ShareDesktop(right), 0);
  Yuv seen{};
  // (600, 300) of the screen is (200, 300) of the right half.
  EXPECT_TRUE(WaitForColour(200, 300, kBlue, seen, 400, 600)) << Show(seen);
  // The same monitors moved and resized (set again under their names, as
  // RandR does it): the same id, and the share follows to the new place and size.
  client->DeleteMonitor("VT-RIGHT");
  ASSERT_TRUE(client->AddMonitor("VT-RIGHT", 300, 0, 500, 600));
  client->DeleteMonitor("VT-LEFT");
  ASSERT_TRUE(client->AddMonitor("VT-LEFT", 0, 0, 300, 600));
  EXPECT_TRUE(WaitForColour(300, 300, kBlue, seen, 500, 600)) << Show(seen);
  const auto desktops = Desktops();
  EXPECT_TRUE(std::any_of(desktops.begin(), desktops.end(), [&](const DesktopInfoFFI& d) {
    return d.values[0] == right && d.values[1] == 300 && d.values[3] == 500;
  }));
  const auto statuses = Statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), std::pair<int64_t, int64_t>(4, 1)), 0)
      << "the moved monitor's share ended";
  client->DeleteMonitor("VT-LEFT");
  client->DeleteMonitor("VT-RIGHT");
}

TEST_F(X11CaptureTest, ARemovedMonitorEndsItsShareAndItsIdIsNeverGivenAgain) {
  ASSERT_TRUE(client->AddMonitor("VT-A", 0, 0, 400, 600));
  ASSERT_TRUE(client->AddMonitor("VT-B", 400, 0, 400, 600));
  client->CreateWindow(0, 0, 400, 600, kRed, "on A");
  client->CreateWindow(400, 0, 400, 600, kBlue, "on B");
  const auto idAt = [&](int64_t left) {
    for (const DesktopInfoFFI& d : Desktops()) {
      if (d.values[1] == left && d.values[3] == 400) return d.values[0];
    }
    return int64_t{0};
  };
  const int64_t a = idAt(0);
  const int64_t b = idAt(400);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  ASSERT_EQ(ShareDesktop(a), 0);
  Yuv seen{};
  ASSERT_TRUE(WaitForColour(200, 300, kRed, seen, 400, 600)) << Show(seen);
  client->DeleteMonitor("VT-A");
  EXPECT_TRUE(WaitForStop());
  EXPECT_EQ(LastStopReason(), "monitor VT-A was removed");
  // Every frame of the share was of A: the last one still shows A's window.
  const Yuv red = Bt601(kRed);
  EXPECT_TRUE(LatestFrame::Instance().Read([&](const LatestFrame& f) {
    const size_t at = static_cast<size_t>(300 * f.strideY + 200);
    return std::abs(f.y[at] - red.y) <= 2;
  })) << "a frame of another monitor reached the host";
  // B keeps its id; A's id names nothing, even once another monitor comes.
  ASSERT_TRUE(client->AddMonitor("VT-C", 0, 0, 400, 600));
  EXPECT_EQ(idAt(400), b);
  EXPECT_NE(idAt(0), a);
  EXPECT_EQ(ShareDesktop(a), -1);
  // A monitor that comes back under its name is the same monitor again.
  client->DeleteMonitor("VT-C");
  ASSERT_TRUE(client->AddMonitor("VT-A", 0, 0, 400, 600));
  EXPECT_EQ(idAt(0), a);
  client->DeleteMonitor("VT-A");
  client->DeleteMonitor("VT-B");
}

TEST_F(X11CaptureTest, WindowManagerListAndWmStateClientsAreFollowed) {
  // A manager's frame around a client that carries WM_STATE: the client is listed.
  const uint32_t frame = client->CreateWindow(20, 20, 220, 180, kRed, "");
  const uint32_t inner = client->CreateChild(frame, 10, 30, 200, 140, kGreen);
  const uint32_t state[2] = {1, 0};  // NormalState, no icon window
  client->SetProperty(inner, "WM_STATE", "WM_STATE", 32, state, 2);
  client->SetProperty(inner, "_NET_WM_NAME", "UTF8_STRING", 8, "inner", 5);
  auto windows = Windows();
  const auto listed = [&](uint32_t id) {
    return std::any_of(windows.begin(), windows.end(),
                       [&](const auto& w) { return w.first == static_cast<int64_t>(id); });
  };
  EXPECT_TRUE(listed(inner));
  EXPECT_FALSE(listed(frame));
  // With _NET_CLIENT_LIST on the root, exactly its windows.
  const uint32_t other = client->CreateWindow(300, 20, 100, 100, kBlue, "other");
  client->SetProperty(client->Root(), "_NET_CLIENT_LIST", "WINDOW", 32, &other, 1);
  windows = Windows();
  client->DeleteProperty(client->Root(), "_NET_CLIENT_LIST");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].first, static_cast<int64_t>(other));
  EXPECT_EQ(windows[0].second, "other");
}

TEST_F(X11CaptureTest, ALyingClientListGivesEachRealTopLevelWindowOnce) {
  const uint32_t real = client->CreateWindow(20, 20, 100, 100, kRed, "real");
  const uint32_t managed = client->CreateWindow(200, 20, 220, 180, kBlue, "");
  const uint32_t inner = client->CreateChild(managed, 10, 30, 200, 140, kGreen);
  const uint32_t state[2] = {1, 0};
  client->SetProperty(inner, "WM_STATE", "WM_STATE", 32, state, 2);
  const uint32_t child = client->CreateChild(real, 5, 5, 20, 20, kGreen);  // no WM_STATE
  const uint32_t list[] = {real, real, client->Root(), 0x7FFFFFF0u, child, inner, 0, inner};
  client->SetProperty(client->Root(), "_NET_CLIENT_LIST", "WINDOW", 32, list, 8);
  const auto windows = Windows();
  client->DeleteProperty(client->Root(), "_NET_CLIENT_LIST");
  std::vector<int64_t> ids;
  for (const auto& window : windows) ids.push_back(window.first);
  EXPECT_THAT(ids, ::testing::ElementsAre(static_cast<int64_t>(real), static_cast<int64_t>(inner)));
}

TEST_F(X11CaptureTest, DesktopShareShowsTheWindowsColoursInI420) {
  client->CreateWindow(40, 40, 120, 100, kRed, "red");
  client->CreateWindow(240, 60, 120, 100, kGreen, "green");
  client->CreateWindow(480, 300, 120, 100, kBlue, "blue");
  ASSERT_EQ(ShareDesktop(1), 0);
  Yuv seen{};
  EXPECT_TRUE(WaitForColour(100, 90, kRed, seen)) << Show(seen) << " for " << Show(Bt601(kRed));
  EXPECT_TRUE(WaitForColour(300, 110, kGreen, seen)) << Show(seen);
  EXPECT_TRUE(WaitForColour(540, 350, kBlue, seen)) << Show(seen);
  EXPECT_EQ(LatestFrame::Instance().Read([](const LatestFrame& f) { return f.width; }), 800);
}

TEST_F(X11CaptureTest, AStillDesktopGivesOnlyKeepAlivesAndAChangeComesAtOnce) {
  client->CreateWindow(40, 40, 120, 100, kGreen, "still");
  client->Sync();
  ASSERT_EQ(ShareDesktop(1), 0);  // at 30 frames a second
  ASSERT_TRUE(WaitUntil(
      [] {
        return LatestFrame::Instance().Read([](const LatestFrame& f) { return f.count; }) >= 3;
      },
      std::chrono::seconds(10)));
  const auto arrivals =
      LatestFrame::Instance().Read([](const LatestFrame& f) { return f.arrivals; });
  for (size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 1], std::chrono::milliseconds(900)) << "frame " << i + 1;
  }
  client->CreateWindow(760, 560, 40, 40, kRed, "corner");
  Yuv seen{};
  EXPECT_TRUE(WaitForColour(780, 580, kRed, seen)) << Show(seen);
}

// A share of a still screen waits on the display's own notices: its pixels
// are read for the first frame only, keep-alives send the kept picture again,
// and a burst of changes inside one frame interval makes one frame, not one a
// change.
TEST_F(X11CaptureTest, AStillShareReadsTheScreenOnceAndABurstOfChangesMakesOneFrame) {
  const uint32_t window = client->CreateWindow(40, 40, 120, 100, kGreen, "still");
  client->Sync();
  VANTRELL_SCREENSHARE::Int64InBlock fps{1};
  ASSERT_TRUE(Call(23800882, fps));  // scSetCaptureRtcFps
  ASSERT_EQ(ShareDesktop(1), 0);
  const auto delivered = [] {
    return LatestFrame::Instance().Read([](const LatestFrame& f) { return f.count; });
  };
  ASSERT_TRUE(WaitUntil([&] { return delivered() >= 1; }, std::chrono::seconds(10)));
  const uint64_t readsAtFirst = VtCaptureSharePictureReads();
  ASSERT_TRUE(WaitUntil([&] { return delivered() >= 3; }, std::chrono::seconds(10)));
  EXPECT_LE(VtCaptureSharePictureReads() - readsAtFirst, 1u) << "a still screen is read again";

  const uint64_t framesBefore = delivered();
  const uint64_t readsBefore = VtCaptureSharePictureReads();
  for (int i = 0; i < 100; ++i) client->Fill(window, i % 2 == 0 ? kBlue : kRed);
  client->Sync();
  Yuv seen{};
  ASSERT_TRUE(WaitForColour(100, 90, kRed, seen)) << Show(seen);
  // One frame interval may end inside the burst, and a keep-alive may fall in.
  EXPECT_LE(delivered() - framesBefore, 3u);
  EXPECT_LE(VtCaptureSharePictureReads() - readsBefore, 3u);
}

TEST_F(X11CaptureTest, AServerGrabbedByAnotherClientHoldsNeitherAListNorAStop) {
  client->CreateWindow(40, 40, 120, 100, kGreen, "grabbed");
  ASSERT_EQ(ShareDesktop(1), 0);
  Yuv seen{};
  ASSERT_TRUE(WaitForColour(100, 90, kGreen, seen)) << Show(seen);
  XTestClient grabber(s_server->Display());
  ASSERT_TRUE(grabber.Connected());
  grabber.GrabServer();
  // Each answered while the server is still held (the old stand-in waited for
  // the grab to end); the server is let go whatever happened.
  auto list = std::async(std::launch::async, [&] { return Desktops().size(); });
  const bool listed = list.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  auto stop = std::async(std::launch::async, [&] { return Call(23800162); });  // scShareStop
  const bool stopped = stop.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  grabber.UngrabServer();
  EXPECT_TRUE(listed) << "the desktop list waited for the grab";
  EXPECT_TRUE(stopped) << "the stop waited for the grab";
  list.get();
  EXPECT_TRUE(stop.get());
  EXPECT_TRUE(WaitForStop());
  EXPECT_TRUE(LogHas("did not answer in time"));
  // Once let go, the display serves again.
  EXPECT_EQ(Desktops().size(), 1u);
}

TEST_F(X11CaptureTest, ResolutionLimitScalesTheDisplayDownKeepingItsShape) {
  client->CreateWindow(200, 200, 200, 200, kRed, "scaled");
  VANTRELL_SCREENSHARE::ResolutionLimitBlock limit{400, 300};
  ASSERT_TRUE(Call(23800660, limit));  // scSetCaptureFrameResolutionLimit
  ASSERT_EQ(ShareDesktop(1), 0);
  Yuv seen{};
  // (300, 300) of the display is (150, 150) of the half-size frame.
  EXPECT_TRUE(WaitForColour(150, 150, kRed, seen, 400, 300)) << Show(seen);
}

TEST_F(X11CaptureTest, PointerIsBlendedInOnlyWhenShown) {
  // Xvfb's pointer starts at the centre of its screen, (400, 300).
  client->CreateWindow(300, 200, 200, 200, kBlue, "under the pointer");
  ASSERT_EQ(ShareDesktop(1), 0);
  Yuv seen{};
  ASSERT_TRUE(WaitForColour(380, 280, kBlue, seen)) << Show(seen);
  const auto differentAroundCentre = [] {
    LatestFrame& f = LatestFrame::Instance();
    std::lock_guard<std::mutex> lock(f.mutex);
    const Yuv blue = Bt601(kBlue);
    int different = 0;
    for (int y = 284; y < 316; ++y) {
      for (int x = 384; x < 416; ++x) {
        different += std::abs(f.y[static_cast<size_t>(y * f.strideY + x)] - blue.y) > 8;
      }
    }
    return different;
  };
  EXPECT_EQ(differentAroundCentre(), 0);
  VANTRELL_SCREENSHARE::BoolInBlock cursor{true};
  ASSERT_TRUE(Call(23800311, cursor));  // scShowCursor
  EXPECT_TRUE(WaitUntil([&] { return differentAroundCentre() > 0; }));
}

TEST_F(X11CaptureTest, WindowShareFollowsItsWindowMovedCoveredAndResized) {
  const uint32_t shared = client->CreateWindow(100, 100, 200, 150, kGreen, "shared");
  ASSERT_EQ(ShareWindow(shared), 0);
  Yuv seen{};
  ASSERT_TRUE(WaitForColour(100, 75, kGreen, seen, 200, 150)) << Show(seen);
  // Partly off-screen, then covered by another window: still its own pixels.
  client->Move(shared, 700, 500);
  const uint32_t cover = client->CreateWindow(650, 450, 200, 200, kRed, "cover");
  client->Raise(cover);
  LatestFrame::Instance().Reset();
  EXPECT_TRUE(WaitForColour(150, 120, kGreen, seen, 200, 150)) << Show(seen);
  // A resize changes the frame size; the frame path follows.
  client->Resize(shared, 320, 240);
  EXPECT_TRUE(WaitForColour(300, 220, kGreen, seen, 320, 240)) << Show(seen);
}

TEST_F(X11CaptureTest, ClosingTheSharedWindowEndsTheShareThroughOnStop) {
  const uint32_t shared = client->CreateWindow(100, 100, 200, 150, kBlue, "closing");
  ASSERT_EQ(ShareWindow(shared), 0);
  Yuv seen{};
  ASSERT_TRUE(WaitForColour(50, 50, kBlue, seen)) << Show(seen);
  client->Destroy(shared);
  EXPECT_TRUE(WaitForStop());
  EXPECT_TRUE(LogHas("is gone"));
  EXPECT_EQ(LastStopReason(), fmt::format("window 0x{:x} is gone", shared));
  // Its id is unknown from now on.
  EXPECT_EQ(ShareWindow(shared), -1);
  // A share that starts clears the reason.
  ASSERT_EQ(ShareDesktop(1), 0);
  EXPECT_EQ(LastStopReason(), "");
}

TEST_F(X11CaptureTest, IgnoredWindowIsFilledInDesktopFramesByHandleAndByName) {
  const uint32_t byHandle = client->CreateWindow(40, 40, 120, 100, kRed, "secret one");
  client->CreateWindow(300, 40, 120, 100, kGreen, "secret two");
  VANTRELL_SCREENSHARE::IgnoreWindowBlock handle{};
  handle.kind = 3;
  handle.windowHandle = byHandle;
  ASSERT_TRUE(Call(23800920, handle));  // scAddIgnoreWindow
  const char* names[] = {"secret two"};
  VANTRELL_SCREENSHARE::IgnoreWindowBlock name{};
  name.kind = 2;
  name.nameValue = -1;
  name.names = names;
  name.nameCount = 1;
  ASSERT_TRUE(Call(23800920, name));
  ASSERT_EQ(ShareDesktop(1), 0);
  Yuv seen{};
  EXPECT_TRUE(WaitForColour(100, 90, kIgnoredFill, seen)) << Show(seen);
  EXPECT_TRUE(WaitForColour(360, 90, kIgnoredFill, seen)) << Show(seen);
}

// The centre pixel (0xRRGGBB) of an icon's text, a base64 PNG; -1 when it
// does not decode or is not 32 × 32.
int64_t IconCentre(const char* text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> bytes;
  uint32_t group = 0;
  int bits = 0;
  for (const char* c = text; *c != '\0' && *c != '='; ++c) {
    const size_t value = kAlphabet.find(*c);
    if (value == std::string::npos) return -1;
    group = (group << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>(group >> bits));
    }
  }
  int width = 0, height = 0, channels = 0;
  uint8_t* rgb = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                       &height, &channels, 3);
  if (rgb == nullptr) return -1;
  const size_t centre = (static_cast<size_t>(height / 2) * width + width / 2) * 3;
  const int64_t colour = width != 32 || height != 32 ? -1
                                                     : (int64_t{rgb[centre]} << 16) |
                                                           (rgb[centre + 1] << 8) | rgb[centre + 2];
  stbi_image_free(rgb);
  return colour;
}

// Icon sets another client may write, as the plug-in's host sees them: an
// icon of any size the protocol allows (scaled to 32 × 32, both sides at
// least 1 pixel on the way), the best whole icon within the read limit of a
// set larger than it, and otherwise "" with a log line naming the window.
TEST_F(X11CaptureTest, HostileIconSetsGiveTheBestWholeIconOrALogLine) {
  constexpr uint32_t kRedPixel = 0xFFD03020u;  // ARGB, opaque
  constexpr uint32_t kBluePixel = 0xFF3050E0u;
  const auto icon = [](uint32_t w, uint32_t h, uint32_t pixel) {
    std::vector<uint32_t> words{w, h};
    words.resize(2 + static_cast<size_t>(w) * h, pixel);
    return words;
  };
  const auto join = [](std::vector<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  std::vector<uint32_t> wraps{65536, 65537};  // 65536 modulo 2^32, and that many words follow
  wraps.resize(2 + 65536, kRedPixel);
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    int64_t colour;   // the icon's centre; -1: no icon
    const char* log;  // a line for this window, or null
  } cases[] = {
      {"65535 x 1", icon(65535, 1, kBluePixel), kBlue, nullptr},
      {"1 x 65535", icon(1, 65535, kBluePixel), kBlue, nullptr},
      // 1024 × 1024 and its sizes are two words over one read.
      {"past the read limit, then 2 x 1",
       join({icon(1024, 1024, kRedPixel), icon(2, 1, kBluePixel)}), kBlue,
       "larger than the read limit"},
      {"the one nearest 32",
       join({icon(16, 16, kRedPixel), icon(32, 32, kBluePixel), icon(48, 48, kRedPixel)}), kBlue,
       nullptr},
      {"truncated", {16, 16, kRedPixel, kRedPixel, kRedPixel}, -1, "holds no whole icon"},
      {"zero sizes", {0, 0, kRedPixel, kRedPixel}, -1, "holds no whole icon"},
      {"product past 32 bits", {0xFFFFFFFFu, 0xFFFFFFFFu, kRedPixel}, -1, "holds no whole icon"},
      {"product that wraps", wraps, -1, "holds no whole icon"},
  };
  int x = 0;
  for (const Case& c : cases) {
    const uint32_t window = client->CreateWindow(x, 300, 40, 40, kRed, c.name);
    x += 50;
    client->SetIcon(window, c.words);
    VANTRELL_SCREENSHARE::WindowIconBlock block{window, nullptr};
    ASSERT_TRUE(Call(23800964, block)) << c.name;  // scGetWindowIcon
    ASSERT_NE(block.text, nullptr) << c.name;
    if (c.colour < 0) {
      EXPECT_STREQ(block.text, "") << c.name;
    } else {
      const int64_t centre = IconCentre(block.text);
      EXPECT_TRUE(centre >= 0 && Near(Bt601(static_cast<uint32_t>(centre)),
                                      Bt601(static_cast<uint32_t>(c.colour))))
          << c.name << fmt::format(": centre 0x{:06x}", centre);
    }
    // Said of this window, and only where the case expects it.
    const std::string who = fmt::format("window 0x{:x}: ", window);
    const auto messages = log.Messages();
    const bool said = std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
      return m.find(who) != std::string::npos &&
             (c.log == nullptr || m.find(c.log) != std::string::npos);
    });
    EXPECT_EQ(said, c.log != nullptr) << c.name;
  }
}

TEST_F(X11CaptureTest, IconAndBadPropertiesAreReadOrRefusedWithoutOverRead) {
  const uint32_t window = client->CreateWindow(40, 40, 60, 60, kRed, "icon");
  // A 2 × 2 icon and a 300 × 300 one claimed in 6 words: the first is used.
  client->SetIcon(window, {2, 2, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 300, 300});
  VANTRELL_SCREENSHARE::WindowIconBlock icon{window, nullptr};
  ASSERT_TRUE(Call(23800964, icon));
  EXPECT_GT(std::strlen(icon.text), 0u);
  // Only a lying length: no icon, a log line.
  const uint32_t bogus = client->CreateWindow(140, 40, 60, 60, kRed, "bogus icon");
  client->SetIcon(bogus, {4096, 4096, 0xFFFFFFFF});
  VANTRELL_SCREENSHARE::WindowIconBlock none{bogus, nullptr};
  ASSERT_TRUE(Call(23800964, none));
  EXPECT_STREQ(none.text, "");
  EXPECT_TRUE(LogHas("holds no whole icon"));
  // Titles that do not decode: invalid UTF-8, COMPOUND_TEXT in another charset.
  const uint32_t broken = client->CreateWindow(240, 40, 60, 60, kRed, "");
  client->SetProperty(broken, "_NET_WM_NAME", "UTF8_STRING", 8, "ok\xC3\x28\xF0\x9F", 6);
  const uint32_t compound = client->CreateWindow(340, 40, 60, 60, kRed, "");
  client->SetProperty(compound, "WM_NAME", "COMPOUND_TEXT", 8, "a\x1B$)B\xB0\xA1z", 8);
  const auto windows = Windows();
  std::map<int64_t, std::string> titles(windows.begin(), windows.end());
  EXPECT_EQ(titles[broken], "ok\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(titles[compound], "a\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_TRUE(LogHas("do not decode"));
  // Ids that do not exist, sizes that make no sense.
  EXPECT_EQ(ShareWindow(0x7FFFFFF0), -1);
  for (const auto& [w, h] : std::vector<std::pair<int64_t, int64_t>>{
           {-1, 10}, {10, -5}, {0, 0}, {1000000, 1000000}, {1, 1}}) {
    VANTRELL_SCREENSHARE::ThumbnailBlock thumbnail{1, w, h, nullptr};
    ASSERT_TRUE(Call(23800644, thumbnail)) << w << "x" << h;  // scGetDesktopThumbnail
    EXPECT_EQ(std::strlen(thumbnail.text) > 0, w > 0 && h > 0) << w << "x" << h;
    VANTRELL_SCREENSHARE::ThumbnailBlock missing{0x7FFFFFF0, w, h, nullptr};
    ASSERT_TRUE(Call(23800893, missing));  // scGetWindowThumbnail
    EXPECT_STREQ(missing.text, "");
  }
}

TEST_F(X11CaptureTest, RefusedSharedMemoryFallsBackToPlainRequests) {
  // Xvfb in its own IPC namespace: the segment cannot be attached there.
  Xvfb apart("640x480x24", {"unshare", "--ipc"});
  if (!apart.Start()) GTEST_SKIP() << "no IPC namespace here: " << apart.Error();
  XTestClient other(apart.Display());
  ASSERT_TRUE(other.Connected());
  other.CreateWindow(100, 100, 100, 100, kBlue, "apart");
  ASSERT_NO_FATAL_FAILURE(UseDisplay(apart.Display(), "x11"));
  ASSERT_EQ(ShareDesktop(1), 0);
  Yuv seen{};
  EXPECT_TRUE(WaitForColour(150, 150, kBlue, seen)) << Show(seen);
  EXPECT_TRUE(LogHas("MIT-SHM attach refused"));
  Call(23800162);
  ASSERT_NO_FATAL_FAILURE(UseDisplay(s_server->Display(), "x11"));
}

TEST_F(X11CaptureTest, DisplayKilledMidShareEndsTheShareAndLaterCallsFailCleanly) {
  Xvfb doomed("640x480x24");
  ASSERT_TRUE(doomed.Start()) << doomed.Error();
  ASSERT_NO_FATAL_FAILURE(UseDisplay(doomed.Display(), "x11"));
  ASSERT_EQ(ShareDesktop(1), 0);
  ASSERT_TRUE(WaitUntil([] {
    LatestFrame& f = LatestFrame::Instance();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.count > 0;
  }));
  doomed.Stop();
  EXPECT_TRUE(WaitForStop());
  EXPECT_TRUE(Desktops().empty());
  EXPECT_EQ(ShareDesktop(1), -1);
  EXPECT_TRUE(LogHas("display connection closed"));
  EXPECT_THAT(LastStopReason(), ::testing::StartsWith("display connection closed"));
  ASSERT_NO_FATAL_FAILURE(UseDisplay(s_server->Display(), "x11"));
}

// Displays the backend cannot serve: explicit x11 fails clearly, auto falls
// back to the synthetic screen saying why.
TEST_F(X11CaptureTest, UnusableDisplaysFailClearlyOrFallBack) {
  Xvfb shallow("640x480x16");
  ASSERT_TRUE(shallow.Start()) << shallow.Error();
  Xvfb deep("640x480x30");  // 32 bits a pixel, but 10-bit masks
  ASSERT_TRUE(deep.Start()) << deep.Error();
  struct Case {
    std::string display;
    const char* because;
  };
  for (const Case& c :
       {Case{":9999", "display \":9999\" cannot be opened"}, Case{shallow.Display(), "depth-16"},
        Case{deep.Display(), "masks 3ff00000"}}) {
    log.Clear();
    ASSERT_NO_FATAL_FAILURE(UseDisplay(c.display, "x11"));
    EXPECT_TRUE(LogHas(c.because)) << c.display;
    EXPECT_THAT(BackendReason(), HasSubstr(c.because)) << c.display;
    EXPECT_TRUE(Desktops().empty()) << c.display;
    EXPECT_TRUE(Windows().empty()) << c.display;
    EXPECT_EQ(ShareDesktop(1), -1) << c.display;
    log.Clear();
    ASSERT_NO_FATAL_FAILURE(UseDisplay(c.display, "auto"));
    EXPECT_TRUE(LogHas("using the synthetic backend")) << c.display;
    // The skipped backend with its reason.
    EXPECT_THAT(BackendReason(), ::testing::StartsWith("x11: ")) << c.display;
    EXPECT_THAT(BackendReason(), HasSubstr(c.because)) << c.display;
    EXPECT_EQ(Desktops().size(), 2u) << c.display;  // the synthetic screen's
  }
  ASSERT_NO_FATAL_FAILURE(UseDisplay(s_server->Display(), "x11"));
}

}  // namespace
}  // namespace VANTRELL_TEST
