// Sharing a desktop or window through the exports: method blocks in, library
// calls, notifications and frames out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/matchers.h"
#include "tests/support/screen_share_fixture.h"

namespace VANTRELL_TEST {
namespace {

using namespace VANTRELL_SCREENSHARE;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

using ScreenShareTest = ScreenShareFixture;

TEST_F(ScreenShareTest, DesktopShareEndToEnd) {
  SetCallbacks();
  VtCaptureSetFrameSource(kVtCaptureMovingPicture);
  ASSERT_EQ(ShareDesktop(1), 0);
  EXPECT_THAT(Calls(), Contains("ShareDesktop(1, set, true)"));
  ASSERT_TRUE(WaitForStatuses(1));

  // Frames arrive converted, numbered by the stand-in's mark.
  ASSERT_TRUE(WaitUntil([&] { return frames.FramesA().size() >= 2; }));
  // Plain auto makes a copy, so the checks below read one fixed list while the capture thread may
  // still be appending frames.
  const auto delivered = frames.FramesA();
  // In I420 the Y plane is one byte per pixel and U and V are each half width. For 1920 wide that
  // gives strides 1920, 960 and 960.
  EXPECT_EQ(delivered[0].width, 1920);
  EXPECT_EQ(delivered[0].height, 1080);
  EXPECT_EQ(delivered[0].strideY, 1920);
  EXPECT_EQ(delivered[0].strideU, 960);
  EXPECT_EQ(delivered[0].strideV, 960);
  EXPECT_EQ(delivered[0].mark, static_cast<int64_t>(delivered[0].frameValue));
  // A later frame carries a larger mark, so frames reach callback A in the order they were
  // captured.
  EXPECT_GT(delivered[1].mark, delivered[0].mark);

  // Pausing by method yields one status with the pause-requested value. The event injected next
  // yields a second status for the same step, with the event's own value of 7.
  Call(23800573);  // scSharePause
  ASSERT_TRUE(WaitForStatuses(2));
  ASSERT_EQ(VtCaptureInjectEvent(kVtCaptureOnCaptureThread, kVtCaptureEventPause, 7, 0),
            kVtCaptureDone);
  Call(23800290);  // scShareResume
  // The wait is for four statuses in all: one from the start, two from the pause (the method and
  // the injected event), and one from the resume.
  ASSERT_TRUE(WaitForStatuses(4));
  Call(23800162);  // scShareStop: OnStop has run when it returns
  // The statuses pair a step with a value, in order: start (1, 1), the two pause entries, resume
  // (3, 1), then stop (4, 1). Because the stop has already run when its call returns, (4, 1) is
  // here without a wait.
  EXPECT_THAT(Statuses(), ElementsAre(Pair(1, 1), Pair(2, VANTRELL_SCREEN_CAPTURE::kPauseRequested),
                                      Pair(2, 7), Pair(3, 1), Pair(4, 1)));
  // Every notification the share produced must carry this caller name, whatever its event id.
  for (const auto& n : host.Notifications()) EXPECT_EQ(n.caller, "VANTRELL_SCREENSHARE_uuid");
}

TEST_F(ScreenShareTest, FailedShareReturnsMinusOneAndNotifiesNothing) {
  SetCallbacks();
  VtCaptureFailNextShare();
  EXPECT_EQ(ShareDesktop(1), -1);
  // The result starts at 0, so a -1 can only come from the call itself.
  VANTRELL_SCREENSHARE::ShareBlock window{999, 0};  // unknown window
  ASSERT_TRUE(Call(23800446, window));
  EXPECT_EQ(window.result, -1);
  // Neither the failed desktop share nor the unknown window may leave a notification behind.
  EXPECT_THAT(host.Notifications(), IsEmpty());
}

// Each case names a method and an id. A flag of -1 selects the block without the flag field, and
// such methods are expected to pass true, as the first and fourth cases show.
TEST_F(ScreenShareTest, ShareMethodsPassThePromptWindowFlag) {
  struct Case {
    uint32_t method;
    int64_t id;
    int flag;  // -1: a method without the flag field
    const char* expected;
  };
  for (const Case c : {Case{23800411, 1, -1, "ShareDesktop(1, set, true)"},
                       Case{23800764, 2, 0, "ShareDesktop(2, set, false)"},
                       Case{23800764, 1, 1, "ShareDesktop(1, set, true)"},
                       Case{23800446, 101, -1, "ShareWindow(101, set, true)"},
                       Case{23800569, 102, 0, "ShareWindow(102, set, false)"}}) {
    SCOPED_TRACE(c.expected);
    VtCaptureClearCalls();
    // The result and both blocks start at 99, so a 0 proves the call wrote its result.
    int64_t result = 99;
    if (c.flag >= 0) {
      ShareWithPromptBlock block{c.id, c.flag == 1, 99};
      ASSERT_TRUE(Call(c.method, block));
      result = block.result;
    } else {
      ShareBlock block{c.id, 99};
      ASSERT_TRUE(Call(c.method, block));
      result = block.result;
    }
    EXPECT_EQ(result, 0);
    EXPECT_THAT(Calls(), Contains(c.expected));
    // Each share is stopped so the next case starts with none running.
    Call(23800162);
  }
}

TEST_F(ScreenShareTest, ListenerEventsBecomeNotifications) {
  SetCallbacks();
  ASSERT_EQ(ShareDesktop(1), 0);
  ASSERT_TRUE(WaitForStatuses(1));
  VtCaptureInjectEvent(kVtCaptureOnCaptureThread, kVtCaptureEventWindowChanged, -5, 7);
  VtCaptureInjectEvent(kVtCaptureOnCaptureThread, kVtCaptureEventDesktopChanged, -2, 0);
  VtCaptureInjectShareText(kVtCaptureOnCaptureThread, 42, "caption");
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> changes;
  for (const auto& n : host.Notifications()) {
    // Every notification with id 13800834 is dropped, so the list compared below holds only the
    // two change notifications.
    if (n.eventId != 13800834) changes.emplace_back(n.eventId, n.payload);
  }
  const std::vector<uint8_t> windowChanged = {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              7,    0,    0,    0,    0,    0,    0,    0};
  const std::vector<uint8_t> desktopChanged = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_THAT(changes,
              ElementsAre(Pair(13800048u, windowChanged), Pair(13800549u, desktopChanged)));
  // Share text goes to the text callback with its number, not out as a notification.
  EXPECT_THAT(frames.Texts(), ElementsAre(Pair(42u, "caption")));
}

TEST_F(ScreenShareTest, SettingCallbacksTwiceKeepsOneTickPerHostTick) {
  SetCallbacks();
  SetCallbacks();
  // Callbacks were set twice, yet three host ticks must give three library ticks, not six.
  for (int i = 0; i < 3; ++i) host.Tick();
  EXPECT_EQ(VtCaptureTickCount(), 3u);

  // A plug-in started again gets a new loop; setting callbacks ticks it too.
  ASSERT_TRUE(Plugin().uninit());
  // A fresh init after uninit starts a new loop. The tick count continues from 3, so one more host
  // tick must bring it to exactly 4.
  ASSERT_TRUE(Plugin().init(nullptr, RecordingHost::Notify, nullptr, &table, "", "share-test", 3));
  SetCallbacks();
  host.Tick();
  EXPECT_EQ(VtCaptureTickCount(), 4u);
}

TEST_F(ScreenShareTest, UninitEmptiesCallbackAButKeepsTheShare) {
  SetCallbacks();
  ASSERT_EQ(ShareDesktop(1), 0);
  ASSERT_TRUE(WaitForStatuses(1));
  ASSERT_TRUE(Plugin().uninit());
  // 640 × 480 pixels at four bytes each is 1,228,800 bytes, all set to 0x80.
  std::vector<uint8_t> pixels(640 * 480 * 4, 0x80);
  ASSERT_EQ(VtCaptureInjectFrame(kVtCaptureOnCaptureThread, 1, 640, 480, pixels.data()),
            kVtCaptureDone);
  // Callback A was emptied by uninit, so the injected frame reaches no one even though the share
  // still runs.
  EXPECT_THAT(frames.FramesA(), IsEmpty());
  VtCaptureShareInfo share{};
  VtCaptureGetShare(&share);
  EXPECT_EQ(share.state, 1);  // still running
}

// ExportedUninit empties A and D only: a share left running keeps calling B
// with its frames and C with its texts, and its end notifies nothing.
TEST_F(ScreenShareTest, AfterUninitARunningShareStillCallsBAndCButNotifiesNothing) {
  SetCallbacks();
  ASSERT_EQ(ShareDesktop(1), 0);
  ASSERT_TRUE(WaitForStatuses(1));
  // Frame type 1 sends frames to callback B as they come; type 0 sends them to A converted.
  ScreenFrameTypeBlock passThrough{1};
  ASSERT_TRUE(Call(23800473, passThrough));
  ASSERT_TRUE(Plugin().uninit());
  const std::vector<uint8_t> pixels(64 * 32 * 4, 0x40);
  ASSERT_EQ(VtCaptureInjectFrame(kVtCaptureOnCaptureThread, 8, 64, 32, pixels.data()),
            kVtCaptureDone);
  ASSERT_EQ(VtCaptureInjectShareText(kVtCaptureOnCaptureThread, 9, "after"), kVtCaptureDone);
  const auto passed = frames.FramesB();
  ASSERT_EQ(passed.size(), 1u);
  // The frame value 8 given at injection comes back on the frame B received.
  EXPECT_EQ(passed[0].frameValue, 8u);
  EXPECT_THAT(frames.Texts(), ElementsAre(Pair(9u, "after")));
  const std::size_t notified = host.Notifications().size();
  VtCaptureReset();  // ends the share: OnStop
  // The share ended after uninit, so its stop adds no notification to the count taken before.
  EXPECT_EQ(host.Notifications().size(), notified);
  ScreenFrameTypeBlock converted{0};
  ASSERT_TRUE(Call(23800473, converted));  // as the other tests expect
}

// Frames keep flowing while the host swaps its callbacks; every frame reaches
// one of the installed callbacks, and the sanitizer runs see any race.
TEST_F(ScreenShareTest, CallbacksSwappedWhileFramesFlow) {
  SetCallbacks();
  ASSERT_EQ(ShareDesktop(2), 0);
  ASSERT_TRUE(WaitForStatuses(1));
  std::atomic<bool> done{false};
  // The producer injects 300 frames of 320 × 240 while the main thread keeps replacing callback A.
  std::thread producer([&] {
    std::vector<uint8_t> pixels(320 * 240 * 4, 0x40);
    for (uint64_t i = 1; i <= 300; ++i) {
      VtCaptureInjectFrame(kVtCaptureOnCaptureThread, i, 320, 240, pixels.data());
    }
    done = true;
  });
  int swaps = 0;
  while (!done) {
    // The swaps cycle through three states: the other callback, no callback, and callback A again.
    SetCallbacks(swaps % 3 == 0   ? ShareHost::OtherCallbackA
                 : swaps % 3 == 1 ? nullptr
                                  : ShareHost::CallbackA);
    ++swaps;
  }
  producer.join();
  // Frames that arrive while no callback is set are lost. Each frame reaches at most one callback,
  // so the two counts together stay at or below 300.
  EXPECT_LE(frames.FramesA().size() + static_cast<std::size_t>(frames.OtherACount()), 300u);
  // Every frame that reached callback A has the injected width, whatever swap it arrived during.
  for (const auto& frame : frames.FramesA()) EXPECT_EQ(frame.width, 320);
}

TEST_F(ScreenShareTest, NullTextsAreRefusedWithALine) {
  for (uint32_t method : {23800795u, 23800862u}) {  // scSetMicrosoftLibPath, scSetShareAudioParam
    TextInBlock block{nullptr};
    EXPECT_TRUE(Call(method, block));
  }
  // A null text makes no library call, only the log lines checked below.
  EXPECT_THAT(Calls(), IsEmpty());
  EXPECT_THAT(log.Messages(), ElementsAre("scSetMicrosoftLibPath refused: null text",
                                          "scSetShareAudioParam refused: null text"));
  TextInBlock path{"C:\\capture"};
  EXPECT_TRUE(Call(23800795, path));
  // The path reaches the library unchanged, backslash included.
  EXPECT_THAT(Calls(), ElementsAre("SetMicrosoftLibPath(\"C:\\capture\")"));
}

TEST_F(ScreenShareTest, PassThroughSettings) {
  BoolInBlock off{false};
  BoolInBlock on{true};
  // The third value has bits above the low 32. Only its low word, 0x300 = 768, reaches the
  // library, as the expected call shows.
  PromptWindowInfoBlock prompt{{10, -20, 0x1'0000'0300, 400}};
  Call(23800311, off);     // scShowCursor
  Call(23800434, on);      // scSetAutoActiveShareWindow
  Call(23800412, off);     // scEnablePromptWindow
  Call(23800884, prompt);  // scSetPromptWindowInfo: low words only
  Call(23800433);          // scClearIgnoreWindow
  EXPECT_THAT(Calls(),
              ElementsAre("ShowCursor(false)", "SetAutoActiveShareWindow(true)",
                          "EnablePromptWindow(false)", "SetPromptWindowInfo(10, -20, 768, 400)",
                          "ClearIgnoreWindow()"));
  // Turning the cursor off also writes its own log line.
  EXPECT_THAT(log.Messages(), Contains("show cursor:false"));
}

// A host's bool byte other than 0 or 1 reads as true, never as undefined
// behaviour; 0 stays false.
TEST_F(ScreenShareTest, BoolBytesOfAnyValueReadAsNonZeroIsTrue) {
  struct Case {
    uint32_t method;
    uint8_t byte;
    const char* expected;
  };
  for (const Case c : {Case{23800311, 2, "ShowCursor(true)"},  // scShowCursor
                       Case{23800311, 0, "ShowCursor(false)"},
                       Case{23800938, 0x80, "EnableHighFps(true)"},  // scEnableHighFps
                       Case{23800434, 0xFF, "SetAutoActiveShareWindow(true)"},
                       Case{23800412, 0x10, "EnablePromptWindow(true)"}}) {
    SCOPED_TRACE(c.expected);
    VtCaptureClearCalls();
    // The byte itself is passed as the block, so any bit pattern can reach the method's bool read.
    uint8_t block = c.byte;
    ASSERT_TRUE(Call(c.method, block));
    EXPECT_THAT(Calls(), Contains(c.expected));
  }
  // The prompt flag of a share block, too.
  VtCaptureClearCalls();
  ShareWithPromptBlock share{2, false, 99};
  const uint8_t three = 3;
  // memcpy places the byte 3 in the bool field directly. Assigning 3 would convert it to true and
  // store 1 instead.
  std::memcpy(&share.showPromptWindow, &three, 1);
  ASSERT_TRUE(Call(23800764, share));
  EXPECT_THAT(Calls(), Contains("ShareDesktop(2, set, true)"));
}

// Frame types the library does not know drop frames, and say so once per
// type set, not once per frame.
TEST_F(ScreenShareTest, UnknownFrameTypeIsLoggedOnceNotPerFrame) {
  SetCallbacks();
  ASSERT_EQ(ShareDesktop(1), 0);
  ASSERT_TRUE(WaitForStatuses(1));
  ScreenFrameTypeBlock type{7};
  ASSERT_TRUE(Call(23800473, type));
  // The log is cleared after the type is set, so only lines written while frames arrive are
  // counted.
  log.Clear();
  const std::vector<uint8_t> pixels(64 * 32 * 4, 0x40);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(VtCaptureInjectFrame(kVtCaptureOnCaptureThread, i + 1, 64, 32, pixels.data()),
              kVtCaptureDone);
  }
  const std::string line =
      "OnFrame: unknown frame type 7, frames are dropped until a known type is set";
  const auto messages = log.Messages();
  // Three dropped frames must still leave exactly one copy of the line.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1);
  EXPECT_TRUE(frames.FramesA().empty());
  Call(23800162);
}

TEST_F(ScreenShareTest, IgnoreWindowRequests) {
  // 0x1234 is 4660, the value the expected call shows for kind 1.
  uint32_t handle = 0x1234;
  uint32_t zero = 0;
  const char* names[] = {"Notes", "Mail", "Chat"};
  const std::string longName(300, 'x');
  const char* longNames[] = {longName.c_str()};
  struct Case {
    const char* name;
    IgnoreWindowBlock block;
    std::vector<std::string> expected;
  };
  const std::string x256(256, 'x');
  // Cases with an empty expectation must make no library call. These are a 3-byte buffer, a zero
  // value, a null buffer, handle 0, no names, and the unknown kind 5. A handle with bits above 32
  // keeps its low word (0x42 = 66), and a 300-byte name arrives cut to 256 bytes.
  const std::vector<Case> cases = {
      {"kind 1",
       {1, reinterpret_cast<uint8_t*>(&handle), 4, 0, 0, nullptr, 0, 0},
       {"AddIgnoreWindow(0, 4660, 0, -1, \"\")"}},
      {"kind 1, length 3", {1, reinterpret_cast<uint8_t*>(&handle), 3, 0, 0, nullptr, 0, 0}, {}},
      {"kind 1, value 0", {1, reinterpret_cast<uint8_t*>(&zero), 4, 0, 0, nullptr, 0, 0}, {}},
      {"kind 1, no buffer", {1, nullptr, 4, 0, 0, nullptr, 0, 0}, {}},
      {"kind 3",
       {3, nullptr, 0, 0, 0, nullptr, 0, 0x7'0000'0042},
       {"AddIgnoreWindow(0, 66, 0, -1, \"\")"}},
      {"kind 3, handle 0", {3, nullptr, 0, 0, 0, nullptr, 0, 0}, {}},
      {"kind 2, no names", {2, nullptr, 0, 9, 0, names, 0, 0}, {}},
      {"kind 2",
       {2, nullptr, 0, 9, 0, names, 3, 0},
       {"AddIgnoreWindow(1, 0, 1, 9, \"Notes\")", "AddIgnoreWindow(1, 0, 1, 9, \"Mail\")",
        "AddIgnoreWindow(1, 0, 1, 9, \"Chat\")"}},
      {"kind 2, 300-byte name",
       {2, nullptr, 0, 9, 0, longNames, 1, 0},
       {"AddIgnoreWindow(1, 0, 1, 9, \"" + x256 + "\")"}},
      {"kind 5", {5, reinterpret_cast<uint8_t*>(&handle), 4, 0, 0, names, 3, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VtCaptureClearCalls();
    // The cases are const and Call takes the block by reference, so each case works on a copy.
    IgnoreWindowBlock block = c.block;
    ASSERT_TRUE(Call(23800920, block));
    EXPECT_EQ(Calls(), c.expected);
  }
  VtCaptureClearCalls();
  IgnoreWindowBlock remove{3, nullptr, 0, 0, 0, nullptr, 0, 66};
  // Removal takes the same kind 3 block and reports it in the same form as an add.
  ASSERT_TRUE(Call(23800810, remove));
  EXPECT_THAT(Calls(), ElementsAre("RemoveIgnoreWindow(0, 66, 0, -1, \"\")"));
}

}  // namespace
}  // namespace VANTRELL_TEST
