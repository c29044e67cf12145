// The wayland backend against headless sway sessions the tests start
// themselves: through the plug-in's exports as a host sees it, and the
// backend module alone for what each grab says changed.
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/screen_capture/stand_in/backends/wayland/wayland_module.h"
#include "tests/display/frame_probe.h"
#include "tests/display/painter_process.h"
#include "tests/display/region_probe.h"
#include "tests/display/sway_session.h"
#include "tests/display/xvfb.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/screen_share_fixture.h"

namespace VANTRELL_TEST {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using VANTRELL_SCREEN_CAPTURE::ChangeWait;
using VANTRELL_SCREEN_CAPTURE::ChangeWatch;
using VANTRELL_SCREEN_CAPTURE::GrabReport;
using VANTRELL_SCREEN_CAPTURE::GrabRequest;
using VANTRELL_SCREEN_CAPTURE::GrabResult;
using VANTRELL_SCREEN_CAPTURE::Picture;
using VANTRELL_SCREEN_CAPTURE::PixelRect;
using VANTRELL_SCREEN_CAPTURE::Region;
using VANTRELL_SCREEN_CAPTURE::ShareTarget;
using VANTRELL_SCREEN_CAPTURE::SourceKind;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr uint32_t kOrange = 0xFF8000;  // the session's background
constexpr uint32_t kBlue = 0x3050E0;

std::string ControlText(int32_t (*read)(char*, int32_t)) {
  char buffer[1024] = {};
  read(buffer, sizeof(buffer));
  return buffer;
}

// Sets or, for nullptr, unsets an environment variable.
void SetEnvironment(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

// The one session of the suites below: two outputs, orange.
SwaySession* g_session = nullptr;
bool g_started = false;

class SessionEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete g_session;
    g_session = nullptr;
  }
};

// Starts the shared session once; skips when sway is missing.
#define REQUIRE_SESSION()                                                                      \
  do {                                                                                         \
    if (!SwaySession::Installed()) GTEST_SKIP() << "sway is not installed (scripts/setup.sh)"; \
    if (g_session == nullptr) {                                                                \
      g_session = new SwaySession(2, "#ff8000", kWidth, kHeight);                              \
      g_started = g_session->Start();                                                          \
    }                                                                                          \
    ASSERT_TRUE(g_started) << g_session->Error();                                              \
  } while (false)

class WaylandCaptureTest : public ScreenShareFixture {
 protected:
  void SetUp() override {
    REQUIRE_SESSION();
    ASSERT_NO_FATAL_FAILURE(ScreenShareFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(UseSession(g_session->Socket().c_str(), nullptr, "wayland"));
  }
  void TearDown() override {
    if (!g_started) return;  // skipped, or no session: nothing was set up
    Call(23800162);          // scShareStop
    ScreenShareFixture::TearDown();
    unsetenv("XDG_SESSION_TYPE");
  }

  // Re-initialises the plug-in with WAYLAND_DISPLAY and DISPLAY as given
  // (nullptr: unset) and backend mode; frames to LatestFrame, no pointer.
  void UseSession(const char* wayland, const char* display, const char* mode) {
    Plugin().uninit();
    SetEnvironment("WAYLAND_DISPLAY", wayland);
    SetEnvironment("DISPLAY", display);
    setenv("VT_SCREEN_CAPTURE", mode, 1);
    ASSERT_TRUE(Plugin().init(nullptr, RecordingHost::Notify, nullptr, &table, "", "wl-test", 3));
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
  int64_t WindowCount() {
    VANTRELL_SCREENSHARE::WindowListBlock block{};
    EXPECT_TRUE(Call(23800333, block));
    return block.count;
  }
  int64_t ShareWindow(int64_t id) {
    VANTRELL_SCREENSHARE::ShareBlock block{id, 99};
    EXPECT_TRUE(Call(23800446, block));
    return block.result;
  }
  // The desktop at left, or 0.
  int64_t IdAt(int64_t left) {
    for (const DesktopInfoFFI& d : Desktops()) {
      if (d.values[1] == left) return d.values[0];
    }
    return 0;
  }
  int64_t FrameCount() {
    return LatestFrame::Instance().Read([](const LatestFrame& f) { return f.count; });
  }
  bool WaitForColour(int x, int y, uint32_t rgb, Yuv& seen) {
    const Yuv wanted = Bt601(rgb);
    return WaitUntil(
        [&] {
          LatestFrame& f = LatestFrame::Instance();
          std::lock_guard<std::mutex> lock(f.mutex);
          if (f.count == 0 || x >= f.width || y >= f.height) return false;
          seen = {f.y[static_cast<size_t>(y * f.strideY + x)],
                  f.u[static_cast<size_t>(y / 2 * f.strideU + x / 2)],
                  f.v[static_cast<size_t>(y / 2 * f.strideV + x / 2)]};
          return Near(seen, wanted);
        },
        std::chrono::seconds(10));
  }
  bool LogHas(const std::string& part, int level = 0) const {
    const auto events = log.Events();
    return std::any_of(events.begin(), events.end(), [&](const LogEvent& e) {
      return e.text.find(part) != std::string::npos && (level == 0 || e.level == level);
    });
  }
  bool WaitForStop() {
    return WaitUntil([&] {
      const auto statuses = Statuses();
      return std::find(statuses.begin(), statuses.end(), std::make_pair<int64_t, int64_t>(4, 1)) !=
             statuses.end();
    });
  }
};

TEST_F(WaylandCaptureTest, EachOutputIsADesktopWithItsSizeAndAStableId) {
  const auto desktops = Desktops();
  ASSERT_EQ(desktops.size(), 2u);
  for (const DesktopInfoFFI& d : desktops) {
    EXPECT_EQ(d.values[3], kWidth);
    EXPECT_EQ(d.values[4], kHeight);
    EXPECT_EQ(d.values[6], 100);  // scale
  }
  // Side by side, as sway lays them out; the first one primary.
  EXPECT_NE(desktops[0].values[1], desktops[1].values[1]);
  EXPECT_EQ(desktops[0].values[5], 1);
  EXPECT_EQ(desktops[1].values[5], 0);
  EXPECT_NE(desktops[0].values[0], desktops[1].values[0]);
  // The same ids on every list, and after a new Initialize.
  EXPECT_EQ(Desktops()[0].values[0], desktops[0].values[0]);
  ASSERT_NO_FATAL_FAILURE(UseSession(g_session->Socket().c_str(), nullptr, "wayland"));
  EXPECT_EQ(Desktops()[1].values[0], desktops[1].values[0]);
  EXPECT_EQ(ControlText(VtCaptureBackendName), "wayland");
}

TEST_F(WaylandCaptureTest, AShareShowsTheBackgroundThenOnlyKeepAlivesThenAChangeAtOnce) {
  ASSERT_EQ(ShareDesktop(IdAt(0)), 0);
  Yuv seen{};
  ASSERT_TRUE(WaitForColour(400, 300, kOrange, seen))
      << Show(seen) << " for " << Show(Bt601(kOrange));
  EXPECT_EQ(LatestFrame::Instance().Read([](const LatestFrame& f) { return f.width; }), kWidth);
  // Still at 30 frames a second: a keep-alive about once a second, no more.
  const int64_t before = FrameCount();
  ASSERT_TRUE(WaitUntil([&] { return FrameCount() >= before + 2; }, std::chrono::seconds(10)));
  const auto arrivals =
      LatestFrame::Instance().Read([](const LatestFrame& f) { return f.arrivals; });
  for (size_t i = static_cast<size_t>(before) + 1; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 1], std::chrono::milliseconds(900)) << "frame " << i + 1;
  }
  ASSERT_TRUE(g_session->Message({"output", "HEADLESS-1", "bg", "#3050e0", "solid_color"}));
  EXPECT_TRUE(WaitForColour(400, 300, kBlue, seen)) << Show(seen);
  ASSERT_TRUE(g_session->Message({"output", "HEADLESS-1", "bg", "#ff8000", "solid_color"}));
  EXPECT_TRUE(WaitForColour(400, 300, kOrange, seen)) << Show(seen);
}

// A share of a still output waits for the compositor to answer its copy:
// the screen is read for the first frame only, keep-alives send the kept
// picture again, and a burst of repaints inside one frame interval makes a
// frame or two, not one a repaint; the last repaint is shown.
TEST_F(WaylandCaptureTest, AStillShareReadsTheScreenOnceAndABurstOfChangesMakesOneFrame) {
  PainterProcess painter;  // floating, centred on the first output
  ASSERT_TRUE(painter.Start(VANTRELL_WAYLAND_PAINTER, "", 200, 100, kBlue));
  VANTRELL_SCREENSHARE::Int64InBlock fps{1};
  ASSERT_TRUE(Call(23800882, fps));  // scSetCaptureRtcFps
  ASSERT_EQ(ShareDesktop(IdAt(0)), 0);
  Yuv seen{};
  ASSERT_TRUE(WaitForColour(400, 300, kBlue, seen)) << Show(seen);
  const uint64_t readsAtFirst = VtCaptureSharePictureReads();
  const int64_t first = FrameCount();
  ASSERT_TRUE(WaitUntil([&] { return FrameCount() >= first + 2; }, std::chrono::seconds(10)));
  EXPECT_LE(VtCaptureSharePictureReads() - readsAtFirst, 1u) << "a still screen is read again";

  const int64_t framesBefore = FrameCount();
  const uint64_t readsBefore = VtCaptureSharePictureReads();
  constexpr uint32_t kRed = 0xD03020;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(painter.Repaint(i % 2 == 0 ? 0x20B040u : kRed));
  ASSERT_TRUE(WaitForColour(400, 300, kRed, seen)) << Show(seen);
  // The first answered copy goes out at the interval's end and the rest of
  // the burst in the next; an interval may end inside the burst, and a
  // keep-alive may fall in.
  EXPECT_LE(FrameCount() - framesBefore, 4);
  EXPECT_LE(VtCaptureSharePictureReads() - readsBefore, 3u);
}

TEST_F(WaylandCaptureTest, AnOutputAddedMidShareIsListedAndShared) {
  ASSERT_EQ(ShareDesktop(IdAt(0)), 0);
  ASSERT_TRUE(WaitUntil([&] { return FrameCount() > 0; }));
  std::string said;
  ASSERT_TRUE(g_session->Message({"create_output"}, &said)) << said;
  // wlroots names it HEADLESS-3; its mode is the headless default until set.
  ASSERT_TRUE(g_session->Message(
      {"output", "HEADLESS-3", "mode", "640x480", "bg", "#3050e0", "solid_color"}, &said))
      << said;
  int64_t added = 0;
  ASSERT_TRUE(WaitUntil([&] {
    for (const DesktopInfoFFI& d : Desktops()) {
      if (d.values[3] == 640 && d.values[4] == 480) added = d.values[0];
    }
    return added != 0;
  }));
  const std::pair<int64_t, int64_t> stopped{4, 1};
  EXPECT_TRUE(Statuses().empty() || Statuses().back() != stopped) << "the running share ended";
  ASSERT_EQ(ShareDesktop(added), 0);  // switches the running share
  Yuv seen{};
  ASSERT_TRUE(WaitForColour(320, 240, kBlue, seen)) << Show(seen);
  // sway 1.7 cannot unplug a headless output ("output … unplug" came later),
  // and a disabled one keeps its wl_output: the removal itself is the
  // killed compositor's case below. Switching back is a plain switch.
  ASSERT_TRUE(g_session->Message({"output", "HEADLESS-3", "disable"}, &said)) << said;
  ASSERT_EQ(ShareDesktop(IdAt(0)), 0);
  EXPECT_TRUE(WaitForColour(400, 300, kOrange, seen)) << Show(seen);
  EXPECT_TRUE(Statuses().empty() || Statuses().back() != stopped) << "the share ended";
}

// Sets an output's transform and scale for one test and puts them back after
// it, whatever the test did.
class OutputSetting {
 public:
  OutputSetting(std::string output, std::string what, std::string value, std::string normal)
      : m_output(std::move(output)), m_what(std::move(what)), m_normal(std::move(normal)) {
    m_set = g_session->Message({"output", m_output, m_what, value}, &m_said);
  }
  ~OutputSetting() { g_session->Message({"output", m_output, m_what, m_normal}); }
  bool Set() const { return m_set; }
  const std::string& Said() const { return m_said; }

 private:
  std::string m_output, m_what, m_normal, m_said;
  bool m_set = false;
};

// Whether two listed desktops share any point of the layout.
bool Overlap(const DesktopInfoFFI& a, const DesktopInfoFFI& b) {
  const auto& p = a.values;
  const auto& q = b.values;
  return p[1] < q[1] + q[3] && q[1] < p[1] + p[3] && p[2] < q[2] + q[4] && q[2] < p[2] + p[4];
}

std::string ShowList(const std::vector<DesktopInfoFFI>& desktops) {
  std::string text;
  for (const DesktopInfoFFI& d : desktops) {
    text += fmt::format("[id {} {}x{} at ({},{})]", d.values[0], d.values[3], d.values[4],
                        d.values[1], d.values[2]);
  }
  return text;
}

// The first output turned or mirrored beside the second: listed as the
// person sees it (sway's layout), overlapping nothing, and shared upright: a
// window of four coloured quarters, centred on the output, shows each quarter
// where it is on screen. sway's transforms name the turn the compositor makes
// from the picture to the panel, as wl_output's do.
TEST_F(WaylandCaptureTest, ATurnedOrMirroredOutputIsListedAsSeenAndSharedUpright) {
  const struct {
    const char* transform;
    int width, height;  // as seen, in layout units and pixels (scale 1)
  } cases[] = {
      {"90", kHeight, kWidth},
      {"270", kHeight, kWidth},
      {"flipped", kWidth, kHeight},
      {"flipped-90", kHeight, kWidth},
  };
  ASSERT_TRUE(g_session->Message({"focus", "output", "HEADLESS-1"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transform);
    OutputSetting turned("HEADLESS-1", "transform", c.transform, "normal");
    ASSERT_TRUE(turned.Set()) << turned.Said();
    std::vector<DesktopInfoFFI> desktops;
    ASSERT_TRUE(WaitUntil([&] {
      desktops = Desktops();
      return !desktops.empty() && desktops[0].values[3] == c.width &&
             desktops[0].values[4] == c.height;
    })) << ShowList(desktops);
    for (size_t i = 0; i < desktops.size(); ++i) {
      for (size_t j = i + 1; j < desktops.size(); ++j) {
        EXPECT_FALSE(Overlap(desktops[i], desktops[j])) << ShowList(desktops);
      }
    }
    PainterProcess painter;
    ASSERT_TRUE(
        painter.Start(VANTRELL_WAYLAND_PAINTER, g_session->Socket(), 200, 100, 0xD03020u, true));
    LatestFrame::Instance().Reset();  // the last case's frame is not this one's
    ASSERT_EQ(ShareDesktop(desktops[0].values[0]), 0);
    const int cx = c.width / 2;
    const int cy = c.height / 2;
    const struct {
      int x, y;
      uint32_t rgb;
    } points[] = {{cx - 50, cy - 25, 0xD03020u},
                  {cx + 50, cy - 25, 0x20C040u},
                  {cx + 50, cy + 25, 0xFFFFFFu},
                  {cx - 50, cy + 25, 0xE020C0u},
                  {4, 4, kOrange},
                  {c.width - 4, c.height - 4, kOrange}};
    std::string seen;
    const bool upright = WaitUntil(
        [&] {
          LatestFrame& f = LatestFrame::Instance();
          std::lock_guard<std::mutex> lock(f.mutex);
          seen = fmt::format("{}x{}", f.width, f.height);
          if (f.count == 0 || f.width != c.width || f.height != c.height) return false;
          bool all = true;
          for (const auto& p : points) {
            const Yuv at{f.y[static_cast<size_t>(p.y * f.strideY + p.x)],
                         f.u[static_cast<size_t>(p.y / 2 * f.strideU + p.x / 2)],
                         f.v[static_cast<size_t>(p.y / 2 * f.strideV + p.x / 2)]};
            seen += fmt::format(" ({},{}) {} for {}", p.x, p.y, Show(at), Show(Bt601(p.rgb)));
            all = all && Near(at, Bt601(p.rgb));
          }
          return all;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(upright) << seen;
    Call(23800162);  // scShareStop
    painter.Stop();
  }
}

// An output at scale 2 beside one at scale 1: listed in layout units (half
// its pixels a side), so the two do not overlap; the host's list --json and
// the share both give its pixels.
TEST_F(WaylandCaptureTest, AScaledOutputIsListedInLayoutUnitsWithItsPixelsInTheHostsList) {
  OutputSetting scaled("HEADLESS-2", "scale", "2", "1");
  ASSERT_TRUE(scaled.Set()) << scaled.Said();
  std::vector<DesktopInfoFFI> desktops;
  int64_t id = 0;
  ASSERT_TRUE(WaitUntil([&] {
    desktops = Desktops();
    for (const DesktopInfoFFI& d : desktops) {
      if (d.values[6] == 200) id = d.values[0];
    }
    return id != 0;
  })) << ShowList(desktops);
  for (size_t i = 0; i < desktops.size(); ++i) {
    if (desktops[i].values[0] == id) {
      EXPECT_EQ(desktops[i].values[3], kWidth / 2);
      EXPECT_EQ(desktops[i].values[4], kHeight / 2);
    }
    for (size_t j = i + 1; j < desktops.size(); ++j) {
      EXPECT_FALSE(Overlap(desktops[i], desktops[j])) << ShowList(desktops);
    }
  }

  const std::string run = fmt::format(
      "cd / && VT_SCREEN_CAPTURE=wayland WAYLAND_DISPLAY='{}' '{}/vantrell-host' list --json "
      "2>/dev/null",
      g_session->Socket(), VANTRELL_BIN_DIR);
  FILE* listing = popen(run.c_str(), "r");
  ASSERT_NE(listing, nullptr);
  std::string output;
  char buffer[4096];
  while (fgets(buffer, sizeof(buffer), listing) != nullptr) output += buffer;
  ASSERT_EQ(pclose(listing), 0) << output;
  const auto listed = nlohmann::json::parse(output, nullptr, false);
  ASSERT_TRUE(listed.is_object()) << output;
  bool seen = false;
  for (const auto& d : listed["desktops"]) {
    const bool isScaled = d.value("id", int64_t{0}) == id;
    seen = seen || isScaled;
    // Layout units, and the pictures' pixels beside them (an output an
    // earlier test added may be listed too).
    const int scale = d.value("scalePercent", 0);
    EXPECT_EQ(d.value("pixelWidth", 0), d.value("width", 0) * scale / 100) << output;
    EXPECT_EQ(d.value("pixelHeight", 0), d.value("height", 0) * scale / 100) << output;
    if (isScaled) {
      EXPECT_EQ(scale, 200) << output;
      EXPECT_EQ(d.value("pixelWidth", 0), kWidth) << output;
      EXPECT_EQ(d.value("pixelHeight", 0), kHeight) << output;
    }
  }
  EXPECT_TRUE(seen) << output;

  LatestFrame::Instance().Reset();
  ASSERT_EQ(ShareDesktop(id), 0);
  EXPECT_TRUE(WaitUntil([&] {
    return LatestFrame::Instance().Read(
        [](const LatestFrame& f) { return f.width == kWidth && f.height == kHeight; });
  }));
}

TEST_F(WaylandCaptureTest, WindowsAreNotListedAndAWindowShareFailsNamingThePortal) {
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_EQ(ShareWindow(1), -1);
  EXPECT_TRUE(LogHas("the ScreenCast portal can share windows", 5));
}

TEST_F(WaylandCaptureTest, ACompositorKilledMidShareEndsTheShareAndTheNextInitializeWorks) {
  SwaySession doomed(1, "#3050e0", 320, 240);
  ASSERT_TRUE(doomed.Start()) << doomed.Error();
  ASSERT_NO_FATAL_FAILURE(UseSession(doomed.Socket().c_str(), nullptr, "wayland"));
  ASSERT_EQ(ShareDesktop(IdAt(0)), 0);
  ASSERT_TRUE(WaitUntil([&] { return FrameCount() > 0; }));
  doomed.KillCompositor();
  EXPECT_TRUE(WaitForStop());
  EXPECT_THAT(ControlText(VtCaptureLastStopReason), StartsWith("compositor connection lost"));
  EXPECT_TRUE(Desktops().empty());
  EXPECT_EQ(ShareDesktop(1), -1);
  ASSERT_NO_FATAL_FAILURE(UseSession(g_session->Socket().c_str(), nullptr, "wayland"));
  EXPECT_GE(Desktops().size(), 2u);
  ASSERT_EQ(ShareDesktop(IdAt(0)), 0);
  Yuv seen{};
  EXPECT_TRUE(WaitForColour(400, 300, kOrange, seen)) << Show(seen);
}

// auto in and out of a Wayland session, with an X server that works and one
// that does not: never X11 for a Wayland desktop, never silence.
TEST_F(WaylandCaptureTest, AutoTakesWaylandInAWaylandSessionAndSaysWhyWhenItCannot) {
  Xvfb xvfb("640x480x24");
  ASSERT_TRUE(xvfb.Start()) << xvfb.Error();
  const std::string socket = g_session->Socket();
  const std::string missing = g_session->RuntimeDir() + "/wayland-none";
  struct Case {
    const char* name;
    const char* wayland;
    const char* display;
    const char* sessionType;
    const char* served;
    const char* reasonPart;  // in VtCaptureBackendReason
    bool warned;             // the level-5 line that this desktop cannot be captured
  };
  const Case cases[] = {
      {"wayland session with DISPLAY", socket.c_str(), xvfb.Display().c_str(), nullptr, "wayland",
       "", false},
      {"wayland session without DISPLAY", socket.c_str(), nullptr, nullptr, "wayland", "", false},
      {"no compositor, XWayland's DISPLAY", missing.c_str(), xvfb.Display().c_str(), nullptr,
       "synthetic", "x11: a Wayland session", true},
      {"session type only, no compositor", nullptr, xvfb.Display().c_str(), "wayland", "synthetic",
       "wayland: no Wayland compositor", true},
      {"outside a Wayland session", nullptr, xvfb.Display().c_str(), nullptr, "x11", "", false},
      {"outside, without DISPLAY", nullptr, nullptr, nullptr, "synthetic",
       "wayland: not a Wayland session", false},
  };
  // The session-type case must not find a compositor by its default name.
  const std::string runtime = g_session->RuntimeDir() + "/empty";
  for (const Case& c : cases) {
    log.Clear();
    SetEnvironment("XDG_SESSION_TYPE", c.sessionType);
    const char* savedRuntime = getenv("XDG_RUNTIME_DIR");
    const std::string saved = savedRuntime != nullptr ? savedRuntime : "";
    if (c.sessionType != nullptr) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(UseSession(c.wayland, c.display, "auto"));
    SetEnvironment("XDG_RUNTIME_DIR", savedRuntime != nullptr ? saved.c_str() : nullptr);
    EXPECT_EQ(ControlText(VtCaptureBackendName), c.served) << c.name;
    EXPECT_THAT(ControlText(VtCaptureBackendReason), HasSubstr(c.reasonPart)) << c.name;
    EXPECT_EQ(LogHas("this Wayland desktop cannot be captured", 5), c.warned) << c.name;
  }
  unsetenv("XDG_SESSION_TYPE");
}

// Where the module cannot be loaded (missing, or libwayland-client missing
// under it), the stand-in and the plug-in still load and serve: the row says
// why. The reference host, copied without the module, shows it.
TEST(WaylandModuleTest, WithoutTheModuleTheHostRunsAndTheRowSaysWhy) {
  char folder[] = "/tmp/vt-no-module-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string bin = VANTRELL_BIN_DIR;
  const std::string copy = fmt::format(
      "cp -a '{0}/vantrell-host' '{0}'/libvantrell-screenshare.so* "
      "'{0}'/libvantrell-log-dll.so* '{0}'/libvt-screen-capture.so* '{1}/'",
      bin, folder);
  ASSERT_EQ(std::system(copy.c_str()), 0) << copy;
  const std::string run = fmt::format(
      "cd / && VT_SCREEN_CAPTURE=wayland WAYLAND_DISPLAY=wayland-test '{}/vantrell-host' list "
      "2>&1",
      folder);
  FILE* host = popen(run.c_str(), "r");
  ASSERT_NE(host, nullptr);
  std::string output;
  char buffer[4096];
  while (fgets(buffer, sizeof(buffer), host) != nullptr) output += buffer;
  const int status = pclose(host);
  std::system(fmt::format("rm -rf '{}'", folder).c_str());
  EXPECT_EQ(status, 0) << output;
  EXPECT_THAT(output, HasSubstr(fmt::format("capture backend: none (the module {}/{} cannot be "
                                            "loaded",
                                            folder, VANTRELL_SCREEN_CAPTURE::kWaylandModuleFile)))
      << output;
  EXPECT_THAT(output, HasSubstr("capture cards")) << output;
}

// The module alone: what a share's grabs say changed.
class WaylandBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SESSION();
    void* module = dlopen(VANTRELL_WAYLAND_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto open = reinterpret_cast<VANTRELL_SCREEN_CAPTURE::WaylandModuleOpenFunction>(
        dlsym(module, VANTRELL_SCREEN_CAPTURE::kWaylandModuleEntry));
    ASSERT_NE(open, nullptr);
    setenv("WAYLAND_DISPLAY", g_session->Socket().c_str(), 1);
    const VANTRELL_SCREEN_CAPTURE::WaylandModuleContext context{
        VANTRELL_SCREEN_CAPTURE::kWaylandModuleVersion, &m_log, &m_ids};
    std::string reason;
    backend.reset(open(&context, &reason));
    ASSERT_NE(backend, nullptr) << reason;
    request.ignored = &m_none;
    request.tracked = true;
  }
  void TearDown() override { m_painter.Stop(); }

  // A floating window of w × h in colour, centred on the first output.
  void StartPainter(int w, int h, uint32_t colour) {
    ASSERT_TRUE(m_painter.Start(VANTRELL_WAYLAND_PAINTER, "", w, h, colour));
  }
  void Paint(uint32_t colour) { ASSERT_TRUE(m_painter.Repaint(colour)); }
  // Tracked grabs until one is not kUnchanged (the change may take a frame
  // of the compositor's to reach the copy).
  GrabResult GrabAfterChange(const ShareTarget& target, GrabReport& report) {
    GrabResult result = GrabResult::kUnchanged;
    WaitUntil(
        [&] {
          report = GrabReport();
          result = backend->Grab(target, request, kept, report);
          return result != GrabResult::kUnchanged;
        },
        std::chrono::seconds(10));
    return result;
  }
  // Tracked grabs until the window's centre shows colour; report is the
  // grab's that brought it.
  bool GrabUntilColour(const ShareTarget& target, uint32_t colour, GrabReport& report) {
    return WaitUntil(
        [&] {
          GrabReport latest;
          if (backend->Grab(target, request, kept, latest) != GrabResult::kFrame) return false;
          report = latest;
          return At(400, 300) == colour;
        },
        std::chrono::seconds(10));
  }
  static int64_t Area(const Region& region) {
    int64_t area = 0;
    for (const PixelRect& r : region) area += int64_t{r.width} * r.height;
    return area;
  }
  uint32_t At(int x, int y) const { return PixelAt(kept, x, y); }

  VANTRELL_SCREEN_CAPTURE::BackendLog m_log = [](int, const std::string&) {};
  VANTRELL_SCREEN_CAPTURE::MonitorIds m_ids;
  std::vector<VANTRELL_SCREEN_CAPTURE::IgnoredWindow> m_none;
  std::unique_ptr<VANTRELL_SCREEN_CAPTURE::SourceBackend> backend;
  GrabRequest request;
  Picture kept;
  PainterProcess m_painter;
};

TEST_F(WaylandBackendTest, AStillOutputIsUnchangedAndAWindowsRepaintIsReportedWhereItIs) {
  const auto desktops = backend->Desktops();
  ASSERT_GE(desktops.size(), 2u);
  const ShareTarget first{SourceKind::kDesktop, desktops[0].desktopId};
  GrabReport report;
  ASSERT_EQ(backend->Grab(first, request, kept, report), GrabResult::kFrame);
  EXPECT_EQ(ShowRegion(report.updated), "(0,0 800x600)") << "the first grab is whole";
  EXPECT_EQ(At(10, 10), kOrange);
  // What earlier tests changed may still come as a frame; then it is still.
  ASSERT_TRUE(WaitUntil(
      [&] { return backend->Grab(first, request, kept, report) == GrabResult::kUnchanged; },
      std::chrono::seconds(10)));
  EXPECT_EQ(backend->Grab(first, request, kept, report), GrabResult::kUnchanged);

  // sway floats the painter's window centred on the focused (first) output.
  const PixelRect window{300, 250, 200, 100};
  ASSERT_NO_FATAL_FAILURE(StartPainter(window.width, window.height, kBlue));
  // Mapping the window damages more than it (sway redraws the output):
  // repaint until the screen shows it, then each repaint is its window only.
  ASSERT_NO_FATAL_FAILURE(Paint(0x808080u));
  ASSERT_TRUE(GrabUntilColour(first, 0x808080u, report));
  for (const uint32_t colour : {0xD03020u, 0x20B040u}) {
    ASSERT_NO_FATAL_FAILURE(Paint(colour));
    ASSERT_TRUE(GrabUntilColour(first, colour, report)) << colour;
    EXPECT_TRUE(RegionCovers(report.updated, window)) << ShowRegion(report.updated);
    EXPECT_LT(Area(report.updated), kWidth * kHeight / 4) << ShowRegion(report.updated);
    EXPECT_EQ(At(10, 10), kOrange) << "the kept picture is the screen";
  }
  // A thumbnail in between leaves the share's tracking alone.
  GrabRequest once = request;
  once.tracked = false;
  Picture thumbnail;
  GrabReport thumbnailReport;
  ASSERT_EQ(backend->Grab(first, once, thumbnail, thumbnailReport), GrabResult::kFrame);
  EXPECT_EQ(thumbnail.pixels, kept.pixels);
  EXPECT_EQ(backend->Grab(first, request, kept, report), GrabResult::kUnchanged);
}

// Between a share's grabs the capture thread sleeps until its copy is
// answered: a repaint ends the wait as a change, WakeChangeWait (from another
// thread, or before the wait) as a wake; before a share there is nothing to
// wait on. The deadlines are far off: a wait that reaches one has missed
// what should have ended it.
TEST_F(WaylandBackendTest, AWaitEndsOnARepaintOrAWakeAndAStillOutputLetsItRunOut) {
  const auto desktops = backend->Desktops();
  ASSERT_GE(desktops.size(), 1u);
  const ShareTarget first{SourceKind::kDesktop, desktops[0].desktopId};
  const auto watch = [](std::chrono::milliseconds within) {
    ChangeWatch w;
    w.deadline = std::chrono::steady_clock::now() + within;
    return w;
  };
  EXPECT_EQ(backend->WaitForChange(watch(std::chrono::milliseconds(0))), ChangeWait::kCannotTell);

  ASSERT_NO_FATAL_FAILURE(StartPainter(200, 100, kBlue));
  GrabReport report;
  ASSERT_TRUE(GrabUntilColour(first, kBlue, report));
  // What mapping the window damaged may still be answered: grab it until a
  // short wait runs out with nothing.
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (backend->WaitForChange(watch(std::chrono::milliseconds(300))) ==
            ChangeWait::kTimedOut) {
          return true;
        }
        backend->Grab(first, request, kept, report);
        return false;
      },
      std::chrono::seconds(10)));

  for (const uint32_t colour : {0xD03020u, 0x20B040u}) {
    auto waited = std::async(std::launch::async, [&] {
      return backend->WaitForChange(watch(std::chrono::seconds(60)));
    });
    ASSERT_NO_FATAL_FAILURE(Paint(colour));
    ASSERT_EQ(waited.get(), ChangeWait::kChanged) << colour;
    // The answered copy is there without asking again.
    report = GrabReport();
    ASSERT_EQ(backend->Grab(first, request, kept, report), GrabResult::kFrame) << colour;
    EXPECT_EQ(At(400, 300), colour);
  }

  auto waited = std::async(std::launch::async,
                           [&] { return backend->WaitForChange(watch(std::chrono::seconds(60))); });
  backend->WakeChangeWait();
  EXPECT_EQ(waited.get(), ChangeWait::kWoken);
  backend->WakeChangeWait();
  EXPECT_EQ(backend->WaitForChange(watch(std::chrono::seconds(60))), ChangeWait::kWoken);
}

// On a turned output the compositor's damage is in the copy's rows, which are
// the output's as it scans out: a repaint is reported where the window is in
// the upright picture.
TEST_F(WaylandBackendTest, ATurnedOutputsRepaintIsReportedWhereItIsUpright) {
  OutputSetting turned("HEADLESS-1", "transform", "90", "normal");
  ASSERT_TRUE(turned.Set()) << turned.Said();
  ASSERT_TRUE(g_session->Message({"focus", "output", "HEADLESS-1"}));
  std::vector<VANTRELL_SCREEN_CAPTURE::DesktopInfo> desktops;
  ASSERT_TRUE(WaitUntil([&] {
    desktops = backend->Desktops();
    return !desktops.empty() && desktops[0].width == kHeight && desktops[0].height == kWidth;
  }));
  const ShareTarget first{SourceKind::kDesktop, desktops[0].desktopId};
  // A wide window, centred: 200 × 100 on the upright 600 × 800 picture.
  const PixelRect window{kHeight / 2 - 100, kWidth / 2 - 50, 200, 100};
  ASSERT_NO_FATAL_FAILURE(StartPainter(window.width, window.height, kBlue));
  GrabReport report;
  const auto showsAtCentre = [&](uint32_t colour) {
    return WaitUntil(
        [&] {
          GrabReport latest;
          if (backend->Grab(first, request, kept, latest) != GrabResult::kFrame) return false;
          report = latest;
          return kept.width == kHeight && kept.height == kWidth &&
                 At(kHeight / 2, kWidth / 2) == colour;
        },
        std::chrono::seconds(10));
  };
  // Mapping the window and turning the output damage the whole output, for
  // more than one frame: two repaints shown first, then each is its window.
  for (const uint32_t colour : {0x808080u, 0x404040u}) {
    ASSERT_NO_FATAL_FAILURE(Paint(colour));
    ASSERT_TRUE(showsAtCentre(colour)) << colour;
  }
  for (const uint32_t colour : {0xD03020u, 0x20B040u}) {
    ASSERT_NO_FATAL_FAILURE(Paint(colour));
    ASSERT_TRUE(showsAtCentre(colour)) << colour;
    EXPECT_TRUE(RegionCovers(report.updated, window)) << ShowRegion(report.updated);
    EXPECT_LT(Area(report.updated), kWidth * kHeight / 4) << ShowRegion(report.updated);
    EXPECT_EQ(At(window.left + 5, window.top + 5), colour) << "the window is wide, upright";
    EXPECT_EQ(At(window.left - 5, window.top + 5), kOrange);
  }
}

// Once a share runs, its grabs allocate nothing: not a changed frame (its
// damage, the next request), not an unchanged one. The compositor's own frame
// objects are libwayland's, through malloc, and not counted.
TEST_F(WaylandBackendTest, AShareAllocatesNothingPerGrabOnceItRuns) {
  const auto desktops = backend->Desktops();
  ASSERT_GE(desktops.size(), 1u);
  const ShareTarget first{SourceKind::kDesktop, desktops[0].desktopId};
  ASSERT_NO_FATAL_FAILURE(StartPainter(200, 100, kBlue));
  AllocationCounter counter;
  // Kept, with room for a few rectangles, as a caller that keeps its region's
  // capacity would: the region is the caller's.
  GrabReport report;
  report.updated.reserve(16);
  int frames = 0;
  const auto grab = [&] {
    counter.Start();
    const GrabResult result = backend->Grab(first, request, kept, report);
    counter.Stop();
    if (result == GrabResult::kFrame) ++frames;
    return result;
  };
  const auto show = [&](uint32_t colour) {
    Paint(colour);
    return WaitUntil([&] { return grab() == GrabResult::kFrame && At(400, 300) == colour; },
                     std::chrono::seconds(10));
  };
  // The share's start allocates (its buffer, its records), and mapping the
  // window damages the whole output.
  ASSERT_TRUE(show(0x808080u));
  ASSERT_TRUE(show(0xD03020u));
  const uint64_t started = counter.Count();
  frames = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(show(i % 2 == 0 ? 0x20B040u : 0xD03020u)) << i;
    for (int still = 0; still < 3; ++still) grab();  // most often unchanged
  }
  EXPECT_GE(frames, 10);
  EXPECT_EQ(counter.Count() - started, 0u) << "over " << frames << " frames";
}

}  // namespace
}  // namespace VANTRELL_TEST

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new VANTRELL_TEST::SessionEnvironment);
  return RUN_ALL_TESTS();
}
