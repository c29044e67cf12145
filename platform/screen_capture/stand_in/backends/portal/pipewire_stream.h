// The video stream the ScreenCast portal hands over: a pw_stream on the
// PipeWire remote the portal opened for this share. Its own pw_loop (the
// stream's state and format, its buffers, the registry) is iterated by the
// capture thread alone; process, which may come on PipeWire's data thread,
// keeps the newest buffer. Frames come only when the screen changed;
// WaitForFrame sleeps until one is there, TakeFrame copies the newest into
// the share's picture and says what changed.
// A new format (the shared output's mode changed) is followed: the pictures
// take the new size.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/screen_capture/stand_in/shared/source_backend.h"

namespace VANTRELL_SCREEN_CAPTURE {

class PipeWireStream {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Take { kFrame, kNone, kFailed };
  enum class Waited {
    kFrame,     // a buffer is held, or the stream ended: TakeFrame tells which
    kTimedOut,  // the deadline came first
    kWoken,     // wake became readable; the caller drains it
  };

  // Connects to node through the remote fd (owned by the stream from here,
  // also on failure). Null with reason when PipeWire refuses. [capture thread]
  static std::unique_ptr<PipeWireStream> Connect(int fd, uint32_t node, std::string& reason);
  ~PipeWireStream();  // [capture thread, or the host thread once it ended]
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  // Runs what the stream has ready, waiting for a frame until deadline at the
  // longest. kFrame: picture (kept from the previous Take; the caller's) now
  // shows the newest frame and updated the rectangles that changed (the whole
  // picture when its size changed or the producer did not say). kNone: no
  // frame came, or why says why the one that came was refused (a buffer that
  // does not hold the rows it claims). kFailed: the stream ended; why says
  // how. [capture thread]
  Take TakeFrame(Picture& picture, Region& updated, Clock::time_point deadline, std::string& why);

  // Runs the stream's loop until process holds a buffer, the deadline passes
  // or wake (a descriptor of the caller's, only polled) is readable. Copies
  // nothing. [capture thread, between TakeFrames]
  Waited WaitForFrame(Clock::time_point deadline, int wake);

  // The negotiated size, 0 × 0 before. [capture thread]
  int Width() const;
  int Height() const;

  struct State;

 private:
  PipeWireStream();
  std::unique_ptr<State> m_pState;
};

}  // namespace VANTRELL_SCREEN_CAPTURE
