#include "platform/screen_capture/stand_in/backends/x11/x11_text.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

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
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += length;
  return true;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text, bool* valid) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t code = 0;
    if (DecodeOne(text, i, code)) {
      Append(out, code);
    } else {
      out += kReplacement;
      if (valid != nullptr) *valid = false;
    }
  }
  return out;
}

std::u16string Latin1ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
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
      out += kReplacement;
      if (valid != nullptr) *valid = false;
      ++i;
    }
  }
  return out;
}

bool PickIcon(const uint32_t* words, size_t count, IconChoice& choice) {
  constexpr uint32_t kLargest = 256;
  bool found = false;
  size_t at = 0;
  while (words != nullptr && count - at >= 2) {
    const uint32_t width = words[at];
    const uint32_t height = words[at + 1];
    if (width == 0 || height == 0 || width > 65535 || height > 65535) break;
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels > count - at - 2) break;
    const bool fits = width <= kLargest && height <= kLargest;
    const bool chosenFits = choice.width <= kLargest && choice.height <= kLargest;
    const uint64_t chosenPixels = static_cast<uint64_t>(choice.width) * choice.height;
    const bool better = !found || (fits && (!chosenFits || pixels > chosenPixels)) ||
                        (!fits && !chosenFits && pixels < chosenPixels);
    if (better) {
      choice = {width, height, at + 2};
      found = true;
    }
    at += 2 + static_cast<size_t>(pixels);
  }
  return found;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
