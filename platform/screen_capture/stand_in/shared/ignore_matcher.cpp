/*
 * Turns the host's ignore records into two lists, window ids and pairs of process id and UTF-8
 * title, then answers whether a window is left out. A window is checked by id first, then by
 * title. The title is converted from UTF-16 to UTF-8 so it compares byte for byte with the stored
 * names.
 */
#include "platform/screen_capture/stand_in/shared/ignore_matcher.h"

#include <algorithm>
#include <cstring>

namespace VANTRELL_SCREEN_CAPTURE {

IgnoreMatcher::IgnoreMatcher(const std::vector<IgnoredWindow>& records) {
  for (const IgnoredWindow& record : records) {
    if (record.kind == kIgnoreByHandle) {
      m_handles.push_back(static_cast<int32_t>(record.windowHandle));
    } else if (record.kind == kIgnoreByName && record.hasName == 1) {
      m_names.push_back(
          {record.processId, std::string(record.name, strnlen(record.name, sizeof(record.name)))});
    }
  }
}

bool IgnoreMatcher::MatchesName(int32_t processId, std::u16string_view title) const {
  // Returning early skips the UTF-8 conversion when no title record exists.
  if (m_names.empty()) return false;
  const std::string utf8 = ToUtf8(title);
  return std::any_of(m_names.begin(), m_names.end(), [&](const Name& name) {
    // A stored process id of -1 matches every process; titles must be equal byte for byte, with no
    // case folding.
    return (name.processId == -1 || name.processId == processId) && name.utf8 == utf8;
  });
}

bool IgnoreMatcher::Matches(int32_t windowId, int32_t processId, std::u16string_view title) const {
  // The handle list is searched first, so a title is converted only for windows not named by
  // handle.
  return std::find(m_handles.begin(), m_handles.end(), windowId) != m_handles.end() ||
         MatchesName(processId, title);
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // A high surrogate followed by a low one joins into one code point, and the low half is
      // consumed: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    // Each code point is encoded in one to four bytes by range; a joined pair reaches at most
    // 0x10FFFF, so four bytes always suffice.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
