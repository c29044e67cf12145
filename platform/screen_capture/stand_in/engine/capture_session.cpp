#include "platform/screen_capture/stand_in/engine/capture_session.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "platform/screen_capture/stand_in/screen_capture_control.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

// Set on a capture thread for its whole life, and on an injecting thread for
// the length of its listener call.
thread_local bool t_insideListenerCall = false;

class InsideListenerCallScope {
 public:
  InsideListenerCallScope() : m_previous(t_insideListenerCall) { t_insideListenerCall = true; }
  ~InsideListenerCallScope() { t_insideListenerCall = m_previous; }
  InsideListenerCallScope(const InsideListenerCallScope&) = delete;
  InsideListenerCallScope& operator=(const InsideListenerCallScope&) = delete;

 private:
  bool m_previous;
};

// The capture thread of the session whose listener call runs on this thread.
thread_local const void* t_deliveringSession = nullptr;

}  // namespace

CaptureSession::CaptureSession(ScreenCapture::ShareListener* listener, ShareTarget target,
                               bool showPromptWindow, FrameProducer& producer)
    : m_pListener(listener),
      m_producer(producer),
      m_showPromptWindow(showPromptWindow),
      m_target(target) {}

CaptureSession::~CaptureSession() {
  RequestStop();
  Join();
}

void CaptureSession::Start() {
  m_thread = std::thread([this] { Run(); });
}

bool CaptureSession::RequestPause() {
  auto command = std::make_shared<Command>();
  command->run = [this] {
    m_paused = true;
    Deliver([](ScreenCapture::ShareListener& listener) { listener.OnPause(kPauseRequested); });
  };
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pausedRequested || m_stopRequested) return false;
  m_pausedRequested = true;
  m_commands.push_back(std::move(command));
  m_wake.notify_all();
  m_producer.WakeChangeWait();
  return true;
}

bool CaptureSession::RequestResume() {
  auto command = std::make_shared<Command>();
  command->run = [this] {
    m_paused = false;
    m_lastFrame = Clock::time_point::min();  // the first frame follows OnResume at once
    m_frame.deliverNext = true;              // even when the picture did not change
    Deliver([](ScreenCapture::ShareListener& listener) { listener.OnResume(); });
  };
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_pausedRequested || m_stopRequested) return false;
  m_pausedRequested = false;
  m_commands.push_back(std::move(command));
  m_wake.notify_all();
  m_producer.WakeChangeWait();
  return true;
}

void CaptureSession::RequestSwitch(ShareTarget target) {
  auto command = std::make_shared<Command>();
  command->run = [this, target] {
    ShareTarget previous;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      previous = std::exchange(m_target, target);
    }
    Deliver([&](ScreenCapture::ShareListener& listener) {
      if (target.kind == SourceKind::kWindow) {
        listener.OnShareWindowChanged(previous.id, target.id);
      } else {
        listener.OnShareDesktopChanged(target.id);
      }
    });
  };
  Enqueue(std::move(command));
}

void CaptureSession::RequestStop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stopRequested = true;
  m_wake.notify_all();
  m_producer.WakeChangeWait();
}

void CaptureSession::Join() {
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool CaptureSession::Enqueue(std::shared_ptr<Command> command) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_ended) return false;
  m_commands.push_back(std::move(command));
  m_wake.notify_all();
  m_producer.WakeChangeWait();
  return true;
}

int CaptureSession::RunOnCaptureThread(std::function<void(ScreenCapture::ShareListener&)> call) {
  if (t_deliveringSession == this) {
    // Asked from inside this share's own listener call: run it in place.
    call(*m_pListener);
    return kVtCaptureDone;
  }
  auto command = std::make_shared<Command>();
  command->run = [this, &call] { Deliver(call); };
  if (!Enqueue(command)) return kVtCaptureNoShare;
  std::unique_lock<std::mutex> lock(m_mutex);
  m_doneChanged.wait(lock, [&] { return command->done; });
  return command->ran ? kVtCaptureDone : kVtCaptureNoShare;
}

// A listener that throws is logged, never let into the library's threads.
template <typename Call>
void CaptureSession::CallListener(Call&& call) noexcept {
  t_deliveringSession = this;
  try {
    call(*m_pListener);
  } catch (const std::exception& error) {
    m_producer.Log(5, std::string("listener call failed: ") + error.what());
  } catch (...) {
    m_producer.Log(5, "listener call failed");
  }
  t_deliveringSession = nullptr;
}

int CaptureSession::RunOnCallingThread(
    const std::function<void(ScreenCapture::ShareListener&)>& call) {
  if (t_deliveringSession == this) {
    call(*m_pListener);
    return kVtCaptureDone;
  }
  std::lock_guard<std::mutex> lock(m_deliveryMutex);
  if (m_finished) return kVtCaptureNoShare;
  InsideListenerCallScope inside;
  CallListener(call);
  return kVtCaptureDone;
}

CaptureSession::Info CaptureSession::GetInfo() const {
  Info info;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    info.paused = m_pausedRequested;
    info.stopping = m_stopRequested;
    info.target = m_target;
  }
  info.showPromptWindow = m_showPromptWindow;
  info.framesDelivered = m_framesDelivered.load();
  info.listener = m_pListener;
  return info;
}

bool CaptureSession::InsideListenerCall() { return t_insideListenerCall; }

template <typename Call>
void CaptureSession::Deliver(Call&& call, bool last) noexcept {
  std::lock_guard<std::mutex> lock(m_deliveryMutex);
  if (m_finished) return;
  CallListener(call);
  m_finished = last;
}

void CaptureSession::Run() noexcept {
  InsideListenerCallScope inside;
  Deliver([](ScreenCapture::ShareListener& listener) { listener.OnStart(); });
  try {
    Loop();
  } catch (const std::exception& error) {
    m_producer.Log(5, std::string("capture thread failed: ") + error.what());
  } catch (...) {
    m_producer.Log(5, "capture thread failed");
  }
  {
    // Whatever was still queued will not run: tell the waiting injectors. A
    // failed loop ends the share as a stop would.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopRequested = true;
    m_ended = true;
    for (const auto& command : m_commands) command->done = true;
    m_commands.clear();
    m_doneChanged.notify_all();
  }
  m_producer.ShareEnded();
  Deliver([](ScreenCapture::ShareListener& listener) { listener.OnStop(); }, true);
}

void CaptureSession::Loop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (!m_commands.empty()) {
      std::shared_ptr<Command> command = std::move(m_commands.front());
      m_commands.pop_front();
      lock.unlock();
      command->run();
      lock.lock();
      command->done = true;
      command->ran = true;
      m_doneChanged.notify_all();
      continue;
    }
    if (m_stopRequested) return;
    const auto woken = [this] { return !m_commands.empty() || m_stopRequested; };
    if (m_paused) {
      m_wake.wait(lock, woken);
      continue;
    }
    lock.unlock();
    const auto period =
        std::chrono::microseconds(1000000 / std::max(1, m_producer.FramesPerSecond()));
    const Clock::time_point now = Clock::now();
    const Clock::time_point due =
        m_lastFrame == Clock::time_point::min() ? now : m_lastFrame + period;
    if (now < due) {
      lock.lock();
      m_wake.wait_until(lock, due, woken);
      continue;
    }
    // Past the interval, a source that tells of its changes is waited on
    // (a still screen costs nothing and a change is grabbed at once); one that
    // does not is sampled at the rate.
    ChangeWait waited = ChangeWait::kChanged;
    if (m_lastFrame != Clock::time_point::min()) {
      ShareTarget target;
      {
        std::lock_guard<std::mutex> targetLock(m_mutex);
        target = m_target;
      }
      waited = m_producer.WaitForChange(target, m_frame);
      if (waited == ChangeWait::kWoken) {
        lock.lock();
        continue;
      }
    }
    const Clock::time_point grabbedAt = Clock::now();
    const Clock::time_point previous = m_lastFrame;
    // A slow listener makes frames late; they are not made up for.
    m_lastFrame = grabbedAt - due < period ? due : grabbedAt;
    GrabResult result = GrabResult::kNoFrame;
    if (!DeliverFrame(m_framesDelivered.load() + 1, result)) return;  // OnStop follows in Run
    // The deadline's look at a still source sent nothing: the interval still
    // counts from the last frame sent, or a change just after the look would
    // wait out a whole interval.
    if (waited == ChangeWait::kTimedOut && result == GrabResult::kUnchanged) m_lastFrame = previous;
    lock.lock();
  }
}

bool CaptureSession::DeliverFrame(uint64_t frameNumber, GrabResult& result) {
  ShareTarget target;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    target = m_target;
  }
  result = m_producer.Produce(target, frameNumber, m_frame);
  if (result == GrabResult::kSourceGone) return false;
  if (result == GrabResult::kNoFrame || result == GrabResult::kUnchanged) return true;
  m_framesDelivered.store(frameNumber);
  CaptureFrame& frame = m_frame;
  if (frame.format == kFrameFormatBgra) {
    Deliver([&](ScreenCapture::ShareListener& listener) {
      listener.OnFrame(frameNumber, frame.width, frame.height,
                       reinterpret_cast<const uint8_t*>(frame.bgra));
    });
  } else {
    Deliver([&](ScreenCapture::ShareListener& listener) {
      listener.OnPlanarFrame(frameNumber, frame.width, frame.height, frame.stride1, frame.stride2,
                             frame.plane1.data(), frame.plane2.data());
    });
  }
  return true;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
