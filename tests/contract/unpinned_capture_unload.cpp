// The plug-in keeps the capture library loaded itself. This program loads a
// test-only build of the capture library stand-in that does not pin itself
// (bin/unpinned/) in place of the usual one, then the plug-in, and drops its
// own reference on the library, so that the plug-in's reference on its import
// is the only one left. The host then unloads the plug-in while the library
// still has to call into it: the last of those calls drops the plug-in's last
// pin on a library thread and returns into the library's code, which must
// still be mapped. Without the plug-in's pin on the library the process dies
// there. It is linked with neither stand-in library and reaches the control
// surface through the unpinned library's exports. One case per process:
//
//   unpinned_capture_unload thumbnails   answers held back across the unload
//   unpinned_capture_unload share        a share still running at the unload
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/dynamic_library.h"
#include "vantrell/vantrell_screenshare.h"

namespace {

using VANTRELL_HOST::DynamicLibrary;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "unpinned_capture_unload: FAILED: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

// Whether a library of that path is mapped, asked without keeping a reference.
bool Loaded(const std::string& path) {
#if defined(_WIN32)
  return GetModuleHandleA(path.c_str()) != nullptr;
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
#endif
}

int32_t VANTRELL_CALL Notify(const char*, uint64_t, void*) { return 0; }

using HoldAsyncFn = void(VANTRELL_CALL*)(int32_t);
using WaitAsyncIdleFn = int32_t(VANTRELL_CALL*)(int32_t);
using ResetFn = void(VANTRELL_CALL*)(void);
using GetShareFn = void(VANTRELL_CALL*)(void*);

struct Control {
  HoldAsyncFn holdAsync;
  WaitAsyncIdleFn waitAsyncIdle;
  ResetFn reset;
};

template <typename Block>
void Call(VantrellExportedCallEventFn callEvent, uint32_t method, Block& block) {
  Check(callEvent(method, 0, &block), "ExportedCallEvent " + std::to_string(method));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc == 2 ? argv[1] : "";
  if (which != "thumbnails" && which != "share") {
    std::fprintf(stderr, "usage: unpinned_capture_unload thumbnails|share\n");
    return 2;
  }
  const std::string folder = VANTRELL_HOST::ExecutableDirectory();
  const std::string pinnedPath = folder + VANTRELL_CAPTURE_FILE_NAME;
#if defined(_WIN32)
  const std::string unpinnedPath = folder + "unpinned\\" + VANTRELL_CAPTURE_FILE_NAME;
#else
  const std::string unpinnedPath = folder + "unpinned/" + VANTRELL_CAPTURE_FILE_NAME;
#endif
  const std::string pluginPath = folder + VANTRELL_HOST::PluginFileName();
  std::string error;

  // Loaded first, the unpinned library is the one the plug-in's import binds
  // to: the system matches it by name.
  DynamicLibrary capture;
  Check(capture.Open(unpinnedPath, error), error);
  Control control{capture.Function<HoldAsyncFn>("VtCaptureHoldAsync"),
                  capture.Function<WaitAsyncIdleFn>("VtCaptureWaitAsyncIdle"),
                  capture.Function<ResetFn>("VtCaptureReset")};
  Check(
      control.holdAsync != nullptr && control.waitAsyncIdle != nullptr && control.reset != nullptr,
      "the unpinned library lacks its control surface");

  DynamicLibrary plugin;
  Check(plugin.Open(pluginPath, error), error);
  Check(!Loaded(pinnedPath), "the plug-in bound to the pinned capture library");
  const auto init = plugin.Function<VantrellExportedInitFn>("ExportedInit");
  const auto uninit = plugin.Function<VantrellExportedUninitFn>("ExportedUninit");
  const auto callEvent = plugin.Function<VantrellExportedCallEventFn>("ExportedCallEvent");
  Check(init != nullptr && uninit != nullptr && callEvent != nullptr, "missing exports");
  capture.Close();  // the plug-in's import now holds the library alone
  Check(Loaded(unpinnedPath), "the capture library went with this program's reference");

  Check(init(nullptr, &Notify, nullptr, nullptr, "", "unpinned", 3), "ExportedInit");
  if (which == "thumbnails") {
    control.holdAsync(1);
    VantrellThumbnailAllAsyncBlock thumbnails{};
    thumbnails.width = 24;
    thumbnails.height = 16;
    Call(callEvent, VantrellMethod_scGetDesktopThumbnailAllAsync, thumbnails);
    Call(callEvent, VantrellMethod_scGetWindowThumbnailAllAsync, thumbnails);
  } else {
    VantrellDesktopListBlock desktops{};
    Call(callEvent, VantrellMethod_scGetDesktopList, desktops);
    Check(desktops.count > 0, "no desktops");
    VantrellShareBlock share{};
    share.id = desktops.desktops[0].values[0];
    share.result = 99;
    Call(callEvent, VantrellMethod_scShareDesktop, share);
    Check(share.result == 0, "scShareDesktop");
  }
  Check(uninit(), "ExportedUninit");
  plugin.Close();
  Check(Loaded(pluginPath), "the plug-in went while the capture library could still call it");

  // The last call into the plug-in drops its last pin and returns into the
  // library.
  if (which == "thumbnails") {
    control.holdAsync(0);
    Check(control.waitAsyncIdle(60000) == 1, "the thumbnail answers never came");
  } else {
    control.reset();  // ends the share: OnStop
  }
  Check(!Loaded(pluginPath), "the plug-in stayed after its last call returned");
  Check(Loaded(unpinnedPath), "the capture library went with the plug-in");
  std::printf("unpinned_capture_unload %s: passed\n", which.c_str());
  return 0;
}
