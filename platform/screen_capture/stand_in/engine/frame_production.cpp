// Producing a share's frames: one grab into the share's own picture, scaled to
// the resolution limit and converted to the format asked for.
#include <fmt/format.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "platform/screen_capture/stand_in/engine/capture_engine.h"
#include "platform/screen_capture/stand_in/shared/picture_ops.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;
// An unchanged picture is sent again this often, so that encoders and late
// joiners keep a picture.
constexpr auto kKeepAlive = std::chrono::seconds(1);
// How long a share of a backend that tells of changes waits without a grab.
constexpr auto kSourceCheck = std::chrono::milliseconds(250);

const char* KindName(SourceKind kind) {
  return kind == SourceKind::kDesktop ? "desktop" : "window";
}

}  // namespace

int CaptureEngine::FramesPerSecond() noexcept {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_settings.fps;
}

CaptureEngine::FrameSettings CaptureEngine::CurrentFrameSettings() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  FrameSettings settings;
  settings.frameSource = m_settings.frameSource;
  settings.drawCursor = m_settings.showCursor;
  settings.maxPixels = m_settings.limit.maxPixels;
  settings.format = m_settings.format;
  settings.ignored = m_settings.ignored;
  settings.dialogLimit = m_settings.dialogLimit;
  return settings;
}

void CaptureEngine::NoteShareEnded(const std::string& why) {
  Log(4, fmt::format("share ends: {}", why));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lastStopReason = why;
}

GrabResult CaptureEngine::Produce(const ShareTarget& target, uint64_t frameNumber,
                                  CaptureFrame& frame) {
  const FrameSettings settings = CurrentFrameSettings();
  if (settings.frameSource == kVtCaptureNoPicture) return GrabResult::kNoFrame;
  std::string failure, lost;
  const auto backend = CurrentBackend(failure, &lost);
  if (backend == nullptr) {
    // A display that went while the share waited for change: said as a grab
    // that found it gone says it.
    NoteShareEnded(lost.empty() ? failure : lost);
    return GrabResult::kSourceGone;
  }
  GrabRequest request;
  request.drawCursor = settings.drawCursor;
  request.ignored = settings.ignored.get();
  request.maxPixels = settings.maxPixels;
  request.tracked = true;
  request.dialogLimit = settings.dialogLimit;
  if (backend == m_pSynthetic) m_pSynthetic->StampNextFrame(frameNumber);
  // The kept picture shows the previous source only: a switch starts afresh.
  if (!(frame.target == target)) {
    frame.grabbed.Resize(0, 0);
    frame.target = target;
  }
  GrabReport& report = frame.report;
  report.updated.clear();  // capacity kept: a running share allocates nothing here
  report.why.clear();
  const GrabResult grabbed = backend->Grab(target, request, frame.grabbed, report);
  // A grab that found nothing changed read no pixels (a keep-alive sends the
  // kept picture again).
  if (grabbed == GrabResult::kFrame) m_sharePictureReads.fetch_add(1);
  if (grabbed == GrabResult::kSourceGone) {
    std::string why = report.why;
    if (why.empty()) why = backend->Lost();
    if (why.empty()) why = fmt::format("{} {} is gone", KindName(target.kind), target.id);
    NoteShareEnded(why);
    return grabbed;
  }
  if (grabbed == GrabResult::kNoFrame) {
    frame.grabbed.Resize(0, 0);  // may be half painted: the next grab paints it all
    return grabbed;
  }
  const auto now = std::chrono::steady_clock::now();
  const bool sameMaking = frame.deliveredFormat == settings.format &&
                          frame.deliveredMaxPixels == settings.maxPixels &&
                          frame.deliveredSource == settings.frameSource;
  if (grabbed == GrabResult::kUnchanged && sameMaking && !frame.deliverNext &&
      now - frame.lastDelivered < kKeepAlive) {
    return grabbed;
  }
  // A changed picture, or the kept one again: the first after a resume or a
  // change of format, or a keep-alive.
  frame.lastDelivered = now;
  frame.deliveredFormat = settings.format;
  frame.deliveredMaxPixels = settings.maxPixels;
  frame.deliveredSource = settings.frameSource;
  frame.deliverNext = false;

  const Picture& picture = frame.grabbed;
  int width = 0;
  int height = 0;
  FitPixelLimit(picture.width, picture.height, settings.maxPixels, width, height);
  frame.bgra = picture.pixels.data();
  if (width != picture.width || height != picture.height) {
    ScalePicture(picture, width, height, frame.scaled);
    frame.bgra = frame.scaled.pixels.data();
  }
  if (settings.frameSource == kVtCaptureBlackPicture) {
    frame.black.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kOpaqueBlack);
    frame.bgra = frame.black.data();
  }
  frame.format = settings.format;
  frame.width = width;
  frame.height = height;
  if (settings.format == kFrameFormatBgra) return GrabResult::kFrame;

  frame.stride1 = width;
  frame.stride2 = (width + 1) / 2 * 2;
  frame.plane1.resize(static_cast<size_t>(frame.stride1) * static_cast<size_t>(height));
  frame.plane2.resize(static_cast<size_t>(frame.stride2) * static_cast<size_t>((height + 1) / 2));
  const auto* source = reinterpret_cast<const uint8_t*>(frame.bgra);
  const auto convert =
      settings.format == kFrameFormatNv12 ? libyuv::ARGBToNV12 : libyuv::ARGBToNV21;
  return convert(source, width * 4, frame.plane1.data(), frame.stride1, frame.plane2.data(),
                 frame.stride2, width, height) == 0
             ? GrabResult::kFrame
             : GrabResult::kNoFrame;
}

ChangeWait CaptureEngine::WaitForChange(const ShareTarget& target, const CaptureFrame& frame) {
  for (;;) {
    const FrameSettings settings = CurrentFrameSettings();
    // What goes out whether or not the source changed: the first picture, the
    // first after a resume or a switch, one made another way.
    if (frame.deliverNext || !(frame.target == target) || frame.grabbed.width == 0 ||
        frame.deliveredFormat != settings.format ||
        frame.deliveredMaxPixels != settings.maxPixels ||
        frame.deliveredSource != settings.frameSource) {
      return ChangeWait::kChanged;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto keepAliveAt = frame.lastDelivered + kKeepAlive;
    if (now >= keepAliveAt) return ChangeWait::kTimedOut;
    std::shared_ptr<SourceBackend> backend;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      backend = m_pBackend;
    }
    if (backend == nullptr) return ChangeWait::kChanged;  // the grab ends the share
    {
      std::lock_guard<std::mutex> lock(m_waitMutex);
      if (std::exchange(m_wakePending, false)) return ChangeWait::kWoken;
      m_pWaiting = backend;
    }
    ChangeWatch watch;
    // A grab follows at least this often even on a still screen: it reads no
    // pixels when nothing changed, but finds a source gone or moved, a
    // monitor removed, a change of settings.
    watch.deadline = std::min(keepAliveAt, now + kSourceCheck);
    watch.pointer = settings.drawCursor;
    watch.pointerPeriod = std::chrono::microseconds(1000000 / std::max(1, FramesPerSecond()));
    const ChangeWait waited = backend->WaitForChange(watch);
    {
      std::lock_guard<std::mutex> lock(m_waitMutex);
      m_pWaiting.reset();
    }
    return waited == ChangeWait::kCannotTell ? ChangeWait::kChanged : waited;
  }
}

void CaptureEngine::WakeChangeWait() noexcept {
  std::lock_guard<std::mutex> lock(m_waitMutex);
  if (m_pWaiting != nullptr) {
    m_pWaiting->WakeChangeWait();
  } else {
    m_wakePending = true;
  }
}

void CaptureEngine::ShareEnded() noexcept {
  std::shared_ptr<SourceBackend> backend;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    backend = m_pBackend;
  }
  if (backend != nullptr) backend->ShareEnded();
}

void CaptureEngine::Log(int level, const std::string& message) noexcept {
  LogCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (level < m_logLevel) return;
    callback = m_logCallback;
  }
  if (callback != nullptr) callback(level, message.c_str());
}

}  // namespace VANTRELL_SCREEN_CAPTURE
