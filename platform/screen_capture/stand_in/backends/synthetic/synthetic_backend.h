// The synthetic screen as a backend: the pictures of synthetic_screen.h over a
// model the control surface can replace. Deterministic; the tests' default.
// A share's frames carry their frame number in a mark and show a moving square,
// so every frame differs from the one before; a still screen (SetStill) paints
// neither and then answers kUnchanged while nothing else changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/screen_capture/stand_in/backends/synthetic/synthetic_screen.h"
#include "platform/screen_capture/stand_in/shared/source_backend.h"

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
  // Tracked grabs paint the mark of the number StampNextFrame gave.
  GrabResult Grab(const ShareTarget& target, const GrabRequest& request, Picture& picture,
                  GrabReport& report) override;

  // The model is replaced, never changed in place, so a grab paints from a
  // snapshot. [any thread]
  std::shared_ptr<const ScreenModel> Model() const;
  void SetModel(std::shared_ptr<const ScreenModel> model);

  // The frame number the next tracked grab paints into its mark and moves its
  // square by. [capture thread]
  void StampNextFrame(uint64_t frameNumber) { m_nextFrame.store(frameNumber); }
  // A still screen: no mark and nothing moving. [any thread]
  void SetStill(bool still) { m_still.store(still); }

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<const ScreenModel> m_pModel;
  std::atomic<uint64_t> m_nextFrame{0};
  std::atomic<bool> m_still{false};
  Picture m_scratch;  // a still share's new picture, to compare; capture thread only
};

}  // namespace VANTRELL_SCREEN_CAPTURE
