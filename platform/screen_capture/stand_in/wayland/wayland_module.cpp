// Opening the wayland module (wayland_module.h) and its backend row.
#include "platform/screen_capture/stand_in/wayland/wayland_module.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/screen_capture/stand_in/backend_table.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

// The folder of the file this code was loaded from, as an absolute path; ""
// when it cannot be told.
std::string OwnFolder() {
  const auto address = reinterpret_cast<uintptr_t>(&OwnFolder);
  Dl_info info{};
  std::string file;
  if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    file = info.dli_fname;
  } else {
    // Loaded by a relative name: the mapping of this code says where it is.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (file.empty() && std::getline(maps, line)) {
      unsigned long long start = 0;
      unsigned long long end = 0;
      if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) != 2) continue;
      if (address < start || address >= end) continue;
      const size_t slash = line.find('/');
      if (slash != std::string::npos) file = line.substr(slash);
    }
  }
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// Whose ids the wayland backends share, so reopening keeps them.
MonitorIds& WaylandIds() {
  static MonitorIds ids;
  return ids;
}

}  // namespace

std::shared_ptr<SourceBackend> OpenWaylandBackend(const BackendContext& context,
                                                  std::string& reason) {
  // Opened once and never closed: backends run the module's code until the
  // process ends.
  static std::mutex mutex;
  static WaylandModuleOpenFunction open = nullptr;
  static std::string loadError;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (open == nullptr && loadError.empty()) {
      const std::string folder = OwnFolder();
      if (folder.empty()) {
        loadError = "the capture library's own folder cannot be found";
      } else {
        const std::string path = folder + "/" + kWaylandModuleFile;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle == nullptr) {
          const char* error = dlerror();
          loadError = fmt::format("the module {} cannot be loaded: {}", path,
                                  error != nullptr ? error : "unknown error");
        } else if (auto* entry = dlsym(handle, kWaylandModuleEntry)) {
          open = reinterpret_cast<WaylandModuleOpenFunction>(entry);
        } else {
          loadError = fmt::format("the module {} has no {}", path, kWaylandModuleEntry);
        }
      }
    }
    if (open == nullptr) {
      reason = loadError;
      return nullptr;
    }
  }
  const WaylandModuleContext moduleContext{kWaylandModuleVersion, &context.log, &WaylandIds()};
  return std::shared_ptr<SourceBackend>(open(&moduleContext, &reason));
}

}  // namespace VANTRELL_SCREEN_CAPTURE
