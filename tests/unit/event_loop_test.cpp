// ArvelleEventLoop over a recording host table: tick list, tasks, shut-down.
#include "frame/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_recorder.h"
#include "tests/support/recording_host.h"
#include "tests/support/wait.h"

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

// A host whose loop thread runs the tasks it is given while other host threads
// add and remove them. Entries 3, 5, 8, 10 and 11 queue the task, except every
// third one-shot, which runs at once on the adding thread before its handle is
// returned, as some hosts do; the loop thread runs what is queued (repeating
// tasks stay queued); a removal takes the task off the queue and returns once
// the loop thread no longer runs it.
class ThreadedLoopHost {
 public:
  static ThreadedLoopHost& Instance() {
    static ThreadedLoopHost host;
    return host;
  }
  VANTRELL_COMMON::HostEventLoopTable Table() const {
    VANTRELL_COMMON::HostEventLoopTable table{};
    table.addRepeatingTask = AddRepeating;
    table.removeRepeatingTask = Remove;
    table.addOnceTask = AddOnce;
    table.removeOnceTask = Remove;
    table.addPostedTaskA = AddPosted;
    table.addPostedTaskB = AddPosted;
    table.addPostedTaskC = AddPosted;
    table.removePostedTaskA = Remove;
    table.removePostedTaskB = Remove;
    table.removePostedTaskC = Remove;
    return table;
  }
  void Start() {
    m_stop = false;
    m_thread = std::thread([this] { run(); });
  }
  void Stop() {
    m_stop = true;
    m_thread.join();
  }
  bool Empty() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.empty();
  }

 private:
  struct Queued {
    VANTRELL_COMMON::HostCallback callback;
    void* context;
    bool repeating;
  };
  static uint64_t VANTRELL_CALL AddRepeating(uint64_t, VANTRELL_COMMON::HostCallback callback,
                                             void* context) {
    return Instance().add(callback, context, true);
  }
  static uint64_t VANTRELL_CALL AddOnce(uint64_t, VANTRELL_COMMON::HostCallback callback,
                                        void* context) {
    return Instance().add(callback, context, false);
  }
  static uint64_t VANTRELL_CALL AddPosted(VANTRELL_COMMON::HostCallback callback, void* context) {
    return Instance().add(callback, context, false);
  }
  static void VANTRELL_CALL Remove(uint64_t handle) {
    ThreadedLoopHost& host = Instance();
    std::unique_lock<std::mutex> lock(host.m_mutex);
    host.m_queue.erase(handle);
    host.m_idle.wait(lock, [&] { return host.m_running != handle; });
  }
  uint64_t add(VANTRELL_COMMON::HostCallback callback, void* context, bool repeating) {
    uint64_t handle = 0;
    bool now = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      handle = m_next++;
      now = !repeating && handle % 3 == 0;
      if (!now) m_queue[handle] = {callback, context, repeating};
    }
    if (now) callback(context);
    return handle;
  }
  void run() {
    uint64_t last = 0;
    while (!m_stop) {
      Queued task{};
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto next = m_queue.upper_bound(last);
        if (next == m_queue.end()) next = m_queue.begin();
        if (next != m_queue.end()) {
          last = m_running = next->first;
          task = next->second;
          if (!task.repeating) m_queue.erase(next);
        }
      }
      if (task.callback == nullptr) {
        std::this_thread::yield();
        continue;
      }
      task.callback(task.context);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = 0;
      }
      m_idle.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_idle;
  std::map<uint64_t, Queued> m_queue;
  uint64_t m_next = 1;
  uint64_t m_running = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Two host threads add one-shot tasks of every family, removing every fifth at
// once, and a third adds and removes repeating tasks, while the host's loop
// thread runs them; some one-shots run before their add entry has returned. A
// task not removed runs exactly once, a removed one at most once, and every
// copy is freed (the sanitizer flavours see races and leaks).
TEST_F(EventLoopTest, TasksAddedAndRemovedFromHostThreadsWhileTheLoopRuns) {
  ThreadedLoopHost& loopHost = ThreadedLoopHost::Instance();
  Loop().Initialise(loopHost.Table());
  loopHost.Start();
  constexpr int kPerThread = 400;
  std::vector<std::atomic<int>> runs(2 * kPerThread);
  std::vector<std::atomic<bool>> removed(2 * kPerThread);
  auto adder = [&](int first) {
    for (int i = first; i < first + kPerThread; ++i) {
      const ArvelleEventLoop::Task task = [&runs, i] { ++runs[i]; };
      uint64_t handle = 0;
      void (ArvelleEventLoop::*remove)(uint64_t) = nullptr;
      switch (i % 4) {
        case 0:
          handle = Loop().AddOnceTask(i, task);
          remove = &ArvelleEventLoop::RemoveOnceTask;
          break;
        case 1:
          handle = Loop().AddPostedTaskA(task);
          remove = &ArvelleEventLoop::RemovePostedTaskA;
          break;
        case 2:
          handle = Loop().AddPostedTaskB(task);
          remove = &ArvelleEventLoop::RemovePostedTaskB;
          break;
        default:
          handle = Loop().AddPostedTaskC(task);
          remove = &ArvelleEventLoop::RemovePostedTaskC;
      }
      if (i % 5 == 0) {
        (Loop().*remove)(handle);
        removed[i] = true;
      }
    }
  };
  std::atomic<int> repeatingRuns{0};
  auto repeater = [&] {
    std::vector<uint64_t> handles;
    for (int i = 0; i < 40; ++i) {
      handles.push_back(Loop().AddRepeatingTask(i, [&repeatingRuns] { ++repeatingRuns; }));
      if (i % 2 == 1) {
        Loop().RemoveRepeatingTask(handles[i - 1]);
      }
    }
  };
  std::thread first(adder, 0);
  std::thread second(adder, kPerThread);
  std::thread third(repeater);
  first.join();
  second.join();
  third.join();
  // Only repeating tasks stay queued once every one-shot has run.
  ASSERT_TRUE(WaitUntil([&] {
    for (int i = 0; i < 2 * kPerThread; ++i) {
      if (!removed[i] && runs[i] == 0) return false;
    }
    return repeatingRuns > 0;
  }));
  Loop().ShutDown();  // cancels the 20 repeating tasks left
  EXPECT_TRUE(loopHost.Empty());
  loopHost.Stop();
  for (int i = 0; i < 2 * kPerThread; ++i) {
    if (removed[i]) {
      EXPECT_LE(runs[i].load(), 1) << i;
    } else {
      EXPECT_EQ(runs[i].load(), 1) << i;
    }
  }
}

}  // namespace
}  // namespace VANTRELL_TEST
