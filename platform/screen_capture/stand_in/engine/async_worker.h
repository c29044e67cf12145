// One thread of the stand-in that runs posted jobs in order: the asynchronous
// thumbnails are answered from it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace VANTRELL_SCREEN_CAPTURE {

class AsyncWorker {
 public:
  AsyncWorker() = default;
  // Runs what is queued, then joins.
  ~AsyncWorker();
  AsyncWorker(const AsyncWorker&) = delete;
  AsyncWorker& operator=(const AsyncWorker&) = delete;

  // Queues job; the thread starts on first use. A job must not throw. Throws
  // std::system_error when the thread cannot start. [any thread]
  void Post(std::function<void()> job);
  // Whether every job posted so far has run within timeout. [any thread]
  bool WaitIdle(std::chrono::milliseconds timeout);
  // While held, posted jobs queue without running; Drain runs them anyway.
  // [any thread]
  void Hold(bool held);
  // Runs what is queued and joins the thread; the next Post starts a new one.
  // From a job it only lets the queue run out. Not concurrently with Post.
  // [any thread]
  void Drain();

 private:
  void Run() noexcept;

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::deque<std::function<void()>> m_jobs;
  bool m_busy = false;
  bool m_stop = false;
  bool m_held = false;
  std::thread m_thread;
};

}  // namespace VANTRELL_SCREEN_CAPTURE
