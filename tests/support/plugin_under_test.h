// The built plug-in, loaded once per test program by file name from the
// program's own folder, with its eight exports looked up by name.
#pragma once

#include "frame/exports.h"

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

}  // namespace VANTRELL_TEST
