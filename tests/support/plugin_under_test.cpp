#include "tests/support/plugin_under_test.h"

#include <gtest/gtest.h>

#include <string>

#include "host/dynamic_library.h"

namespace VANTRELL_TEST {
namespace {

template <typename Fn>
void Resolve(const VANTRELL_HOST::DynamicLibrary& library, const char* name, Fn& out) {
  out = library.Function<Fn>(name);
  if (out == nullptr) ADD_FAILURE() << "plug-in lacks export " << name;
}

PluginExports Load() {
  static VANTRELL_HOST::DynamicLibrary library;
  std::string error;
  const std::string path = VANTRELL_HOST::ExecutableDirectory() + VANTRELL_HOST::PluginFileName();
  if (!library.Open(path, error)) ADD_FAILURE() << error;
  PluginExports exports{};
  Resolve(library, "ExportedInit", exports.init);
  Resolve(library, "ExportedStart", exports.start);
  Resolve(library, "ExportedStop", exports.stop);
  Resolve(library, "ExportedUninit", exports.uninit);
  Resolve(library, "ExportedCallEvent", exports.callEvent);
  Resolve(library, "ExportedCallDrop", exports.callDrop);
  Resolve(library, "ExportedOnReceive", exports.onReceive);
  Resolve(library, "ExportedOnDelegate", exports.onDelegate);
  return exports;
}

}  // namespace

const PluginExports& Plugin() {
  static const PluginExports exports = Load();
  return exports;
}

}  // namespace VANTRELL_TEST
