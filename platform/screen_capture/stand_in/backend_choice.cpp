/*
 * Turns a backend name into a BackendChoice, and on each platform supplies the opener of the
 * backend that platform does not build, which always fails with a reason.
 */
#include <cstring>
#include <string>

#include "platform/screen_capture/stand_in/source_backend.h"

namespace VANTRELL_SCREEN_CAPTURE {

bool ParseBackendChoice(const char* value, BackendChoice& choice) {
  // A null value reads as empty, so null, "" and "auto" all give kAuto.
  const std::string text = value != nullptr ? value : "";
  if (text.empty() || text == "auto") {
    choice = BackendChoice::kAuto;
  } else if (text == "synthetic") {
    choice = BackendChoice::kSynthetic;
  } else if (text == "x11") {
    choice = BackendChoice::kX11;
  } else if (text == "gdi") {
    choice = BackendChoice::kGdi;
  } else {
    // Unknown text leaves choice unchanged.
    return false;
  }
  return true;
}

#if defined(_WIN32)
// Always null; only reason is filled.
std::unique_ptr<SourceBackend> OpenX11Backend(const BackendLog&, std::string& reason) {
  reason = "the x11 backend is not part of Windows builds";
  return nullptr;
}
#else
std::unique_ptr<SourceBackend> OpenGdiBackend(const BackendLog&, std::string& reason) {
  reason = "the gdi backend is part of Windows builds only";
  return nullptr;
}
#endif

}  // namespace VANTRELL_SCREEN_CAPTURE
