// The synthetic screen as a backend: the pictures of synthetic_screen.h over a
// model the control surface can replace. Deterministic; the tests' default.
#pragma once

#include <memory>
#include <mutex>

#include "platform/screen_capture/stand_in/source_backend.h"
#include "platform/screen_capture/stand_in/synthetic_screen.h"

namespace VANTRELL_SCREEN_CAPTURE {

class SyntheticBackend final : public SourceBackend {
 public:
  SyntheticBackend();

  const char* Name() const noexcept override { return "synthetic"; }
  std::vector<DesktopInfo> Desktops() override;
  std::vector<SourceWindow> Windows() override;
  bool HasDesktop(int desktopId) override;
  bool HasWindow(int windowId) override;
  bool Icon(int windowId, Picture& icon) override;
  // A source no longer in the model gives kNoFrame: it may be listed again.
  GrabResult Grab(const ShareTarget& target, const GrabRequest& request, Picture& picture) override;

  // The model is replaced, never changed in place, so a grab paints from a
  // snapshot. [any thread]
  std::shared_ptr<const ScreenModel> Model() const;
  void SetModel(std::shared_ptr<const ScreenModel> model);

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<const ScreenModel> m_pModel;
};

}  // namespace VANTRELL_SCREEN_CAPTURE
