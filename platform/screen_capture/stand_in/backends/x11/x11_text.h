// Decoding what X11 properties hold: window titles in their encodings and the
// _NET_WM_ICON pictures. Pure functions over untrusted bytes from other
// clients: every length is checked, nothing reads past what it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
  size_t offset = 0;  // index of the first pixel word
};

// Picks the largest icon of at most 256 × 256 (the smallest when all are
// larger). Parsing stops at the first entry whose sizes are zero or whose
// pixels run past count; false when no whole icon came before it.
bool PickIcon(const uint32_t* words, size_t count, IconChoice& choice);

}  // namespace VANTRELL_SCREEN_CAPTURE
