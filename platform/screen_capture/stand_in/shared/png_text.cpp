/*
 * Turns a picture of 0xAARRGGBB pixels into base64 text of an RGB PNG. PngBase64 repacks each
 * pixel into three bytes, has stb_image_write encode them in memory through a callback that
 * collects the file, and hands the collected bytes to Base64.
 */
#include "platform/screen_capture/stand_in/shared/png_text.h"

#include <vector>

// stb_image_write, compiled here only; no file functions are needed.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace VANTRELL_SCREEN_CAPTURE {

std::string Base64(const uint8_t* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 input bytes reserve (4 + 2) / 3 * 4 =
  // 8.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  // One byte left gives two characters and "=="; two bytes left give three characters and "=".
  if (i < size) {
    const bool two = i + 1 < size;
    const uint32_t group = (uint32_t{data[i]} << 16) | (two ? uint32_t{data[i + 1]} << 8 : 0u);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += two ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string PngBase64(const uint32_t* pixels, int width, int height) {
  if (pixels == nullptr || width < 1 || height < 1) return {};
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (size_t i = 0, count = rgb.size() / 3; i < count; ++i) {
    // Red, green and blue are taken from bits 16, 8 and 0, and the top byte is ignored.
    rgb[i * 3] = static_cast<uint8_t>(pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(pixels[i]);
  }
  // stb hands the file over in one piece and frees its own copy afterwards, so
  // nothing may be thrown through it.
  struct Output {
    std::vector<uint8_t> png;
    bool failed = false;
  } output;
  // A failed insert only sets failed, checked after stb returns, so no exception crosses stb's
  // code.
  const auto append = [](void* context, void* data, int size) noexcept {
    auto* out = static_cast<Output*>(context);
    try {
      const auto* bytes = static_cast<const uint8_t*>(data);
      out->png.insert(out->png.end(), bytes, bytes + size);
    } catch (...) {
      out->failed = true;
    }
  };
  // A zero return or a failed append gives "" rather than part of a file.
  if (stbi_write_png_to_func(append, &output, width, height, 3, rgb.data(), width * 3) == 0 ||
      output.failed) {
    return {};
  }
  return Base64(output.png.data(), output.png.size());
}

}  // namespace VANTRELL_SCREEN_CAPTURE
