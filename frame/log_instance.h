// The plug-in's logger: formats with {fmt} and writes through the log library.
#pragma once

#include <fmt/format.h>

#include <string>

#include "frame/singleton.h"

namespace VANTRELL_LOG {

// Every line of the plug-in carries this tag.
inline constexpr const char* kModuleTag = "vantrell_screenshare";

// Levels: 2 the cursor line, 3 progress and diagnostics, 4 refused values,
// missing objects and warnings, 5 failures.
class LogInstance : public VANTRELL_COMMON::Singleton<LogInstance> {
 public:
  // One line to VantrellLogWrite. [any thread]
  void Write(const std::string& moduleTag, const int& level, const std::string& message);

  // Formats by the {fmt} rules and writes the line. [any thread]
  template <typename... Args>
  void Log(const std::string& moduleTag, const int& level,
           fmt::format_string<const Args&...> format, const Args&... args) {
    Write(moduleTag, level, fmt::format(format, args...));
  }
};

// One line under the plug-in's tag; takes LogInstance through its accessor.
template <typename... Args>
void Log(int level, fmt::format_string<const Args&...> format, const Args&... args) {
  LogInstance::GetInstance()->Log<Args...>(kModuleTag, level, format, args...);
}

}  // namespace VANTRELL_LOG
