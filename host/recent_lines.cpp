/*
 * Counts every added line while keeping only the newest m_kept in a deque.
 */
#include "host/recent_lines.h"

#include <utility>

namespace VANTRELL_HOST {

void RecentLines::SetKept(std::size_t kept) {
  m_kept = kept;
  while (m_lines.size() > m_kept) m_lines.pop_front();
}

void RecentLines::Add(std::string line) {
  ++m_count;
  // With kept at zero the line is still counted but never stored.
  if (m_kept == 0) return;
  if (m_lines.size() == m_kept) m_lines.pop_front();
  m_lines.push_back(std::move(line));
}

std::string RecentLines::Heading() const {
  std::string heading = std::to_string(m_count);
  // With kept at zero no lines are listed, so the heading stays the bare count.
  if (m_count > m_lines.size() && !m_lines.empty())
    heading += ", the last " + std::to_string(m_lines.size()) + ":";
  return heading;
}

}  // namespace VANTRELL_HOST
