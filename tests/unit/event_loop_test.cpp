// ArvelleEventLoop over a recording host table: tick list, tasks, shut-down.
#include "frame/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/log_recorder.h"
#include "tests/support/recording_host.h"

namespace VANTRELL_TEST {
namespace {

using ::testing::ElementsAre;
using VANTRELL_SCREENSHARE::ArvelleEventLoop;

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Reset();
    table = host.Table();
  }
  void TearDown() override { ArvelleEventLoop::DestroyInstance(); }

  ArvelleEventLoop& Loop() { return *ArvelleEventLoop::GetInstance(); }
  std::vector<int> Entries() const {
    std::vector<int> entries;
    for (const auto& call : host.Calls()) entries.push_back(call.entry);
    return entries;
  }

  RecordingHost& host = RecordingHost::Instance();
  VANTRELL_COMMON::HostEventLoopTable table{};
  LogRecorder log;
};

TEST_F(EventLoopTest, TickCallbacksRunInTheOrderAddedOnEveryTick) {
  Loop().Initialise(table);
  std::string trace;
  const uint64_t first = Loop().AddTickCallback([&] { trace += "a"; });
  const uint64_t second = Loop().AddTickCallback([&] { trace += "b"; });
  EXPECT_LT(first, second);
  host.Tick();
  host.Tick();
  EXPECT_EQ(trace, "abab");
  Loop().RemoveTickCallback(first);
  host.Tick();
  EXPECT_EQ(trace, "ababb");
}

TEST_F(EventLoopTest, ACallbackThatThrowsNeverReachesTheHost) {
  Loop().Initialise(table);
  Loop().AddTickCallback([] { throw std::runtime_error("tick failed"); });
  Loop().AddTickCallback(nullptr);  // an empty function object
  EXPECT_NO_THROW(host.Tick());
  ASSERT_FALSE(log.Events().empty());
  EXPECT_EQ(log.Events().back().level, 5);
  EXPECT_THAT(log.Messages().back(), ::testing::HasSubstr("tick failed"));
}

TEST_F(EventLoopTest, ACallbackMayAddAndRemoveOthersWhileTheListRuns) {
  Loop().Initialise(table);
  std::string trace;
  uint64_t doomed = 0;
  Loop().AddTickCallback([&] {
    trace += "a";
    Loop().RemoveTickCallback(doomed);
  });
  doomed = Loop().AddTickCallback([&] { trace += "x"; });
  host.Tick();
  EXPECT_EQ(trace, "a");
}

TEST_F(EventLoopTest, NullEntriesDisableTheirOperations) {
  VANTRELL_COMMON::HostEventLoopTable empty{};
  Loop().Initialise(empty);
  int ran = 0;
  const ArvelleEventLoop::Task task = [&] { ++ran; };
  EXPECT_EQ(Loop().AddRepeatingTask(10, task), 0u);
  EXPECT_EQ(Loop().AddOnceTask(10, task), 0u);
  EXPECT_EQ(Loop().AddPostedTaskA(task), 0u);
  EXPECT_EQ(Loop().AddPostedTaskB(task), 0u);
  EXPECT_EQ(Loop().AddPostedTaskC(task), 0u);
  ArvelleEventLoop::Task borrowed = task;
  Loop().PostTaskA(&borrowed);
  Loop().PostTaskB(&borrowed);
  Loop().RemoveOnceTask(1);
  EXPECT_EQ(Loop().Invoke2(2, 3), 0u);
  EXPECT_EQ(Loop().Invoke3(2, 3, 4), 0u);
  Loop().ShutDown();
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(host.Calls().empty());
}

TEST_F(EventLoopTest, ShutDownUnregistersTheTickThenCancelsRepeatingTasks) {
  Loop().Initialise(table);
  int ran = 0;
  const uint64_t a = Loop().AddRepeatingTask(100, [&] { ++ran; });
  const uint64_t b = Loop().AddRepeatingTask(200, [&] { ++ran; });
  host.RunTasks();
  host.RunTasks();  // a repeating task runs as often as the host likes
  EXPECT_EQ(ran, 4);
  Loop().ShutDown();

  const auto calls = host.Calls();
  EXPECT_THAT(Entries(), ElementsAre(1, 3, 3, 2, 4, 4));
  EXPECT_EQ(calls[1].value, 100u);
  EXPECT_EQ(calls[3].value, RecordingHost::kTickHandle);
  EXPECT_EQ(calls[4].value, a);
  EXPECT_EQ(calls[5].value, b);
}

TEST_F(EventLoopTest, OnceAndPostedTasksRunOnceAndFreeThemselves) {
  Loop().Initialise(table);
  int ran = 0;
  const ArvelleEventLoop::Task task = [&] { ++ran; };
  Loop().AddOnceTask(5, task);
  Loop().AddPostedTaskA(task);
  Loop().AddPostedTaskB(task);
  Loop().AddPostedTaskC(task);
  EXPECT_THAT(Entries(), ElementsAre(1, 5, 8, 10, 11));
  host.RunTasks();  // each copy is freed after its run; the sanitizer run checks it
  EXPECT_EQ(ran, 4);
}

TEST_F(EventLoopTest, RemovingATaskCallsItsEntryAndFreesTheCopy) {
  Loop().Initialise(table);
  const ArvelleEventLoop::Task task = [] {};
  const uint64_t once = Loop().AddOnceTask(5, task);
  const uint64_t posted = Loop().AddPostedTaskC(task);
  const uint64_t repeating = Loop().AddRepeatingTask(5, task);
  Loop().RemoveOnceTask(once);
  Loop().RemovePostedTaskC(posted);
  Loop().RemoveRepeatingTask(repeating);
  Loop().RemovePostedTaskA(12345);  // unknown handle: the host is still told
  EXPECT_THAT(Entries(), ElementsAre(1, 5, 11, 3, 6, 14, 4, 12));
}

TEST_F(EventLoopTest, PostedTasksAreBorrowedAndInvokesPassThrough) {
  Loop().Initialise(table);
  int ran = 0;
  ArvelleEventLoop::Task task = [&] { ++ran; };
  Loop().PostTaskA(&task);
  Loop().PostTaskB(&task);
  host.RunTasks();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(Loop().Invoke2(2, 3), 5u);
  EXPECT_EQ(Loop().Invoke3(2, 3, 4), 24u);
}

}  // namespace
}  // namespace VANTRELL_TEST
