/*
 * Turns bytes read from X11 window properties into UTF-16 titles and picks one icon from a
 * _NET_WM_ICON word list. The UTF-8 and COMPOUND_TEXT decoders share DecodeOne and Append, so in
 * both a bad sequence costs one U+FFFD and advances one byte. ScanIcons walks the icon list
 * through the caller's read callback, keeping only one read's words plus the chosen pixels, and
 * ranks candidates with BetterIcon.
 */
#include "platform/screen_capture/stand_in/backends/x11/x11_text.h"

#include <algorithm>

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Above the basic plane, the offset from 0x10000 is split into its high and low ten bits: U+1F600
// gives 0xF600, then 0xD800 + 0x3D and 0xDC00 + 0x200.
void Append(std::u16string& out, uint32_t code) {
  if (code >= 0x10000) {
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code >> 10));
    out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  } else {
    out += static_cast<char16_t>(code);
  }
}

// Decodes one UTF-8 character at text[i]; advances i; false for a bad one
// (i then moves past its first byte only).
bool DecodeOne(std::string_view text, size_t& i, uint32_t& code) {
  // Bytes are read as unsigned, so the masks below see 0x80–0xFF and not negative chars; callers
  // pass only i < text.size().
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
  const uint8_t lead = byte(i);
  size_t length = 0;
  uint32_t minimum = 0;
  if (lead < 0x80) {
    code = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return false;
  }
  // Written as a subtraction so it cannot overflow; a sequence cut off by the end of text fails
  // without reading past it.
  if (text.size() - i < length) {
    ++i;
    return false;
  }
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below 0x80), codes past U+10FFFF, and surrogates,
  // which UTF-16 could not carry alone.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    // Moving one byte lets the next byte be tried as a lead, so a good character after a bad lead
    // survives.
    ++i;
    return false;
  }
  i += length;
  return true;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text, bool* valid) {
  std::u16string out;
  // Each byte yields at most one unit (a four-byte sequence gives two), so text.size() is enough.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t code = 0;
    if (DecodeOne(text, i, code)) {
      Append(out, code);
    } else {
      out += kReplacement;
      // Only cleared here; its starting value comes from the caller.
      if (valid != nullptr) *valid = false;
    }
  }
  return out;
}

std::u16string Latin1ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // The cast through uint8_t keeps a signed char such as 0xE9 from widening to 0xFFE9.
  for (char c : text) out += static_cast<char16_t>(static_cast<uint8_t>(c));
  return out;
}

std::u16string CompoundTextToUtf16(std::string_view text, bool* valid) {
  enum class Set { kLatin, kUtf8, kOther };
  Set gl = Set::kLatin;  // left half (0x20–0x7F)
  Set gr = Set::kLatin;  // right half (0xA0–0xFF)
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == 0x1B) {
      // ESC, then intermediate bytes 0x20–0x2F, then one final byte 0x30–0x7E.
      size_t end = i + 1;
      while (end < text.size() && static_cast<uint8_t>(text[end]) >= 0x20 &&
             static_cast<uint8_t>(text[end]) <= 0x2F) {
        ++end;
      }
      if (end >= text.size()) break;  // cut short: nothing more to show
      // For ESC % G, end stops at G and escape is "%G": the intermediates plus the final byte.
      const std::string_view escape = text.substr(i + 1, end - i);
      i = end + 1;
      if (escape == "%G") {
        gl = gr = Set::kUtf8;
      } else if (escape == "%@") {
        gl = gr = Set::kLatin;
      } else if (escape == "(B") {
        gl = Set::kLatin;
      } else if (escape == "-A") {
        gr = Set::kLatin;
      } else if (const char half = escape.size() > 1 && escape[0] == '$' ? escape[1] : escape[0];
                 half == '(') {
        gl = Set::kOther;  // any other set into the left half, e.g. JIS X 0208
      } else if (half == ')' || half == '-') {
        gr = Set::kOther;  // e.g. GB 2312, ISO 8859-5
      } else {
        gl = gr = Set::kOther;
      }
      continue;
    }
    // Newline and tab pass through under any designation.
    const Set set = c < 0x80 ? gl : gr;
    if (c == '\n' || c == '\t' || set == Set::kLatin) {
      out += static_cast<char16_t>(c);
      ++i;
    } else if (set == Set::kUtf8) {
      uint32_t code = 0;
      if (DecodeOne(text, i, code)) {
        Append(out, code);
      } else {
        out += kReplacement;
        if (valid != nullptr) *valid = false;
      }
    } else {
      // Each byte of an undecoded set becomes its own U+FFFD, so a two-byte character gives two.
      out += kReplacement;
      if (valid != nullptr) *valid = false;
      ++i;
    }
  }
  return out;
}

bool BetterIcon(uint32_t width, uint32_t height, uint32_t bestWidth, uint32_t bestHeight,
                uint32_t side) {
  // With side 32: 48×48 beats 64×64 (both cover, 48 < 64), and 24×24 beats 16×16 (neither covers,
  // 24 > 16).
  const bool covers = std::min(width, height) >= side;
  const bool bestCovers = std::min(bestWidth, bestHeight) >= side;
  if (covers != bestCovers) return covers;
  const uint32_t key = covers ? std::max(width, height) : std::min(width, height);
  const uint32_t bestKey =
      covers ? std::max(bestWidth, bestHeight) : std::min(bestWidth, bestHeight);
  if (key != bestKey) return covers ? key < bestKey : key > bestKey;
  // 64-bit products cannot wrap; an exact tie returns false, so the icon already chosen stays.
  return uint64_t{width} * height > uint64_t{bestWidth} * bestHeight;
}

IconScan ScanIcons(size_t total, size_t readWords, int maxReads, uint32_t side,
                   const IconWords& read) {
  IconScan scan;
  // Below three words no read could hold sizes plus a pixel, and readWords - 2 below relies on
  // this.
  if (readWords < 3) return scan;
  std::vector<uint32_t> chunk;  // words [start, start + chunk.size()) of the property
  size_t start = 0;
  int reads = 0;
  // Written with subtractions so no sum can overflow.
  const auto holds = [&](size_t from, size_t count) {
    return from >= start && from - start <= chunk.size() && count <= chunk.size() - (from - start);
  };
  // The next read starts at an icon's sizes: an icon that fits one read
  // is whole in it.
  const auto load = [&](size_t from) {
    if (reads >= maxReads) return false;
    ++reads;
    chunk = read(from, std::min(readWords, total - from));
    start = from;
    return chunk.size() >= 2;
  };
  size_t at = 0;
  while (total - at >= 2) {
    if (!holds(at, 2) && !load(at)) break;
    const uint32_t width = chunk[at - start];
    const uint32_t height = chunk[at - start + 1];
    if (width == 0 || height == 0) break;
    const uint64_t pixels = uint64_t{width} * height;
    if (pixels > total - at - 2) break;
    // Too large for one read, so it is counted and stepped over by its sizes alone.
    if (pixels > readWords - 2) {
      ++scan.skipped;
    } else if (!scan.found ||
               BetterIcon(width, height, scan.choice.width, scan.choice.height, side)) {
      const auto count = static_cast<size_t>(pixels);
      // A reread must hold the pixels and start with the same sizes; otherwise the property
      // changed or came short, and the walk stops with any earlier choice kept.
      if (!holds(at, 2 + count) &&
          (!load(at) || !holds(at, 2 + count) || chunk[0] != width || chunk[1] != height)) {
        break;
      }
      const auto first = chunk.begin() + static_cast<ptrdiff_t>(at + 2 - start);
      scan.pixels.assign(first, first + static_cast<ptrdiff_t>(count));
      scan.choice = {width, height, at + 2};
      scan.found = true;
    }
    at += 2 + static_cast<size_t>(pixels);
  }
  return scan;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
