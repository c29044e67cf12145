#include "frame/module_pin.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace VANTRELL_COMMON {
namespace {

std::atomic<bool> g_unloading{false};

// Any address inside this module names its file.
const char g_anchor = 0;

}  // namespace

ModulePin PinModule() noexcept {
  if (IsModuleUnloading()) return nullptr;
#if defined(_WIN32)
  HMODULE module = nullptr;
  // Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT this adds a reference.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&g_anchor), &module)) {
    return nullptr;
  }
  // Linked into a program: the program is never unloaded.
  if (module == GetModuleHandleW(nullptr)) {
    FreeLibrary(module);
    return nullptr;
  }
  return module;
#else
  Dl_info info{};
  if (dladdr(&g_anchor, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  // RTLD_NOLOAD only adds a reference to what is already loaded. For a program
  // (linked in, not loaded) it finds no library by that name and returns null.
  void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* program = dlopen(nullptr, RTLD_NOW);
  if (handle == program) {
    dlclose(handle);
    dlclose(program);
    return nullptr;
  }
  if (program != nullptr) dlclose(program);
  return handle;
#endif
}

void UnpinModule(ModulePin pin) noexcept {
  if (pin == nullptr || IsModuleUnloading()) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(pin));
#else
  dlclose(pin);
#endif
}

bool PinCaptureLibrary() noexcept {
#if defined(_WIN32)
  HMODULE module = nullptr;
  return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, VANTRELL_CAPTURE_LIBRARY_NAME,
                            &module) != 0;
#else
  // The handle is never closed: RTLD_NODELETE makes the reference permanent.
  return dlopen(VANTRELL_CAPTURE_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
}

void MarkModuleUnloading() noexcept { g_unloading.store(true, std::memory_order_release); }

bool IsModuleUnloading() noexcept { return g_unloading.load(std::memory_order_acquire); }

}  // namespace VANTRELL_COMMON

extern "C" void* vantrell_module_release_function() noexcept {
#if defined(_WIN32)
  return reinterpret_cast<void*>(&FreeLibrary);
#else
  return reinterpret_cast<void*>(&dlclose);
#endif
}
