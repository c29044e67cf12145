// Records every call the plug-in makes to the log library, through the log
// stand-in's hook. One recorder at a time.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/dynamic_library.h"

namespace VANTRELL_TEST {

struct LogEvent {
  int kind;  // kVantrellLogLine or kVantrellLogLoggerCreated
  std::string tag;
  int level;
  std::string text;  // the message, or the log file path of a created logger
};

class LogRecorder {
 public:
  LogRecorder();   // installs the hook
  ~LogRecorder();  // removes it
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  std::vector<LogEvent> Events() const;
  // Only the lines' messages, in order.
  std::vector<std::string> Messages() const;
  void Clear();

 private:
  VANTRELL_HOST::DynamicLibrary m_library;
  mutable std::mutex m_mutex;
  std::vector<LogEvent> m_events;
};

}  // namespace VANTRELL_TEST
