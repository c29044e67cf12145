// What the summary shows of lines that keep coming for as long as a share
// runs (black checks, sound levels): how many, and only the last few.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace VANTRELL_HOST {

// [one thread at a time]
class RecentLines {
 public:
  static constexpr std::size_t kDefaultKept = 5;

  explicit RecentLines(std::size_t kept = kDefaultKept) : m_kept(kept) {}
  // Keeps at most kept lines from now on, dropping the oldest.
  void SetKept(std::size_t kept);
  void Add(std::string line);
  uint64_t Count() const { return m_count; }
  // The last Kept() lines added, oldest first.
  const std::deque<std::string>& Lines() const { return m_lines; }
  // The summary's heading: "12", or "120, the last 5:" when lines were dropped.
  std::string Heading() const;

 private:
  std::size_t m_kept;
  uint64_t m_count = 0;
  std::deque<std::string> m_lines;
};

}  // namespace VANTRELL_HOST
