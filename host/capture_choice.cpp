/*
 * Passes the --capture and --sound choices to the capture library through the process environment,
 * and reads back what the library reports by opening it a second time and calling exports looked
 * up by name. Each query opens its own DynamicLibrary, so no state is kept between calls. A
 * missing library or export gives false, "unknown" or an empty string rather than an error.
 * CheckCaptureChoice compares a choice with the library's comma-separated backend list and throws
 * a usage Failure on a miss.
 */
#include "host/capture_choice.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "host/dynamic_library.h"
#include "host/host_failure.h"
#include "vantrell/vantrell_screenshare.h"

namespace VANTRELL_HOST {

void ApplyCaptureChoice(const std::string& choice) {
  // An empty choice leaves any value already in the environment, so a VT_SCREEN_CAPTURE set by the
  // user still applies.
  if (choice.empty()) return;
#if defined(_WIN32)
  _putenv_s("VT_SCREEN_CAPTURE", choice.c_str());
#else
  // The final 1 overwrites an existing value, so a given option wins over the environment.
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

namespace {

// Calls one of the stand-in's text functions, which copy like
// VtCaptureCallText: NUL-terminated, cut to size - 1, returning the full
// length. False when the library or the function is not there.
// The stand-in library, opened again: the plug-in has loaded it already, so
// this finds that same copy. False when it is not there.
bool OpenStandIn(DynamicLibrary& library) {
#if defined(_WIN32)
  const char* file = "vt-screen-capture.dll";
#else
  const char* file = "libvt-screen-capture.so.0";
#endif
  std::string error;
  // The file is looked for beside the executable, not on the loader's search path.
  return library.Open(ExecutableDirectory() + file, error);
}

bool StandInText(const char* function, std::string& text) {
  DynamicLibrary library;
  if (!OpenStandIn(library)) return false;
  using TextFn = int32_t(VANTRELL_CALL*)(char*, int32_t);
  const auto call = library.Function<TextFn>(function);
  if (call == nullptr) return false;
  // A first call with no buffer asks only for the full length; a negative length counts as
  // failure.
  const int32_t length = call(nullptr, 0);
  if (length < 0) return false;
  text.assign(static_cast<std::size_t>(length) + 1, '\0');
  // One extra byte holds the NUL; copied is clamped to 0..length, so a shorter second answer, e.g.
  // 3 after a first 5, trims the text to 3, and a longer one cannot grow it.
  const int32_t copied = call(text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::clamp(copied, 0, length)));
  return true;
}

}  // namespace

void CheckCaptureChoice(const std::string& choice) {
  std::string value = choice;
  const char* option = "--capture";
  if (value.empty()) {
    const char* environment = std::getenv("VT_SCREEN_CAPTURE");
    value = environment != nullptr ? environment : "";
    option = "VT_SCREEN_CAPTURE";
  }
  std::string names;
  // Nothing is checked without a choice at all, or when the library gives no name list or an empty
  // one.
  if (value.empty() || !StandInText("VtCaptureBackendNames", names) || names.empty()) return;
  std::size_t start = 0;
  // The <= bound lets the last name, which ends at the string's end rather than at a comma, be
  // compared too: for "synthetic,x11" and value "x11", the slice 0..9 fails, start becomes 10, the
  // missing comma clamps to 13, and the slice 10..13 matches.
  while (start <= names.size()) {
    const std::size_t comma = std::min(names.find(',', start), names.size());
    if (names.compare(start, comma - start, value) == 0 && comma - start == value.size()) return;
    start = comma + 1;
  }
  // The message lists the names separated by spaces.
  std::string listed = names;
  for (char& c : listed) {
    if (c == ',') c = ' ';
  }
  throw Failure{std::string(option) + " '" + value +
                    "' is no capture backend of this build; it has " + listed,
                kExitUsage};
}

std::string ServedCaptureBackend() {
  std::string name;
  // "unknown" covers both a missing export and an empty name.
  return StandInText("VtCaptureBackendName", name) && !name.empty() ? name : "unknown";
}

std::string CaptureBackendReason() {
  std::string reason;
  return StandInText("VtCaptureBackendReason", reason) ? reason : std::string();
}

bool DesktopPixelSize(int64_t id, int64_t& width, int64_t& height) {
  // The export takes 32-bit ids, so a wider one is refused rather than cut down by the cast.
  if (id < INT32_MIN || id > INT32_MAX) return false;
  DynamicLibrary library;
  if (!OpenStandIn(library)) return false;
  using SizeFn = int32_t(VANTRELL_CALL*)(int32_t, int32_t*, int32_t*);
  const auto call = library.Function<SizeFn>("VtCaptureDesktopPixelSize");
  int32_t w = 0;
  int32_t h = 0;
  // A missing export or a nonzero return leaves width and height untouched, which List relies on
  // to keep the listed size.
  if (call == nullptr || call(static_cast<int32_t>(id), &w, &h) != 0) return false;
  width = w;
  height = h;
  return true;
}

std::string CaptureLastStopReason() {
  std::string reason;
  return StandInText("VtCaptureLastStopReason", reason) ? reason : std::string();
}

}  // namespace VANTRELL_HOST
