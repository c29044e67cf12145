/*
 * Runs posted jobs one at a time, in posting order, on a thread that Post starts on first use and
 * Drain joins. One mutex guards the queue and the busy, stop and held flags. m_wake wakes the
 * thread for new work, a hold change or a stop, and m_idle wakes WaitIdle callers once a job
 * finishes with the queue empty.
 */
#include "platform/screen_capture/stand_in/engine/async_worker.h"

#include <utility>

namespace VANTRELL_SCREEN_CAPTURE {

AsyncWorker::~AsyncWorker() { Drain(); }

void AsyncWorker::Post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_thread.joinable()) {
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
  }
  m_jobs.push_back(std::move(job));
  m_wake.notify_all();
}

bool AsyncWorker::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_idle.wait_for(lock, timeout, [this] { return m_jobs.empty() && !m_busy; });
}

void AsyncWorker::Hold(bool held) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_held = held;
  m_wake.notify_all();
}

void AsyncWorker::Drain() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_wake.notify_all();
    // A thread cannot join itself, so a Drain called from a job only sets the stop flag and lets
    // the queue run out.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
      finished = std::move(m_thread);
    }
  }
  if (finished.joinable()) finished.join();
}

void AsyncWorker::Run() noexcept {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // A stop overrides a hold, so Drain still runs jobs that were held before the thread exits.
    m_wake.wait(lock, [this] { return (!m_jobs.empty() && !m_held) || m_stop; });
    if (m_jobs.empty()) return;  // stopping, and nothing is left to answer
    std::function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_busy = true;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs guard themselves; this only keeps the thread alive.
    }
    // The job is released before the lock is retaken, so whatever it captured is destroyed outside
    // the mutex.
    job = nullptr;
    lock.lock();
    m_busy = false;
    if (m_jobs.empty()) m_idle.notify_all();
  }
}

}  // namespace VANTRELL_SCREEN_CAPTURE
