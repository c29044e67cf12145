/*
 * Loads and unloads a shared library through the platform's loader: LoadLibraryA and
 * GetProcAddress on Windows, dlopen and dlsym elsewhere. It also gives each platform's file names
 * for the plug-in and the log library. A DynamicLibrary owns at most one handle. Open closes any
 * earlier handle first, a move hands the handle over and leaves the source empty, and destruction
 * closes it. ExecutableDirectory gives the running program's folder.
 */
#include "host/dynamic_library.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace VANTRELL_HOST {

DynamicLibrary::~DynamicLibrary() { Close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  // Guards self-move: without it, Close would unload the library and the handle taken back would
  // be null.
  if (this != &other) {
    Close();
    m_handle = std::exchange(other.m_handle, nullptr);
  }
  return *this;
}

#if defined(_WIN32)

bool DynamicLibrary::Open(const std::string& path, std::string& error) {
  Close();
  m_handle = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (m_handle == nullptr)
    error = path + ": LoadLibrary failed, error " + std::to_string(GetLastError());
  return m_handle != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (m_handle == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

void DynamicLibrary::Close() {
  if (m_handle != nullptr) FreeLibrary(static_cast<HMODULE>(m_handle));
  m_handle = nullptr;
}

std::string ExecutableDirectory() {
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  std::string path(buffer, length);
  // If no separator is found, npos plus one wraps to 0 and the result is empty, as it also is when
  // GetModuleFileNameA fails and returns length 0.
  return path.substr(0, path.find_last_of("\\/") + 1);
}

const char* PluginFileName() { return "vantrell-screenshare.dll"; }
const char* LogLibraryFileName() { return "vantrell-log-dll.dll"; }

#else

bool DynamicLibrary::Open(const std::string& path, std::string& error) {
  Close();
  // RTLD_NOW resolves every symbol now, so an unresolved one fails Open instead of a later call;
  // RTLD_LOCAL keeps the plug-in's symbols out of libraries loaded after it.
  m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    const char* reason = dlerror();
    // dlerror may return null, so the path-based message stands in.
    error = reason != nullptr ? reason : path + ": dlopen failed";
  }
  return m_handle != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
  return m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
}

void DynamicLibrary::Close() {
  // Resetting the handle makes a second Close, or the destructor after Close, do nothing.
  if (m_handle != nullptr) dlclose(m_handle);
  m_handle = nullptr;
}

std::string ExecutableDirectory() {
  char buffer[PATH_MAX];
  // readlink writes no terminating null, so the returned length bounds the string.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length <= 0) return "./";
  std::string path(buffer, static_cast<std::size_t>(length));
  // For example, "/opt/app/bin/host" gives "/opt/app/bin/".
  return path.substr(0, path.find_last_of('/') + 1);
}

const char* PluginFileName() { return "libvantrell-screenshare.so"; }
const char* LogLibraryFileName() { return "libvantrell-log-dll.so"; }

#endif

}  // namespace VANTRELL_HOST
