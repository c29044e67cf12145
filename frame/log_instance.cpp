/*
 * Hands one already formatted line, with its tag and level, to the log library.
 */
#include "frame/log_instance.h"

#include "platform/log/vantrell_log.h"

namespace VANTRELL_LOG {

void LogInstance::Write(const std::string& moduleTag, const int& level,
                        const std::string& message) {
  VantrellLogWrite(moduleTag.c_str(), level, message.c_str());
}

}  // namespace VANTRELL_LOG
