// Backends that need libraries the capture library must not depend on
// (libwayland-client, libpipewire, libsystemd) live in modules of their own
// beside it. The library opens a module by absolute path from its own folder
// (never a search path, never the working folder) the first time its backend
// is asked for, keeps it loaded for the life of the process, and reaches it
// through one C entry point.
#pragma once

#include <string>

namespace VANTRELL_SCREEN_CAPTURE {

// The entry point named entry of the module file in the capture library's
// folder, or null with reason set (the module missing, a library it needs
// missing, no such entry). Opened once per file; a failure is remembered too.
// [host thread]
void* BackendModuleEntry(const char* file, const char* entry, std::string& reason);

}  // namespace VANTRELL_SCREEN_CAPTURE
