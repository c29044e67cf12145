/*
 * Serves lists, icons and grabs from an immutable screen model. Every call copies the current
 * model pointer under the mutex and then reads or paints from that snapshot without the lock, so a
 * SetModel on another thread never changes a picture half way through.
 */
#include "platform/screen_capture/stand_in/synthetic_backend.h"

#include <utility>

namespace VANTRELL_SCREEN_CAPTURE {

// Starts on the default model, so Model() is not null unless SetModel is given a null pointer.
SyntheticBackend::SyntheticBackend()
    : m_pModel(std::make_shared<const ScreenModel>(ScreenModel::Defaults())) {}

std::shared_ptr<const ScreenModel> SyntheticBackend::Model() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pModel;
}

void SyntheticBackend::SetModel(std::shared_ptr<const ScreenModel> model) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pModel = std::move(model);
}

std::vector<DesktopInfo> SyntheticBackend::Desktops() { return Model()->desktops; }

std::vector<SourceWindow> SyntheticBackend::Windows() { return Model()->windows; }

bool SyntheticBackend::HasDesktop(int desktopId) {
  return Model()->FindDesktop(desktopId) != nullptr;
}

bool SyntheticBackend::HasWindow(int windowId) { return Model()->FindWindow(windowId) != nullptr; }

bool SyntheticBackend::Icon(int windowId, Picture& icon) {
  // Holding the snapshot keeps window pointing into a live model while it is painted.
  const auto model = Model();
  const SourceWindow* window = model->FindWindow(windowId);
  if (window == nullptr) return false;
  constexpr int kIconSide = 32;
  icon.Resize(kIconSide, kIconSide);
  PaintWindow(*window, PaintOptions{}, kIconSide, kIconSide, icon.pixels.data());
  return true;
}

GrabResult SyntheticBackend::Grab(const ShareTarget& target, const GrabRequest& request,
                                  Picture& picture) {
  const auto model = Model();
  // Only the lookup matching the target's kind runs; a kNone target or an id missing from the
  // model leaves both null and gives kNoFrame.
  const DesktopInfo* desktop =
      target.kind == SourceKind::kDesktop ? model->FindDesktop(target.id) : nullptr;
  const SourceWindow* window =
      target.kind == SourceKind::kWindow ? model->FindWindow(target.id) : nullptr;
  if (desktop == nullptr && window == nullptr) return GrabResult::kNoFrame;
  const int sourceWidth = desktop != nullptr ? desktop->width : window->width;
  const int sourceHeight = desktop != nullptr ? desktop->height : window->height;
  int width = sourceWidth;
  int height = sourceHeight;
  // A thumbnail box applies only when both its sides are positive, and then the pixel limit is not
  // used.
  if (request.boxWidth > 0 && request.boxHeight > 0) {
    FitBox(sourceWidth, sourceHeight, request.boxWidth, request.boxHeight, width, height);
  } else {
    FitPixelLimit(sourceWidth, sourceHeight, request.maxPixels, width, height);
  }
  // The picture is resized to the fitted size before painting, so the painters always get width ×
  // height pixels.
  picture.Resize(width, height);
  PaintOptions options;
  options.frameNumber = request.frameNumber;
  options.black = request.black;
  options.drawCursor = request.drawCursor;
  options.drawMark = request.drawMark;
  if (desktop != nullptr) {
    // Desktop grabs need request.ignored set, as it is read without a null check.
    PaintDesktop(*desktop, model->windows, *request.ignored, options, width, height,
                 picture.pixels.data());
  } else {
    PaintWindow(*window, options, width, height, picture.pixels.data());
  }
  return GrabResult::kFrame;
}

bool SourceBackend::HasDesktop(int desktopId) {
  for (const DesktopInfo& desktop : Desktops()) {
    if (desktop.desktopId == desktopId) return true;
  }
  return false;
}

bool SourceBackend::HasWindow(int windowId) {
  for (const SourceWindow& window : Windows()) {
    if (window.windowId == windowId) return true;
  }
  return false;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
