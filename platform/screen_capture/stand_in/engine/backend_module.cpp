#include "platform/screen_capture/stand_in/engine/backend_module.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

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

struct Opened {
  void* entry = nullptr;
  std::string error;
};

}  // namespace

void* BackendModuleEntry(const char* file, const char* entry, std::string& reason) {
  // Opened once and never closed: backends run the module's code until the
  // process ends.
  static std::mutex mutex;
  static std::map<std::string, Opened> opened;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string key = std::string(file) + "\n" + entry;
  auto found = opened.find(key);
  if (found == opened.end()) {
    Opened result;
    const std::string folder = OwnFolder();
    if (folder.empty()) {
      result.error = "the capture library's own folder cannot be found";
    } else {
      const std::string path = folder + "/" + file;
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
      if (handle == nullptr) {
        const char* error = dlerror();
        result.error = fmt::format("the module {} cannot be loaded: {}", path,
                                   error != nullptr ? error : "unknown error");
      } else if ((result.entry = dlsym(handle, entry)) == nullptr) {
        result.error = fmt::format("the module {} has no {}", path, entry);
      }
    }
    found = opened.emplace(key, std::move(result)).first;
  }
  if (found->second.entry == nullptr) reason = found->second.error;
  return found->second.entry;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
