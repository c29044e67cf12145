// Entry and exit lines around one operation, with its cost in milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace VANTRELL_COMMON {

// Lives on the stack of the traced operation. Construction takes the start time,
// then logs "entry {}" at level 3; destruction logs "exit {}, cost : {}" with the
// elapsed milliseconds as an unsigned 64-bit number (a clock set back shows as a
// twenty-digit value). The name is the operation's fully qualified name.
class ScopeTracer {
 public:
  ScopeTracer(std::string moduleTag, std::string functionName);
  ~ScopeTracer();

  ScopeTracer(const ScopeTracer&) = delete;
  ScopeTracer& operator=(const ScopeTracer&) = delete;

 private:
  std::string m_functionName;
  std::string m_moduleTag;
  int64_t m_startTime;
};

}  // namespace VANTRELL_COMMON
