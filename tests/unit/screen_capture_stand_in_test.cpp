// The screen capture library stand-in, through its exported interface and its
// control surface: recorded calls, shares and their threads, frames, thumbnails,
// lists, ignored windows and injection.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen_capture/screen_capture.h"
#include "platform/screen_capture/stand_in/screen_capture_control.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace VANTRELL_TEST {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace VANTRELL_SCREEN_CAPTURE;
using namespace std::chrono_literals;

// The 32-bit layouts are asserted in the header; records without pointers keep
// them on 64-bit targets too.
static_assert(sizeof(ScreenFrameResolutionLimit) == 8 && sizeof(PromptWindowInfo) == 16);
// Ten 32-bit integers fill the first 40 bytes, so doubleValues starts at 40, and six doubles bring
// the size to 40 + 48 = 88.
static_assert(sizeof(ScreenCaptureConfig) == 88 &&
              offsetof(ScreenCaptureConfig, doubleValues) == 40);
// A 16-byte header before a 256-byte name gives 16 + 256 = 272; the recorded-call test fills
// exactly those 256 bytes.
static_assert(sizeof(IgnoredWindow) == 272 && offsetof(IgnoredWindow, name) == 16);
// Seven 4-byte fields, matching the seven values the tests use to build a DesktopInfo, make 28
// bytes.
static_assert(sizeof(DesktopInfo) == 28);

constexpr auto kPatience = 20s;  // only ever reached when something is broken

// Every test reaches the library through this singleton; after DestroyInstance the next call gets
// a fresh instance with default settings.
ScreenCapture& Capture() { return *Singleton<ScreenCapture>::GetInstance(); }

// ---------------------------------------------------------------------------
// A listener that remembers every call and the thread it came on.

struct SeenFrame {
  uint64_t value = 0;
  int width = 0;
  int height = 0;
  bool planar = false;
  int stride1 = 0;
  int stride2 = 0;
  const uint8_t* data1 = nullptr;  // identity only: the bytes are gone after the call
  const uint8_t* data2 = nullptr;
  // Stays -1 when no mark was read, that is for null pixels or a size that is not positive.
  int64_t mark = -1;
  // Set only when every pixel checked is black: opaque black (0, 0, 0, 255) for BGRA, and a luma
  // of at most 16 for planar frames.
  bool black = false;
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;
};

// Records each callback under one mutex, keeping the non-frame calls, the full order of calls, the
// frames and the set of calling threads, and wakes all waiters on every change so tests can block
// until a count is reached or kPatience runs out.
class RecordingListener : public ScreenCapture::ShareListener {
 public:
  // Runs inside OnFrame before it is recorded; set before the share starts.
  std::function<void(RecordingListener&, uint64_t)> frameHook;

  // The start time is stored after the event is added, and it is the point the rate test measures
  // frame times from.
  void OnStart() override {
    Add("OnStart");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startedAt = std::chrono::steady_clock::now();
  }
  void OnPause(int reason) override { Add(fmt::format("OnPause({})", reason)); }
  void OnResume() override { Add("OnResume"); }
  void OnStop() override { Add("OnStop"); }
  void OnShareWindowChanged(int a, int b) override {
    Add(fmt::format("OnShareWindowChanged({}, {})", a, b));
  }
  void OnShareDesktopChanged(int a) override { Add(fmt::format("OnShareDesktopChanged({})", a)); }
  void OnShareText(uint64_t value, const char* text) override {
    // A null text is recorded as "null", so it can be told apart from an empty text.
    Add(fmt::format("OnShareText({}, {})", value, text != nullptr ? text : "null"));
  }

  // The hook runs before anything is recorded, so a hook that stops the share still has its own
  // frame recorded, while a hook that throws leaves that frame out.
  void OnFrame(uint64_t value, int width, int height, const uint8_t* pixels) override {
    if (frameHook) frameHook(*this, value);
    SeenFrame frame;
    frame.value = value;
    frame.width = width;
    frame.height = height;
    frame.data1 = pixels;
    if (pixels != nullptr && width > 0 && height > 0) {
      // A BGRA row is width * 4 bytes with 4 bytes per pixel; the tests compare the mark read here
      // with the frame's value.
      frame.mark = ReadFrameMark(pixels, width * 4, 4, width, height);
      frame.black = true;
      // size_t arithmetic keeps width * height out of int range trouble; for example 1920 * 1080 =
      // 2073600 pixels are checked until the first one that is not opaque black.
      for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); i < n; ++i) {
        const uint8_t* p = pixels + i * 4;
        if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 255) {
          frame.black = false;
          break;
        }
      }
    }
    AddFrame(frame);
  }

  void OnPlanarFrame(uint64_t value, int width, int height, int stride1, int stride2,
                     const uint8_t* plane1, const uint8_t* plane2) override {
    SeenFrame frame;
    frame.value = value;
    frame.width = width;
    frame.height = height;
    frame.planar = true;
    frame.stride1 = stride1;
    frame.stride2 = stride2;
    frame.data1 = plane1;
    frame.data2 = plane2;
    // Planar frames are only examined when both planes exist and every luma row fits in its
    // stride; the chroma read that follows reaches the last byte of the second plane, for 801 by
    // 601 NV12 with stride2 802 that is 802 * 301 - 1 = 241401.
    if (plane1 != nullptr && plane2 != nullptr && width > 0 && height > 0 && stride1 >= width) {
      // The luma plane has one byte per pixel, so the mark is read with stride1 and a step of 1.
      frame.mark = ReadFrameMark(plane1, stride1, 1, width, height);
      frame.black = true;
      for (int y = 0; y < height && frame.black; ++y) {
        for (int x = 0; x < width; ++x) {
          // A luma above 16 ends the black check; 16 itself counts as black, which is the value of
          // the injected planes later on.
          if (plane1[y * stride1 + x] > 16) {
            frame.black = false;
            break;
          }
        }
      }
      // Touch the whole chroma plane so that a short one shows up under ASan.
      volatile uint8_t last = plane2[static_cast<size_t>(stride2) * ((height + 1) / 2) - 1];
      (void)last;
    }
    AddFrame(frame);
  }

  // Calls other than frames, in order.
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the caller can read it while the capture thread keeps appending.
    return m_events;
  }
  // Every call, frames as "frame".
  std::vector<std::string> Timeline() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeline;
  }
  std::vector<SeenFrame> Frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }
  std::set<std::thread::id> Threads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }
  std::chrono::steady_clock::time_point StartedAt() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_startedAt;
  }
  // Counts every call, frames included; tests take it before and after a pause to show that
  // nothing more arrived.
  size_t CallCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeline.size();
  }

  // Returns false only when kPatience passes first; the predicate is checked again after each
  // wakeup, so spurious wakeups do no harm.
  bool WaitForFrames(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kPatience, [&] { return m_frames.size() >= count; });
  }
  bool WaitForEvents(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kPatience, [&] { return m_events.size() >= count; });
  }
  // Waits for a frame after the current last one that satisfies test.
  bool WaitForFrame(const std::function<bool(const SeenFrame&)>& test) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // from starts at the current count and the lambda captures it by reference, so each new frame
    // is tested once across wakeups and frames that came before the call are never tested.
    size_t from = m_frames.size();
    return m_changed.wait_for(lock, kPatience, [&] {
      for (; from < m_frames.size(); ++from) {
        if (test(m_frames[from])) return true;
      }
      return false;
    });
  }

 private:
  // Non-frame calls go into both the events list and the timeline; frames go only into the
  // timeline, as "frame".
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threads.insert(std::this_thread::get_id());
    m_timeline.push_back(event);
    m_events.push_back(std::move(event));
    m_changed.notify_all();
  }
  void AddFrame(SeenFrame frame) {
    // The thread and the time are taken before the lock, so a reader holding the mutex does not
    // delay the time stamp.
    frame.thread = std::this_thread::get_id();
    frame.at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threads.insert(frame.thread);
    m_timeline.push_back("frame");
    m_frames.push_back(frame);
    m_changed.notify_all();
  }

  // mutable, so the const readers can lock it.
  mutable std::mutex m_mutex;
  // Notified after every append, which is what the Wait methods sleep on.
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
  std::vector<std::string> m_timeline;
  std::vector<SeenFrame> m_frames;
  std::set<std::thread::id> m_threads;
  std::chrono::steady_clock::time_point m_startedAt;
};

// ---------------------------------------------------------------------------
// Thumbnails: base64 of a PNG.

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  // Packs a pixel as 0xRRGGBB from three bytes at (y * width + x) * 3; with a width of 480, (50,
  // 37) starts at byte (37 * 480 + 50) * 3 = 53430.
  uint32_t At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
};

// An empty picture when text is not base64 of a PNG.
Picture Decode(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Base64 text is a whole number of 4-character groups, so an empty text or any other length
  // gives an empty picture.
  if (text.empty() || text.size() % 4 != 0) return {};
  std::vector<uint8_t> bytes;
  uint32_t group = 0;
  int bits = 0;
  // Each character adds 6 bits and a byte is emitted once 8 are pending, so a full group of 4
  // characters gives 24 bits and 3 bytes.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      // Padding may only fill the last two places; an '=' earlier than that rejects the text, and
      // decoding stops at the first '='.
      if (i + 2 < text.size()) return {};
      break;
    }
    const size_t value = kAlphabet.find(text[i]);
    if (value == std::string::npos) return {};
    group = (group << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // group keeps growing to the left; shifting right by the bits still pending and casting to
      // uint8_t takes just the oldest complete byte.
      bytes.push_back(static_cast<uint8_t>(group >> bits));
    }
  }
  Picture picture;
  int channels = 0;
  // Asking stb_image for 3 channels returns RGB whatever the PNG stores; bytes that are not a PNG
  // give null and so an empty picture.
  uint8_t* decoded = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()),
                                           &picture.width, &picture.height, &channels, 3);
  if (decoded == nullptr) return {};
  // The pixels are copied out before the buffer stb_image allocated is freed.
  picture.rgb.assign(decoded, decoded + static_cast<size_t>(picture.width) * picture.height * 3);
  stbi_image_free(decoded);
  return picture;
}

// ---------------------------------------------------------------------------

class ScreenCaptureStandInTest : public ::testing::Test {
 protected:
  // Resetting before and after each test ends any running share and restores the defaults, so no
  // test sees another test's settings, lists or listener.
  void SetUp() override { VtCaptureReset(); }
  void TearDown() override { VtCaptureReset(); }

  static VtCaptureShareInfo Share() {
    VtCaptureShareInfo info{};
    // The tests read state as 0 with no share, 1 while running and 2 while paused.
    VtCaptureGetShare(&info);
    return info;
  }
};

// Desktop 1 at a quarter size: (50, 37) lies on window 101 only, (12, 37) on
// the background of the same row.
bool Window101Shows() {
  // Desktop 1 is 1920 by 1080, so a 480 by 270 box holds it at exactly a quarter size; the two
  // points are compared with each other, not with fixed colours.
  const Picture picture = Decode(Capture().GetDesktopThumbnail(1, 480, 270));
  return picture.At(50, 37) != picture.At(12, 37);
}

// Builds an ignore-by-title record; a processId of -1 matches any process, as the ignored-window
// cases show.
IgnoredWindow ByName(const char* name, int32_t processId) {
  IgnoredWindow window{};
  window.kind = kIgnoreByName;
  window.hasName = 1;
  window.processId = processId;
  // strncpy pads with zeros up to sizeof(window.name), so a shorter name is always terminated
  // inside the record.
  std::strncpy(window.name, name, sizeof(window.name));
  return window;
}

IgnoredWindow ByHandle(uint32_t handle) {
  IgnoredWindow window{};
  window.kind = kIgnoreByHandle;
  window.windowHandle = handle;
  // The -1 process matches the by-name records, so a handle record differs from those only in its
  // kind and handle.
  window.processId = -1;
  return window;
}

TEST_F(ScreenCaptureStandInTest, EveryCallIsRecordedWithItsArguments) {
  ScreenCaptureConfig config{};
  // intValues become 1 to 10, so each of the ten slots shows up in order in the recorded text.
  for (int i = 0; i < 10; ++i) config.intValues[i] = i + 1;
  // The mix shows how doubles are formatted: 2 prints as "2" and 1e20 as "1e+20".
  const double doubles[6] = {0.5, 1.25, 2, -3, 0, 1e20};
  std::memcpy(config.doubleValues, doubles, sizeof(doubles));
  IgnoredWindow longName = ByName("", -1);
  // The recorded text below holds exactly 256 'x', so the record's name is read only up to its
  // field size.
  std::memset(longName.name, 'x', sizeof(longName.name));  // no terminator inside the record
  RecordingListener listener;

  struct Case {
    std::function<void()> call;
    std::string recorded;
  };
  const Case cases[] = {
      {[] { Capture().Initialize("logs", "PCSDK_KAVO", 3); },
       R"(Initialize("logs", "PCSDK_KAVO", 3))"},
      {[] { Capture().SetCaptureFPS(30); }, "SetCaptureFPS(30)"},
      {[] { Capture().SetCaptureFPS(0); }, "SetCaptureFPS(0)"},
      {[] { Capture().EnableHighFps(true); }, "EnableHighFps(true)"},
      {[] { Capture().EnableDynamicFps(false); }, "EnableDynamicFps(false)"},
      {[] {
         // The limit record is two 32-bit values with the pixel budget first; 2073600 is 1920 *
         // 1080.
         Capture().SetCaptureFrameResolutionLimit({2073600, 0});
       },
       "SetCaptureFrameResolutionLimit(2073600, 0)"},
      {[&] { Capture().SetScreenCaptureConfig(config); },
       "SetScreenCaptureConfig(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0.5, 1.25, 2, -3, 0, 1e+20)"},
      {[] { Capture().SetScreenFrameFormatType(7); }, "SetScreenFrameFormatType(7)"},
      {[] {
         // Four values fill PromptWindowInfo's 16 bytes; the negative first one is recorded as
         // given.
         Capture().SetPromptWindowInfo({-1, 2, 300, 40});
       },
       "SetPromptWindowInfo(-1, 2, 300, 40)"},
      {[] { Capture().SetMicrosoftLibPath(nullptr); }, "SetMicrosoftLibPath(null)"},
      {[] { Capture().AddIgnoreWindow(ByName("Notes", 12)); },
       R"(AddIgnoreWindow(1, 0, 1, 12, "Notes"))"},
      {[&] { Capture().RemoveIgnoreWindow(longName); },
       "RemoveIgnoreWindow(1, 0, 1, -1, \"" + std::string(256, 'x') + "\")"},
      {[] { Capture().ShareDesktop(1, nullptr, true); }, "ShareDesktop(1, null, true)"},
      {[] { Capture().SharePause(); }, "SharePause()"},
      {[] { Capture().GetWindowThumbnail(101, 0, -4); }, "GetWindowThumbnail(101, 0, -4)"},
      {[] { Capture().GetDesktopThumbnailAllAsync(64, 36, nullptr, nullptr); },
       "GetDesktopThumbnailAllAsync(64, 36, null, null)"},
  };
  for (const Case& c : cases) {
    // Clearing before each call leaves exactly the one entry that ElementsAre expects.
    VtCaptureClearCalls();
    c.call();
    EXPECT_THAT(RecordedCalls(), ElementsAre(c.recorded));
  }
}

TEST_F(ScreenCaptureStandInTest, CallTextIsCutToTheBufferAndTicksAreCountedNotRecorded) {
  // A second thread ticks at the same time, so the count must survive concurrent calls: 100 + 100
  // = 200 ticks, none of them among the recorded calls.
  std::thread other([] {
    for (int i = 0; i < 100; ++i) Capture().Tick();
  });
  for (int i = 0; i < 100; ++i) Capture().Tick();
  other.join();
  Capture().SetCaptureFPS(30);

  EXPECT_EQ(VtCaptureTickCount(), 200u);
  ASSERT_EQ(VtCaptureCallCount(), 1);
  char buffer[6];
  std::memset(buffer, '#', sizeof(buffer));
  // "SetCaptureFPS(30)" is 17 characters; the 5-byte buffer gets the first 4 plus a terminator,
  // and the full length is returned anyway.
  EXPECT_EQ(VtCaptureCallText(0, buffer, 5), 17);
  EXPECT_STREQ(buffer, "SetC");
  // Nothing is written past the size given.
  EXPECT_EQ(buffer[5], '#');
  // A null buffer with size 0 only measures the text, which is how ControlText sizes its string
  // below.
  EXPECT_EQ(VtCaptureCallText(0, nullptr, 0), 17);
  // Index 1 is past the only recorded call and -1 is before the first; both return -1.
  EXPECT_EQ(VtCaptureCallText(1, buffer, 5), -1);
  EXPECT_EQ(VtCaptureCallText(-1, buffer, 5), -1);
}

TEST_F(ScreenCaptureStandInTest, CaptureRateIsKeptWithinItsRange) {
  struct Case {
    int set;
    int read;
  };
  // A rate of 0 or below is refused and leaves the previous 30; 1 is taken as given and 1000 is
  // held to 60.
  for (const Case c : {Case{30, 30}, Case{0, 30}, Case{-5, 30}, Case{1, 1}, Case{1000, 60}}) {
    Capture().SetCaptureFPS(c.set);
    EXPECT_EQ(Capture().GetCurrentCaptureFPS(), c.read) << "after " << c.set;
  }
}

TEST_F(ScreenCaptureStandInTest, ShareRunsItsEventsAndFramesOnOneCaptureThread) {
  RecordingListener listener;
  ASSERT_TRUE(Capture().ShareDesktop(1, &listener, true));
  // Two frames show that the capture thread is running before pausing.
  ASSERT_TRUE(listener.WaitForFrames(2));
  EXPECT_EQ(Share().state, 1);
  EXPECT_EQ(Share().listener, &listener);

  ASSERT_TRUE(Capture().SharePause());
  // A second pause while paused returns false, and the events below show it raised nothing.
  EXPECT_FALSE(Capture().SharePause());
  ASSERT_TRUE(listener.WaitForEvents(2));
  EXPECT_EQ(Share().state, 2);
  ASSERT_TRUE(Capture().ShareResume());
  EXPECT_FALSE(Capture().ShareResume());
  ASSERT_TRUE(listener.WaitForEvents(3));
  const size_t framesBeforeResume = listener.Frames().size();
  // A frame after OnResume shows that capture actually restarted.
  ASSERT_TRUE(listener.WaitForFrames(framesBeforeResume + 1));
  ASSERT_TRUE(Capture().ShareStop());

  // OnStop came before ShareStop returned, and nothing comes after it.
  const size_t calls = listener.CallCount();
  EXPECT_THAT(listener.Events(), ElementsAre("OnStart", "OnPause(1)", "OnResume", "OnStop"));
  // The sleep gives any late call time to arrive before the count is compared.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(listener.CallCount(), calls);
  EXPECT_FALSE(Capture().ShareStop());
  EXPECT_EQ(Share().state, 0);

  // Frames only while running, numbered from 1, each carrying its number.
  const std::vector<std::string> timeline = listener.Timeline();
  // Walks the full order of calls; a frame between OnPause(1) and OnResume fails the check.
  bool paused = false;
  for (const std::string& call : timeline) {
    if (call == "OnPause(1)") paused = true;
    if (call == "OnResume") paused = false;
    EXPECT_FALSE(paused && call == "frame");
  }
  const std::vector<SeenFrame> frames = listener.Frames();
  for (size_t i = 0; i < frames.size(); ++i) {
    // Values count from 1 with no gap across the pause, and the mark in each frame equals its
    // value.
    EXPECT_EQ(frames[i].value, i + 1);
    EXPECT_EQ(frames[i].mark, static_cast<int64_t>(i + 1));
  }
  const std::set<std::thread::id> threads = listener.Threads();
  // All events and frames came on one thread, and that thread is not the test's.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST_F(ScreenCaptureStandInTest, RefusedSharesRaiseNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<bool(RecordingListener*)> share;
  };
  const Case cases[] = {
      {"failure asked for, desktop", [] { VtCaptureFailNextShare(); },
       [](RecordingListener* l) { return Capture().ShareDesktop(1, l, false); }},
      {"failure asked for, window", [] { VtCaptureFailNextShare(); },
       [](RecordingListener* l) { return Capture().ShareWindow(101, l, false); }},
      {"unknown desktop", [] {},
       [](RecordingListener* l) { return Capture().ShareDesktop(3, l, false); }},
      {"unknown window", [] {},
       [](RecordingListener* l) { return Capture().ShareWindow(3, l, false); }},
      {"null listener", [] {},
       [](RecordingListener*) { return Capture().ShareDesktop(1, nullptr, false); }},
      {"desktop gone from the list", [] { VtCaptureSetDesktops(nullptr, 0); },
       [](RecordingListener* l) { return Capture().ShareDesktop(1, l, false); }},
  };
  for (const Case& c : cases) {
    VtCaptureReset();
    RecordingListener listener;
    c.arrange();
    // Each case starts from a reset, and arrange sets up the refusal before the share is asked
    // for.
    EXPECT_FALSE(c.share(&listener)) << c.name;
    EXPECT_EQ(Share().state, 0) << c.name;
    // With no share running, stopping fails too.
    EXPECT_FALSE(Capture().ShareStop()) << c.name;
    // The pause gives a wrongly started capture thread time to call the listener before the count
    // is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(listener.CallCount(), 0u) << c.name;
  }
}

TEST_F(ScreenCaptureStandInTest, EachFailureAskedForFailsOneShare) {
  RecordingListener listener;
  // Each call queues one failure: the next two shares fail, whether for a desktop or a window, and
  // the third succeeds.
  VtCaptureFailNextShare();
  VtCaptureFailNextShare();
  EXPECT_FALSE(Capture().ShareDesktop(1, &listener, false));
  EXPECT_FALSE(Capture().ShareWindow(101, &listener, false));
  EXPECT_TRUE(Capture().ShareDesktop(1, &listener, false));
  EXPECT_TRUE(Capture().ShareStop());
  // Refused shares raise no events, so only the successful share's start and stop appear.
  EXPECT_THAT(listener.Events(), ElementsAre("OnStart", "OnStop"));
}

TEST_F(ScreenCaptureStandInTest, ASecondShareMovesOrReplacesTheRunningOne) {
  RecordingListener first;
  RecordingListener second;
  ASSERT_TRUE(Capture().ShareDesktop(1, &first, false));
  // Moving to desktop 2 keeps the share and raises only OnShareDesktopChanged(2); frames then come
  // at desktop 2's 1366 by 768.
  ASSERT_TRUE(Capture().ShareDesktop(2, &first, false));  // same listener, same kind: moves
  ASSERT_TRUE(
      first.WaitForFrame([](const SeenFrame& f) { return f.width == 1366 && f.height == 768; }));
  ASSERT_TRUE(Capture().ShareDesktop(2, &first, false));   // same source: nothing happens
  // Moving from a desktop to a window ends the share with OnStop and starts a new one with
  // OnStart.
  ASSERT_TRUE(Capture().ShareWindow(101, &first, false));  // another kind: a new share
  // Window to window with the same listener is a move, raising OnShareWindowChanged with the old
  // and new ids, 101 and 102.
  ASSERT_TRUE(Capture().ShareWindow(102, &first, false));
  ASSERT_TRUE(
      first.WaitForFrame([](const SeenFrame& f) { return f.width == 801 && f.height == 601; }));
  // A different listener ends the first listener's share with OnStop before the second one's
  // starts.
  ASSERT_TRUE(Capture().ShareWindow(102, &second, false));  // another listener: a new share
  ASSERT_TRUE(Capture().ShareStop());

  EXPECT_THAT(first.Events(), ElementsAre("OnStart", "OnShareDesktopChanged(2)", "OnStop",
                                          "OnStart", "OnShareWindowChanged(101, 102)", "OnStop"));
  EXPECT_THAT(second.Events(), ElementsAre("OnStart", "OnStop"));
}

TEST_F(ScreenCaptureStandInTest, FramesHaveTheSourceSizeFormatAndMark) {
  struct Case {
    const char* name;
    bool desktop;
    int id;
    uint32_t maxPixels;
    int format;
    int width, height, stride1, stride2;
  };
  const Case cases[] = {
      {"primary desktop", true, 1, 0, kFrameFormatBgra, 1920, 1080, 0, 0},
      {"odd-width desktop", true, 2, 0, kFrameFormatBgra, 1366, 768, 0, 0},
      {"odd-sized window", false, 102, 0, kFrameFormatBgra, 801, 601, 0, 0},
      {"limit with an exact fit", true, 1, 921600, kFrameFormatBgra, 1280, 720, 0, 0},
      {"limit below the size", true, 2, 100000, kFrameFormatBgra, 421, 237, 0, 0},
      {"limit above the size", false, 101, 5000000, kFrameFormatBgra, 1280, 720, 0, 0},
      {"NV12, odd sizes", false, 102, 0, kFrameFormatNv12, 801, 601, 801, 802},
      {"NV21", true, 2, 0, kFrameFormatNv21, 1366, 768, 1366, 1366},
  };
  for (const Case& c : cases) {
    VtCaptureReset();
    // A maxPixels of 0 sets no limit. 921600 is exactly 1280 * 720, the 16:9 fit of 1920 by 1080;
    // 421 * 237 = 99777 stays under 100000 for 1366 by 768; and 5000000 is above 1280 * 720, so
    // the window keeps its size.
    Capture().SetCaptureFrameResolutionLimit({c.maxPixels, 0});
    // Planar frames report stride1 as the width and stride2 as the chroma pairs rounded up: 801
    // wide gives (801 + 1) / 2 = 401 pairs, 802 bytes, and 1366 gives 683 pairs, 1366 bytes; BGRA
    // frames report 0 for both.
    Capture().SetScreenFrameFormatType(c.format);
    RecordingListener listener;
    ASSERT_TRUE(c.desktop ? Capture().ShareDesktop(c.id, &listener, false)
                          : Capture().ShareWindow(c.id, &listener, false));
    // Two frames, so the checks below cover more than the first one.
    ASSERT_TRUE(listener.WaitForFrames(2)) << c.name;
    Capture().ShareStop();
    for (const SeenFrame& frame : listener.Frames()) {
      EXPECT_EQ(frame.width, c.width) << c.name;
      EXPECT_EQ(frame.height, c.height) << c.name;
      EXPECT_EQ(frame.planar, c.format != kFrameFormatBgra) << c.name;
      EXPECT_EQ(frame.stride1, c.stride1) << c.name;
      EXPECT_EQ(frame.stride2, c.stride2) << c.name;
      // Each frame's mark equals its value, and no frame of the moving picture is black.
      EXPECT_EQ(frame.mark, static_cast<int64_t>(frame.value)) << c.name;
      EXPECT_FALSE(frame.black) << c.name;
    }
  }
}

TEST_F(ScreenCaptureStandInTest, BlackPictureUntilTheMovingOneIsBack) {
  // One packed and one planar format, since black is judged differently for each.
  for (const int format : {kFrameFormatBgra, kFrameFormatNv12}) {
    VtCaptureReset();
    Capture().SetScreenFrameFormatType(format);
    // The black source is set before the share, so the first frames are black.
    ASSERT_EQ(VtCaptureSetFrameSource(kVtCaptureBlackPicture), kVtCaptureDone);
    RecordingListener listener;
    ASSERT_TRUE(Capture().ShareDesktop(2, &listener, false));
    ASSERT_TRUE(listener.WaitForFrames(2));
    ASSERT_EQ(VtCaptureSetFrameSource(kVtCaptureMovingPicture), kVtCaptureDone);
    // After the switch, waits until a frame that is not black arrives.
    ASSERT_TRUE(listener.WaitForFrame([](const SeenFrame& f) { return !f.black; }));
    Capture().ShareStop();
    const std::vector<SeenFrame> frames = listener.Frames();
    EXPECT_TRUE(frames[0].black && frames[1].black) << "format " << format;
    // A black frame reads mark 0, while the last, moving frame carries its own value.
    EXPECT_EQ(frames[0].mark, 0) << "format " << format;
    EXPECT_EQ(frames.back().mark, static_cast<int64_t>(frames.back().value)) << "format " << format;
  }
  // 4 is not one of the sources used here and is refused.
  EXPECT_EQ(VtCaptureSetFrameSource(4), kVtCaptureBadArgument);
}

// The dialog limit is a duration: none, or a negative one, is refused.
TEST_F(ScreenCaptureStandInTest, TheDialogLimitIsAtLeastAMillisecond) {
  for (const int limit : {0, -1, INT32_MIN}) {
    EXPECT_EQ(VtCaptureSetDialogLimit(limit), kVtCaptureBadArgument) << limit;
  }
  // Both ends of the accepted range, 1 and INT32_MAX, are taken.
  EXPECT_EQ(VtCaptureSetDialogLimit(1), kVtCaptureDone);
  EXPECT_EQ(VtCaptureSetDialogLimit(INT32_MAX), kVtCaptureDone);
}

TEST_F(ScreenCaptureStandInTest, AStillScreenSendsItsPictureOnlyAsAKeepAliveOnceASecond) {
  const DesktopInfo small{1, 0, 0, 320, 240, 1, 100};
  // Replaces the desktop list with a single 320 by 240 desktop with id 1.
  ASSERT_EQ(VtCaptureSetDesktops(&small, 1), kVtCaptureDone);
  Capture().SetCaptureFPS(60);
  // With the still source, the only frames are keep-alives, at least 900 ms apart as checked
  // below.
  ASSERT_EQ(VtCaptureSetFrameSource(kVtCaptureStillPicture), kVtCaptureDone);
  RecordingListener listener;
  ASSERT_TRUE(Capture().ShareDesktop(1, &listener, false));
  // Three still frames span two keep-alive intervals, about two seconds.
  ASSERT_TRUE(listener.WaitForFrames(3));
  const std::vector<SeenFrame> still = listener.Frames();
  // Moving again: every frame goes, its mark its number.
  ASSERT_EQ(VtCaptureSetFrameSource(kVtCaptureMovingPicture), kVtCaptureDone);
  ASSERT_TRUE(listener.WaitForFrames(still.size() + 5));
  Capture().ShareStop();
  const std::vector<SeenFrame> frames = listener.Frames();
  for (size_t i = 0; i < frames.size(); ++i) {
    // Values count every frame delivered, keep-alives included, so they run 1, 2, 3 with no gaps.
    EXPECT_EQ(frames[i].value, i + 1) << "frame values count the frames delivered";
  }
  // Never two pictures of the still screen within the keep-alive's second.
  for (size_t i = 1; i < still.size(); ++i) {
    EXPECT_GE(still[i].at - still[i - 1].at, 900ms) << "frame " << still[i].value;
    // A keep-alive's mark never equals its value.
    EXPECT_NE(still[i].mark, static_cast<int64_t>(still[i].value)) << "a still screen has no mark";
  }
  for (size_t i = still.size() + 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].mark, static_cast<int64_t>(frames[i].value));
  }
}

TEST_F(ScreenCaptureStandInTest, FramesComeNoFasterThanTheRate) {
  const DesktopInfo small{1, 0, 0, 320, 240, 1, 100};
  ASSERT_EQ(VtCaptureSetDesktops(&small, 1), kVtCaptureDone);
  struct Case {
    int fps;
    size_t frames;
  };
  for (const Case c : {Case{25, 6}, Case{5, 3}}) {
    Capture().SetCaptureFPS(c.fps);
    RecordingListener listener;
    ASSERT_TRUE(Capture().ShareDesktop(1, &listener, false));
    ASSERT_TRUE(listener.WaitForFrames(c.frames));
    Capture().ShareStop();
    // Frame n is due (n - 1) periods after the first, which is due when the
    // share has started: a busy machine can only make it later.
    const SeenFrame last = listener.Frames()[c.frames - 1];
    // For 25 frames a second the period is 1000 / 25 = 40 ms, and 6 frames span 5 periods, 200 ms;
    // for 5 a second, 200 ms times 2 periods is 400 ms.
    const auto least = std::chrono::milliseconds(1000 / c.fps) * (c.frames - 1);
    EXPECT_GE(last.at - listener.StartedAt(), least) << c.fps << " frames a second";
  }
}

TEST_F(ScreenCaptureStandInTest, ShareStopFromInsideTheListenerDoesNotWait) {
  RecordingListener listener;
  // The hook runs on the capture thread, so this ShareStop must return at once rather than wait
  // for the thread it is running on.
  listener.frameHook = [](RecordingListener&, uint64_t value) {
    if (value == 2) {
      EXPECT_TRUE(Capture().ShareStop());
    }
  };
  ASSERT_TRUE(Capture().ShareDesktop(1, &listener, false));
  // Two events, OnStart and OnStop, mean the stop inside the hook has finished.
  ASSERT_TRUE(listener.WaitForEvents(2));
  EXPECT_THAT(listener.Events(), ElementsAre("OnStart", "OnStop"));
  // Frame 2 was recorded after the hook stopped the share, and no frame followed it.
  EXPECT_EQ(listener.Frames().size(), 2u);
  EXPECT_EQ(Share().state, 0);
  // The next share joins the ended thread.
  RecordingListener next;
  // This share has to join the thread that ended itself before starting a new one.
  ASSERT_TRUE(Capture().ShareDesktop(1, &next, false));
  ASSERT_TRUE(Capture().ShareStop());
  EXPECT_THAT(next.Events(), ElementsAre("OnStart", "OnStop"));
}

TEST_F(ScreenCaptureStandInTest, AThrowingListenerDoesNotEndTheCaptureThread) {
#if defined(_WIN32)
  GTEST_SKIP() << "each of our DLLs carries its own static unwinder: an exception cannot cross";
#endif
  // Statics, so a lambda without captures, which converts to the callback type, can reach them.
  static std::mutex s_mutex;
  static std::vector<std::string> s_lines;
  Capture().RegistLogCallback([](const int& level, const char* message) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_lines.push_back(fmt::format("{} {}", level, message));
  });
  RecordingListener listener;
  listener.frameHook = [](RecordingListener&, uint64_t value) {
    // Frame 1 throws before it is recorded; the capture thread has to catch it, log it at level 5
    // and go on to frame 2.
    if (value == 1) throw std::runtime_error("listener broke");
  };
  ASSERT_TRUE(Capture().ShareDesktop(1, &listener, false));
  ASSERT_TRUE(listener.WaitForFrames(2));
  ASSERT_TRUE(Capture().ShareStop());
  // The callback is removed before the lines are read, so no further line is added during the
  // checks.
  Capture().RegistLogCallback(nullptr);
  // The first recorded frame is 2, since frame 1 threw before it was recorded.
  EXPECT_EQ(listener.Frames()[0].value, 2u);
  EXPECT_THAT(listener.Events(), ElementsAre("OnStart", "OnStop"));
  std::lock_guard<std::mutex> lock(s_mutex);
  EXPECT_THAT(s_lines, ::testing::Contains("5 listener call failed: listener broke"));
}

TEST_F(ScreenCaptureStandInTest, InjectedCallsReachTheListenerOnTheChosenThread) {
  // With no picture the library sends no frames of its own, so every frame counted here is
  // injected.
  ASSERT_EQ(VtCaptureSetFrameSource(kVtCaptureNoPicture), kVtCaptureDone);
  RecordingListener listener;
  ASSERT_TRUE(Capture().ShareDesktop(1, &listener, false));
  ASSERT_TRUE(listener.WaitForEvents(1));
  // Only OnStart has arrived, so the single thread recorded so far is the capture thread.
  const std::thread::id captureThread = *listener.Threads().begin();
  // 3 by 2 BGRA pixels take 3 * 2 * 4 = 24 bytes.
  std::vector<uint8_t> pixels(3 * 2 * 4, 0x7F);
  // 64 bytes of 16: a 4 by 4 luma plane in the first 16 bytes and chroma from byte 16, whose last
  // read byte is 4 * 2 - 1 = 7 past its start.
  std::vector<uint8_t> plane(64, 16);

  struct Case {
    std::string name;
    std::function<int32_t(int32_t thread)> inject;
    std::string event;  // empty: a frame
  };
  const Case cases[] = {
      {"3x2 frame", [&](int32_t t) { return VtCaptureInjectFrame(t, 77, 3, 2, pixels.data()); },
       ""},
      {"null frame of no size", [](int32_t t) { return VtCaptureInjectFrame(t, 0, 0, 0, nullptr); },
       ""},
      {"negative size", [](int32_t t) { return VtCaptureInjectFrame(t, 1, -1, 5, nullptr); }, ""},
      {"planar",
       [&](int32_t t) {
         return VtCaptureInjectPlanarFrame(t, 5, 4, 4, 4, 4, plane.data(), plane.data() + 16);
       },
       ""},
      {"pause with a reason",
       [](int32_t t) { return VtCaptureInjectEvent(t, kVtCaptureEventPause, 7, 0); }, "OnPause(7)"},
      {"resume", [](int32_t t) { return VtCaptureInjectEvent(t, kVtCaptureEventResume, 9, 9); },
       "OnResume"},
      {"window changed",
       [](int32_t t) { return VtCaptureInjectEvent(t, kVtCaptureEventWindowChanged, -1, 2); },
       "OnShareWindowChanged(-1, 2)"},
      {"desktop changed",
       [](int32_t t) { return VtCaptureInjectEvent(t, kVtCaptureEventDesktopChanged, 3, 0); },
       "OnShareDesktopChanged(3)"},
      {"stop", [](int32_t t) { return VtCaptureInjectEvent(t, kVtCaptureEventStop, 0, 0); },
       "OnStop"},
      {"start", [](int32_t t) { return VtCaptureInjectEvent(t, kVtCaptureEventStart, 0, 0); },
       "OnStart"},
      {"share text", [](int32_t t) { return VtCaptureInjectShareText(t, 1ull << 40, "caption"); },
       "OnShareText(1099511627776, caption)"},
      {"null share text", [](int32_t t) { return VtCaptureInjectShareText(t, 0, nullptr); },
       "OnShareText(0, null)"},
  };
  // Each case runs once on the calling thread and once handed to the capture thread; in both cases
  // the call returns only after delivery.
  for (const int32_t thread : {kVtCaptureOnCallingThread, kVtCaptureOnCaptureThread}) {
    const std::thread::id expected =
        thread == kVtCaptureOnCaptureThread ? captureThread : std::this_thread::get_id();
    for (const Case& c : cases) {
      // Counts are taken before each injection, so exactly one new frame or event is expected.
      const size_t events = listener.Events().size();
      const size_t frames = listener.Frames().size();
      ASSERT_EQ(c.inject(thread), kVtCaptureDone) << c.name;
      // Delivered before the call returned, on the chosen thread.
      if (c.event.empty()) {
        ASSERT_EQ(listener.Frames().size(), frames + 1) << c.name;
        EXPECT_EQ(listener.Frames().back().thread, expected) << c.name;
      } else {
        ASSERT_EQ(listener.Events().size(), events + 1) << c.name;
        EXPECT_EQ(listener.Events().back(), c.event) << c.name;
      }
    }
  }
  const std::vector<SeenFrame> frames = listener.Frames();
  // Four frame cases run on two threads give 8 frames.
  ASSERT_EQ(frames.size(), 8u);  // none of the stand-in's own
  EXPECT_EQ(frames[0].value, 77u);
  // The same pointer arrives, so the pixels were passed on rather than copied.
  EXPECT_EQ(frames[0].data1, pixels.data());  // passed on, not copied
  // A negative size is delivered unchanged.
  EXPECT_EQ(frames[2].width, -1);
  EXPECT_EQ(frames[3].data2, plane.data() + 16);
  // Event kind 6 and thread choice 2 are both refused.
  EXPECT_EQ(VtCaptureInjectEvent(kVtCaptureOnCallingThread, 6, 0, 0), kVtCaptureBadArgument);
  EXPECT_EQ(VtCaptureInjectShareText(2, 0, "x"), kVtCaptureBadArgument);

  ASSERT_TRUE(Capture().ShareStop());
  // After the stop, injection on either thread reports that there is no share.
  for (const int32_t thread : {kVtCaptureOnCallingThread, kVtCaptureOnCaptureThread}) {
    EXPECT_EQ(VtCaptureInjectFrame(thread, 1, 3, 2, pixels.data()), kVtCaptureNoShare);
  }
}

TEST_F(ScreenCaptureStandInTest, InjectionFromManyThreadsNeverOverlapsTheCaptureThread) {
  // Counts the callers inside OnFrame at once; a second entry while one is already inside sets
  // overlapped.
  struct OverlapCheck : RecordingListener {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    void OnFrame(uint64_t value, int width, int height, const uint8_t* pixels) override {
      if (inside.fetch_add(1) != 0) overlapped = true;
      RecordingListener::OnFrame(value, width, height, pixels);
      inside.fetch_sub(1);
    }
  };
  const DesktopInfo small{1, 0, 0, 320, 240, 1, 100};
  ASSERT_EQ(VtCaptureSetDesktops(&small, 1), kVtCaptureDone);
  Capture().SetCaptureFPS(60);
  OverlapCheck listener;
  ASSERT_TRUE(Capture().ShareDesktop(1, &listener, false));
  // Injected frames carry values from 1000 up; the stand-in's own count from 1.
  const auto ownFrames = [&listener] {
    size_t own = 0;
    for (const SeenFrame& frame : listener.Frames()) own += frame.value < 1000 ? 1 : 0;
    return own;
  };
  std::vector<std::thread> injectors;
  for (int t = 0; t < 3; ++t) {
    injectors.emplace_back([t, &ownFrames] {
      // Each injector sends at least 50 frames and keeps going until the library has delivered 10
      // of its own, so injection overlaps capture.
      for (int i = 0; i < 50 || ownFrames() < 10; ++i) {
        // Even-numbered injectors deliver on their own thread and odd ones hand the frame to the
        // capture thread; frames of no size with null pixels are enough.
        VtCaptureInjectFrame(t % 2 == 0 ? kVtCaptureOnCallingThread : kVtCaptureOnCaptureThread,
                             1000 + static_cast<uint64_t>(i), 0, 0, nullptr);
      }
    });
  }
  for (std::thread& injector : injectors) injector.join();
  ASSERT_TRUE(Capture().ShareStop());
  // Even frames delivered on the injecting threads never ran at the same time as the capture
  // thread's.
  EXPECT_FALSE(listener.overlapped.load());
  EXPECT_GE(ownFrames(), 10u);
}

TEST_F(ScreenCaptureStandInTest, ListsComeBackBeforeTheCallReturns) {
  struct Seen {
    std::thread::id thread;
    std::vector<DesktopInfo> desktops;
    std::vector<std::u16string> titles;
    std::vector<int> windowIds;
    int calls = 0;
  } seen;
  Capture().GetDesktopList(
      [](const DesktopInfo* desktops, int count, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->thread = std::this_thread::get_id();
        s->desktops.assign(desktops, desktops + count);
        ++s->calls;
      },
      &seen);
  Capture().GetWindowList(
      [](const WindowInfo* windows, int count, void* context) {
        auto* s = static_cast<Seen*>(context);
        for (int i = 0; i < count; ++i) {
          s->windowIds.push_back(windows[i].windowId);
          s->titles.emplace_back(windows[i].title);
        }
        ++s->calls;
      },
      &seen);
  // Both lists arrived, once each, on the test's own thread, before the calls returned.
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  ASSERT_EQ(seen.desktops.size(), 2u);
  EXPECT_EQ(seen.desktops[0].width, 1920);
  EXPECT_EQ(seen.desktops[1].width, 1366);
  EXPECT_EQ(seen.desktops[1].height, 768);
  // The default window list holds five windows in this order.
  EXPECT_THAT(seen.windowIds, ElementsAre(101, 102, 103, 104, 105));
  // A character outside the basic plane as its surrogate pair; a lone high surrogate.
  EXPECT_NE(seen.titles[2].find(u"\xD83D\xDE80"), std::u16string::npos);
  // The lone high surrogate is followed directly by a space, so it is kept as a single unit rather
  // than dropped or paired.
  const size_t lone = seen.titles[3].find(char16_t{0xD83D});
  ASSERT_NE(lone, std::u16string::npos);
  EXPECT_EQ(seen.titles[3][lone + 1], u' ');
}

TEST_F(ScreenCaptureStandInTest, SourceListsCanBeReplacedWithValidEntriesOnly) {
  const char16_t title[] = u"Only window";
  const DesktopInfo goodDesktop{9, 0, 0, 640, 480, 1, 100};
  // A null appName, which the read below shows comes back as empty.
  const WindowInfo goodWindow{7, 1, 9, title, nullptr, 0, 0, 300, 200};
  struct Case {
    const char* name;
    DesktopInfo desktop;
    int count;
    bool valid;
  };
  const Case desktopCases[] = {
      {"valid", goodDesktop, 1, true},
      {"zero width", {9, 0, 0, 0, 480, 1, 100}, 1, false},
      {"too high", {9, 0, 0, 640, 16385, 1, 100}, 1, false},
      {"negative count", goodDesktop, -1, false},
  };
  for (const Case& c : desktopCases) {
    VtCaptureReset();
    // A refused list leaves the default desktops, so desktop 9 is unknown and desktop 1 still
    // shares; an accepted list replaces them, so desktop 1 is gone.
    EXPECT_EQ(VtCaptureSetDesktops(&c.desktop, c.count),
              c.valid ? kVtCaptureDone : kVtCaptureBadArgument)
        << c.name;
    RecordingListener listener;
    EXPECT_EQ(Capture().ShareDesktop(9, &listener, false), c.valid) << c.name;
    EXPECT_EQ(Capture().ShareDesktop(1, &listener, false), !c.valid) << c.name;
    Capture().ShareStop();
  }
  const DesktopInfo twins[] = {goodDesktop, goodDesktop};
  // Two entries with the same id are refused.
  EXPECT_EQ(VtCaptureSetDesktops(twins, 2), kVtCaptureBadArgument);
  // Null with a positive count is refused, while null with 0, used below, empties the list.
  EXPECT_EQ(VtCaptureSetDesktops(nullptr, 1), kVtCaptureBadArgument);

  ASSERT_EQ(VtCaptureSetWindows(&goodWindow, 1), kVtCaptureDone);
  struct Count {
    int calls = 0;
    int count = -1;
    std::u16string title, appName;
  } windows;
  Capture().GetWindowList(
      [](const WindowInfo* list, int count, void* context) {
        auto* c = static_cast<Count*>(context);
        ++c->calls;
        c->count = count;
        // Element 0 exists because the list just set holds one window.
        c->title = list[0].title;
        c->appName = list[0].appName;
      },
      &windows);
  EXPECT_EQ(windows.count, 1);
  EXPECT_EQ(windows.title, u"Only window");
  EXPECT_EQ(windows.appName, u"");  // a null text is kept as empty

  ASSERT_EQ(VtCaptureSetDesktops(nullptr, 0), kVtCaptureDone);
  Count desktops;
  Capture().GetDesktopList(
      [](const DesktopInfo*, int count, void* context) {
        auto* c = static_cast<Count*>(context);
        ++c->calls;
        c->count = count;
      },
      &desktops);
  // Even an empty list calls the callback once, with count 0.
  EXPECT_EQ(desktops.calls, 1);
  EXPECT_EQ(desktops.count, 0);
}

TEST_F(ScreenCaptureStandInTest, ThumbnailsFitTheirBoxAsBase64Png) {
  struct Case {
    const char* name;
    bool desktop;
    int id;
    int boxWidth, boxHeight;
    int width, height;  // 0: an empty text
  };
  const Case cases[] = {
      {"desktop into a square", true, 1, 320, 320, 320, 180},
      {"odd-width desktop", true, 2, 200, 200, 200, 112},
      {"window into a flat box", false, 101, 100, 50, 89, 50},
      {"never enlarged", false, 102, 4000, 4000, 801, 601},
      {"one pixel", false, 103, 1, 1, 1, 1},
      {"zero width", true, 1, 0, 100, 0, 0},
      {"negative height", false, 101, 100, -1, 0, 0},
      {"unknown desktop", true, 101, 100, 100, 0, 0},
      {"unknown window", false, 1, 100, 100, 0, 0},
  };
  // Pictures keep their aspect and fit the box without growing: 1920 by 1080 into 320 by 320
  // scales by 1/6 to 320 by 180, 1366 by 768 at 200 wide gives 768 * 200 / 1366 ≈ 112, and the
  // 1280 by 720 window into 100 by 50 gives 1280 * 50 / 720 ≈ 88.9, expected as 89.
  for (const Case& c : cases) {
    const char* text = c.desktop ? Capture().GetDesktopThumbnail(c.id, c.boxWidth, c.boxHeight)
                                 : Capture().GetWindowThumbnail(c.id, c.boxWidth, c.boxHeight);
    // Never null: a box without area or an id of the wrong kind gives an empty text.
    ASSERT_NE(text, nullptr) << c.name;
    if (c.width == 0) {
      EXPECT_STREQ(text, "") << c.name;
      continue;
    }
    const Picture picture = Decode(text);
    EXPECT_EQ(picture.width, c.width) << c.name;
    EXPECT_EQ(picture.height, c.height) << c.name;
  }
}

TEST_F(ScreenCaptureStandInTest, IconsAreSmallPicturesThatStayWithTheCallingThread) {
  const char* icon = Capture().GetWindowIcon(101);
  // Copied now, to compare after another thread's call.
  const std::string kept = icon;
  std::thread other([] { Capture().GetWindowIcon(102); });
  other.join();
  // The pointer from this thread still holds the same text, so each thread has its own icon text.
  EXPECT_EQ(std::string(icon), kept);  // another thread's call leaves this text alone

  const Picture first = Decode(kept);
  const Picture second = Decode(Capture().GetWindowIcon(102));
  EXPECT_EQ(first.width, 32);
  EXPECT_EQ(first.height, 32);
  // The icons of windows 101 and 102 differ.
  EXPECT_NE(first.rgb, second.rgb);
  // Window 100 is not in the list, so its icon is an empty text.
  EXPECT_STREQ(Capture().GetWindowIcon(100), "");
}

TEST_F(ScreenCaptureStandInTest, ThumbnailsOfAllSourcesArriveLaterOnAnotherThread) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
    std::thread::id thread;
    std::vector<int> ids;
    std::vector<Picture> pictures;
  };
  // A lambda without captures, so it converts to the callback type; it records the calling thread
  // and decodes each text under the lock.
  const ThumbnailsCallback callback = [](const int* ids, const char* const* texts, int count,
                                         void* context) {
    auto* answer = static_cast<Answer*>(context);
    std::lock_guard<std::mutex> lock(answer->mutex);
    answer->thread = std::this_thread::get_id();
    for (int i = 0; i < count; ++i) {
      answer->ids.push_back(ids[i]);
      answer->pictures.push_back(Decode(texts[i]));
    }
    answer->done = true;
    answer->arrived.notify_all();
  };
  struct Case {
    bool desktops;
    std::vector<int> ids;
  };
  // Desktops and windows in turn, with their ids in list order.
  for (const Case& c : {Case{true, {1, 2}}, Case{false, {101, 102, 103, 104, 105}}}) {
    Answer answer;
    ASSERT_TRUE(c.desktops ? Capture().GetDesktopThumbnailAllAsync(160, 90, callback, &answer)
                           : Capture().GetWindowThumbnailAllAsync(160, 90, callback, &answer));
    std::unique_lock<std::mutex> lock(answer.mutex);
    // Waits on the other thread's answer rather than expecting it before the call returns.
    ASSERT_TRUE(answer.arrived.wait_for(lock, kPatience, [&] { return answer.done; }));
    EXPECT_NE(answer.thread, std::this_thread::get_id());
    EXPECT_EQ(answer.ids, c.ids);
    for (const Picture& picture : answer.pictures) {
      EXPECT_TRUE(picture.width >= 1 && picture.width <= 160);
      EXPECT_TRUE(picture.height >= 1 && picture.height <= 90);
      // Every picture fits the 160 by 90 box and fills at least one of its sides.
      EXPECT_TRUE(picture.width == 160 || picture.height == 90);
    }
  }
  // A null callback is refused.
  EXPECT_FALSE(Capture().GetWindowThumbnailAllAsync(160, 90, nullptr, nullptr));
  EXPECT_EQ(VtCaptureWaitAsyncIdle(20000), 1);
}

TEST_F(ScreenCaptureStandInTest, IgnoredWindowsAreLeftOutOfTheDesktopPicture) {
  const auto windowShows = Window101Shows;
  IgnoredWindow noName = ByName("Quarterly report - Notes", -1);
  // With hasName 0 the title in the record is not used.
  noName.hasName = 0;
  IgnoredWindow otherKind = ByHandle(101);
  // 5 is not one of the two kinds built above, so the record matches nothing.
  otherKind.kind = 5;
  struct Case {
    const char* name;
    IgnoredWindow record;
    bool shows;
  };
  const Case cases[] = {
      {"by handle", ByHandle(101), false},
      {"another handle", ByHandle(102), true},
      {"by title, any process", ByName("Quarterly report - Notes", -1), false},
      {"by title and process", ByName("Quarterly report - Notes", 4100), false},
      {"by title, another process", ByName("Quarterly report - Notes", 4200), true},
      {"part of the title", ByName("Quarterly report", -1), true},
      {"title flag not set", noName, true},
      {"unknown kind", otherKind, true},
  };
  // The window must show before any record is added, or the cases below prove nothing.
  ASSERT_TRUE(windowShows());
  for (const Case& c : cases) {
    // Clearing before each case leaves only that case's record in force.
    Capture().ClearIgnoreWindow();
    Capture().AddIgnoreWindow(c.record);
    EXPECT_EQ(windowShows(), c.shows) << c.name;
  }
  Capture().ClearIgnoreWindow();
  Capture().AddIgnoreWindow(ByHandle(101));
  Capture().AddIgnoreWindow(ByHandle(101));  // kept once
  // One remove after two adds shows the handle was stored only once.
  Capture().RemoveIgnoreWindow(ByHandle(101));
  EXPECT_TRUE(windowShows());
}

TEST_F(ScreenCaptureStandInTest, LogLinesFromTheInitializeLevelUp) {
  static std::mutex s_mutex;
  static std::vector<std::string> s_lines;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    // Clears lines left by an earlier run of this test in the same process.
    s_lines.clear();
  }
  Capture().RegistLogCallback([](const int& level, const char* message) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_lines.push_back(fmt::format("{} {}", level, message));
  });
  // Level 4 sets the threshold: lines below 4 are dropped, as the level-3 line of the share below
  // shows.
  ASSERT_TRUE(Capture().Initialize("", "PCSDK_KAVO", 4));
  // A rate of 0 is refused, and that refusal is logged at level 4.
  Capture().SetCaptureFPS(0);
  Capture().SetScreenFrameFormatType(3);
  RecordingListener listener;
  ASSERT_TRUE(Capture().ShareDesktop(1, &listener, false));  // a level-3 line, filtered
  ASSERT_TRUE(Capture().ShareStop());
  Capture().RegistLogCallback(nullptr);
  // Returns to level 1 once the callback is gone.
  Capture().Initialize("", "PCSDK_KAVO", 1);
  std::lock_guard<std::mutex> lock(s_mutex);
  EXPECT_THAT(s_lines,
              ElementsAre("4 SetCaptureFPS refused: 0", "4 SetScreenFrameFormatType refused: 3"));
}

TEST_F(ScreenCaptureStandInTest, ResetEndsTheShareAndRestoresEverySetting) {
  RecordingListener listener;
  Capture().SetCaptureFPS(40);
  Capture().SetScreenFrameFormatType(kFrameFormatNv12);
  Capture().SetCaptureFrameResolutionLimit({1000, 0});
  Capture().AddIgnoreWindow(ByHandle(101));
  VtCaptureSetFrameSource(kVtCaptureBlackPicture);
  ASSERT_TRUE(Capture().ShareDesktop(1, &listener, false));
  VtCaptureFailNextShare();
  Capture().Tick();

  // Reset must undo everything set above: the share ends with OnStop, calls and ticks are cleared
  // and the rate returns to 15.
  VtCaptureReset();
  EXPECT_THAT(listener.Events(), ElementsAre("OnStart", "OnStop"));
  EXPECT_THAT(RecordedCalls(), IsEmpty());
  EXPECT_EQ(VtCaptureTickCount(), 0u);
  EXPECT_EQ(Capture().GetCurrentCaptureFPS(), 15);
  RecordingListener fresh;
  // This share succeeds, so the queued failure was cleared too.
  ASSERT_TRUE(Capture().ShareDesktop(1, &fresh, false));
  ASSERT_TRUE(fresh.WaitForFrames(1));
  Capture().ShareStop();
  const SeenFrame frame = fresh.Frames()[0];
  EXPECT_FALSE(frame.planar);
  EXPECT_FALSE(frame.black);
  // 1920 wide means the 1000-pixel limit is gone, along with NV12, the black picture and the
  // ignored window.
  EXPECT_EQ(frame.width, 1920);
  EXPECT_TRUE(Window101Shows());
}

TEST_F(ScreenCaptureStandInTest, DestroyInstanceEndsTheShareAndStartsAfresh) {
  RecordingListener listener;
  Capture().SetCaptureFPS(42);
  ASSERT_TRUE(Capture().ShareWindow(103, &listener, true));
  ASSERT_TRUE(listener.WaitForFrames(1));
  // Destroying the singleton ends the share, and OnStop has arrived by the time it returns.
  Singleton<ScreenCapture>::DestroyInstance();
  const size_t calls = listener.CallCount();
  EXPECT_EQ(listener.Events().back(), "OnStop");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(listener.CallCount(), calls);
  // The next Capture() creates a new instance, so 42 is back to the default 15.
  EXPECT_EQ(Capture().GetCurrentCaptureFPS(), 15);
  // The record holds only the call just made.
  EXPECT_THAT(RecordedCalls(), ElementsAre("GetCurrentCaptureFPS()"));
}

// The control surface's texts: each is copied like VtCaptureCallText.
std::string ControlText(int32_t (*read)(char*, int32_t)) {
  // A null buffer with size 0 gives the length; a negative result is treated as 0.
  const int32_t length = read(nullptr, 0);
  // One more byte for the terminator.
  std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
  read(text.data(), length + 1);
  // Drops the terminator again.
  text.resize(static_cast<size_t>(std::max(length, 0)));
  return text;
}

void SetChoice(const char* value) {
#if defined(_WIN32)
  _putenv_s("VT_SCREEN_CAPTURE", value);
#else
  // The final 1 overwrites any value already set.
  setenv("VT_SCREEN_CAPTURE", value, 1);
#endif
}

TEST_F(ScreenCaptureStandInTest, BackendTableGivesTheChoicesAndTheServingBackendsReason) {
#if defined(_WIN32)
  const std::string names = "auto,synthetic,gdi";
  const std::string other = "x11";
#elif defined(VANTRELL_WAYLAND_BACKEND) && defined(VANTRELL_PORTAL_BACKEND)
  const std::string names = "auto,synthetic,x11,wayland,portal";
  const std::string other = "gdi";
#elif defined(VANTRELL_WAYLAND_BACKEND)
  const std::string names = "auto,synthetic,x11,wayland";
  const std::string other = "gdi";
#else
  const std::string names = "auto,synthetic,x11";
  const std::string other = "gdi";
#endif
  EXPECT_EQ(ControlText(VtCaptureBackendNames), names);
  char small[5];
  // small holds 4 characters and a terminator, exactly "auto", while the full length is still
  // returned.
  EXPECT_EQ(VtCaptureBackendNames(small, sizeof(small)), static_cast<int32_t>(names.size()));
  EXPECT_STREQ(small, "auto");

  struct Case {
    std::string value;
    std::string served;
    std::string reason;
  };
  std::string listed = "is none of ";
  // Commas become ", ", so "auto,synthetic,x11" reads "auto, synthetic, x11" in the reason text.
  for (const char c : names) listed += c == ',' ? std::string(", ") : std::string(1, c);
  const Case cases[] = {
      {"synthetic", "synthetic", ""},
      {"bogus", "none", "VT_SCREEN_CAPTURE=\"bogus\" " + listed},
      {other, "none", "VT_SCREEN_CAPTURE=\"" + other + "\" " + listed},  // the other platform's
      {"Synthetic", "none", "VT_SCREEN_CAPTURE=\"Synthetic\" " + listed},
  };
  // Choices must match exactly: an unknown name, the other platform's name or a different case
  // serves nothing, and Initialize fails with the reason.
  for (const Case& c : cases) {
    SetChoice(c.value.c_str());
    EXPECT_EQ(Capture().Initialize("", "PCSDK_KAVO", 1), c.served != "none") << c.value;
    EXPECT_EQ(ControlText(VtCaptureBackendName), c.served) << c.value;
    EXPECT_EQ(ControlText(VtCaptureBackendReason), c.reason) << c.value;
  }
  SetChoice("synthetic");
  ASSERT_TRUE(Capture().Initialize("", "PCSDK_KAVO", 1));
  // A served choice leaves the reason empty.
  EXPECT_EQ(ControlText(VtCaptureBackendReason), "");
#if defined(VANTRELL_ABI_PAGE)
  // The page's table of values has a row for each.
  std::ifstream in(VANTRELL_ABI_PAGE);
  std::ostringstream page;
  page << in.rdbuf();
  ASSERT_FALSE(page.str().empty()) << "cannot read " << VANTRELL_ABI_PAGE;
  size_t start = 0;
  // Splits names at commas; the last name ends where find gives npos, clamped to the size, and
  // start then passes the size to end the loop.
  while (start <= names.size()) {
    const size_t end = std::min(names.find(',', start), names.size());
    // A table row that starts with the name in backquotes.
    const std::string row = "\n| `" + names.substr(start, end - start) + "`";
    EXPECT_NE(page.str().find(row), std::string::npos) << row;
    start = end + 1;
  }
#endif
}

// A changed choice swaps the backend at Initialize while a host thread starts
// and stops shares: the swap holds the share lock throughout and drops the old
// backend outside the engine's lock, so a share starts on the new backend or
// on none, and nothing deadlocks or races (the linux-x64-tsan flavour checks).
TEST_F(ScreenCaptureStandInTest, ABackendSwapHoldsOffASharesStartOnAnotherThread) {
  SetChoice("synthetic");
  ASSERT_TRUE(Capture().Initialize("", "PCSDK_KAVO", 1));
  std::atomic<bool> swapping{true};
  std::atomic<int> started{0};
  std::thread host([&] {
    while (swapping) {
      RecordingListener listener;
      // A refused share is simply tried again, with no stop.
      if (!Capture().ShareDesktop(1, &listener, false)) continue;  // no backend just now
      ++started;
      Capture().ShareStop();
      // The swap may have ended it first, on its own thread: the listener is
      // the host's until OnStop.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // Polls until OnStop, for at most 20 seconds, before the listener goes out of scope.
      while (listener.Events().empty() || listener.Events().back() != "OnStop") {
        if (std::chrono::steady_clock::now() > end) {
          ADD_FAILURE() << "no OnStop";
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  // At least 40 swaps, and on until a share started in between.
  for (int i = 0; i < 40 || (started == 0 && i < 4000); ++i) {
    // "bogus" serves nothing: every other swap leaves no backend at all.
    SetChoice(i % 2 == 0 ? "bogus" : "synthetic");
    // Even rounds choose "bogus" and Initialize fails; odd rounds choose synthetic and succeed.
    EXPECT_EQ(Capture().Initialize("", "PCSDK_KAVO", 1), i % 2 != 0) << i;
    // The short gap lets the host start shares between swaps.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  swapping = false;
  host.join();
  // At least one share started during the swaps.
  EXPECT_GT(started.load(), 0);
  SetChoice("synthetic");
  // Ends on a served backend, so the last share must deliver a frame.
  ASSERT_TRUE(Capture().Initialize("", "PCSDK_KAVO", 1));
  RecordingListener listener;
  ASSERT_TRUE(Capture().ShareDesktop(1, &listener, false));
  EXPECT_TRUE(listener.WaitForFrames(1));
  Capture().ShareStop();
}

}  // namespace
}  // namespace VANTRELL_TEST
