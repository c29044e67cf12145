#include "frame/event_loop.h"

#include <atomic>

#include "frame/boundary_guard.h"

namespace VANTRELL_SCREENSHARE {
namespace {

std::atomic<uint64_t> g_lastTickId{0};

}  // namespace

ArvelleEventLoop::~ArvelleEventLoop() {
  // Tasks still registered with the host keep their copies: the host may yet
  // run them. The repeating ones were cancelled and freed by ShutDown.
}

void ArvelleEventLoop::Initialise(const VANTRELL_COMMON::HostEventLoopTable& table) {
  // A tick left registered with an earlier loop would be called after unload.
  if (m_tickRegistration != 0 && m_table.unregisterTick != nullptr) {
    m_table.unregisterTick(m_tickRegistration);
  }
  m_tickRegistration = 0;
  m_table = table;
  if (m_table.registerTick != nullptr)
    m_tickRegistration = m_table.registerTick(&TickFunction, nullptr);
}

void ArvelleEventLoop::ShutDown() {
  if (m_table.unregisterTick != nullptr) {
    m_table.unregisterTick(m_tickRegistration);
    m_tickRegistration = 0;
  }
  if (m_table.removeRepeatingTask != nullptr) {
    TaskMap repeating;
    {
      std::lock_guard<std::mutex> lock(m_taskMutex);
      repeating.swap(m_tasks[kRepeating]);
    }
    for (auto& [handle, task] : repeating) {
      m_table.removeRepeatingTask(handle);
      delete task;
    }
  }
}

void VANTRELL_CALL ArvelleEventLoop::TickFunction(void*) noexcept {
  VANTRELL_COMMON::CallGuarded("VANTRELL_SCREENSHARE::ArvelleEventLoop::TickFunction",
                               [] { GetInstance()->RunTicks(); });
}

void ArvelleEventLoop::RunTicks() {
  // Walks by id, running a copy with the lock released, so a callback may add
  // or remove callbacks and other host threads are never held up by one.
  uint64_t lastId = 0;
  for (;;) {
    Task callback;
    {
      std::lock_guard<std::mutex> lock(m_tickMutex);
      const auto entry = m_tickList.upper_bound(lastId);
      if (entry == m_tickList.end()) return;
      lastId = entry->first;
      callback = entry->second;
    }
    callback();
  }
}

uint64_t ArvelleEventLoop::AddTickCallback(Task callback) {
  const uint64_t id = ++g_lastTickId;
  std::lock_guard<std::mutex> lock(m_tickMutex);
  m_tickList.emplace(id, std::move(callback));
  return id;
}

void ArvelleEventLoop::RemoveTickCallback(uint64_t tickId) {
  std::lock_guard<std::mutex> lock(m_tickMutex);
  m_tickList.erase(tickId);
}

bool ArvelleEventLoop::HasTickCallback(uint64_t tickId) const {
  std::lock_guard<std::mutex> lock(m_tickMutex);
  return m_tickList.count(tickId) != 0;
}

uint64_t ArvelleEventLoop::AddRepeatingTask(uint64_t value, const Task& task) {
  if (m_table.addRepeatingTask == nullptr) return 0;
  auto* copy = new Task(task);
  const uint64_t handle = m_table.addRepeatingTask(value, &RunKept, copy);
  std::lock_guard<std::mutex> lock(m_taskMutex);
  m_tasks[kRepeating][handle] = copy;
  return handle;
}

uint64_t ArvelleEventLoop::AddOnceTask(uint64_t value, const Task& task) {
  if (m_table.addOnceTask == nullptr) return 0;
  return AddOneShot(kOnce, new Task(task),
                    [&](Task* copy) { return m_table.addOnceTask(value, &RunOnce<kOnce>, copy); });
}

uint64_t ArvelleEventLoop::AddPostedTaskA(const Task& task) {
  if (m_table.addPostedTaskA == nullptr) return 0;
  return AddOneShot(kPostedA, new Task(task),
                    [&](Task* copy) { return m_table.addPostedTaskA(&RunOnce<kPostedA>, copy); });
}

uint64_t ArvelleEventLoop::AddPostedTaskB(const Task& task) {
  if (m_table.addPostedTaskB == nullptr) return 0;
  return AddOneShot(kPostedB, new Task(task),
                    [&](Task* copy) { return m_table.addPostedTaskB(&RunOnce<kPostedB>, copy); });
}

uint64_t ArvelleEventLoop::AddPostedTaskC(const Task& task) {
  if (m_table.addPostedTaskC == nullptr) return 0;
  return AddOneShot(kPostedC, new Task(task),
                    [&](Task* copy) { return m_table.addPostedTaskC(&RunOnce<kPostedC>, copy); });
}

// The host may run a one-shot task, on this thread or its loop's, before its
// add entry has returned, when the task has no map entry yet. While it is being
// added, a copy is in m_adding: a run then only marks it, and the copy is
// freed here instead of being put in the map. The copy stays alive until then,
// so its address cannot be reused by another task meanwhile.
template <typename Register>
uint64_t ArvelleEventLoop::AddOneShot(Family family, Task* copy, Register&& registerWithHost) {
  {
    std::lock_guard<std::mutex> lock(m_taskMutex);
    m_adding[copy] = false;
  }
  const uint64_t handle = registerWithHost(copy);
  bool ran = false;
  {
    std::lock_guard<std::mutex> lock(m_taskMutex);
    const auto adding = m_adding.find(copy);
    ran = adding->second;
    m_adding.erase(adding);
    if (!ran) m_tasks[family][handle] = copy;
  }
  if (ran) delete copy;
  return handle;
}

void ArvelleEventLoop::RemoveRepeatingTask(uint64_t handle) {
  Remove(kRepeating, m_table.removeRepeatingTask, handle);
}
void ArvelleEventLoop::RemoveOnceTask(uint64_t handle) {
  Remove(kOnce, m_table.removeOnceTask, handle);
}
void ArvelleEventLoop::RemovePostedTaskA(uint64_t handle) {
  Remove(kPostedA, m_table.removePostedTaskA, handle);
}
void ArvelleEventLoop::RemovePostedTaskB(uint64_t handle) {
  Remove(kPostedB, m_table.removePostedTaskB, handle);
}
void ArvelleEventLoop::RemovePostedTaskC(uint64_t handle) {
  Remove(kPostedC, m_table.removePostedTaskC, handle);
}

void ArvelleEventLoop::Remove(Family family, void(VANTRELL_CALL* entry)(uint64_t),
                              uint64_t handle) {
  if (entry == nullptr) return;
  entry(handle);
  Task* task = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_taskMutex);
    const auto found = m_tasks[family].find(handle);
    if (found == m_tasks[family].end()) return;
    task = found->second;
    m_tasks[family].erase(found);
  }
  delete task;
}

void ArvelleEventLoop::PostTaskA(Task* task) {
  if (m_table.postTaskA != nullptr) m_table.postTaskA(&RunKept, task);
}

void ArvelleEventLoop::PostTaskB(Task* task) {
  if (m_table.postTaskB != nullptr) m_table.postTaskB(&RunKept, task);
}

uint32_t ArvelleEventLoop::Invoke2(uint32_t a, uint32_t b) {
  return m_table.invoke2 != nullptr ? m_table.invoke2(a, b) : 0;
}

uint32_t ArvelleEventLoop::Invoke3(uint32_t a, uint32_t b, uint32_t c) {
  return m_table.invoke3 != nullptr ? m_table.invoke3(a, b, c) : 0;
}

void VANTRELL_CALL ArvelleEventLoop::RunKept(void* context) noexcept {
  VANTRELL_COMMON::CallGuarded("VANTRELL_SCREENSHARE::ArvelleEventLoop::RunTask",
                               [context] { (*static_cast<Task*>(context))(); });
}

template <int family>
void VANTRELL_CALL ArvelleEventLoop::RunOnce(void* context) noexcept {
  auto* task = static_cast<Task*>(context);
  VANTRELL_COMMON::CallGuarded("VANTRELL_SCREENSHARE::ArvelleEventLoop::RunTask",
                               [task] { (*task)(); });
  if (Exists()) {
    ArvelleEventLoop& loop = *GetInstance();
    std::lock_guard<std::mutex> lock(loop.m_taskMutex);
    const auto adding = loop.m_adding.find(task);
    if (adding != loop.m_adding.end()) {
      adding->second = true;  // freed by AddOneShot once the add entry returns
      return;
    }
    TaskMap& tasks = loop.m_tasks[family];
    for (auto entry = tasks.begin(); entry != tasks.end(); ++entry) {
      if (entry->second == task) {
        tasks.erase(entry);
        break;
      }
    }
  }
  delete task;
}

}  // namespace VANTRELL_SCREENSHARE
