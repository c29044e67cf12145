#include "host/capture_choice.h"

#include <cstdint>
#include <cstdlib>

#include "host/dynamic_library.h"
#include "platform/calling_convention.h"

namespace VANTRELL_HOST {

void ApplyCaptureChoice(const std::string& choice) {
  if (choice.empty()) return;
#if defined(_WIN32)
  _putenv_s("VT_SCREEN_CAPTURE", choice.c_str());
#else
  setenv("VT_SCREEN_CAPTURE", choice.c_str(), 1);
#endif
}

void ApplySoundChoice(const std::string& choice) {
  if (choice.empty()) return;
#if defined(_WIN32)
  _putenv_s("VT_SOUND_SOURCE", choice.c_str());
#else
  setenv("VT_SOUND_SOURCE", choice.c_str(), 1);
#endif
}

std::string ServedCaptureBackend() {
#if defined(_WIN32)
  const char* file = "vt-screen-capture.dll";
#else
  const char* file = "libvt-screen-capture.so.0";
#endif
  // The plug-in has loaded it already: this finds that same copy.
  DynamicLibrary library;
  std::string error;
  if (!library.Open(ExecutableDirectory() + file, error)) return "unknown";
  using NameFn = int32_t(VANTRELL_CALL*)(char*, int32_t);
  const auto name = library.Function<NameFn>("VtCaptureBackendName");
  if (name == nullptr) return "unknown";
  char buffer[32] = {};
  return name(buffer, sizeof(buffer)) > 0 ? std::string(buffer) : "unknown";
}

}  // namespace VANTRELL_HOST
