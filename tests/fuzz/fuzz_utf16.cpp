// The window-title conversion from UTF-16 to UTF-8, checked against a plain
// reading of the code points: pairs joined, unpaired surrogates as U+FFFD, the
// result well-formed UTF-8 that decodes to exactly those code points.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "screenshare/utf16.h"

namespace {

std::vector<uint32_t> ExpectedCodePoints(const std::u16string& units) {
  std::vector<uint32_t> points;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const uint32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      points.push_back(0xFFFD);
    } else {
      points.push_back(unit);
    }
  }
  return points;
}

// Strict decoding: shortest forms only, no surrogates, nothing above U+10FFFF.
bool Decode(const std::string& text, std::vector<uint32_t>& points) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    int length = 0;
    uint32_t point = 0;
    if (lead < 0x80) {
      length = 1, point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, point = lead & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(length) > text.size()) return false;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    points.push_back(point);
    i += static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), bytes, units.size() * 2);
  // The library's texts end at the first zero unit.
  units.resize(std::char_traits<char16_t>::length(units.c_str()));
  const std::string utf8 = VANTRELL_SCREENSHARE::Utf16ToUtf8(units.c_str());
  std::vector<uint32_t> decoded;
  if (!Decode(utf8, decoded) || decoded != ExpectedCodePoints(units)) std::abort();
  return 0;
}
