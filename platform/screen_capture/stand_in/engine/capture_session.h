// One share of the stand-in. Its capture thread makes every listener call of the
// share, in order: OnStart, then events and frames as they come, OnStop last.
// Injected calls run either on that thread or on the injecting thread, but
// never at the same time as another listener call of the share.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen_capture/screen_capture.h"
#include "platform/screen_capture/stand_in/shared/source_backend.h"

namespace VANTRELL_SCREEN_CAPTURE {

// One share's frame as the producer paints it; owned by the share's capture
// thread, its buffers reused frame to frame.
struct CaptureFrame {
  int format = kFrameFormatBgra;  // ScreenFrameFormat
  int width = 0;
  int height = 0;
  // kFrameFormatBgra: width × height pixels, in one of the buffers below.
  const uint32_t* bgra = nullptr;
  ShareTarget target;           // what grabbed shows
  Picture grabbed;              // the share's picture, kept from grab to grab
  GrabReport report;            // the last grab's, kept for its buffers
  Picture scaled;               // grabbed scaled to the resolution limit
  std::vector<uint32_t> black;  // the black frame source's pixels
  // When the last frame went to the listener, and what it was made with: an
  // unchanged picture goes again only as a keep-alive, or when these changed.
  std::chrono::steady_clock::time_point lastDelivered{};
  int deliveredFormat = -1;
  uint32_t deliveredMaxPixels = 0;
  int deliveredSource = -1;
  bool deliverNext = true;  // the first picture, and the first after a resume
  int stride1 = 0;          // planar formats
  int stride2 = 0;
  std::vector<uint8_t> plane1;
  std::vector<uint8_t> plane2;
};

// What a session asks of the library. Outlives every session it serves.
class FrameProducer {
 public:
  virtual ~FrameProducer() = default;
  // Frames per second wanted now, at least 1. [capture thread]
  virtual int FramesPerSecond() noexcept = 0;
  // Paints frame frameNumber of target into frame: kFrame to deliver it,
  // kNoFrame or kUnchanged for none this time, kSourceGone to end the share.
  // May throw.
  // [capture thread]
  virtual GrabResult Produce(const ShareTarget& target, uint64_t frameNumber,
                             CaptureFrame& frame) = 0;
  // Past the rate's interval, between frames: waits until target's source may
  // have changed since frame was made, a keep-alive is due or WakeChangeWait.
  // kWoken: the session has something to do first; else produce now (a grab
  // that finds nothing changed sends a keep-alive when one is due).
  // [capture thread]
  virtual ChangeWait WaitForChange(const ShareTarget& target, const CaptureFrame& frame) {
    (void)target;
    (void)frame;
    return ChangeWait::kCannotTell;
  }
  // Ends a WaitForChange running now, or the next one, at once. [any thread]
  virtual void WakeChangeWait() noexcept {}
  // The share's frames are over (it stops or its source went): the backend
  // lets go of what it kept for them. Before OnStop. [capture thread]
  virtual void ShareEnded() noexcept = 0;
  // A library log line. [capture thread]
  virtual void Log(int level, const std::string& message) noexcept = 0;
};

class CaptureSession {
 public:
  struct Info {
    bool paused = false;  // as last requested
    bool stopping = false;
    ShareTarget target;
    bool showPromptWindow = false;
    uint64_t framesDelivered = 0;
    ScreenCapture::ShareListener* listener = nullptr;
  };

  // listener is borrowed until the thread has ended. [host thread]
  CaptureSession(ScreenCapture::ShareListener* listener, ShareTarget target, bool showPromptWindow,
                 FrameProducer& producer);
  // Stops and joins. Never from this session's own capture thread.
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // Starts the capture thread; throws std::system_error when it cannot.
  void Start();
  // Queue an event for the capture thread. Pause and resume are false when the
  // share already is (or is about to be) in that state, or is stopping.
  // [any thread]
  bool RequestPause();
  bool RequestResume();
  void RequestSwitch(ShareTarget target);
  // Asks the thread to end: it raises OnStop and returns. [any thread]
  void RequestStop();
  // Waits for the thread to end. Not from inside a listener call of this session.
  void Join();

  // Injected listener calls; both return once the call ran (kVtCaptureDone) or
  // when the share has ended without it (kVtCaptureNoShare). [any thread]
  int RunOnCaptureThread(std::function<void(ScreenCapture::ShareListener&)> call);
  int RunOnCallingThread(const std::function<void(ScreenCapture::ShareListener&)>& call);

  Info GetInfo() const;

  // True on a capture thread and inside an injected listener call: there a
  // share cannot be waited for.
  static bool InsideListenerCall();

 private:
  struct Command {
    std::function<void()> run;
    bool done = false;
    bool ran = false;
  };

  void Run() noexcept;
  void Loop();
  bool Enqueue(std::shared_ptr<Command> command);
  // False when the source is gone and the share is to end; result says what
  // the grab found. [capture thread]
  bool DeliverFrame(uint64_t frameNumber, GrabResult& result);
  template <typename Call>
  void Deliver(Call&& call, bool last = false) noexcept;
  template <typename Call>
  void CallListener(Call&& call) noexcept;

  ScreenCapture::ShareListener* const m_pListener;
  FrameProducer& m_producer;
  const bool m_showPromptWindow;

  mutable std::mutex m_mutex;  // guards the fields up to m_doneChanged
  std::condition_variable m_wake;
  std::deque<std::shared_ptr<Command>> m_commands;
  bool m_stopRequested = false;
  bool m_pausedRequested = false;
  bool m_ended = false;  // the thread has left its loop; no command runs any more
  ShareTarget m_target;
  std::condition_variable m_doneChanged;

  std::mutex m_deliveryMutex;  // held during every listener call
  bool m_finished = false;     // OnStop delivered; guarded by m_deliveryMutex

  // Owned by the capture thread.
  using Clock = std::chrono::steady_clock;
  bool m_paused = false;
  Clock::time_point m_lastFrame = Clock::time_point::min();  // min: the next frame is due now
  CaptureFrame m_frame;

  std::atomic<uint64_t> m_framesDelivered{0};
  std::thread m_thread;
};

}  // namespace VANTRELL_SCREEN_CAPTURE
