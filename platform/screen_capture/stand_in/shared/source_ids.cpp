/*
 * Two maps under one mutex give each monitor name an id and each id its name.
 */
#include "platform/screen_capture/stand_in/shared/source_ids.h"

namespace VANTRELL_SCREEN_CAPTURE {

int32_t MonitorIds::IdOf(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_ids.find(name);
  if (found != m_ids.end()) return found->second;
  // The next id is the number given so far plus one, so ids run 1, 2, 3 in order of first sight;
  // no entry is ever removed.
  const auto id = static_cast<int32_t>(m_ids.size() + 1);
  m_ids.emplace(name, id);
  m_names.emplace(id, name);
  return id;
}

std::string MonitorIds::NameOf(int32_t id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_names.find(id);
  return found != m_names.end() ? found->second : std::string();
}

}  // namespace VANTRELL_SCREEN_CAPTURE
