/*
 * Resolves libxcb and its extension libraries at run time with dlopen and dlsym, filling
 * XcbLibrary's function pointers. The core library is required: Load fails with a reason when it
 * or any core function is absent. Each extension library is optional: a failed one leaves its has
 * flag false and is named in missing, and Load still returns true.
 */
#include "platform/screen_capture/stand_in/backends/x11/xcb_library.h"

#include <dlfcn.h>

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  // dlsym's void* is cast to the member's own pointer type, deduced from the reference.
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

}  // namespace

bool XcbLibrary::Load(std::string& reason) {
  // RTLD_NODELETE: the handles are never closed, an XCB connection's threads
  // may still run library code at exit.
  const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
  // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here and
  // not at a later call.
  void* core = dlopen("libxcb.so.1", flags);
  if (core == nullptr) {
    const char* error = dlerror();
    reason = std::string("libxcb.so.1 cannot be loaded: ") + (error != nullptr ? error : "?");
    return false;
  }
  bool found = true;
// Find comes before the &&, so every function is looked up and assigned even after one is missing.
#define VT_XCB_FIND(name) found = Find(core, #name, name) && found;
  VT_XCB_CORE_FUNCTIONS(VT_XCB_FIND)
  if (!found) {
    reason = "libxcb.so.1 lacks functions this backend needs";
    return false;
  }
  // missing is rebuilt on each Load, with names joined by ", ".
  missing.clear();
  const auto extension = [&](const char* file, const char* idName, xcb_extension_t*& id,
                             auto&& findAll) {
    void* library = dlopen(file, flags);
    bool ok = library != nullptr;
    if (ok) {
      id = reinterpret_cast<xcb_extension_t*>(dlsym(library, idName));
      // An extension counts only when its id and every one of its functions are found.
      ok = id != nullptr && findAll(library);
    }
    if (!ok) missing += (missing.empty() ? "" : ", ") + std::string(file);
    return ok;
  };
  hasShm = extension("libxcb-shm.so.0", "xcb_shm_id", shmId, [&](void* library) {
    // found still holds the core result or the previous extension's, so it is reset first.
    found = true;
#define VT_XCB_FIND_IN(name) found = Find(library, #name, name) && found;
    VT_XCB_SHM_FUNCTIONS(VT_XCB_FIND_IN)
    return found;
  });
  hasRandr = extension("libxcb-randr.so.0", "xcb_randr_id", randrId, [&](void* library) {
    found = true;
    VT_XCB_RANDR_FUNCTIONS(VT_XCB_FIND_IN)
    return found;
  });
  hasComposite =
      extension("libxcb-composite.so.0", "xcb_composite_id", compositeId, [&](void* library) {
        found = true;
        VT_XCB_COMPOSITE_FUNCTIONS(VT_XCB_FIND_IN)
        return found;
      });
  hasXfixes = extension("libxcb-xfixes.so.0", "xcb_xfixes_id", xfixesId, [&](void* library) {
    found = true;
    VT_XCB_XFIXES_FUNCTIONS(VT_XCB_FIND_IN)
    return found;
  });
  hasDamage = extension("libxcb-damage.so.0", "xcb_damage_id", damageId, [&](void* library) {
    found = true;
    VT_XCB_DAMAGE_FUNCTIONS(VT_XCB_FIND_IN)
    return found;
  });
#undef VT_XCB_FIND_IN
#undef VT_XCB_FIND
  return true;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
