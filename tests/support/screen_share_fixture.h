// A started plug-in with the recording host, the share callbacks and the
// capture library stand-in reset, for tests that drive sharing through the
// exports.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen_capture/stand_in/screen_capture_control.h"
#include "screenshare/method_blocks.h"
#include "tests/support/log_recorder.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/recording_host.h"
#include "tests/support/share_host.h"
#include "tests/support/wait.h"

namespace VANTRELL_TEST {

class ScreenShareFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source is set on both sides of VtCaptureReset, so no picture is the setting whatever the
    // reset itself sets.
    VtCaptureSetFrameSource(kVtCaptureNoPicture);
    VtCaptureReset();
    VtCaptureSetFrameSource(kVtCaptureNoPicture);  // frames only when a test injects them
    host.Reset();
    frames.Reset();
    // The table is a member, so the address given to init stays valid for the whole test.
    table = host.Table();
    ASSERT_TRUE(
        Plugin().init(nullptr, RecordingHost::Notify, nullptr, &table, "", "share-test", 3));
    // Capture calls and log events caused by init are dropped, so a test sees only what it causes
    // itself.
    VtCaptureClearCalls();
    log.Clear();
  }
  void TearDown() override {
    VtCaptureReset();
    Plugin().uninit();
  }

  template <typename Block>
  bool Call(uint32_t methodId, Block& block) {
    return Plugin().callEvent(methodId, 0, &block);
  }
  bool Call(uint32_t methodId) {
    // Methods without a block still get a valid zeroed 8-byte buffer rather than a null pointer.
    uint8_t unused[8] = {};
    return Plugin().callEvent(methodId, 0, unused);
  }
  void SetCallbacks(VANTRELL_SCREENSHARE::ShareCallbackA a = ShareHost::CallbackA,
                    VANTRELL_SCREENSHARE::ShareCallbackB b = ShareHost::CallbackB,
                    VANTRELL_SCREENSHARE::ShareCallbackC c = ShareHost::CallbackC) {
    VANTRELL_SCREENSHARE::SetShareCallbacksBlock block{};
    block.callbackA = a;
    block.callbackB = b;
    block.callbackC = c;
    // ASSERT in a void helper only returns from the helper; the calling test keeps running unless
    // it checks HasFatalFailure.
    ASSERT_TRUE(Call(23800477, block));
    ASSERT_TRUE(block.result);
  }
  int64_t ShareDesktop(int64_t id) {
    VANTRELL_SCREENSHARE::ShareBlock block{id, 99};
    // EXPECT because ASSERT cannot be used in a helper that returns a value; on failure the result
    // is whatever the plug-in left in the block.
    EXPECT_TRUE(Call(23800411, block));
    return block.result;
  }

  // (state, detail) of every share status notification so far.
  std::vector<std::pair<int64_t, int64_t>> Statuses() const {
    std::vector<std::pair<int64_t, int64_t>> statuses;
    for (const auto& n : host.Notifications()) {
      if (n.eventId != 13800834) continue;
      int64_t values[2];
      // Reads the payload's first 16 bytes as two int64 values, matching the 16 bytes Notify
      // copies for events without their own size.
      std::memcpy(values, n.payload.data(), sizeof(values));
      statuses.emplace_back(values[0], values[1]);
    }
    return statuses;
  }
  bool WaitForStatuses(std::size_t count) {
    // Polls until at least count statuses exist, or WaitUntil's default 20-second deadline passes.
    return WaitUntil([&] { return Statuses().size() >= count; });
  }
  static std::vector<std::string> Calls() { return VANTRELL_SCREEN_CAPTURE::RecordedCalls(); }

  RecordingHost& host = RecordingHost::Instance();
  ShareHost& frames = ShareHost::Instance();
  VANTRELL_COMMON::HostEventLoopTable table{};
  // Members are constructed before SetUp runs, so the log hook is in place before init is called.
  LogRecorder log;
};

}  // namespace VANTRELL_TEST
