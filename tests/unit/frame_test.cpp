// The frame's units on a clock the test sets: interval gate, tracer cost,
// the capture library's log lines and the boundary guard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "frame/boundary_guard.h"
#include "frame/capture_log.h"
#include "frame/clock.h"
#include "frame/interval_gate.h"
#include "frame/scope_tracer.h"
#include "frame/singleton.h"
#include "tests/support/log_recorder.h"

namespace VANTRELL_TEST {
namespace {

using ::testing::ElementsAre;

// The clock every test in this file reads, in milliseconds. FakeNow hands it to the code under
// test, so a test moves time by assigning g_now.
int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

class FrameTest : public ::testing::Test {
 protected:
  // Each test starts on FakeNow, and TearDown clears the clock source with nullptr so no later
  // test reads g_now by accident.
  void SetUp() override { VANTRELL_COMMON::SetClockSourceForTesting(FakeNow); }
  void TearDown() override { VANTRELL_COMMON::SetClockSourceForTesting(nullptr); }
  LogRecorder log;
};

// Offsets are added to t. The gate passes on its first call and then only once at least 5000 has
// gone by since the last pass. So 5000 passes, 9999 is only 4999 after that pass and is refused,
// and 10000 passes.
TEST_F(FrameTest, IntervalGatePassesOncePerFiveSeconds) {
  VANTRELL_COMMON::IntervalGate gate;
  struct Step {
    int64_t now;
    bool passes;
  };
  const int64_t t = 1'765'000'000'000;  // a wall-clock time: the first call passes
  for (const Step step : {Step{0, true}, Step{1, false}, Step{4999, false}, Step{5000, true},
                          Step{9999, false}, Step{10000, true}}) {
    g_now = t + step.now;
    EXPECT_EQ(gate.Pass(), step.passes) << "at " << step.now;
  }
}

// A backwards step must not hold the gate shut. Going from 1,000,000 to 999,999 is a difference of
// -1, which as an unsigned value is larger than 5000.
TEST_F(FrameTest, IntervalGatePassesWhenTheClockIsSetBack) {
  VANTRELL_COMMON::IntervalGate gate;
  g_now = 1'000'000;
  ASSERT_TRUE(gate.Pass());
  g_now = 999'999;  // the unsigned difference is huge
  EXPECT_TRUE(gate.Pass());
}

// Cost is the end time minus the start time, printed unsigned. With an end of 999 and a start of
// 1000 the result is -1, which wraps to 2^64-1.
TEST_F(FrameTest, TracerLogsEntryAndExitWithCost) {
  struct Case {
    int64_t start, end;
    const char* cost;
  };
  for (const Case c :
       {Case{1000, 1000, "0"}, Case{1000, 1250, "250"}, Case{1000, 999, "18446744073709551615"}}) {
    log.Clear();
    g_now = c.start;
    {
      // The entry line is logged when the tracer is built and the exit line when it is destroyed
      // at the closing brace. That is why g_now is moved inside the scope.
      VANTRELL_COMMON::ScopeTracer tracer("vantrell_screenshare",
                                          "VANTRELL_SCREENSHARE::ScreenShare::ShareAudio");
      g_now = c.end;
    }
    EXPECT_THAT(
        log.Messages(),
        ElementsAre(
            "entry VANTRELL_SCREENSHARE::ScreenShare::ShareAudio",
            std::string("exit VANTRELL_SCREENSHARE::ScreenShare::ShareAudio, cost : ") + c.cost));
  }
}

// The loop sends levels -1, 0, 6 and 100, and only 1, 3 and 5 reach the log. A null text is still
// written, as an empty line at its level.
TEST_F(FrameTest, CaptureLibraryLinesKeepLevelsOneToFive) {
  for (int level : {-1, 0, 1, 3, 5, 6, 100}) {
    VANTRELL_LOG::CaptureLibraryLogCallback(level, ("line at " + std::to_string(level)).c_str());
  }
  VANTRELL_LOG::CaptureLibraryLogCallback(2, nullptr);

  std::vector<std::pair<int, std::string>> written;
  for (const auto& event : log.Events()) {
    EXPECT_EQ(event.tag, "vantrell_screenshare");
    written.emplace_back(event.level, event.text);
  }
  using Line = std::pair<int, std::string>;
  EXPECT_THAT(written, ElementsAre(Line{1, "line at 1"}, Line{3, "line at 3"}, Line{5, "line at 5"},
                                   Line{2, ""}));
}

// CallGuarded returns the lambda's result. On any throw it returns the given failure value and
// logs level 5 "<name> failed: <what>". A throw that is not a std::exception logs "unknown
// exception". A call that succeeds logs nothing, which is why exactly two events are expected.
TEST_F(FrameTest, GuardTurnsExceptionsIntoTheFailureValueAndALevel5Line) {
  EXPECT_FALSE(VANTRELL_COMMON::CallGuarded("ExportedThing", false,
                                            []() -> bool { throw std::runtime_error("boom"); }));
  EXPECT_EQ(VANTRELL_COMMON::CallGuarded("ExportedOther", -1, []() -> int { throw 42; }), -1);
  EXPECT_EQ(VANTRELL_COMMON::CallGuarded("ExportedFine", -1, [] { return 7; }), 7);

  const auto events = log.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, 5);
  EXPECT_EQ(events[0].text, "ExportedThing failed: boom");
  EXPECT_EQ(events[1].text, "ExportedOther failed: unknown exception");
}

// Counted tracks its live instances so the test can see exactly when Singleton constructs and
// destroys one.
struct Counted : VANTRELL_COMMON::Singleton<Counted> {
  Counted() { ++alive; }
  ~Counted() override { --alive; }
  static inline int alive = 0;
};

TEST_F(FrameTest, SingletonIsCreatedOnFirstUseAndDestroyedOnDemand) {
  EXPECT_FALSE(Counted::Exists());
  Counted* first = Counted::GetInstance();
  EXPECT_EQ(Counted::GetInstance(), first);
  EXPECT_EQ(Counted::alive, 1);
  Counted::DestroyInstance();
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_FALSE(Counted::Exists());
  Counted::DestroyInstance();  // nothing left: harmless
  // After DestroyInstance, GetInstance builds a fresh instance. The final DestroyInstance leaves
  // none behind for later tests.
  EXPECT_NE(Counted::GetInstance(), nullptr);
  Counted::DestroyInstance();
}

}  // namespace
}  // namespace VANTRELL_TEST
