// vantrell-host: loads the screen-share plug-in as a meeting client's host does
// and runs its lifecycle, printing every line the plug-in logs.
//
//   vantrell-host [--plugin PATH] [--log-dir DIR]
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/exports.h"
#include "host/dynamic_library.h"
#include "host/peers/stand_in_peers.h"
#include "platform/log/stand_in/vantrell_log_control.h"

namespace {

using namespace VANTRELL_COMMON;
using VANTRELL_HOST::DynamicLibrary;

void VANTRELL_CALL PrintLogEvent(void*, int32_t kind, const char* tag, int level, const char* text) {
  if (kind == kVantrellLogLoggerCreated) {
    std::printf("  log   | logger created for %s, level %d, file %s\n", tag, level,
                *text != '\0' ? text : "(standard error)");
  } else {
    std::printf("  log   | L%d [%s] %s\n", level, tag, text);
  }
}

// Peer requests go to the stand-in peers.
int32_t VANTRELL_CALL HostCallFunction(const char* caller, uint64_t methodId, void* block) {
  std::printf("  host  | callFunction from %s, method %llu\n", caller,
              static_cast<unsigned long long>(methodId));
  return VANTRELL_HOST::StandInPeers::CallFunction(caller, methodId, block);
}

int32_t VANTRELL_CALL HostNotifyFunction(const char* caller, uint64_t eventId, void*) {
  std::printf("  host  | notify from %s, event %llu\n", caller,
              static_cast<unsigned long long>(eventId));
  return 0;
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--plugin PATH] [--log-dir DIR]\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pluginPath = VANTRELL_HOST::ExecutableDirectory() + VANTRELL_HOST::PluginFileName();
  std::string logDir = "vantrell-host-logs";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
      pluginPath = argv[++i];
    } else if (std::strcmp(argv[i], "--log-dir") == 0 && i + 1 < argc) {
      logDir = argv[++i];
    } else {
      return Usage(argv[0]);
    }
  }

  std::string error;
  DynamicLibrary plugin;
  if (!plugin.Open(pluginPath, error)) {
    std::fprintf(stderr, "vantrell-host: cannot load the plug-in: %s\n", error.c_str());
    return 1;
  }
  std::printf("loaded %s\n", pluginPath.c_str());

  // The log library came in with the plug-in; its stand-in lets us show the lines.
  DynamicLibrary logLibrary;
  const std::string pluginDir = pluginPath.substr(0, pluginPath.find_last_of("\\/") + 1);
  if (logLibrary.Open(pluginDir + VANTRELL_HOST::LogLibraryFileName(), error)) {
    if (auto setHook = logLibrary.Function<void(VANTRELL_CALL*)(VantrellLogHook, void*)>(
            "VantrellLogSetHook")) {
      setHook(PrintLogEvent, nullptr);
    }
  }

  const auto init = plugin.Function<ExportedInitFn>("ExportedInit");
  const auto start = plugin.Function<ExportedLifecycleFn>("ExportedStart");
  const auto stop = plugin.Function<ExportedLifecycleFn>("ExportedStop");
  const auto uninit = plugin.Function<ExportedLifecycleFn>("ExportedUninit");
  if (init == nullptr || start == nullptr || stop == nullptr || uninit == nullptr) {
    std::fprintf(stderr, "vantrell-host: %s lacks a lifecycle export\n", pluginPath.c_str());
    return 1;
  }

  VANTRELL_HOST::StandInPeers peers;
  bool ok = true;
  std::printf("ExportedInit\n");
  ok &= init(HostCallFunction, HostNotifyFunction, nullptr, nullptr, logDir.c_str(),
             "vantrell-host", 3);
  std::printf("ExportedStart\n");
  ok &= start();
  std::printf("ExportedStop\n");
  ok &= stop();
  std::printf("ExportedUninit\n");
  ok &= uninit();

  if (auto setHook = logLibrary.Function<void(VANTRELL_CALL*)(VantrellLogHook, void*)>(
          "VantrellLogSetHook")) {
    setHook(nullptr, nullptr);
  }
  std::printf("%s\n", ok ? "every lifecycle export returned true" : "a lifecycle export failed");
  return ok ? 0 : 1;
}
