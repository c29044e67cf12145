#include "frame/scope_tracer.h"

#include <exception>
#include <utility>

#include "frame/clock.h"
#include "frame/log_instance.h"

namespace VANTRELL_COMMON {

ScopeTracer::ScopeTracer(std::string moduleTag, std::string functionName)
    : m_functionName(std::move(functionName)),
      m_moduleTag(std::move(moduleTag)),
      m_startTime(NowMilliseconds()) {
  VANTRELL_LOG::LogInstance::GetInstance()->Log(m_moduleTag, 3, "entry {}", m_functionName);
}

ScopeTracer::~ScopeTracer() {
  const auto cost = static_cast<uint64_t>(NowMilliseconds() - m_startTime);
  try {
    VANTRELL_LOG::LogInstance::GetInstance()->Log(m_moduleTag, 3, "exit {}, cost : {}",
                                                  m_functionName, cost);
  } catch (const std::exception&) {
    // A destructor runs during unwinding too; the exit line is lost, not the host.
  }
}

}  // namespace VANTRELL_COMMON
