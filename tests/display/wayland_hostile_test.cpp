// The wayland backend against a compositor of the tests' own that answers as
// a broken or hostile one would: buffers of shapes that cannot be read,
// damage outside the picture, events out of order, an output removed in the
// middle of a share. What must hold: a refusal with a level-5 line and no
// crash (the ASan flavour reads every pixel the backend touches), and a share
// that ends with its reason.
#include <dlfcn.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/screen_capture/stand_in/backends/wayland/wayland_module.h"
#include "tests/display/frame_probe.h"
#include "tests/display/region_probe.h"
#include "tests/display/test_compositor.h"
#include "tests/support/screen_share_fixture.h"

namespace VANTRELL_TEST {
namespace {

using ::testing::HasSubstr;
using VANTRELL_SCREEN_CAPTURE::GrabReport;
using VANTRELL_SCREEN_CAPTURE::GrabRequest;
using VANTRELL_SCREEN_CAPTURE::GrabResult;
using VANTRELL_SCREEN_CAPTURE::Picture;
using VANTRELL_SCREEN_CAPTURE::PixelRect;
using VANTRELL_SCREEN_CAPTURE::ShareTarget;
using VANTRELL_SCREEN_CAPTURE::SourceKind;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr uint32_t kXrgb8888 = 1;       // WL_SHM_FORMAT_XRGB8888
constexpr uint32_t kNv12 = 0x3231564E;  // a format the backend does not read

// The backend module alone, on a compositor of two outputs side by side.
class HostileCompositorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(compositor.Start(2, kWidth, kHeight)) << compositor.Error();
    void* module = dlopen(VANTRELL_WAYLAND_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto open = reinterpret_cast<VANTRELL_SCREEN_CAPTURE::WaylandModuleOpenFunction>(
        dlsym(module, VANTRELL_SCREEN_CAPTURE::kWaylandModuleEntry));
    ASSERT_NE(open, nullptr);
    setenv("WAYLAND_DISPLAY", compositor.Socket().c_str(), 1);
    const VANTRELL_SCREEN_CAPTURE::WaylandModuleContext context{
        VANTRELL_SCREEN_CAPTURE::kWaylandModuleVersion, &m_log, &m_ids};
    std::string reason;
    backend.reset(open(&context, &reason));
    ASSERT_NE(backend, nullptr) << reason;
    const auto desktops = backend->Desktops();
    ASSERT_EQ(desktops.size(), 2u);
    first = {SourceKind::kDesktop, desktops[0].desktopId};
    request.ignored = &m_none;
    request.tracked = true;
  }
  void TearDown() override { backend.reset(); }  // before the compositor goes

  // Level-5 lines logged so far.
  std::vector<std::string> Refusals() {
    std::lock_guard<std::mutex> lock(m_logMutex);
    std::vector<std::string> lines;
    for (const auto& [level, text] : m_lines) {
      if (level == 5) lines.push_back(text);
    }
    return lines;
  }
  uint32_t At(int x, int y) const { return PixelAt(kept, x, y); }

  TestCompositor compositor;
  std::mutex m_logMutex;
  std::vector<std::pair<int, std::string>> m_lines;
  VANTRELL_SCREEN_CAPTURE::BackendLog m_log = [this](int level, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_lines.emplace_back(level, text);
  };
  VANTRELL_SCREEN_CAPTURE::MonitorIds m_ids;
  std::vector<VANTRELL_SCREEN_CAPTURE::IgnoredWindow> m_none;
  std::unique_ptr<VANTRELL_SCREEN_CAPTURE::SourceBackend> backend;
  ShareTarget first;
  GrabRequest request;
  Picture kept;
};

TEST_F(HostileCompositorTest, TheOutputsAreListedSideBySideAndAShareShowsWhatTheyHold) {
  const auto desktops = backend->Desktops();
  EXPECT_EQ(desktops[0].left, 0);
  EXPECT_EQ(desktops[1].left, kWidth);
  EXPECT_EQ(desktops[1].width, kWidth);
  EXPECT_EQ(desktops[1].height, kHeight);
  GrabReport report;
  ASSERT_EQ(backend->Grab(first, request, kept, report), GrabResult::kFrame);
  EXPECT_EQ(At(kWidth - 1, kHeight - 1), 0x3050E0u);
  // Nothing changed: the copy waits in the compositor.
  EXPECT_EQ(backend->Grab(first, request, kept, report), GrabResult::kUnchanged);
}

// Buffer shapes no reader can take. Each is refused, for a share and for a
// thumbnail alike, with a line that says what the compositor offered; the
// backend then serves the next sensible answer.
TEST_F(HostileCompositorTest, BuffersThatCannotBeReadAreRefusedWithAReasonAndNoCrash) {
  struct Case {
    const char* what;
    CompositorScript script;
    const char* said;
  };
  const auto shape = [](uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
    CompositorScript script;
    script.format = format;
    script.width = width;
    script.height = height;
    script.stride = stride;
    return script;
  };
  const Case cases[] = {
      // stride < width * 4 holds only in 32 bits: a 64-byte pool read as 4 GiB
      {"a row of 2^32 bytes in a stride of 64", shape(kXrgb8888, 0x40000000, 1, 64), "a side"},
      {"a stride smaller than a row", shape(kXrgb8888, kWidth, kHeight, 100), "stride 100"},
      {"a picture past the size cap", shape(kXrgb8888, 30000, 30000, 120000), "stride"},
      {"no rows", shape(kXrgb8888, kWidth, 0, kWidth * 4), "a side"},
      {"a stride wider than the cap", shape(kXrgb8888, 1, 1, 0xFFFFFFFF), "stride"},
      {"a format it cannot read", shape(kNv12, kWidth, kHeight, kWidth * 4), "not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    compositor.SetScript(c.script);
    const size_t before = Refusals().size();
    GrabReport report;
    EXPECT_EQ(backend->Grab(first, request, kept, report), GrabResult::kNoFrame);
    GrabRequest once = request;
    once.tracked = false;
    Picture thumbnail;
    EXPECT_EQ(backend->Grab(first, once, thumbnail, report), GrabResult::kNoFrame);
    const auto refusals = Refusals();
    ASSERT_GT(refusals.size(), before);
    EXPECT_THAT(refusals.back(), HasSubstr("wayland: the compositor offer")) << refusals.back();
    EXPECT_THAT(refusals.back(), HasSubstr(c.said)) << refusals.back();
  }
  compositor.SetScript(CompositorScript());
  GrabReport report;
  ASSERT_EQ(backend->Grab(first, request, kept, report), GrabResult::kFrame);
  EXPECT_EQ(kept.width, kWidth);
  EXPECT_EQ(At(10, 10), 0x3050E0u);
}

// The damage a compositor reports is not trusted to lie inside the picture,
// and a buffer event after ready (twice the size) changes nothing read.
TEST_F(HostileCompositorTest, DamageOutsideThePictureAndLateEventsStayWithinIt) {
  CompositorScript script;
  script.bufferAfterReady = true;
  script.damage = {{5000, 5000, 10, 10},
                   {300, 200, 1000, 1000},
                   {0xFFFFFFF0u, 0, 0x20, 0x20},
                   {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
                   {10, 20, 0, 5}};
  compositor.SetScript(script);
  GrabReport report;
  ASSERT_EQ(backend->Grab(first, request, kept, report), GrabResult::kFrame);
  for (const uint32_t colour : {0xD03020u, 0x20B040u}) {
    script.colour = colour;
    compositor.SetScript(script);
    // The screen keeps changing; the copy in flight may have been asked
    // under the old script and show the old colour.
    ASSERT_TRUE(WaitUntil([&] {
      compositor.Change();
      report = GrabReport();
      return backend->Grab(first, request, kept, report) == GrabResult::kFrame &&
             At(0, 0) == colour;
    }));
    EXPECT_EQ(kept.width, kWidth);
    EXPECT_EQ(kept.height, kHeight);
    EXPECT_EQ(At(kWidth - 1, kHeight - 1), colour);
    ASSERT_FALSE(report.updated.empty());
    for (const PixelRect& r : report.updated) {
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.width > 0 && r.height > 0 &&
                  r.left + r.width <= kWidth && r.top + r.height <= kHeight)
          << ShowRegion(report.updated);
    }
  }
}

// A compositor may send any number of damage rectangles for one frame: past
// 256 the backend keeps no more and reads the whole picture, so the
// memory a frame's damage takes stays bounded.
TEST_F(HostileCompositorTest, AFloodOfDamageReadsTheWholePicture) {
  CompositorScript script;
  for (uint32_t i = 0; i < 4000; ++i) script.damage.push_back({i % kWidth, i / kWidth, 1, 1});
  compositor.SetScript(script);
  GrabReport report;
  ASSERT_EQ(backend->Grab(first, request, kept, report), GrabResult::kFrame);
  script.colour = 0x20B040u;
  compositor.SetScript(script);
  ASSERT_TRUE(WaitUntil([&] {
    compositor.Change();
    report = GrabReport();
    return backend->Grab(first, request, kept, report) == GrabResult::kFrame &&
           At(kWidth - 1, kHeight - 1) == script.colour;
  }));
  ASSERT_EQ(report.updated.size(), 1u) << ShowRegion(report.updated);
  EXPECT_TRUE(RegionCovers(report.updated, {0, 0, kWidth, kHeight})) << ShowRegion(report.updated);
}

// Through the plug-in's exports, as a host sees it.
class HostileCompositorShareTest : public ScreenShareFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(compositor.Start(2, kWidth, kHeight)) << compositor.Error();
    ASSERT_NO_FATAL_FAILURE(ScreenShareFixture::SetUp());
    Plugin().uninit();
    setenv("WAYLAND_DISPLAY", compositor.Socket().c_str(), 1);
    unsetenv("DISPLAY");
    setenv("VT_SCREEN_CAPTURE", "wayland", 1);
    ASSERT_TRUE(
        Plugin().init(nullptr, RecordingHost::Notify, nullptr, &table, "", "hostile-test", 3));
    VtCaptureSetFrameSource(kVtCaptureMovingPicture);
    VANTRELL_SCREENSHARE::Int64InBlock fps{30};
    ASSERT_TRUE(Call(23800882, fps));  // scSetCaptureRtcFps
    ASSERT_NO_FATAL_FAILURE(SetCallbacks(LatestFrame::Callback));
    LatestFrame::Instance().Reset();
  }
  void TearDown() override {
    Call(23800162);  // scShareStop
    ScreenShareFixture::TearDown();
  }
  std::vector<DesktopInfoFFI> Desktops() {
    VANTRELL_SCREENSHARE::DesktopListBlock block{};
    EXPECT_TRUE(Call(23800797, block));
    return {block.desktops, block.desktops + block.count};
  }
  static std::string StopReason() {
    char buffer[1024] = {};
    VtCaptureLastStopReason(buffer, sizeof(buffer));
    return buffer;
  }

  TestCompositor compositor;
};

TEST_F(HostileCompositorShareTest, AnOutputRemovedMidShareEndsTheShareWithItsReason) {
  const auto desktops = Desktops();
  ASSERT_EQ(desktops.size(), 2u);
  ASSERT_EQ(desktops[0].values[1], 0) << "the first output is at the left";
  ASSERT_EQ(ShareDesktop(desktops[0].values[0]), 0);
  ASSERT_TRUE(WaitUntil([] {
    return LatestFrame::Instance().Read([](const LatestFrame& f) { return f.count; }) > 0;
  }));
  compositor.RemoveOutput(0);
  EXPECT_TRUE(WaitUntil([&] {
    const auto statuses = Statuses();
    return std::find(statuses.begin(), statuses.end(), std::make_pair<int64_t, int64_t>(4, 1)) !=
           statuses.end();
  }));
  EXPECT_EQ(StopReason(), "output TEST-1 was removed");
  const auto left = Desktops();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].values[1], kWidth);
}

// A share whose every buffer is refused delivers nothing and says why; the
// plug-in goes on and the next share of a sane answer works.
TEST_F(HostileCompositorShareTest, AShareOfRefusedBuffersSaysWhyAndTheNextShareWorks) {
  CompositorScript hostile;
  hostile.width = 0x40000000;
  hostile.height = 1;
  hostile.stride = 64;
  compositor.SetScript(hostile);
  const auto desktops = Desktops();
  ASSERT_EQ(desktops.size(), 2u);
  ASSERT_EQ(ShareDesktop(desktops[1].values[0]), 0);
  EXPECT_TRUE(WaitUntil([&] {
    for (const LogEvent& e : log.Events()) {
      if (e.level == 5 &&
          e.text.find("wayland: the compositor offered a 1073741824x1") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(LatestFrame::Instance().Read([](const LatestFrame& f) { return f.count; }), 0);
  ASSERT_TRUE(Call(23800162));  // scShareStop
  compositor.SetScript(CompositorScript());
  ASSERT_EQ(ShareDesktop(desktops[1].values[0]), 0);
  EXPECT_TRUE(WaitUntil([] {
    return LatestFrame::Instance().Read([](const LatestFrame& f) { return f.count; }) > 0;
  }));
}

}  // namespace
}  // namespace VANTRELL_TEST
