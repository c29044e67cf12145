// The host's event loop, lent at ExportedInit as a table of 16 functions: a
// tick list run on every host tick, and host-driven tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "frame/host_functions.h"
#include "frame/singleton.h"

namespace VANTRELL_SCREENSHARE {

// The tick list and the task maps are guarded: methods that add to them may
// come from any host thread while the host's loop runs ticks and tasks. Ticks
// and tasks run with no lock held, so they may add or remove others; no lock is
// held across a call into the host. The table is set by the lifecycle exports
// only. A null table entry disables its operation; nothing reaches the host
// through it. [host thread]
class ArvelleEventLoop : public VANTRELL_COMMON::Singleton<ArvelleEventLoop> {
 public:
  using Task = std::function<void()>;

  ~ArvelleEventLoop() override;

  // Copies the table and registers the tick function through entry 1. A second
  // call (a second ExportedInit) first unregisters the earlier registration
  // through the earlier table, so one tick stays registered, with the newest
  // table. [host thread, alone]
  void Initialise(const VANTRELL_COMMON::HostEventLoopTable& table);
  // Unregisters the tick (entry 2) and cancels the repeating tasks (entry 4).
  // [host thread, alone]
  void ShutDown();

  // The function the host calls on every tick; runs the tick list in id order.
  // A callback that throws is logged; the host never sees the exception.
  static void VANTRELL_CALL TickFunction(void* context) noexcept;

  // Ids start at 1 and only grow, process-wide.
  uint64_t AddTickCallback(Task callback);
  void RemoveTickCallback(uint64_t tickId);
  bool HasTickCallback(uint64_t tickId) const;

  // Each returns the host's task handle, or 0 when its entry is null. The host
  // may run a one-shot task before its add entry returns. A removal entry is
  // taken to return once the task no longer runs and will not run again: the
  // copy is freed right after it. [host thread]
  uint64_t AddRepeatingTask(uint64_t value, const Task& task);  // entry 3
  uint64_t AddOnceTask(uint64_t value, const Task& task);       // entry 5
  uint64_t AddPostedTaskA(const Task& task);                    // entry 8
  uint64_t AddPostedTaskB(const Task& task);                    // entry 10
  uint64_t AddPostedTaskC(const Task& task);                    // entry 11
  void RemoveRepeatingTask(uint64_t handle);                    // entry 4
  void RemoveOnceTask(uint64_t handle);                         // entry 6
  void RemovePostedTaskA(uint64_t handle);                      // entry 12
  void RemovePostedTaskB(uint64_t handle);                      // entry 13
  void RemovePostedTaskC(uint64_t handle);                      // entry 14
  // The task is borrowed: the caller keeps it alive until it has run.
  void PostTaskA(Task* task);                            // entry 7
  void PostTaskB(Task* task);                            // entry 9
  uint32_t Invoke2(uint32_t a, uint32_t b);              // entry 0, or 0
  uint32_t Invoke3(uint32_t a, uint32_t b, uint32_t c);  // entry 15, or 0

 private:
  enum Family { kRepeating, kOnce, kPostedA, kPostedB, kPostedC, kFamilies };
  using TaskMap = std::map<uint64_t, Task*>;

  void RunTicks();
  template <typename Register>
  uint64_t AddOneShot(Family family, Task* copy, Register&& registerWithHost);
  void Remove(Family family, void(VANTRELL_CALL* entry)(uint64_t), uint64_t handle);
  template <int family>
  static void VANTRELL_CALL RunOnce(void* context) noexcept;
  // Runs a task without taking ownership: repeating and borrowed posted tasks.
  static void VANTRELL_CALL RunKept(void* context) noexcept;

  VANTRELL_COMMON::HostEventLoopTable m_table{};
  mutable std::mutex m_tickMutex;  // guards m_tickList
  std::map<uint64_t, Task> m_tickList;
  std::mutex m_taskMutex;  // guards m_tasks and m_adding; never held across a host call
  TaskMap m_tasks[kFamilies];
  // One-shot copies whose add entry has not returned yet: whether they ran.
  std::map<Task*, bool> m_adding;
  uint64_t m_tickRegistration = 0;
};

}  // namespace VANTRELL_SCREENSHARE
