// Stand-in for the closed log library: spdlog behind the two cdecl functions.
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/log/stand_in/vantrell_log_control.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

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

// A size-rotated log file (stem.log, then stem.1.log .. stem.N.log, as
// spdlog's rotating sink names them) whose file is opened without following a
// symbolic link: a link planted where the log goes is refused, not written
// through. Each line is one write to the file, so nothing waits for a flush.
class NoFollowRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Throws spdlog::spdlog_ex when the file cannot be opened.
  NoFollowRotatingSink(std::filesystem::path path, std::size_t maxBytes, std::size_t keptFiles)
      : m_path(std::move(path)), m_maxBytes(maxBytes), m_keptFiles(keptFiles) {
    Open(false);
  }
  ~NoFollowRotatingSink() override { Close(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    if (m_size > 0 && m_size + line.size() > m_maxBytes) Rotate();
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
#if defined(_WIN32)
      const int written = _write(m_fd, data, static_cast<unsigned>(left));
#else
      const ssize_t written = ::write(m_fd, data, left);
#endif
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) spdlog::throw_spdlog_ex("cannot write the log file", errno);
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    m_size += line.size();
  }
  void flush_() override {}

 private:
  std::filesystem::path Numbered(std::size_t index) const {
    if (index == 0) return m_path;
    std::filesystem::path name = m_path;
    name.replace_filename(m_path.stem().string() + "." + std::to_string(index) +
                          m_path.extension().string());
    return name;
  }
  void Open(bool truncate) {
#if defined(_WIN32)
    m_fd = _wopen(m_path.c_str(),
                  _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | (truncate ? _O_TRUNC : 0),
                  _S_IREAD | _S_IWRITE);
#else
    m_fd = ::open(m_path.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0),
                  0600);
#endif
    if (m_fd < 0) {
      const int error = errno;
      spdlog::throw_spdlog_ex(
          "cannot open " + m_path.string() +
              (error == ELOOP ? std::string(": it is a symbolic link") : std::string()),
          error);
    }
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(m_path, sizeError);
    m_size = sizeError ? 0 : static_cast<std::size_t>(size);
  }
  void Close() {
    if (m_fd < 0) return;
#if defined(_WIN32)
    _close(m_fd);
#else
    ::close(m_fd);
#endif
    m_fd = -1;
  }
  // Renaming moves a planted link itself, never what it points to.
  void Rotate() {
    Close();
    std::error_code ignored;
    for (std::size_t index = m_keptFiles; index > 0; --index) {
      if (std::filesystem::exists(std::filesystem::symlink_status(Numbered(index - 1), ignored)))
        std::filesystem::rename(Numbered(index - 1), Numbered(index), ignored);
    }
    Open(true);
  }

  std::filesystem::path m_path;
  std::size_t m_maxBytes;
  std::size_t m_keptFiles;
  std::size_t m_size = 0;
  int m_fd = -1;
};

#if defined(_WIN32)
// A DLL is really unloaded when its last user frees it, and nothing can call
// in after that: the log file is closed then, or its handle would stay open
// in the process (and the folder holding it could not be removed).
struct CloseAtUnload {
  ~CloseAtUnload() {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.fileLogger.reset();
  }
} g_closeAtUnload;
#endif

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
      const auto filePath = folderPath / (SafeStem(OrEmpty(loggerText)) + ".log");
      path = filePath.string();
      auto sink = std::make_shared<NoFollowRotatingSink>(
          filePath, kRotateBytes, keptFiles > 0 ? static_cast<std::size_t>(keptFiles) : 0);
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
