// Loads a shared library by file name and looks its exports up by name, as a
// plug-in host does (LoadLibrary / dlopen).
#pragma once

#include <string>

namespace VANTRELL_HOST {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // False with a readable reason in error when the library cannot be loaded.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return m_handle != nullptr; }
  // Null when the library does not export the name.
  void* Symbol(const char* name) const;
  template <typename Fn>
  Fn Function(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }
  // Unloads; a later Open may load a fresh copy.
  void Close();

 private:
  void* m_handle = nullptr;
};

// The folder of the running program, with a trailing separator.
std::string ExecutableDirectory();

// File names of the plug-in and the log library on this platform.
const char* PluginFileName();
const char* LogLibraryFileName();

}  // namespace VANTRELL_HOST
