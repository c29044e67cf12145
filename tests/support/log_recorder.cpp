/*
 * Opens the log library from the test program's folder and hooks it through its VantrellLogSetHook
 * export, so each reported event is appended to the recorder's vector under its mutex. The hook
 * context is a file-level pair pointing at the live recorder's mutex and vector, so a second
 * recorder would redirect the first one's events. The destructor unhooks before that storage is
 * destroyed.
 */
#include "tests/support/log_recorder.h"

#include <gtest/gtest.h>

#include "platform/log/stand_in/vantrell_log_control.h"

namespace VANTRELL_TEST {
namespace {

using SetHookFn = void(VANTRELL_CALL*)(VantrellLogHook, void*);

void VANTRELL_CALL Trampoline(void* context, int32_t kind, const char* tag, int level,
                              const char* text) {
  auto* events = static_cast<std::pair<std::mutex*, std::vector<LogEvent>*>*>(context);
  std::lock_guard<std::mutex> lock(*events->first);
  events->second->push_back({kind, tag, level, text});
}

// The hook's context points at the live recorder's storage.
std::pair<std::mutex*, std::vector<LogEvent>*> g_target;

}  // namespace

LogRecorder::LogRecorder() {
  std::string error;
  const std::string path =
      VANTRELL_HOST::ExecutableDirectory() + VANTRELL_HOST::LogLibraryFileName();
  if (!m_library.Open(path, error)) ADD_FAILURE() << error;
  g_target = {&m_mutex, &m_events};
  if (auto setHook = m_library.Function<SetHookFn>("VantrellLogSetHook")) {
    setHook(Trampoline, &g_target);
  } else {
    ADD_FAILURE() << "the log library has no VantrellLogSetHook";
  }
}

LogRecorder::~LogRecorder() {
  if (auto setHook = m_library.Function<SetHookFn>("VantrellLogSetHook")) setHook(nullptr, nullptr);
}

std::vector<LogEvent> LogRecorder::Events() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

std::vector<std::string> LogRecorder::Messages() const {
  std::vector<std::string> messages;
  for (const auto& event : Events()) {
    // Keeps only kVantrellLogLine events; logger-creation events, whose text is a log file path,
    // are left out.
    if (event.kind == kVantrellLogLine) messages.push_back(event.text);
  }
  return messages;
}

void LogRecorder::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.clear();
}

}  // namespace VANTRELL_TEST
