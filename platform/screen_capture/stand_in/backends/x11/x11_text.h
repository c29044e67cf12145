// Decoding what X11 properties hold: window titles in their encodings and the
// _NET_WM_ICON pictures. Pure functions over untrusted bytes from other
// clients: every length is checked, nothing reads past what it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace VANTRELL_SCREEN_CAPTURE {

// UTF-8 to UTF-16 (characters outside the basic plane as surrogate pairs). A
// malformed, overlong or surrogate sequence becomes one U+FFFD and clears
// *valid when given.
std::u16string Utf8ToUtf16(std::string_view text, bool* valid = nullptr);

// ISO 8859-1 (X's STRING) to UTF-16.
std::u16string Latin1ToUtf16(std::string_view text);

// COMPOUND_TEXT to UTF-16: ASCII and ISO 8859-1 halves as designated by
// default, UTF-8 segments (ESC % G … ESC % @) decoded; text in any other
// designated character set becomes U+FFFD and clears *valid when given.
std::u16string CompoundTextToUtf16(std::string_view text, bool* valid = nullptr);

// One picture of a _NET_WM_ICON property: words of 32 bits, each icon as
// width, height, then width × height ARGB words.
struct IconChoice {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t offset = 0;  // index in the property of the first pixel word
};

// Whether an icon of width × height suits a picture of side × side better than
// one of bestWidth × bestHeight. Scaling down loses less than scaling up: an
// icon that covers the side (both sides at least side) beats one that does
// not; of two that cover, the one whose longer side is shorter wins; of two
// that do not, the one whose shorter side is longer. Ties: more pixels.
bool BetterIcon(uint32_t width, uint32_t height, uint32_t bestWidth, uint32_t bestHeight,
                uint32_t side);

// Reads count words of the property from offset (in words); fewer or none
// when the property ended or changed since its size was read.
using IconWords = std::function<std::vector<uint32_t>(size_t offset, size_t count)>;

// What ScanIcons found.
struct IconScan {
  bool found = false;
  IconChoice choice;
  std::vector<uint32_t> pixels;  // the chosen icon's, width × height words
  uint32_t skipped = 0;          // whole icons larger than one read
};

// Walks a _NET_WM_ICON of total words through read, at most readWords words
// a read and at most maxReads reads, and keeps the icon BetterIcon prefers
// for side among those whose two sizes and pixels fit in one read; larger
// ones are skipped unread. The walk ends at a zero size, at sizes whose
// pixels run past total, or at a read that comes short. Memory: one read and
// the chosen pixels. [any thread; pure but for read]
IconScan ScanIcons(size_t total, size_t readWords, int maxReads, uint32_t side,
                   const IconWords& read);

}  // namespace VANTRELL_SCREEN_CAPTURE
