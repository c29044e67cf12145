/*
 * Loads the plug-in once per process and looks up its eight exports by name. Plugin() keeps the
 * result in a function-local static, so the first call does the loading and later calls reuse it.
 * Load keeps the library in its own static, so it stays open for the rest of the program. A failed
 * open or a missing export adds a non-fatal test failure, and any export not found stays null.
 */
#include "tests/support/plugin_under_test.h"

#include <gtest/gtest.h>

#include <string>

#include "host/dynamic_library.h"

namespace VANTRELL_TEST {
namespace {

template <typename Fn>
bool Resolve(const VANTRELL_HOST::DynamicLibrary& library, const char* name, Fn& out,
             std::string& missing) {
  out = library.Function<Fn>(name);
  // Only the first missing name is kept: if ExportedStart and ExportedStop are both absent,
  // missing names ExportedStart.
  if (out == nullptr && missing.empty()) missing = name;
  return out != nullptr;
}

PluginExports Load() {
  static VANTRELL_HOST::DynamicLibrary library;
  std::string error;
  const std::string path = VANTRELL_HOST::ExecutableDirectory() + VANTRELL_HOST::PluginFileName();
  if (!library.Open(path, error)) ADD_FAILURE() << error;
  PluginExports exports{};
  std::string missing;
  if (!ResolveExports(library, exports, missing))
    ADD_FAILURE() << "plug-in lacks export " << missing;
  return exports;
}

}  // namespace

bool ResolveExports(const VANTRELL_HOST::DynamicLibrary& library, PluginExports& exports,
                    std::string& missing) {
  missing.clear();
  // Every name is looked up, so each missing one leaves its member null.
  bool found = Resolve(library, "ExportedInit", exports.init, missing);
  found &= Resolve(library, "ExportedStart", exports.start, missing);
  found &= Resolve(library, "ExportedStop", exports.stop, missing);
  found &= Resolve(library, "ExportedUninit", exports.uninit, missing);
  found &= Resolve(library, "ExportedCallEvent", exports.callEvent, missing);
  found &= Resolve(library, "ExportedCallDrop", exports.callDrop, missing);
  found &= Resolve(library, "ExportedOnReceive", exports.onReceive, missing);
  found &= Resolve(library, "ExportedOnDelegate", exports.onDelegate, missing);
  return found;
}

const PluginExports& Plugin() {
  static const PluginExports exports = Load();
  return exports;
}

}  // namespace VANTRELL_TEST
