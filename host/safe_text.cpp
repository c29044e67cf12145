/*
 * Makes text from other programs printable. SafeText walks the input one UTF-8 sequence at a time
 * through DecodeOne, turns each undecodable byte into U+FFFD, writes control and bidirectional
 * code points as escapes, and copies everything else. IsTerminal asks the Windows or POSIX runtime
 * whether a stream is a terminal.
 */
#include "host/safe_text.h"

#include <fmt/format.h>

#include <cstdint>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace VANTRELL_HOST {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsControl(uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) ||
         (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

// The length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are not one (overlong forms and surrogates included).
std::size_t DecodeOne(std::string_view text, std::size_t i, uint32_t& codePoint) {
  const auto byte = [&](std::size_t at) { return static_cast<uint8_t>(text[at]); };
  const uint8_t lead = byte(i);
  std::size_t length = 0;
  uint32_t lowest = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, codePoint = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms fail here: 0xC0 0x80 decodes to 0, below lowest 0x80.
  if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

std::string SafeText(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    uint32_t codePoint = 0;
    const std::size_t length = DecodeOne(text, i, codePoint);
    // Only one byte is skipped, so decoding picks up again at the next byte: a truncated
    // "\xE2\x82" at the end becomes two U+FFFD, because 0x82 alone is no valid lead byte.
    if (length == 0) {
      safe += kReplacement;
      ++i;
    } else if (IsControl(codePoint)) {
      safe += fmt::format("\\u{{{:04X}}}", codePoint);
      i += length;
    } else {
      safe.append(text.substr(i, length));
      i += length;
    }
  }
  return safe;
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace VANTRELL_HOST
