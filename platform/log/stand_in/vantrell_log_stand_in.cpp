// Stand-in for the closed log library: spdlog behind the two cdecl functions.
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/log/stand_in/vantrell_log_control.h"

namespace {

constexpr std::size_t kRotateBytes = 5 * 1024 * 1024;
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e [%t] %v";

struct LogState {
  std::mutex mutex;
  std::shared_ptr<spdlog::logger> stderrLogger;
  std::shared_ptr<spdlog::logger> fileLogger;  // null until CreateVantrellLogger opens a file
  bool echoToStderr = true;
  int lowestFileLevel = 0;
  VantrellLogHook hook = nullptr;
  void* hookContext = nullptr;
};

// Never destroyed: lines may still arrive while the process unloads its libraries.
LogState& State() {
  static LogState* state = [] {
    auto* created = new LogState;
    created->stderrLogger = std::make_shared<spdlog::logger>(
        "stderr", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    created->stderrLogger->set_pattern(kPattern);
    created->stderrLogger->set_level(spdlog::level::trace);
    return created;
  }();
  return *state;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

spdlog::level::level_enum ToSpdlogLevel(int level) {
  if (level <= 1) return spdlog::level::trace;
  if (level == 2) return spdlog::level::debug;
  if (level == 3) return spdlog::level::info;
  if (level == 4) return spdlog::level::warn;
  if (level == 5) return spdlog::level::err;
  return spdlog::level::critical;
}

// A file name stem only: a path would let the caller place the log anywhere.
std::string SafeStem(std::string_view loggerText) {
  const bool plain = !loggerText.empty() && loggerText != "." && loggerText != ".." &&
                     loggerText.find_first_of("/\\:") == std::string_view::npos;
  return plain ? std::string(loggerText) : std::string("vantrell");
}

void WriteLocked(LogState& state, const char* tag, int level, const char* message) {
  const auto line = fmt::format("L{} [{}] {}", level, OrEmpty(tag), OrEmpty(message));
  const auto spdLevel = ToSpdlogLevel(level);
  if (state.fileLogger) {
    if (level >= state.lowestFileLevel) state.fileLogger->log(spdLevel, line);
    if (state.echoToStderr) state.stderrLogger->log(spdLevel, line);
  } else {
    state.stderrLogger->log(spdLevel, line);
  }
}

}  // namespace

extern "C" {

int32_t VANTRELL_CALL CreateVantrellLogger(int level, const char* initText, const char* loggerText,
                                           const char* moduleTag, int32_t echoToStderr,
                                           int32_t keptFiles, int32_t flushEachLine) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  const std::string folder = OrEmpty(initText);
  std::string path;
  std::string failure;
  try {
    if (state.fileLogger) state.fileLogger->flush();
    state.fileLogger.reset();
    if (!folder.empty()) {
      const std::filesystem::path folderPath(std::u8string(folder.begin(), folder.end()));
      std::filesystem::create_directories(folderPath);
      path = (folderPath / (SafeStem(OrEmpty(loggerText)) + ".log")).string();
      auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          path, kRotateBytes, keptFiles > 0 ? static_cast<std::size_t>(keptFiles) : 0);
      auto logger = std::make_shared<spdlog::logger>("file", std::move(sink));
      logger->set_pattern(kPattern);
      logger->set_level(spdlog::level::trace);
      logger->flush_on(flushEachLine != 0 ? spdlog::level::trace : spdlog::level::warn);
      state.fileLogger = std::move(logger);
    }
  } catch (const std::exception& error) {
    failure = error.what();
    state.fileLogger.reset();
    path.clear();
  }
  state.echoToStderr = echoToStderr != 0;
  state.lowestFileLevel = level;
  if (state.hook != nullptr) {
    state.hook(state.hookContext, kVantrellLogLoggerCreated, OrEmpty(moduleTag), level,
               path.c_str());
  }
  try {
    const auto created =
        path.empty() ? fmt::format("logger for {} on standard error{}{}", OrEmpty(moduleTag),
                                   failure.empty() ? "" : ": cannot open log file: ", failure)
                     : fmt::format("logger for {} writes {}", OrEmpty(moduleTag), path);
    WriteLocked(state, "vantrell-log", failure.empty() ? 3 : 4, created.c_str());
  } catch (const std::exception&) {
  }
  return state.fileLogger ? 0 : -1;
}

int32_t VANTRELL_CALL VantrellLogWrite(const char* moduleTag, int level, const char* message) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.hook != nullptr) {
    state.hook(state.hookContext, kVantrellLogLine, OrEmpty(moduleTag), level, OrEmpty(message));
  }
  try {
    WriteLocked(state, moduleTag, level, message);
  } catch (const std::exception&) {
    // A line that cannot be written is lost; the caller is never disturbed.
  }
  return 0;
}

void VANTRELL_CALL VantrellLogSetHook(VantrellLogHook hook, void* context) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.hook = hook;
  state.hookContext = context;
}

}  // extern "C"
