// Which windows the host asked to leave out of desktop pictures, decided in one
// place for every backend: by handle (the window id) or by exact UTF-8 title,
// optionally only in one process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_capture/screen_capture.h"

namespace VANTRELL_SCREEN_CAPTURE {

class IgnoreMatcher {
 public:
  // Copies what it needs of records. [any thread]
  explicit IgnoreMatcher(const std::vector<IgnoredWindow>& records);

  bool Empty() const { return m_handles.empty() && m_names.empty(); }
  // The window ids named by handle.
  const std::vector<int32_t>& Handles() const { return m_handles; }
  // Whether a record names a title: a backend must then read titles to match.
  bool MatchesByName() const { return !m_names.empty(); }
  // Whether a record names this title in this process.
  bool MatchesName(int32_t processId, std::u16string_view title) const;
  // Whether a record leaves out the window.
  bool Matches(int32_t windowId, int32_t processId, std::u16string_view title) const;
  // Whether both hold the same records.
  bool operator==(const IgnoreMatcher& other) const {
    return m_handles == other.m_handles && m_names == other.m_names;
  }

 private:
  struct Name {
    int32_t processId;  // -1: any process
    std::string utf8;
    bool operator==(const Name& other) const {
      return processId == other.processId && utf8 == other.utf8;
    }
  };
  std::vector<int32_t> m_handles;
  std::vector<Name> m_names;
};

// UTF-16 to UTF-8, an unpaired surrogate becoming U+FFFD.
std::string ToUtf8(std::u16string_view text);

}  // namespace VANTRELL_SCREEN_CAPTURE
