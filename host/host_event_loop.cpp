/*
 * Runs the plug-in's event-loop table on one process-wide timer loop. The table's entries add,
 * post and remove tasks in a single mutex-guarded map keyed by handles that only grow, and they
 * register one tick callback. RunFor, on the calling thread, collects due tasks under the lock,
 * reschedules repeating ones and erases one-shot ones. It then runs them and the tick outside the
 * lock, and sleeps until the next due time, 10 ms at most. The destructor clears tasks and tick
 * but keeps the tick count and the handle counter.
 */
#include "host/host_event_loop.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace VANTRELL_HOST {
namespace {

using Clock = std::chrono::steady_clock;
using HostCallback = VantrellHostCallback;

// Both the tick period and the longest sleep between turns in RunFor.
constexpr std::chrono::milliseconds kTickInterval{10};

struct Task {
  HostCallback callback;
  void* context;
  Clock::time_point due;
  std::chrono::milliseconds interval;  // 0 for a task that runs once
};

// The table's entries are plain functions, so the loop's state is one per process.
struct LoopState {
  std::mutex mutex;
  HostCallback tick = nullptr;
  void* tickContext = nullptr;
  uint64_t ticks = 0;
  // Starts at 1 and only grows, so a handle is never 0 and a removed handle is never given out
  // again.
  uint64_t nextHandle = 1;
  std::map<uint64_t, Task> tasks;
};

LoopState& State() {
  static LoopState state;
  return state;
}

uint64_t AddTask(HostCallback callback, void* context, std::chrono::milliseconds delay,
                 std::chrono::milliseconds interval) {
  LoopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  const uint64_t handle = state.nextHandle++;
  // The due time counts from the call: AddOnce(50) at t=0 runs on the first turn at or after t=50.
  state.tasks[handle] = {callback, context, Clock::now() + delay, interval};
  return handle;
}

void RemoveTask(uint64_t handle) {
  LoopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.tasks.erase(handle);
}

// These two entries do nothing and report 0.
uint32_t VANTRELL_CALL Invoke2(uint32_t, uint32_t) { return 0; }
uint32_t VANTRELL_CALL Invoke3(uint32_t, uint32_t, uint32_t) { return 0; }

uint64_t VANTRELL_CALL RegisterTick(HostCallback tick, void* context) {
  LoopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.tick = tick;
  state.tickContext = context;
  // Always returns 1; a second registration replaces the first tick and its context, and
  // UnregisterTick ignores the handle it gets.
  return 1;
}

void VANTRELL_CALL UnregisterTick(uint64_t) {
  LoopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.tick = nullptr;
}

uint64_t VANTRELL_CALL AddRepeating(uint64_t intervalMs, HostCallback callback, void* context) {
  // An interval of 0 would make the task due on every turn; it becomes 10 ms instead.
  const auto interval = std::chrono::milliseconds(intervalMs > 0 ? intervalMs : 10);
  return AddTask(callback, context, interval, interval);
}

uint64_t VANTRELL_CALL AddOnce(uint64_t delayMs, HostCallback callback, void* context) {
  return AddTask(callback, context, std::chrono::milliseconds(delayMs),
                 std::chrono::milliseconds(0));
}

uint64_t VANTRELL_CALL AddPosted(HostCallback callback, void* context) {
  return AddTask(callback, context, std::chrono::milliseconds(0), std::chrono::milliseconds(0));
}

// The handle is dropped, so a task posted this way cannot be removed.
void VANTRELL_CALL Post(HostCallback callback, void* context) { AddPosted(callback, context); }

void VANTRELL_CALL Remove(uint64_t handle) { RemoveTask(handle); }

}  // namespace

HostEventLoop::HostEventLoop() {
  m_table.invoke2 = Invoke2;
  m_table.registerTick = RegisterTick;
  m_table.unregisterTick = UnregisterTick;
  m_table.addRepeatingTask = AddRepeating;
  // Every remove entry erases from the same map, since all kinds of task share one handle space.
  m_table.removeRepeatingTask = Remove;
  m_table.addOnceTask = AddOnce;
  m_table.removeOnceTask = Remove;
  m_table.postTaskA = Post;
  m_table.addPostedTaskA = AddPosted;
  m_table.postTaskB = Post;
  m_table.addPostedTaskB = AddPosted;
  m_table.addPostedTaskC = AddPosted;
  m_table.removePostedTaskA = Remove;
  m_table.removePostedTaskB = Remove;
  m_table.removePostedTaskC = Remove;
  m_table.invoke3 = Invoke3;
}

HostEventLoop::~HostEventLoop() {
  LoopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.tasks.clear();
  state.tick = nullptr;
}

uint64_t HostEventLoop::Ticks() const {
  LoopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.ticks;
}

void HostEventLoop::RunFor(std::chrono::milliseconds duration, const std::function<void()>& between,
                           const std::function<bool()>& stop) {
  LoopState& state = State();
  const auto end = Clock::now() + duration;
  auto nextTick = Clock::now();
  while (Clock::now() < end && !(stop && stop())) {
    // Due tasks first, each run outside the lock: a task may add or remove others.
    std::vector<std::pair<uint64_t, Task>> due;
    HostCallback tick = nullptr;
    void* tickContext = nullptr;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      const auto now = Clock::now();
      for (auto entry = state.tasks.begin(); entry != state.tasks.end();) {
        if (entry->second.due > now) {
          ++entry;
          continue;
        }
        due.push_back(*entry);
        if (entry->second.interval.count() > 0) {
          // Rescheduled from now, not from the old due time, so a late turn delays later runs
          // instead of catching up: interval 100, due at 100, run at 115, next due at 215.
          entry->second.due = now + entry->second.interval;
          ++entry;
        } else {
          entry = state.tasks.erase(entry);
        }
      }
      // nextTick is local to this call, so the first turn of each RunFor ticks at once.
      if (now >= nextTick && state.tick != nullptr) {
        tick = state.tick;
        tickContext = state.tickContext;
        ++state.ticks;
        nextTick = now + kTickInterval;
      }
    }
    // Tasks were copied out, so a task removed by an earlier callback in this turn still runs
    // once.
    for (const auto& [handle, task] : due) task.callback(task.context);
    if (tick != nullptr) tick(tickContext);
    if (between) between();
    // Asleep until the next tick or task is due, never longer than a tick: a
    // task posted meanwhile runs on the next turn, and stop() is asked at
    // least 100 times a second. A fixed short nap woke the process 500 times
    // a second whatever was due.
    auto wake = std::min(end, Clock::now() + kTickInterval);
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      // A tick or task due sooner than 10 ms from now shortens the sleep, so it runs on time.
      if (state.tick != nullptr) wake = std::min(wake, nextTick);
      for (const auto& entry : state.tasks) wake = std::min(wake, entry.second.due);
    }
    std::this_thread::sleep_until(wake);
  }
}

}  // namespace VANTRELL_HOST
