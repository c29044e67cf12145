/*
 * Serves the synthetic screen through the SourceBackend interface. Listings and lookups read an
 * immutable ScreenModel snapshot that is copied out under the mutex. Grab paints a desktop or
 * window from such a snapshot at a size fitted to the request. The frame number and stillness are
 * atomics set from outside, and each Grab reads them once. Tracked grabs of a still screen paint
 * into m_scratch and compare against the previous picture so they can answer kUnchanged.
 */
#include "platform/screen_capture/stand_in/backends/synthetic/synthetic_backend.h"

#include <utility>

#include "platform/screen_capture/stand_in/engine/backend_table.h"
#include "platform/screen_capture/stand_in/shared/ignore_matcher.h"
#include "platform/screen_capture/stand_in/shared/picture_ops.h"

namespace VANTRELL_SCREEN_CAPTURE {

SyntheticBackend::SyntheticBackend()
    : m_pModel(std::make_shared<const ScreenModel>(ScreenModel::Defaults())) {}

// Copies the shared pointer under the lock, so the caller holds a snapshot that a concurrent
// SetModel cannot free.
std::shared_ptr<const ScreenModel> SyntheticBackend::Model() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pModel;
}

void SyntheticBackend::SetModel(std::shared_ptr<const ScreenModel> model) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only the pointer is swapped; a grab already holding the old model finishes with it.
  m_pModel = std::move(model);
}

std::vector<DesktopInfo> SyntheticBackend::Desktops() { return Model()->desktops; }

std::vector<SourceWindow> SyntheticBackend::Windows() { return Model()->windows; }

bool SyntheticBackend::HasDesktop(int desktopId) {
  return Model()->FindDesktop(desktopId) != nullptr;
}

bool SyntheticBackend::HasWindow(int windowId) { return Model()->FindWindow(windowId) != nullptr; }

bool SyntheticBackend::Icon(int windowId, Picture& icon) {
  const auto model = Model();
  const SourceWindow* window = model->FindWindow(windowId);
  if (window == nullptr) return false;
  // The icon is the window itself painted at 32 × 32 with default PaintOptions.
  constexpr int kIconSide = 32;
  icon.Resize(kIconSide, kIconSide);
  PaintWindow(*window, PaintOptions{}, kIconSide, kIconSide, icon.pixels.data());
  return true;
}

GrabResult SyntheticBackend::Grab(const ShareTarget& target, const GrabRequest& request,
                                  Picture& picture, GrabReport& report) {
  const auto model = Model();
  // An id is looked up only in the list matching target.kind, so a window id sent as a desktop
  // gives kNoFrame.
  const DesktopInfo* desktop =
      target.kind == SourceKind::kDesktop ? model->FindDesktop(target.id) : nullptr;
  const SourceWindow* window =
      target.kind == SourceKind::kWindow ? model->FindWindow(target.id) : nullptr;
  if (desktop == nullptr && window == nullptr) return GrabResult::kNoFrame;
  const int sourceWidth = desktop != nullptr ? desktop->width : window->width;
  const int sourceHeight = desktop != nullptr ? desktop->height : window->height;
  int width = sourceWidth;
  int height = sourceHeight;
  // A box with both sides positive takes precedence; otherwise the request's pixel limit decides
  // the size.
  if (request.boxWidth > 0 && request.boxHeight > 0) {
    FitBox(sourceWidth, sourceHeight, request.boxWidth, request.boxHeight, width, height);
  } else {
    FitPixelLimit(sourceWidth, sourceHeight, request.maxPixels, width, height);
  }
  // Read once so the mark, the overlays and the comparison all agree within one grab.
  const bool still = m_still.load();
  PaintOptions options;
  options.drawCursor = request.drawCursor;
  options.moving = !still;
  if (request.tracked) {
    options.frameNumber = m_nextFrame.load();
    options.drawMark = !still;
  }
  // A still share paints beside the last picture and compares; a moving one
  // changes everywhere the square and the mark were and are, which is cheaper
  // to report as the whole picture.
  const bool compare =
      request.tracked && still && picture.width == width && picture.height == height;
  Picture& canvas = compare ? m_scratch : picture;
  canvas.Resize(width, height);
  // request.ignored is dereferenced unconditionally, so every request must carry one.
  const IgnoreMatcher ignored(*request.ignored);
  if (desktop != nullptr) {
    PaintDesktop(*desktop, model->windows, ignored, options, width, height, canvas.pixels.data());
  } else {
    PaintWindow(*window, options, width, height, canvas.pixels.data());
  }
  if (compare) {
    // An unchanged grab leaves picture and report as they were.
    if (canvas.pixels == picture.pixels) return GrabResult::kUnchanged;
    // The new pixels move into picture, and the old buffer becomes the next compare's scratch.
    std::swap(canvas.pixels, picture.pixels);
  }
  // Every changed frame is reported as wholly updated.
  report.updated = WholePicture(picture);
  return GrabResult::kFrame;
}

// Hands out the context's shared instance rather than a new one, so model and stillness changes
// reach every user; reason is left alone.
std::shared_ptr<SourceBackend> OpenSyntheticBackend(const BackendContext& context, std::string&) {
  return context.synthetic;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
