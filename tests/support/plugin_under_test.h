// The built plug-in, loaded once per test program by file name from the
// program's own folder, with its eight exports looked up by name.
#pragma once

#include <string>

#include "frame/exports.h"
#include "host/dynamic_library.h"

namespace VANTRELL_TEST {

struct PluginExports {
  VANTRELL_COMMON::ExportedInitFn init;
  VANTRELL_COMMON::ExportedLifecycleFn start;
  VANTRELL_COMMON::ExportedLifecycleFn stop;
  VANTRELL_COMMON::ExportedLifecycleFn uninit;
  VANTRELL_COMMON::ExportedCallEventFn callEvent;
  VANTRELL_COMMON::ExportedCallDropFn callDrop;
  VANTRELL_COMMON::ExportedMessageFn onReceive;
  VANTRELL_COMMON::ExportedMessageFn onDelegate;
};

// Loads on first use; a missing library or export fails the calling test.
const PluginExports& Plugin();

// Looks the eight exports up in an open library; false with the first missing
// name in missing. For programs that load and unload the plug-in themselves.
bool ResolveExports(const VANTRELL_HOST::DynamicLibrary& library, PluginExports& exports,
                    std::string& missing);

}  // namespace VANTRELL_TEST
